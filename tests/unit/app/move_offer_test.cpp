// The move offer's decisions and failure texts, against a fake platform: this desktop has no
// disk images, no translocation and no Applications folder, so the offer's situations exist
// only in the fake, which records every deed asked of it.
#include <gtest/gtest.h>

#include "app/move_offer.hpp"

namespace {

using qm::update::MoveOutcome;
using qm::update::MovePlatform;
using Path = std::filesystem::path;

// Left as it is, the fake describes a move that succeeds: the app runs from Downloads on the main
// thread, the user agrees and no step fails. Each case changes just what it is about. Questions
// about the surroundings leave no trace, while deeds and dialogs add a line to `log`, so the log
// shows what was done and in which order.
struct Fake : MovePlatform {
  std::optional<Path> running = "/Users/u/Downloads/Quillmar.app";
  std::optional<Path> installed;
  bool translocated = false;
  std::optional<std::string> home_dir = "/Users/u";
  std::optional<std::string> hdiutil; // none: the tool cannot be run
  std::optional<Path> data = "/Users/u/Library/Application Support/q";
  std::vector<Path> existing;
  bool main_thread = true;
  // The first value is whether the user agreed to the move, the second whether the box against
  // asking again was ticked.
  Answer answer{true, false};
  bool applications_writable = true;
  // Left empty, these stand for success; a text makes the step fail with that text as the reason.
  Failure mkdir_error, trash_error, relaunch_error;
  // The text is set when the copy tool could not be started, the flag when the copy succeeded. No
  // text with a false flag is therefore a tool that ran and failed.
  CopyResult copy_result{std::nullopt, true};

  std::vector<std::string> log;

  std::optional<Path> current_bundle() override { return running; }
  std::optional<Path> installed_bundle() override { return installed; }
  std::optional<Path> translocated_original_path(const Path &) override {
    // The argument is ignored: one switch decides whether the running bundle, whatever its path,
    // counts as translocated.
    return translocated ? std::optional<Path>("/Users/u/Desktop/Quillmar.app") : std::nullopt;
  }
  std::optional<std::string> home() override { return home_dir; }
  std::optional<Path> downloads_folder() override {
    // Derived from the home folder, so a case that clears `home_dir` loses the Downloads folder as
    // well.
    return home_dir ? std::optional<Path>(Path(*home_dir) / "Downloads") : std::nullopt;
  }
  std::optional<std::string> disk_image_info() override { return hdiutil; }
  std::optional<Path> data_dir() override { return data; }
  // Compares paths as written, without touching the disk. Both the marker file and a copy already
  // at the target are simulated through this list.
  bool exists(const Path &p) override { return std::find(existing.begin(), existing.end(), p) != existing.end(); }
  bool is_main_thread() override { return main_thread; }
  // A fixed number, because it becomes part of the probe folder's name that the logs are compared
  // with.
  int pid() override { return 42; }
  Answer ask() override {
    log.push_back("ask");
    return answer;
  }
  void show_message(const std::string &text) override { log.push_back("message: " + text); }
  void write_marker(const Path &p) override { log.push_back("marker " + p.string()); }
  // Logged before the result is known, so an unwritable folder leaves a probe line too, but no
  // removal after it.
  bool make_probe_folder(const Path &p) override {
    log.push_back("probe " + p.string());
    return applications_writable;
  }
  void remove_folder(const Path &p) override { log.push_back("rmdir " + p.string()); }
  Failure create_folders(const Path &p) override {
    log.push_back("mkdir -p " + p.string());
    return mkdir_error;
  }
  Failure move_to_trash(const Path &p) override {
    log.push_back("trash " + p.string());
    return trash_error;
  }
  CopyResult copy(const Path &from, const Path &to) override {
    log.push_back("copy " + from.string() + " " + to.string());
    return copy_result;
  }
  void remove_quarantine(const Path &p) override { log.push_back("unquarantine " + p.string()); }
  // A mount is added to the line when one is handed over, which is how the disk image case shows
  // that the image is to be detached after the move.
  Failure relaunch_after_exit(const Path &bundle, const std::optional<Path> &mount) override {
    log.push_back("relaunch " + bundle.string() + (mount ? " detaching " + mount->string() : ""));
    return relaunch_error;
  }
  // Returns, unlike a real exit, so `offer_move` runs on to its result and the test can look at
  // it.
  void exit_now(int status) override { log.push_back("exit " + std::to_string(status)); }
};

// Ends in the fake's process number, 42; the two have to change together.
const std::string kProbe = "probe /Applications/.quillmar-write-test-42";
const std::string kRmProbe = "rmdir /Applications/.quillmar-write-test-42";
const std::string kFailed = "message: Quillmar could not be moved: ";

// The logs leave out the final exit, which the loop adds for the outcome Moved. An empty log means
// that the offer gave up before asking the user anything.
TEST(MoveOffer, DecisionsAndFailures) {
  struct Case {
    std::string name;
    std::function<void(Fake &)> setup;
    MoveOutcome outcome;
    std::vector<std::string> log;
  } cases[] = {
      {"no bundle", [](Fake &f) { f.running.reset(); }, MoveOutcome::NoBundle, {}},
      {"an ordinary place", [](Fake &f) { f.running = "/Applications/Quillmar.app"; }, MoveOutcome::NotTemporary, {}},
      {"a folder that only begins like Downloads",
       [](Fake &f) { f.running = "/Users/u/Downloads2/Quillmar.app"; },
       MoveOutcome::NotTemporary,
       {}},
      {"Downloads without HOME", [](Fake &f) { f.home_dir.reset(); }, MoveOutcome::NotTemporary, {}},
      {"from Downloads",
       [](Fake &) {},
       MoveOutcome::Moved,
       {"ask", kProbe, kRmProbe, "copy /Users/u/Downloads/Quillmar.app /Applications/Quillmar.app",
        "unquarantine /Applications/Quillmar.app", "trash /Users/u/Downloads/Quillmar.app",
        "relaunch /Applications/Quillmar.app"}},
      {"translocated, the installed copy elsewhere",
       [](Fake &f) {
         // The copy is taken from the translocated path the app runs from. No trash line follows,
         // unlike the move from Downloads, so neither that path nor the one on the Desktop is
         // thrown away.
         f.running = "/private/var/folders/x/AppTranslocation/1/d/Quillmar.app";
         f.installed = "/Users/u/Desktop/Quillmar.app";
         f.translocated = true;
       },
       MoveOutcome::Moved,
       {"ask", kProbe, kRmProbe,
        "copy /private/var/folders/x/AppTranslocation/1/d/Quillmar.app /Applications/Quillmar.app",
        "unquarantine /Applications/Quillmar.app", "relaunch /Applications/Quillmar.app"}},
      {"a mounted disk image",
       [](Fake &f) {
         f.running = "/Volumes/Quillmar 0.2/Quillmar.app";
         // The mount point is the last tab-separated field. The trailing spaces and the carriage
         // return must be dropped but the space inside the name kept, or the result would not
         // equal the "/Volumes/Quillmar 0.2" that the relaunch line expects. The image-path line
         // has to be passed over.
         f.hdiutil = "image-path      : /Users/u/q.dmg\n/dev/disk4s1\tApple_HFS\t/Volumes/Quillmar 0.2  \r\n";
       },
       MoveOutcome::Moved,
       {"ask", kProbe, kRmProbe, "copy /Volumes/Quillmar 0.2/Quillmar.app /Applications/Quillmar.app",
        "unquarantine /Applications/Quillmar.app",
        "relaunch /Applications/Quillmar.app detaching /Volumes/Quillmar 0.2"}},
      {"a folder in /Volumes that no image is mounted at",
       [](Fake &f) {
         f.running = "/Volumes/Copied/Quillmar.app";
         // The tool does run here, but lists another mount point: lying under /Volumes is not
         // enough to count as a disk image.
         f.hdiutil = "/dev/disk4s1\tApple_HFS\t/Volumes/Other\n";
       },
       MoveOutcome::NotTemporary,
       {}},
      {"/Volumes without the disk image tool",
       [](Fake &f) { f.running = "/Volumes/Quillmar/Quillmar.app"; },
       MoveOutcome::NotTemporary,
       {}},
      {"asked never again",
       [](Fake &f) { f.existing = {"/Users/u/Library/Application Support/q/no-move-to-applications"}; },
       MoveOutcome::DoNotAsk,
       {}},
      {"off the main thread", [](Fake &f) { f.main_thread = false; }, MoveOutcome::NotMainThread, {}},
      {"declined",
       [](Fake &f) {
         // A plain refusal writes no marker, so the question may come again at the next start.
         f.answer = {false, false};
       },
       MoveOutcome::Declined,
       {"ask"}},
      {"declined for good",
       [](Fake &f) {
         f.answer = {false, true};
       },
       MoveOutcome::Declined,
       {"ask", "marker /Users/u/Library/Application Support/q/no-move-to-applications"}},
      {"declined for good without a data folder",
       [](Fake &f) {
         f.answer = {false, true};
         // With no folder to hold the marker the tick has no lasting effect, yet the outcome is
         // still Declined and no message is shown.
         f.data.reset();
       },
       MoveOutcome::Declined,
       {"ask"}},
      {"moved with the box ticked: no marker",
       [](Fake &f) {
         // The tick counts only together with a refusal.
         f.answer = {true, true};
       },
       MoveOutcome::Moved,
       {"ask", kProbe, kRmProbe, "copy /Users/u/Downloads/Quillmar.app /Applications/Quillmar.app",
        "unquarantine /Applications/Quillmar.app", "trash /Users/u/Downloads/Quillmar.app",
        "relaunch /Applications/Quillmar.app"}},
      {"no writable /Applications: the home's",
       [](Fake &f) { f.applications_writable = false; },
       MoveOutcome::Moved,
       {"ask", kProbe, "mkdir -p /Users/u/Applications",
        "copy /Users/u/Downloads/Quillmar.app /Users/u/Applications/Quillmar.app",
        "unquarantine /Users/u/Applications/Quillmar.app", "trash /Users/u/Downloads/Quillmar.app",
        "relaunch /Users/u/Applications/Quillmar.app"}},
      {"no writable /Applications and no HOME",
       [](Fake &f) {
         // Translocation is what gets this case as far as the question: without a home there is no
         // Downloads folder to compare with, and /tmp alone is not taken for a temporary place.
         f.translocated = true;
         f.running = "/tmp/t/Quillmar.app";
         f.home_dir.reset();
         f.applications_writable = false;
       },
       MoveOutcome::MoveFailed,
       {"ask", kProbe, kFailed + "no home folder"}},
      {"the home's Applications cannot be made",
       [](Fake &f) {
         f.applications_writable = false;
         // The reason reaches the message unchanged, and nothing is copied or thrown away after
         // it.
         f.mkdir_error = "Permission denied";
       },
       MoveOutcome::MoveFailed,
       {"ask", kProbe, "mkdir -p /Users/u/Applications", kFailed + "Permission denied"}},
      {"an existing copy goes to the Trash first",
       [](Fake &f) { f.existing = {"/Applications/Quillmar.app"}; },
       MoveOutcome::Moved,
       {"ask", kProbe, kRmProbe, "trash /Applications/Quillmar.app",
        "copy /Users/u/Downloads/Quillmar.app /Applications/Quillmar.app", "unquarantine /Applications/Quillmar.app",
        "trash /Users/u/Downloads/Quillmar.app", "relaunch /Applications/Quillmar.app"}},
      {"an existing copy that cannot go",
       [](Fake &f) {
         f.existing = {"/Applications/Quillmar.app"};
         // The failure ends the move before the copy, so the new bundle is never written over the
         // one that could not be cleared away.
         f.trash_error = "The operation couldn't be completed.";
       },
       MoveOutcome::MoveFailed,
       {"ask", kProbe, kRmProbe, "trash /Applications/Quillmar.app",
        kFailed + "cannot replace /Applications/Quillmar.app: The operation couldn't be completed."}},
      {"a failed copy keeps the old copy",
       [](Fake &f) {
         // With no text from the tool, the message is made from the target path. The bundle in
         // Downloads is not thrown away, as that step comes after a successful copy.
         f.copy_result = {std::nullopt, false};
       },
       MoveOutcome::MoveFailed,
       {"ask", kProbe, kRmProbe, "copy /Users/u/Downloads/Quillmar.app /Applications/Quillmar.app",
        kFailed + "copy to /Applications/Quillmar.app failed"}},
      {"a copy tool that cannot start",
       [](Fake &f) {
         // The tool's own text takes the place of the "copy to ... failed" wording.
         f.copy_result = {std::string("No such file or directory"), false};
       },
       MoveOutcome::MoveFailed,
       {"ask", kProbe, kRmProbe, "copy /Users/u/Downloads/Quillmar.app /Applications/Quillmar.app",
        kFailed + "No such file or directory"}},
      {"no file name",
       [](Fake &f) {
         f.translocated = true;
         // The root path has an empty file name. The running bundle does have a name, so the
         // failure shows that the target is named after the installed bundle when there is one. It
         // is found before /Applications is probed.
         f.installed = "/";
       },
       MoveOutcome::MoveFailed,
       {"ask", kFailed + "no file name"}},
      {"a relaunch that cannot be scheduled",
       [](Fake &f) { f.relaunch_error = "fork failed"; },
       MoveOutcome::MovedOpenYourself,
       {"ask", kProbe, kRmProbe, "copy /Users/u/Downloads/Quillmar.app /Applications/Quillmar.app",
        "unquarantine /Applications/Quillmar.app", "trash /Users/u/Downloads/Quillmar.app",
        "relaunch /Applications/Quillmar.app",
        "message: Quillmar is in the Applications folder now. Open it from there."}},
  };
  for (const auto &c : cases) {
    // A new fake for each case, so that neither changed settings nor log lines leak into the next.
    Fake f;
    c.setup(f);
    EXPECT_EQ(qm::update::offer_move(f), c.outcome) << c.name;
    auto expected = c.log;
    // Only a completed move ends the running app. After MovedOpenYourself there must be no exit
    // line, as no relaunch was scheduled and the user has just been told to open the app.
    if (c.outcome == MoveOutcome::Moved) expected.push_back("exit 0");
    // Compares the whole list, so an extra deed, a missing one or a changed order fails the case.
    EXPECT_EQ(f.log, expected) << c.name;
  }
}

} // namespace
