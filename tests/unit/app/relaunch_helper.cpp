// Plays the installed program for the install-and-relaunch test: copied into a bundle folder
// as its bin/quillmar-desktop, it checks the feed, downloads, installs and schedules its
// relaunch, then tries to install once more, writing each answer to a file, and ends.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/update.hpp"
#include "common/command_error.hpp"
#include "config/app_config.hpp"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  std::ofstream out(argv[3]);
  auto ctx = qm::config::build_context();
  ctx->config.plugins["updater"]["endpoints"][0] = argv[1];
  ctx->config.plugins["updater"]["pubkey"] = argv[2];
  auto app = qm::shell::AppBuilder().build(std::move(ctx));
  qm::update::PendingUpdate pending;
  pending.folder = std::filesystem::path(argv[3]).parent_path() / "package";
  auto step = [&](const char *name, auto fn) {
    try {
      auto answer = fn().dump();
      out << name << ": " << answer << "\n";
    } catch (const qm::CommandError &e) {
      out << name << " failed: " << e.what() << "\n";
    }
    out.flush();
  };
  step("check", [&] { return qm::update::check(*app, pending); });
  step("download", [&] { return qm::update::download(*app, pending, [](const nlohmann::json &) {}); });
  step("install", [&] { return qm::update::install_and_relaunch(*app, pending); });
  step("install", [&] { return qm::update::install_and_relaunch(*app, pending); });
  out.close();
  // The event loop never ran, so the exit it was asked for is this.
  std::fflush(stdout);
  _exit(0);
}
