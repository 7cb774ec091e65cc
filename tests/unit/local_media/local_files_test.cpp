/*
 * Checks how a requested path and an optional Range header become a local file answer: a status,
 * headers, and a body that is a file slice, a string or nothing. Each test builds a fresh data
 * folder, derives the scope from it and calls serve_local_file through the fixture's serve(). The
 * path tests cover decoding, links and the folders a scope allows; the range tests cover the
 * cut-off of long answers and the multipart framing. The last test runs requests while another
 * thread keeps swapping a folder for a link. Refusal reasons are read from the captured log, so
 * that log is cleared before each table row.
 */
#include "local_media/local_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "local_media/data_folder.hpp"

namespace qm::assets {
namespace {

namespace fs = std::filesystem;
using testing::DataFolder;
using testing::encode_component;
using testing::LogSink;

// Returns the first header whose name matches exactly, case included. An absent header gives
// nullopt, which differs from a header with an empty value.
std::optional<std::string> header(const LocalFileResponse &r, std::string_view name) {
  for (const auto &[k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

// How the page addresses a file: the absolute path as one encoded component.
std::string address(const std::filesystem::path &p) { return "/" + encode_component(p.string()); }

class LocalFilesTest : public ::testing::Test {
 protected:
  // Reads the scope member at the time of the call, so a test can assign another scope and go on
  // using this helper.
  LocalFileResponse serve(std::string_view path, std::optional<std::string_view> range = std::nullopt) {
    return serve_local_file(path, range, scope);
  }

  // Has to stay above scope, whose initializer calls folder.scope(); members are built in the
  // order they are declared.
  DataFolder folder;
  FileScope scope = folder.scope();
  LogSink log;
};

// Each row pairs a spelling of a path with its outcome. A refusal is told apart by its log text as
// well as by 403, so a path refused for the wrong reason fails the row.
TEST_F(LocalFilesTest, ScopeAndPathSafety) {
  const auto &d = folder.downloads;
  testing::write_file(d / "caf\xC3\xA9.txt", "accented");
  // The bytes EF BF BD are U+FFFD in UTF-8. The %FF row relies on this file: its invalid byte
  // decodes to U+FFFD, and the resulting name exists.
  testing::write_file(d / "bad-\xEF\xBF\xBD.txt", "named with U+FFFD");
  const std::string not_allowed = "asset protocol not configured to allow the path: ";
  const std::string not_valid = "is not valid";
  struct Case {
    const char *what;
    std::string path_after_host;
    int status;
    // The 404 rows leave this empty, and find("") matches at once, so their log is not checked.
    std::string log_has;     // for refusals
    std::string served_path; // for answers with a file: its canonical path
  };
  const Case cases[] = {
      {"file in downloads", address(d / "movie.mp4"), 200, "", (d / "movie.mp4").string()},
      {"file in collections below downloads", address(d / "collections/c1/cover.png"), 200, "",
       (d / "collections/c1/cover.png").string()},
      {"slashes left unencoded", "/" + (d / "notes.txt").string(), 200, "", (d / "notes.txt").string()},
      {"link to a file inside downloads", address(d / "collections/link-in.txt"), 200, "", (d / "notes.txt").string()},
      {"data folder reached through a link", address(folder.top / "alias/downloads/notes.txt"), 200, "",
       (d / "notes.txt").string()},
      {"data folder outside downloads", address(folder.data / "secret.txt"), 403,
       not_allowed + (folder.data / "secret.txt").string(), ""},
      {"sibling folder with a similar name", address(folder.data / "downloads-old/old.txt"), 403, not_allowed, ""},
      {"the downloads folder itself", address(d), 403, not_allowed, ""},
      {"parent part", address(d.string() + "/../secret.txt"), 403, not_valid, ""},
      {"parent part encoded as %2E%2E", "/" + d.string() + "/%2E%2E/secret.txt", 403, not_valid, ""},
      {"parent part behind encoded slashes", "/" + encode_component(d.string()) + "%2F..%2Fsecret.txt", 403, not_valid,
       ""},
      {"current-folder part", address(d.string() + "/./notes.txt"), 403, not_valid, ""},
      {"empty part", address(d.string() + "//notes.txt"), 403, not_valid, ""},
      {"relative path", "/" + encode_component("downloads/notes.txt"), 403, "not an absolute path", ""},
      {"broken percent escape", address(d / "notes.txt") + "%zz", 403, not_valid, ""},
      {"NUL byte", address(d / "notes.txt") + "%00.png", 403, not_allowed, ""},
      {"link in downloads to a file outside", address(d / "link-out.txt"), 403, not_allowed, ""},
      {"linked folder leading outside", address(d / "link-dir/elsewhere.txt"), 403, not_allowed, ""},
      {"UTF-8 name", address(d / "caf\xC3\xA9.txt"), 200, "", (d / "caf\xC3\xA9.txt").string()},
      {"invalid UTF-8 becomes U+FFFD", address(d) + "%2Fbad-%FF.txt", 200, "", (d / "bad-\xEF\xBF\xBD.txt").string()},
      {"missing file", address(d / "nothing.mp4"), 404, "", ""},
      {"folder inside downloads", address(d / "collections"), 404, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the text logged for an earlier row could satisfy a later one.
    log.clear();
    auto r = serve(c.path_after_host);
    EXPECT_EQ(r.status, c.status);
    // Refusals carry this header too, not just answers with a file.
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");
    if (c.status == 200) {
      auto *slice = std::get_if<FileSlice>(&r.body);
      if (!slice) {
        // Records the failure and moves on, where an ASSERT would end the test and hide the
        // remaining rows.
        ADD_FAILURE() << "no file in the answer";
        continue;
      }
      // Links are resolved in the answer: a request for link-in.txt reports the path of notes.txt.
      EXPECT_EQ(slice->path, c.served_path);
      EXPECT_EQ(slice->offset, 0u);
      // Without a range the whole file is one slice, so the movie's 3,000,000 bytes are not cut to
      // the 1,024,000 that a ranged answer gives.
      EXPECT_EQ(slice->length, std::filesystem::file_size(c.served_path));
      EXPECT_EQ(header(r, "Content-Length"), std::to_string(slice->length));
      EXPECT_FALSE(header(r, "Accept-Ranges"));
    } else {
      EXPECT_FALSE(std::holds_alternative<FileSlice>(r.body));
      EXPECT_NE(log.all().find(c.log_has), std::string::npos) << log.all();
    }
  }
}

// The configured scope decides what is served: the patterns, and serving under scopes other
// than the application's.
TEST_F(LocalFilesTest, TheScopeComesFromItsPatterns) {
  // The patterns are expanded against a made-up folder, which this test never creates.
  const fs::path data = "/home/u/.local/share/app";
  struct Pattern {
    std::vector<std::string> patterns;
    std::vector<fs::path> folders;
    std::string error;
  } patterns[] = {
      {{"$APPDATA/downloads/**"}, {data / "downloads"}, ""},
      {{"$APPDATA/**"}, {data}, ""},
      {{"$APPDATA/a/b/**", "/srv/media/**"}, {data / "a/b", "/srv/media"}, ""},
      {{}, {}, ""},
      {{"$APPDATA/downloads"}, {}, "the asset scope \"$APPDATA/downloads\" does not end in /**"},
      {{"$APPDATA/downloads/*"}, {}, "the asset scope \"$APPDATA/downloads/*\" does not end in /**"},
      {{"$APPDATA/*/**"}, {}, "the asset scope \"$APPDATA/*/**\" names no single folder"},
      {{"downloads/**"}, {}, "the asset scope \"downloads/**\" is neither absolute nor below $APPDATA"},
      {{"$APPDATAX/**"}, {}, "the asset scope \"$APPDATAX/**\" is neither absolute nor below $APPDATA"},
  };
  for (const auto &p : patterns) {
    // An empty pattern list has no first element to name the row by.
    SCOPED_TRACE(p.patterns.empty() ? "none" : p.patterns[0]);
    try {
      EXPECT_EQ(file_scope(p.patterns, data).folders, p.folders);
      // Reached only if file_scope returned, so a row that expects an error fails here when
      // nothing was thrown.
      EXPECT_EQ(p.error, "");
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(e.what(), p.error);
    }
  }

  struct Served {
    std::vector<std::string> patterns;
    fs::path file;
    int status;
  } served[] = {
      {{"$APPDATA/**"}, folder.data / "secret.txt", 200},
      {{"$APPDATA/**"}, folder.downloads / "link-dir/elsewhere.txt", 403},
      {{"$APPDATA/downloads/**", (folder.top / "outside").string() + "/**"}, folder.top / "outside/elsewhere.txt", 200},
      {{"$APPDATA/downloads/**", (folder.top / "outside").string() + "/**"},
       folder.downloads / "link-dir/elsewhere.txt",
       200},
      {{"$APPDATA/downloads-old/**"}, folder.downloads / "notes.txt", 403},
      {{}, folder.downloads / "notes.txt", 403},
  };
  for (const auto &c : served) {
    SCOPED_TRACE(c.file.string());
    scope = file_scope(c.patterns, folder.data);
    EXPECT_EQ(serve(address(c.file)).status, c.status);
  }
}

// The fixture's movie opens with an ftyp header and its cover with the PNG signature. The bytes
// after those are pseudo-random, so only the opening bytes give the content away.
TEST_F(LocalFilesTest, ContentTypeFromContentThenName) {
  EXPECT_EQ(header(serve(address(folder.downloads / "movie.mp4")), "Content-Type"), "video/mp4");
  EXPECT_EQ(header(serve(address(folder.downloads / "collections/c1/cover.png")), "Content-Type"), "image/png");
  EXPECT_EQ(header(serve(address(folder.downloads / "notes.txt")), "Content-Type"), "text/plain");
  // A picture saved under a misleading name is still a picture.
  testing::write_file(folder.downloads / "cover.txt", folder.cover);
  EXPECT_EQ(header(serve(address(folder.downloads / "cover.txt")), "Content-Type"), "image/png");
}

// A single range yields at most 1,024,000 bytes, and Content-Range reports what was really sent.
// For "bytes=1500000-" the last byte is 1,500,000 + 1,024,000 - 1 = 2,523,999.
TEST_F(LocalFilesTest, SingleRanges) {
  const uint64_t len = folder.movie.size(); // 3,000,000
  const std::string total = "/" + std::to_string(len);
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    uint64_t offset, length;
  };
  // A suffix counts from the end: -100 starts at 3,000,000 - 100 = 2,999,900, and one longer than
  // the file starts at 0. An end past the file, even one too large for 64 bits, falls back to the
  // last byte, 2,999,999. The final row lists 17 ranges that are each valid alone, and is refused
  // as a whole.
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99" + total, 0, 100},
      {"bytes=-100", 206, "bytes 2999900-2999999" + total, 2'999'900, 100},
      {"bytes=2999000-", 206, "bytes 2999000-2999999" + total, 2'999'000, 1000},
      {"bytes=0-5000000", 206, "bytes 0-1023999" + total, 0, 1'024'000},
      {"bytes=0-", 206, "bytes 0-1023999" + total, 0, 1'024'000},
      {"bytes=1500000-", 206, "bytes 1500000-2523999" + total, 1'500'000, 1'024'000},
      {"bytes=-5000000", 206, "bytes 0-1023999" + total, 0, 1'024'000},
      {"BYTES=10-19", 206, "bytes 10-19" + total, 10, 10},
      {"bytes=2999999-99999999999999999999999", 206, "bytes 2999999-2999999" + total, 2'999'999, 1},
      // One range past the end among satisfiable ones is dropped; a single answer remains.
      {"bytes=4000000-, 5-9", 206, "bytes 5-9" + total, 5, 5},
      {"bytes=3000000-", 416, "bytes */" + std::to_string(len), 0, 0},
      {"bytes=-0", 416, "bytes */" + std::to_string(len), 0, 0},
      {"bytes=20-10", 416, "bytes */" + std::to_string(len), 0, 0},
      {"bytes=abc", 416, "bytes */" + std::to_string(len), 0, 0},
      {"bytes=", 416, "bytes */" + std::to_string(len), 0, 0},
      {"bytes=1-2;3", 416, "bytes */" + std::to_string(len), 0, 0},
      {"items=0-10", 416, "bytes */" + std::to_string(len), 0, 0},
      {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26,28-28,30-30,32-32", 416,
       "bytes */" + std::to_string(len), 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    auto r = serve(address(folder.downloads / "movie.mp4"), c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "Content-Range"), c.content_range);
    EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(r, "Access-Control-Expose-Headers"), "content-range");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");
    if (c.status == 206) {
      auto *slice = std::get_if<FileSlice>(&r.body);
      if (!slice) {
        ADD_FAILURE() << "no file in the answer";
        continue;
      }
      EXPECT_EQ(slice->offset, c.offset);
      EXPECT_EQ(slice->length, c.length);
      EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.length));
      EXPECT_EQ(header(r, "Content-Type"), "video/mp4");
    } else {
      // An unsatisfiable range carries no body at all, neither a slice nor text.
      EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body));
    }
  }
}

// With no bytes there is no position 0 to start from and no last byte to count back from, so both
// an open range and a suffix get 416. The same file without a range is a normal 200 of length 0.
TEST_F(LocalFilesTest, EmptyFileHasNoSatisfiableRange) {
  testing::write_file(folder.downloads / "empty.txt", "");
  auto whole = serve(address(folder.downloads / "empty.txt"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), "0");
  for (const char *range : {"bytes=0-", "bytes=-1"}) {
    auto r = serve(address(folder.downloads / "empty.txt"), std::string_view(range));
    EXPECT_EQ(r.status, 416) << range;
    EXPECT_EQ(header(r, "Content-Range"), "bytes */0");
  }
}

// Gives "" when the answer is not multipart, which the length check in the framing test then
// catches.
std::string boundary_of(const LocalFileResponse &r) {
  auto type = header(r, "Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

TEST_F(LocalFilesTest, MultipartFramingByteForByte) {
  // notes.txt has 20 bytes, so "15-" ends at 19 and gives "fghij", while 0-2 gives "012".
  auto r = serve(address(folder.downloads / "notes.txt"), "bytes=0-2, 15-");
  ASSERT_EQ(r.status, 206);
  const std::string b = boundary_of(r);
  ASSERT_GE(b.size(), 16u);
  // A line break comes before every delimiter, including the first, and a blank line parts each
  // part's headers from its bytes. The closing delimiter has two more dashes.
  const std::string expected = "\r\n--" + b + "\r\n" +
                               "Content-Type: text/plain\r\n"
                               "Content-Range: bytes 0-2/20\r\n"
                               "\r\n"
                               "012"
                               "\r\n--" +
                               b + "\r\n" +
                               "Content-Type: text/plain\r\n"
                               "Content-Range: bytes 15-19/20\r\n"
                               "\r\n"
                               "fghij"
                               "\r\n--" +
                               b + "--\r\n";
  auto *body = std::get_if<std::string>(&r.body);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(*body, expected);
  EXPECT_EQ(header(r, "Content-Length"), std::to_string(expected.size()));
  // With several ranges each part states its own Content-Range, so the answer as a whole has none.
  EXPECT_FALSE(header(r, "Content-Range"));
  EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");

  // Every answer draws a boundary of its own.
  EXPECT_NE(boundary_of(serve(address(folder.downloads / "notes.txt"), "bytes=0-1,3-4")), b);
}

// Parts keep the order of the request, so the suffix comes first although it lies later in the
// file. The cap applies to each part: 100-5000000 becomes 100-1024099, and the two parts together
// exceed 1,024,000 bytes.
TEST_F(LocalFilesTest, MultipartPartsAreCappedEachAndReadFromTheirOffsets) {
  auto r = serve(address(folder.downloads / "movie.mp4"), "bytes=-10,100-5000000");
  ASSERT_EQ(r.status, 206);
  const std::string b = boundary_of(r);
  const std::string &m = folder.movie;
  const std::string expected = "\r\n--" + b + "\r\nContent-Type: video/mp4\r\n" +
                               "Content-Range: bytes 2999990-2999999/3000000\r\n\r\n" + m.substr(2'999'990) + "\r\n--" +
                               b + "\r\nContent-Type: video/mp4\r\n" +
                               "Content-Range: bytes 100-1024099/3000000\r\n\r\n" + m.substr(100, 1'024'000) +
                               "\r\n--" + b + "--\r\n";
  auto *body = std::get_if<std::string>(&r.body);
  ASSERT_NE(body, nullptr);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two bodies of about a
  // megabyte.
  EXPECT_TRUE(*body == expected) << "multipart body differs (" << body->size() << " vs " << expected.size()
                                 << " bytes)";
}

// A folder below downloads swapped for a link that leads out, over and over while requests run:
// each answer serves the file inside, or refuses, but never serves the one outside.
TEST_F(LocalFilesTest, AFolderSwappedForALinkOutServesNothingOutside) {
  // The swapping thread runs until this object is destroyed, so it has to outlive the loop.
  testing::FolderSwap swapping(folder);
  int inside = 0, outside = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    auto r = serve(address(swapping.file()));
    if (auto *slice = std::get_if<FileSlice>(&r.body)) {
      // One byte more than the 7 that are read: the last stays zero and ends the string. Both
      // files hold 7 bytes, so the length cannot tell them apart, only the text.
      char got[8] = {};
      // Reads through the descriptor in the answer. Opening the path again could reach the other
      // file, since the folder may have been swapped since.
      EXPECT_EQ(::pread(slice->fd.get(), got, 7, 0), 7);
      (std::string_view(got) == testing::FolderSwap::kInside ? inside : outside) += 1;
    } else {
      // Either status is fine, as it depends on what the swap had done at that moment.
      EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
      ++refused;
    }
  }
  // Only this count is fixed. The other two vary with timing and are merely printed.
  EXPECT_EQ(outside, 0) << inside << " served from inside, " << refused << " refused";
}

} // namespace
} // namespace qm::assets
