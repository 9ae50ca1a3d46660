// Storing the new files of a fix on the disk before they are put in place,
// cheaply for many files at once: each file's writeback is started as soon as
// it is written, and a batch of them is then made durable together.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace vantrim::platform {

// Starts storing the data of file, a new file this run has written, on the
// disk, and tells whether it is already durable. Linux starts its writeback
// and returns false at once; Win32 flushes the file whole here
// (FlushFileBuffers), on the thread that wrote it, and returns true; other
// POSIX systems do nothing and return false.
bool StartWriteback(TFileHandle& file);

// Stores the data of file, and what is needed to read it back, on the disk
// before it returns (fdatasync; Win32 FlushFileBuffers). Failures are raised.
void FlushFile(TFileHandle& file);

// Stores the data of every file of files on the disk before it returns, as
// FlushFile does for each: Linux with one syncfs per file system among them,
// which also waits for every other write on those file systems; elsewhere
// FlushFile for each file. Only writes completed before the call are sure to
// be stored. Failures are raised, and then any of the files may be unstored.
void FlushTogether(const std::vector<TFileHandle*>& files);

}  // namespace vantrim::platform
