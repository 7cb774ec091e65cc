#include "downloads/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "platform/gtk/app.hpp"
#include "bridge/args.hpp"
#include "bridge/channels.hpp"
#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/main_thread.hpp"
#include "common/path.hpp"

namespace qm::downloads {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

const char *state_name(TaskState s) {
  switch (s) {
  case TaskState::Downloading: return "downloading";
  case TaskState::Paused: return "paused";
  case TaskState::Done: return "done";
  case TaskState::Failed: return "failed";
  }
  return "failed";
}

std::optional<TaskState> state_from_name(std::string_view name) {
  for (auto s : {TaskState::Downloading, TaskState::Paused, TaskState::Done, TaskState::Failed})
    if (name == state_name(s)) return s;
  return std::nullopt;
}

fs::path part_path(const fs::path &destination) {
  fs::path p = destination;
  p += ".part";
  return p;
}

namespace {

fs::path bare_root(const fs::path &dir) {
  fs::path root = dir.lexically_normal();
  if (root.filename().empty()) root = root.parent_path();
  return root;
}

} // namespace

UniqueFd open_destination_folder(const fs::path &data_dir, const fs::path &destination, bool create, int &err) {
  const fs::path root = bare_root(data_dir);
  const fs::path rel = destination.lexically_normal().lexically_relative(root);
  if (rel.empty() || rel.filename().empty() || rel == ".") {
    err = ELOOP;
    return {};
  }
  const fs::path below = rel.parent_path();
  if (create) {
    // The data folder itself is where the application was told to keep its files.
    std::error_code ec;
    fs::create_directories(root, ec);
  }
  UniqueFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) {
    err = errno;
    return {};
  }
  for (const auto &name : below) {
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      err = ELOOP;
      return {};
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(at.get(), name.c_str(), flags));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        err = errno;
        return {};
      }
      next.reset(::openat(at.get(), name.c_str(), flags));
    }
    if (!next) {
      err = errno;
      // O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory", as it does a file.
      struct stat st {};
      if ((err == ENOTDIR || err == ELOOP) && ::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return {};
    }
    at = std::move(next);
  }
  return at;
}

// ---- task file ----

std::string write_task_file(const std::vector<TaskMeta> &tasks) {
  ordered_json list = ordered_json::array();
  for (const auto &t : tasks) {
    ordered_json headers = ordered_json::object();
    for (const auto &[k, v] : t.headers) headers[k] = v;
    ordered_json o;
    o["id"] = t.id;
    o["url"] = t.url;
    o["destination"] = t.destination.string();
    o["headers"] = std::move(headers);
    o["state"] = state_name(t.state);
    o["bytes_done"] = t.bytes_done;
    o["bytes_total"] = t.bytes_total;
    if (!t.validator.empty()) o["validator"] = t.validator;
    if (t.answer_total != 0) o["answer_total"] = t.answer_total;
    list.push_back(std::move(o));
  }
  return list.dump();
}

namespace {

// One record of the task file; throws std::runtime_error naming what is wrong with it.
TaskMeta read_record(const json &o) {
  if (!o.is_object()) throw std::runtime_error("it is not an object");
  auto string_of = [&](const char *key) -> std::string {
    auto it = o.find(key);
    if (it == o.end()) throw std::runtime_error(std::string("it has no ") + key);
    if (!it->is_string()) throw std::runtime_error(std::string("its ") + key + " is not a string");
    return it->get<std::string>();
  };
  auto count_of = [&](const char *key) -> uint64_t {
    auto it = o.find(key);
    if (it == o.end()) return 0;
    if (!it->is_number_unsigned()) throw std::runtime_error(std::string("its ") + key + " is not a count");
    return it->get<uint64_t>();
  };
  TaskMeta t;
  t.id = string_of("id");
  t.url = string_of("url");
  t.destination = string_of("destination");
  auto state = state_from_name(string_of("state"));
  if (!state) throw std::runtime_error("its state is unknown");
  t.state = *state;
  if (auto h = o.find("headers"); h != o.end()) {
    if (!h->is_object()) throw std::runtime_error("its headers are not an object");
    for (const auto &[k, v] : h->items()) {
      if (!v.is_string()) throw std::runtime_error("its header " + k + " is not a string");
      t.headers.emplace(k, v.get<std::string>());
    }
  }
  t.bytes_done = count_of("bytes_done");
  t.bytes_total = count_of("bytes_total");
  t.answer_total = count_of("answer_total");
  if (o.contains("validator")) t.validator = string_of("validator");
  return t;
}

} // namespace

TaskFileReading read_task_file(std::string_view text) {
  // The records are taken one by one as the parser completes them, so that one damaged record,
  // or a file cut short, costs only what is damaged and never the records before it.
  struct Element {
    json value;
    bool duplicate_key = false;
  };
  std::vector<Element> elements;
  std::optional<bool> list; // whether the top level is an array, once known
  bool duplicate = false;   // in the element being read
  // nlohmann keeps the last of two equal keys silently; the callback sees every key.
  std::vector<std::unordered_set<std::string>> seen;
  auto take = [&](int depth, json::parse_event_t event, json &parsed) {
    using E = json::parse_event_t;
    if (depth == 0 && !list) list = event == E::array_start;
    if (depth == 1 && (event == E::object_start || event == E::array_start)) duplicate = false;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end) seen.pop_back();
    if (event == E::key && !seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
    if (depth == 1 && *list && (event == E::object_end || event == E::array_end || event == E::value)) {
      elements.push_back({std::move(parsed), duplicate});
      duplicate = false;
      return false; // held here, not in the document as well
    }
    return true;
  };
  TaskFileReading out;
  try {
    json doc = json::parse(text.begin(), text.end(), take);
    if (!doc.is_array()) out.faults.push_back("the task list is not an array");
  } catch (const json::exception &e) {
    // The parser reports the byte it stopped at, which tells a cut file from a garbled one.
    out.faults.push_back("the task list cannot be read past record " + std::to_string(elements.size()) + ": " +
                         e.what());
  }
  if (list && !*list) return out;
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto &[value, duplicate_key] = elements[i];
    const std::string which = "record " + std::to_string(i + 1);
    try {
      if (duplicate_key) throw std::runtime_error("it names a key twice");
      out.tasks.push_back(read_record(value));
    } catch (const std::exception &e) {
      auto id = value.is_object() ? value.find("id") : value.end();
      std::string named = value.is_object() && id != value.end() && id->is_string() ? " (" + id->dump() + ")" : "";
      out.faults.push_back(which + named + " is skipped: " + e.what());
    }
  }
  return out;
}

// ---- the store ----

Downloads::Downloads(fs::path dir, EventSink sink) : dir_(std::move(dir)), sink_(std::move(sink)) {}

namespace {

// A damaged task file under a name of its own beside it, for a person to look at: the next
// save replaces download-tasks.json with the records that could be read, and whatever else it
// held would be gone. A second name to the same file, so it costs no copy and can never
// overwrite an earlier one.
void keep_aside(const fs::path &file) {
  struct stat original {};
  if (::stat(file.c_str(), &original) != 0) return;
  for (int n = 1; n < 100; ++n) {
    fs::path aside = file;
    aside += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
    if (::link(file.c_str(), aside.c_str()) == 0) {
      log::error("the damaged task file is kept as " + aside.string());
      return;
    }
    if (errno != EEXIST) break;
    // Already kept by an earlier start that saved nothing since.
    struct stat there {};
    if (::stat(aside.c_str(), &there) == 0 && there.st_ino == original.st_ino && there.st_dev == original.st_dev)
      return;
  }
  log::error("the damaged task file " + file.string() + " could not be kept aside: " + std::strerror(errno));
}

} // namespace

std::shared_ptr<Downloads> Downloads::create(fs::path data_dir, EventSink sink) {
  std::shared_ptr<Downloads> d(new Downloads(std::move(data_dir), std::move(sink)));
  const fs::path file = d->dir_ / "download-tasks.json";
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    auto reading = read_task_file(text.str());
    for (auto &meta : reading.tasks) {
      std::string id = meta.id;
      d->tasks_.insert_or_assign(std::move(id), Task{std::move(meta), nullptr});
    }
    for (const auto &fault : reading.faults) log::error("download-tasks.json: " + fault);
    if (!reading.faults.empty()) keep_aside(file);
  }
  return d;
}

void Downloads::save(const Table &table) const {
  // The save ends in an fsync, and runs under the lock that transfers hold for theirs.
  assert_off_main_thread();
  std::vector<TaskMeta> metas;
  metas.reserve(table.size());
  for (const auto &[id, task] : table) metas.push_back(task.meta);
  std::error_code ec;
  fs::create_directories(dir_, ec);
  std::string text;
  try {
    text = write_task_file(metas);
  } catch (const std::exception &) {
    return;
  }
  const fs::path tmp = dir_ / "download-tasks.json.tmp";
  // The records carry request headers (tokens): the file is private from its first byte.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  bool ok = ::fchmod(fd.get(), 0600) == 0;
  for (size_t at = 0; ok && at < text.size();) {
    ssize_t n = ::write(fd.get(), text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else at += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd.get()) == 0;
  ok = fd.close() == 0 && ok;
  if (ok) ::rename(tmp.c_str(), (dir_ / "download-tasks.json").c_str());
}

void Downloads::update(const std::string &id, Change change, uint64_t done, uint64_t total,
                       const std::string &validator, const Control &owner) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || (owner && it->second.control != owner)) return;
  auto &m = it->second.meta;
  switch (change) {
  case Change::Paused:
    m.state = TaskState::Paused;
    m.bytes_done = done;
    break;
  case Change::Done:
    m.state = TaskState::Done;
    m.bytes_done = m.bytes_total = done;
    break;
  case Change::Failed: m.state = TaskState::Failed; break;
  case Change::Checkpoint:
    m.bytes_done = done;
    m.bytes_total = total;
    break;
  case Change::Answer: {
    const std::string &kept = validator.empty() ? m.validator : validator;
    if (m.validator == kept && m.answer_total == total) return;
    m.validator = kept;
    m.answer_total = total;
    break;
  }
  }
  save(tasks_);
}

std::vector<TaskMeta> Downloads::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<TaskMeta> out;
  for (const auto &[id, t] : tasks_) out.push_back(t.meta);
  return out;
}

void Downloads::emit(shell::App &app, const json &event) const {
  if (sink_) sink_(app, event);
  else channels::send(app, channels::Channel::Download, event);
}

// ---- commands ----

namespace {

// By the text alone: the data folder, then at least one more name, the last one a file's.
bool strictly_inside(const fs::path &root, fs::path p) {
  p = p.lexically_normal();
  if (p.filename().empty()) return false; // names a folder ("x/", "x/.")
  return qm::path::lexically_inside(root, p, qm::path::Inside::strictly_below);
}

bool destination_allowed(const fs::path &dir, const std::string &destination) {
  if (destination.empty() || destination.front() != '/') return false;
  fs::path d(destination);
  for (const auto &c : d)
    if (c == "..") return false;
  const fs::path root = bare_root(dir);
  if (!strictly_inside(root, d) || !strictly_inside(root, part_path(d))) return false;
  // The text stays inside; a link among the folders that already exist would not. Folders
  // below the data folder are never followed through a link, so any link there refuses.
  int err = 0;
  return open_destination_folder(dir, d, false, err) || err != ELOOP;
}

// The part file of a task, by the same walk as its transfer took: a folder swapped for a
// link since then cannot turn the removal elsewhere.
void remove_part(const fs::path &dir, const fs::path &destination) {
  int err = 0;
  UniqueFd folder = open_destination_folder(dir, destination, false, err);
  if (folder) ::unlinkat(folder.get(), part_path(destination.filename()).c_str(), 0);
}

// The length of a task's part file, 0 when there is none.
uint64_t part_size(const fs::path &dir, const fs::path &destination) {
  int err = 0;
  UniqueFd folder = open_destination_folder(dir, destination, false, err);
  struct stat st {};
  if (!folder || ::fstatat(folder.get(), part_path(destination.filename()).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

// What a download that restarts by itself must find free beyond the rest of its file: room for
// the saves of the task file, so that a failure for lack of space can at least be recorded.
constexpr uint64_t kRoomReserve = 4u << 20;

// Whether the file system of a task's folder has room for the rest of its file. A download
// that failed for lack of space may not have been able to save that it failed; without this it
// would restart at every start of the program and fail again. Room that cannot be told counts
// as room.
bool room_for_rest(const fs::path &dir, const TaskMeta &meta, uint64_t have, std::string &why) {
  int err = 0;
  UniqueFd folder = open_destination_folder(dir, meta.destination, false, err);
  struct statvfs st {};
  if (folder ? ::fstatvfs(folder.get(), &st) != 0 : ::statvfs(dir.c_str(), &st) != 0) return true;
  const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  const uint64_t total = meta.answer_total != 0 ? meta.answer_total : meta.bytes_total;
  const uint64_t needed = (total > have ? total - have : 0) + kRoomReserve;
  if (free >= needed) return true;
  why = std::to_string(needed) + " bytes needed, " + std::to_string(free) + " free";
  return false;
}

} // namespace

void Downloads::start(shell::App &app, StartArgs args) {
  if (!destination_allowed(dir_, args.destination))
    throw CommandError("the destination is outside the app data folder");
  bool resume = false;
  {
    std::lock_guard lock(mu_);
    TaskMeta meta;
    meta.id = args.id;
    meta.url = std::move(args.url);
    meta.destination = args.destination;
    meta.headers = std::move(args.headers);
    if (auto old = tasks_.find(args.id); old != tasks_.end()) {
      resume = old->second.meta.state == TaskState::Failed && old->second.meta.destination == meta.destination;
      if (resume) {
        meta.validator = old->second.meta.validator;
        meta.answer_total = old->second.meta.answer_total;
      }
      if (old->second.control) old->second.control->store(CONTROL_STOP, std::memory_order_release);
    }
    tasks_.insert_or_assign(args.id, Task{std::move(meta), nullptr});
  }
  spawn(app, args.id, resume);
}

void Downloads::pause(const std::string &id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  it->second.resume_after_pause = false;
  if (it->second.control) {
    it->second.control->store(CONTROL_PAUSE, std::memory_order_release);
  } else if (it->second.meta.state == TaskState::Downloading) {
    it->second.meta.state = TaskState::Paused;
    save(tasks_);
  }
}

void Downloads::resume(shell::App &app, const std::string &id) {
  bool qualifies;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    auto &task = it->second;
    if (task.control && task.control->load(std::memory_order_acquire) == CONTROL_PAUSE) task.resume_after_pause = true;
    qualifies = !task.control && task.meta.state != TaskState::Done;
  }
  if (qualifies) spawn(app, id, true);
}

void Downloads::stop(const std::string &id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  if (it->second.control) {
    it->second.control->store(CONTROL_STOP, std::memory_order_release);
    return;
  }
  fs::path destination = it->second.meta.destination;
  tasks_.erase(it);
  save(tasks_);
  remove_part(dir_, destination);
}

void Downloads::finish(const std::string &id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || it->second.control || it->second.meta.state == TaskState::Downloading) return;
  tasks_.erase(it);
  save(tasks_);
}

ordered_json Downloads::existing(shell::App &app) {
  ordered_json list = ordered_json::array();
  std::vector<std::string> interrupted;
  {
    std::lock_guard lock(mu_);
    bool held = false;
    for (auto &[id, t] : tasks_) {
      uint64_t done = t.meta.bytes_done;
      if (t.meta.state != TaskState::Done) done = part_size(dir_, t.meta.destination);
      std::string why;
      if (t.meta.state == TaskState::Downloading && !t.control) {
        if (room_for_rest(dir_, t.meta, done, why)) {
          interrupted.push_back(id);
        } else {
          // Paused until the user resumes it, with the bytes it has.
          log::error("download " + id + " is not resumed, the disk is full: " + why);
          t.meta.state = TaskState::Paused;
          held = true;
        }
      }
      list.push_back(
          {{"id", id}, {"state", state_name(t.meta.state)}, {"bytesDone", done}, {"bytesTotal", t.meta.bytes_total}});
    }
    if (held) save(tasks_);
  }
  for (const auto &id : interrupted) spawn(app, id, true);
  return list;
}

void Downloads::queue_command(shell::App &app, std::function<void()> work) {
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(std::move(work));
    if (std::exchange(draining_, true)) return;
  }
  app.runtime().spawn_blocking([self = shared_from_this()] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(self->queue_mu_);
        if (self->queue_.empty()) {
          self->draining_ = false;
          return;
        }
        next = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      try {
        next();
      } catch (const std::exception &) {
        // The work answers its call itself; one that throws anyway must not end the queue.
      }
    }
  });
}

// ---- transfer tasks ----

void Downloads::spawn(shell::App &app, const std::string &id, bool resume) {
  auto control = std::make_shared<std::atomic<uint8_t>>(CONTROL_RUN);
  std::function<void()> go;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    auto old = std::exchange(it->second.control, control);
    if (old) old->store(CONTROL_STOP, std::memory_order_release);
    it->second.meta.state = TaskState::Downloading;
    TaskMeta snap = it->second.meta;
    save(tasks_);

    std::string part = part_path(snap.destination).string();
    auto lane = std::make_shared<Lane>();
    auto prev = std::exchange(lanes_[part], lane);
    task_started();
    go = [self = shared_from_this(), &app, snap = std::move(snap), control, resume, lane]() mutable {
      self->run_task(app, std::move(snap), control, resume, lane);
    };
    if (prev && !prev->done) {
      prev->next = std::move(go);
      return;
    }
  }
  app.runtime().spawn_blocking(std::move(go));
}

void Downloads::run_task(shell::App &app, TaskMeta snap, Control control, bool resume, std::shared_ptr<Lane> lane) {
  const std::string part = part_path(snap.destination).string();
  TransferResult result;
  try {
    result = transfer(app, snap, control, resume);
  } catch (const std::exception &e) {
    result = TransferError{e.what(), 0};
  }

  std::optional<json> event;
  bool delete_part = false;
  bool again = false;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(snap.id);
    if (it != tasks_.end() && it->second.control == control) {
      // Read under the lock: a stop stored by a command is always seen here, so the
      // transfer's result can never bring a stopped task back.
      uint8_t value = control->load(std::memory_order_acquire);
      it->second.control.reset();
      auto &m = it->second.meta;
      if (value == CONTROL_STOP) {
        tasks_.erase(it);
        delete_part = true;
      } else if (auto *out = std::get_if<TransferOutcome>(&result)) {
        m.bytes_done = out->bytes;
        if (out->complete) {
          m.state = TaskState::Done;
          // The finished file is the whole resource: a download that ended before its first
          // checkpoint would otherwise be listed with an unknown total.
          m.bytes_total = out->bytes;
          event = json{{"type", "done"}, {"id", snap.id}, {"bytes", out->bytes}};
        } else {
          m.state = TaskState::Paused;
          again = std::exchange(it->second.resume_after_pause, false);
        }
      } else {
        const auto &err = std::get<TransferError>(result);
        m.state = TaskState::Failed;
        event = json{{"type", "error"}, {"id", snap.id}, {"message", err.message}, {"code", err.code}};
      }
      save(tasks_);
    }
  }
  if (delete_part) remove_part(dir_, snap.destination);
  if (event) emit(app, *event);
  // Queued behind this transfer's lane, so it starts once the part file is let go below.
  if (again) spawn(app, snap.id, true);
  release(part, lane, app);
}

void Downloads::release(const std::string &part, const std::shared_ptr<Lane> &lane, shell::App &app) {
  std::function<void()> next;
  {
    std::lock_guard lock(mu_);
    lane->done = true;
    next = std::move(lane->next);
    if (auto it = lanes_.find(part); it != lanes_.end() && it->second == lane) lanes_.erase(it);
  }
  if (next) app.runtime().spawn_blocking(std::move(next));
  task_ended();
}

void Downloads::task_started() {
  std::lock_guard lock(idle_mu_);
  ++running_;
}

void Downloads::task_ended() {
  std::lock_guard lock(idle_mu_);
  if (--running_ == 0) idle_cv_.notify_all();
}

bool Downloads::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(idle_mu_);
  return idle_cv_.wait_for(lock, limit, [&] { return running_ == 0; });
}

} // namespace qm::downloads
