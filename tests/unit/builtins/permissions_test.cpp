/*
 * Checks the permission set that build_permission_set() makes: which functions the manifests list,
 * which of them are granted, and what text a refused caller reads. The tests share one copy
 * through set(), and some resolve a small capability of their own against its manifests. A call is
 * judged by its name, its window and the origin of its page; check() gives the verdict and
 * refusal_text() words it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/app_config.hpp"
#include "builtins/permissions.hpp"

namespace {

using qm::permissions::Access;
using qm::permissions::build_permission_set;
using qm::permissions::PermissionSet;
using qm::permissions::refusal_text;

// Built at the first call and not while the program loads, so an exception from the build surfaces
// in the test that asked. It is handed out as const, which keeps one test from changing what the
// next one reads.
const PermissionSet &set() {
  static const PermissionSet s = build_permission_set();
  return s;
}

// What is expected of one area. The functions column adds up to 176 and the granted column to 93,
// the totals the first test ends with, so a new function or grant changes a row and a total
// together.
struct AreaCounts {
  const char *area;
  size_t functions;
  size_t granted;
};

// In manifest order.
const AreaCounts kAreas[] = {
    {"core", 0, 0},      {"app", 16, 8},      {"event", 4, 4},        {"image", 5, 5},    {"menu", 22, 22},
    {"path", 8, 8},      {"resources", 1, 1}, {"tray", 12, 12},       {"webview", 18, 4}, {"window", 79, 29},
    {"deep-link", 4, 0}, {"updater", 4, 0},   {"window-state", 3, 0},
};

// "window:title" gives "window". A name without a colon comes back whole, because substr() reads
// npos as the rest of the string.
std::string area_of(const std::string &name) { return name.substr(0, name.find(':')); }

TEST(Permissions, ManifestsAndGrantsPerArea) {
  const auto &ms = set().manifests.manifests;
  // Must stop the test on a mismatch: the loop below uses one index for both lists and would
  // otherwise read past the end of the shorter.
  ASSERT_EQ(ms.size(), std::size(kAreas));
  std::map<std::string, size_t> granted;
  // Areas without a grant, such as updater, get no entry here; the lookup in the loop then creates
  // one with 0, which is what their rows expect.
  for (const auto &e : set().commands.entries) granted[area_of(e.name)]++;

  size_t functions = 0, permissions = 0;
  for (size_t i = 0; i < ms.size(); ++i) {
    SCOPED_TRACE(kAreas[i].area);
    EXPECT_EQ(ms[i].area, kAreas[i].area);
    EXPECT_EQ(ms[i].functions.size(), kAreas[i].functions);
    EXPECT_EQ(granted[ms[i].area], kAreas[i].granted);
    // A set drops duplicates, so equal sizes mean that no function is listed twice.
    EXPECT_EQ(std::set<std::string>(ms[i].functions.begin(), ms[i].functions.end()).size(), ms[i].functions.size());
    EXPECT_EQ(ms[i].default_set.identifier, ms[i].area + ":default");
    // One allow and one deny permission per function, and nothing else.
    std::set<std::string> ids;
    for (const auto &p : ms[i].permissions) ids.insert(p.identifier);
    // With two ids per function and both of them looked up below, there is no room for a further
    // one. The event area has 4 functions and so 8 ids.
    EXPECT_EQ(ids.size(), 2 * ms[i].functions.size());
    for (const auto &f : ms[i].functions) {
      // Functions are spelled with underscores and permission ids with hyphens: start_dragging in
      // window becomes "window:allow-start-dragging".
      std::string kebab = f;
      std::replace(kebab.begin(), kebab.end(), '_', '-');
      EXPECT_TRUE(ids.count(ms[i].area + ":allow-" + kebab)) << f;
      EXPECT_TRUE(ids.count(ms[i].area + ":deny-" + kebab)) << f;
      EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) << f;
    }
    functions += ms[i].functions.size();
    permissions += ms[i].permissions.size();
  }
  EXPECT_EQ(functions, 176u);
  // Twice 176. This sum counts the lists themselves and not the sets, so a permission listed twice
  // shows up here.
  EXPECT_EQ(permissions, 352u);
  EXPECT_EQ(set().commands.entries.size(), 93u);
  // The application context carries the same set.
  EXPECT_EQ(qm::permissions::permission_set().commands.entries.size(), 93u);
}

TEST(Permissions, CoreDefaultIsTheNineCoreAreasDefaults) {
  const auto *core = set().manifests.find("core");
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->functions.empty());
  EXPECT_EQ(core->default_set.permissions,
            (std::vector<std::string>{"app:default", "event:default", "image:default", "menu:default", "path:default",
                                      "resources:default", "tray:default", "webview:default", "window:default"}));
  // The capability adds the drag on top of the core default set, and only that.
  auto core_only = qm::permissions::resolve(set().manifests, {"c", {"main"}, {"core:default"}}, {"app://localhost"});
  // One fewer than the 93 of the full set; the missing one is start_dragging.
  EXPECT_EQ(core_only.entries.size(), 92u);
  EXPECT_FALSE(core_only.find("window:start_dragging"));
  EXPECT_TRUE(set().commands.find("window:start_dragging"));
  EXPECT_TRUE(set().commands.find("window:toggle_maximize"));
}

TEST(Permissions, EveryGrantIsForTheAppPagesOfTheMainWindow) {
  for (const auto &e : set().commands.entries) {
    SCOPED_TRACE(e.name);
    // The whole list is compared, so a second origin or window on a grant fails as well as a wrong
    // one.
    EXPECT_EQ(e.origins, std::vector<std::string>{"app://localhost"});
    EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(e.webviews.empty());
  }
}

TEST(Permissions, ADenyOutweighsAnAllow) {
  // core:default and the deny are given together; title drops out while is_focused, from the same
  // default set, stays.
  auto r = qm::permissions::resolve(set().manifests, {"c", {"main"}, {"core:default", "window:deny-title"}},
                                    {"app://localhost"});
  EXPECT_FALSE(r.find("window:title"));
  EXPECT_TRUE(r.find("window:is_focused"));
  // Here the area exists but has no such function, and in the next check the area itself is
  // unknown. Both throw instead of being skipped, so a misspelled permission is noticed when the
  // set is resolved.
  EXPECT_THROW(qm::permissions::resolve(set().manifests, {"c", {"main"}, {"window:allow-fly"}}, {}),
               std::runtime_error);
  EXPECT_THROW(qm::permissions::resolve(set().manifests, {"c", {"main"}, {"nosuch:default"}}, {}), std::runtime_error);
}

struct CallCase {
  const char *name;
  const char *window;
  const char *origin;
  const char *text; // "" when granted
};

TEST(Permissions, CallsAreAnsweredWithTheirRefusalTexts) {
  const CallCase cases[] = {
      {"window:start_dragging", "main", "app://localhost", ""},
      {"window:toggle_maximize", "main", "app://localhost", ""},
      {"app:version", "main", "app://localhost", ""},
      {"menu:popup", "main", "app://localhost", ""},
      {"nosuch:thing", "main", "app://localhost", "plugin nosuch not found"},
      {"Window:title", "main", "app://localhost", "plugin Window not found"},
      {"window:nope", "main", "app://localhost", "Command window:nope not found"},
      {"window:Title", "main", "app://localhost", "Command window:Title not found"},
      {"core:ping", "main", "app://localhost", "Command core:ping not found"},
      {"window:close", "main", "app://localhost", "Command window:close not allowed by ACL"},
      {"app:exit", "main", "app://localhost", "Command app:exit not allowed by ACL"},
      {"webview:create_window", "main", "app://localhost", "Command webview:create_window not allowed by ACL"},
      // Another window, or another page, is refused what the main window's own page may do.
      {"window:title", "settings", "app://localhost", "Command window:title not allowed by ACL"},
      {"window:title", "main2", "app://localhost", "Command window:title not allowed by ACL"},
      {"window:title", "main", "https://example.com", "Command window:title not allowed by ACL"},
      {"window:title", "main", "app://localhost:8080", "Command window:title not allowed by ACL"},
      {"window:title", "main", "app://localhost.example", "Command window:title not allowed by ACL"},
      {"window:title", "main", "", "Command window:title not allowed by ACL"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.window + " " + c.origin);
    // The label of the window is passed for both the second and the third argument.
    EXPECT_EQ(refusal_text(set().check(c.name, c.window, c.window, c.origin), c.name), c.text);
  }
}

TEST(Permissions, NothingThatChangesTheWindowOrBelongsToAPluginIsGranted) {
  const char *window_changes[] = {"close",
                                  "destroy",
                                  "set_size",
                                  "set_title",
                                  "show",
                                  "hide",
                                  "set_position",
                                  "center",
                                  "maximize",
                                  "unmaximize",
                                  "minimize",
                                  "set_fullscreen",
                                  "set_min_size",
                                  "set_resizable",
                                  "set_focus",
                                  "set_decorations",
                                  "set_always_on_top",
                                  "start_resize_dragging",
                                  "create"};
  for (const char *f : window_changes) {
    std::string name = std::string("window:") + f;
    // Shows that the manifest knows the name, so the refusal on the next line comes from the
    // missing grant and not from a misspelling in the table.
    EXPECT_TRUE(set().manifests.find("window")->lists(f)) << name;
    EXPECT_EQ(set().check(name, "main", "main", "app://localhost"), Access::NotAllowed) << name;
  }
  for (const char *area : {"deep-link", "updater", "window-state"})
    for (const auto &f : set().manifests.find(area)->functions) {
      std::string name = std::string(area) + ":" + f;
      EXPECT_EQ(set().check(name, "main", "main", "app://localhost"), Access::NotAllowed) << name;
    }
  // The loop above would pass without checking anything for an area that lists no functions; this
  // shows that updater does list some.
  EXPECT_TRUE(set().manifests.find("updater")->lists("check"));
}

} // namespace
