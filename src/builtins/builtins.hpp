#pragma once
// The shell's built-in functions, named "<area>:<function>", behind the permission set.
#include <string_view>

namespace qm::shell {

class App;
struct Invocation;

// True when the name is a built-in function's ("area:function"); every such call is
// answered here, granted or refused.
bool is_builtin_name(std::string_view name);
void handle_builtin(App &app, Invocation &call);

} // namespace qm::shell
