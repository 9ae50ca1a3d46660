// Win32 backend of the durability calls. Windows has no call that starts a
// file's writeback without waiting for it, nor one that flushes a volume
// without administrator rights, so each new file is flushed whole on the
// thread that wrote it (FlushFileBuffers), and is durable from then on.
#include "platform/durability.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

void FlushFile(TFileHandle& file) {
  if (!::FlushFileBuffers(win32::HandleOf(file))) win32::RaiseLastError();
}

bool StartWriteback(TFileHandle& file) {
  FlushFile(file);
  return true;
}

// Nothing: the flush writes the whole file.
void StartWritebackFrom(TFileHandle&, std::uint64_t) {}

void FlushFileSystems(const std::vector<const TFolder*>&) {}

}  // namespace vantrim::platform
