#pragma once
// Which of the shell's built-in functions ("<area>:<function>") a page may call: one manifest
// per area with an allow and a deny permission for each function and a default set, and the
// list of grants that the application's one capability resolves to.
#include <string>
#include <string_view>
#include <vector>

namespace qm::permissions {

struct Permission {
  std::string identifier;         // "<area>:allow-<function>", "<area>:deny-<function>"
  std::vector<std::string> allow; // function names (without the area)
  std::vector<std::string> deny;
};

// A named group of permissions (or of other sets), such as "<area>:default".
struct PermissionGroup {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::string area;
  std::vector<std::string> functions; // without the area, in lower snake case
  std::vector<Permission> permissions;
  PermissionGroup default_set;

  bool lists(std::string_view function) const;
};

struct PermissionManifests {
  std::vector<Manifest> manifests;
  const Manifest *find(std::string_view area) const;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;     // glob patterns over window labels
  std::vector<std::string> permissions; // permission or set identifiers
};

// One granted function and who may call it.
struct CommandPermission {
  std::string name;                  // "<area>:<function>"
  std::vector<std::string> origins;  // exact origins ("scheme://host[:port]")
  std::vector<std::string> windows;  // glob patterns over window labels
  std::vector<std::string> webviews; // glob patterns over web view labels; empty: any
};

struct CommandPermissions {
  std::vector<CommandPermission> entries;
  const CommandPermission *find(std::string_view name) const;
};

enum class Access { Granted, UnknownArea, UnknownFunction, NotAllowed };

struct PermissionSet {
  PermissionManifests manifests;
  Capability capability;
  CommandPermissions commands;

  // `name` is the full "<area>:<function>"; `origin` is the calling page's origin.
  Access check(std::string_view name, std::string_view window_label, std::string_view webview_label,
               std::string_view origin) const;
};

// The text a refused call is rejected with; empty for Granted.
std::string refusal_text(Access access, std::string_view name);

// The origin of the application's own pages.
inline constexpr std::string_view kAppOrigin = "app://localhost";

PermissionManifests build_manifests();
Capability main_capability();
// Expands the capability's permissions and sets against the manifests. Throws
// std::runtime_error on an identifier no manifest defines.
CommandPermissions resolve(const PermissionManifests &manifests, const Capability &capability,
                           const std::vector<std::string> &origins);

// The manifests, the capability and its resolved list, as the application runs with them.
PermissionSet build_permission_set();
// The set built once, on first use, and kept for the life of the process.
const PermissionSet &permission_set();

} // namespace qm::permissions
