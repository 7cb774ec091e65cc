#pragma once
// The system's media controls for the page's playback (libmpv's video, and the audio the
// page plays itself, which the web view does not publish on its own): what the page publishes
// becomes the MPRIS player org.mpris.MediaPlayer2.quillmar, and the desktop's media keys come
// back to the page as remote events.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::shell {
class App;
}
namespace qm::mpris {
class Player;
}

namespace qm::media {

// What the page publishes about what it plays: libmpv's video, or the page's own audio.
struct NowPlaying {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> album;
  std::optional<std::string> artwork_url;
  double duration = 0;
  double position = 0;
  bool playing = false;
  double rate = 1.0;
};

// Receives every remote event (one JSON object with "command").
using RemoteSink = std::function<void(const nlohmann::json &)>;

struct MediaState {
  // An empty sink sends the events to the page's remote channel.
  explicit MediaState(RemoteSink sink = {});
  ~MediaState();

  std::mutex mu;
  // The registered remote commands: present from the first update until the clear.
  std::unique_ptr<mpris::Player> targets;
  // The artwork URL last seen; its image may still be on the way.
  std::optional<std::string> artwork_url;
  // The last record published.
  std::optional<NowPlaying> info;
  // The fetched image, as a file of our own in the data folder.
  std::optional<std::filesystem::path> artwork;

  RemoteSink remote;
  // Told on the main thread, after the state was updated, whenever a fetched image was
  // taken (true) or dropped because its URL is no longer the current one (false).
  std::function<void(const std::string &url, bool shown)> artwork_settled;

  // With mu held: hands the record and the current artwork to the bus objects.
  void publish(const NowPlaying &info);
};

// Main thread. Registers the player on the first call after start or after a clear,
// follows the artwork URL and publishes the record.
void update(shell::App &app, const std::shared_ptr<MediaState> &state, NowPlaying info);

// Main thread. Withdraws the player from the bus and forgets record and artwork.
void clear(const std::shared_ptr<MediaState> &state);

// The remote events the page understands.
nlohmann::json remote_command(const char *command);
nlohmann::json remote_skip(int seconds);
nlohmann::json remote_seek(double position);

} // namespace qm::media
