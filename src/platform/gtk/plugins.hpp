#pragma once
// The shell's plugins: single instance, deep links and saved window state.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/app.hpp"

namespace qm::shell {

class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(App &, const std::vector<std::string> &args, const std::string &cwd)>;
  explicit SingleInstancePlugin(Callback cb) : cb_(std::move(cb)) {}
  std::string_view name() const override { return "single-instance"; }
  void on_second_instance(App &app, const std::vector<std::string> &args, const std::string &cwd) override {
    if (cb_) cb_(app, args, cwd);
  }

 private:
  Callback cb_;
};

// Collects the links of the handled schemes that the program was opened with, and reports
// the ones opened while it runs (a later launch hands them over).
class DeepLinkPlugin : public Plugin {
 public:
  using Listener = std::function<void(const std::vector<std::string> &urls)>;
  DeepLinkPlugin() = default;
  std::string_view name() const override { return "deep-link"; }
  void on_launch(App &, const std::vector<std::string> &args) override;
  void on_second_instance(App &, const std::vector<std::string> &args, const std::string &) override;

  std::vector<std::string> current() const;
  void on_open_url(Listener l);

 private:
  std::vector<std::string> links_in(const std::vector<std::string> &args) const;
  std::vector<std::string> schemes_;
  mutable std::mutex mu_;
  std::vector<std::string> initial_;
  std::vector<Listener> listeners_;
};

// Saves each window's size, position, maximised, visible, decorated and fullscreen state
// at exit and puts it back when the window is created again.
class WindowStatePlugin : public Plugin {
 public:
  explicit WindowStatePlugin(std::string file_name = ".window-state.json") : file_name_(std::move(file_name)) {}
  std::string_view name() const override { return "window-state"; }
  void on_window_created(App &app, Window &w) override;
  void on_run_event(App &app, RunEvent e) override;

  struct State {
    int width = 0, height = 0, x = 0, y = 0;
    bool has_position = false;
    bool maximized = false, visible = true, decorated = true, fullscreen = false;
  };
  static std::map<std::string, State> parse(const std::string &text);
  static std::string serialize(const std::map<std::string, State> &states);

 private:
  std::filesystem::path path(App &app) const;
  std::string file_name_;
  std::map<std::string, State> states_;
  bool loaded_ = false;
};

} // namespace qm::shell
