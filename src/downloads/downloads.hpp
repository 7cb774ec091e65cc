#pragma once
// The download store: resumable downloads into the application data folder, the task
// table that survives restarts, and the transfers that fill it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fd.hpp"
#include "downloads/answer.hpp"
#include "downloads/http_client.hpp"

namespace qm::shell {
class App;
}

namespace qm::downloads {

using Headers = std::map<std::string, std::string>;

enum class TaskState : uint8_t { Downloading = 0, Paused = 1, Done = 2, Failed = 3 };

const char *state_name(TaskState s);
std::optional<TaskState> state_from_name(std::string_view name);

inline constexpr uint8_t CONTROL_RUN = 0;
inline constexpr uint8_t CONTROL_PAUSE = 1;
inline constexpr uint8_t CONTROL_STOP = 2;

// Shared between a table entry and its running transfer; the object's identity tells a
// settling transfer whether the entry is still its own.
using Control = std::shared_ptr<std::atomic<uint8_t>>;

struct TaskMeta {
  std::string id;
  std::string url;
  std::filesystem::path destination;
  Headers headers;
  TaskState state = TaskState::Downloading;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  // ETag or Last-Modified of the first answer, sent as If-Range when resuming so that a file
  // changed on the server restarts instead of being spliced onto the old bytes.
  std::string validator;
  // The complete length the first answer gave (0 when it gave none). Without a validator it
  // is the one sign left that the file changed: a resume whose answer tells another length
  // starts over. Kept apart from bytes_total, which only the checkpoints write.
  uint64_t answer_total = 0;

  bool operator==(const TaskMeta &) const = default;
};

struct Task {
  TaskMeta meta;
  Control control;
  // A resume that came while a pause was still winding the transfer down: the transfer goes on
  // once it has stopped.
  bool resume_after_pause = false;
};

// The page's request to download one file.
struct StartArgs {
  std::string id;
  std::string url;
  std::string destination;
  Headers headers;
};

struct TransferOutcome {
  bool complete = false;
  uint64_t bytes = 0;
};
using TransferResult = std::variant<TransferOutcome, TransferError>;

// Where a download event goes; the real sink evaluates the download channel script.
using EventSink = std::function<void(shell::App &, const nlohmann::json &)>;

std::filesystem::path part_path(const std::filesystem::path &destination);

// The folder that holds `destination` (a path below `data_dir` by its text), opened by walking
// down from the data folder one name at a time without following a link, so that no folder
// swapped for a link can lead the file elsewhere. With `create`, missing folders are made on
// the way. Fails with the errno: ELOOP for a link on the way, ENOTDIR for a file, ENOENT
// for a missing folder without `create`.
UniqueFd open_destination_folder(const std::filesystem::path &data_dir, const std::filesystem::path &destination,
                                 bool create, int &err);

// The task file's text. Reading takes every record that is whole and sound and skips the
// others, one line for each in `faults`; a file cut short keeps the records before the cut.
struct TaskFileReading {
  std::vector<TaskMeta> tasks;
  std::vector<std::string> faults;
};
std::string write_task_file(const std::vector<TaskMeta> &tasks);
TaskFileReading read_task_file(std::string_view text);

class Downloads : public std::enable_shared_from_this<Downloads> {
 public:
  // Loads download-tasks.json from the data folder. Throws when the HTTP client cannot be
  // built (the message begins "an HTTP client").
  static std::shared_ptr<Downloads> create(std::filesystem::path data_dir, EventSink sink = {});

  const std::filesystem::path &data_dir() const { return dir_; }
  const HttpClient &client() const { return client_; }

  // The download commands. Only start fails, with CommandError. They wait on the task file
  // and on the lock that transfers hold while they save, so they never run on the main thread:
  // the dispatcher hands them to queue_command.
  void start(shell::App &app, StartArgs args);
  void pause(const std::string &id);
  void resume(shell::App &app, const std::string &id);
  void stop(const std::string &id);
  void finish(const std::string &id);
  nlohmann::ordered_json existing(shell::App &app);

  // Gives the entry a fresh control byte, marks it downloading, saves, and starts its
  // transfer task on the runtime.
  void spawn(shell::App &app, const std::string &id, bool resume);

  // Runs `work` on a worker of the blocking pool after all work queued before it, one at a
  // time: the page's download and file calls keep their order and hold one worker together.
  void queue_command(shell::App &app, std::function<void()> work);

  // Answer: the validator (when not empty) and the complete length (when not 0) that an answer
  // gave, recorded for the next resume.
  enum class Change { Paused, Done, Failed, Checkpoint, Answer };
  // With an owner, the change applies only while the entry still holds that control byte,
  // so a replaced transfer winding down cannot write into its successor's record.
  void update(const std::string &id, Change change, uint64_t done = 0, uint64_t total = 0,
              const std::string &validator = {}, const Control &owner = nullptr);

  // Moves one resource into the task's part file and then to its destination.
  TransferResult transfer(shell::App &app, const TaskMeta &task, const Control &control, bool resume);

  void emit(shell::App &app, const nlohmann::json &event) const;

  // A copy of the table, for inspection.
  std::vector<TaskMeta> snapshot() const;
  // Blocks until no transfer task is left; false when the wait timed out.
  bool wait_idle(std::chrono::milliseconds limit) const;

 private:
  using Table = std::unordered_map<std::string, Task>;
  // One queue per part file: a transfer begins only after the previous transfer of the same
  // file (a stopped or replaced one still winding down) has let go of it.
  struct Lane {
    bool done = false;
    std::function<void()> next;
  };

  Downloads(std::filesystem::path dir, EventSink sink);
  void save(const Table &table) const; // caller holds mu_
  void run_task(shell::App &app, TaskMeta snapshot, Control control, bool resume, std::shared_ptr<Lane> lane);
  void release(const std::string &part, const std::shared_ptr<Lane> &lane, shell::App &app);
  void task_started();
  void task_ended();

  std::filesystem::path dir_;
  HttpClient client_;
  EventSink sink_;
  mutable std::mutex mu_;
  Table tasks_;
  std::map<std::string, std::shared_ptr<Lane>> lanes_;

  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;

  mutable std::mutex idle_mu_;
  mutable std::condition_variable idle_cv_;
  int running_ = 0;
};

} // namespace qm::downloads
