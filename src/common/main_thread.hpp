#pragma once
// The thread that runs the GTK main loop. GTK, WebKit, the GL area and the session bus objects
// are not thread-safe, so code that touches them states where it runs with assert_main_thread().
//
// The main thread never waits: not on a disk, the network, a lock that a transfer holds, or a
// decoder fed by outside data. Every window, page call and channel event goes through it, so a
// wait there freezes all of them. Command bodies that would wait run on the task runtime and
// answer from there; the places that wait state it with assert_off_main_thread().

namespace qm {

// Makes the calling thread the main thread; the application does this when it is built.
void set_main_thread();

// True on the main thread, and anywhere before a main thread was set.
bool on_main_thread();

// Debug and test builds stop the process with one line naming the caller; a release build
// writes the line and carries on. The caller is taken with the compilers' builtins rather than
// std::source_location, which clang 14 cannot compile with this libstdc++ (clang-tidy and the
// fuzzers build with it).
void assert_main_thread(const char *function = __builtin_FUNCTION(), const char *file = __builtin_FILE(),
                        unsigned line = __builtin_LINE());

// The other guard, for code that may wait: it stops in the same way on the main thread. Before
// a main thread was set, every thread passes.
void assert_off_main_thread(const char *function = __builtin_FUNCTION(), const char *file = __builtin_FILE(),
                            unsigned line = __builtin_LINE());

} // namespace qm
