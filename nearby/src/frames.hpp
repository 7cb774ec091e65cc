#pragma once
// The wire format of framed sockets: "QLM1" once from the connecting side, then frames of a
// 4-byte big-endian length and that many bytes of UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::nearby {

inline constexpr std::string_view frameMagic{"QLM1", 4};
inline constexpr uint32_t kMaxFrameLength = 1u << 20; // a receiver takes 1 ..= 1 MiB

// Length prefix and payload, ready to go out as one write.
std::string encodeFrame(std::string_view payload);

// Collects received bytes and cuts them into frames.
class FrameParser {
 public:
  struct Result {
    std::vector<std::string> frames; // complete payloads that are valid UTF-8, in order
    bool badLength = false;          // a length of 0 or over the limit: the connection must end
  };

  // Appends the bytes and takes every frame they complete. After a bad length nothing more is
  // parsed.
  Result feed(std::string_view bytes);

  size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  bool broken_ = false;
};

} // namespace qlm::nearby
