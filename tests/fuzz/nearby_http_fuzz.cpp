// The shared-file server's answer to a request head from a peer (made valid UTF-8 first, as
// the connection does): only shared files, ranges inside them, and a head that cannot be split
// by what the peer sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "common/utf8.hpp"
#include "shared_files.hpp"

namespace fs = std::filesystem;
using namespace qlm::nearby;

namespace {

// The entries in `files` hold path strings into `dir`, so the folder has to stay in place for as
// long as requests are answered from them.
struct Fixture {
  fs::path dir;
  SharedFiles files;
};

// Built on the first call and kept in a function static, so later inputs meet the same three
// entries: a file of 1000 bytes, an empty file, and a folder listed as if it were a file.
const Fixture &fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.dir = qm::fuzz::scratch_folder("shared-files");
    std::ofstream(x.dir / "a.bin", std::ios::binary) << std::string(1000, 'a');
    std::ofstream(x.dir / "empty", std::ios::binary);
    fs::create_directories(x.dir / "folder");
    x.files.files["/a"] = {(x.dir / "a.bin").string(), "video/mp4"};
    x.files.files["/empty"] = {(x.dir / "empty").string(), "text/plain"};
    // The 200 and 206 branch accepts just the paths of "/a" and "/empty", so an answer that serves
    // this folder fails there.
    x.files.files["/folder"] = {(x.dir / "folder").string(), "text/plain"};
    return x;
  }();
  return f;
}

// Both ends of a range are inclusive: for a size of 1000 the widest is 0 to 999. For a size of 0
// no range can pass, since nothing unsigned is below 0.
void check_range(std::string_view value, uint64_t size) {
  if (auto r = parseRange(value, size)) QM_FUZZ_CHECK(r->first <= r->second && r->second < size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Fixture &f = fixture();
  const std::string_view raw(reinterpret_cast<const char *>(data), size);
  // The input is also read as a bare range value, unrepaired. The sizes 0, 1 and UINT64_MAX sit
  // where arithmetic on the last byte would wrap.
  for (uint64_t s : {uint64_t(0), uint64_t(1), uint64_t(1000), UINT64_MAX}) check_range(raw, s);

  const std::string head = qm::utf8::repair(raw);
  const HttpAnswer a = answerRequest(head, f.files);
  const auto header = [&](const char *name) {
    auto it = a.headers.find(name);
    return it == a.headers.end() ? std::string() : it->second;
  };
  for (const auto &[name, value] : a.headers)
    QM_FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos && name.find_first_of("\r\n:") == std::string::npos);
  const std::string text = formatHead(a);
  // The first blank line has to be the one that ends the head; an earlier one would let a peer's
  // text begin the body.
  QM_FUZZ_CHECK(text.ends_with("\r\n\r\n") && text.find("\r\n\r\n") == text.size() - 4);

  switch (a.status) {
  case 200:
  case 206: {
    QM_FUZZ_CHECK(a.file == f.files.files.at("/a").path || a.file == f.files.files.at("/empty").path);
    const uint64_t file_size = fs::file_size(a.file);
    // Written as a subtraction, after `start` is known to be within the file, because `start +
    // length` could wrap and pass.
    QM_FUZZ_CHECK(a.start <= file_size && a.length <= file_size - a.start);
    QM_FUZZ_CHECK(header("Content-Length") == std::to_string(a.length));
    if (a.status == 200) {
      QM_FUZZ_CHECK(a.start == 0 && a.length == file_size);
    } else {
      // Comes before `last` is worked out: with a start and a length of 0, the subtraction would
      // wrap to UINT64_MAX.
      QM_FUZZ_CHECK(a.length > 0);
      const uint64_t last = a.start + a.length - 1;
      QM_FUZZ_CHECK(header("Content-Range") ==
                    "bytes " + std::to_string(a.start) + "-" + std::to_string(last) + "/" + std::to_string(file_size));
    }
    // The empty file is answered with a length of 0, so it must not announce a body.
    if (a.sendBody) QM_FUZZ_CHECK(a.length > 0);
    break;
  }
  case 400:
  case 404:
  case 405:
  case 416: QM_FUZZ_CHECK(!a.sendBody && a.length == 0); break;
  // A string literal is never null, so its negation is false and the check fails whenever this
  // label is reached.
  default: QM_FUZZ_CHECK(!"a status the server does not send");
  }
  return 0;
}
