// The framed socket's parser on what a peer sends: the first byte sets the size of the reads,
// the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz.hpp"
#include "common/utf8.hpp"
#include "frames.hpp"

using qlm::nearby::encodeFrame;
using qlm::nearby::FrameParser;
using qlm::nearby::kMaxFrameLength;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t step = size_t(data[0]) + 1;
  const std::string_view wire(reinterpret_cast<const char *>(data) + 1, size - 1);

  FrameParser whole;
  const auto once = whole.feed(wire);

  // The same bytes in reads of `step` bytes give the same frames and the same verdict, and
  // once the length was bad every later read is refused without frames.
  FrameParser pieces;
  std::vector<std::string> frames;
  bool bad = false;
  for (size_t at = 0; at < wire.size(); at += step) {
    auto r = pieces.feed(wire.substr(at, step));
    if (bad) QM_FUZZ_CHECK(r.badLength && r.frames.empty());
    bad = bad || r.badLength;
    frames.insert(frames.end(), r.frames.begin(), r.frames.end());
  }
  QM_FUZZ_CHECK(frames == once.frames);
  QM_FUZZ_CHECK(bad == once.badLength);
  QM_FUZZ_CHECK(pieces.buffered() == whole.buffered());

  // Only text of an allowed length comes out; what stays buffered is less than one frame.
  for (const auto &f : once.frames) {
    QM_FUZZ_CHECK(!f.empty() && f.size() <= kMaxFrameLength);
    QM_FUZZ_CHECK(qm::utf8::is_valid(f));
  }
  if (once.badLength) QM_FUZZ_CHECK(whole.buffered() == 0);
  else QM_FUZZ_CHECK(whole.buffered() < 4 + kMaxFrameLength);
  QM_FUZZ_CHECK(whole.feed("").badLength == once.badLength);

  // Round trip: the frames encoded again parse back to themselves, with nothing left over.
  std::string again;
  for (const auto &f : once.frames) again += encodeFrame(f);
  FrameParser fresh;
  const auto back = fresh.feed(again);
  QM_FUZZ_CHECK(back.frames == once.frames && !back.badLength && fresh.buffered() == 0);
  return 0;
}
