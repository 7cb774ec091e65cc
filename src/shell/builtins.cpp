/*
 * Treats names with a colon as built-in and rejects calls to them: "a:b" gives "plugin a not
 * found".
 */
#include "builtins.hpp"

#include "app.hpp"
#include "bridge.hpp"

namespace qm::shell {

bool is_builtin_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

void handle_builtin(App &, Invocation &call) {
  auto area = call.name.substr(0, call.name.find(':'));
  call.reply->reject("plugin " + area + " not found");
}

} // namespace qm::shell
