#include "U_ProcessAFile.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "match_text.h"
#include "platform/platform.h"
#include "textfile/text_line_file.h"

namespace vantrim::U_ProcessAFile {

bool RemoveBlankLines = false;
bool RemoveLeading = false;
bool RemoveTrailing = false;
bool TabsAsSpaces = false;
bool DeleteContaining = false;
bool KeepContaining = false;
bool MatchCase = false;
std::string MatchText;
TCaseChange CaseChange = ccNone;

TRecordCounters RecordsStart;

namespace {

// The case change of a long line is made and written a piece at a time, so
// the line is never held twice.
constexpr std::size_t kCasePiece = 64 * 1024;

// Writes kept with the case change; true when that changed a byte. working
// holds the changed piece.
bool PutCaseChanged(TTextLineFile& output, std::string_view kept, std::string& working) {
  bool changed = false;
  while (kept.size() > kCasePiece) {
    working.assign(kept.substr(0, kCasePiece));
    changed = ApplyCaseChange(working) || changed;
    output.PutText(working);
    kept.remove_prefix(kCasePiece);
  }
  working.assign(kept);
  changed = ApplyCaseChange(working) || changed;
  output.PutLine(working);
  return changed;
}

}  // namespace

bool IsBlank(std::string_view line) {
  // Eight bytes at a time: a byte is above 32 when its low seven bits plus 95
  // reach 128 or its high bit is set. A line usually shows a byte above 32
  // among its first eight, so the test takes one well-predicted branch.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kAdd95 = 0x5F5F5F5F5F5F5F5Full;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, line.data() + i, 8);
    if ((((bytes & kLow7) + kAdd95) | bytes) & kHigh) return false;
  }
  for (; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) > 32) return false;
  }
  return true;
}

bool ApplyCaseChange(std::string& line) {
  if (CaseChange == ccNone) return false;
  const unsigned char first = CaseChange == ccUpper ? 'a' : 'A';
  unsigned char flipped = 0;
  for (char& c : line) {
    auto u = static_cast<unsigned char>(c);
    // Without a branch the loop is vectorised.
    auto flip = static_cast<unsigned char>(static_cast<unsigned char>(u - first) < 26 ? 0x20 : 0);
    c = static_cast<char>(u ^ flip);
    flipped |= flip;
  }
  return flipped != 0;
}

// True when the case change would change a byte of text.
bool WouldChangeCase(std::string_view text) {
  if (CaseChange == ccNone) return false;
  const unsigned char first = CaseChange == ccUpper ? 'a' : 'A';
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(static_cast<unsigned char>(c - first) < 26);
  return any != 0;
}

// The output dropped the start of the filtered text while every line was kept
// unchanged: those bytes are each line as read and CR LF, so they are read
// again from the start of the input and stored ahead of the rest.
void RestoreDroppedStart(TTextLineFile& input, TTextLineFile& output) {
  output.DropWhileUnmade(false);
  std::uint64_t left = output.DroppedBytes();
  if (left == 0) return;
  platform::TFileHandle& file = input.Handle();
  const std::uint64_t resume = platform::FilePosition(file);
  TTextLineFile again;
  again.OpenInput(platform::DuplicateFile(file), "");
  platform::SeekFile(again.Handle(), 0);
  std::string block;
  constexpr std::size_t kBlock = TTextLineFile::kDefaultBufferSize;
  while (left > 0 && !again.AtEndOfInput()) {
    const std::string_view line = again.ReadLine();
    block.append(line.substr(0, std::min<std::uint64_t>(left, line.size())));
    left -= std::min<std::uint64_t>(left, line.size());
    block.append("\r\n", std::min<std::uint64_t>(left, 2));
    left -= std::min<std::uint64_t>(left, 2);
    if (block.size() >= kBlock) {
      output.StoreAhead(block);
      block.clear();
    }
  }
  output.StoreAhead(block);
  again.Discard();
  platform::SeekFile(file, resume);
}

void ProcessAFile(TTextLineFile& input, TTextLineFile& output, TTextLineFile& deleted,
                  TRecordCounters& counters) {
  counters = RecordsStart;
  counters.InputMarkOffset = -1;
  // The settings do not change during the run; as locals they need no reloading
  // after every call into the files.
  const bool removeBlank = RemoveBlankLines;
  const bool deleteContaining = DeleteContaining;
  const bool keepContaining = KeepContaining;
  const bool caseChange = CaseChange != ccNone;
  const TTrimming trimming;
  std::optional<TMatcher> matcher;
  if (deleteContaining || keepContaining) matcher.emplace();
  std::string working;
  // While nothing is dropped or changed, an output that may drop its start
  // has stored nothing: the file may turn out to need no new text at all.
  bool clean = output.DropsWhileUnmade();
  while (!input.AtEndOfInput()) {
    // Valid until the next reading call; the line as read, which no step changes.
    const std::string_view line = input.ReadLine();
    ++counters.RecordsIn;
    bool drop = removeBlank && IsBlank(line);
    if (!drop) {
      if (deleteContaining) {
        drop = matcher->Contains(line);
      } else if (keepContaining) {
        drop = !matcher->Contains(line);
      }
    }
    // A dropped line is never trimmed. Trimming only shortens the line and the
    // case change keeps its length, so the line changed when it got shorter
    // or the case change changed a byte.
    const std::string_view kept = drop ? line : trimming.Kept(line);
    bool changed = kept.size() != line.size();
    if (clean && (drop || changed || (caseChange && WouldChangeCase(kept)))) {
      clean = false;
      RestoreDroppedStart(input, output);
    }
    if (drop) {
      deleted.PutLine(line);
      ++counters.RecordsDeleted;
      continue;
    }
    if (caseChange) {
      changed = PutCaseChanged(output, kept, working) || changed;
    } else {
      output.PutLine(kept);
    }
    if (changed) ++counters.RecordsChanged;
    ++counters.RecordsOut;
  }
  counters.InputMarkOffset = input.EndMarkOffset();
}

}  // namespace vantrim::U_ProcessAFile
