// The run end to end: header, parameters, usage, totals, log and failure report.
#include <gtest/gtest.h>

#include <regex>

#include "platform/platform.h"
#include "support/fault_support.h"
#include "support/run_output.h"
#include "support/same_lines.h"
#include "support/table_rows.h"
#include "support/test_support.h"

namespace vantrim::test {
namespace {

using Lines = std::vector<std::string>;

TChildOptions InFolder(const std::string& folder) {
  TChildOptions options;
  options.WorkingDir = folder;
  return options;
}

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Lines kNoteDefault = {"Note: No change parameters found, /R parameter (remove blank lines) assumed"};
const Lines kZeroTotals = {"Total: 0 Files processed", "Total: 0 Files changed"};

const Lines kUsage = {
    "Vantrim Parameters:",
    "[/D:Directory]",
    "    Directory ==> Starting directory for search",
    "    No /D ==> Use current directory",
    "/F:Filename or Filemask",
    " Filename ==> file name of a file to fix",
    " or Filemask ==> file mask of files to fix, e.g.: *.txt",
    "[/B][:backup prefix]",
    "    backup prefix ==> text to prepend to a backup of each file before changes are made",
    "   /B with no prefix ==> use \"Copy of \" as prefix",
    "   No /B parameter ==> make changes with no backup from this program",
    "[/S]  ==> Include subdirectories specified directory for a file mask search ",
    "[/R]  ==> Remove blank lines (containing only space and tab characters",
    "/[L]  ==> Remove leading spaces of non-blank lines",
    "/[T]  ==> Remove trailing spaces of non-blank lines",
    "[/Tabs]  ==> Treat \"Tab\" charatcer as spaces",
    "[/C:str] ==> Delete lines containing string str, e.g. /C:[CLX]",
    "[/K:str] ==> Keep only lines containing string str",
    "[/M] ==> String match for /C or /K options is case sensitive",
    "[/Upper]  ==> Convert all text to upper case",
    "[/Lower]  ==> Convert all text to lower case",
};

TEST(RunSpineTest, NoParametersShowsUsageAndTouchesNothing) {
  TVantrim tool;
  TRunResult run = tool.Run({});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_LINES_EQ(NormalisedLines(run.Out), Concat({Header(), kUsage, kNoteDefault, kZeroTotals}));
  // The log holds exactly what the console showed.
  EXPECT_EQ(run.Log, run.Out);
}

// The help and the version, wherever they stand among the parameters: their
// lines alone on the console, exit code 0, and nothing else: no scan (a file
// the switches would fix stays as it was), no log, not even an empty one.
TEST(RunSpineTest, HelpAndVersionShowTheirLinesAndDoNothingElse) {
  const Lines help =
      Concat({kUsage,
              {"[--dry-run]  ==> Show what the run would do, and change, make or remove no file",
               "[--help] [-h]  ==> Show this text and do nothing else",
               "[--version]  ==> Show the name and version and do nothing else"}});
  const Lines version = {"Vantrim " VANTRIM_VERSION};
  const struct {
    std::vector<std::string> Args;
    const Lines& Expected;
  } cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"/F:*.txt", "/R", "--help"}, help},
      {{"--version"}, version},
      {{"/F:*.txt", "--version", "-h"}, version},
      {{"-h", "--version"}, help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    TVantrim tool;
    TTempDir work;
    WriteBytes(work / "a.txt", "a\n\nb\n");
    TRunResult run = tool.Run(c.Args, InFolder(work.Path()));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, JoinLines(c.Expected));
    EXPECT_FALSE(PathExists(tool.LogFile()));
    EXPECT_EQ(ReadBytes(work / "a.txt"), "a\n\nb\n");
  }
}

TEST(RunSpineTest, EmptyArgumentsAreNoParameters) {
  TVantrim tool;
  TRunResult run = tool.Run({"", ""});
  EXPECT_LINES_EQ(NormalisedLines(run.Out), Concat({Header(), kUsage, kNoteDefault, kZeroTotals}));
}

// Parameters that need no file system: the lines they give between the header
// and the totals. Every run here is refused or scans a folder that does not
// exist, so nothing is touched.
struct TParameterCase {
  std::string Name;
  std::vector<std::string> Args;
  Lines Expected;
};

void PrintTo(const TParameterCase& c, std::ostream* os) { *os << c.Name; }

class ParameterTableTest : public ::testing::TestWithParam<TParameterCase> {};

TEST_P(ParameterTableTest, EchoesAndRefusals) {
  TVantrim tool;
  TTempDir work;
  // /D: at a missing folder keeps a scanning run away from real files.
  const std::string missing = work / "missing";
  std::vector<std::string> args;
  for (std::string a : GetParam().Args) {
    if (a == "<missing>") a = "/D:" + missing;
    args.push_back(a);
  }
  TRunResult run = tool.Run(args, InFolder(work.Path()));
  Lines expected = Header();
  for (std::string line : GetParam().Expected) {
    std::size_t at = line.find("<missing>");
    if (at != std::string::npos) line.replace(at, 9, missing);
    expected.push_back(line);
  }
  expected.insert(expected.end(), kZeroTotals.begin(), kZeroTotals.end());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_LINES_EQ(NormalisedLines(run.Out), expected);
}

const std::string kMissingD = "Parameter: \"/D:<missing>\" (Starting directory (folder) name)";
const std::string kMissingDebug = "Debug: Start directory is <missing>";
const std::string kNoFiles = "No files in folder <missing>" + Sep();
const Lines kMissingScan = {kNoFiles, "0 Files processed", "0 Files changed"};

Lines Scan(Lines before) {
  Lines all = {kMissingD, kMissingDebug};
  all.insert(all.end(), before.begin(), before.end());
  all.insert(all.end(), kMissingScan.begin(), kMissingScan.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ParameterTableTest,
    ::testing::Values(
        TParameterCase{"BackupWithDefaultPrefix",
                       {"<missing>", "/B"},
                       Scan({"Parameter: /B (Backup files with prefix \"Copy of \"", kNoteDefault[0]})},
        TParameterCase{"BackupWithEmptyPrefix",
                       {"<missing>", "/B:"},
                       Scan({"Parameter: /B: (Backup files with prefix \"Copy of \"", kNoteDefault[0]})},
        TParameterCase{"BackupWithPrefix",
                       {"<missing>", "/B:old_"},
                       Scan({"Parameter: /B:old_ (Backup files with prefix \"old_\"", kNoteDefault[0]})},
        TParameterCase{"BackupSpeltOutTakesItsTailAsPrefix",
                       {"<missing>", "/Backup"},
                       Scan({"Parameter: /Backup (Backup files with prefix \"ckup\"", kNoteDefault[0]})},
        TParameterCase{"DeleteContainingWithoutString",
                       {"<missing>", "/C"},
                       Scan({"Parameter /C ignored, /C: parameter must have a string", kNoteDefault[0]})},
        TParameterCase{"DeleteAndKeepContaining",
                       {"<missing>", "/C:foo", "/K:bar"},
                       Scan({"Parameter: /C:foo (Delete lines containing string foo)",
                             "Parameter: /K:bar (Keep only lines containing string bar)"})},
        TParameterCase{"DeleteContainingAfterAnyThirdCharacter",
                       {"<missing>", "/Cxab c"},
                       Scan({"Parameter: /Cxab c (Delete lines containing string ab c)"})},
        TParameterCase{"KeepContainingEmptyString",
                       {"<missing>", "/K:"},
                       Scan({"Parameter /K: ignored, /K: parameter must have string", kNoteDefault[0]})},
        TParameterCase{"TrimAndBlankSwitchesInOtherForms",
                       {"<missing>", "/L", "-r", "xT"},
                       Scan({"Parameter: /L (Remove leading blanks from non-blank lines)",
                             "Parameter: -r (Remove blank lines {tabs treated as spaces}",
                             "Parameter: xT (Delete trailing blanks from non-blank lines)"})},
        TParameterCase{"UpperAndLower",
                       {"<missing>", "/Upper", "/lower"},
                       Scan({"Parameter: /Upper (Covert text to upper case)",
                             "Parameter: /lower (Covert text to lower case)"})},
        // Compared upper-cased: the case change is set, so no default note follows.
        TParameterCase{"UpperInSmallLetters",
                       {"<missing>", "/upper"},
                       Scan({"Parameter: /upper (Covert text to upper case)"})},
        TParameterCase{
            "UnrecognisedSwitches",
            {"<missing>", "/Lx", "-Lower", "/?", "/X", "C:\\notes.txt"},
            Scan({"Parameter /Lx ignored, not recognized", "Parameter -Lower ignored, not recognized",
                  "Parameter /? ignored, not recognized", "Parameter /X ignored, not recognized",
                  "Parameter C:\\notes.txt ignored, not recognized", kNoteDefault[0]})},
        TParameterCase{"FormsIgnoredWithoutALine",
                       {"<missing>", "/U", "/Up", "/Tab", "-Tabs", "/T x"},
                       Scan({kNoteDefault[0]})},
        TParameterCase{"TabsAndMatchCase",
                       {"<missing>", "/tabs", "/Match"},
                       Scan({"Parameter: /tabs (Treat Tab characters as Spaces)",
                             "Parameter: M (Match case for /C or /K string search)", kNoteDefault[0]})},
        TParameterCase{"SubfoldersAndALoneLetter",
                       {"<missing>", "ts", "x"},
                       Scan({"Parameter: ts (Include subdirectories in search)", kNoteDefault[0]})},
        // A /D: before /F: wins: no folder is derived from the mask.
        TParameterCase{"StartFolderBeforeAMaskWithAFolder",
                       {"<missing>", "/F:elsewhere/*.txt"},
                       Scan({"Parameter: /F:elsewhere/*.txt (Name or mask for files to change)",
                             "Debug: Start file name  is elsewhere/*.txt", kNoteDefault[0]})},
        TParameterCase{
            "NoFolderAndNoFileNames",
            {"/D:C:", "/F:*", "/F:ab"},
            {"No directory in parameter \"/D:C:\"", "No input file specified in parameter \"/F:*\"",
             "No input file specified in parameter \"/F:ab\"", kNoteDefault[0]}},
        TParameterCase{"NoFolderThenAFolder",
                       {"/D:ab", "<missing>", "/R"},
                       {"No directory in parameter \"/D:ab\"", kMissingD, kMissingDebug,
                        "Parameter: /R (Remove blank lines {tabs treated as spaces}"}}),
    RowName<TParameterCase>);

TEST(RunSpineTest, FileParameterDerivesTheStartFolder) {
  TVantrim tool;
  TTempDir work;
  WriteBytes(work / "notes.txt", "a\r\n");
  platform::TFileHandle keep;  // nothing held
  const std::string other = work / "other";
  // Relative /F: is resolved against the current folder; wildcards pass untested.
  TRunResult run = tool.Run({"/F:sub" + Sep() + ".." + Sep() + "*.md", "/D:" + other}, InFolder(work.Path()));
  Lines expected =
      Concat({Header(),
              {"Parameter: /F:sub" + Sep() + ".." + Sep() + "*.md (Name or mask for files to change)",
               "Debug: Start file name  is sub" + Sep() + ".." + Sep() + "*.md",
               "Debug: Start directory from file name is " + work.Path() + Sep(),
               "Parameter: \"/D:" + other + "\" (Starting directory (folder) name)",
               "Debug: Start directory is " + other, kNoteDefault[0], "No files in folder " + other + Sep(),
               "0 Files processed", "0 Files changed"},
              kZeroTotals});
  EXPECT_LINES_EQ(NormalisedLines(run.Out), expected);
}

TEST(RunSpineTest, FileParameterMustNameAnExistingFile) {
  TVantrim tool;
  TTempDir work;
  TTempDir elsewhere;
  WriteBytes(work / "only-here.txt", "a\r\n");
  std::filesystem::create_directory(work / "folder.txt");
  // A relative name is looked up in the current folder, not in /D:; a folder is no file.
  TRunResult run = tool.Run({"/D:" + work.Path(), "/F:only-here.txt", "/F:" + (work / "folder.txt")},
                            InFolder(elsewhere.Path()));
  Lines expected =
      Concat({Header(),
              {"Parameter: \"/D:" + work.Path() + "\" (Starting directory (folder) name)",
               "Debug: Start directory is " + work.Path(),
               "Parameter: /F:only-here.txt (Name or mask for files to change)",
               "Debug: Start file name  is only-here.txt", "Input file only-here.txt does not exist",
               "Parameter: /F:" + (work / "folder.txt") + " (Name or mask for files to change)",
               "Debug: Start file name  is " + (work / "folder.txt"),
               "Input file " + (work / "folder.txt") + " does not exist", kNoteDefault[0]},
              kZeroTotals});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_LINES_EQ(NormalisedLines(run.Out), expected);
}

TEST(RunSpineTest, LogIsAppendedAndAnOpenLastLineCompleted) {
  TVantrim tool;
  WriteBytes(tool.LogFile(), "old line without end");
  TRunResult first = tool.Run({});
  TRunResult second = tool.Run({});
  EXPECT_EQ(second.Log, "old line without end" + first.Out + second.Out);
}

// The failure report: type, module, 8 hex digits, the message with a full stop, an empty line.
void ExpectFailureReport(
    const TChildResult& run, const std::string& message,
    const std::string& module = std::filesystem::path(VANTRIM_EXE_PATH).filename().string()) {
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  const std::regex report("Exception EInOutError in module " + module + " at [0-9A-F]{8}\\.\r\n" + message +
                          "\\.\r\n\r\n");
  EXPECT_TRUE(std::regex_match(run.Err, report)) << run.Err;
}

TEST(RunSpineTest, LogHeldByAnotherProcessEndsWithError32) {
  TVantrim tool;
  WriteBytes(tool.LogFile(), "before\r\n");
  // This test process holds the log for writing, as a running copy of the tool would.
  platform::TFileHandle held = platform::OpenFile(tool.LogFile(), platform::TOpenMode::omAppendExisting);
  TRunResult run = tool.Run({"/R"});
  ExpectFailureReport(run, "I/O error 32");
  held = platform::TFileHandle();
  EXPECT_EQ(ReadBytes(tool.LogFile()), "before\r\n");
}

TEST(RunSpineTest, FolderNamedLikeTheLogEndsWithAccessDenied) {
  TVantrim tool;
  std::filesystem::create_directory(tool.LogFile());
  ExpectFailureReport(tool.Run({}), "File access denied");
}

}  // namespace
}  // namespace vantrim::test

namespace vantrim::test {
namespace {

// The first line goes to the log before the console refuses it, so the log
// tells of the run that ended there.
TEST(RunSpineTest, NoUsableStandardOutputEndsWithError105) {
  TVantrim tool;
  TChildOptions options;
  options.CloseStdout = true;
  TRunResult run = tool.Run({"/D:nowhere"}, options);
  ExpectFailureReport(run, "I/O error 105");
  EXPECT_EQ(run.Log, "\r\n");
}

#ifndef _WIN32
// A wrapper that runs the program through sh after the commands of setUp.
std::vector<std::string> ShellFirst(const std::string& setUp, bool ownMounts = false) {
  std::vector<std::string> wrapper;
  if (ownMounts) wrapper = {"unshare", "--mount"};
  wrapper.insert(wrapper.end(), {"sh", "-c", setUp + " && exec \"$0\" \"$@\""});
  return wrapper;
}

// Without /proc (a minimal container or chroot) the program's own path cannot
// be read, so the log cannot be placed: the failure report still comes, and
// names the program by the name it was started by, here a link of another name.
TEST(RunSpineTest, WithoutProcTheReportNamesTheProgramAsItWasStarted) {
#if defined(VANTRIM_SANITIZE) || defined(VANTRIM_SANITIZE_THREAD)
  GTEST_SKIP() << "the sanitizers' runtime needs /proc itself and says so on standard error";
#endif
  if (!HaveMountNamespace()) GTEST_SKIP() << "no mount namespace of our own (needs root and unshare)";
  TVantrim tool;
  const std::string startedAs = tool.Folder() + "/started-as";
  std::filesystem::create_symlink(tool.Exe(), startedAs);
  TChildOptions noProc;
  noProc.Wrapper = ShellFirst("mount -t tmpfs none /proc", true);
  noProc.Env = {"LC_ALL=C"};
  // readlink of /proc/self/exe fails: the folder /proc/self is not there.
  ExpectFailureReport(RunChild(startedAs, {"/R"}, noProc), "Invalid filename", "started-as");
  EXPECT_FALSE(PathExists(tool.LogFile()));
}

// A relative /F: in a current folder that was removed names nothing: the
// parameter is refused with the usual line, also when a new folder of the
// same name (which PWD names) holds a file of that name.
TEST(RunSpineTest, RemovedCurrentFolderRefusesARelativeFileParameter) {
  TTempDir base;
  const std::string gone = base / "gone";
  const std::string setUp =
      "mkdir '" + gone + "' && cd '" + gone + "' && rmdir '" + gone + "' && export PWD='" + gone + "'";
  for (const std::string& then :
       {std::string("true"), "mkdir '" + gone + "' && printf 'a\\n\\n' >'" + gone + "/a.txt'"}) {
    for (const std::string mask : {"a.txt", "*.txt"}) {
      SCOPED_TRACE(then + ", /F:" + mask);
      TVantrim tool;
      TChildOptions options;
      options.Wrapper = ShellFirst(setUp + " && " + then);
      TRunResult run = tool.Run({"/F:" + mask, "/R"}, options);
      EXPECT_EQ(run.ExitCode, 0);
      EXPECT_EQ(run.Err, "");
      EXPECT_LINES_EQ(NormalisedLines(run.Out),
                      Concat({Header(),
                              {"Parameter: /F:" + mask + " (Name or mask for files to change)",
                               "Debug: Start file name  is " + mask, "Input file " + mask + " does not exist",
                               "Parameter: /R (Remove blank lines {tabs treated as spaces}"},
                              kZeroTotals}));
      if (PathExists(gone)) {
        EXPECT_EQ(ReadBytes(gone + "/a.txt"), "a\n\n");
        std::filesystem::remove_all(gone);
      }
    }
  }
}

// A current folder that the system cannot name (its mount was detached) while
// the shell's PWD names that very folder: the relative /F: is resolved there.
TEST(RunSpineTest, CurrentFolderWithoutAPathIsTheOneThatPwdNames) {
  if (!HaveMountNamespace()) GTEST_SKIP() << "no mount namespace of our own (needs root and unshare)";
  TTempDir base;
  const std::string work = base / "work";
  const std::string mount = base / "mount";
  std::filesystem::create_directory(work);
  std::filesystem::create_directory(mount);
  WriteBytes(work + "/a.txt", "x\n\nz\n");
  TVantrim tool;
  TChildOptions options;
  options.Wrapper = ShellFirst("mount --bind '" + work + "' '" + mount + "' && cd '" + mount +
                                   "' && umount -l '" + mount + "' && export PWD='" + work + "'",
                               true);
  TRunResult run = tool.Run({"/F:*.txt", "/R"}, options);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_LINES_EQ(
      NormalisedLines(run.Out),
      Concat({Header(),
              {"Parameter: /F:*.txt (Name or mask for files to change)", "Debug: Start file name  is *.txt",
               "Debug: Start directory from file name is " + work + "/",
               "Parameter: /R (Remove blank lines {tabs treated as spaces}", "Fixing a.txt",
               "    Records in = 3", "    Records out = 2", "    Records changed = 0", "Records deleted = 1",
               "   (Deleted records were saved to \"a_Deleted.txt\")", "1 Files processed", "1 Files changed",
               "Total: 1 Files processed", "Total: 1 Files changed"}}));
  EXPECT_EQ(ReadBytes(work + "/a.txt"), "x\r\nz\r\n");
}

#endif

}  // namespace
}  // namespace vantrim::test
