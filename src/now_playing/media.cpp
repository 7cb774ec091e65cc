#include "now_playing/media.hpp"

#include <cmath>
#include <random>
#include <system_error>

#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk/app.hpp"
#include "bridge/channels.hpp"
#include "common/gobject.hpp"
#include "common/main_thread.hpp"
#include "platform/dbus/mpris.hpp"

namespace qm::media {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Cover images are small; a body beyond this is not one and is not kept in memory.
constexpr size_t kMaxImageBytes = 32u << 20;

size_t collect(char *data, size_t size, size_t count, void *out) {
  auto *body = static_cast<std::string *>(out);
  size_t n = size * count;
  if (body->size() + n > kMaxImageBytes) return 0; // ends the transfer as a failure
  body->append(data, n);
  return n;
}

// The image's bytes; nothing when it cannot be fetched or the status is not a success.
std::optional<std::string> http_get(const std::string &url) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return std::nullopt;
  CURL *curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillmar Desktop");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status < 200 || status > 299) return std::nullopt;
  return body;
}

void remove_file(const std::optional<fs::path> &file) {
  std::error_code ec;
  if (file) fs::remove(*file, ec);
}

// Decodes the bytes and keeps the picture as a PNG file of our own: the desktop reads the
// file, never the address it came from. Nothing when the bytes are not an image.
std::optional<fs::path> store_image(const std::string &bytes, const fs::path &folder) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar *>(bytes.data()), bytes.size(),
                                    nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  GdkPixbuf *pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr; // the loader's
  std::optional<fs::path> file;
  if (pixbuf) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, "artwork-%016llx.png", static_cast<unsigned long long>(rng()));
    fs::path target = folder / name;
    if (gdk_pixbuf_save(pixbuf, target.c_str(), "png", nullptr, nullptr)) file = target;
    else remove_file(target);
  }
  return file;
}

// Main thread: the second half of a fetch.
void settle(const std::shared_ptr<MediaState> &state, const std::string &url, std::optional<fs::path> file) {
  std::function<void(const std::string &, bool)> told;
  bool taken = false;
  {
    std::lock_guard lock(state->mu);
    told = state->artwork_settled;
    if (state->artwork_url != url) {
      remove_file(file); // a late answer for an address that is no longer shown
    } else {
      taken = true;
      if (state->artwork != file) remove_file(state->artwork);
      state->artwork = std::move(file);
      if (state->info) state->publish(*state->info);
    }
  }
  if (told) told(url, taken);
}

void start_fetch(shell::App &app, const std::shared_ptr<MediaState> &state, const std::string &url) {
  fs::path folder;
  try {
    folder = app.data_dir() / "now-playing";
  } catch (const std::exception &) {
    return; // nowhere to keep the image: Now Playing goes without it
  }
  app.runtime().spawn_blocking([&app, state, url, folder] {
    auto body = http_get(url);
    if (!body) return;
    auto file = store_image(*body, folder);
    app.run_on_main_thread([state, url, file] { settle(state, url, file); });
  });
}

// What the page's media keys mean to the page.
std::optional<json> remote_event(const mpris::Command &c) {
  using Kind = mpris::Command::Kind;
  switch (c.kind) {
  case Kind::Play: return remote_command("play");
  case Kind::Pause:
  case Kind::Stop: return remote_command("pause"); // stop keeps the video loaded
  case Kind::PlayPause: return remote_command("toggle");
  case Kind::Next: return remote_command("next");
  case Kind::Previous: return remote_command("previous");
  // The desktop's offset only picks the direction; the step is always ten seconds.
  case Kind::Seek: return c.offset == 0 ? std::nullopt : std::optional(remote_skip(c.offset > 0 ? 10 : -10));
  case Kind::SetPosition: return remote_seek(c.position);
  }
  return std::nullopt;
}

// Only our own copy of the image is named on the bus: the page's artwork URL carries the
// user's token, and every program on the session bus can read the track.
mpris::Track track_of(const NowPlaying &info, const std::optional<fs::path> &artwork) {
  mpris::Track t{info.title,    info.subtitle, info.album, info.duration,
                 info.position, info.playing,  info.rate,  std::nullopt};
  if (artwork) {
    g_autofree gchar *uri = g_filename_to_uri(artwork->c_str(), nullptr, nullptr);
    if (uri) t.art_url = uri;
  }
  return t;
}

void drop_artwork(MediaState &state) {
  remove_file(state.artwork);
  state.artwork.reset();
}

} // namespace

MediaState::MediaState(RemoteSink sink) : remote(std::move(sink)) {}

MediaState::~MediaState() {
  targets.reset();
  remove_file(artwork);
}

void MediaState::publish(const NowPlaying &record) {
  if (targets) targets->publish(track_of(record, artwork));
}

void update(shell::App &app, const std::shared_ptr<MediaState> &state, NowPlaying info) {
  assert_main_thread();
  std::lock_guard lock(state->mu);
  if (!state->targets) {
    RemoteSink sink = state->remote;
    if (!sink) sink = [&app](const json &event) { channels::send(app, channels::Channel::Remote, event); };
    state->targets = std::make_unique<mpris::Player>([sink = std::move(sink)](const mpris::Command &c) {
      if (auto event = remote_event(c)) sink(*event);
    });
  }
  if (info.artwork_url != state->artwork_url) {
    state->artwork_url = info.artwork_url;
    drop_artwork(*state);
    if (info.artwork_url) start_fetch(app, state, *info.artwork_url);
  }
  state->publish(info);
  state->info = std::move(info);
}

void clear(const std::shared_ptr<MediaState> &state) {
  assert_main_thread();
  std::lock_guard lock(state->mu);
  state->targets.reset();
  drop_artwork(*state);
  state->artwork_url.reset();
  state->info.reset();
}

json remote_command(const char *command) { return json{{"command", command}}; }

json remote_skip(int seconds) { return json{{"command", "skip"}, {"seconds", seconds}}; }

json remote_seek(double position) {
  json event{{"command", "seek"}};
  event["position"] = std::isfinite(position) ? json(position) : json(nullptr);
  return event;
}

} // namespace qm::media
