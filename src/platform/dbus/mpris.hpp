#pragma once
// The MPRIS 2 player on the session bus (root and Player interfaces). Main thread only:
// the bus calls it on the main context that was current when it was made.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "now_playing/media.hpp"

namespace qm::media {

inline constexpr const char *kBusName = "org.mpris.MediaPlayer2.quillmar";
inline constexpr const char *kObjectPath = "/org/mpris/MediaPlayer2";

class Mpris {
 public:
  // Registers the objects and asks for the name. Without a session bus nothing is
  // registered and the player is simply not visible.
  explicit Mpris(RemoteSink sink);
  ~Mpris(); // gives the name up and removes the objects
  Mpris(const Mpris &) = delete;
  Mpris &operator=(const Mpris &) = delete;

  void publish(const NowPlaying &info, const std::optional<std::filesystem::path> &artwork);

  // Bus callbacks.
  void on_method(const gchar *interface, const gchar *method, GVariant *params, GDBusMethodInvocation *call);
  GVariant *property(const gchar *interface, const gchar *name);

 private:
  void emit_changed(GVariantBuilder *changed);
  int64_t position_now() const;

  RemoteSink sink_;
  GDBusConnection *bus_ = nullptr;
  guint root_id_ = 0, player_id_ = 0, owner_id_ = 0;

  // What was published last.
  GVariant *metadata_ = nullptr; // a{sv}, owned
  std::string status_ = "Stopped";
  double rate_ = 1.0;
  bool playing_ = false;
  double speed_ = 1.0;        // the rate the position advances at while playing
  int64_t length_ = 0;        // microseconds; 0 when unknown
  int64_t position_ = 0;      // microseconds, at published_at_
  int64_t published_at_ = 0;  // monotonic microseconds
  std::string track_;         // object path of the current track
  uint64_t track_serial_ = 0;
  std::optional<std::pair<std::string, std::optional<std::string>>> track_key_;
};

} // namespace qm::media
