#include "platform/command_line.h"

#include <optional>
#include <utility>

namespace vantrim::platform {
namespace {

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// The next item of the line from pos on (pos is moved past it), or nothing when
// only separators remain. The item is empty for a lone double quote at the end.
std::optional<std::string> NextItem(std::string_view line, std::size_t& pos) {
  for (;;) {
    while (pos < line.size() && IsSeparator(line[pos])) ++pos;
    if (line.compare(pos, 2, "\"\"") != 0) break;
    pos += 2;
  }
  if (pos == line.size()) return std::nullopt;
  std::string item;
  while (pos < line.size() && !IsSeparator(line[pos])) {
    if (line[pos] != '"') {
      item += line[pos++];
      continue;
    }
    std::size_t close = line.find('"', pos + 1);
    if (close == std::string_view::npos) close = line.size();
    item.append(line.substr(pos + 1, close - pos - 1));
    pos = close == line.size() ? close : close + 1;
  }
  return item;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  // The system hands the line over as a C string, so a NUL ends it.
  const std::string_view line = commandLine.substr(0, commandLine.find('\0'));
  std::vector<std::string> parameters;
  std::size_t pos = 0;
  if (!NextItem(line, pos)) return parameters;  // the program's own name
  while (std::optional<std::string> item = NextItem(line, pos))
    if (!item->empty()) parameters.push_back(std::move(*item));
  return parameters;
}

}  // namespace vantrim::platform
