#pragma once
// The updater: reads the update feed, fetches and verifies signed packages, and installs a
// package by replacing the program's bundle folder as a whole.
//
// The feed is one JSON object:
//   {"version": "0.2.0",                 the offered version (semantic versioning)
//    "notes": "…",                       optional release notes
//    "pub_date": "2026-12-01T00:00:00Z", optional publication date
//    "platforms": {"linux-x86_64": {"url": "https://…/quillmar-0.2.0.tar.gz",
//                                   "signature": "<the package's .minisig file, as text>"}}}
// The package is a gzip tar of the bundle folder's contents (bin/quillmar-desktop, share/…),
// signed with minisign; the signature is checked with the configured public key.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/package.hpp"
#include "config/semver.hpp"

namespace qm::update {

// The platform's key in the feed's "platforms" object.
std::string_view platform_key();

// One update the feed offers.
struct Update {
  std::string version; // as the feed states it
  std::string current; // the running version
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json raw; // the feed document
};

struct UpdaterConfig {
  std::string endpoint;
  std::string pubkey; // base64, as configured
  SemVer current;
  // The executable whose bundle an install replaces; none when the program has no bundle.
  std::optional<std::filesystem::path> executable;
  // The feed's whole request, and the longest a package download may go without a byte.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Where a package is kept from its download to its install.
  std::filesystem::path folder;
  // The largest package taken, well above a real bundle: a feed that offers more, or a
  // package that goes on for longer, is refused before it fills the disk.
  std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
};

class Updater {
 public:
  // Throws std::runtime_error when the configuration cannot be used.
  explicit Updater(UpdaterConfig config);

  // The feed's update when it is newer than the running version. Throws std::runtime_error.
  std::optional<Update> check() const;

  // Every piece of the package's body as it arrives, with the response's Content-Length (0
  // when absent or not a decimal number).
  using Piece = std::function<void(std::string_view piece, std::uint64_t content_length)>;
  // The package of the update, unverified, in a file of the configured folder as it arrives.
  // Throws std::runtime_error ("Download request failed with status: 404 Not Found", a
  // transport error, a stall, a package larger than the limit or than the free space).
  PackageFile fetch(const Update &update, const Piece &on_piece) const;

  // Throws std::runtime_error when the package does not verify against the update's signature.
  void verify(const Update &update, const PackageFile &package) const;

  // Installs a verified package over the executable's bundle. Throws std::runtime_error.
  void install(const PackageFile &package) const;

  const UpdaterConfig &config() const { return config_; }

 private:
  UpdaterConfig config_;
  PublicKey key_;
};

} // namespace qm::update
