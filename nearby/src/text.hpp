#pragma once
// Text helpers shared by the bridge and the sockets; UTF-8 is common/utf8.hpp's.
#include <string>
#include <string_view>

namespace qlm::nearby {

// A new random UUID in upper-case 8-4-4-4-12 form.
std::string newUuid();

// Milliseconds on CLOCK_MONOTONIC (it stops while the machine sleeps, like system uptime).
double nearbyMonotonicMs();

// The message with one field set to a time, for a send time taken as the frame goes out rather
// than when the page wrote it. The other fields keep their order; a text that is not a JSON
// object goes out as it is.
std::string stampField(const std::string &text, const std::string &field, double at);

} // namespace qlm::nearby
