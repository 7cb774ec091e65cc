/*
 * Decides whether the bundle sits in a temporary place and, if the user agrees, copies it to an
 * Applications folder and schedules the copy to open. offer_move makes the decisions and reaches
 * the system only through MovePlatform: detection first, then the marker, the thread check, the
 * question and the move. DesktopPlatform has working file operations but answers none to the
 * questions about translocation, Downloads and disk images, so with it offer_move ends at NoBundle
 * or NotTemporary.
 */
#include "app/move_offer.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/update.hpp"
#include "common/main_thread.hpp"
#include "platform/gtk/alerts.hpp"

namespace qm::update {

namespace fs = std::filesystem;

namespace {

// Component by component, so that "/Users/a/Downloads2" is not inside "/Users/a/Downloads".
bool inside(const fs::path &path, const fs::path &folder) {
  // Only the folder's own components are compared, so a folder also counts as inside itself.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue; // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::string trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The mount point of the disk image the bundle runs from, if it does.
std::optional<fs::path> disk_image_mount(MovePlatform &platform, const fs::path &bundle) {
  // The path needs "/", "Volumes" and a volume name, and each step tests for the end before
  // reading on. A bundle at /Volumes/Quillmar/Quillmar.app gives the mount /Volumes/Quillmar.
  auto it = bundle.begin();
  if (it == bundle.end() || *it != "/" || ++it == bundle.end() || *it != "Volumes" || ++it == bundle.end())
    return std::nullopt;
  fs::path mount = fs::path("/Volumes") / *it;
  auto info = platform.disk_image_info();
  if (!info) return std::nullopt;
  std::string_view text = *info;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The mount point is what follows the last tab, or the whole line when there is no tab. It has
    // to equal the mount exactly, so a longer volume name does not match.
    auto tab = line.rfind('\t');
    if (trimmed(tab == std::string_view::npos ? line : line.substr(tab + 1)) == mount.string()) return mount;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

} // namespace

MoveOutcome offer_move(MovePlatform &platform) {
  auto running = platform.current_bundle();
  if (!running) return MoveOutcome::NoBundle;
  // The place is judged by the installed bundle, while the copy below is taken from the running
  // one. Without an installed bundle both are the same path.
  auto installed = platform.installed_bundle().value_or(*running);

  bool translocated = platform.translocated_original_path(*running).has_value();
  auto downloads = platform.home() ? platform.downloads_folder() : std::nullopt;
  bool in_downloads = downloads && inside(installed, *downloads);
  auto mount = disk_image_mount(platform, installed);
  if (!translocated && !in_downloads && !mount) return MoveOutcome::NotTemporary;

  // Without a data folder there is no marker, so a "do not ask again" answer is not kept.
  std::optional<fs::path> marker;
  if (auto data = platform.data_dir()) {
    marker = *data / "no-move-to-applications";
    if (platform.exists(*marker)) return MoveOutcome::DoNotAsk;
  }
  if (!platform.is_main_thread()) return MoveOutcome::NotMainThread;

  auto answer = platform.ask();
  if (!answer.move) {
    if (answer.do_not_ask && marker) platform.write_marker(*marker);
    return MoveOutcome::Declined;
  }

  auto failed = [&](const std::string &reason) {
    platform.show_message(MoveTexts::kMoveFailed + reason);
    return MoveOutcome::MoveFailed;
  };
  auto name = installed.filename();
  if (name.empty()) return failed("no file name");

  fs::path folder = "/Applications";
  // Making a folder is the test for write access to /Applications, and the process id keeps two
  // running copies from using the same name. If it fails, Applications in the home folder is used
  // and created when needed.
  auto probe = folder / (".quillmar-write-test-" + std::to_string(platform.pid()));
  if (platform.make_probe_folder(probe)) {
    platform.remove_folder(probe);
  } else {
    auto home = platform.home();
    if (!home) return failed("no home folder");
    folder = fs::path(*home) / "Applications";
    if (auto error = platform.create_folders(folder)) return failed(*error);
  }

  auto target = folder / name;
  // An older copy goes to the trash first so that the new one starts on a free name. If that
  // fails, nothing has been copied yet.
  if (platform.exists(target))
    if (auto error = platform.move_to_trash(target)) return failed("cannot replace " + target.string() + ": " + *error);
  auto copied = platform.copy(*running, target);
  if (copied.not_started) return failed(*copied.not_started);
  if (!copied.succeeded) return failed("copy to " + target.string() + " failed");
  platform.remove_quarantine(target);
  // The source is thrown away only after a successful copy and only when it lay in Downloads. The
  // result is not looked at, because the new copy is already in place.
  if (in_downloads) platform.move_to_trash(installed);

  // A returned text means that the copy could not be scheduled to open, so this process stays
  // alive and tells the user to open it.
  if (platform.relaunch_after_exit(target, mount)) {
    platform.show_message(MoveTexts::kMovedOpenYourself);
    return MoveOutcome::MovedOpenYourself;
  }
  platform.exit_now(0);
  return MoveOutcome::Moved;
}

namespace {

// This desktop: no translocation, no disk images, and a Downloads folder that is an ordinary
// place to keep a bundle; so it never finds a temporary place. The rest answers for real.
class DesktopPlatform : public MovePlatform {
 public:
  explicit DesktopPlatform(shell::App &app) : app_(app) {}
  std::optional<Path> current_bundle() override { return update::current_bundle(); }
  std::optional<Path> installed_bundle() override { return update::installed_bundle(); }
  std::optional<Path> translocated_original_path(const Path &) override { return std::nullopt; }
  std::optional<std::string> home() override {
    const char *h = std::getenv("HOME");
    return h ? std::optional<std::string>(h) : std::nullopt;
  }
  std::optional<Path> downloads_folder() override { return std::nullopt; }
  std::optional<std::string> disk_image_info() override { return std::nullopt; }
  std::optional<Path> data_dir() override {
    try {
      return app_.data_dir();
    } catch (const std::exception &) {
      return std::nullopt;
    }
  }
  bool exists(const Path &p) override {
    std::error_code ec;
    // Looks at the link itself, so a dangling link counts as existing too.
    return fs::exists(fs::symlink_status(p, ec));
  }
  bool is_main_thread() override { return on_main_thread(); }
  int pid() override { return static_cast<int>(getpid()); }

  Answer ask() override {
    auto a = shell::ask(MoveTexts::kMessage, MoveTexts::kInformative, MoveTexts::kMove, MoveTexts::kDoNotMove,
                        MoveTexts::kDoNotAsk);
    return {a.first_button, a.suppressed};
  }
  void show_message(const std::string &text) override { shell::show_message(text); }
  void write_marker(const Path &marker) override {
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    // Opening the stream creates the empty file, whose presence alone is the marker.
    std::ofstream(marker, std::ios::trunc);
  }
  bool make_probe_folder(const Path &p) override { return mkdir(p.c_str(), 0777) == 0; }
  void remove_folder(const Path &p) override { rmdir(p.c_str()); }
  Failure create_folders(const Path &p) override {
    std::error_code ec;
    fs::create_directories(p, ec);
    return ec ? Failure(ec.message()) : std::nullopt;
  }
  Failure move_to_trash(const Path &p) override { return shell::move_to_trash(p); }
  CopyResult copy(const Path &from, const Path &to) override {
    std::error_code ec;
    // Links inside the bundle are copied as links, not as the files they lead to.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return {std::nullopt, !ec};
  }
  void remove_quarantine(const Path &) override {} // no quarantine attribute exists here
  Failure relaunch_after_exit(const Path &bundle, const std::optional<Path> &) override {
    return update::relaunch_after_exit(bundle);
  }
  void exit_now(int status) override {
    // _exit skips the C library's flushing along with destructors and exit handlers, so buffered
    // output has to be written out here.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }

 private:
  shell::App &app_;
};

} // namespace

void offer_move_to_applications(shell::App &app) {
  DesktopPlatform platform(app);
  offer_move(platform);
}

} // namespace qm::update
