#pragma once
// The MPRIS 2 player on the session bus (root and Player interfaces). Main thread only:
// the bus calls it on the main context that was current when it was made.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>

namespace qm::mpris {

inline constexpr const char *kBusName = "org.mpris.MediaPlayer2.quillmar";
inline constexpr const char *kObjectPath = "/org/mpris/MediaPlayer2";

// What the desktop shows of the item playing now.
struct Track {
  std::string title;
  std::optional<std::string> artist; // none or empty: no artist entry
  std::optional<std::string> album;  // likewise
  double length = 0;                 // seconds; 0 or less when unknown
  double position = 0;               // seconds
  bool playing = false;
  double rate = 1.0;
  std::optional<std::string> art_url; // readable by every program on the bus
};

// A press of the desktop's media controls.
struct Command {
  enum class Kind { Play, Pause, PlayPause, Stop, Next, Previous, Seek, SetPosition } kind;
  int64_t offset = 0;  // Seek: microseconds, either way
  double position = 0; // SetPosition: seconds into the current track, within its length
};

// Called on the main thread after the bus has had its answer.
using CommandSink = std::function<void(const Command &)>;

class Player {
 public:
  // Registers the objects and asks for the name. Without a session bus nothing is
  // registered and the player is simply not visible.
  explicit Player(CommandSink sink);
  ~Player(); // gives the name up and removes the objects
  Player(const Player &) = delete;
  Player &operator=(const Player &) = delete;

  void publish(const Track &track);

  // Bus callbacks.
  void on_method(const gchar *interface, const gchar *method, GVariant *params, GDBusMethodInvocation *call);
  GVariant *property(const gchar *interface, const gchar *name);

 private:
  void emit_changed(GVariantBuilder *changed);
  int64_t position_now() const;

  CommandSink sink_;
  GDBusConnection *bus_ = nullptr;
  guint root_id_ = 0, player_id_ = 0, owner_id_ = 0;

  // What was published last.
  GVariant *metadata_ = nullptr; // a{sv}, owned
  std::string status_ = "Stopped";
  double rate_ = 1.0;
  bool playing_ = false;
  double speed_ = 1.0;       // the rate the position advances at while playing
  int64_t length_ = 0;       // microseconds; 0 when unknown
  int64_t position_ = 0;     // microseconds, at published_at_
  int64_t published_at_ = 0; // monotonic microseconds
  std::string track_;        // object path of the current track
  uint64_t track_serial_ = 0;
  std::optional<std::pair<std::string, std::optional<std::string>>> track_key_;
};

} // namespace qm::mpris
