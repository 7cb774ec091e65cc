/*
 * Starts the program and hands control to its event loop. run() first registers plugins, shared
 * state, menu, page handlers and setup on the builder, then has the configuration context made on
 * a separate thread, builds the application from it and runs it. Exceptions from those last two
 * builds end in a start-up failure message. The context thread and its caller exchange results
 * through one ContextJob.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <pthread.h>
#include <unistd.h>

#include "app/dispatch.hpp"
#include "now_playing/media.hpp"
#include "app/menu.hpp"
#include "app/pages.hpp"
#include "player/libmpv.hpp"
#include "player/mpv.hpp"
#include "platform/gtk/alerts.hpp"
#include "platform/gtk/plugins.hpp"
#include "app/setup.hpp"
#include "app/update.hpp"
#include "web_assets/web_assets.hpp"
#include "platform/gtk/window.hpp"

namespace qm {
namespace {

// In bytes, 8,388,608. The error text in build_context_on_thread() names this size too, so change
// both together.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Lives on the caller's stack and only borrows the builder. It needs no lock: the thread writes
// it, and the caller reads it only after the join.
struct ContextJob {
  const std::function<std::unique_ptr<config::AppContext>()> *builder;
  std::unique_ptr<config::AppContext> result;
  std::string failure;
  bool failed = false;
};

void *context_thread(void *arg) {
  auto *job = static_cast<ContextJob *>(arg);
  // An exception leaving a thread's start function would end the process, so each one is turned
  // into a failure text for the caller to throw again.
  try {
    job->result = (*job->builder)();
    if (!job->result) {
      job->failed = true;
      job->failure = "no context was built";
    }
  } catch (const std::exception &e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
    job->failure = "unknown failure";
  }
  return nullptr;
}

} // namespace

std::unique_ptr<config::AppContext> build_context_on_thread(
    const std::function<std::unique_ptr<config::AppContext>()> &builder) {
  ContextJob job{&builder, nullptr, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // The result is itself the error number, errno is not set. On failure no thread exists, so the
  // throw below comes before the join.
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed)
    throw std::runtime_error("the generated application context panicked during its creation: " + job.failure);
  return std::move(job.result);
}

void on_second_instance(shell::App &app, const std::vector<std::string> &, const std::string &) {
  auto w = app.get_window("main");
  if (!w) return;
  w->bring_forward();
}

void run() {
  // Opening libmpv and the libraries behind it takes longer than anything else before the main
  // window: it goes on beside the start of GTK, and the player's start waits for what is left.
  // A second launch, which only hands its arguments over, ends without waiting for it.
  libmpv::preload();

  shell::AppBuilder builder;
  builder.plugin(std::make_unique<shell::SingleInstancePlugin>(on_second_instance))
      .plugin(std::make_unique<shell::DeepLinkPlugin>())
      .plugin(std::make_unique<shell::WindowStatePlugin>());
  builder.manage(std::make_shared<update::PendingUpdate>())
      .manage(std::make_shared<mpv::MpvState>())
      .manage(std::make_shared<media::MediaState>());
  builder.menu(menu::build);
  pages::install(builder, assets::WEB_ASSETS);
  builder.setup(setup_app);
  builder.on_window_event(mpv::scale_changed);

  std::unique_ptr<config::AppContext> context;
  try {
    context = build_context_on_thread(config::build_context);
  } catch (const std::exception &e) {
    // The context is still null after a throw and is dereferenced next, so this call must not
    // return.
    shell::fail_start(std::string(config::kProductName) + " cannot start", e.what(), e.what());
  }
  // Copied now because build() takes the context away, and the handler below still needs the name.
  const std::string cannot_start = context->identity.product_name + " cannot start";

  std::unique_ptr<shell::App> app;
  try {
    app = builder.build(std::move(context));
  } catch (const std::exception &e) {
    shell::fail_start(cannot_start, std::string("error while building the application: ") + e.what(), e.what());
  }
  // Ownership is given up here, so leaving this function does not destroy the App.
  app.release()->run(mpv::stop_on_exit);
}

} // namespace qm
