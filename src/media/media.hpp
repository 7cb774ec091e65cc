#pragma once
// The system's media controls for libmpv playback.
#include <mutex>
#include <optional>
#include <string>

namespace qm::media {

// What the page publishes about its libmpv playback.
struct NowPlaying {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> artwork_url;
  double duration = 0;
  double position = 0;
  bool playing = false;
  double rate = 1.0;
};

struct MediaState {
  std::mutex mu;
};

} // namespace qm::media
