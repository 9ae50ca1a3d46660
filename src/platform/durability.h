// Storing the new files of a fix on the disk before they are put in place,
// cheaply for many files at once: each file's writeback is started as soon as
// it is written, and a batch of them is then made durable together.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vantrim::platform {

// Stores the data of file, and what is needed to read it back, on the disk
// before it returns (fdatasync; Win32 FlushFileBuffers). Failures are raised.
void FlushFile(TFileHandle& file);

// Starts storing the data of file, a new file this run has written, on the
// disk, and tells whether it is durable already. Linux starts its writeback
// and returns false at once: FlushFileSystems stores it later, with others.
// Win32 and other POSIX systems flush the file whole here (FlushFile), on the
// thread that wrote it, and return true. Failures are raised.
bool StartWriteback(TFileHandle& file);

// Starts writing the data of file from offset to its end on to the disk,
// waiting for nothing: a long new file has its first blocks on their way
// while the rest is written, so that the flush that stores it waits only for
// the last. Linux only (sync_file_range); elsewhere the flush writes it all,
// and this does nothing. Failures are raised: a refused writeback is a
// failure of the file, as a refused flush is.
void StartWritebackFrom(TFileHandle& file, std::uint64_t offset);

// Stores on the disk every file of the file systems that folders lie on
// whose writes ended before the call, closed ones too: Linux with one syncfs
// of each, which also waits for every other write on them. Elsewhere the
// files were flushed by StartWriteback already (other POSIX systems call
// sync). Failures are raised; any of the files may then be unstored, and a
// later call may not report the failure again.
void FlushFileSystems(const std::vector<const TFolder*>& folders);

}  // namespace vantrim::platform
