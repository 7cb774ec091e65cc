#pragma once
// What the bodies of the built-in functions share: the call they answer and the reading of
// their arguments. A body fails with CommandError, whose text the page's promise is rejected
// with.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/command_error.hpp"

namespace qm::shell {

class App;
class Window;
class Reply;
struct Invocation;

namespace builtins {

struct Call {
  App &app;
  Invocation &inv;

  const std::string &name() const;
  // Named argument readers; a missing or mistyped argument fails the call before the body
  // changes anything.
  const nlohmann::json *find(const char *key) const; // nullptr when absent or null
  std::string string(const char *key) const;
  std::optional<std::string> optional_string(const char *key) const;
  double number(const char *key) const;
  bool boolean(const char *key) const;
  std::optional<bool> optional_boolean(const char *key) const;
  // A handle's id: a whole number of at least 1.
  std::uint32_t rid(const char *key) const;
  std::vector<std::string> strings(const char *key) const;

  // The window named by the optional "label" argument, else the calling window.
  std::shared_ptr<Window> target_window() const;

  // For a body that hands its work to the task runtime: the reply it answers through later
  // (from any thread). What the body returns is then not sent.
  std::shared_ptr<Reply> answer_later();
  bool answered_later = false;
};

using Body = std::function<nlohmann::json(Call &)>;
using Bodies = std::map<std::string, Body, std::less<>>;

void add_app_bodies(Bodies &);
void add_path_bodies(Bodies &);
void add_resource_bodies(Bodies &);
void add_window_bodies(Bodies &);
void add_webview_bodies(Bodies &);
void add_event_bodies(Bodies &);
void add_image_bodies(Bodies &);
void add_menu_bodies(Bodies &);
void add_tray_bodies(Bodies &);

// Path arithmetic the path functions answer with, on '/'-separated paths.
namespace paths {
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string> &parts);
std::string resolve(const std::vector<std::string> &parts, const std::string &cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
} // namespace paths

} // namespace builtins
} // namespace qm::shell
