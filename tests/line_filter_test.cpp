#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "U_ProcessAFile.h"
#include "match_text.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "textfile/text_line_file.h"

namespace vantrim {
namespace {

namespace F = U_ProcessAFile;
using test::ErrorCodeOf;
using test::PathExists;
using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

constexpr const char* kLatin1 = "en_US.ISO-8859-1";
constexpr const char* kShiftJis = "ja_JP.SJIS";
constexpr const char* kUtf8 = "C.UTF-8";

// Makes the locales of the rows beyond ASCII where they are missing, before
// any test runs: glibc maps its locale archive once per process, so a locale
// added after the first lookup would stay out of sight until the next run.
class TLocaleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef _WIN32
    // localedef exits 1 on mere warnings and still writes the locale, so its
    // status says nothing; selecting the locale later is the test.
    Make("en_us.iso88591", "localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1");
    Make("ja_jp.sjis", "localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS");
#endif  // Windows names its code pages itself: nothing to make.
  }

 private:
  static void Make(const std::string& listedAs, const std::string& command) {
    std::string script =
        "locale -a 2>/dev/null | grep -qixF " + listedAs + " || " + command + " >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(script.c_str());
  }
};
[[maybe_unused]] ::testing::Environment* const kLocales =
    ::testing::AddGlobalTestEnvironment(new TLocaleEnvironment);

// Makes the named locale's code page the one in use; false when it is missing.
bool SelectLocale(const std::string& name) {
  try {
    platform::SelectCodePageLocale(name);
    return true;
  } catch (const EInOutError&) {
    return false;
  }
}

// Reads the switches the way the parameter stage sets the filter's settings.
void ApplySwitches(const std::vector<std::string>& switches) {
  const std::map<std::string, bool*> flags = {{"/R", &F::RemoveBlankLines},
                                              {"/L", &F::RemoveLeading},
                                              {"/T", &F::RemoveTrailing},
                                              {"/Tabs", &F::TabsAsSpaces},
                                              {"/M", &F::MatchCase}};
  for (const std::string& s : switches) {
    const std::string head = s.substr(0, 3);
    if (auto flag = flags.find(s); flag != flags.end()) {
      *flag->second = true;
    } else if (s == "/Upper" || s == "/Lower") {
      F::CaseChange = s == "/Upper" ? F::ccUpper : F::ccLower;
    } else if (head == "/C:" || head == "/K:") {
      (head == "/C:" ? F::DeleteContaining : F::KeepContaining) = true;
      F::MatchText = s.substr(3);
    } else {
      ADD_FAILURE() << "unknown switch " << s;
    }
  }
}

class LineFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override {
    ResetSettings();
    F::RecordsStart = {};
    platform::SelectCodePageLocale("");  // back to the environment's
  }
  static void ResetSettings() {
    F::RemoveBlankLines = F::RemoveLeading = F::RemoveTrailing = F::TabsAsSpaces = false;
    F::DeleteContaining = F::KeepContaining = F::MatchCase = false;
    F::MatchText.clear();
    F::CaseChange = F::ccNone;
  }
  // Filters In as the file fix does: the kept lines go to Out, the dropped
  // ones to Deleted, a new file made only when a line is dropped; every file
  // is closed after. outputBlock is the block size of Out's writes.
  void Filter(std::size_t outputBlock = TTextLineFile::kDefaultBufferSize) {
    std::filesystem::remove(Deleted);
    TTextLineFile input;
    TTextLineFile output(outputBlock);
    TTextLineFile deleted;
    input.OpenInput(In);
    output.CreateOutput(Out);
    deleted.CreateDeferredOutput(
        [&] { return platform::OpenFile(Deleted, platform::TOpenMode::omCreateWrite); });
    F::ProcessAFile(input, output, deleted, Counters);
    input.CloseFile();
    output.CloseFile();
    deleted.CloseFile();
  }
  void ExpectCounters(std::int64_t in, std::int64_t out, std::int64_t changed, std::int64_t deleted) {
    EXPECT_EQ(Counters.RecordsIn, in);
    EXPECT_EQ(Counters.RecordsOut, out);
    EXPECT_EQ(Counters.RecordsChanged, changed);
    EXPECT_EQ(Counters.RecordsDeleted, deleted);
  }

  TTempDir Dir;
  std::string In = Dir / "in.txt";
  std::string Out = Dir / "CPY1.tmp";
  std::string Deleted = Dir / "in_Deleted.txt";
  F::TRecordCounters Counters;
};

const std::string kNul(1, '\0');

struct TFilterCase {
  std::vector<std::string> Switches;
  std::string Line;                   // the only line of the input file
  std::optional<std::string> Output;  // the line written, or none when it is dropped
  bool Changed;
  const char* Locale = "C";
};

TEST_F(LineFilterTest, FiltersEachLineAsTheSettingsSay) {
  const std::string lead = "\x82";    // a lead byte in Shift-JIS
  const std::string aGrave = "\xc0";  // À in Latin-1
  const std::vector<TFilterCase> cases = {
      {{"/R"}, "", std::nullopt, false},
      {{"/R"}, "\t\t", std::nullopt, false},
      {{"/R"}, " \f " + kNul, std::nullopt, false},
      {{"/R"}, "\xa0", "\xa0", false},
      {{"/R", "/L"}, "  \t", std::nullopt, false},
      {{"/L"}, "\t abc", "\t abc", false},
      {{"/L"}, "  \tabc", "\tabc", true},
      {{"/L", "/Tabs"}, "\t abc", "abc", true},
      {{"/T"}, "abc \t  ", "abc \t", true},
      {{"/T", "/Tabs"}, "abc \t  ", "abc", true},
      {{"/L", "/T"}, "   ", "", true},
      {{"/L", "/T", "/Tabs"}, " \xa0 ", "\xa0", true},
      {{"/C:abc"}, "xxABCxx", std::nullopt, false},
      {{"/C:abc", "/M"}, "xxABCxx", "xxABCxx", false},
      {{"/K:abc", "/M"}, "ABC", std::nullopt, false},
      {{"/K:abc"}, "xabcx", "xabcx", false},
      {{"/K:abc"}, "", std::nullopt, false},
      {{"/C:abc"}, "", "", false},
      {{"/C:needle", "/M"}, "nee dle needle", std::nullopt, false},
      {{"/K:needle", "/M"}, "needl eedle neeedle", std::nullopt, false},
      {{"/C:cd"}, "ab" + kNul + "cd", "ab" + kNul + "cd", false},
      {{"/C:cd", "/R"}, "ab" + kNul + "cd", "ab" + kNul + "cd", false},
      {{"/C:a"}, kNul + "a", kNul + "a", false},
      {{"/Upper"}, "caf\xe9", "CAF\xe9", true},
      {{"/Upper"}, "ABC", "ABC", false},
      {{"/Lower"}, aGrave + "B", aGrave + "b", true},
      {{"/C:abc", "/L", "/Upper"}, " abc", std::nullopt, false},
      {{"/R", "/C: "}, "  ", std::nullopt, false},
      {{"/C:\xe9"}, "CAF\xc9", std::nullopt, false, kLatin1},
      {{"/C:\xe9", "/M"}, "CAF\xc9", "CAF\xc9", false, kLatin1},
      // An a right after an odd run of lead bytes is a second byte, no letter;
      // the search goes on past it.
      {{"/C:a", "/M"}, lead + "a", lead + "a", false, kShiftJis},
      {{"/C:a", "/M"}, lead + "aa", std::nullopt, false, kShiftJis},
      {{"/C:a", "/M"}, lead + lead + "a", std::nullopt, false, kShiftJis},
      {{"/K:a"}, lead + lead + lead + "a", std::nullopt, false, kShiftJis},
      // UTF-8: letters beyond ASCII fold, and no match starts inside a character.
      {{"/C:\xc3\xa9"}, "CAF\xc3\x89", std::nullopt, false, kUtf8},
      {{"/C:\xa9", "/M"}, "caf\xc3\xa9", "caf\xc3\xa9", false, kUtf8},
#ifndef _WIN32
      // A letter beyond ASCII whose upper case is an ASCII letter (the long s).
      // The Windows system's upper-casing leaves the long s as it is.
      {{"/C:s"}, "\xc5\xbf", std::nullopt, false, kUtf8},
      {{"/K:S"}, "ca\xc5\xbf", "ca\xc5\xbf", false, kUtf8},
#endif
      {{"/C:ab"}, "xAbx", std::nullopt, false, kUtf8},
  };
  std::set<std::string> unavailable;
  for (const TFilterCase& c : cases) {
    std::string name;
    for (const std::string& s : c.Switches) name += s + " ";
    SCOPED_TRACE(name + "on \"" + c.Line + "\" in " + c.Locale);
    if (!SelectLocale(c.Locale)) {
      unavailable.insert(c.Locale);
      continue;
    }
    ResetSettings();
    ApplySwitches(c.Switches);
    WriteBytes(In, c.Line + "\r\n");
    Filter();
    bool dropped = !c.Output.has_value();
    EXPECT_EQ(ReadBytes(Out), dropped ? "" : *c.Output + "\r\n");
    if (dropped) {
      ASSERT_TRUE(PathExists(Deleted));
      EXPECT_EQ(ReadBytes(Deleted), c.Line + "\r\n");
    } else {
      EXPECT_FALSE(PathExists(Deleted));
    }
    ExpectCounters(1, dropped ? 0 : 1, c.Changed ? 1 : 0, dropped ? 1 : 0);
  }
  if (!unavailable.empty()) {
    std::string names;
    for (const std::string& n : unavailable) names += " " + n;
    GTEST_SKIP() << "rows not run for want of these locales (is localedef installed?):" << names;
  }
}

// The containment test, naively: the line up to its first NUL, upper-cased
// unless case counts, tried at every position where an occurrence may begin
// (in UTF-8 not on a continuation byte).
bool NaiveContains(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::string text(line);
  std::string pattern = F::MatchText;
  if (!F::MatchCase) {
    platform::UpperCaseText(line, text);
    platform::UpperCaseText(F::MatchText, pattern);
  }
  const bool utf8 = platform::UserCodePage().Charset == platform::TCharset::csUtf8;
  for (std::size_t at = text.find(pattern); !pattern.empty() && at != std::string::npos;
       at = text.find(pattern, at + 1)) {
    if (!utf8 || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return true;
  }
  return false;
}

TEST_F(LineFilterTest, TheContainmentTestAgreesWithANaiveSearchOnRandomLines) {
  // Lines of every length around the 64 bytes scanned at a time: mostly filler,
  // some letters of the patterns in both cases, now and then a byte above 127
  // (é, whose Latin-1 upper case is É, and the UTF-8 é and É) and seldom a NUL.
  const std::string letters = "wWoOrRdD";
  const std::string others = std::string("\xe9\xc9\xc3\xa9\x89 ") + kNul;
  std::mt19937 random(11);
  auto byte = [&]() {
    const unsigned r = random() % 1000;
    return r < 850 ? 'x' : r < 980 ? letters[r % letters.size()] : r < 995 ? others[r % 6] : '\0';
  };
  for (const char* locale : {"C", kLatin1, kUtf8}) {
    if (!SelectLocale(locale)) continue;
    for (int round = 0; round < 400; ++round) {
      ResetSettings();
      F::MatchCase = round % 2 == 1;
      F::MatchText.clear();
      for (std::size_t n = 1 + random() % 3; n > 0; --n) F::MatchText += letters[random() % letters.size()];
      if (round % 8 == 0)
        F::MatchText.insert(random() % F::MatchText.size(), 1, others[random() % others.size()]);
      for (int k = 0; k < 20; ++k) {
        std::string line;
        for (std::size_t n = random() % 300; n > 0; --n) line += byte();
        SCOPED_TRACE(std::string(locale) + (F::MatchCase ? " /M" : "") + " /C:" + F::MatchText + " on " +
                     std::to_string(line.size()) + " bytes");
        ASSERT_EQ(F::TMatcher().Contains(line), NaiveContains(line)) << line;
      }
    }
  }
}

TEST_F(LineFilterTest, ABlankLineHasNoByteAbove32AtAnyPlace) {
  // Lengths around the eight bytes looked at together, with the one byte that
  // decides at every place.
  for (std::size_t length :
       {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16}, std::size_t{23}}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int value : {0, 9, 31, 32, 33, int{'a'}, 127, 128, 160, 255}) {
        std::string line(length, at % 2 == 0 ? ' ' : '\t');
        line[at] = static_cast<char>(value);
        SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(value) + " at " +
                     std::to_string(at));
        EXPECT_EQ(F::IsBlank(line), value <= 32);
      }
    }
  }
  EXPECT_TRUE(F::IsBlank(""));
  EXPECT_TRUE(F::IsBlank(std::string(100, ' ') + kNul + "\x01\x1f"));
}

TEST_F(LineFilterTest, ACaseChangeOfALineLongerThanItsPiecesCountsAnyChangedByte) {
  // The case change of a long line is written in parts; the line is one line
  // and counts as changed when a byte in any part changed.
  const std::string digits(200 * 1024, '7');
  for (std::size_t at :
       {std::size_t{0}, std::size_t{64 * 1024 - 1}, std::size_t{64 * 1024}, digits.size() - 1}) {
    SCOPED_TRACE("letter at " + std::to_string(at));
    std::string line = digits;
    line[at] = 'q';
    std::string upper = digits;
    upper[at] = 'Q';
    WriteBytes(In, line + "\nshort\n" + digits + "\n");
    F::CaseChange = F::ccUpper;
    Filter();
    EXPECT_TRUE(ReadBytes(Out) == upper + "\r\nSHORT\r\n" + digits + "\r\n");
    ExpectCounters(3, 3, 2, 0);
  }
}

TEST_F(LineFilterTest, TheCaseChangeOfAll256ByteValuesChangesOnlyTheLettersOfOneCase) {
  // The bytes around the letters (@ [ ` { and the rest) stay as they are; a line
  // without letters of the case that changes counts as unchanged.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (F::TCaseChange change : {F::ccUpper, F::ccLower}) {
    const int first = change == F::ccUpper ? 'a' : 'A';
    SCOPED_TRACE(change == F::ccUpper ? "/Upper" : "/Lower");
    std::string expected = all;
    for (int b = first; b < first + 26; ++b) expected[b] = static_cast<char>(b ^ 0x20);
    F::CaseChange = change;
    std::string line = all;
    EXPECT_TRUE(F::ApplyCaseChange(line));
    EXPECT_EQ(line, expected);
    std::string others = all;
    others.erase(static_cast<std::size_t>(first), 26);
    line = others;
    EXPECT_FALSE(F::ApplyCaseChange(line));
    EXPECT_EQ(line, others);
  }
}

TEST_F(LineFilterTest, CountsPast2To31And2To32AreExact) {
  // Counters that start just below a boundary are carried across it by a few
  // lines. 2^32 dropped lines would be none to a 32-bit counter, and the
  // deleted-lines file would go.
  constexpr std::int64_t k31 = std::int64_t{1} << 31;
  constexpr std::int64_t k32 = std::int64_t{1} << 32;
  struct TCountCase {
    std::vector<std::string> Switches;
    std::string Input;
    F::TRecordCounters Start, End;
    std::string Output;
    std::optional<std::string> Dropped;
  };
  const std::vector<TCountCase> cases = {
      {{"/R"}, "\n", {k31 - 2, 0, 0, k31 - 2}, {k31 - 1, 0, 0, k31 - 1}, "", "\r\n"},
      {{"/Upper"}, "a\n", {k31 - 1, k31 - 1, k31 - 1, 0}, {k31, k31, k31, 0}, "A\r\n", std::nullopt},
      {{"/C:x"}, "x\nx\nkept\n", {k32 - 2, 0, 0, k32 - 2}, {k32 + 1, 1, 0, k32}, "kept\r\n", "x\r\nx\r\n"},
  };
  for (const TCountCase& c : cases) {
    SCOPED_TRACE(c.Switches[0]);
    ResetSettings();
    ApplySwitches(c.Switches);
    WriteBytes(In, c.Input);
    F::RecordsStart = c.Start;
    Filter();
    F::RecordsStart = {};
    ExpectCounters(c.End.RecordsIn, c.End.RecordsOut, c.End.RecordsChanged, c.End.RecordsDeleted);
    EXPECT_EQ(ReadBytes(Out), c.Output);
    EXPECT_EQ(PathExists(Deleted), c.Dropped.has_value());
    if (c.Dropped) {
      EXPECT_EQ(ReadBytes(Deleted), *c.Dropped);
    }
  }
}

TEST_F(LineFilterTest, FiltersAWholeFileInOrderAndKeepsTheCountersConsistent) {
  WriteBytes(In, "  one  \nTwo\r\n\n\t\r\n  drop me\nthree\r\n \x1a tail\r\n");
  F::RemoveBlankLines = true;
  F::RemoveLeading = true;
  F::RemoveTrailing = true;
  F::DeleteContaining = true;
  F::MatchText = "DROP";
  Filter();
  EXPECT_EQ(ReadBytes(Out), "one\r\nTwo\r\nthree\r\n");
  // The line before the mark is read up to it; nothing after the mark is.
  EXPECT_EQ(ReadBytes(Deleted), "\r\n\t\r\n  drop me\r\n \r\n");
  ExpectCounters(7, 3, 1, 4);
  EXPECT_EQ(Counters.InputMarkOffset, 35);
  EXPECT_EQ(Counters.RecordsIn, Counters.RecordsOut + Counters.RecordsDeleted);
  EXPECT_LE(Counters.RecordsChanged, Counters.RecordsOut);
}

TEST_F(LineFilterTest, LfLineEndsAloneCountAsNoChange) {
  WriteBytes(In, "a\nb\nc");
  F::RemoveTrailing = true;
  Filter();
  EXPECT_EQ(ReadBytes(Out), "a\r\nb\r\nc\r\n");
  ExpectCounters(3, 3, 0, 0);
  EXPECT_EQ(Counters.InputMarkOffset, -1);
}

TEST_F(LineFilterTest, AnEmptyInputMakesNoDeletedLinesFileAndZeroesTheCounters) {
  WriteBytes(In, "");
  Counters = {7, 5, 1, 2, 9};
  F::RemoveBlankLines = true;
  Filter();
  EXPECT_EQ(ReadBytes(Out), "");
  EXPECT_FALSE(PathExists(Deleted));
  ExpectCounters(0, 0, 0, 0);
}

TEST_F(LineFilterTest, AFailedWriteRaisesOutOfTheFilterWithTheLinesCountedUpToIt) {
  // Out is a device that refuses every write as a full disk does; written a
  // byte at a time, the first line's line end meets the refusal.
  const std::string full = Dir / "full";
  if (std::system(("mknod '" + full + "' c 1 7 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot make a full-disk device (mknod c 1 7) here";
  }
  Out = full;
  WriteBytes(In, "a\r\nb\r\n");
  EXPECT_EQ(ErrorCodeOf([&] { Filter(1); }), 101);
  // The line was read, and is not counted as written.
  ExpectCounters(1, 0, 0, 0);
  EXPECT_FALSE(PathExists(Deleted));
}

}  // namespace
}  // namespace vantrim
