/*
 * Carries an update from the feed to the restarted program. check() records the update it finds in
 * PendingUpdate, download() fetches and verifies that update's package, and install_and_relaunch()
 * takes the package, replaces the bundle and starts a shell script that waits for this process to
 * end. The mutex guards only the short reads and writes of the pending update and package, not the
 * network or disk work, so results are compared with the current state before they are stored.
 * Updater failures reach the page as CommandError.
 */
#include "app/update.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "bridge/channels.hpp"
#include "common/command_error.hpp"

extern char **environ;

namespace qm::update {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

nlohmann::ordered_json UpdateInfo::of(const Update &u) {
  ordered_json info;
  info["version"] = u.version;
  info["current"] = u.current;
  info["notes"] = u.notes ? ordered_json(*u.notes) : ordered_json(nullptr);
  // A feed entry that is no object, or a "pub_date" that is missing or a number, gives a null date
  // instead of an exception.
  auto date = u.raw.is_object() ? u.raw.find("pub_date") : u.raw.end();
  info["date"] = u.raw.is_object() && date != u.raw.end() && date->is_string() ? ordered_json(date->get<std::string>())
                                                                               : ordered_json(nullptr);
  return info;
}

json progress(std::uint64_t done, std::uint64_t total) {
  return {{"done", done}, {"total", total}, {"type", "progress"}};
}

void send_event(shell::App &app, const json &value) { channels::send(app, channels::Channel::Update, value); }

Updater make_updater(shell::App &app, const PendingUpdate &pending) {
  const auto &ctx = app.context();
  UpdaterConfig cfg;
  cfg.endpoint = config::updater_endpoint(ctx.config);
  cfg.pubkey = config::updater_pubkey(ctx.config);
  cfg.current = ctx.identity.version;
  cfg.executable = installed_executable();
  cfg.timeout = pending.timeout;
  cfg.folder = pending.folder.empty() ? app.data_dir() : pending.folder;
  const auto &settings = ctx.config.plugins.at("updater");
  // A negative, fractional or text value is passed over, and the updater's own default stays.
  if (auto max = settings.find("maxPackageBytes"); max != settings.end() && max->is_number_unsigned())
    cfg.max_package_bytes = max->get<std::uint64_t>();
  return Updater(std::move(cfg));
}

ordered_json check(shell::App &app, PendingUpdate &pending) {
  std::optional<Update> found;
  try {
    found = make_updater(app, pending).check();
  } catch (const std::exception &e) {
    throw CommandError(e.what());
  }
  if (!found) {
    std::lock_guard lock(pending.mu);
    pending.update.reset();
    pending.package.reset();
    return nullptr;
  }
  auto info = UpdateInfo::of(*found);
  std::lock_guard lock(pending.mu);
  // Finding the same version again keeps its package, so download() can return at once; another
  // version makes the old package useless.
  if (!pending.update || pending.update->version != found->version) pending.package.reset();
  pending.update = std::move(found);
  return info;
}

json download(shell::App &app, PendingUpdate &pending, const EventSink &events) {
  Update update;
  {
    // The update is copied under the lock, so that the long fetch runs without it.
    std::lock_guard lock(pending.mu);
    if (pending.package) return nullptr;
    if (!pending.update) throw CommandError("No update was found. Check for updates again.");
    update = *pending.update;
  }
  using clock = std::chrono::steady_clock;
  // A second in the past, so that the first piece is always reported.
  auto last_event = clock::now() - std::chrono::seconds(1);
  std::uint64_t done = 0;
  std::optional<PackageFile> package;
  try {
    auto updater = make_updater(app, pending);
    package = updater.fetch(update, [&](std::string_view piece, std::uint64_t total) {
      done += piece.size();
      auto now = clock::now();
      // At most one report per 100 ms: pieces arriving at 0, 40, 80 and 120 ms are reported at 0
      // and 120.
      if (now - last_event >= std::chrono::milliseconds(100)) {
        last_event = now;
        events(progress(done, total));
      }
    });
    updater.verify(update, *package);
  } catch (const std::exception &e) {
    throw CommandError(e.what());
  }
  // The last pieces may have fallen within the 100 ms pause, so the full size is reported once
  // more.
  events(progress(package->size(), package->size()));
  std::lock_guard lock(pending.mu);
  // A check during the download may have found another version or none; the package is then
  // dropped.
  if (pending.update && pending.update->version == update.version) pending.package = std::move(package);
  return nullptr;
}

json install_and_relaunch(shell::App &app, PendingUpdate &pending) {
  std::optional<PackageFile> package;
  std::optional<Update> update;
  {
    // Taking the package out makes a second call fail instead of installing twice. After a failed
    // install it has to be downloaded again.
    std::lock_guard lock(pending.mu);
    package.swap(pending.package);
    update = pending.update;
  }
  if (!package || !update) throw CommandError("The update is not downloaded.");
  // Known before the old bundle is replaced: afterwards the running executable is gone.
  auto bundle = installed_bundle();
  if (!bundle) throw CommandError("Cannot find the app on disk.");
  try {
    make_updater(app, pending).install(*package);
  } catch (const std::exception &e) {
    throw CommandError(e.what());
  }
  // The script must start while this process still runs, as it waits for this process id. An error
  // here leaves the new bundle in place and the program running.
  if (auto error = relaunch_after_exit(*bundle)) throw CommandError(*error);
  app.run_on_main_thread([&app] { app.exit(0); });
  return nullptr;
}

std::optional<fs::path> current_bundle() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  // For /home/u/app/bin/quillmar-desktop the bundle is /home/u/app; an executable whose folder is
  // not named bin ends the search.
  auto bin = exe.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  auto bundle = bin.parent_path();
  if (!is_bundle(bundle)) return std::nullopt;
  return bundle;
}

std::optional<fs::path> installed_bundle() { return current_bundle(); }

std::optional<fs::path> installed_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  auto bundle = installed_bundle();
  if (ec || !bundle || exe.filename().empty()) return std::nullopt;
  return *bundle / "bin" / exe.filename();
}

// kill -0 sends no signal, it only tests whether the process exists. 300 rounds of 0.1 s make the
// 30 s limit, after which the program is started even if the old process is still there.
const char *const kRelaunchScript =
    "i=0\n"
    "while kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
    "exec \"$2/bin/quillmar-desktop\"";

std::optional<std::string> relaunch_after_exit(const fs::path &bundle) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A child inherits the calling thread's blocked signals and the process's ignored ones; the new
  // program should start with none blocked and SIGPIPE at its default.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  // Without its flag, each attribute set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string pid = std::to_string(getpid());
  std::string path = bundle.string();
  // After the script text, sh takes the next argument as $0, so the process id becomes $1 and the
  // bundle $2.
  const char *argv[] = {"/bin/sh", "-c", kRelaunchScript, "quillmar-relaunch", pid.c_str(), path.c_str(), nullptr};
  pid_t child = 0;
  int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Covers only a shell that could not be started; what the script does later is not seen here.
  if (rc != 0) return std::string("The program cannot be reopened: ") + std::strerror(rc);
  return std::nullopt;
}

} // namespace qm::update
