/*
 * Checks an update package against a minisign signature, unpacks the tar archive and swaps the
 * result in for a bundle on disk. The package is either bytes in memory or a PackageFile, which is
 * filled by append and later read by offset, by mapping or as a stream. verify_signature has to be
 * called on the package before install_bundle, which deals with its contents alone. install_bundle
 * unpacks into a folder beside the bundle and touches the old bundle only once the new one is
 * complete. Failures are thrown with a text that says what went wrong.
 */
#include "app/package.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

namespace qm::update {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string &text) { throw std::runtime_error(text); }

void require_sodium() {
  // The static makes sodium_init run once, and later calls reuse its result. Only a negative
  // result is a failure; 1 means that the library was already initialised.
  static const int ready = sodium_init();
  if (ready < 0) fail("The signature checker could not be started.");
}

std::optional<std::string> base64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so a buffer of the text's size is enough
  // and `len` cuts it afterwards. Blanks and line ends are skipped; with no end pointer given, any
  // other leftover text makes the decoding fail.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // The lines are views into `text`, which must outlive them. A final newline adds no empty line:
  // "a\r\nb\n" gives "a" and "b".
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

} // namespace

PublicKey parse_public_key(std::string_view text) {
  auto decoded = base64(text);
  // A whole public key file, encoded once more: its second line is the key.
  if (decoded && decoded->starts_with(kUntrusted)) {
    auto lines = lines_of(*decoded);
    // The new value is complete before it replaces `decoded`, whose text the line views still
    // point into.
    decoded = lines.size() >= 2 ? base64(lines[1]) : std::nullopt;
  }
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  if (!decoded || decoded->size() != 42 || decoded->compare(0, 2, "Ed") != 0)
    fail("The update public key is not a minisign public key.");
  PublicKey k;
  std::copy_n(decoded->begin() + 2, 8, k.key_id.begin());
  std::copy_n(decoded->begin() + 10, 32, k.key.begin());
  return k;
}

namespace {

// A package in a file is read in pieces of this size.
constexpr size_t kPiece = 1 << 20;

// Calls `take` with every piece of the file from its start; throws when it cannot be read.
template <class Take> void read_pieces(const PackageFile &file, Take take) {
  std::string buf(kPiece, '\0');
  // pread takes its own offset and leaves the file's position alone. A short read only moves `at`
  // on by the bytes that came, and an interrupted one is tried again.
  for (std::uint64_t at = 0; at < file.size();) {
    ssize_t n = ::pread(file.fd(), buf.data(), std::min<std::uint64_t>(buf.size(), file.size() - at),
                        static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      fail(std::string("The update package cannot be read: ") + (n < 0 ? std::strerror(errno) : "it ended early"));
    take(std::string_view(buf.data(), static_cast<size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
}

// A package file seen as memory without reading it in: its pages are the file's, which the
// system may drop again at any time, so a large package never grows the program.
struct Mapping {
  void *at = MAP_FAILED;
  size_t size = 0;
  explicit Mapping(const PackageFile &file) : size(file.size()) {
    // mmap refuses a length of zero, so an empty file stays unmapped and view() returns an empty
    // text for it.
    if (size > 0) at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (size > 0 && at == MAP_FAILED) fail(std::string("The update package cannot be read: ") + std::strerror(errno));
  }
  ~Mapping() {
    if (at != MAP_FAILED) ::munmap(at, size);
  }
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  std::string_view view() const {
    return at == MAP_FAILED ? std::string_view() : std::string_view(static_cast<const char *>(at), size);
  }
};

// The BLAKE2b-512 hash that minisign signs in its prehashed form.
std::string package_hash(PackageBytes data) {
  crypto_generichash_state state;
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // Hashing in pieces gives the same result as hashing in one go, so a file and the same bytes in
  // memory agree. The length is part of the hash's parameters and has to be the same in init and
  // final.
  crypto_generichash_init(&state, nullptr, 0, sizeof hash);
  auto add = [&](std::string_view piece) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(piece.data()), piece.size());
  };
  if (data.file()) read_pieces(*data.file(), add);
  else add(data.bytes());
  crypto_generichash_final(&state, hash, sizeof hash);
  return std::string(reinterpret_cast<const char *>(hash), sizeof hash);
}

} // namespace

// Two signatures are checked with the one key: the first covers the package or its hash, the
// second covers the first signature together with the trusted comment. Returning normally means
// that both held.
void verify_signature(const PublicKey &key, PackageBytes data, std::string_view signature) {
  require_sodium();
  std::string text(signature);
  // The signature may be the plain minisign text or that text encoded in base64 once more.
  if (!signature.starts_with(kUntrusted)) {
    auto decoded = base64(signature);
    if (!decoded) fail("The update signature is not a minisign signature.");
    text = *decoded;
  }
  auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. Lines after these are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    fail("The update signature is not a minisign signature.");
  auto sig = base64(lines[1]);
  auto global = base64(lines[3]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature itself, which
  // is why it is read from offset 10. The global signature is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    fail("The update signature is not a minisign signature.");
  // "ED" marks the prehashed form and "Ed" the legacy one, so the comparison must keep the case.
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) fail("The update signature uses an unknown algorithm.");
  if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0)
    fail("The update was signed with another key than this program trusts.");
  const auto *sig_bytes = reinterpret_cast<const unsigned char *>(sig->data() + 10);

  // The legacy form signs the package itself, as one message.
  std::optional<Mapping> mapped;
  // `hash` and `mapped` live outside the branches because `message` is only a view into one of
  // them and is still read by the check below.
  std::string hash;
  std::string_view message = data.bytes();
  if (prehashed) message = hash = package_hash(data);
  else if (data.file()) message = mapped.emplace(*data.file()).view();
  if (crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                                  key.key.data()) != 0)
    fail("The update package's signature does not verify.");

  // The signed text is the 64 signature bytes followed directly by the comment without its prefix.
  // A trusted comment taken from another package's signature therefore does not verify.
  auto comment = lines[2].substr(kTrusted.size());
  std::string global_data(sig->data() + 10, 64);
  global_data.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(global->data()),
                                  reinterpret_cast<const unsigned char *>(global_data.data()), global_data.size(),
                                  key.key.data()) != 0)
    fail("The update signature's trusted comment does not verify.");
}

PackageFile::PackageFile(const fs::path &folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A file without a name gives its space back once its last descriptor closes, even after a
  // crash. An error from create_directories is not reported separately, because the open then
  // fails too and errno supplies the text.
  fd_.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // These errors mean that unnamed files are not supported here. Others, such as refused access,
  // stay in errno for the message below.
  if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder / "update-package-XXXXXX").string();
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd_) ::unlink(name.c_str());
  }
  if (!fd_) fail("The update cannot be stored in " + folder.string() + ": " + std::strerror(errno));
}

void PackageFile::append(std::string_view piece) {
  // write may take less than it was given, so the loop goes on with the rest. size_ grows with
  // each part written and still matches the file's contents after a throw.
  while (!piece.empty()) {
    ssize_t n = ::write(fd_.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT))
      fail(std::string("There is not enough disk space for the update (") + std::strerror(errno) + ").");
    if (n < 0) fail(std::string("The update cannot be stored: ") + std::strerror(errno));
    piece.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
}

namespace {

// libarchive's text of its last error, which it may not have.
std::string error_text(archive *a) {
  const char *text = archive_error_string(a);
  return text ? text : "it is damaged";
}

// Owns the handle, so that it is also freed when fail() throws in the middle of an entry.
struct ArchiveReader {
  archive *a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct ArchiveWriter {
  archive *a = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(a); }
};

// The entry's name relative to the folder, without "./" parts; refused when it is absolute
// or climbs out.
fs::path inside_name(std::string_view name, std::string_view entry) {
  if (name.starts_with('/')) fail("The update package holds an entry with an absolute path: " + std::string(entry));
  // "./share/./icons" gives "share/icons", and "./" gives an empty path, which unpack_into skips
  // as an entry but refuses as a hard link's target.
  fs::path out;
  for (const auto &part : fs::path(name)) {
    if (part == "..") fail("The update package holds an entry that leaves its folder: " + std::string(entry));
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// Whether a link at `link` (relative to the folder) to `target` stays inside the folder when
// read by its text alone.
bool link_stays_inside(const fs::path &link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // The depth starts at the number of folders above the link. For a link at share/a/x it is 2, so
  // "../../bin" runs 1, 0, 1 and stays inside, while "../../../etc" reaches -1 and is refused.
  int depth = 0;
  std::vector<fs::path> parts;
  for (const auto &p : link.parent_path()) parts.push_back(p);
  depth = static_cast<int>(parts.size());
  for (const auto &part : fs::path(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

bool under(const fs::path &path, const fs::path &folder) {
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

int open_package(archive *a, PackageBytes package) {
  if (!package.file()) return archive_read_open_memory(a, package.bytes().data(), package.bytes().size());
  // Appending leaves the file's position at its end, and libarchive reads from the current
  // position, so it has to be set back first.
  if (::lseek(package.file()->fd(), 0, SEEK_SET) != 0) return ARCHIVE_FATAL;
  return archive_read_open_fd(a, package.file()->fd(), kPiece);
}

void unpack_into(PackageBytes package, const fs::path &into) {
  ArchiveReader in;
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  if (open_package(in.a, package) != ARCHIVE_OK)
    fail(std::string("The update package cannot be read: ") + error_text(in.a));
  ArchiveWriter out;
  // Owners are never taken over, and set-id bits are dropped: the unpacking user owns it all.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

  std::set<fs::path> links;
  // Tests the entry's own name and each folder above it against the links met so far: after a link
  // share/a, both share/a/x and a second share/a are refused. The path must be relative, as the
  // parent of "/" is "/" again and the loop would not end.
  auto through_link = [&](const fs::path &rel) {
    for (fs::path p = rel.parent_path(); !p.empty(); p = p.parent_path())
      if (links.count(p)) return true;
    return links.count(rel) > 0;
  };
  archive_entry *entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall as they get worse, so a warning goes on and a failed or fatal result
    // stops the unpacking.
    if (rc < ARCHIVE_WARN) fail(std::string("The update package cannot be read: ") + error_text(in.a));
    const char *raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    fs::path rel = inside_name(name, name);
    if (rel.empty()) continue; // the folder itself
    if (through_link(rel)) fail("The update package holds an entry that passes through a link: " + name);
    auto type = archive_entry_filetype(entry);
    const char *hard = archive_entry_hardlink(entry);
    if (hard) {
      // A hard link names another entry of the archive, so its target obeys the same rules as an
      // entry's name. It is then placed under `into`, since it would otherwise be looked up from
      // the current directory.
      fs::path target = inside_name(hard, name);
      if (target.empty() || through_link(target))
        fail("The update package holds a link that leaves its folder: " + name);
      archive_entry_set_hardlink(entry, (into / target).c_str());
    } else if (type == AE_IFLNK) {
      const char *target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(rel, target))
        fail("The update package holds a link that leaves its folder: " + name);
      // Only the link's place is recorded. Its text is written unchanged, because it is read
      // relative to the folder the link lies in.
      links.insert(rel);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      fail("The update package holds an entry that is neither a file, a folder nor a link: " + name);
    }
    archive_entry_set_pathname(entry, (into / rel).c_str());
    if (archive_write_header(out.a, entry) < ARCHIVE_WARN)
      fail("The update's " + name + " cannot be written: " + error_text(out.a));
    // A hard link shares its target's contents, so no data is written for it.
    if (archive_entry_size(entry) > 0 && !hard) {
      const void *buf;
      size_t size;
      la_int64_t offset;
      while ((rc = archive_read_data_block(in.a, &buf, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(out.a, buf, size, offset) < ARCHIVE_WARN)
          fail("The update's " + name + " cannot be written: " + error_text(out.a));
      // The loop ends with ARCHIVE_EOF when the entry is complete; any other code, even a warning,
      // refuses the package.
      if (rc != ARCHIVE_EOF) fail(std::string("The update package cannot be read: ") + error_text(in.a));
    }
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN)
      fail("The update's " + name + " cannot be written: " + error_text(out.a));
  }
  // Folder times and permissions may be put off until the close, so its result counts as well.
  if (archive_write_close(out.a) != ARCHIVE_OK) fail(std::string("The update cannot be written: ") + error_text(out.a));

  // Links read by their text stay inside; followed through one another, they must as well.
  auto root = fs::canonical(into);
  // Say share/a/up leads to ".." and x to "share/a/up/../..". By text alone x never drops below
  // depth 0, but up already stands for share, so the two further steps end above the root.
  for (const auto &rel : links) {
    std::error_code ec;
    auto real = fs::weakly_canonical(into / rel, ec);
    if (ec || !under(real, root)) fail("The update package holds a link that leaves its folder: " + rel.string());
  }
}

} // namespace

void unpack_package(PackageBytes package, const fs::path &into) {
  std::error_code ec;
  // The folder must be new because a failure below removes it whole. A link with that name, even a
  // dangling one, counts as existing.
  if (fs::exists(fs::symlink_status(into, ec))) fail("The folder " + into.string() + " exists already.");
  fs::create_directory(into, ec);
  if (ec) fail("The folder " + into.string() + " cannot be made: " + ec.message());
  try {
    unpack_into(package, into);
  } catch (...) {
    // With an error code given, a failed cleanup does not take the place of the exception being
    // passed on.
    fs::remove_all(into, ec);
    throw;
  }
}

// Anything besides bin, share and the one program makes this false. install_bundle deletes the
// folder it replaces, so foreign files in it would be lost. What share holds is not looked at.
bool is_bundle(const fs::path &folder) {
  std::error_code ec;
  auto exe = folder / "bin" / "quillmar-desktop";
  if (!fs::is_regular_file(exe, ec) || access(exe.c_str(), X_OK) != 0) return false;
  for (const auto &e : fs::directory_iterator(folder, ec)) {
    auto name = e.path().filename();
    if (name != "bin" && name != "share") return false;
  }
  // A folder that cannot be listed gives an empty loop with `ec` set, and would otherwise pass as
  // holding nothing foreign.
  if (ec) return false;
  for (const auto &e : fs::directory_iterator(folder / "bin", ec))
    if (e.path().filename() != "quillmar-desktop") return false;
  return !ec;
}

void install_bundle(PackageBytes package, const fs::path &bundle) {
  std::error_code ec;
  if (!is_bundle(bundle)) fail("The folder " + bundle.string() + " is not a bundle of this program.");
  // The real folder: a link to it stays a link to the new one.
  auto real = fs::canonical(bundle, ec);
  if (ec) fail("The folder " + bundle.string() + " cannot be found: " + ec.message());
  auto parent = real.parent_path();
  auto name = real.filename().string();
  auto pid = std::to_string(getpid());
  // Both folders lie beside the bundle, so the renames stay within one parent folder, and the
  // process id keeps two installs apart. A bundle named Quillmar and process 812 give
  // .Quillmar.update-812 and .Quillmar.old-812.
  auto fresh = parent / ("." + name + ".update-" + pid);
  auto old = parent / ("." + name + ".old-" + pid);
  // unpack_package refuses a folder that exists, so one left under the same name has to go first.
  fs::remove_all(fresh, ec);
  unpack_package(package, fresh);
  if (!is_bundle(fresh)) {
    fs::remove_all(fresh, ec);
    fail("The update package holds no bundle: bin/quillmar-desktop, with nothing beside bin/ and share/.");
  }
  fs::remove_all(old, ec);
  // A rename cannot replace a folder that holds files, so the old bundle steps aside before the
  // new one takes its name.
  fs::rename(parent / name, old, ec);
  if (ec) {
    fs::remove_all(fresh, ec);
    fail("The bundle " + bundle.string() + " cannot be replaced: " + ec.message());
  }
  fs::rename(fresh, parent / name, ec);
  if (ec) {
    // The old bundle gets its name back before the new one is removed. The separate code keeps
    // `ec` for the message.
    std::error_code back;
    fs::rename(old, parent / name, back);
    fs::remove_all(fresh, back);
    fail("The bundle " + bundle.string() + " cannot be replaced: " + ec.message());
  }
  // The new bundle is in place by now, so failing to delete the old one is no error.
  fs::remove_all(old, ec);
}

} // namespace qm::update
