/*
 * Shows the current track on the session bus as an MPRIS player and turns presses of the desktop's
 * controls into commands for a sink. publish stores the latest record and announces only the
 * properties that differ from the one before; property answers reads from that stored state, and
 * position_now moves the stored position on by the clock. on_method passes a press on without
 * touching the state, so the bus shows its effect only once a later publish reports it. The state
 * has no lock, which is why everything stays on the main thread.
 */
#include "platform/dbus/mpris.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/log.hpp"
#include "common/main_thread.hpp"

namespace qm::mpris {
namespace {

// GDBus checks incoming calls against this description, so the argument types are already right
// when on_method unpacks them. The order of the two interfaces matters: the constructor picks them
// by index, root first and Player second.
constexpr const char *kIntrospection = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

constexpr const char *kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char *kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// libmpv's own limits of its speed property.
constexpr double kMinRate = 0.01, kMaxRate = 100.0;

// The XML is parsed once, on first use, and the result is kept for the life of the process, so
// both registrations share it.
GDBusNodeInfo *node_info() {
  static GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The last argument is the Player given at registration; the pointer holds because the destructor
// unregisters both objects.
void on_method_call(GDBusConnection *, const gchar *, const gchar *, const gchar *interface, const gchar *method,
                    GVariant *params, GDBusMethodInvocation *call, gpointer self) {
  static_cast<Player *>(self)->on_method(interface, method, params, call);
}

GVariant *on_get_property(GDBusConnection *, const gchar *, const gchar *, const gchar *interface, const gchar *name,
                          GError **error, gpointer self) {
  GVariant *v = static_cast<Player *>(self)->property(interface, name);
  // GDBus expects either a value or a set error from this callback, so a null from property has to
  // become an error here.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return v;
}

// The setter slot stays empty because every property in the description is read-only.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

// Seconds to the bus's microseconds; what is not a finite number counts as 0.
int64_t microseconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  double us = seconds * 1e6;
  // The largest int64_t has no exact double and rounds up to 2^63, one past the range, so the
  // comparison has to include equality before llround may run. 1.5 seconds gives 1500000, while
  // 1e13 seconds gives 1e19 and is capped at the maximum.
  if (us >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  if (us <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::llround(us));
}

} // namespace

// Each step needs the one before it, and a failure leaves the later ids at 0. The destructor,
// emit_changed and the Seeked check read a 0 as "not registered", so the other methods still work
// on a player that never reached the bus.
Player::Player(CommandSink sink) : sink_(std::move(sink)) {
  assert_main_thread();
  GError *error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    log::info(std::string("media controls: no session bus: ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
    return;
  }
  root_id_ = g_dbus_connection_register_object(bus_, kObjectPath, node_info()->interfaces[0], &kVTable, this, nullptr,
                                               &error);
  // The second registration is tried only after the first succeeded, so error is still unset when
  // it is passed in again.
  if (root_id_)
    player_id_ = g_dbus_connection_register_object(bus_, kObjectPath, node_info()->interfaces[1], &kVTable, this,
                                                   nullptr, &error);
  // If only the root object was registered it stays until the destructor removes it by its id; the
  // name is not requested.
  if (!root_id_ || !player_id_) {
    log::error(std::string("media controls: cannot register the player: ") + (error ? error->message : ""));
    g_clear_error(&error);
    return;
  }
  // The objects exist before the name does, so whoever sees the name can read them.
  owner_id_ = g_bus_own_name_on_connection(bus_, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                           nullptr);
}

// Undoes the constructor in reverse order: the name goes first, so that nobody finds it on the bus
// with its objects already gone.
Player::~Player() {
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (bus_) {
    if (player_id_) g_dbus_connection_unregister_object(bus_, player_id_);
    if (root_id_) g_dbus_connection_unregister_object(bus_, root_id_);
    g_object_unref(bus_);
  }
  if (metadata_) g_variant_unref(metadata_);
}

// Replaces the stored state with the new record, then sends one PropertiesChanged signal for what
// differs and, after a jump within the same track, a Seeked signal. Position is left out of the
// changed properties; it is read on demand or told through Seeked.
void Player::publish(const Track &info) {
  assert_main_thread();
  // A new title (or artist) is a new track: a position request for the old one is stale.
  auto key = std::make_pair(info.title, info.artist);
  const bool same_track = track_key_ && *track_key_ == key;
  // This has to be worked out before the fields below are overwritten, since position_now reads
  // the old position, time, speed and length.
  const int64_t expected = same_track ? position_now() : 0;
  if (!same_track) {
    track_key_ = key;
    // The serial only grows, so going from one title to another and back gives three different
    // paths, and a SetPosition made for the first showing does not match the third.
    track_ = "/com/marovex/quillmar/track/" + std::to_string(++track_serial_);
  }

  GVariantBuilder meta;
  g_variant_builder_init(&meta, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&meta, "{sv}", "mpris:trackid", g_variant_new_object_path(track_.c_str()));
  g_variant_builder_add(&meta, "{sv}", "xesam:title", g_variant_new_string(info.title.c_str()));
  if (info.artist && !info.artist->empty()) {
    // The artist entry is a list of strings in MPRIS metadata, hence the null-terminated array
    // around a single name.
    const gchar *artists[] = {info.artist->c_str(), nullptr};
    g_variant_builder_add(&meta, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
  }
  if (info.album && !info.album->empty())
    g_variant_builder_add(&meta, "{sv}", "xesam:album", g_variant_new_string(info.album->c_str()));
  // A length that is unknown, negative or not finite ends up as 0, which elsewhere means "no upper
  // limit", and the entry is left out.
  length_ = info.length > 0 ? microseconds(info.length) : 0;
  if (length_ > 0) g_variant_builder_add(&meta, "{sv}", "mpris:length", g_variant_new_int64(length_));
  if (info.art_url) g_variant_builder_add(&meta, "{sv}", "mpris:artUrl", g_variant_new_string(info.art_url->c_str()));
  // Sinking the floating reference makes this dictionary ours, so it survives being added to the
  // builder below and can be kept in metadata_.
  GVariant *metadata = g_variant_ref_sink(g_variant_builder_end(&meta));

  position_ = std::max<int64_t>(0, microseconds(info.position));
  published_at_ = g_get_monotonic_time();
  playing_ = info.playing;
  // A rate of 0 from the page becomes 0.01 here, and one that is not finite becomes 1.0, so the
  // bus never gets a value outside the advertised minimum and maximum.
  double speed = std::isfinite(info.rate) ? std::clamp(info.rate, kMinRate, kMaxRate) : 1.0;
  speed_ = speed;
  // The bus has no rate 0: a paused player says so through its status alone.
  double rate = info.playing ? speed : 1.0;
  std::string status = info.playing ? "Playing" : "Paused";

  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  bool any = false;
  // Comparing by content keeps repeated position updates for an unchanged track from sending the
  // metadata again.
  if (!metadata_ || !g_variant_equal(metadata_, metadata)) {
    g_variant_builder_add(&changed, "{sv}", "Metadata", metadata);
    any = true;
  }
  if (status != status_) {
    g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(status.c_str()));
    any = true;
  }
  if (rate != rate_) {
    g_variant_builder_add(&changed, "{sv}", "Rate", g_variant_new_double(rate));
    any = true;
  }
  // The old dictionary may go only now, after the comparison. The new one takes its place even
  // when equal, which hands over the reference taken above.
  if (metadata_) g_variant_unref(metadata_);
  metadata_ = metadata;
  status_ = status;
  rate_ = rate;
  // The builder must be used up in either case: emit_changed consumes or clears it, and the other
  // branch clears it so that its contents do not leak.
  if (any) emit_changed(&changed);
  else g_variant_builder_clear(&changed);
  // Desktops extrapolate the position from the rate; a jump has to be told.
  if (same_track && std::llabs(position_ - expected) > 1000000 && bus_ && player_id_)
    g_dbus_connection_emit_signal(bus_, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", gint64(position_)), nullptr);
}

// Takes over the builder's contents in both paths. The null at the end of the signal's arguments
// stands for an empty list of invalidated properties, because new values are sent along.
void Player::emit_changed(GVariantBuilder *changed) {
  if (!bus_ || !player_id_) {
    g_variant_builder_clear(changed);
    return;
  }
  g_dbus_connection_emit_signal(bus_, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kPlayerInterface, changed, nullptr), nullptr);
}

// Extrapolates from the last publish with the monotonic clock, which changes of the system time do
// not disturb. Published at 10 s with speed 1.5, the position after 4 s is 16 s; with a length of
// 15 s it stops at 15 s. While paused it stays at the published value.
int64_t Player::position_now() const {
  int64_t at = position_;
  if (playing_) at += static_cast<int64_t>(static_cast<double>(g_get_monotonic_time() - published_at_) * speed_);
  if (length_ > 0) at = std::min(at, length_);
  return at;
}

// Each path answers the invocation exactly once, since the answer uses it up. A command is only
// filled in for a request to pass on; an ignored SetPosition still gets a normal, empty reply.
void Player::on_method(const gchar *interface, const gchar *method, GVariant *params, GDBusMethodInvocation *call) {
  std::string_view m(method);
  if (g_strcmp0(interface, kRootInterface) == 0) {
    // Neither raising nor quitting is offered (CanRaise and CanQuit are false).
    g_dbus_method_invocation_return_value(call, nullptr);
    return;
  }
  if (m == "OpenUri") {
    g_dbus_method_invocation_return_error_literal(call, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "Opening addresses is not supported.");
    return;
  }
  using Kind = Command::Kind;
  std::optional<Command> command;
  if (m == "Play") command = Command{Kind::Play};
  else if (m == "Pause") command = Command{Kind::Pause};
  else if (m == "PlayPause") command = Command{Kind::PlayPause};
  else if (m == "Stop") command = Command{Kind::Stop};
  else if (m == "Next") command = Command{Kind::Next};
  else if (m == "Previous") command = Command{Kind::Previous};
  else if (m == "Seek") {
    gint64 offset = 0;
    g_variant_get(params, "(x)", &offset);
    command = Command{Kind::Seek, offset};
  } else if (m == "SetPosition") {
    // The "&o" format lends a pointer into params instead of copying, so track is valid only as
    // long as params is. With a known length of 60 s, a position of 45000000 is passed on as 45.0
    // seconds and 61000000 is dropped; a length of 0 skips the upper check.
    const gchar *track = nullptr;
    gint64 position = 0;
    g_variant_get(params, "(&ox)", &track, &position);
    // Requests for another track, before the start or past the end are ignored.
    if (track_ == track && position >= 0 && (length_ == 0 || position <= length_))
      command = Command{Kind::SetPosition, 0, static_cast<double>(position) / 1e6};
  }
  // Answer first: the desktop does not wait for the page.
  g_dbus_method_invocation_return_value(call, nullptr);
  // Calling an empty std::function would throw, so a player made without a sink just drops the
  // command.
  if (command && sink_) sink_(*command);
}

// Returns null for a name it does not know, which on_get_property turns into an error. Other
// values are new ones that the caller takes over.
GVariant *Player::property(const gchar *interface, const gchar *name) {
  std::string_view n(name);
  if (g_strcmp0(interface, kRootInterface) == 0) {
    if (n == "CanQuit" || n == "CanRaise" || n == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (n == "Identity") return g_variant_new_string("Quillmar");
    if (n == "DesktopEntry") return g_variant_new_string("com.marovex.quillmar.desktop");
    if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (n == "PlaybackStatus") return g_variant_new_string(status_.c_str());
  if (n == "Rate") return g_variant_new_double(rate_);
  if (n == "Metadata") {
    // The caller releases what it gets, so it is given a reference of its own and metadata_ stays
    // alive. Before the first publish there is only an empty dictionary.
    if (metadata_) return g_variant_ref(metadata_);
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  }
  if (n == "Volume") return g_variant_new_double(1.0);
  if (n == "Position") return g_variant_new_int64(position_now());
  if (n == "MinimumRate") return g_variant_new_double(kMinRate);
  if (n == "MaximumRate") return g_variant_new_double(kMaxRate);
  if (n == "CanGoNext" || n == "CanGoPrevious" || n == "CanPlay" || n == "CanPause" || n == "CanSeek" ||
      n == "CanControl")
    return g_variant_new_boolean(TRUE);
  return nullptr;
}

} // namespace qm::mpris
