// The forwarding definitions of libmpv's functions and the one place that opens libmpv.
#include "player/libmpv.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <mpv/client.h>
#include <mpv/render.h>

namespace qm::libmpv {
namespace {

// Every libmpv function the shell, its tests and its benchmarks call.
#define QM_LIBMPV_FUNCTIONS(X)                                                                                         \
  X(mpv_error_string)                                                                                                  \
  X(mpv_free)                                                                                                          \
  X(mpv_create)                                                                                                        \
  X(mpv_initialize)                                                                                                    \
  X(mpv_terminate_destroy)                                                                                             \
  X(mpv_free_node_contents)                                                                                            \
  X(mpv_set_option_string)                                                                                             \
  X(mpv_command)                                                                                                       \
  X(mpv_set_property_string)                                                                                           \
  X(mpv_get_property)                                                                                                  \
  X(mpv_get_property_string)                                                                                           \
  X(mpv_observe_property)                                                                                              \
  X(mpv_wait_event)                                                                                                    \
  X(mpv_wakeup)                                                                                                        \
  X(mpv_set_wakeup_callback)                                                                                           \
  X(mpv_render_context_create)                                                                                         \
  X(mpv_render_context_set_update_callback)                                                                            \
  X(mpv_render_context_update)                                                                                         \
  X(mpv_render_context_render)                                                                                         \
  X(mpv_render_context_report_swap)                                                                                    \
  X(mpv_render_context_free)

struct Functions {
// The argument is the name being declared, which cannot stand in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define QM_LIBMPV_FIELD(name) decltype(&::name) name = nullptr;
  QM_LIBMPV_FUNCTIONS(QM_LIBMPV_FIELD)
#undef QM_LIBMPV_FIELD
};

// The name the dynamic loader searches for, the one a program linked against libmpv records.
constexpr const char *kSoname = QM_LIBMPV_SONAME;
// Where the build found it.
constexpr const char *kConfiguredFile = QM_LIBMPV_DIR "/" QM_LIBMPV_SONAME;

std::mutex load_mu;
Functions functions;
std::atomic<bool> loaded{false};

std::string dl_error() {
  const char *text = dlerror();
  return text ? text : "unknown error";
}

// Opens `file` with its symbols visible to the whole process, as a linked library's are, so
// that a wrapper preloaded around one of libmpv's functions still sees the shell's calls.
void *open_library(const char *file) {
  void *handle = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) throw std::runtime_error("libmpv could not be loaded: " + dl_error());
  return handle;
}

// Checks that `handle` has every function; with `out`, fills it with the addresses the calls go
// to: the first definition after this program's own, the one a direct link to libmpv would
// call.
void resolve(void *handle, const char *file, Functions *out) {
  Functions found;
#define QM_LIBMPV_RESOLVE(name)                                                                                        \
  if (!dlsym(handle, #name))                                                                                           \
    throw std::runtime_error(std::string("libmpv could not be loaded: ") + file + " has no " #name);                   \
  if (out && !(found.name = reinterpret_cast<decltype(&::name)>(dlsym(RTLD_NEXT, #name))))                             \
    throw std::runtime_error("libmpv could not be loaded: " #name " is not visible");
  QM_LIBMPV_FUNCTIONS(QM_LIBMPV_RESOLVE)
#undef QM_LIBMPV_RESOLVE
  if (out) *out = found;
}

const Functions &loaded_functions() {
  if (!loaded.load(std::memory_order_acquire)) load();
  return functions;
}

} // namespace

bool available() {
  if (access(kConfiguredFile, R_OK) == 0) return true;
  try {
    load();
    return true;
  } catch (const std::runtime_error &) {
    return false;
  }
}

void load() {
  std::lock_guard lock(load_mu);
  if (loaded.load(std::memory_order_relaxed)) return;
  void *handle = open_library(kSoname);
  try {
    resolve(handle, kSoname, &functions);
  } catch (...) {
    dlclose(handle);
    throw;
  }
  // The library stays open for the rest of the run.
  loaded.store(true, std::memory_order_release);
}

void preload() {
  std::thread([] {
    try {
      load();
    } catch (const std::runtime_error &) {
      // The player's own start opens it again and reports why it cannot.
    }
  }).detach();
}

void check(const std::string &file) {
  void *handle = open_library(file.c_str());
  try {
    resolve(handle, file.c_str(), nullptr);
  } catch (...) {
    dlclose(handle);
    throw;
  }
  dlclose(handle);
}

} // namespace qm::libmpv

// The definitions the shell links instead of libmpv's, with the header's signatures. None is
// reached before the player was created, which loads the library first; should one be, a
// library that cannot load is an exception, not a jump through a null pointer.
using qm::libmpv::loaded_functions;

const char *mpv_error_string(int error) { return loaded_functions().mpv_error_string(error); }
void mpv_free(void *data) { loaded_functions().mpv_free(data); }
mpv_handle *mpv_create() { return loaded_functions().mpv_create(); }
int mpv_initialize(mpv_handle *ctx) { return loaded_functions().mpv_initialize(ctx); }
void mpv_terminate_destroy(mpv_handle *ctx) { loaded_functions().mpv_terminate_destroy(ctx); }
void mpv_free_node_contents(mpv_node *node) { loaded_functions().mpv_free_node_contents(node); }
int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data) {
  return loaded_functions().mpv_set_option_string(ctx, name, data);
}
int mpv_command(mpv_handle *ctx, const char **args) { return loaded_functions().mpv_command(ctx, args); }
int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data) {
  return loaded_functions().mpv_set_property_string(ctx, name, data);
}
int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data) {
  return loaded_functions().mpv_get_property(ctx, name, format, data);
}
char *mpv_get_property_string(mpv_handle *ctx, const char *name) {
  return loaded_functions().mpv_get_property_string(ctx, name);
}
int mpv_observe_property(mpv_handle *mpv, uint64_t reply_userdata, const char *name, mpv_format format) {
  return loaded_functions().mpv_observe_property(mpv, reply_userdata, name, format);
}
mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout) { return loaded_functions().mpv_wait_event(ctx, timeout); }
void mpv_wakeup(mpv_handle *ctx) { loaded_functions().mpv_wakeup(ctx); }
void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d) {
  loaded_functions().mpv_set_wakeup_callback(ctx, cb, d);
}
int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params) {
  return loaded_functions().mpv_render_context_create(res, mpv, params);
}
void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback,
                                            void *callback_ctx) {
  loaded_functions().mpv_render_context_set_update_callback(ctx, callback, callback_ctx);
}
uint64_t mpv_render_context_update(mpv_render_context *ctx) {
  return loaded_functions().mpv_render_context_update(ctx);
}
int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params) {
  return loaded_functions().mpv_render_context_render(ctx, params);
}
void mpv_render_context_report_swap(mpv_render_context *ctx) { loaded_functions().mpv_render_context_report_swap(ctx); }
void mpv_render_context_free(mpv_render_context *ctx) { loaded_functions().mpv_render_context_free(ctx); }
