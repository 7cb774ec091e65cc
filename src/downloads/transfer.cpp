// One download: network into "<destination>.part", then into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/fd.hpp"
#include "downloads/downloads.hpp"

namespace qm::downloads {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string errno_text(int err) {
  if (err == ENOSPC || err == EDQUOT)
    return "Not enough disk space to continue the download (" + std::string(std::strerror(err)) + ")";
  return std::strerror(err);
}

struct Attempt {
  Attempt(Downloads &d, shell::App &app, const TaskMeta &task, const Control &control, int folder,
          const std::string &part, uint64_t offset, uint64_t known_total)
      : d(d), app(app), task(task), control(control), folder(folder), part(part), offset(offset),
        known_total(known_total) {}
  Attempt(const Attempt &) = delete;
  Downloads &d;
  shell::App &app;
  const TaskMeta &task;
  const Control &control;
  int folder;              // the destination's folder, opened without following links
  const std::string &part; // the part file's name in it
  uint64_t offset;
  uint64_t known_total;

  bool decided = false;
  // Set when the answer ends the request without a body to write.
  std::optional<Verdict> verdict;
  bool paused = false, stopped = false;
  std::optional<TransferError> write_failure;

  UniqueFd fd;
  uint64_t total = 0, done = 0;
  Clock::time_point last_progress, last_checkpoint;
  CURL *curl = nullptr;

  // The latest answer's value of a header (a redirect's headers are replaced by the next).
  std::optional<std::string> header(const char *name) const {
    curl_header *h = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK) return std::nullopt;
    // The last of repeated headers counts.
    if (h->amount > 1 && curl_easy_header(curl, name, h->amount - 1, CURLH_HEADER, -1, &h) != CURLHE_OK)
      return std::nullopt;
    return std::string(h->value);
  }

  // Once the final answer's headers are in: what it means for the part file.
  void decide() {
    decided = true;
    Answer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) answer.content_length = static_cast<uint64_t>(length);
    answer.content_range = header("Content-Range");
    answer.etag = header("ETag");
    answer.last_modified = header("Last-Modified");

    Verdict v = judge_answer({.offset = offset, .known_total = known_total, .validator = sent_validator()}, answer);
    auto *write = std::get_if<verdict::Write>(&v);
    if (!write) {
      verdict = std::move(v);
      return;
    }
    offset = write->from;
    total = write->total;
    // A body from the start is a new first answer; an appended one kept its total, or is
    // resumed from a task file that recorded none.
    if (!write->append || known_total == 0) known_total = write->total;
    d.update(task.id, Downloads::Change::Answer, 0, known_total, write->validator, control);

    d.emit(app, json{{"type", "begin"}, {"id", task.id}, {"expected", total}});

    fd.reset(::openat(folder, part.c_str(),
                      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (write->append ? O_APPEND : O_TRUNC), 0666));
    if (!fd) {
      verdict = TransferError{errno_text(errno), 0};
      return;
    }
    done = offset;
    last_progress = last_checkpoint = Clock::now();
  }

  // What went out as If-Range with this request.
  std::string sent_validator() const { return offset > 0 ? task.validator : std::string(); }

  // Between pieces of the body: the page's pause and stop requests.
  bool keep_going() {
    switch (control->load(std::memory_order_acquire)) {
    case CONTROL_PAUSE: paused = true; return false;
    case CONTROL_STOP: stopped = true; return false;
    default: return true;
    }
  }

  size_t on_body(const char *data, size_t size) {
    if (!decided) {
      decide();
      if (verdict) return CURL_WRITEFUNC_ERROR;
      if (!keep_going()) return CURL_WRITEFUNC_ERROR;
    }
    for (size_t at = 0; at < size;) {
      ssize_t n = ::write(fd.get(), data + at, size - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_failure = TransferError{errno_text(errno), 0};
        return CURL_WRITEFUNC_ERROR;
      }
      at += static_cast<size_t>(n);
      done += static_cast<uint64_t>(n);
    }
    auto now = Clock::now();
    if (now - last_progress >= std::chrono::milliseconds(500)) {
      last_progress = now;
      d.emit(app, json{{"type", "progress"}, {"id", task.id}, {"done", done}, {"total", total}});
    }
    if (now - last_checkpoint >= std::chrono::seconds(5)) {
      last_checkpoint = now;
      d.update(task.id, Downloads::Change::Checkpoint, done, total, {}, control);
    }
    return keep_going() ? size : CURL_WRITEFUNC_ERROR;
  }

  // Closes the part file. Writes go straight to the kernel, so there is no buffer of ours
  // to flush; what is left to report is a failure the close itself finds.
  std::optional<TransferError> close_part(bool report) {
    if (!fd) return std::nullopt;
    int err = fd.close();
    if (err && report) return TransferError{errno_text(err), 0};
    return std::nullopt;
  }
};

std::optional<TransferError> move_into_place(int folder, const std::string &part, const std::string &name) {
  if (::renameat(folder, part.c_str(), folder, name.c_str()) != 0) return TransferError{errno_text(errno), 0};
  return std::nullopt;
}

const char *const kOutside = "the destination is outside the app data folder";

} // namespace

TransferResult Downloads::transfer(shell::App &app, const TaskMeta &task, const Control &control, bool resume) {
  const std::string name = task.destination.filename().string();
  const std::string part = part_path(name).string();
  if (control->load(std::memory_order_acquire) == CONTROL_STOP) return TransferOutcome{false, 0};

  int err = 0;
  UniqueFd folder = open_destination_folder(dir_, task.destination, true, err);
  if (!folder) return TransferError{err == ELOOP ? kOutside : errno_text(err), 0};
  uint64_t offset = 0;
  uint64_t known_total = 0;
  if (resume) {
    struct stat st {};
    if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      offset = static_cast<uint64_t>(st.st_size);
    known_total = task.answer_total != 0 ? task.answer_total : task.bytes_total;
  } else {
    ::unlinkat(folder.get(), part.c_str(), 0);
  }

  // A part file that cannot be continued is dropped and the download starts over.
  for (;;) {
    Attempt a(*this, app, task, control, folder.get(), part, offset, known_total);
    Request req = client_.request(task.url);
    if (!req) return TransferError{"the HTTP request could not be created", 0};
    a.curl = req.get();

    // The task's headers carry the page's token, for the server the page named; the range
    // goes wherever a redirect leads.
    HeaderList own, anywhere;
    for (const auto &[name, value] : task.headers)
      if (!append_header(own, name, value)) return TransferError{"a request header is not valid: " + name, 0};
    if (offset > 0) {
      for (auto *list : {&own, &anywhere}) {
        append_header(*list, "Range", "bytes=" + std::to_string(offset) + "-");
        if (!task.validator.empty() && !append_header(*list, "If-Range", task.validator))
          return TransferError{"the saved validator of the download is not valid", 0};
      }
    }
    // Media files are large: bigger pieces mean fewer writes (libcurl's default is 16 KiB).
    curl_easy_setopt(a.curl, CURLOPT_BUFFERSIZE, 256L * 1024);

    CURLcode rc = perform_following(a.curl, task.url, own.get(), anywhere.get(),
                                    [&a](const char *data, size_t size) { return a.on_body(data, size); });
    if (rc == CURLE_OK && !a.decided) {
      a.decide(); // an empty body
      if (!a.verdict && !a.keep_going()) rc = CURLE_WRITE_ERROR;
    }

    if (a.verdict) {
      if (std::holds_alternative<verdict::Restart>(*a.verdict)) {
        ::unlinkat(folder.get(), part.c_str(), 0);
        offset = 0;
        known_total = 0;
        continue;
      }
      if (std::holds_alternative<verdict::Complete>(*a.verdict)) {
        if (auto e = move_into_place(folder.get(), part, name)) return *e;
        return TransferOutcome{true, offset};
      }
      return std::get<TransferError>(*a.verdict);
    }
    if (a.write_failure) {
      a.close_part(false);
      return *a.write_failure;
    }
    if (a.paused) {
      if (auto e = a.close_part(true)) return *e;
      return TransferOutcome{false, a.done};
    }
    if (a.stopped) {
      a.close_part(false);
      return TransferOutcome{false, a.done};
    }
    bool short_body = a.total != 0 && a.done < a.total;
    if (rc != CURLE_OK && !(rc == CURLE_PARTIAL_FILE && short_body)) {
      a.close_part(true);
      return TransferError{curl_error_text(rc, a.curl), 0};
    }
    if (auto e = a.close_part(true)) return *e;
    if (short_body) return TransferError{"The connection was lost", 0};
    emit(app, json{{"type", "progress"}, {"id", task.id}, {"done", a.done}, {"total", std::max(a.total, a.done)}});
    if (auto e = move_into_place(folder.get(), part, name)) return *e;
    return TransferOutcome{true, a.done};
  }
}

} // namespace qm::downloads
