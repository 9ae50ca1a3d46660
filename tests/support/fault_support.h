// Real faults for the end-to-end tests: a small file system of the test's own,
// filled to a chosen point; file attributes that refuse a step even to root; an
// unprivileged user to run as; a child process that is stalled or killed at
// the test's moment. POSIX only: the tests that use these are left out of the
// Windows build, which has no definitions for them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vantrim::test {

// The block size in which the scratch file systems count their space.
inline constexpr std::uint64_t kPage = 4096;

// A tmpfs of size bytes mounted on folder (an existing, empty folder) for the
// life of the object. Mounting needs root; IsMounted tells whether it worked.
class TTmpfs {
 public:
  TTmpfs(const std::string& folder, std::uint64_t size);
  ~TTmpfs();
  TTmpfs(const TTmpfs&) = delete;
  TTmpfs& operator=(const TTmpfs&) = delete;
  bool IsMounted() const { return Mounted; }

 private:
  std::string Folder;
  bool Mounted = false;
};

// An ext2 file system of size bytes in 4 KiB blocks, none kept back for root,
// made in the image file image and mounted on folder (an existing, empty
// folder) through a loop device for the life of the object. Ext2 cannot set
// space aside for a file ahead of its writes (no fallocate). Mounting needs
// root, mkfs.ext2 and a loop device; when IsMounted is false, Why says which
// was missing.
class TExt2Disk {
 public:
  TExt2Disk(const std::string& image, const std::string& folder, std::uint64_t size);
  ~TExt2Disk();
  TExt2Disk(const TExt2Disk&) = delete;
  TExt2Disk& operator=(const TExt2Disk&) = delete;
  bool IsMounted() const { return Mounted; }
  const std::string& Why() const { return Missing; }

 private:
  std::string Folder;
  std::string Missing;
  bool Mounted = false;
};

// Bytes that files may still take in the file system that holds path.
std::uint64_t FreeBytes(const std::string& path);

// Writes filler files at path (and, for the last pages, path-1, path-2...)
// so that exactly leave bytes (a multiple of kPage) stay free in its file
// system, also where a large file takes blocks of its own to list its blocks.
// False when that cannot be arranged.
bool FillDiskLeaving(const std::string& path, std::uint64_t leave);

// An attribute that stops even root: an immutable file cannot be written,
// renamed or removed; in an append-only folder entries can be made but not
// removed.
enum class TAttribute { taImmutable, taAppendOnly };

// Sets the attribute on path for the life of the object and clears it again at
// the end, so that the test's folder can be removed. IsSet is false where the
// file system refuses.
class TAttributeHold {
 public:
  TAttributeHold(const std::string& path, TAttribute attribute);
  ~TAttributeHold();
  TAttributeHold(const TAttributeHold&) = delete;
  TAttributeHold& operator=(const TAttributeHold&) = delete;
  bool IsSet() const { return Set; }

 private:
  std::string Path;
  unsigned Flag;
  bool Set = false;
};

// Leaves on file and on temp (its temporary file, of the same folder, whose
// name there is leaf) the marks that a rewrite in place of file from temp
// leaves while it runs, as a kill in its middle leaves them: the file of
// oldSize bytes before. The temporary file's record names recordedFile when
// given, as one made for another file would. False where the file system
// keeps no user attributes.
bool MarkCutShort(const std::string& file, const std::string& temp, const std::string& leaf,
                  std::uint64_t oldSize, const std::string& recordedFile = "");

// The wrapper (TChildOptions::Wrapper) that runs a program as the unprivileged
// user and group 65534 with no supplementary groups; empty when that user
// cannot be had here (no setpriv, or the tests are not run by root).
std::vector<std::string> AsNobody();
// Why AsNobody() is empty, for the skip message; "" when it is not.
std::string WhyNoNobody();

// True when a mount namespace of our own can be had (root, and unshare).
bool HaveMountNamespace();

// Whether user 65534 may read path, as the system decides it (mode, owner,
// group, access list), found by trying. False also when there is no setpriv.
bool NobodyCanRead(const std::string& path);

// Starts program with args in a child process, env ("NAME=value") put over
// the test's environment; setUp runs in the child first, to set its standard
// streams. Returns the child's process number.
int StartChild(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::function<void()>& setUp);

// Appends what fd yields to sink until its end (or an error other than EINTR).
void ReadToEnd(int fd, std::string& sink);

// Waits for the child pid to end; its exit code, 128 + the signal for a child
// a signal ended.
int WaitForExitCode(int pid);

// A child process that the test does not wait for at once. Its environment is
// the test's with env ("NAME=value") put over it; standard input and error are
// /dev/null.
class TStartedChild {
 public:
  enum class TOutput {
    toDiscarded,  // standard output goes to /dev/null
    toStalled,    // to a pipe of one page that is read only by Finish, so the
                  // child stalls in its first write beyond that page
  };
  TStartedChild(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, TOutput output);
  ~TStartedChild();  // kills and reaps a child that is still running
  TStartedChild(const TStartedChild&) = delete;
  TStartedChild& operator=(const TStartedChild&) = delete;

  // toStalled: returns once the child has written to its standard output.
  void WaitForOutput();
  // Ends the child at once with SIGKILL (nothing happens when it has ended).
  void Kill();
  // Reads what is left of the standard output (toStalled), waits for the end
  // and returns the exit code, 128 + the signal for a child a signal ended.
  TChildResult Finish();

 private:
  int Pid = -1;
  int OutRead = -1;
  bool Reaped = false;
  TChildResult Result;
};

}  // namespace vantrim::test
