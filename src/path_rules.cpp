#include "path_rules.h"

#include "platform/platform.h"

namespace vantrim {

namespace {

// Index just past the last delimiter, 0 when there is none.
std::size_t NameStart(std::string_view path) { return platform::AfterLastDelimiter(path); }

// Index of the extension's dot, or path.size() when there is no extension.
std::size_t ExtensionStart(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < NameStart(path)) return path.size();
  return dot;
}

}  // namespace

std::string FileNamePart(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string FolderPart(std::string_view path) { return std::string(path.substr(0, NameStart(path))); }

std::string ExtensionPart(std::string_view path) { return std::string(path.substr(ExtensionStart(path))); }

std::string AddTrailingDelimiter(std::string_view path) {
  std::string result(path);
  if (!platform::EndsWithDelimiter(result)) result += platform::kPathDelimiter;
  return result;
}

std::string DeletedLinesPath(std::string_view path) {
  std::size_t ext = ExtensionStart(path);
  std::string result(path.substr(0, ext));
  result += "_Deleted";
  result += path.substr(ext);
  return result;
}

}  // namespace vantrim
