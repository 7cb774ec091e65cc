/*
 * Decides whether a path lies inside a folder, and opens files below one without following links.
 * resolve_inside resolves both paths and compares them part by part with lexically_inside.
 * open_beneath works from a folder's descriptor instead: it checks the names, tries openat2 in one
 * call, and falls back to opening part by part where that call is unavailable.
 */
#include "common/path.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm::path {

namespace fs = std::filesystem;

namespace {

fs::path resolve(const fs::path &p, std::error_code &ec, const Resolution &how) {
  if (!how.follow_last) {
    // Only the folder is resolved, with its own links followed, so the recursion ends after one
    // step. The last name is put back as written: for "d/link", the real place of d and then
    // "link".
    fs::path parent = resolve(p.parent_path(), ec, {how.inside, true, how.lexical_fallback});
    return ec ? fs::path() : parent / p.filename();
  }
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec && how.lexical_fallback) {
    // Cleared so that callers, who test ec, take the path as written for a success.
    ec.clear();
    return p.lexically_normal();
  }
  return out;
}

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// True for "a/b"; false for "a//b", "a/" and "a/../b", whose empty or ".." part the loop meets.
bool plain_names(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  while (true) {
    const auto slash = relative.find('/');
    const auto part = relative.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    relative.remove_prefix(slash + 1);
  }
}

int retry_eintr(auto open_once) {
  int fd;
  do {
    fd = open_once();
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Some sandboxes' system call filters answer EPERM for a call they do not know; the walk by
// parts is as safe, and reports a real EPERM itself.
std::atomic<bool> kernel_lacks_openat2{false};

// Sets `unavailable` when the failure may mean that the call itself is missing or filtered, so
// that the caller can try by_part instead.
UniqueFd by_kernel(int dir, const std::string &relative, int flags, std::error_code &ec, bool &unavailable) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd;
  // EAGAIN: a rename elsewhere in the tree raced the lookup; it is safe to look again.
  for (int tries = 0;; ++tries) {
    fd = retry_eintr([&] { return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how)); });
    if (fd >= 0 || errno != EAGAIN || tries == 8) break;
  }
  if (fd < 0) {
    unavailable = errno == ENOSYS || errno == EPERM;
    ec = errno_code(errno);
    return {};
  }
  return UniqueFd(fd);
}

UniqueFd by_part(int dir, std::string_view relative, int flags, std::error_code &ec) {
  // Owns the folder reached so far; `dir` stays the caller's and is never put in here.
  UniqueFd folder;
  int at = dir;
  while (true) {
    const auto slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    const int part_flags = last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = retry_eintr([&] { return ::openat(at, part.c_str(), part_flags); });
    if (fd < 0) {
      // Saved first, since fstatat may overwrite errno.
      int err = errno;
      // O_PATH opens a link itself, so O_DIRECTORY reports a link as ENOTDIR: tell the two apart.
      struct stat st {};
      if (!last && err == ENOTDIR && ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
      ec = errno_code(err);
      return {};
    }
    if (last) return UniqueFd(fd);
    // Replaced only now, because the openat above started from the folder it held.
    folder.reset(fd);
    at = folder.get();
    relative.remove_prefix(slash + 1);
  }
}

} // namespace

UniqueFd open_beneath(int dir, std::string_view relative, int flags, std::error_code &ec, Walk walk) {
  ec.clear();
  if (!plain_names(relative)) {
    ec = errno_code(EXDEV);
    return {};
  }
  if (walk == Walk::kernel_if_able && !kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    bool unavailable = false;
    UniqueFd fd = by_kernel(dir, std::string(relative), flags, ec, unavailable);
    if (!unavailable) return fd;
    // Only ENOSYS is remembered. EPERM may concern this one file, so the next call asks the kernel
    // again.
    if (ec.value() == ENOSYS) kernel_lacks_openat2.store(true, std::memory_order_relaxed);
    ec.clear();
  }
  return by_part(dir, relative, flags, ec);
}

bool lexically_inside(const fs::path &root, const fs::path &p, Inside how) {
  auto q = p.begin();
  for (const auto &part : root) {
    // "/data/" ends in an empty part, which would otherwise match no name in "/data/a".
    if (part.empty()) continue;
    if (q == p.end() || *q != part) return false;
    ++q;
  }
  if (how == Inside::self_or_below) return true;
  // What is left must hold a real name: "/data/" against "/data" leaves only an empty part and is
  // not strictly below.
  for (; q != p.end(); ++q)
    if (!q->empty()) return true;
  return false;
}

std::optional<fs::path> resolve_inside(const fs::path &root, const fs::path &p, std::error_code &ec,
                                       const Resolution &how) {
  ec.clear();
  // The root's last link is followed even when that of `p` is not, so that the comparison is with
  // the real folder.
  const fs::path base = resolve(root, ec, {how.inside, true, how.lexical_fallback});
  if (ec) return std::nullopt;
  fs::path target = resolve(p, ec, how);
  if (ec) return std::nullopt;
  // Here ec stays clear, which tells a path outside from one that could not be resolved.
  if (!lexically_inside(base, target, how.inside)) return std::nullopt;
  return target;
}

} // namespace qm::path
