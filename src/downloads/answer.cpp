#include "downloads/answer.hpp"

#include "common/http.hpp"

namespace qm::downloads {

namespace {

// The first byte position of "bytes <first>-<last>/<total>"; nothing for "bytes */<total>"
// and for a value that cannot be read.
std::optional<uint64_t> content_range_start(std::string_view v) {
  auto range = http::parse_content_range(v);
  if (!range || !range->range) return std::nullopt;
  return range->range->first;
}

// Whether the answer names a version of the file other than the one the part file holds: by
// the kind of validator that was recorded, an ETag or a date. An answer without that kind
// cannot tell.
bool another_version(const RequestState &request, const Answer &answer) {
  const std::string &kept = request.validator;
  if (kept.empty()) return false;
  const bool tag = kept.starts_with('"') || kept.starts_with("W/");
  const auto &told = tag ? answer.etag : answer.last_modified;
  return told && *told != kept;
}

} // namespace

std::optional<uint64_t> content_range_total(std::string_view value) {
  auto range = http::parse_content_range(value);
  return range ? range->total : std::nullopt;
}

Verdict judge_answer(const RequestState &request, const Answer &answer) {
  const long status = answer.status;
  const auto &range = answer.content_range;

  const bool resumed = request.offset > 0 && (status == 206 || status == 416);
  if (resumed && another_version(request, answer)) return verdict::Restart{};

  if (status == 416 && request.offset > 0) {
    // Only a part file of exactly the known length is the whole resource; anything else
    // (a shrunk or replaced file) starts over.
    uint64_t known = request.known_total;
    auto told = range ? content_range_total(*range) : std::nullopt;
    if (told && *told != request.offset) return verdict::Restart{};
    if (known == 0 && told) known = *told;
    if (known != 0 && known == request.offset) return verdict::Complete{};
    return verdict::Restart{};
  }
  if (status < 200 || status > 299)
    return TransferError{"HTTP " + std::to_string(status), static_cast<uint16_t>(status)};

  verdict::Write write;
  if (status == 206) {
    // Bytes from anywhere but the end of the part file cannot be appended; when the whole
    // resource was asked for, asking again would bring the same answer.
    if (range && content_range_start(*range) != request.offset) {
      if (request.offset == 0)
        return TransferError{"the server sent a part of the file that does not continue the download", 0};
      return verdict::Restart{};
    }
    write.append = true;
    write.from = request.offset;
    if (auto t = range ? content_range_total(*range) : std::nullopt) write.total = *t;
    else if (answer.content_length) write.total = request.offset + *answer.content_length;
    // Without a validator the server cannot tell that the file changed; a length other than
    // the one recorded can, and the bytes kept belong to the old file.
    if (request.offset > 0 && request.known_total != 0 && write.total != 0 && write.total != request.known_total)
      return verdict::Restart{};
  } else if (answer.content_length) {
    write.total = *answer.content_length;
  }

  // A weak ETag cannot make a range request conditional, so the date stands in for it.
  if (answer.etag && !answer.etag->starts_with("W/")) write.validator = *answer.etag;
  else if (answer.last_modified) write.validator = *answer.last_modified;
  return write;
}

} // namespace qm::downloads
