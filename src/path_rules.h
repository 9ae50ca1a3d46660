// Path rules shared by the modules: file-name part, folder part, extension,
// trailing delimiter and the deleted-lines path. The delimiter (and on Windows
// the drive colon) comes from the platform.
#pragma once

#include <string>
#include <string_view>

namespace vantrim {

// What follows the last delimiter; the whole path when it has none.
std::string FileNamePart(std::string_view path);
// Everything up to and including the last delimiter; empty when there is none.
std::string FolderPart(std::string_view path);
// From the last "." to the end when that dot follows the last delimiter; else empty.
std::string ExtensionPart(std::string_view path);
// path with a delimiter appended unless it already ends with one.
std::string AddTrailingDelimiter(std::string_view path);
// The path without its extension, then "_Deleted", then the extension.
std::string DeletedLinesPath(std::string_view path);

}  // namespace vantrim
