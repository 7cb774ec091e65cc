#pragma once
// The libmpv player as the rest of the shell sees it: one player for the whole run, made before
// the main window, driven by the page through its commands, reporting through its events, which
// libmpv's wakeups bring to the main thread, and drawing through the video view.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mpv/client.h>
#include <mpv/render.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/app.hpp"
#include "platform/gtk/window.hpp"

namespace qm::gl {
class VideoView;
}

namespace qm::mpv {

class Mpv;
using gl::VideoView;

// Two slots, each behind its own mutex, held only to copy or store the pointer (and, at
// exit, while "stop" is sent). Filled at start-up by `start` and `attach`.
struct MpvState {
  std::mutex player_mu;
  std::shared_ptr<Mpv> player;
  std::mutex view_mu;
  std::shared_ptr<VideoView> view;
  // Why the start failed; every command fails with it.
  std::string failure;

  // Throws CommandError with the reason the start failed, or "libmpv is not running" when
  // there is no player for another reason.
  std::shared_ptr<Mpv> get_player();
};

struct MpvOption {
  const char *name;
  const char *value;
};

// Applied before initialisation, in this order.
inline constexpr std::array<MpvOption, 22> MPV_OPTIONS{{
    {"vo", "libmpv"},
    {"hwdec", "auto-safe"},
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"osc", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"terminal", "no"},
    {"idle", "yes"},
    {"keep-open", "no"},
    {"force-seekable", "yes"},
    {"cache", "yes"},
    {"demuxer-max-bytes", "150MiB"},
    {"demuxer-max-back-bytes", "50MiB"},
    {"audio-client-name", "Quillmar"},
    {"user-agent", "Quillmar Desktop"},
    {"sub-auto", "no"},
    {"sid", "no"},
    {"sub-font-size", "46"},
    {"sub-border-size", "2.5"},
    {"sub-shadow-offset", "1"},
}};

struct ObservedProperty {
  const char *name;
  mpv_format format;
};

// Observed after initialisation; a row's index is its reply id.
inline constexpr std::array<ObservedProperty, 14> OBSERVED_PROPERTIES{{
    {"time-pos", MPV_FORMAT_DOUBLE},
    {"duration", MPV_FORMAT_DOUBLE},
    {"pause", MPV_FORMAT_FLAG},
    {"paused-for-cache", MPV_FORMAT_FLAG},
    {"seeking", MPV_FORMAT_FLAG},
    {"demuxer-cache-time", MPV_FORMAT_DOUBLE},
    {"speed", MPV_FORMAT_DOUBLE},
    {"mute", MPV_FORMAT_FLAG},
    {"volume", MPV_FORMAT_DOUBLE},
    {"aid", MPV_FORMAT_STRING},
    {"sid", MPV_FORMAT_STRING},
    {"track-list", MPV_FORMAT_NONE},
    {"video-codec", MPV_FORMAT_STRING},
    {"hwdec-current", MPV_FORMAT_STRING},
}};

// The page's engine is the only caller; these are the commands it sends, and the
// properties it may set (directly, through "set"/"cycle", or as per-file options of
// "loadfile"). Everything else is refused before libmpv sees it, because libmpv can be
// told to run programs, load scripts, write files or open sockets.
bool command_allowed(std::string_view name);
bool property_allowed(std::string_view name);

// The addresses "loadfile", "sub-add" and "audio-add" may open: http and https addresses, and
// files strictly below `downloads` once their links are followed. The file's resolved path,
// the address unchanged, or nothing for anything else (libmpv's other protocols can make
// pictures, files and sockets of their own).
std::optional<std::string> allowed_source(std::string_view address, const std::filesystem::path &downloads);

// Success for codes of 0 or more; otherwise throws CommandError "<name>: <libmpv's text>".
void mpv_check(int code, std::string_view name);

// "a NUL byte in " and the text in double quotes, escaped, with the NUL written \0.
std::string nul_byte_text(std::string_view text);

class Mpv {
 public:
  // Creates, configures, initialises and observes; local files are played only from
  // `downloads`. Throws std::runtime_error with the reason. A rejected option is written to
  // standard error and skipped.
  static std::shared_ptr<Mpv> create(std::filesystem::path downloads, std::span<const MpvOption> options = MPV_OPTIONS);

  // Throws CommandError with the page's text.
  void command(const std::vector<std::string> &args);
  void set_property(const std::string &name, const std::string &value);
  // Never fails: no value, or a name libmpv does not know, is nothing.
  std::optional<std::string> get_property(const std::string &name) const;
  // The same in one reading of the whole value: maps, lists, texts made UTF-8, numbers (null
  // where not finite) and flags.
  std::optional<nlohmann::json> get_property_tree(const std::string &name) const;

  // Main thread. The render context the video view draws through, made on the first call with
  // the view's parameters and kept until the player goes; nullptr while libmpv refuses them.
  mpv_render_context *render_context(mpv_render_param *params);

  // Runs `wake` on libmpv's own threads whenever events are waiting; it must only queue work
  // (libmpv may not be called from it). Empty for none. Once this returns, the previous
  // function no longer runs.
  void set_wakeup(std::function<void()> wake);

  mpv_handle *handle() const { return handle_; }
  // Whether this libmpv's "loadfile" has the playlist index argument of newer versions.
  bool loadfile_takes_index() const { return loadfile_index_; }

  // Frees the render context, then terminates the handle. With an OpenGL context, whoever
  // draws makes it current first.
  ~Mpv();
  Mpv(const Mpv &) = delete;
  Mpv &operator=(const Mpv &) = delete;

 private:
  Mpv(mpv_handle *h, bool loadfile_index, std::filesystem::path downloads)
      : handle_(h), loadfile_index_(loadfile_index), downloads_(std::move(downloads)) {}
  static void on_wakeup(void *self);

  mpv_handle *handle_;
  bool loadfile_index_;
  std::filesystem::path downloads_;
  mpv_render_context *render_ = nullptr;
  std::function<void()> wake_;
};

// Main thread. Makes the player of the run, which plays local files only from `downloads`, and
// keeps it in the application's MpvState; or writes why it could not to standard error and
// keeps that as the state's failure. Whether the player exists.
bool start(shell::App &app, std::filesystem::path downloads);

// Main thread. The started player's events go to the main window's page from now on, and its
// hidden video view is put under it. Does nothing without a player.
void attach(shell::App &app, shell::Window &main_window);

// Body of mpv_set_video_visible; the change is queued for the main thread.
void set_video_visible(shell::App &app, MpvState &state, bool visible);

// The run-event handler: at exit the player is told to stop, once.
void stop_on_exit(shell::App &app, shell::RunEvent event);

// The window-event handler: the video view follows the display scale.
void scale_changed(shell::Window &window, const shell::WindowEvent &event);

} // namespace qm::mpv
