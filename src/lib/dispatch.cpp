/*
 * Answers commands by name through the reply that travels with each call. dispatch_command looks
 * the name up in kCommands, and run_body then resolves the reply with the JSON the entry's body
 * returned, or rejects it with the text of the exception it threw. Rows marked async run as a task
 * on the app's runtime; the others finish on the calling thread before dispatch_command returns.
 * The bodies keep no state of their own here: they ask the app for it by type through state(),
 * which fails the command while that type is still absent.
 */
#include "dispatch.hpp"

#include <array>

#include "args.hpp"
#include "downloads.hpp"
#include "links.hpp"
#include "log.hpp"
#include "media.hpp"
#include "mpv.hpp"
#include "update.hpp"
#include "window.hpp"

namespace qm {
namespace {

using nlohmann::json;
using shell::App;
using shell::Invocation;

// Turns an absent state object into a CommandError that names the command, so callers can use the
// result without a null check. The shared_ptr keeps the object alive for as long as the body holds
// it.
template <class T> std::shared_ptr<T> state(App &app, std::string_view command) {
  auto s = app.state<T>();
  if (!s) throw CommandError("The command " + std::string(command) + " cannot run before the application is set up.");
  return s;
}

// Being noreturn lets a body declared to return json end with this call and no return statement.
[[noreturn]] void not_built(std::string_view command) {
  throw CommandError("The command " + std::string(command) + " is not available in this version yet.");
}

// Reads the three required fields in a fixed order, so an empty object is reported as missing `id`
// even though `url` and `destination` are absent too. Keys other than the four read here are
// ignored.
downloads::StartArgs read_start_args(const json &v) {
  if (!v.is_object()) throw TypeMismatch("invalid type: " + json_read::describe(v) + ", expected struct StartArgs");
  // Returns a reference into v rather than a copy, which is fine because v outlives every use of
  // it in this function.
  auto field = [&](const char *key) -> const json & {
    auto it = v.find(key);
    if (it == v.end()) throw TypeMismatch(std::string("missing field `") + key + "`");
    return *it;
  };
  downloads::StartArgs a;
  a.id = json_read::string(field("id"));
  a.url = json_read::string(field("url"));
  a.destination = json_read::string(field("destination"));
  // Absent and null both leave a.headers as StartArgs initialises it; only another value is read
  // as a map of strings.
  if (auto it = v.find("headers"); it != v.end() && !it->is_null()) a.headers = json_read::string_map(*it);
  return a;
}

// Only `title` is required. The optional fields differ on null: for the strings it counts as
// absent, while for the numbers and `playing` it is passed on to the json_read reader like any
// other value.
media::NowPlaying read_now_playing(const json &v) {
  if (!v.is_object()) throw TypeMismatch("invalid type: " + json_read::describe(v) + ", expected struct NowPlaying");
  auto it = v.find("title");
  if (it == v.end()) throw TypeMismatch("missing field `title`");
  media::NowPlaying n;
  n.title = json_read::string(*it);
  auto opt_string = [&](const char *key) -> std::optional<std::string> {
    auto f = v.find(key);
    if (f == v.end() || f->is_null()) return std::nullopt;
    return json_read::string(*f);
  };
  // The fallback stands in for a missing key only, so {"title":"x"} gives duration 0, position 0
  // and rate 1.0.
  auto opt_number = [&](const char *key, double fallback) {
    auto f = v.find(key);
    return f == v.end() ? fallback : json_read::number(*f);
  };
  n.subtitle = opt_string("subtitle");
  n.artwork_url = opt_string("artworkUrl");
  n.duration = opt_number("duration", 0);
  n.position = opt_number("position", 0);
  // Without the key, n.playing keeps the value NowPlaying starts with.
  if (auto f = v.find("playing"); f != v.end()) n.playing = json_read::boolean(*f);
  n.rate = opt_number("rate", 1.0);
  return n;
}

// Every command reads its arguments in the table's order, the injected ones first, and
// either returns its answer or throws CommandError.
using Body = json (*)(App &, Invocation &);

// Answers with the state it asked for, not one read back afterwards: a window that was not
// fullscreen gives true once set_fullscreen returns without throwing.
json desktop_toggle_fullscreen(App &, Invocation &call) {
  if (!call.window) throw CommandError("The calling window is gone.");
  auto &w = *call.window;
  bool now;
  try {
    now = w.is_fullscreen();
  } catch (const std::exception &e) {
    throw CommandError(e.what());
  }
  try {
    w.set_fullscreen(!now);
  } catch (const std::exception &e) {
    throw CommandError(e.what());
  }
  return !now;
}

// Unlike the toggle, this never rejects over the window: a window that is gone, or one whose query
// throws a standard exception, counts as not fullscreen.
json desktop_is_fullscreen(App &, Invocation &call) {
  try {
    return call.window && call.window->is_fullscreen();
  } catch (const std::exception &) {
    return false;
  }
}

json desktop_take_links(App &app, Invocation &) {
  // The local shared_ptr holds the queue that links::handle_link fills until take has returned.
  auto pending = state<links::PendingLinks>(app, "desktop_take_links");
  return links::take(*pending);
}

json update_check(App &app, Invocation &) {
  // The returned pointer is dropped; the call is here for its throw, so before setup the caller is
  // told about the setup first.
  state<update::PendingUpdate>(app, "update_check");
  not_built("update_check");
}
json update_download(App &app, Invocation &) {
  state<update::PendingUpdate>(app, "update_download");
  not_built("update_download");
}
json update_install_and_relaunch(App &app, Invocation &) {
  state<update::PendingUpdate>(app, "update_install_and_relaunch");
  not_built("update_install_and_relaunch");
}

json mpv_command(App &app, Invocation &call) {
  state<mpv::MpvState>(app, "mpv_command");
  Args(call.args, "mpv_command").get("args", json_read::strings);
  not_built("mpv_command");
}
json mpv_get_property(App &app, Invocation &call) {
  state<mpv::MpvState>(app, "mpv_get_property");
  Args(call.args, "mpv_get_property").get("name", json_read::string);
  not_built("mpv_get_property");
}
json mpv_set_property(App &app, Invocation &call) {
  state<mpv::MpvState>(app, "mpv_set_property");
  Args a(call.args, "mpv_set_property");
  a.get("name", json_read::string);
  a.get("value", json_read::string);
  not_built("mpv_set_property");
}
json mpv_set_video_visible(App &, Invocation &call) {
  Args(call.args, "mpv_set_video_visible").get("visible", json_read::boolean);
  not_built("mpv_set_video_visible");
}

json now_playing_update(App &, Invocation &call) {
  Args(call.args, "now_playing_update").get("info", read_now_playing);
  not_built("now_playing_update");
}
json now_playing_clear(App &, Invocation &) { not_built("now_playing_clear"); }

json download_start(App &app, Invocation &call) {
  state<downloads::Downloads>(app, "download_start");
  Args(call.args, "download_start").get("task", read_start_args);
  not_built("download_start");
}

// One body serves several commands that take a single `id`. The name is a template argument
// because Body is a plain function pointer and cannot carry a captured name.
template <const char *Name> json download_by_id(App &app, Invocation &call) {
  state<downloads::Downloads>(app, Name);
  Args(call.args, Name).get("id", json_read::string);
  not_built(Name);
}
// These are named arrays because a string literal cannot be a template argument, whereas an array
// with static storage can.
constexpr char kPause[] = "download_pause", kResume[] = "download_resume", kStop[] = "download_stop",
               kFinish[] = "download_finish";

json download_existing(App &app, Invocation &) {
  state<downloads::Downloads>(app, "download_existing");
  not_built("download_existing");
}

template <const char *Name> json files_by_path(App &app, Invocation &call) {
  state<downloads::Downloads>(app, Name);
  Args(call.args, Name).get("path", json_read::string);
  not_built(Name);
}
constexpr char kSize[] = "files_size", kReadText[] = "files_read_text", kListDirs[] = "files_list_dirs",
               kEnsureDir[] = "files_ensure_dir", kRemove[] = "files_remove";

json files_disk_space(App &app, Invocation &) {
  state<downloads::Downloads>(app, "files_disk_space");
  not_built("files_disk_space");
}
json files_write_text(App &app, Invocation &call) {
  state<downloads::Downloads>(app, "files_write_text");
  Args a(call.args, "files_write_text");
  a.get("path", json_read::string);
  a.get("text", json_read::string);
  not_built("files_write_text");
}
json files_fetch(App &app, Invocation &call) {
  state<downloads::Downloads>(app, "files_fetch");
  Args a(call.args, "files_fetch");
  a.get("url", json_read::string);
  a.get("path", json_read::string);
  a.optional("headers", json_read::string_map);
  not_built("files_fetch");
}

json discovery_udp(App &, Invocation &call) {
  Args(call.args, "discovery_udp").get("timeoutMs", json_read::u64);
  not_built("discovery_udp");
}
json discovery_interfaces(App &, Invocation &) { not_built("discovery_interfaces"); }
json discovery_lan_probe(App &, Invocation &) { not_built("discovery_lan_probe"); }
json discovery_open_settings(App &, Invocation &) { not_built("discovery_open_settings"); }

json nearby_call(App &, Invocation &call) {
  Args a(call.args, "nearby_call");
  a.get("cmd", json_read::string);
  // This is a key called "args" inside call.args, holding the inner call's own list, not call.args
  // itself.
  a.get("args", json_read::array);
  not_built("nearby_call");
}

struct Command {
  std::string_view name;
  bool async;
  Body body;
};

// The order of the rows does not affect the result as long as names are unique; with a duplicate,
// the first row would win.
constexpr std::array kCommands{
    Command{"desktop_toggle_fullscreen", false, desktop_toggle_fullscreen},
    Command{"desktop_is_fullscreen", false, desktop_is_fullscreen},
    Command{"desktop_take_links", false, desktop_take_links},
    Command{"update_check", true, update_check},
    Command{"update_download", true, update_download},
    Command{"update_install_and_relaunch", true, update_install_and_relaunch},
    Command{"mpv_command", false, mpv_command},
    Command{"mpv_get_property", false, mpv_get_property},
    Command{"mpv_set_property", false, mpv_set_property},
    Command{"mpv_set_video_visible", false, mpv_set_video_visible},
    Command{"now_playing_update", false, now_playing_update},
    Command{"now_playing_clear", false, now_playing_clear},
    Command{"download_start", false, download_start},
    Command{"download_pause", false, download_by_id<kPause>},
    Command{"download_resume", false, download_by_id<kResume>},
    Command{"download_stop", false, download_by_id<kStop>},
    Command{"download_finish", false, download_by_id<kFinish>},
    Command{"download_existing", false, download_existing},
    Command{"files_size", false, files_by_path<kSize>},
    Command{"files_read_text", false, files_by_path<kReadText>},
    Command{"files_list_dirs", false, files_by_path<kListDirs>},
    Command{"files_disk_space", false, files_disk_space},
    Command{"files_ensure_dir", false, files_by_path<kEnsureDir>},
    Command{"files_write_text", false, files_write_text},
    Command{"files_remove", false, files_by_path<kRemove>},
    Command{"files_fetch", true, files_fetch},
    Command{"discovery_udp", true, discovery_udp},
    Command{"discovery_interfaces", false, discovery_interfaces},
    Command{"discovery_lan_probe", false, discovery_lan_probe},
    Command{"discovery_open_settings", false, discovery_open_settings},
    Command{"nearby_call", true, nearby_call},
};

// The reply is resolved only after the body has returned, so a body that throws goes straight to
// reject.
void run_body(App &app, Invocation &call, Body body) {
  try {
    call.reply->resolve(body(app, call));
  } catch (const CommandError &e) {
    call.reply->reject(e.what());
  } catch (const std::exception &e) {
    call.reply->reject(e.what());
  }
}

} // namespace

// The length test spares the scan for names that cannot match. Its bounds come from the table,
// "files_size" with 10 and "update_install_and_relaunch" with 27, so a shorter or longer new name
// needs them widened or it is never found.
const Command *find_command(std::string_view name) {
  // Every name is 10 to 27 bytes long.
  if (name.size() < 10 || name.size() > 27) return nullptr;
  for (const auto &c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

// True means the name was recognised, not that the command succeeded; success or failure goes
// through the reply. On false the reply has not been touched.
bool dispatch_command(App &app, Invocation &call) {
  const Command *cmd = find_command(call.name);
  if (!cmd) return false;
  if (!cmd->async) {
    run_body(app, call, cmd->body);
    return true;
  }
  // The task gets its own copy of call, since the caller's may be gone by the time it runs. The
  // app is captured by reference and must outlive the task. The lambda is mutable because run_body
  // takes the invocation by non-const reference.
  app.runtime().spawn([&app, call, body = cmd->body]() mutable { run_body(app, call, body); });
  return true;
}

} // namespace qm
