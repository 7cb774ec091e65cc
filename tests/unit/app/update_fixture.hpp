#pragma once
// Update packages and feeds made for real: keys and signatures from Debian's minisign, packages
// made with tar, served by the loopback test server of the download tests.
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/updater.hpp"
#include "downloads/fixture.hpp"

namespace qm::testing {

// Runs a program with arguments (no shell), waits for it, and answers its exit status.
inline int run_tool(const std::vector<std::string> &argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair without a password, made in `dir`.
struct SigningKey {
  fs::path pub, sec;
  explicit SigningKey(const fs::path &dir) : pub(dir / "key.pub"), sec(dir / "key.sec") {
    fs::create_directories(dir);
    if (run_tool({"minisign", "-G", "-f", "-W", "-p", pub.string(), "-s", sec.string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }
  // The key line of the public key file: what the program is configured with.
  std::string line() const {
    std::ifstream in(pub);
    std::string comment, key;
    std::getline(in, comment);
    std::getline(in, key);
    return key;
  }
  // The .minisig text of a file; `legacy` signs the file itself instead of its hash.
  std::string sign(const fs::path &file, bool legacy = false) const {
    auto sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign",    "-S", "-s", sec.string(), "-m",
                                     file.string(), "-x", sig,  "-t",         "quillmar test package"};
    if (legacy) argv.push_back("-l");
    if (run_tool(argv) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }
};

// A bundle folder: bin/quillmar-desktop (a shell script of the given body) and share/version.
inline void make_bundle(const fs::path &dir, const std::string &version, const std::string &script_body = "exit 0\n") {
  write_file(dir / "bin" / "quillmar-desktop", "#!/bin/sh\n" + script_body);
  fs::permissions(dir / "bin" / "quillmar-desktop", fs::perms::owner_all | fs::perms::group_read |
                                                        fs::perms::group_exec | fs::perms::others_read |
                                                        fs::perms::others_exec);
  write_file(dir / "share" / "quillmar-desktop" / "version", version);
}

// The gzip tar of a folder's contents, as a package is made.
inline fs::path make_package(const fs::path &bundle, const fs::path &out) {
  if (run_tool({"tar", "-C", bundle.string(), "-czf", out.string(), "."}) != 0) throw std::runtime_error("tar failed");
  return out;
}

// What a package file holds, read from its start.
inline std::string contents(const update::PackageFile &file) {
  std::string out(file.size(), '\0');
  size_t at = 0;
  while (at < out.size()) {
    ssize_t n = pread(file.fd(), out.data() + at, out.size() - at, static_cast<off_t>(at));
    if (n <= 0) throw std::runtime_error("the package file cannot be read");
    at += static_cast<size_t>(n);
  }
  return out;
}

inline nlohmann::json feed(const std::string &version, const std::string &url, const std::string &signature) {
  return {{"version", version},
          {"notes", "Fixes"},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"platforms", {{std::string(update::platform_key()), {{"url", url}, {"signature", signature}}}}}};
}

} // namespace qm::testing
