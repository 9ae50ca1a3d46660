// The file fix: one selected file filtered into a temporary file, reported,
// backed up and replaced.
#include <string>

#include "U_ProcessAFile.h"
#include "VantrimCmd4.h"
#include "path_rules.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

namespace {

namespace F = U_ProcessAFile;

// Appends the bytes of source from offset to its end to destination. The
// bytes from an end-of-data mark on are never read as lines, so they are
// carried over unchanged and a replaced file loses nothing.
void AppendTail(const std::string& source, std::int64_t offset, const std::string& destination) {
  platform::TFileHandle in = platform::OpenFile(source, platform::TOpenMode::omRead);
  platform::TFileHandle out = platform::OpenFile(destination, platform::TOpenMode::omAppendExisting);
  platform::SeekFile(in, static_cast<std::uint64_t>(offset));
  std::string block(64 * 1024, '\0');
  while (std::size_t n = platform::ReadFile(in, block.data(), block.size()))
    platform::WriteFile(out, block.data(), n);
  platform::CloseFile(out);
  platform::CloseFile(in);
}

}  // namespace

void FixFile(const std::string& folder, const std::string& name) {
  LogLine("Fixing " + name);
  const std::string tempPath = platform::CreateTempFile(folder, "CPY");
  const std::string filePath = folder + name;
  const std::string deletedPath = DeletedLinesPath(filePath);

  // A failure here leaves the temporary file in the folder, and the file as it was.
  F::ProcessAFile(filePath, tempPath, deletedPath);

  LogLine("    Records in = " + std::to_string(F::RecordsIn));
  LogLine("    Records out = " + std::to_string(F::RecordsOut));
  LogLine("    Records changed = " + std::to_string(F::RecordsChanged));
  LogLine("Records deleted = " + std::to_string(F::RecordsDeleted));
  if (F::RecordsDeleted > 0)
    LogLine("   (Deleted records were saved to \"" + FileNamePart(deletedPath) + "\")");

  if (F::RecordsIn != F::RecordsOut || F::RecordsChanged > 0) {
    ++FilesChanged;
    if (F::InputMarkOffset >= 0) AppendTail(filePath, F::InputMarkOffset, tempPath);
    if (!BackupPrefix.empty()) {
      const std::string backupPath = folder + BackupPrefix + FileNamePart(filePath);
      try {
        platform::CopyFile(filePath, backupPath);
      } catch (const EInOutError&) {
        // Without its backup the file is not replaced; it is intact, so the
        // filtered copy is not needed.
        platform::DeleteFile(tempPath);
        throw;
      }
      LogLine("    Backed up \"" + filePath + "\" to \"" + backupPath + "\"");
    }
    // When this copy fails the temporary file, which holds the filtered text,
    // is kept.
    platform::CopyFile(tempPath, filePath);
  }
  platform::DeleteFile(tempPath);
}

}  // namespace vantrim::VantrimCmd4
