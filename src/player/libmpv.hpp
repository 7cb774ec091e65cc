#pragma once
// libmpv, opened the first time the player is needed rather than when the program starts: a
// start that plays nothing never maps libmpv and the ffmpeg libraries behind it. The player
// keeps calling libmpv's C functions; this module defines them and forwards each call to the
// library once it is open.
#include <string>

namespace qm::libmpv {

// Whether libmpv can be opened, decided without opening it when its file is where the build
// found it; otherwise the dynamic loader's own search is asked, which opens it.
bool available();

// Opens libmpv and resolves every function the shell calls, once; later calls return at once.
// Throws std::runtime_error naming the library or the missing function; a failed load is
// tried again by the next call.
void load();

// Opens `file` and checks that it has every function the shell calls, without making it the
// library the calls go to. Throws as load() does.
void check(const std::string &file);

} // namespace qm::libmpv
