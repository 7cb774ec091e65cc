/*
 * Logs the message and flushes stderr before _exit, which skips stdio.
 */
#include "common/fatal.hpp"

#include <unistd.h>

#include <cstdio>

#include "common/log.hpp"

namespace qm {

void fatal(std::string_view message) {
  log::plain(message);
  std::fflush(stderr);
  _exit(101);
}

} // namespace qm
