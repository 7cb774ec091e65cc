#pragma once
// The update flow the page drives (check, download with progress, install and relaunch), the
// places of the installed program, and the offer to move the program to its install place.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/updater.hpp"
#include "platform/gtk/app.hpp"

namespace qm::update {

// The update last found, and its downloaded and verified package; the package always belongs
// to the update beside it.
struct PendingUpdate {
  std::mutex mu;
  std::optional<Update> update;
  std::optional<PackageFile> package;
  // The feed request's limit and a package download's longest wait for a byte (the updater's
  // own default); set once, before the first command.
  std::chrono::milliseconds timeout = UpdaterConfig{}.timeout;
  // Where a package waits for its install; empty for the application data folder. Set once,
  // before the first command.
  std::filesystem::path folder;
};

struct UpdateInfo {
  // {version, current, notes, date}: date is the feed's "pub_date" when it is a string.
  static nlohmann::ordered_json of(const Update &update);
};

// {"done", "total", "type": "progress"}, for the update channel.
nlohmann::json progress(std::uint64_t done, std::uint64_t total);

// Any thread. One value on the update channel of the main window; nothing without one.
void send_event(shell::App &app, const nlohmann::json &value);

using EventSink = std::function<void(const nlohmann::json &)>;

// The three commands, on a worker of the task runtime; each throws CommandError with the
// text the page sees.
nlohmann::ordered_json check(shell::App &app, PendingUpdate &pending);
nlohmann::json download(shell::App &app, PendingUpdate &pending, const EventSink &events);
nlohmann::json install_and_relaunch(shell::App &app, PendingUpdate &pending);

// The updater of this build's configuration, replacing the installed bundle, with the time
// limit and package folder of `pending`. The largest package it takes is the updater plugin's
// setting "maxPackageBytes", 1 GiB when it has none.
Updater make_updater(shell::App &app, const PendingUpdate &pending);

// The bundle folder that holds the running executable (<bundle>/bin/quillmar-desktop), or
// none when the program runs from anywhere else (the build tree, a system folder).
std::optional<std::filesystem::path> current_bundle();
// Where the program is installed: this platform never runs a translocated copy, so the
// current bundle.
std::optional<std::filesystem::path> installed_bundle();
std::optional<std::filesystem::path> installed_executable();

// The script that starts the bundle's executable once the process $1 has ended (waiting at
// most about 30 s); $2 is the bundle.
extern const char *const kRelaunchScript;

// Starts the relaunch script for this process, detached in a process group of its own.
// Answers the error that prevented starting it.
std::optional<std::string> relaunch_after_exit(const std::filesystem::path &bundle);

// Never fails the start-up; may end the process when the program has been moved.
void offer_move_to_applications(shell::App &app);

} // namespace qm::update
