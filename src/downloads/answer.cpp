#include "downloads/answer.hpp"

#include <cctype>

namespace qm::downloads {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The first byte position of "bytes <first>-<last>/<total>".
std::optional<uint64_t> content_range_start(std::string_view v) {
  v = trim(v);
  if (v.size() < 6 || !iequals(v.substr(0, 6), "bytes ")) return std::nullopt;
  v = trim(v.substr(6));
  uint64_t n = 0;
  size_t i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(v[i] - '0');
  }
  if (i == 0 || i >= v.size() || v[i] != '-') return std::nullopt;
  return n;
}

} // namespace

Verdict judge_answer(const RequestState &request, const Answer &answer) {
  const long status = answer.status;
  const auto &range = answer.content_range;

  if (status == 416 && request.offset > 0) {
    // Only a part file of exactly the known length is the whole resource; anything else
    // (a shrunk or replaced file) starts over.
    uint64_t known = request.known_total;
    if (known == 0 && range) known = content_range_total(*range).value_or(0);
    if (known != 0 && known == request.offset) return verdict::Complete{};
    return verdict::Restart{};
  }
  if (status < 200 || status > 299) return TransferError{"HTTP " + std::to_string(status), static_cast<uint16_t>(status)};

  verdict::Write write;
  if (status == 206) {
    // Bytes from anywhere but the end of the part file cannot be appended; when the whole
    // resource was asked for, asking again would bring the same answer.
    if (range && content_range_start(*range) != request.offset) {
      if (request.offset == 0) return TransferError{"the server sent a part of the file that does not continue the download", 0};
      return verdict::Restart{};
    }
    write.append = true;
    write.from = request.offset;
    if (auto t = range ? content_range_total(*range) : std::nullopt) write.total = *t;
    else if (answer.content_length) write.total = request.offset + *answer.content_length;
  } else if (answer.content_length) {
    write.total = *answer.content_length;
  }

  // A weak ETag cannot make a range request conditional, so the date stands in for it.
  if (answer.etag && !answer.etag->starts_with("W/")) write.validator = *answer.etag;
  else if (answer.last_modified) write.validator = *answer.last_modified;
  return write;
}

} // namespace qm::downloads
