#pragma once
// The offer to move the program out of a temporary place (a disk image, the Downloads folder,
// a translocated copy) into an Applications folder, as decisions over a platform that answers
// the questions and does the deeds. This desktop's own platform finds no temporary place.
#include <filesystem>
#include <optional>
#include <string>

namespace qm::update {

struct MoveTexts {
  static constexpr const char *kMessage = "Move Quillmar to Applications?";
  static constexpr const char *kInformative = "Quillmar runs from a temporary location. In the Applications folder it "
                                              "gets updates and opens from Launchpad and Spotlight.";
  static constexpr const char *kMove = "Move to Applications";
  static constexpr const char *kDoNotMove = "Do Not Move";
  static constexpr const char *kDoNotAsk = "Do not ask again";
  static constexpr const char *kMovedOpenYourself = "Quillmar is in the Applications folder now. Open it from there.";
  static constexpr const char *kMoveFailed = "Quillmar could not be moved: ";
};

class MovePlatform {
 public:
  virtual ~MovePlatform() = default;
  using Path = std::filesystem::path;
  // An error's text, or none for success.
  using Failure = std::optional<std::string>;

  virtual std::optional<Path> current_bundle() = 0;
  virtual std::optional<Path> installed_bundle() = 0;
  virtual std::optional<Path> translocated_original_path(const Path &bundle) = 0;
  virtual std::optional<std::string> home() = 0;
  // The user's Downloads folder where it is a temporary place, else none.
  virtual std::optional<Path> downloads_folder() = 0;
  // The disk image tool's list of mounted images, or none when it cannot be run.
  virtual std::optional<std::string> disk_image_info() = 0;
  virtual std::optional<Path> data_dir() = 0;
  virtual bool exists(const Path &p) = 0;
  virtual bool is_main_thread() = 0;
  virtual int pid() = 0;

  struct Answer {
    bool move = false;
    bool do_not_ask = false;
  };
  // Brings the program to the front and asks, modally.
  virtual Answer ask() = 0;
  virtual void show_message(const std::string &text) = 0;
  virtual void write_marker(const Path &marker) = 0; // failures ignored
  virtual bool make_probe_folder(const Path &p) = 0; // one level, 0777 before the mask
  virtual void remove_folder(const Path &p) = 0;
  virtual Failure create_folders(const Path &p) = 0;
  virtual Failure move_to_trash(const Path &p) = 0;
  struct CopyResult {
    Failure not_started;
    bool succeeded = false;
  };
  virtual CopyResult copy(const Path &from, const Path &to) = 0;
  virtual void remove_quarantine(const Path &p) = 0;
  virtual Failure relaunch_after_exit(const Path &bundle, const std::optional<Path> &mount) = 0;
  // Ends the process at once; a fake returns.
  virtual void exit_now(int status) = 0;
};

enum class MoveOutcome {
  NoBundle,
  NotTemporary,
  DoNotAsk,
  NotMainThread,
  Declined,
  MoveFailed,
  MovedOpenYourself,
  Moved, // the process was ended
};

// The whole offer: detection, the marker, the question and the move. When the moved copy is
// scheduled to open, the platform ends the process.
MoveOutcome offer_move(MovePlatform &platform);

} // namespace qm::update
