// A second process with the nearby module: each line on standard input is one call text for
// qlm_nearby_call, and each text the module posts comes out on standard output as one line.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "qlm_nearby.h"

namespace {
std::mutex out;
void post(const char *text) {
  std::lock_guard hold(out);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
} // namespace

int main() {
  qlm_nearby_init(post);
  std::string line;
  while (std::getline(std::cin, line)) qlm_nearby_call(line.c_str());
  return 0;
}
