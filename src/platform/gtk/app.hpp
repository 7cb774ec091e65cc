#pragma once
// The desktop web-view application shell: one GtkApplication with its windows, plugins,
// managed state, and a queue onto the main thread.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "common/task_runtime.hpp"
#include "platform/gtk/url_schemes.hpp"

namespace qm::shell {

class App;
class Window;

enum class RunEvent { Ready, Exit };

// A window's event as the window-event handler sees it.
struct WindowEvent {
  enum class Kind { ScaleFactorChanged, Resized, Moved, Focused, Destroyed } kind;
  double scale_factor = 1;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual void on_run_event(App &, RunEvent) {}
  // The arguments of this launch, before the setup step runs.
  virtual void on_launch(App &, const std::vector<std::string> &args) {}
  virtual void on_window_created(App &, Window &) {}
  // A later launch of the program handed its arguments over to this one.
  virtual void on_second_instance(App &, const std::vector<std::string> &args, const std::string &cwd) {}
};

using SetupFn = std::function<void(App &)>; // throws on failure
using RunEventFn = std::function<void(App &, RunEvent)>;
// Main thread. Gives a window's web view what its page needs before it loads (scripts,
// message handlers); runs once per window, before the window's own initialisation script.
using PageGlueFn = std::function<void(Window &, WebKitUserContentManager *)>;
using MenuBuildFn = std::function<GMenuModel *(App &)>; // full ownership passes to the app
using WindowEventFn = std::function<void(Window &, const WindowEvent &)>;

// One shared object per type, alive until the process ends.
class StateRegistry {
 public:
  template <class T> void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    items_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T> std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> items_;
};

class AppBuilder {
 public:
  AppBuilder &plugin(std::unique_ptr<Plugin> p);
  template <class T> AppBuilder &manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  AppBuilder &menu(MenuBuildFn build);
  AppBuilder &page_glue(PageGlueFn fn);
  // The answers of the page scheme (app://localhost/) and the local-file scheme
  // (asset://localhost/); without one, every request of that scheme fails as not found.
  AppBuilder &page_scheme(SchemeHandler fn);
  AppBuilder &local_file_scheme(SchemeHandler fn);
  AppBuilder &setup(SetupFn fn);
  AppBuilder &on_window_event(WindowEventFn fn);

  // Throws std::runtime_error when the application cannot be built.
  std::unique_ptr<App> build(std::unique_ptr<config::AppContext> context);

 private:
  friend class App;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateRegistry> state_ = std::make_shared<StateRegistry>();
  MenuBuildFn menu_;
  PageGlueFn page_glue_;
  SchemeHandler page_scheme_, local_file_scheme_;
  SetupFn setup_;
  WindowEventFn window_event_;
};

class App {
 public:
  ~App();
  App(const App &) = delete;
  App &operator=(const App &) = delete;

  // Runs the event loop until the application exits, then ends the process.
  [[noreturn]] void run(RunEventFn on_run_event);

  const config::AppContext &context() const { return *context_; }
  GtkApplication *gtk() const { return gtk_; }
  TaskRuntime &runtime() { return *runtime_; }

  template <class T> std::shared_ptr<T> state() const { return state_->get<T>(); }
  template <class T> void manage(std::shared_ptr<T> value) { state_->manage(std::move(value)); }
  template <class P> P *plugin() const {
    for (auto &p : plugins_)
      if (auto *hit = dynamic_cast<P *>(p.get())) return hit;
    return nullptr;
  }

  // Any thread. Closures queued from one thread run in the order they were queued.
  void run_on_main_thread(std::function<void()> fn);

  // Any thread. Opens the address with the desktop's handler for it, on the main thread; an
  // address that is not valid, or that nothing handles, is dropped.
  void open_uri(std::string uri);

  // Any thread; nullptr when no such window exists (any more).
  std::shared_ptr<Window> get_window(std::string_view label) const;
  // Any thread; the windows that exist now, by label.
  std::vector<std::shared_ptr<Window>> windows() const;

  // The per-user application data folder; throws when it cannot be resolved.
  std::filesystem::path data_dir() const;

  // The menu the application shows.
  GMenuModel *menu() const { return menu_; }
  // Main thread. Replaces the application's menu (taking a reference of its own; nullptr for
  // none); every window's menu button follows.
  void set_menu(GMenuModel *menu);

  void exit(int status);

  // Main thread. `fn` hears of every window built from now on, once it is registered and
  // before it is shown.
  void on_window_built(std::function<void(Window &)> fn);

  // For the shell's own pieces.
  void register_window(std::shared_ptr<Window> w);
  void forget_window(const Window *w);
  void emit_window_event(Window &w, const WindowEvent &e);
  void window_built(Window &w);
  void glue_page(Window &w, WebKitUserContentManager *ucm);
  const SchemeHandler &page_scheme() const { return page_scheme_; }
  const SchemeHandler &local_file_scheme() const { return local_file_scheme_; }
  const std::vector<std::unique_ptr<Plugin>> &plugins() const { return plugins_; }
  struct WebContext;
  WebContext &web_context(); // created on first use, once the data folder is known

 private:
  friend class AppBuilder;
  App() = default;
  void on_command_line(GApplicationCommandLine *cmdline);
  void drain_main_queue();

  std::unique_ptr<config::AppContext> context_;
  GtkApplication *gtk_ = nullptr;
  std::unique_ptr<TaskRuntime> runtime_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateRegistry> state_;
  GMenuModel *menu_ = nullptr;
  PageGlueFn page_glue_;
  SchemeHandler page_scheme_, local_file_scheme_;
  SetupFn setup_;
  WindowEventFn window_event_;
  std::vector<std::function<void(Window &)>> window_built_;
  RunEventFn run_event_;
  bool ready_ = false;
  int exit_status_ = 0;

  mutable std::mutex windows_mu_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

  std::mutex queue_mu_;
  std::vector<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  std::unique_ptr<WebContext> web_;
};

} // namespace qm::shell
