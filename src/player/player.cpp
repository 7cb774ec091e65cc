// Creating the player and passing the page's commands and properties to it.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bridge/args.hpp"
#include "player/libmpv.hpp"
#include "player/mpv.hpp"
#include "common/main_thread.hpp"
#include "common/path.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace qm::mpv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kAllowedCommands[] = {
    "loadfile", "stop", "seek", "set", "cycle", "sub-add", "sub-remove", "audio-add", "frame-step",
};

constexpr std::string_view kAllowedProperties[] = {
    "pause", "force-media-title", "speed",          "mute",      "volume",      "aid", "sid",
    "vid",   "panscan",           "sub-visibility", "sub-delay", "audio-delay",
};

// The commands whose first argument libmpv opens as a source.
constexpr std::string_view kSourceCommands[] = {"loadfile", "sub-add", "audio-add"};

// Per-file options of "loadfile" besides the settable properties.
constexpr std::string_view kAllowedFileOptions[] = {"start", "end"};

template <size_t N> bool among(const std::string_view (&list)[N], std::string_view name) {
  for (auto item : list)
    if (item == name) return true;
  return false;
}

[[noreturn]] void refuse(std::string_view name, const char *what) {
  throw CommandError(std::string(name) + ": " + what);
}

bool is_integer(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// libmpv reads the option text of "loadfile" as key=value pairs separated by commas, where
// a value may be quoted ("..." or [...]) or length-prefixed (%n%). Without those forms the
// text splits exactly as libmpv splits it, so every key it will apply is checked here.
void check_file_options(std::string_view text) {
  if (text.find_first_of("\"[]%") != std::string_view::npos) refuse("loadfile", "quoted options not allowed");
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    auto key = item.substr(0, item.find('='));
    if (!property_allowed(key) && !among(kAllowedFileOptions, key)) refuse(key, "option not allowed");
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

// Libmpv 0.35's loadfile is "loadfile <url> [<flags> [<options>]]"; newer versions put a
// playlist index before the options. The page always sends the index; it is dropped here
// when this libmpv has no such argument. An option text is never a bare integer, so the
// index is recognised without doubt.
// A local file is sent as the path that was checked, so that libmpv opens no other.
std::vector<std::string> vetted(bool takes_index, const fs::path &downloads, std::vector<std::string> args) {
  if (args.empty()) return args; // libmpv answers an empty command itself
  const std::string name = args[0];
  if (!command_allowed(name)) refuse(name, "command not allowed");
  if ((name == "set" || name == "cycle") && args.size() > 1 && !property_allowed(args[1]))
    refuse(args[1], "property not allowed");
  if (among(kSourceCommands, name) && args.size() > 1) {
    auto source = allowed_source(args[1], downloads);
    if (!source) refuse(name, "only http and https addresses and files in the downloads folder can be opened");
    args[1] = std::move(*source);
  }
  if (name == "loadfile") {
    if (!takes_index && args.size() >= 4 && is_integer(args[3])) args.erase(args.begin() + 3);
    size_t options_at = takes_index ? 4 : 3;
    if (args.size() > options_at) check_file_options(args[options_at]);
  }
  return args;
}

void check_no_nul(const std::string &text) {
  if (text.find('\0') != std::string::npos) throw CommandError(nul_byte_text(text));
}

bool loadfile_has_index(mpv_handle *h) {
  mpv_node list;
  if (mpv_get_property(h, "command-list", MPV_FORMAT_NODE, &list) < 0) return false;
  auto field = [](const mpv_node &map, const char *key) -> const mpv_node * {
    if (map.format != MPV_FORMAT_NODE_MAP) return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
      if (std::strcmp(map.u.list->keys[i], key) == 0) return &map.u.list->values[i];
    return nullptr;
  };
  bool found = false;
  if (list.format == MPV_FORMAT_NODE_ARRAY) {
    for (int i = 0; i < list.u.list->num && !found; ++i) {
      const mpv_node &cmd = list.u.list->values[i];
      auto *name = field(cmd, "name");
      if (!name || name->format != MPV_FORMAT_STRING || std::strcmp(name->u.string, "loadfile") != 0) continue;
      auto *args = field(cmd, "args");
      if (!args || args->format != MPV_FORMAT_NODE_ARRAY) break;
      for (int j = 0; j < args->u.list->num; ++j) {
        auto *arg = field(args->u.list->values[j], "name");
        if (arg && arg->format == MPV_FORMAT_STRING && std::strcmp(arg->u.string, "index") == 0) found = true;
      }
      break;
    }
  }
  mpv_free_node_contents(&list);
  return found;
}

json tree_of(const mpv_node &node) {
  switch (node.format) {
  case MPV_FORMAT_STRING: return utf8::repair(node.u.string ? node.u.string : "");
  case MPV_FORMAT_FLAG: return node.u.flag != 0;
  case MPV_FORMAT_INT64: return node.u.int64;
  case MPV_FORMAT_DOUBLE: return std::isfinite(node.u.double_) ? json(node.u.double_) : json(nullptr);
  case MPV_FORMAT_NODE_ARRAY: {
    json list = json::array();
    for (int i = 0; i < node.u.list->num; ++i) list.push_back(tree_of(node.u.list->values[i]));
    return list;
  }
  case MPV_FORMAT_NODE_MAP: {
    json map = json::object();
    for (int i = 0; i < node.u.list->num; ++i)
      map[utf8::repair(node.u.list->keys[i])] = tree_of(node.u.list->values[i]);
    return map;
  }
  default: return nullptr;
  }
}

} // namespace

std::optional<std::string> allowed_source(std::string_view address, const fs::path &downloads) {
  for (std::string_view scheme : {"http://", "https://"})
    if (address.starts_with(scheme) && address.size() > scheme.size()) return std::string(address);
  // Anything else that is not an absolute path names one of libmpv's protocols.
  if (!address.starts_with('/') || downloads.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::absolute(downloads, ec);
  if (ec) return std::nullopt;
  auto resolved = qm::path::resolve_inside(base, fs::path(address), ec, {.inside = qm::path::Inside::strictly_below});
  if (ec || !resolved) return std::nullopt;
  return resolved->string();
}

bool command_allowed(std::string_view name) { return among(kAllowedCommands, name); }
bool property_allowed(std::string_view name) { return among(kAllowedProperties, name); }

void mpv_check(int code, std::string_view name) {
  if (code >= 0) return;
  throw CommandError(std::string(name) + ": " + utf8::repair(mpv_error_string(code)));
}

std::string nul_byte_text(std::string_view text) {
  std::string out = "a NUL byte in \"";
  for (char c : text) {
    if (c == '\0') out += "\\0";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out + "\"";
}

std::shared_ptr<Mpv> MpvState::get_player() {
  std::lock_guard lock(player_mu);
  if (player) return player;
  throw CommandError(failure.empty() ? "libmpv is not running" : failure);
}

std::shared_ptr<Mpv> Mpv::create(fs::path downloads, std::span<const MpvOption> options) {
  libmpv::load();
  // libmpv refuses to start under a locale whose decimal separator is not a point, and GTK
  // has set the user's locale by now.
  std::setlocale(LC_NUMERIC, "C");
  mpv_handle *h = mpv_create();
  if (!h) throw std::runtime_error("libmpv could not start");
  for (const auto &opt : options) {
    try {
      mpv_check(mpv_set_option_string(h, opt.name, opt.value), opt.name);
    } catch (const CommandError &e) {
      log::plain(std::string("[mpv] ") + e.what());
    }
  }
  try {
    mpv_check(mpv_initialize(h), "start libmpv");
    for (size_t i = 0; i < OBSERVED_PROPERTIES.size(); ++i)
      mpv_check(mpv_observe_property(h, i, OBSERVED_PROPERTIES[i].name, OBSERVED_PROPERTIES[i].format), "observe");
  } catch (const CommandError &e) {
    // Nothing else holds this handle yet, so it can go.
    mpv_terminate_destroy(h);
    throw std::runtime_error(e.what());
  }
  return std::shared_ptr<Mpv>(new Mpv(h, loadfile_has_index(h), std::move(downloads)));
}

Mpv::~Mpv() {
  set_wakeup(nullptr);
  if (render_) mpv_render_context_free(render_);
  mpv_terminate_destroy(handle_);
}

mpv_render_context *Mpv::render_context(mpv_render_param *params) {
  assert_main_thread();
  if (!render_ && (mpv_render_context_create(&render_, handle_, params) < 0)) render_ = nullptr;
  return render_;
}

void Mpv::on_wakeup(void *self) { static_cast<Mpv *>(self)->wake_(); }

void Mpv::set_wakeup(std::function<void()> wake) {
  // libmpv holds its own lock while it calls the function, so after this no call is running.
  mpv_set_wakeup_callback(handle_, nullptr, nullptr);
  wake_ = std::move(wake);
  if (wake_) mpv_set_wakeup_callback(handle_, on_wakeup, this);
}

void Mpv::command(const std::vector<std::string> &args) {
  for (const auto &a : args) check_no_nul(a);
  auto sent = vetted(loadfile_index_, downloads_, args);
  std::vector<const char *> argv;
  argv.reserve(sent.size() + 1);
  for (const auto &a : sent) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  mpv_check(mpv_command(handle_, argv.data()), sent.empty() ? std::string_view("command") : sent[0]);
}

void Mpv::set_property(const std::string &name, const std::string &value) {
  check_no_nul(name);
  check_no_nul(value);
  if (!property_allowed(name)) refuse(name, "property not allowed");
  mpv_check(mpv_set_property_string(handle_, name.c_str(), value.c_str()), name);
}

std::optional<std::string> Mpv::get_property(const std::string &name) const {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  char *raw = mpv_get_property_string(handle_, name.c_str());
  if (!raw) return std::nullopt;
  std::string text = utf8::repair(raw);
  mpv_free(raw);
  return text;
}

std::optional<json> Mpv::get_property_tree(const std::string &name) const {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  mpv_node node;
  if (mpv_get_property(handle_, name.c_str(), MPV_FORMAT_NODE, &node) < 0) return std::nullopt;
  json tree = tree_of(node);
  mpv_free_node_contents(&node);
  return tree;
}

void stop_on_exit(shell::App &app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  auto state = app.state<MpvState>();
  if (!state) return;
  std::lock_guard lock(state->player_mu);
  if (!state->player) return;
  try {
    state->player->command({"stop"});
  } catch (const std::exception &) {
  }
}

} // namespace qm::mpv
