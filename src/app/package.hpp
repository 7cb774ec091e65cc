#pragma once
// Update packages: their minisign signatures, and their unpacking and installing in place of
// the program's bundle folder. The package is a gzip tar of the bundle folder's contents.
#include <array>
#include <filesystem>
#include <string_view>

namespace qm::update {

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
void verify_signature(const PublicKey &key, std::string_view data, std::string_view signature);

// Unpacks a package into `into`, which must not exist yet. Entries that would land outside it
// (absolute names, "..", links that lead out of it or entries through links) and entries other
// than files, folders and links are refused: the folder is then removed again and the error
// names the entry.
void unpack_package(std::string_view package, const std::filesystem::path &into);

// Whether a folder is a bundle of this program: bin/quillmar-desktop, with nothing beside bin/
// and share/ and nothing else in bin/, so that a system folder such as /usr is never taken for
// one.
bool is_bundle(const std::filesystem::path &folder);

// Replaces the bundle with the package's: unpacked beside it first, then swapped in by
// renames, so that any failure leaves the old bundle as it was. Throws std::runtime_error.
void install_bundle(std::string_view package, const std::filesystem::path &bundle);

} // namespace qm::update
