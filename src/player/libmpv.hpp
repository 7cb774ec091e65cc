#pragma once
// libmpv, opened at run time: the program runs without it, and it can be opened on a thread of
// its own while the program starts. The player keeps calling libmpv's C functions; this module
// defines them and forwards each call to the library once it is open.
#include <string>

namespace qm::libmpv {

// Whether libmpv can be opened, decided without opening it when its file is where the build
// found it; otherwise the dynamic loader's own search is asked, which opens it.
bool available();

// Opens libmpv and resolves every function the shell calls, once; later calls return at once,
// and a call while another is opening it waits for that one. Throws std::runtime_error naming
// the library or the missing function; a failed load is tried again by the next call.
void load();

// Starts load() on a thread of its own, which ends when libmpv is open or has failed to open.
void preload();

// Opens `file` and checks that it has every function the shell calls, without making it the
// library the calls go to. Throws as load() does.
void check(const std::string &file);

} // namespace qm::libmpv
