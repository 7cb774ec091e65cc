#pragma once
// A throw-away application data folder with a downloads tree, files outside it and links
// that try to lead out of it.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "common/log.hpp"
#include "local_media/local_files.hpp"

namespace qm::assets::testing {

namespace fs = std::filesystem;

// Bytes that differ from position to position, so that an answer from the wrong offset
// does not match by accident.
inline std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed | 1;
  for (auto &c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

inline void write_file(const fs::path &p, const std::string &bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// What the page does to a path before appending it to "asset://localhost/": every byte
// but the unreserved ones percent-encoded, slashes included.
inline std::string encode_component(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

struct DataFolder {
  fs::path top;  // holds everything below
  fs::path data; // the application data folder
  fs::path downloads;
  std::string movie; // downloads/movie.mp4, larger than one ranged answer
  std::string notes; // downloads/notes.txt, small text
  std::string cover; // downloads/collections/c1/cover.png

  DataFolder() {
    std::string tmpl = (fs::temp_directory_path() / "qm-local-files-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    top = fs::canonical(tmpl);
    data = top / "data";
    downloads = data / "downloads";

    movie = std::string("\0\0\0\x18"
                        "ftypisom",
                        12) +
            pattern_bytes(3'000'000 - 12, 7);
    notes = "0123456789abcdefghij";
    cover = std::string("\x89PNG\r\n\x1a\n", 8) + pattern_bytes(300, 11);
    write_file(downloads / "movie.mp4", movie);
    write_file(downloads / "notes.txt", notes);
    write_file(downloads / "collections" / "c1" / "cover.png", cover);
    write_file(data / "secret.txt", "not for the page");
    write_file(data / "downloads-old" / "old.txt", "a sibling whose name starts alike");
    write_file(top / "outside" / "elsewhere.txt", "outside the data folder");

    fs::create_symlink(data / "secret.txt", downloads / "link-out.txt");
    fs::create_directory_symlink(top / "outside", downloads / "link-dir");
    fs::create_symlink(downloads / "notes.txt", downloads / "collections" / "link-in.txt");
    fs::create_directory_symlink(data, top / "alias");
  }

  // The application's configured asset scope over this data folder.
  FileScope scope() const { return file_scope(config::build_context()->config.security.asset_protocol_scope, data); }

  ~DataFolder() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }

  DataFolder(const DataFolder &) = delete;
  DataFolder &operator=(const DataFolder &) = delete;
};

// While it lives, a thread swaps the folder downloads/swap, which holds file.txt ("inside!"),
// for a link to the folder outside, which holds a file.txt of its own ("OUTSIDE"), over and over.
class FolderSwap {
 public:
  explicit FolderSwap(const DataFolder &folder) : swap_(folder.downloads / "swap"), aside_(folder.downloads / "aside") {
    write_file(swap_ / "file.txt", std::string(kInside));
    write_file(folder.top / "outside" / "file.txt", "OUTSIDE");
    fs::create_directory_symlink(folder.top / "outside", aside_);
    swapper_ = std::thread([this] {
      while (!done_) ::renameat2(AT_FDCWD, swap_.c_str(), AT_FDCWD, aside_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~FolderSwap() {
    done_ = true;
    swapper_.join();
  }
  FolderSwap(const FolderSwap &) = delete;
  FolderSwap &operator=(const FolderSwap &) = delete;

  static constexpr std::string_view kInside = "inside!";
  fs::path file() const { return swap_ / "file.txt"; }

 private:
  fs::path swap_, aside_;
  std::atomic<bool> done_{false};
  std::thread swapper_;
};

// Collects the log's lines, from any thread, while it lives.
struct LogSink {
  qm::log::Capture capture;

  std::string all() const { return capture.text(); }
  void clear() { capture.clear(); }
};

} // namespace qm::assets::testing
