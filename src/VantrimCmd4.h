// The program module: the run, the message log, the parameter stage, the file
// fix and the folder scan, with the module-level state they share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

// True for a preview (--dry-run), which writes nothing; set by Run before the
// parameter stage.
extern bool DryRun;

// Run settings of file selection and backup, written once by ReadParameters.
extern bool IncludeSubdirs;
extern std::string BackupPrefix;
extern std::string FileMask;
extern std::string StartDir;

// File counters of the whole run, 64 bits wide like the record counters.
extern std::int64_t FilesProcessed;
extern std::int64_t FilesChanged;

// Full path of the log file, set by OpenLog.
extern std::string LogPath;

// ---- message log

// Opens the log for appending, or creates it: beside the running program
// file, or in the user's own folder where the program is the packages' or its
// folder is not the user's to write.
void OpenLog();
// Instead of OpenLog, for a run that writes nothing: its lines go to the
// console only, and LogPath names where its log would lie (nothing is made);
// refuses what OpenLog would refuse before writing.
void KeepNoLog();
// Writes message + CR LF to the log, then to the console. Only one thread
// writes messages (this, LogError and ConsoleLine): with workers, the thread
// that commits the fixes; a worker keeps a failure in its job instead.
void LogLine(std::string_view message);
// LogLine, then false: the result of a refusal.
bool LogError(std::string_view message);
// Writes message + CR LF to the console only.
void ConsoleLine(std::string_view message);
// Stores what the log still holds and closes it.
void CloseLog();
// A name or path that the file system gave, as a message line shows it: a
// byte below 32 and the byte 127 become '?', so that no name can end a line
// or steer a terminal; the name itself is not changed.
std::string PrintedName(std::string_view name);
// Ends the process after a failure that escaped the run: passes on held
// console output and log lines, writes the failure report to standard error
// and returns exit code 1 for the caller to end with. Never raises: where the
// program's path cannot be had, the report names it by startedAs (argv[0]).
int ReportFailure(const char* typeName, const void* raiseAddress, std::string_view message,
                  std::string_view startedAs) noexcept;

// ---- parameters

// The parameters the run reads; set by Run before ReadParameters.
extern std::vector<std::string> Parameters;
// The parameter stage: header, reset, switches, default change. True when the
// folder scan may start.
bool ReadParameters();
// The 21 lines of the usage text.
void ShowUsage();

// What the command line asks of the program.
enum TRunKind {
  rkFix,      // a run: the parameter stage, then the scan
  rkPreview,  // --dry-run: the same run, which writes nothing
  rkHelp,     // --help or -h: the help text alone
  rkVersion,  // --version: the name and version alone
};
// The kind of run the parameters ask for, with every --dry-run taken out of
// them, so that the rest reads as the same run's. --help, -h and --version
// count wherever they stand, and the first of them decides.
TRunKind TakeRunKind(std::vector<std::string>& parameters);
// The help: the usage text and the switches that are no run settings, on the
// console only.
void ShowHelp();
// The tool's name and version on one line, on the console only.
void ShowVersion();

// ---- file fix and folder scan

// Cleans the file name of folder in place and counts it in FilesProcessed.
// A file that is no longer there, or is now a link, is passed over without a
// line and not counted.
void FixFile(const platform::TFolder& folder, const std::string& name);
// Scans folder (and with includeSubfolders its subfolders) for files matching
// mask. False when the mask proved malformed.
bool SearchFolder(const std::string& folder, const std::string& mask, bool includeSubfolders);

// ---- the run

// One whole run; returns the exit code.
int Run(int argc, char** argv);

}  // namespace vantrim::VantrimCmd4
