#pragma once
// The download store: resumable downloads into the application data folder.
#include <filesystem>
#include <memory>
#include <mutex>

namespace qm::downloads {

class Downloads {
 public:
  static std::shared_ptr<Downloads> create(std::filesystem::path data_dir) {
    return std::shared_ptr<Downloads>(new Downloads(std::move(data_dir)));
  }
  const std::filesystem::path &data_dir() const { return data_dir_; }

 private:
  explicit Downloads(std::filesystem::path dir) : data_dir_(std::move(dir)) {}
  std::filesystem::path data_dir_;
  std::mutex mu_;
};

} // namespace qm::downloads
