// What the POSIX backend needs of the system beyond POSIX itself. Linux has
// each of these calls (posix_linux.cpp); beside each stands its portable form,
// which a system without it gets: a file system without leases, exchanges,
// inode flags or kernel copies, and a file whose extended attributes cannot
// be read, which is then always rewritten in place so that it keeps them. A
// port to another POSIX system is a new file that defines these functions
// with that system's calls (see docs/porting.md).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// 1 where the Linux calls are used. VANTRIM_PORTABLE_FALLBACKS builds the
// portable forms on Linux too, so that they are compiled and tested there.
#if defined(__linux__) && !defined(VANTRIM_PORTABLE_FALLBACKS)
#define VANTRIM_LINUX_CALLS 1
#else
#define VANTRIM_LINUX_CALLS 0
#endif

namespace vantrim::platform::posix {

// True for the codes of an operation the file system or the system does not
// offer (two codes on some systems, one on Linux).
constexpr bool Unsupported(int err) {
#if ENOTSUP == EOPNOTSUPP
  return err == ENOTSUP;
#else
  return err == ENOTSUP || err == EOPNOTSUPP;
#endif
}

// The modification time in a file's status (POSIX.1-2008 names it st_mtim;
// macOS calls it st_mtimespec).
inline timespec ModifiedTime(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// ---- leases, exchanges, inode flags

// Takes a read lease on fd (open for reading only), so that a writer's later
// opening of the file shows: its break is seen at once and the lease let go,
// so the writer does not wait. Returns EAGAIN while a writer has the file
// open, else 0; taken tells whether there is a lease (none for another user's
// file without the privilege, or where the file system has none).
int TakeReadLease(int fd, bool& taken);

// False once a writer has opened the file since fd's lease was taken.
bool LeaseIntact(int fd);

// Lets go of fd's lease, as this process's own opening for writing would
// break it.
void ReleaseLease(int fd);

// Exchanges the entries a and b of the folder fd atomically. Returns 0 or the
// errno; EINVAL where the file system (or the system) cannot exchange.
int ExchangeEntries(int folder, const std::string& a, const std::string& b);

// True when the file's inode flags refuse every write, even root's
// (immutable, append-only).
bool FlagsRefuseWriting(int fd);

// Gives destination the inode flags of source that a file's owner may set
// (chattr's nodump, noatime, sync and the like) as source has them, those
// that destination took from its folder included. False when destination
// cannot have them; true also where the file systems have no such flags.
bool CopyInodeFlags(int source, int destination);

// ---- copies

// Copies bytes of source to destination from offset 0 in the kernel, as far
// as it goes, and returns how many; the caller copies the rest. Raises
// EInOutError for a refusal that a plain copy would meet too.
std::uint64_t CopyInKernel(int source, int destination);

// Reserves the blocks for size bytes of destination without changing its
// size or content. Returns 0, EOPNOTSUPP where the file system (or the
// system) cannot, or the errno (ENOSPC for a full disk).
int ReserveBlocks(int destination, off_t size);

// ---- writeback

// Starts the writeback of fd's pages from offset to its end without waiting
// for it. Returns 0, or the errno of a refusal; 0 too for a file that has no
// writeback (a pipe) or a system without the call, whose flush writes
// everything.
int StartWritebackOfRange(int fd, off_t offset);

// ---- extended attributes (Linux holds a file's access list among them, as
// system.posix_acl_access)

// The code of an attribute that the file does not have.
inline constexpr int kNoAttribute =
#ifdef ENODATA
    ENODATA;
#else
    ENOATTR;
#endif

// The calls below are those of Linux, with errno set where they return -1:
// kNoAttribute for an attribute the file does not have, ERANGE for a value
// larger than the buffer, ENOTSUP where the file system has no attributes. A
// null buffer of capacity 0 asks for the size alone.

// The names of fd's attributes, each ended by a zero byte, into buffer; their
// length. ENOSYS where the system cannot tell (the file may have some).
ssize_t ListAttributes(int fd, char* buffer, std::size_t capacity);

// The value of fd's attribute name into buffer; its length.
ssize_t GetAttribute(int fd, const char* name, void* buffer, std::size_t capacity);

// Gives fd the attribute name with size bytes of value; 0 or -1.
int SetAttribute(int fd, const char* name, const void* value, std::size_t size);

// Removes fd's attribute name; 0 or -1.
int RemoveAttribute(int fd, const char* name);

// ---- the process

// The full path of the program file that is running.
std::string ProgramPath();

// The address at which the program's image starts in memory, of which
// codeAddress is a part.
std::uintptr_t ImageStart(const void* codeAddress);

// Takes the pending signal sig, which the calling thread holds blocked and
// which is known to be pending, without waiting.
void TakePendingSignal(int sig);

// Under a limit of the process's address space (ulimit -v), makes every
// thread allocate from one heap: a heap of a thread's own takes 64 MiB of
// that space as it is made (glibc), so that workers could be refused memory
// that one thread would get. Called before any thread starts; nothing where
// the system's allocator has no such heaps or there is no limit.
void ShareOneHeapUnderAnAddressLimit();

}  // namespace vantrim::platform::posix
