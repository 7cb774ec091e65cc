/*
 * Takes a chunk's index from the low seven bits of its first byte and its end-of-message mark from
 * the top bit; push and flush both release through pass, which moves next_.
 */
#include "chunk_order.hpp"

#include <algorithm>

namespace qlm::nearby {

namespace {

unsigned indexOf(const Bytes &chunk) { return uint8_t(chunk[0]) & 0x7F; }

} // namespace

void ChunkOrder::pass(Bytes chunk, std::vector<Bytes> &out) {
  bool last = uint8_t(chunk[0]) & 0x80;
  // Header 0x05 makes 6 the next index, 0x85 makes it 0, and 0x7F wraps to 0.
  next_ = last ? 0 : (indexOf(chunk) + 1) & 0x7F;
  out.push_back(std::move(chunk));
}

std::vector<Bytes> ChunkOrder::push(Bytes chunk) {
  std::vector<Bytes> out;
  if (chunk.empty()) { // nothing to place; the machine says what it makes of it
    out.push_back(std::move(chunk));
    return out;
  }
  if (indexOf(chunk) != next_) {
    held_.push_back(std::move(chunk));
    // The 33rd held chunk triggers this and goes out with the rest.
    if (held_.size() > kMaxHeld) return flush();
    return out;
  }
  pass(std::move(chunk), out);
  for (;;) {
    auto it = std::find_if(held_.begin(), held_.end(), [this](const Bytes &c) { return indexOf(c) == next_; });
    if (it == held_.end()) break;
    Bytes unblocked = std::move(*it);
    held_.erase(it);
    pass(std::move(unblocked), out);
  }
  return out;
}

std::vector<Bytes> ChunkOrder::flush() {
  std::vector<Bytes> out;
  std::vector<Bytes> held;
  held.swap(held_);
  // The last chunk released sets next_: after 4, then 3, it is 4.
  for (auto &chunk : held) pass(std::move(chunk), out);
  return out;
}

} // namespace qlm::nearby
