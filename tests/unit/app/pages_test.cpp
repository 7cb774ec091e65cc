// The two schemes' answers as app/ hands them to the web context: what the adapters add to the
// serving rules (the host, the query and fragment, the body's form), on a real data folder and
// the web client compiled into the program.
#include <gtest/gtest.h>

#include "app/pages.hpp"
#include "local_media/data_folder.hpp"
#include "web_assets/web_assets.hpp"

namespace {

using qm::shell::FileRange;
using qm::shell::SchemeAnswer;
using qm::shell::SchemeRequest;
using namespace qm::assets::testing;

std::string header(const SchemeAnswer &a, const std::string &name) {
  for (const auto &[k, v] : a.headers)
    if (k == name) return v;
  return "<none>";
}

TEST(LocalFileAnswer, TheHostTheQueryAndTheBodysForm) {
  DataFolder folder;
  LogSink log;
  const auto scope = folder.scope();
  const std::string notes = "asset://localhost/" + encode_component((folder.downloads / "notes.txt").string());
  const std::string movie = "asset://localhost/" + encode_component((folder.downloads / "movie.mp4").string());
  struct Case {
    std::string uri;
    std::optional<std::string> range;
    SchemeAnswer::Failure failure;
    int status;
    uint64_t offset, length; // of the file read, when the body is one
  } cases[] = {
      {notes, std::nullopt, SchemeAnswer::Failure::None, 200, 0, 20},
      {notes + "?v=2#top", std::nullopt, SchemeAnswer::Failure::None, 200, 0, 20},
      {notes + "#a?b", std::nullopt, SchemeAnswer::Failure::None, 200, 0, 20},
      {movie, std::string("bytes=10-19"), SchemeAnswer::Failure::None, 206, 10, 10},
      {"asset://localhost/" + encode_component((folder.data / "secret.txt").string()), std::nullopt,
       SchemeAnswer::Failure::None, 403, 0, 0},
      {"asset://elsewhere/" + encode_component((folder.downloads / "notes.txt").string()), std::nullopt,
       SchemeAnswer::Failure::Forbidden, 0, 0, 0},
      {"asset://localhostx/x", std::nullopt, SchemeAnswer::Failure::Forbidden, 0, 0, 0},
  };
  // Each row is asked without the web context. The rows differ in host, query, fragment and range,
  // and the fields a row leaves at zero are not compared with a body.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    auto a = qm::pages::local_file_answer(scope, SchemeRequest{c.uri, "", c.range});
    ASSERT_EQ(a.failure, c.failure);
    // A refusal for the host is a failure with a message, so status, headers and body are not
    // looked at. The file outside the scope is different: it is an answer without failure, with
    // status 403.
    if (c.failure != SchemeAnswer::Failure::None) {
      EXPECT_EQ(a.message, "forbidden");
      continue;
    }
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "app://localhost");
    // Length 0 marks the 403 row, which has no file to read.
    if (c.length == 0) continue;
    auto *file = std::get_if<FileRange>(&a.body);
    ASSERT_TRUE(file);
    // The expected path is the bare file, so "?v=2#top" and "#a?b" must have been cut off before
    // the path was decoded.
    EXPECT_EQ(file->path,
              (c.uri.starts_with(movie) ? folder.downloads / "movie.mp4" : folder.downloads / "notes.txt").string());
    // Both ends of a byte range count: bytes=10-19 gives offset 10 and length 19 - 10 + 1 = 10.
    EXPECT_EQ(file->offset, c.offset);
    EXPECT_EQ(file->length, c.length);
    EXPECT_EQ(header(a, "Content-Length"), std::to_string(c.length));
  }
  EXPECT_NE(log.all().find("asset protocol: refused a request for another host: asset://elsewhere/"), std::string::npos)
      << log.all();

  // Several ranges make one body of their own, which the answer carries as bytes.
  auto parts = qm::pages::local_file_answer(scope, SchemeRequest{movie, "", "bytes=0-1,5-6"});
  EXPECT_EQ(parts.status, 206);
  ASSERT_TRUE(std::holds_alternative<std::string>(parts.body));
  // The two ranges ask for 2 + 2 bytes, but a body of several parts also carries their framing, so
  // the header is compared with the size of the body itself.
  EXPECT_EQ(header(parts, "Content-Length"), std::to_string(std::get<std::string>(parts.body).size()));
}

TEST(PageAnswer, FoundPagesCarryTheirTypeAndMissingOnesFailAsNotFound) {
  auto page = qm::pages::page_answer(qm::assets::WEB_ASSETS, SchemeRequest{"app://localhost/", "/", std::nullopt});
  EXPECT_EQ(page.failure, SchemeAnswer::Failure::None);
  EXPECT_EQ(page.status, 200);
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Type");
  // rfind from position 0 matches only at the start, so a charset after the type is allowed.
  EXPECT_EQ(page.headers[0].second.rfind("text/html", 0), 0u) << page.headers[0].second;
  ASSERT_TRUE(std::holds_alternative<std::string>(page.body));
  EXPECT_NE(std::get<std::string>(page.body).find("<html"), std::string::npos);

  // A table without entries makes the lookup miss. The message names the path without its leading
  // slash: "/x" becomes "x".
  const qm::assets::AssetTable empty{0, {}, nullptr, 0};
  auto missing = qm::pages::page_answer(empty, SchemeRequest{"app://localhost/x", "/x", std::nullopt});
  EXPECT_EQ(missing.failure, SchemeAnswer::Failure::NotFound);
  EXPECT_EQ(missing.message, "asset not found: x");
}

} // namespace
