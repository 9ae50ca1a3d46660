// Win32 backend of the durability calls. Windows has no call that starts a
// file's writeback without waiting for it, nor one that flushes a volume
// without administrator rights, so each new file is flushed whole on the
// thread that wrote it (FlushFileBuffers), and is durable from then on.
#include "platform/durability.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

using win32::HandleOf;

void FlushFile(TFileHandle& file) {
  if (!::FlushFileBuffers(HandleOf(file))) win32::RaiseLastError();
}

bool StartWriteback(TFileHandle& file) {
  FlushFile(file);
  return true;
}

void FlushTogether(const std::vector<TFileHandle*>& files) {
  for (TFileHandle* file : files) FlushFile(*file);
}

}  // namespace vantrim::platform
