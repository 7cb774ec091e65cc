// The shell's download engine on its own, for the fault suite: the real store, task file and
// transfers, driven by one JSON command a line on standard input; answers and download events
// go to standard output, one JSON object a line, and the store's log to standard error.
//   {"cmd":"open","dir":…}  {"cmd":"start","task":{id,url,destination,headers}}
//   {"cmd":"pause"|"resume"|"stop"|"finish","id":…}  {"cmd":"existing"}  {"cmd":"idle"}
// Each command is answered with {"reply":…} or {"error":"…"}; events come as {"event":{…}}.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "downloads/downloads.hpp"
#include "platform/gtk/app.hpp"

namespace {

using nlohmann::json;
using qm::downloads::Downloads;

std::mutex out_mu;

void say(const json &line) {
  std::lock_guard lock(out_mu);
  std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

json answer(qm::shell::App &app, std::shared_ptr<Downloads> &d, const json &c) {
  const std::string cmd = c.at("cmd");
  if (cmd == "open") {
    d = Downloads::create(c.at("dir").get<std::string>(), [](qm::shell::App &, const json &event) {
      say({{"event", event}});
    });
    return true;
  }
  if (!d) throw std::runtime_error("no store is open");
  if (cmd == "start") {
    const auto &t = c.at("task");
    d->start(app, {t.at("id"), t.at("url"), t.at("destination"), t.value("headers", qm::downloads::Headers{})});
    return nullptr;
  }
  if (cmd == "existing") return json(d->existing(app));
  if (cmd == "idle") return d->wait_idle(std::chrono::seconds(60));
  const std::string id = c.at("id");
  if (cmd == "pause") d->pause(id);
  else if (cmd == "resume") d->resume(app, id);
  else if (cmd == "stop") d->stop(id);
  else if (cmd == "finish") d->finish(id);
  else throw std::runtime_error("no command " + cmd);
  return nullptr;
}

} // namespace

int main() {
  // The application is built on this thread, its main one; the commands run on another, as
  // the program runs them off the main thread.
  auto app = qm::shell::AppBuilder().build(qm::config::build_context());
  std::thread commands([&] {
    std::shared_ptr<Downloads> d;
    for (std::string line; std::getline(std::cin, line);) {
      try {
        say({{"reply", answer(*app, d, json::parse(line))}});
      } catch (const std::exception &e) {
        say({{"error", e.what()}});
      }
    }
    if (d) d->wait_idle(std::chrono::seconds(60));
  });
  commands.join();
  // Transfers and the runtime's workers end with the process, as they do in the program.
  std::fflush(stdout);
  _exit(0);
}
