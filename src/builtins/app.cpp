// The application, path and resource functions.
#include <cstdlib>
#include <filesystem>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/app.hpp"
#include "builtins/bodies.hpp"
#include "builtins/resources.hpp"

namespace qm::shell::builtins {

using nlohmann::json;

namespace {

// The kernel's /proc/self/exe link names the running binary. The error_code overload keeps a
// failed read from throwing a filesystem error, so the page gets the text below instead.
std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw CommandError("The program's own file cannot be found.");
  return p;
}

} // namespace

// The bodies capture nothing and take all they need from the Call, so one table serves every
// window.
void add_app_bodies(Bodies &b) {
  b["app:version"] = [](Call &c) -> json { return c.app.context().identity.version.to_string(); };
  b["app:name"] = [](Call &c) -> json { return c.app.context().identity.product_name; };
  b["app:identifier"] = [](Call &c) -> json { return c.app.context().identity.identifier; };
  // The shell is this program's own; the web engine under it is what varies between systems.
  b["app:shell_version"] = [](Call &) -> json {
    // Asks the library loaded at run time; the WEBKIT_MAJOR_VERSION macros would give the version
    // compiled against.
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  };
  b["app:bundle_type"] = [](Call &) -> json {
    // The AppImage runtime sets APPIMAGE to the image's path. A variable that is set but empty
    // does not count.
    if (const char *appimage = std::getenv("APPIMAGE"); appimage && *appimage) return "appimage";
    auto exe = executable_path().string();
    if (exe.starts_with("/usr/bin/") || exe.starts_with("/usr/lib/")) return "deb";
    return nullptr;
  };
  b["app:supports_multiple_windows"] = [](Call &) -> json { return true; };
  // The desktop has no application-level events to deliver (they are a mobile concept), so
  // a listener is accepted and never called.
  b["app:register_listener"] = [](Call &c) -> json {
    // Read only for their checks: a missing or mistyped argument still rejects the call.
    c.string("event");
    c.number("handler");
    return nullptr;
  };
  b["app:remove_listener"] = [](Call &c) -> json {
    c.string("event");
    c.number("id");
    return nullptr;
  };
}

namespace {

// GLib answers null for a user folder that is not configured, which becomes an error here. The
// string belongs to GLib and must not be freed.
std::filesystem::path special(GUserDirectory which, const char *what) {
  const gchar *dir = g_get_user_special_dir(which);
  if (!dir || !*dir) throw CommandError(std::string("The ") + what + " folder is not known on this system.");
  return dir;
}

// Names match exactly, case included, and the folder need not exist. appConfig and appCache add
// the application's identifier to the user's folder, while appData and appLog build on the
// application's own data_dir().
std::filesystem::path base_directory(const Call &c, const std::string &name) {
  const auto &id = c.app.context().identity.identifier;
  std::filesystem::path home = g_get_home_dir();
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, "music");
  if (name == "cache") return g_get_user_cache_dir();
  if (name == "config") return g_get_user_config_dir();
  if (name == "data" || name == "localData") return g_get_user_data_dir();
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, "desktop");
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS, "documents");
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD, "downloads");
  if (name == "executable") {
    // An unset, empty or relative XDG_BIN_HOME gives way to ~/.local/bin.
    const char *bin = std::getenv("XDG_BIN_HOME");
    return bin && g_path_is_absolute(bin) ? std::filesystem::path(bin) : home / ".local/bin";
  }
  if (name == "font") return std::filesystem::path(g_get_user_data_dir()) / "fonts";
  if (name == "home") return home;
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES, "pictures");
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
  if (name == "runtime") {
    // There is no fallback here, unlike for the executable folder: an unset or relative variable
    // fails the call.
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !g_path_is_absolute(run)) throw CommandError("The runtime folder is not known on this system.");
    return run;
  }
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES, "templates");
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, "videos");
  if (name == "temp") return g_get_tmp_dir();
  // The client's files are compiled into the program; its own folder is the nearest thing.
  if (name == "resource") return executable_path().parent_path();
  if (name == "appConfig") return std::filesystem::path(g_get_user_config_dir()) / id;
  if (name == "appData" || name == "appLocalData") return c.app.data_dir();
  if (name == "appCache") return std::filesystem::path(g_get_user_cache_dir()) / id;
  if (name == "appLog") return c.app.data_dir() / "logs";
  throw CommandError("There is no base folder named " + name + ".");
}

} // namespace

void add_path_bodies(Bodies &b) {
  b["path:resolve_directory"] = [](Call &c) -> json {
    auto base = base_directory(c, c.string("directory"));
    auto rel = c.optional_string("path");
    if (!rel || rel->empty()) return paths::normalize(base.string());
    // The answer must stay inside the folder that was asked for.
    std::string tail = paths::normalize(*rel);
    // Normalizing gathers the steps that climb out at the front: a/../../b becomes ../b and is
    // refused, while a/../b becomes b and passes. A name such as ..b also passes, as only ..
    // itself or a leading ../ counts.
    if (paths::is_absolute(*rel) || tail == ".." || tail.starts_with("../"))
      throw CommandError("The path " + *rel + " leads out of the " + c.string("directory") + " folder.");
    return paths::join({base.string(), tail});
  };
  b["path:resolve"] = [](Call &c) -> json {
    // GLib hands over a fresh string, so it is copied and then freed.
    gchar *cwd = g_get_current_dir();
    std::string here = cwd;
    g_free(cwd);
    return paths::resolve(c.strings("paths"), here);
  };
  b["path:normalize"] = [](Call &c) -> json { return paths::normalize(c.string("path")); };
  b["path:join"] = [](Call &c) -> json { return paths::join(c.strings("paths")); };
  b["path:dirname"] = [](Call &c) -> json { return paths::dirname(c.string("path")); };
  b["path:basename"] = [](Call &c) -> json {
    return paths::basename(c.string("path"), c.optional_string("ext").value_or(""));
  };
  b["path:extname"] = [](Call &c) -> json { return paths::extname(c.string("path")); };
  b["path:is_absolute"] = [](Call &c) -> json { return paths::is_absolute(c.string("path")); };
}

// Images, menus and tray icons hand out the handles; closing one lets go of the page's hold
// on the object (a tray icon also leaves the tray).
void add_resource_bodies(Bodies &b) {
  b["resources:close"] = [](Call &c) -> json {
    auto rid = c.rid("rid");
    if (!resources(c.app).close(c.app, rid))
      throw CommandError("There is no resource with the id " + std::to_string(rid) + ".");
    return nullptr;
  };
}

namespace paths {

namespace {

// The size test keeps the root: / stays /, while a/// becomes a.
std::string strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

} // namespace

// Works on the text alone, without reading the disk or following links. For a/b/.. the library
// gives a/, and stripping the slash leaves a.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  std::string out = std::filesystem::path(std::string(path)).lexically_normal().string();
  if (out.empty()) return ".";
  return strip_trailing_slashes(out);
}

// Empty parts are skipped so that they add no leading slash, and no parts at all give a single
// dot. An absolute part does not start over: a and /b give a/b, where resolve gives /b.
std::string join(const std::vector<std::string> &parts) {
  std::string joined;
  for (const auto &p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

// Walks from right to left and stops at the first absolute part, ignoring what stands before it:
// x, /a, b, ../c builds /a/b/../c and gives /a/c. With no absolute part, cwd goes in front.
std::string resolve(const std::vector<std::string> &parts, const std::string &cwd) {
  std::string acc;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    acc = acc.empty() ? *it : *it + "/" + acc;
    if (is_absolute(*it)) return normalize(acc);
  }
  return normalize(acc.empty() ? cwd : cwd + "/" + acc);
}

// Cuts at the last slash without resolving dots: /a/b/ gives /a, /a gives / and a bare name gives
// a single dot.
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  std::string p = strip_trailing_slashes(path);
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  // A view into p, so p must outlive it. For a//b it holds a/, which the loop trims to a.
  std::string_view head(p.data(), slash);
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  return head.empty() ? "/" : std::string(head);
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string p = strip_trailing_slashes(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // The extension goes only when something is left: b.txt without .txt gives b, but a file named
  // just .txt keeps its name.
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  return name;
}

// Takes the last dot and what follows, so a.tar.gz gives .gz. A dot at the start is part of the
// name, so .profile gives an empty string.
std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

} // namespace paths

} // namespace qm::shell::builtins
