// One download: network into "<destination>.part", then into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "downloads/downloads.hpp"

namespace qm::downloads {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string errno_text(int err) {
  if (err == ENOSPC || err == EDQUOT)
    return "Not enough disk space to continue the download (" + std::string(std::strerror(err)) + ")";
  return std::strerror(err);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The first byte position of "bytes <first>-<last>/<total>".
std::optional<uint64_t> content_range_start(std::string_view v) {
  v = trim(v);
  if (v.size() < 6 || !iequals(v.substr(0, 6), "bytes ")) return std::nullopt;
  v = trim(v.substr(6));
  uint64_t n = 0;
  size_t i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(v[i] - '0');
  }
  if (i == 0 || i >= v.size() || v[i] != '-') return std::nullopt;
  return n;
}

// What one request of a transfer ended with, beyond the plain body.
enum class Verdict { None, Restart, Error, CompleteBy416 };

struct Attempt {
  Attempt(Downloads &d, shell::App &app, const TaskMeta &task, const Control &control, const fs::path &part, uint64_t offset)
      : d(d), app(app), task(task), control(control), part(part), offset(offset) {}
  Attempt(const Attempt &) = delete;
  Downloads &d;
  shell::App &app;
  const TaskMeta &task;
  const Control &control;
  const fs::path &part;
  uint64_t offset;

  // The headers of the latest response (a redirect's are replaced by the next).
  std::optional<std::string> content_range, etag, last_modified;

  bool decided = false;
  Verdict verdict = Verdict::None;
  TransferError error;
  bool paused = false, stopped = false;
  std::optional<TransferError> write_failure;

  int fd = -1;
  uint64_t total = 0, done = 0;
  Clock::time_point last_progress, last_checkpoint;
  CURL *curl = nullptr;

  void fail(std::string message, uint16_t code = 0) {
    verdict = Verdict::Error;
    error = TransferError{std::move(message), code};
  }

  // Once the final response's headers are in: what the status means for the part file.
  void decide() {
    decided = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

    if (status == 416 && offset > 0) {
      // Only a part file of exactly the known length is the whole resource; anything else
      // (a shrunk or replaced file) starts over.
      uint64_t known = task.bytes_total;
      if (known == 0 && content_range) known = content_range_total(*content_range).value_or(0);
      verdict = known != 0 && known == offset ? Verdict::CompleteBy416 : Verdict::Restart;
      return;
    }
    if (status < 200 || status > 299) return fail("HTTP " + std::to_string(status), static_cast<uint16_t>(status));

    bool append = false;
    if (status == 206) {
      auto start = content_range ? content_range_start(*content_range) : std::optional<uint64_t>{};
      if (content_range && start != offset) {
        // Bytes from anywhere but the end of the part file cannot be appended.
        verdict = Verdict::Restart;
        return;
      }
      append = true;
      if (auto t = content_range ? content_range_total(*content_range) : std::nullopt) total = *t;
      else if (length >= 0) total = offset + static_cast<uint64_t>(length);
    } else {
      offset = 0;
      if (length >= 0) total = static_cast<uint64_t>(length);
    }

    std::string validator;
    if (etag && !etag->starts_with("W/")) validator = *etag;
    else if (last_modified) validator = *last_modified;
    if (!validator.empty()) d.update(task.id, Downloads::Change::Validator, 0, 0, validator, control);

    d.emit(app, json{{"type", "begin"}, {"id", task.id}, {"expected", total}});

    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return fail(errno_text(errno));
    done = offset;
    last_progress = last_checkpoint = Clock::now();
  }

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
      if (verdict != Verdict::None) return CURL_WRITEFUNC_ERROR;
      if (!keep_going()) return CURL_WRITEFUNC_ERROR;
    }
    for (size_t at = 0; at < size;) {
      ssize_t n = ::write(fd, data + at, size - at);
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

  void on_header(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      content_range.reset();
      etag.reset();
      last_modified.reset();
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto name = trim(line.substr(0, colon));
    auto value = std::string(trim(line.substr(colon + 1)));
    if (iequals(name, "content-range")) content_range = value;
    else if (iequals(name, "etag")) etag = value;
    else if (iequals(name, "last-modified")) last_modified = value;
  }

  // Closes the part file. Writes go straight to the kernel, so there is no buffer of ours
  // to flush; what is left to report is a failure the close itself finds.
  std::optional<TransferError> close_part(bool report) {
    if (fd < 0) return std::nullopt;
    int err = ::close(fd) != 0 ? errno : 0;
    fd = -1;
    if (err && report) return TransferError{errno_text(err), 0};
    return std::nullopt;
  }

  ~Attempt() {
    if (fd >= 0) ::close(fd);
  }
};

size_t body_cb(char *data, size_t size, size_t n, void *self) { return static_cast<Attempt *>(self)->on_body(data, size * n); }
size_t header_cb(char *data, size_t size, size_t n, void *self) {
  static_cast<Attempt *>(self)->on_header(std::string_view(data, size * n));
  return size * n;
}

std::optional<TransferError> move_into_place(const fs::path &part, const fs::path &destination) {
  if (::rename(part.c_str(), destination.c_str()) != 0) return TransferError{errno_text(errno), 0};
  return std::nullopt;
}

} // namespace

TransferResult Downloads::transfer(shell::App &app, const TaskMeta &task, const Control &control, bool resume) {
  const fs::path part = part_path(task.destination);
  if (control->load(std::memory_order_acquire) == CONTROL_STOP) return TransferOutcome{false, 0};

  std::error_code ec;
  if (part.has_parent_path()) {
    fs::create_directories(part.parent_path(), ec);
    if (ec) return TransferError{ec.message(), 0};
  }
  uint64_t offset = 0;
  if (resume) {
    auto n = fs::file_size(part, ec);
    offset = ec ? 0 : n;
  } else {
    fs::remove(part, ec);
  }

  // A part file that cannot be continued is dropped once and the download starts over.
  for (int round = 0;; ++round) {
    Attempt a(*this, app, task, control, part, offset);
    Request req = client_.request(task.url);
    if (!req) return TransferError{"the HTTP request could not be created", 0};
    a.curl = req.get();

    HeaderList headers;
    for (const auto &[name, value] : task.headers)
      if (!append_header(headers, name, value)) return TransferError{"a request header is not valid: " + name, 0};
    if (offset > 0) {
      append_header(headers, "Range", "bytes=" + std::to_string(offset) + "-");
      if (!task.validator.empty() && !append_header(headers, "If-Range", task.validator))
        return TransferError{"the saved validator of the download is not valid", 0};
    }
    curl_easy_setopt(a.curl, CURLOPT_HTTPHEADER, headers.get());
    // Media files are large: bigger pieces mean fewer writes (libcurl's default is 16 KiB).
    curl_easy_setopt(a.curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(a.curl, CURLOPT_WRITEFUNCTION, body_cb);
    curl_easy_setopt(a.curl, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(a.curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(a.curl, CURLOPT_HEADERDATA, &a);

    CURLcode rc = curl_easy_perform(a.curl);
    if (rc == CURLE_OK && !a.decided) {
      a.decide(); // an empty body
      if (a.verdict == Verdict::None && !a.keep_going()) rc = CURLE_WRITE_ERROR;
    }

    if (a.verdict == Verdict::Restart) {
      if (round > 0 || offset == 0) return TransferError{"the server sent a part of the file that does not continue the download", 0};
      fs::remove(part, ec);
      offset = 0;
      continue;
    }
    if (a.verdict == Verdict::Error) return a.error;
    if (a.verdict == Verdict::CompleteBy416) {
      if (auto e = move_into_place(part, task.destination)) return *e;
      return TransferOutcome{true, offset};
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
    if (auto e = move_into_place(part, task.destination)) return *e;
    return TransferOutcome{true, a.done};
  }
}

} // namespace qm::downloads
