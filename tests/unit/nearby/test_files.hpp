#pragma once
// Files for the shared-file tests, in a folder that goes with the test.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qlm::testing {

struct Files {
  Files()
      : dir(std::filesystem::temp_directory_path() /
            ("qlm-files-" + std::to_string(::getpid()) + "-" + std::to_string(++count))) {
    std::filesystem::create_directories(dir);
  }
  ~Files() { std::filesystem::remove_all(dir); }
  std::string make(const std::string &name, const std::string &bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  std::filesystem::path dir;
  static inline int count = 0;
};

// Distinct bytes at every offset, so that a wrong range shows.
inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 26) % 26);
  return s;
}

} // namespace qlm::testing
