/*
 * Checks how a path is split into folder, name and extension, and how new paths are built from
 * these parts. Most expectations are tables written with '/', and P turns both the input and the
 * expected result into the platform's form before they are compared. The last test depends on the
 * platform, because a colon or backslash ends the folder part on Windows but is an ordinary
 * character elsewhere.
 */
#include "path_rules.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace vantrim {
namespace {

// Cases are written with '/' and turned into the platform's delimiter.
std::string P(std::string path) {
  // Changes nothing where the delimiter is already '/'.
  for (char& c : path)
    if (c == '/') c = platform::kPathDelimiter;
  return path;
}

TEST(PathRulesTest, NameFolderAndExtensionParts) {
  struct Case {
    std::string Path, Name, Folder, Extension;
  } cases[] = {
      {"/Data/notes.txt", "notes.txt", "/Data/", ".txt"},
      {"notes", "notes", "", ""},
      {"/Old.txt/notes", "notes", "/Old.txt/", ""},
      {"/a/report.2024.log", "report.2024.log", "/a/", ".log"},
      {"/a/", "", "/a/", ""},
      {".profile", ".profile", "", ".profile"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNamePart(P(c.Path)), P(c.Name)) << c.Path;
    EXPECT_EQ(FolderPart(P(c.Path)), P(c.Folder)) << c.Path;
    // The extension is compared without P because it can hold no delimiter. A name that is all
    // extension, such as .profile, counts as both name and extension.
    EXPECT_EQ(ExtensionPart(P(c.Path)), c.Extension) << c.Path;
  }
}

// The suffix goes before the last dot of the name; a dot in a folder, as in /Old.txt/notes, does
// not count.
TEST(PathRulesTest, DeletedLinesPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Data/notes.txt", "/Data/notes_Deleted.txt"},
      {"/Data/README", "/Data/README_Deleted"},
      {"/Data/report.2024.log", "/Data/report.2024_Deleted.log"},
      {"/Data/LOG.TXT", "/Data/LOG_Deleted.TXT"},
      {"/Old.txt/notes.txt", "/Old.txt/notes_Deleted.txt"},
      {"/Old.txt/notes", "/Old.txt/notes_Deleted"},
      {"/Data/trailing.", "/Data/trailing_Deleted."},
  };
  for (const auto& [path, deleted] : cases) EXPECT_EQ(DeletedLinesPath(P(path)), P(deleted)) << path;
}

TEST(PathRulesTest, TrailingDelimiter) {
  EXPECT_EQ(AddTrailingDelimiter(""), P("/"));
  EXPECT_EQ(AddTrailingDelimiter(P("/a")), P("/a/"));
  EXPECT_EQ(AddTrailingDelimiter(P("/a/")), P("/a/"));
}

#ifdef _WIN32
TEST(PathRulesTest, DriveColonEndsTheFolderPart) {
  EXPECT_EQ(FileNamePart("C:notes.txt"), "notes.txt");
  EXPECT_EQ(FolderPart("C:notes.txt"), "C:");
  // The dot stands before the last delimiter, so the name is x and has no extension.
  EXPECT_EQ(ExtensionPart("C:.txt\\x"), "");
}
#else
TEST(PathRulesTest, BackslashAndColonAreOrdinaryOnPosix) {
  EXPECT_EQ(FileNamePart("C:\\Notes\\n.txt"), "C:\\Notes\\n.txt");
  EXPECT_EQ(FolderPart("a:b"), "");
}
#endif

}  // namespace
}  // namespace vantrim
