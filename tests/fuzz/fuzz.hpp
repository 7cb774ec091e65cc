#pragma once
// What the harnesses share: a broken invariant ends the run with a message (libFuzzer then keeps
// the input as a crash), and a scratch folder for the harnesses that serve files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm::fuzz {

[[noreturn]] inline void broken(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

// A new empty folder below $TMPDIR (or /tmp), removed when the fuzzer exits normally.
inline std::filesystem::path scratch_folder(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm-fuzz-" + name + "-XXXXXX";
  if (!::mkdtemp(path.data())) broken("a scratch folder can be made", __FILE__, __LINE__);
  static std::filesystem::path made;
  made = path;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}

} // namespace qm::fuzz

#define QM_FUZZ_CHECK(condition) ((condition) ? void(0) : ::qm::fuzz::broken(#condition, __FILE__, __LINE__))
