// The line filter: its run settings, its record counters and ProcessAFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrim {
class TTextLineFile;
}

namespace vantrim::U_ProcessAFile {

enum TCaseChange { ccUpper, ccLower, ccNone };

// Run settings, written once by the parameter stage and read-only afterwards.
extern bool RemoveBlankLines;
extern bool RemoveLeading;
extern bool RemoveTrailing;
extern bool TabsAsSpaces;
extern bool DeleteContaining;
extern bool KeepContaining;
extern bool MatchCase;
extern std::string MatchText;
extern TCaseChange CaseChange;

// Record counters of the file filtered last. Set from RecordsStart (zero) once
// the three files are open; after a completed call RecordsIn == RecordsOut +
// RecordsDeleted. 64 bits wide, so that the count of any file is exact.
extern std::int64_t RecordsIn;
extern std::int64_t RecordsOut;
extern std::int64_t RecordsChanged;
extern std::int64_t RecordsDeleted;

// Offset of the end-of-data mark (byte 26) at which the input of the last
// completed call ended, or -1 when its data ran to the end of the file.
extern std::int64_t InputMarkOffset;

// The same counters for one file's filtering, which carries its own: files
// filtered side by side count apart.
struct TRecordCounters {
  std::int64_t RecordsIn = 0;
  std::int64_t RecordsOut = 0;
  std::int64_t RecordsChanged = 0;
  std::int64_t RecordsDeleted = 0;
  std::int64_t InputMarkOffset = -1;

  // A line was dropped or a kept line changed.
  bool FileChanged() const { return RecordsIn != RecordsOut || RecordsChanged > 0; }
};

// The values each filtering starts the record counters from: all 0 in the
// tool. A test starts them near a boundary (2^31, 2^32), so that a file of a
// few lines carries the counts across it.
extern TRecordCounters RecordsStart;

// Filters inputPath into outputPath (kept lines, trimmed and case-changed as
// the settings ask) and deletedPath (dropped lines, unchanged), sets the
// counters, and deletes deletedPath again when nothing was dropped. Opens the
// three files in that order and stops at the first refusal. Files still open
// when a failure leaves the call are released.
void ProcessAFile(const std::string& inputPath, const std::string& outputPath,
                  const std::string& deletedPath);

// Filters every line of input (open for reading) into output and deleted
// (open for writing) under the run settings, counting into counters, which it
// starts from RecordsStart. Closes nothing.
void FilterLines(TTextLineFile& input, TTextLineFile& output, TTextLineFile& deleted,
                 TRecordCounters& counters);

// The pieces of one line's treatment, for the filter and its tests.
// No byte above 32: the empty line is blank.
bool IsBlank(std::string_view line);
// The containment test of /C: and /K: under the current settings.
bool ContainsMatchText(std::string_view line);
// Trims line under RemoveLeading, RemoveTrailing and TabsAsSpaces.
void TrimLine(std::string& line);
// The ASCII-only case change of /Upper and /Lower; true when it changed a byte.
bool ApplyCaseChange(std::string& line);

}  // namespace vantrim::U_ProcessAFile
