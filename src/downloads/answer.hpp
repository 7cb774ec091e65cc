#pragma once
// What a transfer does with the server's answer to one request, decided from the request it
// sent and the answer's status and headers alone, so that the rules can be read and tested
// without a network or a part file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm::downloads {

struct TransferError {
  std::string message;
  uint16_t code = 0;
};

// What the transfer asked for.
struct RequestState {
  uint64_t offset = 0; // bytes already in the part file, asked for with a Range header
  // The complete length recorded with the task (the first answer's, else the last
  // checkpoint's), 0 when none. A resumed answer that tells another length is another file.
  uint64_t known_total = 0;
  // The validator sent as If-Range with the offset, empty for none. A server that ignores
  // If-Range answers a changed file with its range anyway, under the new file's validator.
  std::string validator;
};

// The final answer (a redirect's headers are replaced by the next answer's).
struct Answer {
  long status = 0;
  std::optional<uint64_t> content_length;
  std::optional<std::string> content_range, etag, last_modified;
};

namespace verdict {
// The body goes into the part file: after its `from` bytes, or replacing it when not appended.
struct Write {
  bool append = false;
  uint64_t from = 0;
  uint64_t total = 0;    // 0 when the answer does not tell
  std::string validator; // to record for the next resume, empty for none
};
// The part file cannot be continued: drop it and ask for the whole resource.
struct Restart {};
// The part file already is the whole resource.
struct Complete {};
} // namespace verdict

using Verdict = std::variant<verdict::Write, verdict::Restart, verdict::Complete, TransferError>;

// The complete length of a Content-Range value ("bytes 0-9/5000", "*/5000"), as
// common/http reads it; nothing for "*" and for a value that cannot be read.
std::optional<uint64_t> content_range_total(std::string_view value);

Verdict judge_answer(const RequestState &request, const Answer &answer);

} // namespace qm::downloads
