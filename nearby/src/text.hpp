#pragma once
// Text helpers shared by the bridge and the sockets; UTF-8 is common/utf8.hpp's.
#include <string>
#include <string_view>

namespace qlm::nearby {

// A new random UUID in upper-case 8-4-4-4-12 form.
std::string newUuid();

// Milliseconds on CLOCK_MONOTONIC (it stops while the machine sleeps, like system uptime).
double nearbyMonotonicMs();

} // namespace qlm::nearby
