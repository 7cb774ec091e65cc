#pragma once
// Puts a peripheral's TX chunks back in their sending order before the machine sees them.
//
// BlueZ 5.66 (Debian 12) opens enhanced ATT bearers by default: besides the fixed ATT channel a
// link gets further credit-based channels, and the notifications of one characteristic are
// spread over whichever bearer is free to write. Each bearer is in order, but one that waits for
// credits is overtaken by the others, so a run of notifications arrives with some of them
// swapped. The machine's reassembly needs them in order, and the chunk header says where each
// belongs: its index within the message and whether it is the last. So the central side keeps
// the chunks that come early and hands each on once the ones before it are through.
//
// A chunk is early when it is not the next one expected: a later index of the message under
// way, or any chunk of the next message while one is under way or none has begun. An expected
// chunk goes on at once, followed by the held ones it unblocks. A chunk that is lost for good
// must not hold back the rest forever: past kMaxHeld chunks, or when the holder's owner gives
// up waiting (flush), the held chunks go on in their order of arrival, and the machine drops
// the broken message as it would without this.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ble_radio.hpp"

namespace qlm::nearby {

class ChunkOrder {
 public:
  // More than a few swapped packets' worth, less than half of the 128 indexes, so that an
  // early chunk is never taken for one of an earlier round.
  static constexpr size_t kMaxHeld = 32;

  // The chunks to hand on now, in order; the chunk itself may be held instead.
  std::vector<Bytes> push(Bytes chunk);
  // Everything held, in order of arrival; nothing is waited for afterwards.
  std::vector<Bytes> flush();
  bool holding() const { return !held_.empty(); }
  // A new link: nothing under way.
  void reset() {
    held_.clear();
    next_ = 0;
  }

 private:
  void pass(Bytes chunk, std::vector<Bytes> &out);

  unsigned next_ = 0; // the index expected next; 0 also when no message is under way
  std::vector<Bytes> held_;
};

} // namespace qlm::nearby
