#pragma once
// The system's media controls for libmpv playback.
#include <mutex>

namespace qm::media {

struct MediaState {
  std::mutex mu;
};

} // namespace qm::media
