#pragma once
// The download store: resumable downloads into the application data folder.
#include <filesystem>
#include <memory>
#include <mutex>

#include <map>
#include <string>

namespace qm::downloads {

// The page's request to download one file.
struct StartArgs {
  std::string id;
  std::string url;
  std::string destination;
  std::map<std::string, std::string> headers;
};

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
