// What the benchmarks share: their scratch folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantrim::bench {

// A folder of the given name in VANTRIM_BENCH_DIR (default the system's
// temporary folder), made empty when the object is made and removed with it.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& name) {
    const char* dir = std::getenv("VANTRIM_BENCH_DIR");
    Folder =
        std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : std::filesystem::temp_directory_path()) /
        name;
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }

  const std::filesystem::path& Path() const { return Folder; }

 private:
  std::filesystem::path Folder;
};

}  // namespace vantrim::bench
