// The Now Playing player as a desktop sees it: a second connection on a private session bus
// reads the MPRIS properties and presses the media keys, while the page's side goes through
// the real command dispatcher. Runs under dbus-run-session.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/command_call.hpp"
#include "now_playing/image_server.hpp"
#include "now_playing/media.hpp"
#include "platform/dbus/mpris.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm::testing::RecordingReply;

fs::path g_data_home;

// Runs f on a thread of its own while the main thread serves the bus: the player answers
// on the main context, so a blocking call from the main thread would never be answered.
template <class F> auto off_main(F f) {
  auto result = std::async(std::launch::async, std::move(f));
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return result.get();
}

template <class P> bool pump_until(P done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The desktop's side: its own connection to the bus.
class Desktop {
 public:
  Desktop() {
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    bus_ = g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    g_free(address);
    // Subscribed from the main thread, so the signals arrive while it pumps.
    g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.mpris.MediaPlayer2.Player", "Seeked", qm::mpris::kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *params,
            gpointer self) {
          gint64 at = 0;
          g_variant_get(params, "(x)", &at);
          static_cast<Desktop *>(self)->seeked.push_back(at);
        },
        this, nullptr);
  }
  ~Desktop() {
    if (bus_) g_object_unref(bus_);
  }

  bool has_player() {
    return off_main([&] {
      GVariant *r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", qm::mpris::kBusName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean owned = FALSE;
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
      return bool(owned);
    });
  }
  // Name ownership is settled by the bus daemon after the update has run.
  bool wait_player(bool present) {
    for (int i = 0; i < 500; ++i) {
      if (has_player() == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The property's value (unwrapped), or nullptr when it cannot be read.
  GVariant *get(const char *name, const char *interface = "org.mpris.MediaPlayer2.Player") {
    return off_main([&]() -> GVariant * {
      GVariant *r = g_dbus_connection_call_sync(bus_, qm::mpris::kBusName, qm::mpris::kObjectPath,
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (!r) return nullptr;
      GVariant *v = nullptr;
      g_variant_get(r, "(v)", &v);
      g_variant_unref(r);
      return v;
    });
  }
  std::string text(const char *name) {
    GVariant *v = get(name);
    std::string out = v ? g_variant_get_string(v, nullptr) : "<none>";
    if (v) g_variant_unref(v);
    return out;
  }
  double number(const char *name) {
    GVariant *v = get(name);
    double out = v ? g_variant_get_double(v) : -1;
    if (v) g_variant_unref(v);
    return out;
  }
  int64_t position() {
    GVariant *v = get("Position");
    int64_t out = v ? g_variant_get_int64(v) : -1;
    if (v) g_variant_unref(v);
    return out;
  }
  // Metadata as a printed dictionary, and its entries one by one.
  std::string metadata_text() {
    GVariant *v = get("Metadata");
    gchar *printed = v ? g_variant_print(v, TRUE) : g_strdup("<none>");
    std::string out = printed;
    g_free(printed);
    if (v) g_variant_unref(v);
    return out;
  }
  GVariant *entry(const char *key) {
    GVariant *meta = get("Metadata");
    if (!meta) return nullptr;
    GVariant *v = g_variant_lookup_value(meta, key, nullptr);
    g_variant_unref(meta);
    return v;
  }
  std::string art_url() {
    GVariant *v = entry("mpris:artUrl");
    std::string out = v ? g_variant_get_string(v, nullptr) : "";
    if (v) g_variant_unref(v);
    return out;
  }

  // Signals sent before the last answer have been delivered once this returns.
  void settle_signals() {
    has_player();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  bool press(const char *method, GVariant *params = nullptr) {
    return off_main([&] {
      GError *error = nullptr;
      GVariant *r = g_dbus_connection_call_sync(bus_, qm::mpris::kBusName, qm::mpris::kObjectPath,
                                                "org.mpris.MediaPlayer2.Player", method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (r) g_variant_unref(r);
      g_clear_error(&error);
      return r != nullptr;
    });
  }

  std::vector<int64_t> seeked;

 private:
  GDBusConnection *bus_ = nullptr;
};

class NowPlaying : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a private session bus: run under dbus-run-session";
    media = std::make_shared<qm::media::MediaState>([this](const json &event) { events.push_back(event); });
    media->artwork_settled = [this](const std::string &url, bool taken) { settled.emplace_back(url, taken); };
    qm::shell::AppBuilder b;
    b.manage(media);
    app = qm::testing::make_app(std::move(b));
  }
  void TearDown() override {
    if (!app) return;
    call("now_playing_clear");
    pump_until([] { return !g_main_context_pending(nullptr); });
  }

  // The page's call; the queued main-thread work has run when this returns.
  std::shared_ptr<RecordingReply> call(const std::string &name, json args = json::object()) {
    auto reply = qm::testing::call_command(*app, name, std::move(args));
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    return reply;
  }
  std::shared_ptr<RecordingReply> update(json info) { return call("now_playing_update", {{"info", info}}); }

  bool wait_settled(const std::string &url, bool taken) {
    return pump_until([&] {
      for (auto &s : settled)
        if (s.first == url && s.second == taken) return true;
      return false;
    });
  }

  std::vector<fs::path> artwork_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(g_data_home / "com.marovex.quillmar.desktop" / "now-playing", ec))
      out.push_back(e.path());
    return out;
  }

  std::shared_ptr<qm::media::MediaState> media;
  std::vector<json> events;
  std::vector<std::pair<std::string, bool>> settled;
  std::unique_ptr<qm::shell::App> app;
  Desktop desktop;
};

TEST_F(NowPlaying, TheRecordIsOnTheBusOnlyBetweenUpdateAndClear) {
  EXPECT_FALSE(desktop.has_player());

  ASSERT_EQ(update({{"title", "Episode 3"},
                    {"subtitle", "The Show"},
                    {"album", "Season 1"},
                    {"duration", 1500.5},
                    {"position", -3},
                    {"playing", false},
                    {"rate", 1.5},
                    {"extra", 1}})
                ->value(),
            json(nullptr));
  ASSERT_TRUE(desktop.wait_player(true));
  auto *registration = media->targets.get();
  EXPECT_EQ(desktop.text("PlaybackStatus"), "Paused");
  EXPECT_EQ(desktop.number("Rate"), 1.0); // no rate while paused (the bus has no rate 0)
  EXPECT_EQ(desktop.position(), 0);       // -3 s is raised to the start
  GVariant *title = desktop.entry("xesam:title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Episode 3");
  g_variant_unref(title);
  EXPECT_NE(desktop.metadata_text().find("'xesam:artist': <['The Show']>"), std::string::npos);
  EXPECT_NE(desktop.metadata_text().find("'xesam:album': <'Season 1'>"), std::string::npos);
  EXPECT_NE(desktop.metadata_text().find("'mpris:length': <int64 1500500000>"), std::string::npos);
  for (const char *flag : {"CanControl", "CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious"}) {
    GVariant *v = desktop.get(flag);
    ASSERT_TRUE(v) << flag;
    EXPECT_TRUE(g_variant_get_boolean(v)) << flag;
    g_variant_unref(v);
  }

  // Playing at 1.5; no duration, an empty subtitle and no album publish none of the three.
  update(
      {{"title", "Episode 3"}, {"subtitle", ""}, {"duration", 0}, {"position", 12}, {"playing", true}, {"rate", 1.5}});
  EXPECT_EQ(media->targets.get(), registration); // registered once for both updates
  EXPECT_EQ(desktop.text("PlaybackStatus"), "Playing");
  EXPECT_EQ(desktop.number("Rate"), 1.5);
  EXPECT_GE(desktop.position(), 12000000);
  EXPECT_EQ(desktop.metadata_text().find("xesam:artist"), std::string::npos);
  EXPECT_EQ(desktop.metadata_text().find("xesam:album"), std::string::npos);
  EXPECT_EQ(desktop.metadata_text().find("mpris:length"), std::string::npos);

  // A jump in the same track is told with Seeked; the playing position moving on is not.
  update({{"title", "Episode 3"}, {"subtitle", ""}, {"position", 300}, {"playing", true}, {"rate", 1.5}});
  update({{"title", "Episode 3"}, {"subtitle", ""}, {"position", 300}, {"playing", true}, {"rate", 1.5}});
  desktop.settle_signals();
  EXPECT_EQ(desktop.seeked, std::vector<int64_t>{300000000});

  // A record without a title is refused and leaves everything as it was.
  auto before = desktop.metadata_text();
  EXPECT_EQ(update({{"subtitle", "x"}})->error().value_or(""),
            "invalid args `info` for command `now_playing_update`: missing field `title`");
  EXPECT_EQ(desktop.metadata_text(), before);
  EXPECT_EQ(desktop.text("PlaybackStatus"), "Playing");

  EXPECT_EQ(call("now_playing_clear")->value(), json(nullptr));
  EXPECT_TRUE(desktop.wait_player(false));
  EXPECT_FALSE(media->targets);
  EXPECT_FALSE(media->info);

  // The next update registers the player again.
  update({{"title", "Movie"}});
  EXPECT_TRUE(desktop.wait_player(true));
  EXPECT_EQ(desktop.text("PlaybackStatus"), "Paused");
}

TEST_F(NowPlaying, MediaKeysBecomeRemoteEvents) {
  update({{"title", "Movie"}, {"duration", 100}, {"position", 5}, {"playing", true}});
  ASSERT_TRUE(desktop.wait_player(true));
  GVariant *track = desktop.entry("mpris:trackid");
  ASSERT_TRUE(track);
  std::string track_id = g_variant_get_string(track, nullptr);
  g_variant_unref(track);

  struct Press {
    const char *method;
    GVariant *params;
  } presses[] = {
      {"Play", nullptr},
      {"Pause", nullptr},
      {"PlayPause", nullptr},
      {"Stop", nullptr},
      {"Next", nullptr},
      {"Previous", nullptr},
      {"Seek", g_variant_new("(x)", gint64(3000000))},   // any forward offset is a 10 s skip
      {"Seek", g_variant_new("(x)", gint64(-60000000))}, // any backward one is -10 s
      {"SetPosition", g_variant_new("(ox)", track_id.c_str(), gint64(42500000))},
      {"SetPosition", g_variant_new("(ox)", "/com/marovex/quillmar/track/0", gint64(1000000))}, // stale track
      {"SetPosition", g_variant_new("(ox)", track_id.c_str(), gint64(-1))},                     // before the start
      {"SetPosition", g_variant_new("(ox)", track_id.c_str(), gint64(101000000))},              // past the end
  };
  for (auto &p : presses) EXPECT_TRUE(desktop.press(p.method, p.params)) << p.method;

  EXPECT_EQ(json(events), json::parse(R"([
    {"command":"play"}, {"command":"pause"}, {"command":"toggle"}, {"command":"pause"},
    {"command":"next"}, {"command":"previous"},
    {"command":"skip","seconds":10}, {"command":"skip","seconds":-10},
    {"command":"seek","position":42.5}
  ])"));
  EXPECT_TRUE(events[6]["seconds"].is_number_integer());

  // Once cleared, the keys reach nothing.
  call("now_playing_clear");
  ASSERT_TRUE(desktop.wait_player(false));
  EXPECT_FALSE(desktop.press("Play"));
  EXPECT_EQ(events.size(), 9u);
}

std::string png(int width, int height, guint32 rgba) {
  GdkPixbuf *p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(p, rgba);
  gchar *buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buf, &size, "png", nullptr, nullptr);
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(p);
  return out;
}

// The width of the image a file: address names.
int image_width(const std::string &uri) {
  gchar *path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!path) return -1;
  GdkPixbuf *p = gdk_pixbuf_new_from_file(path, nullptr);
  g_free(path);
  if (!p) return -1;
  int w = gdk_pixbuf_get_width(p);
  g_object_unref(p);
  return w;
}

TEST_F(NowPlaying, ArtworkFollowsTheCurrentUrlAndNeverShowsIt) {
  qm::testing::ImageServer server;
  server.serve("/Items/old/Images/Primary", png(7, 7, 0xff0000ff));
  server.serve("/Items/new/Images/Primary", png(11, 5, 0x00ff00ff));
  server.serve("/Items/broken/Images/Primary", "this is not an image");
  auto old_url = server.url("/Items/old/Images/Primary", "api_key=SECRET-TOKEN-old");
  auto new_url = server.url("/Items/new/Images/Primary", "api_key=SECRET-TOKEN-new");
  auto broken_url = server.url("/Items/broken/Images/Primary", "api_key=SECRET-TOKEN-broken");

  // The old image is slow: it only arrives after the URL has moved on and the new one is shown.
  server.hold("/Items/old/Images/Primary");
  server.hold("/Items/new/Images/Primary");
  update({{"title", "A"}, {"artworkUrl", old_url}});
  ASSERT_TRUE(server.wait_request("/Items/old/Images/Primary"));
  update({{"title", "B"}, {"artworkUrl", new_url}});
  ASSERT_TRUE(server.wait_request("/Items/new/Images/Primary"));
  EXPECT_EQ(desktop.art_url(), ""); // no artwork until the new image is in
  server.release("/Items/new/Images/Primary");
  ASSERT_TRUE(wait_settled(new_url, true));
  auto shown = desktop.art_url();
  ASSERT_EQ(shown.rfind("file://", 0), 0u) << shown;
  EXPECT_EQ(image_width(shown), 11);

  server.release("/Items/old/Images/Primary");
  ASSERT_TRUE(wait_settled(old_url, false));
  EXPECT_EQ(desktop.art_url(), shown);
  EXPECT_EQ(artwork_files().size(), 1u); // the late image left no file behind

  auto meta = desktop.metadata_text();
  for (const char *leak : {"SECRET-TOKEN", "api_key", "127.0.0.1", "Items"})
    EXPECT_EQ(meta.find(leak), std::string::npos) << leak << " in " << meta;

  // The same URL again fetches nothing and keeps the image.
  update({{"title", "B, later"}, {"artworkUrl", new_url}, {"position", 30}});
  EXPECT_EQ(server.requests("/Items/new/Images/Primary"), 1);
  EXPECT_EQ(desktop.art_url(), shown);

  // Bytes that are not an image give no artwork.
  update({{"title", "C"}, {"artworkUrl", broken_url}});
  ASSERT_TRUE(wait_settled(broken_url, true));
  EXPECT_EQ(desktop.art_url(), "");
  EXPECT_TRUE(artwork_files().empty());

  // A record without a URL after one with it removes the artwork, and its file.
  settled.clear();
  update({{"title", "B"}, {"artworkUrl", new_url}});
  ASSERT_TRUE(wait_settled(new_url, true));
  ASSERT_NE(desktop.art_url(), "");
  update({{"title", "B"}});
  EXPECT_EQ(desktop.art_url(), "");
  EXPECT_TRUE(artwork_files().empty());
}

} // namespace

int main(int argc, char **argv) {
  // The artwork goes to the data folder: keep it in a throw-away one.
  char dir[] = "/tmp/qm-media-test-XXXXXX";
  g_data_home = mkdtemp(dir);
  setenv("XDG_DATA_HOME", g_data_home.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(g_data_home, ec);
  return rc;
}
