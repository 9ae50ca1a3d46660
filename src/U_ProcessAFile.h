// The line filter: its run settings, its record counters and ProcessAFile.
#pragma once

#include <cstddef>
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

// Record counters of one file's filtering, which each file carries: files
// filtered side by side count apart. 64 bits wide, so that the count of any
// file is exact. After a completed filtering RecordsIn == RecordsOut +
// RecordsDeleted, and RecordsChanged <= RecordsOut.
struct TRecordCounters {
  std::int64_t RecordsIn = 0;
  std::int64_t RecordsOut = 0;
  std::int64_t RecordsChanged = 0;
  std::int64_t RecordsDeleted = 0;
  // Offset of the end-of-data mark (byte 26) at which the input ended, or -1
  // when its data ran to the end of the file.
  std::int64_t InputMarkOffset = -1;

  // A line was dropped or a kept line changed.
  bool FileChanged() const { return RecordsIn != RecordsOut || RecordsChanged > 0; }
};

// The values each filtering starts the record counters from: all 0 in the
// tool. A test starts them near a boundary (2^31, 2^32), so that a file of a
// few lines carries the counts across it.
extern TRecordCounters RecordsStart;

// Filters every line of input (open for reading) into output (kept lines,
// trimmed and case-changed as the settings ask) and deleted (dropped lines,
// unchanged), both open for writing, counting into counters, which it starts
// from RecordsStart. Closes nothing: what becomes of the files is the
// caller's. A refused read or write raises out of the call, with the lines
// counted up to it.
void ProcessAFile(TTextLineFile& input, TTextLineFile& output, TTextLineFile& deleted,
                  TRecordCounters& counters);

// The pieces of one line's treatment that the filter runs, for it and its
// tests. The containment test is TMatcher (match_text.h).
// No byte above 32: the empty line is blank.
bool IsBlank(std::string_view line);

// Trimming under RemoveLeading, RemoveTrailing and TabsAsSpaces as they stand
// when it is made.
struct TTrimming {
  bool Leading = RemoveLeading;
  bool Trailing = RemoveTrailing;
  bool AllBlanks = TabsAsSpaces;

  bool IsTrimmable(unsigned char c) const { return AllBlanks ? c <= 32 : c == ' '; }

  // The part of line that trimming keeps: the start trimmed first, then the end.
  std::string_view Kept(std::string_view line) const {
    std::size_t begin = 0;
    std::size_t end = line.size();
    if (Leading) {
      while (begin < end && IsTrimmable(static_cast<unsigned char>(line[begin]))) ++begin;
    }
    if (Trailing) {
      while (end > begin && IsTrimmable(static_cast<unsigned char>(line[end - 1]))) --end;
    }
    return line.substr(begin, end - begin);
  }
};

// The ASCII-only case change of /Upper and /Lower; true when it changed a byte.
bool ApplyCaseChange(std::string& line);

}  // namespace vantrim::U_ProcessAFile
