/*
 * Builds length-prefixed frames and cuts a received stream back into them, keeping an incomplete
 * tail in the buffer until a later feed completes it.
 */
#include "frames.hpp"

#include "common/utf8.hpp"

namespace qlm::nearby {

std::string encodeFrame(std::string_view payload) {
  auto n = static_cast<uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
  // Highest byte first: a payload of 300 bytes gets the prefix 0, 0, 1, 44.
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(payload);
  return out;
}

FrameParser::Result FrameParser::feed(std::string_view bytes) {
  Result r;
  if (broken_) {
    r.badLength = true;
    return r;
  }
  buffer_.append(bytes);
  size_t pos = 0;
  while (buffer_.size() - pos >= 4) {
    auto b = reinterpret_cast<const unsigned char *>(buffer_.data() + pos);
    uint32_t len = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    // Tested before the payload is there, so the buffer never waits for an oversized frame.
    if (len == 0 || len > kMaxFrameLength) {
      broken_ = true;
      r.badLength = true;
      buffer_.clear();
      return r;
    }
    // The loop condition guarantees four bytes here, so the subtraction cannot wrap.
    if (buffer_.size() - pos - 4 < len) break;
    std::string_view payload(buffer_.data() + pos + 4, len);
    // A payload that is not text is skipped; the stream itself is still in step.
    if (qm::utf8::is_valid(payload)) r.frames.emplace_back(payload);
    pos += 4 + len;
  }
  buffer_.erase(0, pos);
  return r;
}

} // namespace qlm::nearby
