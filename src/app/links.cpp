/*
 * A link reaches the page in two steps: handle_link queues it under the lock and sends the page a
 * message without the link's text, then take() hands over all that has gathered.
 */
#include "app/links.hpp"

#include <algorithm>

#include "bridge/channels.hpp"
#include "platform/gtk/plugins.hpp"
#include "platform/gtk/window.hpp"

namespace qm::links {

namespace {
constexpr std::string_view kPrefix = "quillmar://join";
constexpr size_t kMaxLength = 8192;
} // namespace

bool accepts(std::string_view text) { return text.size() <= kMaxLength && text.starts_with(kPrefix); }

void setup(shell::App &app) {
  // Registered before the launch links are handled, because handle_link looks the queue up and
  // would otherwise store nothing.
  app.manage(std::make_shared<PendingLinks>());
  auto *deep = app.plugin<shell::DeepLinkPlugin>();
  if (!deep) return;
  for (const auto &url : deep->current()) handle_link(app, url);
  deep->on_open_url([&app](const std::vector<std::string> &urls) {
    for (const auto &url : urls) handle_link(app, url);
  });
}

void handle_link(shell::App &app, const std::string &text) {
  if (!accepts(text)) return;
  if (auto pending = app.state<PendingLinks>()) {
    std::lock_guard lock(pending->mu);
    if (std::find(pending->links.begin(), pending->links.end(), text) == pending->links.end())
      pending->links.push_back(text);
  }
  auto w = app.get_window("main");
  // With no window yet the link just stays queued; with one, a repeated link still brings it
  // forward.
  if (!w) return;
  w->bring_forward();
  channels::send_to(*w, channels::Channel::Link, nullptr);
}

std::vector<std::string> take(PendingLinks &pending) {
  std::lock_guard lock(pending.mu);
  std::vector<std::string> out;
  out.swap(pending.links);
  return out;
}

} // namespace qm::links
