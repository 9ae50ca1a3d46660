// The parameter stage: the run header, the switches and the usage text.
#include <optional>
#include <string>
#include <vector>

#include "U_ProcessAFile.h"
#include "VantrimCmd4.h"
#include "ascii.h"
#include "path_rules.h"
#include "platform/current_folder.h"
#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

// ResetSettings leaves this one alone, and no switch handled by TakeParameter sets it.
bool DryRun = false;
bool IncludeSubdirs = false;
std::string BackupPrefix;
std::string FileMask;
std::string StartDir;
std::vector<std::string> Parameters;

namespace {

namespace F = U_ProcessAFile;

// Puts the switch settings back to their defaults, so that a switch missing from the command line
// means off. StartDir has to be empty again before the first parameter is taken, because
// TakeFileMask reads an empty StartDir as no folder chosen yet.
void ResetSettings() {
  BackupPrefix.clear();
  StartDir.clear();
  IncludeSubdirs = false;
  F::RemoveBlankLines = false;
  F::RemoveLeading = false;
  F::RemoveTrailing = false;
  F::TabsAsSpaces = false;
  F::DeleteContaining = false;
  F::KeepContaining = false;
  F::MatchCase = false;
  F::CaseChange = F::ccNone;
}

// The steps that follow an accepted /F: value.
bool TakeFileMask(const std::string& p, const std::string& value) {
  FileMask = value;
  LogLine("Parameter: " + p + " (Name or mask for files to change)");
  LogLine("Debug: Start file name  is " + FileMask);
  // A folder set by an earlier /D: is kept. Without one, the folder part of the mask's full path
  // becomes the start, and a later /D: still replaces it.
  if (StartDir.empty()) {
    const std::optional<std::string> fullPath = platform::TryFullPathName(FileMask);
    // A relative name in a current folder that was removed names nothing.
    if (!fullPath) return LogError("Input file " + FileMask + " does not exist");
    StartDir = FolderPart(*fullPath);
    LogLine("Debug: Start directory from file name is " + StartDir);
  }
  // Only a plain name has to exist at this point. A mask with * or ? is accepted even if no file
  // fits it.
  if (FileMask.find_first_of("*?") == std::string::npos && !platform::FileExists(FileMask))
    return LogError("Input file " + FileMask + " does not exist");
  return true;
}

enum class TContainment { ctDelete, ctKeep };

// /C: and /K: share the match text and switch each other off, so the last of
// them decides the mode and the text.
void TakeMatchText(const std::string& p, const std::string& value, TContainment mode) {
  F::MatchText = value;
  // Both flags are written from the one mode, so they can't both be true: after /C:a and then
  // /K:b, DeleteContaining is false, KeepContaining is true and the text is b.
  F::DeleteContaining = mode == TContainment::ctDelete;
  F::KeepContaining = mode == TContainment::ctKeep;
  LogLine("Parameter: " + p +
          (mode == TContainment::ctDelete ? " (Delete lines containing string "
                                          : " (Keep only lines containing string ") +
          value + ")");
}

// Handles one parameter; false when it is refused.
bool TakeParameter(const std::string& p) {
  // An empty or one-character parameter is passed over without a log line; the test also makes
  // p[1] below valid to read.
  if (p.size() < 2) return true;
  // The value starts after three characters, so /C:abc gives abc. At three or fewer it is empty,
  // which also keeps substr within the string.
  const std::string value = p.size() > 3 ? p.substr(3) : std::string();
  const std::size_t length = p.size();
  // The second character alone picks the case, in either letter case. The first is not tested
  // here, so -s works like /S.
  switch (AsciiUpper(p[1])) {
    case 'B':
      // Both /B and /B: take the default prefix. The prefix is therefore never empty once this
      // switch was given, and stays empty after ResetSettings without it.
      BackupPrefix = length <= 3 ? std::string("Copy of ") : value;
      LogLine("Parameter: " + p + " (Backup files with prefix \"" + BackupPrefix + "\"");
      return true;
    case 'C':
      // An empty string is logged but not refused, and the mode and text of an earlier /C: or /K:
      // stay in force.
      if (length <= 3)
        LogLine("Parameter " + p + " ignored, /C: parameter must have a string");
      else
        TakeMatchText(p, value, TContainment::ctDelete);
      return true;
    case 'D':
      if (length <= 5) return LogError("No directory in parameter \"" + p + "\"");
      StartDir = value;
      LogLine("Parameter: \"" + p + "\" (Starting directory (folder) name)");
      LogLine("Debug: Start directory is " + StartDir);
      return true;
    case 'F':
      if (length <= 5) return LogError("No input file specified in parameter \"" + p + "\"");
      return TakeFileMask(p, value);
    case 'K':
      if (length <= 3)
        LogLine("Parameter " + p + " ignored, /K: parameter must have string");
      else
        TakeMatchText(p, value, TContainment::ctKeep);
      return true;
    case 'L':
      // The bare two-character switch strips blanks, while the longer word is compared whole:
      // /lower changes case, but /low is only logged as ignored.
      if (length == 2) {
        F::RemoveLeading = true;
        LogLine("Parameter: " + p + " (Remove leading blanks from non-blank lines)");
      } else if (AsciiUpper(p) == "/LOWER") {
        // /LOWER and /UPPER write the same field, so the later of the two wins.
        F::CaseChange = F::ccLower;
        LogLine("Parameter: " + p + " (Covert text to lower case)");
      } else {
        LogLine("Parameter " + p + " ignored, not recognized");
      }
      return true;
    case 'M':
      F::MatchCase = true;
      LogLine("Parameter: M (Match case for /C or /K string search)");
      return true;
    case 'R':
      F::RemoveBlankLines = true;
      LogLine("Parameter: " + p + " (Remove blank lines {tabs treated as spaces}");
      return true;
    case 'S':
      IncludeSubdirs = true;
      LogLine("Parameter: " + p + " (Include subdirectories in search)");
      return true;
    case 'T':
      // The length keeps /T apart from /TABS, which share a case. /TABS alone does not count as a
      // change in ReadParameters.
      if (length == 2) {
        F::RemoveTrailing = true;
        LogLine("Parameter: " + p + " (Delete trailing blanks from non-blank lines)");
      } else if (AsciiUpper(p) == "/TABS") {
        F::TabsAsSpaces = true;
        LogLine("Parameter: " + p + " (Treat Tab characters as Spaces)");
      }
      return true;
    case 'U':
      if (AsciiUpper(p) == "/UPPER") {
        F::CaseChange = F::ccUpper;
        LogLine("Parameter: " + p + " (Covert text to upper case)");
      }
      return true;
    // An unknown switch is logged and skipped; it does not make ReadParameters return false.
    default: LogLine("Parameter " + p + " ignored, not recognized"); return true;
  }
}

}  // namespace

namespace {

// Printed one entry per line by both ShowUsage and ShowHelp.
constexpr const char* kUsage[] = {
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

// The switches that are no run settings, which only the help names.
constexpr const char* kHelpSwitches[] = {
    "[--dry-run]  ==> Show what the run would do, and change, make or remove no file",
    "[--help] [-h]  ==> Show this text and do nothing else",
    "[--version]  ==> Show the name and version and do nothing else",
};

}  // namespace

// Goes through LogLine, so the text also reaches the log when one is kept.
void ShowUsage() {
  for (const char* line : kUsage) LogLine(line);
}

// Runs through the parameters in order, so the first help or version switch decides. These are
// matched exactly, letter case included.
TRunKind TakeRunKind(std::vector<std::string>& parameters) {
  for (const std::string& p : parameters) {
    if (p == "--help" || p == "-h") return rkHelp;
    if (p == "--version") return rkVersion;
  }
  // Every --dry-run is taken out of the list, duplicates too; left in, TakeParameter would log it
  // as not recognized.
  return std::erase(parameters, "--dry-run") > 0 ? rkPreview : rkFix;
}

// Uses ConsoleLine throughout, so the help needs no open log and leaves nothing in one.
void ShowHelp() {
  for (const char* line : kUsage) ConsoleLine(line);
  for (const char* line : kHelpSwitches) ConsoleLine(line);
}

void ShowVersion() { ConsoleLine("Vantrim " VANTRIM_VERSION); }

// Returns false when there are no parameters or at least one was refused.
bool ReadParameters() {
  LogLine("");
  LogLine("********************");
  LogLine("Vantrim (Batch) V" VANTRIM_VERSION);
  LogLine("Start: " + platform::FormatStartTime(platform::LocalNow(), platform::UserLocaleSettings()));

  ResetSettings();
  bool result = false;
  if (Parameters.empty()) {
    ShowUsage();
  } else {
    result = true;
    // The loop goes on after a refusal, so the log shows the outcome of the later parameters too.
    // They are taken in the order given, on which /D: with /F:, and /C: with /K:, depend.
    for (const std::string& p : Parameters)
      if (!TakeParameter(p)) result = false;
  }

  // /B, /S, /M and /TABS change no text by themselves, so a run with just /F:a.txt and /TABS ends
  // up removing blank lines. This is also reached after a refusal or the usage text.
  if (!F::RemoveBlankLines && !F::RemoveLeading && !F::RemoveTrailing && !F::DeleteContaining &&
      !F::KeepContaining && F::CaseChange == F::ccNone) {
    LogLine("Note: No change parameters found, /R parameter (remove blank lines) assumed");
    F::RemoveBlankLines = true;
  }
  return result;
}

}  // namespace vantrim::VantrimCmd4
