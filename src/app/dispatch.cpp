/*
 * Takes a call by its name to the function that answers it. route_call tries the built-in names
 * first and then dispatch_command, which looks up the name's index in the contract's table and
 * takes the body at the same index of kBodies. run_body runs it and turns what it returns or
 * throws into the reply. Synchronous commands run on the calling thread, except the download and
 * file ones, which go through the download store's queue once that store exists; the others run on
 * the runtime's blocking workers.
 */
#include "app/dispatch.hpp"

#include <array>
#include <variant>

#include "bridge/args.hpp"
#include "bridge/contract.hpp"
#include "builtins/builtins.hpp"
#include "discovery/discovery.hpp"
#include "downloads/downloads.hpp"
#include "files/files.hpp"
#include "app/links.hpp"
#include "common/log.hpp"
#include "now_playing/media.hpp"
#include "player/mpv.hpp"
#include "nearby/shell/nearby_call.hpp"
#include "secrets/secrets.hpp"
#include "app/update.hpp"
#include "platform/gtk/window.hpp"

namespace qm {
namespace {

using nlohmann::json;
using shell::App;
using shell::Invocation;

// Fetches a shared object that may not be set up yet. The error names the command and becomes the
// call's rejection. The returned pointer keeps the object alive while the body holds it, on
// whichever thread that is.
template <class T> std::shared_ptr<T> state(App &app, std::string_view command) {
  auto s = app.state<T>();
  if (!s) throw CommandError("The command " + std::string(command) + " cannot run before the application is set up.");
  return s;
}

// The reader for download_start's task argument. Fields are read in the order id, url,
// destination, so when several are missing the first of them is named. Other keys are ignored.
downloads::StartArgs read_start_args(const json &v) {
  if (!v.is_object()) throw TypeMismatch("invalid type: " + json_read::describe(v) + ", expected struct StartArgs");
  auto field = [&](const char *key) -> const json & {
    auto it = v.find(key);
    if (it == v.end()) throw TypeMismatch(std::string("missing field `") + key + "`");
    return *it;
  };
  downloads::StartArgs a;
  a.id = json_read::string(field("id"));
  a.url = json_read::string(field("url"));
  a.destination = json_read::string(field("destination"));
  // Missing and null headers mean the same: the field keeps its default.
  if (auto it = v.find("headers"); it != v.end() && !it->is_null()) a.headers = json_read::string_map(*it);
  return a;
}

// Only the title is required. A text that is missing or null becomes an empty optional.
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
  // Unlike the texts, only a missing number takes the fallback; a null goes to json_read::number
  // like any other value.
  auto opt_number = [&](const char *key, double fallback) {
    auto f = v.find(key);
    return f == v.end() ? fallback : json_read::number(*f);
  };
  n.subtitle = opt_string("subtitle");
  n.album = opt_string("album");
  n.artwork_url = opt_string("artworkUrl");
  n.duration = opt_number("duration", 0);
  n.position = opt_number("position", 0);
  // Without the key the default of NowPlaying stays.
  if (auto f = v.find("playing"); f != v.end()) n.playing = json_read::boolean(*f);
  n.rate = opt_number("rate", 1.0);
  return n;
}

// Every command reads its arguments in the table's order, the injected ones first, and
// either returns its answer or throws CommandError.
using Body = json (*)(App &, Invocation &);
// A body whose answer has objects with a fixed order of keys.
using OrderedBody = nlohmann::ordered_json (*)(App &, Invocation &);
using AnyBody = std::variant<Body, OrderedBody>;

// Answers with the state it asked for and does not read it back: a window that was not fullscreen
// gives true.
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

// A plain query, so a missing window or a failing one reads as false where the toggle would give
// an error.
json desktop_is_fullscreen(App &, Invocation &call) {
  try {
    return call.window && call.window->is_fullscreen();
  } catch (const std::exception &) {
    return false;
  }
}

json desktop_take_links(App &app, Invocation &) {
  auto pending = state<links::PendingLinks>(app, "desktop_take_links");
  return links::take(*pending);
}

// The page is about to show pages of this origin in a frame of its own (an extension's page).
json desktop_allow_frame(App &, Invocation &call) {
  Args a(call.args, "desktop_allow_frame");
  const auto origin = a.get("origin", json_read::string);
  // Only an origin as such, of the web: never the application's own scheme, a file or a path.
  if (origin.empty() || shell::web_origin(origin.c_str()) != origin) a.refuse("origin", "not an http or https origin");
  if (!call.window) throw CommandError("The calling window is gone.");
  call.window->allow_frame_origin(origin);
  return nullptr;
}

nlohmann::ordered_json update_check(App &app, Invocation &) {
  auto pending = state<update::PendingUpdate>(app, "update_check");
  return update::check(app, *pending);
}
// What update::download returns is the command's answer; its events go out separately through the
// callback, which refers to app and so must not outlive it.
json update_download(App &app, Invocation &) {
  auto pending = state<update::PendingUpdate>(app, "update_download");
  return update::download(app, *pending, [&app](const json &event) { update::send_event(app, event); });
}
json update_install_and_relaunch(App &app, Invocation &) {
  auto pending = state<update::PendingUpdate>(app, "update_install_and_relaunch");
  return update::install_and_relaunch(app, *pending);
}

// The state is fetched before the arguments are read, so before set-up that is the error reported,
// even if the arguments are wrong as well.
json mpv_command(App &app, Invocation &call) {
  auto mpv_state = state<mpv::MpvState>(app, "mpv_command");
  auto args = Args(call.args, "mpv_command").get("args", json_read::strings);
  mpv_state->get_player()->command(args);
  return nullptr;
}
json mpv_get_property(App &app, Invocation &call) {
  auto mpv_state = state<mpv::MpvState>(app, "mpv_get_property");
  auto name = Args(call.args, "mpv_get_property").get("name", json_read::string);
  auto value = mpv_state->get_player()->get_property(name);
  // A property without a value answers null and is no error.
  return value ? json(*value) : json(nullptr);
}
json mpv_set_property(App &app, Invocation &call) {
  auto mpv_state = state<mpv::MpvState>(app, "mpv_set_property");
  Args a(call.args, "mpv_set_property");
  auto name = a.get("name", json_read::string);
  auto value = a.get("value", json_read::string);
  mpv_state->get_player()->set_property(name, value);
  return nullptr;
}
json mpv_set_video_visible(App &app, Invocation &call) {
  // Read before the state is fetched, so a wrong argument is reported first.
  auto visible = Args(call.args, "mpv_set_video_visible").get("visible", json_read::boolean);
  // The temporary pointer from state lives until the end of this statement, which keeps the
  // reference good for the length of the call.
  mpv::set_video_visible(app, *state<mpv::MpvState>(app, "mpv_set_video_visible"), visible);
  return nullptr;
}

json now_playing_update(App &app, Invocation &call) {
  auto info = Args(call.args, "now_playing_update").get("info", read_now_playing);
  auto media = state<media::MediaState>(app, "now_playing_update");
  // The lambda holds media and info itself, since this function's locals may be gone when it runs;
  // it is mutable so that it can move info out. The null answer says nothing about how the update
  // went.
  app.run_on_main_thread(
      [&app, media, info = std::move(info)]() mutable { media::update(app, media, std::move(info)); });
  return nullptr;
}
json now_playing_clear(App &app, Invocation &) {
  auto media = state<media::MediaState>(app, "now_playing_clear");
  app.run_on_main_thread([media] { media::clear(media); });
  return nullptr;
}

json download_start(App &app, Invocation &call) {
  auto d = state<downloads::Downloads>(app, "download_start");
  d->start(app, Args(call.args, "download_start").get("task", read_start_args));
  return nullptr;
}

// One body for four commands, told apart by the template argument, which also names the command in
// errors. The last branch is finish and has no test of its own, so any other name bound to this
// template would finish the download: a further command needs its own branch before it.
template <const char *Name> json download_by_id(App &app, Invocation &call) {
  auto d = state<downloads::Downloads>(app, Name);
  auto id = Args(call.args, Name).get("id", json_read::string);
  std::string_view name = Name;
  if (name == "download_pause") d->pause(id);
  else if (name == "download_resume") d->resume(app, id);
  else if (name == "download_stop") d->stop(id);
  else d->finish(id);
  return nullptr;
}
// Named arrays, because a string literal cannot be a template argument.
constexpr char kPause[] = "download_pause", kResume[] = "download_resume", kStop[] = "download_stop",
               kFinish[] = "download_finish";

nlohmann::ordered_json download_existing(App &app, Invocation &) {
  return state<downloads::Downloads>(app, "download_existing")->existing(app);
}

// Works like download_by_id, with remove as the branch without a test: a name bound here without a
// branch of its own would remove the path. Size, read_text and list_dirs answer with a value, the
// other two with null.
template <const char *Name> json files_by_path(App &app, Invocation &call) {
  namespace files = downloads::files;
  auto d = state<downloads::Downloads>(app, Name);
  auto path = Args(call.args, Name).get("path", json_read::string);
  std::string_view name = Name;
  if (name == "files_size") return files::size(*d, path);
  if (name == "files_read_text") return files::read_text(*d, path);
  if (name == "files_list_dirs") return files::list_dirs(*d, path);
  if (name == "files_ensure_dir") files::ensure_dir(*d, path);
  else files::remove(*d, path);
  return nullptr;
}
constexpr char kSize[] = "files_size", kReadText[] = "files_read_text", kListDirs[] = "files_list_dirs",
               kEnsureDir[] = "files_ensure_dir", kRemove[] = "files_remove";

json files_disk_space(App &app, Invocation &) {
  return downloads::files::disk_space(*state<downloads::Downloads>(app, "files_disk_space"));
}
json files_write_text(App &app, Invocation &call) {
  auto d = state<downloads::Downloads>(app, "files_write_text");
  Args a(call.args, "files_write_text");
  auto path = a.get("path", json_read::string);
  auto text = a.get("text", json_read::string);
  downloads::files::write_text(*d, path, text);
  return nullptr;
}
json files_fetch(App &app, Invocation &call) {
  auto d = state<downloads::Downloads>(app, "files_fetch");
  Args a(call.args, "files_fetch");
  auto url = a.get("url", json_read::string);
  auto path = a.get("path", json_read::string);
  // The url and path are required; the headers may be left out.
  auto headers = a.optional("headers", json_read::string_map);
  return downloads::files::fetch(*d, url, path, headers);
}

json discovery_udp(App &, Invocation &call) {
  uint64_t limit = discovery::clamp_timeout(Args(call.args, "discovery_udp").get("timeoutMs", json_read::u64));
  // The receive loop blocks on the worker this asynchronous body already runs on.
  auto result = discovery::udp(limit);
  // The result holds either an error text or the answer; the text becomes the call's rejection.
  if (auto *error = std::get_if<std::string>(&result)) throw CommandError(*error);
  return discovery::to_json(std::get<discovery::UdpResult>(result));
}
nlohmann::ordered_json discovery_interfaces(App &, Invocation &) {
  return discovery::to_json(discovery::ipv4_interfaces());
}
json discovery_lan_probe(App &, Invocation &) { return discovery::lan_probe(); }
// Linux has no settings page that grants or denies local-network access.
json discovery_open_settings(App &, Invocation &) { return nullptr; }

// Carries a command within a command: the name and its argument array go on to nearby::call, so
// this one entry covers whatever that accepts.
json nearby_call(App &app, Invocation &call) {
  Args a(call.args, "nearby_call");
  auto cmd = a.get("cmd", json_read::string);
  json args = a.get("args", json_read::array);
  return nearby::call(app, std::move(cmd), std::move(args));
}

// The name does not find the body, the index does. It serves the compile-time check below and
// waits_on_files.
struct Binding {
  std::string_view name;
  AnyBody body;
};

// In the order of the contract's table, so that a command's index finds its body.
constexpr std::array kBodies{
    Binding{"desktop_toggle_fullscreen", desktop_toggle_fullscreen},
    Binding{"desktop_is_fullscreen", desktop_is_fullscreen},
    Binding{"desktop_take_links", desktop_take_links},
    Binding{"desktop_allow_frame", desktop_allow_frame},
    Binding{"update_check", update_check},
    Binding{"update_download", update_download},
    Binding{"update_install_and_relaunch", update_install_and_relaunch},
    Binding{"mpv_command", mpv_command},
    Binding{"mpv_get_property", mpv_get_property},
    Binding{"mpv_set_property", mpv_set_property},
    Binding{"mpv_set_video_visible", mpv_set_video_visible},
    Binding{"now_playing_update", now_playing_update},
    Binding{"now_playing_clear", now_playing_clear},
    Binding{"download_start", download_start},
    Binding{"download_pause", download_by_id<kPause>},
    Binding{"download_resume", download_by_id<kResume>},
    Binding{"download_stop", download_by_id<kStop>},
    Binding{"download_finish", download_by_id<kFinish>},
    Binding{"download_existing", download_existing},
    Binding{"files_size", files_by_path<kSize>},
    Binding{"files_read_text", files_by_path<kReadText>},
    Binding{"files_list_dirs", files_by_path<kListDirs>},
    Binding{"files_disk_space", files_disk_space},
    Binding{"files_ensure_dir", files_by_path<kEnsureDir>},
    Binding{"files_write_text", files_write_text},
    Binding{"files_remove", files_by_path<kRemove>},
    Binding{"files_fetch", files_fetch},
    Binding{"discovery_udp", discovery_udp},
    Binding{"discovery_interfaces", discovery_interfaces},
    Binding{"discovery_lan_probe", discovery_lan_probe},
    Binding{"discovery_open_settings", discovery_open_settings},
    Binding{"nearby_call", nearby_call},
    Binding{"secrets_load", secrets::secrets_load},
    Binding{"secrets_set", secrets::secrets_set},
    Binding{"secrets_remove", secrets::secrets_remove},
};

// Evaluated at compile time. The counts are compared first, so the loop cannot run past the end of
// the contract's table. Swapping update_check and update_download, for example, makes the names at
// index 4 differ and stops the build.
constexpr bool bodies_follow_contract() {
  if (kBodies.size() != bridge::kCommandCount) return false;
  for (std::size_t i = 0; i < kBodies.size(); ++i)
    if (kBodies[i].name != bridge::kCommands[i].name) return false;
  return true;
}
static_assert(bodies_follow_contract(), "every command of the contract has its body, in the same order");

// The place where a body's result or exception becomes an answer. Without the catches a failing
// body would leave the page without a reply, since on a queue or a worker no caller is waiting for
// the exception.
void run_body(App &app, Invocation &call, AnyBody body) {
  try {
    std::visit(
        [&](auto fn) {
          auto value = fn(app, call);
          // A json object sorts its keys, so an ordered answer must not be converted to one. The
          // body's return type picks the matching call at compile time.
          if constexpr (std::is_same_v<decltype(value), json>) call.reply->resolve(value);
          else call.reply->resolve_in_order(value);
        },
        body);
  } catch (const CommandError &e) {
    call.reply->reject(e.what());
  } catch (const std::exception &e) {
    call.reply->reject(e.what());
  }
}

// Goes by the prefix alone, so a new synchronous command with one of these prefixes is queued
// without any change here, and its body must be fit to run off the main thread.
bool waits_on_files(std::string_view name) { return name.starts_with("download_") || name.starts_with("files_"); }

} // namespace

// A built-in name wins over a command of the same name, and handle_builtin then takes the call
// over. An unknown name is rejected here, as dispatch_command leaves the reply alone for it.
void route_call(App &app, Invocation &call) {
  if (shell::is_builtin_name(call.name)) {
    shell::handle_builtin(app, call);
    return;
  }
  if (!dispatch_command(app, call)) call.reply->reject("Command " + call.name + " not found");
}

// For an unknown name command_index gives the count itself, one past the last valid index.
bool is_command(std::string_view name) { return bridge::command_index(name) != bridge::kCommandCount; }

// False means only that the name is unknown; the reply is then untouched and the caller has to
// answer. True means that the call was taken up, not that it succeeded or is answered yet: the
// body may still be waiting in a queue.
bool dispatch_command(App &app, Invocation &call) {
  std::size_t i = bridge::command_index(call.name);
  if (i == bridge::kCommandCount) return false;
  // The static_assert above makes one index good for both tables: update_check is entry 4 in each.
  AnyBody body = kBodies[i].body;
  if (bridge::kCommands[i].mode == bridge::Mode::Sync) {
    // The download and file commands wait on the disk and on the lock that transfers hold
    // while they save; the main thread must not. They keep their order in the store's queue
    // and answer from there, with the same answers.
    if (waits_on_files(kBodies[i].name))
      if (auto d = app.state<downloads::Downloads>()) {
        // The call is copied, because the caller's may be gone when its turn comes, and the lambda
        // is mutable because run_body takes it by non-const reference. app is only referred to and
        // has to outlive the queue.
        d->queue_command(app, [&app, call, body]() mutable { run_body(app, call, body); });
        return true;
      }
    // Download and file commands also come here while the store does not exist; their bodies then
    // fail in state, so the call is rejected and not lost.
    run_body(app, call, body);
    return true;
  }
  // Every mode but Sync may block, so it gets a worker and its own copy of the call. Two such
  // calls can overlap, and a page that needs an order has to wait for the first answer.
  app.runtime().spawn_blocking([&app, call, body]() mutable { run_body(app, call, body); });
  return true;
}

} // namespace qm
