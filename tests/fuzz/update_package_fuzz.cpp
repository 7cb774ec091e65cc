// Update packages and signatures as the feed's server sends them. The first byte chooses: a
// signature text checked against a fixed key either verifies or fails with an error; a
// package either unpacks or fails with its folder removed, and what it unpacks stays inside
// its folder (no link leads out of it, nothing lands beside it).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "app/package.hpp"
#include "fuzz.hpp"

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path &path, const fs::path &folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

// Folders unpacked without any permission are opened up again, so that they can be removed.
void open_up(const fs::path &dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec)) open_up(e.path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fs::path root = qm::fuzz::scratch_folder("update");
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 1) {
    static const auto key = qm::update::parse_public_key("RWThps8GW66kojD6kpTcyQEt0qRTvXqjvaECIreu7KTbXFTrrUlN58lX");
    try {
      qm::update::verify_signature(key, std::string_view("hi\n"), input);
    } catch (const std::runtime_error &) {
    }
    return 0;
  }
  const auto sandbox = root / "sandbox";
  const auto into = sandbox / "new";
  fs::create_directories(sandbox);
  bool unpacked = true;
  try {
    qm::update::unpack_package(input, into);
  } catch (const std::runtime_error &) {
    unpacked = false;
  }
  for (const auto &e : fs::directory_iterator(sandbox)) QM_FUZZ_CHECK(e.path() == into);
  QM_FUZZ_CHECK(unpacked == fs::exists(into));
  if (unpacked) {
    open_up(into);
    const auto real = fs::canonical(into);
    for (const auto &e : fs::recursive_directory_iterator(into))
      if (e.is_symlink()) QM_FUZZ_CHECK(inside(fs::weakly_canonical(e.path()), real));
  }
  fs::remove_all(sandbox);
  return 0;
}
