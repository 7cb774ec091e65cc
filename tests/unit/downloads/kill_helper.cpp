// Starts one download with the real store and waits to be killed in the middle of it.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "support/app_fixture.hpp"
#include "downloads/downloads.hpp"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <data folder> <url> <destination>\n", argv[0]);
    return 2;
  }
  auto app = qm::testing::make_app();
  auto d = qm::downloads::Downloads::create(argv[1], [](qm::shell::App &, const nlohmann::json &) {});
  // As the command queue does: the start saves the task file, which the main thread never does.
  std::thread([&] { d->start(*app, {"k", argv[2], argv[3], {{"X-Emby-Token", "t"}}}); }).join();
  for (;;) pause();
}
