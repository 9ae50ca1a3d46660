// The path of an open folder as the scan names it. A subfolder's path is kept
// as its parent's and its own name, so the folders of a deep tree share the
// path they have in common: holding or opening again a folder at depth n
// costs no copy of n names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrim::platform {

class TFolderPath {
 public:
  TFolderPath() = default;
  // The whole path as given (ending with a delimiter, or empty).
  explicit TFolderPath(std::string path)
      : Last(std::make_shared<const TPart>(TPart{nullptr, std::move(path)})) {}
  // The path of the subfolder name of parent: parent's path, name, delimiter.
  TFolderPath(const TFolderPath& parent, std::string_view name, char delimiter)
      : Last(std::make_shared<const TPart>(TPart{parent.Last, std::string(name) + delimiter})) {}

  std::string Text() const {
    std::vector<const std::string*> parts;
    std::size_t size = 0;
    for (const TPart* part = Last.get(); part != nullptr; part = part->Parent.get()) {
      parts.push_back(&part->Text);
      size += part->Text.size();
    }
    std::string path;
    path.reserve(size);
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) path += **part;
    return path;
  }

 private:
  struct TPart {
    std::shared_ptr<const TPart> Parent;
    std::string Text;
  };
  std::shared_ptr<const TPart> Last;
};

}  // namespace vantrim::platform
