// The process on the platform seam: the program's own path, its log's folder,
// its parameters, the console streams, the limit of open files. Every refused
// step raises EInOutError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrim::platform {

// The full path of the program file that is running.
std::string ProgramFilePath();

// Where a program's log may lie.
enum class TLogPlace {
  lpBesideProgram,  // in the program's folder when its user may create files there
  lpUsersOwn,       // always in the folder of the user who runs it
};

// Whether LogFolder makes the user's folder where it is missing.
enum class TFolderMaking { fmMake, fmLookOnly };

// The folder, ending with a delimiter, of the log of the user who runs the
// program whose folder is programFolder. POSIX: with lpBesideProgram that
// folder when the user may create files in it; otherwise root's
// /var/log/vantrim/, and any other user's $XDG_STATE_HOME/vantrim/
// ($HOME/.local/state/vantrim/ when XDG_STATE_HOME is not set to an absolute
// path), whose missing folders fmMake makes with mode 0700. Win32: always
// programFolder.
std::string LogFolder(const std::string& programFolder, TLogPlace place, TFolderMaking making);

// Refuses, with the code that opening the log at path for appending would
// give, what that opening refuses before anything is written: anything but a
// file of one name at path (a link, a folder, a FIFO), a file the user may
// not write, and, where nothing is there yet, a place where the user may not
// make it. Looks only: nothing is opened for writing or made.
void CheckLogPlace(const std::string& path);

// The program's parameters after its own name, empty ones left out. POSIX takes
// them from argv; Windows splits its own command line and ignores argv.
std::vector<std::string> CommandLineParameters(int argc, char** argv);

// Writes bytes to the standard output, unchanged. Held in a buffer that is
// passed on at each line end when the output is a terminal, in blocks otherwise.
void WriteStdout(std::string_view bytes);

// Passes on what the standard output still holds.
void FlushStdout();

// Writes bytes to the standard error stream at once, unchanged.
void WriteStderr(std::string_view bytes);

// The text converted to the console's OEM code page (unchanged on POSIX).
std::string ToOemCodePage(std::string_view text);

// Raises the process's limit of open files as far as it may go (POSIX: the
// soft limit to the hard limit). Nothing where there is no such limit.
void RaiseOpenFileLimit();

// How many files the process may hold open at once.
std::size_t OpenFileLimit();

// Offset of a code address from the start of the program's image.
std::uint32_t ImageOffset(const void* codeAddress);

}  // namespace vantrim::platform
