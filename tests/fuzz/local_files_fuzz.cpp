// The local-file scheme's answers to what the page asks: "<path>\n<Range value>" (no newline:
// no Range header), a leading "~" standing for the data folder. Nothing outside the downloads
// folder is ever served, every range lies inside its file, and the bytes are the file's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "local_media/local_files.hpp"

namespace fs = std::filesystem;
using namespace qm::assets;

namespace {

// Built once per process and only read afterwards, so every input meets the same files.
struct Fixture {
  fs::path data;
  fs::path downloads;                     // canonical
  std::map<uint64_t, std::string> inside; // the served files' contents by their size
};

// The temporary stream is destroyed at the end of its statement, which closes the file before
// anyone reads it.
void put(const fs::path &p, const std::string &bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Neighbouring bytes always differ, since each step adds 131 before the shift by 3: seed 7 starts
// 0, 17, 33. Data served one byte off therefore fails the comparison.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

const Fixture &fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.data = qm::fuzz::scratch_folder("local-files");
    // Files of distinct sizes, so that an answer's total length names the file it came from.
    const std::string files[][2] = {{"downloads/a.txt", "0123456789abcdefghij"},
                                    {"downloads/sub/b.bin", pattern(70001, 7)},
                                    {"downloads/empty", ""},
                                    {"downloads/big.bin", pattern(kMaxRangeLength + 3, 11)}};
    // The big file is three bytes longer than the longest allowed range, so a request for all of
    // it exceeds that limit.
    for (const auto &[name, bytes] : files) {
      put(x.data / name, bytes);
      x.inside[bytes.size()] = bytes;
    }
    fs::create_directories(x.data / "downloads/dir");
    // The decoys hold 7 and 9 bytes, sizes that are not in `inside`, so file_of_size would reject
    // an answer that reported either.
    put(x.data / "secret.txt", "OUTSIDE");
    // This folder's name begins with "downloads", which would fool a scope test that compared
    // plain text prefixes.
    put(x.data / "downloads-old/c.txt", "NOT-HERE!");
    // Relative targets resolve from the link's own folder: this one leaves the downloads folder,
    // the next stays inside, and the third leaves by an absolute path.
    fs::create_symlink("../secret.txt", x.data / "downloads/link-out");
    fs::create_symlink("sub/b.bin", x.data / "downloads/link-in");
    fs::create_symlink("/etc/hostname", x.data / "downloads/link-abs");
    // Has to follow the creation of the folder, because canonical fails on a path that does not
    // exist. It also resolves links in the temporary path itself.
    x.downloads = fs::canonical(x.data / "downloads");
    return x;
  }();
  return f;
}

// Names are matched with exact case, and the first match wins.
std::optional<std::string> header(const LocalFileResponse &r, std::string_view name) {
  for (const auto &[n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

// Compares whole path components, so "downloads-old" is not below "downloads". The root itself
// does not count as below either.
bool strictly_below(const fs::path &root, const fs::path &p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return q != p.end();
}

// "bytes <first>-<last>/<size>" as the answer writes it.
struct Span {
  uint64_t first, last, size;
};
Span content_range(const std::string &v) {
  unsigned long long a = 0, b = 0, n = 0;
  int used = 0;
  // %n stores how many characters were consumed and is not counted in the result, hence 3. The
  // next check uses it to refuse trailing text.
  QM_FUZZ_CHECK(std::sscanf(v.c_str(), "bytes %llu-%llu/%llu%n", &a, &b, &n, &used) == 3);
  QM_FUZZ_CHECK(size_t(used) == v.size());
  QM_FUZZ_CHECK(a <= b && b < n);
  QM_FUZZ_CHECK(b - a + 1 <= kMaxRangeLength);
  return {a, b, n};
}

// Fails the run when no served file has this size. The reference stays valid because the fixture
// is static.
const std::string &file_of_size(uint64_t size) {
  auto it = fixture().inside.find(size);
  QM_FUZZ_CHECK(it != fixture().inside.end());
  return it->second;
}

// Walks the body part by part: delimiter, part headers, file bytes, until the closing delimiter,
// which must end the body exactly. The delimiter includes its leading line break, so the body has
// to open with one too.
void check_multipart(const LocalFileResponse &r, const std::string &body) {
  const auto type = header(r, "Content-Type");
  const std::string lead = "multipart/byteranges; boundary=";
  QM_FUZZ_CHECK(type && type->starts_with(lead));
  const std::string delimiter = "\r\n--" + type->substr(lead.size());
  size_t at = 0, parts = 0;
  while (true) {
    QM_FUZZ_CHECK(body.compare(at, delimiter.size(), delimiter) == 0);
    at += delimiter.size();
    if (body.compare(at, 4, "--\r\n") == 0) {
      QM_FUZZ_CHECK(at + 4 == body.size());
      break;
    }
    const auto end = body.find("\r\n\r\n", at);
    QM_FUZZ_CHECK(end != std::string::npos);
    const auto range_at = body.find("Content-Range: ", at);
    // The header must lie before the blank line; otherwise the search would have run on into the
    // file's bytes.
    QM_FUZZ_CHECK(range_at != std::string::npos && range_at < end);
    const auto line_end = body.find("\r\n", range_at);
    // 15 is the length of "Content-Range: ".
    const Span s = content_range(body.substr(range_at + 15, line_end - range_at - 15));
    const std::string &file = file_of_size(s.size);
    const uint64_t length = s.last - s.first + 1;
    at = end + 4;
    // The length comes from the part's own header, so file bytes that happen to resemble a
    // delimiter cannot mislead the walk.
    QM_FUZZ_CHECK(body.compare(at, length, file, s.first, length) == 0);
    at += length;
    ++parts;
  }
  QM_FUZZ_CHECK(parts >= 2 && parts <= kMaxRanges);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Fixture &f = fixture();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  std::optional<std::string_view> range;
  // Only the first newline splits the input. A newline at the very end gives a Range header that
  // is present but empty, which differs from none.
  if (auto nl = input.find('\n'); nl != std::string_view::npos) {
    range = input.substr(nl + 1);
    input = input.substr(0, nl);
  }
  std::string path(input);
  if (path.starts_with('~')) path = f.data.string() + path.substr(1);

  const LocalFileResponse r = serve_local_file(path, range, file_scope({"$APPDATA/downloads/**"}, f.data));
  QM_FUZZ_CHECK(r.status == 200 || r.status == 206 || r.status == 403 || r.status == 404 || r.status == 416 ||
                r.status == 500);
  QM_FUZZ_CHECK(header(r, "Access-Control-Allow-Origin") == std::string(kPageOrigin));

  // The body decides which checks apply: a file slice for a whole file or one range, a string for
  // multipart or an error, and the remaining kind for 416 alone.
  if (const auto *slice = std::get_if<FileSlice>(&r.body)) {
    QM_FUZZ_CHECK(r.status == 200 || r.status == 206);
    const fs::path p(slice->path);
    QM_FUZZ_CHECK(p.is_absolute() && strictly_below(f.downloads, p));
    // The path must already be resolved: a request through link-in has to name sub/b.bin.
    QM_FUZZ_CHECK(fs::canonical(p) == p && fs::is_regular_file(p));
    const uint64_t file_size = fs::file_size(p);
    QM_FUZZ_CHECK(file_of_size(file_size).size() == file_size);
    // Testing the offset first keeps the subtraction from wrapping below zero.
    QM_FUZZ_CHECK(slice->offset <= file_size && slice->length <= file_size - slice->offset);
    QM_FUZZ_CHECK(header(r, "Content-Length") == std::to_string(slice->length));
    if (r.status == 200) {
      QM_FUZZ_CHECK(slice->offset == 0 && slice->length == file_size && !range);
    } else {
      const auto cr = header(r, "Content-Range");
      QM_FUZZ_CHECK(cr.has_value());
      const Span s = content_range(*cr);
      // For "bytes 5-9/20" the slice must have offset 5 and length 5 in a 20-byte file.
      QM_FUZZ_CHECK(s.first == slice->offset && s.last - s.first + 1 == slice->length && s.size == file_size);
    }
  } else if (const auto *body = std::get_if<std::string>(&r.body)) {
    QM_FUZZ_CHECK(header(r, "Content-Length") == std::to_string(body->size()));
    if (r.status == 206) check_multipart(r, *body);
    else QM_FUZZ_CHECK(r.status >= 400);
  } else {
    QM_FUZZ_CHECK(r.status == 416);
    const auto cr = header(r, "Content-Range");
    QM_FUZZ_CHECK(cr && cr->starts_with("bytes */"));
    file_of_size(std::stoull(cr->substr(8)));
  }
  return 0;
}
