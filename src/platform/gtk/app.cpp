/*
 * Collects the application's parts in a builder, moves them into one App, and drives that App
 * through a GApplication until the process ends. build() makes the calling thread the main one;
 * run() then registers on the session bus, and the first command line it receives launches the
 * plugins, the setup step and the Ready event in that order. Later launches come through the same
 * handler and go to the plugins alone. Other threads reach the main loop through a mutex-guarded
 * queue that an idle source empties, and find windows in a map under a second mutex.
 */
#include "platform/gtk/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "common/log.hpp"
#include "common/main_thread.hpp"
#include "platform/gtk/alerts.hpp"
#include "platform/gtk/process_args.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {

AppBuilder &AppBuilder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}
AppBuilder &AppBuilder::menu(MenuBuildFn build) {
  menu_ = std::move(build);
  return *this;
}
AppBuilder &AppBuilder::page_glue(PageGlueFn fn) {
  page_glue_ = std::move(fn);
  return *this;
}
AppBuilder &AppBuilder::page_scheme(SchemeHandler fn) {
  page_scheme_ = std::move(fn);
  return *this;
}
AppBuilder &AppBuilder::local_file_scheme(SchemeHandler fn) {
  local_file_scheme_ = std::move(fn);
  return *this;
}
AppBuilder &AppBuilder::setup(SetupFn fn) {
  setup_ = std::move(fn);
  return *this;
}
AppBuilder &AppBuilder::on_window_event(WindowEventFn fn) {
  window_event_ = std::move(fn);
  return *this;
}

// One build uses the builder up: everything except the menu function is moved out of it. A null
// context is refused before any move, a bad identifier only after.
std::unique_ptr<App> AppBuilder::build(std::unique_ptr<config::AppContext> context) {
  if (!context) throw std::runtime_error("building the application: no application context");
  // The thread that builds the application is the one that runs its main loop.
  set_main_thread();
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->plugins_ = std::move(plugins_);
  app->state_ = std::move(state_);
  app->page_glue_ = std::move(page_glue_);
  app->page_scheme_ = std::move(page_scheme_);
  app->local_file_scheme_ = std::move(local_file_scheme_);
  app->setup_ = std::move(setup_);
  app->window_event_ = std::move(window_event_);
  app->runtime_ = std::make_unique<TaskRuntime>();

  const auto &id = app->context_->identity.identifier;
  if (!g_application_id_is_valid(id.c_str()))
    throw std::runtime_error("building the application: invalid identifier " + id);
  app->gtk_ = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // The menu function runs last because it is handed the App and may already ask it for its
  // context, state or GtkApplication.
  if (menu_) app->menu_ = menu_(*app);
  return app;
}

App::~App() = default;

void App::run(RunEventFn on_run_event) {
  run_event_ = std::move(on_run_event);

  // A second launch finds the first through the session bus. Without a bus there is no
  // uniqueness, and the program runs on as a lone instance.
  GError *err = nullptr;
  // Registration also succeeds when another instance owns the name, so only an error leads into
  // this branch. The handlers are connected further down because the object may be replaced here,
  // and any put on the first one would go with it.
  if (!g_application_register(G_APPLICATION(gtk_), nullptr, &err)) {
    log::info(std::string("single instance unavailable, running alone: ") + (err ? err->message : "unknown"));
    g_clear_error(&err);
    g_object_unref(gtk_);
    gtk_ = gtk_application_new(context_->identity.identifier.c_str(),
                               GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
  }

  g_signal_connect(gtk_, "command-line", G_CALLBACK((+[](GApplication *, GApplicationCommandLine *cmd, gpointer self) {
                     static_cast<App *>(self)->on_command_line(cmd);
                     return 0;
                   })),
                   this);
  // Plugins hear of the exit in the order they were added, and the caller's own handler comes
  // after them.
  g_signal_connect(gtk_, "shutdown", G_CALLBACK((+[](GApplication *, gpointer self) {
                     auto *app = static_cast<App *>(self);
                     for (auto &p : app->plugins_) p->on_run_event(*app, RunEvent::Exit);
                     if (app->run_event_) app->run_event_(*app, RunEvent::Exit);
                   })),
                   this);

  auto &args = process_args();
  std::vector<char *> argv;
  // The pointers lead into the strings of process_args(); the closing null is not counted, so two
  // arguments give argc 2 and a vector of three.
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gtk_), static_cast<int>(args.size()), argv.data());
  // exit(0) leaves the loop's own result in force, while a nonzero status, say 3, replaces it.
  if (exit_status_ != 0) status = exit_status_;

  // Downloads and the player's threads may still be running; the process ends without
  // unwinding them.
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips destructors, atexit handlers and stdio buffers, hence the two flushes just before
  // it.
  _exit(status);
}

void App::on_command_line(GApplicationCommandLine *cmd) {
  // The array is the caller's to free, which happens once it is copied; the working directory
  // below stays with the command line object and may be null.
  gchar **raw = g_application_command_line_get_arguments(cmd, nullptr);
  std::vector<std::string> args;
  for (gchar **a = raw; a && *a; ++a) args.emplace_back(*a);
  g_strfreev(raw);
  const gchar *cwd = g_application_command_line_get_cwd(cmd);

  if (!ready_ && !g_application_command_line_get_is_remote(cmd)) {
    // Raised before the callbacks run, so that the start-up sequence cannot be entered twice.
    ready_ = true;
    for (auto &p : plugins_) p->on_launch(*this, args);
    if (setup_) {
      // An exception must not travel through GLib's C frames. fail_start does not return, so Ready
      // is not announced after a setup that threw.
      try {
        setup_(*this);
      } catch (const std::exception &e) {
        fail_start(context_->identity.product_name + " cannot start",
                   std::string("Failed to setup app: error encountered during setup hook: ") + e.what(), e.what());
      }
    }
    for (auto &p : plugins_) p->on_run_event(*this, RunEvent::Ready);
    if (run_event_) run_event_(*this, RunEvent::Ready);
    return;
  }
  for (auto &p : plugins_) p->on_second_instance(*this, args, cwd ? cwd : "");
}

void App::run_on_main_thread(std::function<void()> fn) {
  std::lock_guard lock(queue_mu_);
  queue_.push_back(std::move(fn));
  // Three closures queued in a row share one idle source. The flag and the queue change under the
  // same lock, so no closure is left without a drain to run it.
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        static_cast<App *>(self)->drain_main_queue();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void App::open_uri(std::string uri) {
  run_on_main_thread([uri = std::move(uri)] {
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
    GError *error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      log::debug("nothing opened " + uri + ": " + (error ? error->message : "unknown"));
      g_clear_error(&error);
    }
  });
}

void App::drain_main_queue() {
  // The batch is swapped out under the lock and run without it, so a closure may queue another
  // without deadlock. That one lands in the emptied queue and, the flag being down, gets a new
  // idle source.
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mu_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto &fn : batch) fn();
}

std::shared_ptr<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// The copied pointers keep the windows alive and let the caller walk them without holding the
// lock.
std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(windows_mu_);
  std::vector<std::shared_ptr<Window>> out;
  for (auto &[label, w] : windows_) out.push_back(w);
  return out;
}

void App::register_window(std::shared_ptr<Window> w) {
  std::lock_guard lock(windows_mu_);
  // A label already in the map has its pointer replaced.
  windows_[w->label()] = std::move(w);
}

// Matches by address rather than by label, so another window registered since under the same label
// stays.
void App::forget_window(const Window *w) {
  std::lock_guard lock(windows_mu_);
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if (it->second.get() == w) {
      windows_.erase(it);
      return;
    }
}

std::filesystem::path App::data_dir() const {
  const gchar *base = g_get_user_data_dir();
  if (!base || !*base || !g_path_is_absolute(base))
    throw std::runtime_error("the application data folder cannot be resolved: no absolute user data folder");
  return std::filesystem::path(base) / context_->identity.identifier;
}

void App::set_menu(GMenuModel *menu) {
  assert_main_thread();
  // The new menu is referenced before the old one is released, so passing the menu already set
  // cannot free it in between.
  if (menu) g_object_ref(menu);
  if (menu_) g_object_unref(menu_);
  menu_ = menu;
  for (auto &w : windows())
    if (w->is_alive()) w->refresh_menu_button();
}

void App::emit_window_event(Window &w, const WindowEvent &e) {
  if (window_event_) window_event_(w, e);
}

void App::on_window_built(std::function<void(Window &)> fn) {
  assert_main_thread();
  window_built_.push_back(std::move(fn));
}

void App::window_built(Window &w) {
  for (auto &fn : window_built_) fn(w);
}

void App::glue_page(Window &w, WebKitUserContentManager *ucm) {
  if (page_glue_) page_glue_(w, ucm);
}

void App::exit(int status) {
  // Stored before quitting, because run() reads it as soon as the loop has ended.
  exit_status_ = status;
  g_application_quit(G_APPLICATION(gtk_));
}

App::WebContext &App::web_context() {
  if (!web_) web_ = create_web_context(*this);
  return *web_;
}

} // namespace qm::shell
