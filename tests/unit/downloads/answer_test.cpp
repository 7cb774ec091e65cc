// What a transfer does with each kind of answer, as a table: the request it sent (resume
// offset, recorded total), the answer's status and headers, and the verdict.
#include "downloads/answer.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace qm::downloads;

// Turns a verdict into one line of text, so a table row can state its expectation as a string and
// a mismatch prints readably. The last branch takes whatever is left to be a TransferError;
// std::get would throw on another alternative, so a new kind of verdict needs its own branch here.
std::string describe(const Verdict &v) {
  std::ostringstream out;
  // The brackets make an empty validator visible, as "validator []".
  if (auto *w = std::get_if<verdict::Write>(&v))
    out << (w->append ? "append" : "replace") << " from " << w->from << " of " << w->total << " validator ["
        << w->validator << "]";
  else if (std::holds_alternative<verdict::Restart>(v)) out << "restart";
  else if (std::holds_alternative<verdict::Complete>(v)) out << "complete";
  else out << "fail " << std::get<TransferError>(v).code << " " << std::get<TransferError>(v).message;
  return out.str();
}

// Validators are compared only with their own kind: an ETag that differs from the one sent means a
// restart, and so does a differing date. When the answer carries only the other kind, the download
// goes on and the answer's validator is recorded in its place.
TEST(Answer, VerdictByRequestAndAnswer) {
  const std::optional<std::string> none;
  // The quotes belong to the ETag's value. A weak one does not promise identical bytes, so it is
  // never recorded: the date takes its place, or nothing does.
  const std::string strong = "\"v2\"", weak = "W/\"v2\"", date = "Tue, 01 Apr 2025 10:00:00 GMT";
  // The code is 0 because the status, 206, is not itself an error. This verdict is for a request
  // from offset 0; with a part file on disk, a wrong start gives "restart" instead.
  const std::string not_continued = "fail 0 the server sent a part of the file that does not continue the download";
  struct Case {
    const char *why;
    // In order: the part file's size, the recorded total with 0 for unknown, and, where given, the
    // validator sent as If-Range.
    RequestState request;
    // In order: status, body length, Content-Range, ETag, Last-Modified. The length of a 206
    // covers only the part sent, so offset 1000 plus length 4000 gives a total of 5000. With
    // length 3000 the sum is 4000, which contradicts a recorded 5000 and restarts the download.
    Answer answer;
    // Must match the wording of describe to the letter. "of 0" means that the total is unknown or
    // that the body is empty, as in the 204 row.
    std::string verdict;
  } cases[] = {
      // Fresh downloads.
      {"200 with a length", {0, 0}, {200, 5000, none, strong, none}, "replace from 0 of 5000 validator [\"v2\"]"},
      {"200 without a length: total unknown",
       {0, 0},
       {200, std::nullopt, none, none, none},
       "replace from 0 of 0 validator []"},
      {"any 2xx is a body", {0, 0}, {204, 0, none, none, date}, "replace from 0 of 0 validator [" + date + "]"},
      {"a weak ETag gives way to Last-Modified",
       {0, 0},
       {200, 10, none, weak, date},
       "replace from 0 of 10 validator [" + date + "]"},
      {"a weak ETag alone records nothing", {0, 0}, {200, 10, none, weak, none}, "replace from 0 of 10 validator []"},
      {"206 to a request for everything, from 0",
       {0, 0},
       {206, 5000, "bytes 0-4999/5000", none, none},
       "append from 0 of 5000 validator []"},
      {"206 to a request for everything, from elsewhere",
       {0, 0},
       {206, 4000, "bytes 1000-4999/5000", none, none},
       not_continued},
      {"404", {0, 0}, {404, 4, none, strong, none}, "fail 404 HTTP 404"},
      {"416 without a part file is an error", {0, 5000}, {416, 0, "bytes */5000", none, none}, "fail 416 HTTP 416"},
      {"a redirect that was not followed", {0, 0}, {302, 0, none, none, none}, "fail 302 HTTP 302"},

      // Resumes of a part file of 1000 bytes.
      {"206 at the offset",
       {1000, 5000},
       {206, 4000, "bytes 1000-4999/5000", strong, none},
       "append from 1000 of 5000 validator [\"v2\"]"},
      {"206 with the unit in capitals and spaces",
       {1000, 0},
       {206, 4000, " BYTES  1000-4999/5000", none, none},
       "append from 1000 of 5000 validator []"},
      {"206 from another start", {1000, 5000}, {206, 5000, "bytes 0-4999/5000", none, none}, "restart"},
      {"206 of a file grown since the recorded total",
       {1000, 5000},
       {206, 5000, "bytes 1000-5999/6000", none, none},
       "restart"},
      {"206 of a file shrunk since the recorded total", {1000, 5000}, {206, 3000, none, none, none}, "restart"},
      {"206 whose Content-Range cannot be read", {1000, 5000}, {206, 4000, "bytes x-4999/5000", none, none}, "restart"},
      {"206 without Content-Range: the length tells the total",
       {1000, 0},
       {206, 4000, none, none, none},
       "append from 1000 of 5000 validator []"},
      {"206 without Content-Range or length: total unknown",
       {1000, 0},
       {206, std::nullopt, none, none, none},
       "append from 1000 of 0 validator []"},
      {"206 with an unknown complete length",
       {1000, 0},
       {206, 4000, "bytes 1000-4999/*", none, none},
       "append from 1000 of 5000 validator []"},
      {"200 on a resume: Range ignored, the body replaces the part",
       {1000, 5000},
       {200, 5000, none, strong, none},
       "replace from 0 of 5000 validator [\"v2\"]"},
      {"the file changed: If-Range brings it whole under its new validator",
       {1000, 5000},
       {200, 6000, none, "\"v3\"", date},
       "replace from 0 of 6000 validator [\"v3\"]"},
      {"416 with the part at the recorded total", {5000, 5000}, {416, 0, none, none, none}, "complete"},
      {"416 with the part at the total the answer gives", {5000, 0}, {416, 0, "bytes */5000", none, none}, "complete"},
      {"416, the recorded total wins over the answer's", {5000, 6000}, {416, 0, "bytes */5000", none, none}, "restart"},
      {"416 at the recorded total, the answer's file is shorter",
       {5000, 5000},
       {416, 0, "bytes */4000", none, none},
       "restart"},
      {"416 with a shorter part", {1000, 0}, {416, 0, "bytes */5000", none, none}, "restart"},
      {"416 and no total known anywhere", {1000, 0}, {416, 0, none, none, none}, "restart"},
      {"416 with a longer part", {6000, 0}, {416, 0, "bytes */5000", none, none}, "restart"},
      {"500 on a resume", {1000, 5000}, {500, 4, none, none, none}, "fail 500 HTTP 500"},

      // Resumes that sent If-Range, to a server that may have ignored it.
      {"206 under the ETag that was sent",
       {1000, 5000, strong},
       {206, 4000, "bytes 1000-4999/5000", strong, none},
       "append from 1000 of 5000 validator [\"v2\"]"},
      {"206 under another ETag: the file changed and If-Range was ignored",
       {1000, 5000, "\"v1\""},
       {206, 4000, "bytes 1000-4999/5000", strong, none},
       "restart"},
      {"206 under another date: the file changed and If-Range was ignored",
       {1000, 5000, "Mon, 31 Mar 2025 10:00:00 GMT"},
       {206, 4000, "bytes 1000-4999/5000", none, date},
       "restart"},
      {"206 under the date that was sent",
       {1000, 5000, date},
       {206, 4000, "bytes 1000-4999/5000", none, date},
       "append from 1000 of 5000 validator [" + date + "]"},
      {"a date was sent, the answer has only an ETag: it cannot tell",
       {1000, 5000, date},
       {206, 4000, "bytes 1000-4999/5000", strong, none},
       "append from 1000 of 5000 validator [\"v2\"]"},
      {"an ETag was sent, the answer has none: it cannot tell",
       {1000, 5000, strong},
       {206, 4000, "bytes 1000-4999/5000", none, date},
       "append from 1000 of 5000 validator [" + date + "]"},
      {"416 at the recorded total under another ETag", {5000, 5000, "\"v1\""}, {416, 0, none, strong, none}, "restart"},
      {"416 at the recorded total under the ETag that was sent",
       {5000, 5000, strong},
       {416, 0, none, strong, none},
       "complete"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every row that a change to
  // judge_answer affects.
  for (const auto &c : cases) EXPECT_EQ(describe(judge_answer(c.request, c.answer)), c.verdict) << c.why;
}

} // namespace
