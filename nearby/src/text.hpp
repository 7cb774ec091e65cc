#pragma once
// Text helpers shared by the bridge and the sockets.
#include <string>
#include <string_view>

namespace qlm::nearby {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is a character.
bool isValidUtf8(std::string_view bytes);

// The text with every invalid sequence replaced by U+FFFD.
std::string repairUtf8(const char *text);
std::string repairUtf8(std::string_view bytes);

// A new random UUID in upper-case 8-4-4-4-12 form.
std::string newUuid();

// Milliseconds on CLOCK_MONOTONIC (it stops while the machine sleeps, like system uptime).
double nearbyMonotonicMs();

} // namespace qlm::nearby
