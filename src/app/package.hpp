#pragma once
// Update packages: their minisign signatures, and their unpacking and installing in place of
// the program's bundle folder. The package is a gzip tar of the bundle folder's contents.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/fd.hpp"

namespace qm::update {

// A package as it arrives and until it is installed: a file in a folder that no name leads to,
// so that nothing of it is left when the program ends, however it ends, and so that a package
// of any size costs disk, never memory.
class PackageFile {
 public:
  // Throws std::runtime_error when no file can be made in the folder (made when missing).
  explicit PackageFile(const std::filesystem::path &folder);

  // Throws std::runtime_error; a full disk says so.
  void append(std::string_view piece);
  std::uint64_t size() const { return size_; }
  // The open file, for reading from its start with pread() or after lseek().
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// Where a package's bytes are: in memory, or in a package file. Made from either without a
// word, as the functions below take both.
class PackageBytes {
 public:
  PackageBytes(std::string_view bytes) : bytes_(bytes) {}
  PackageBytes(const std::string &bytes) : bytes_(bytes) {}
  PackageBytes(const PackageFile &file) : file_(&file) {}
  const PackageFile *file() const { return file_; }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
  const PackageFile *file_ = nullptr;
};

// A minisign public key: its key id and Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The key from its base64 text: minisign's key line, or base64 of a whole minisign public key
// file. Throws std::runtime_error when it is neither.
PublicKey parse_public_key(std::string_view text);

// Checks the data against a minisign signature (the .minisig file's text, or base64 of it), in
// its plain or prehashed form, trusted comment included. Throws std::runtime_error with the
// reason when it does not verify.
// A package in a file is read once, piece by piece, for a prehashed signature.
void verify_signature(const PublicKey &key, PackageBytes data, std::string_view signature);

// Unpacks a package into `into`, which must not exist yet. Entries that would land outside it
// (absolute names, "..", links that lead out of it or entries through links) and entries other
// than files, folders and links are refused: the folder is then removed again and the error
// names the entry.
void unpack_package(PackageBytes package, const std::filesystem::path &into);

// Whether a folder is a bundle of this program: bin/quillmar-desktop, with nothing beside bin/
// and share/ and nothing else in bin/, so that a system folder such as /usr is never taken for
// one.
bool is_bundle(const std::filesystem::path &folder);

// Replaces the bundle with the package's: unpacked beside it first, then swapped in by
// renames, so that any failure leaves the old bundle as it was. Throws std::runtime_error.
void install_bundle(PackageBytes package, const std::filesystem::path &bundle);

} // namespace qm::update
