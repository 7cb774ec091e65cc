#pragma once
// Tests that run in the machine's own network namespace must not advertise or browse on its
// networks: they point the module's Avahi client at a system bus that does not exist, which
// is also how a machine without the Avahi daemon looks to it.
#include <cstdlib>

namespace qlm::testing {
inline constexpr const char *kNoSystemBus = "unix:path=/nonexistent/quillmar-test-no-bus";
inline const bool noSystemBus = [] { return ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus, 1) == 0; }();
} // namespace qlm::testing
