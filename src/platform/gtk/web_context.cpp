/*
 * Sets up the web context that all windows share and serves the application's two URL schemes
 * through it. WebKit calls one of two small callbacks, which pass the request and the scheme's
 * current handler to answer(); that builds a SchemeRequest, runs the handler and finishes the
 * request with either an error or a streamed response. Bodies held in memory and slices of files
 * both become a GInputStream with a known length. The callbacks hold a plain pointer to the App,
 * which therefore has to outlive the context.
 */
#include "platform/gtk/web_context.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "common/log.hpp"
#include "common/main_thread.hpp"
#include "platform/gtk/window.hpp"

namespace qm::shell {
namespace {

GInputStream *stream_of(std::string &&body, gint64 &length) {
  // The text moves to the heap and is freed with the last reference to the bytes, so it outlives
  // the answer without being copied. The data pointer must be taken after the move, since a short
  // string keeps its characters inside the object.
  auto *owned = new std::string(std::move(body));
  length = static_cast<gint64>(owned->size());
  GBytes *bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string *>(p); }, owned);
  GInputStream *s = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return s;
}

const char *reason_phrase(int status) {
  const char *r = soup_status_get_phrase(static_cast<guint>(status));
  return r ? r : "";
}

// A stream that ends after a fixed number of bytes of the stream below it, so that a file
// still being written never yields more than its answer announced.
struct BoundedStream {
  // Has to be the first member: GObject and the casts below use one pointer for both the parent
  // and the whole.
  GInputStream parent;
  // An owned reference, dropped in bounded_finalize.
  GInputStream *base;
  guint64 left;
};
struct BoundedStreamClass {
  GInputStreamClass parent_class;
};
// The macro declares bounded_stream_init, bounded_stream_class_init and
// bounded_stream_parent_class, so the functions below must keep these names.
G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_INPUT_STREAM)

gssize bounded_read(GInputStream *stream, void *buffer, gsize count, GCancellable *cancel, GError **err) {
  auto *self = reinterpret_cast<BoundedStream *>(stream);
  if (self->left == 0) return 0;
  // With 100 bytes left and a buffer of 64, the reads ask for 64, then 36, and the next returns 0,
  // which means the end. An error (-1) or an early end of the file (0) passes through and leaves
  // the count as it was.
  gssize n = g_input_stream_read(self->base, buffer, std::min<guint64>(count, self->left), cancel, err);
  if (n > 0) self->left -= static_cast<guint64>(n);
  return n;
}
gboolean bounded_close(GInputStream *stream, GCancellable *cancel, GError **err) {
  return g_input_stream_close(reinterpret_cast<BoundedStream *>(stream)->base, cancel, err);
}
void bounded_finalize(GObject *obj) {
  // Released here rather than in dispose, because GInputStream's dispose closes a stream that is
  // still open, and bounded_close needs the base for that.
  g_object_unref(reinterpret_cast<BoundedStream *>(obj)->base);
  G_OBJECT_CLASS(bounded_stream_parent_class)->finalize(obj);
}
void bounded_stream_class_init(BoundedStreamClass *klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_close;
  G_OBJECT_CLASS(klass)->finalize = bounded_finalize;
}
void bounded_stream_init(BoundedStream *) {}

// A slice of a file as a stream read straight from disk, from the descriptor it was checked by.
GInputStream *stream_of_slice(FileRange &slice, gint64 &length, std::string &error) {
  // Seeks while the slice still owns the descriptor, so a failure leaves it to be closed with the
  // slice. After the release below, the Unix stream owns it and closes it (the TRUE argument).
  if (::lseek(slice.fd.get(), static_cast<off_t>(slice.offset), SEEK_SET) < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  const int fd = slice.fd.release();
  auto *bounded = static_cast<BoundedStream *>(g_object_new(bounded_stream_get_type(), nullptr));
  bounded->base = g_unix_input_stream_new(fd, TRUE);
  bounded->left = slice.length;
  length = static_cast<gint64>(slice.length);
  return G_INPUT_STREAM(bounded);
}

void fail(WebKitURISchemeRequest *request, SchemeAnswer::Failure failure, const std::string &message) {
  GError *err = g_error_new_literal(G_IO_ERROR,
                                    failure == SchemeAnswer::Failure::Forbidden ? G_IO_ERROR_PERMISSION_DENIED
                                                                                : G_IO_ERROR_NOT_FOUND,
                                    message.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Every path has to finish the request exactly once, or the page's load stays pending. The handler
// runs synchronously, so a slow one holds up the main loop.
void answer(WebKitURISchemeRequest *request, const SchemeHandler &handler, App &app) {
  assert_main_thread();
  SchemeRequest req;
  if (const gchar *uri = webkit_uri_scheme_request_get_uri(request)) req.uri = uri;
  if (const gchar *path = webkit_uri_scheme_request_get_path(request)) req.path = path;
  // The range stays unset without the header, which lets a handler tell a request for the whole
  // resource from one for a part.
  if (SoupMessageHeaders *h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char *r = soup_message_headers_get_one(h, "Range")) req.range = r;

  SchemeAnswer answer;
  if (handler) {
    answer = handler(app, req);
  } else {
    answer.failure = SchemeAnswer::Failure::NotFound;
    answer.message = "nothing serves " + req.uri;
  }
  if (answer.failure != SchemeAnswer::Failure::None) {
    fail(request, answer.failure, answer.message);
    return;
  }

  gint64 length = 0;
  GInputStream *stream = nullptr;
  if (auto *bytes = std::get_if<std::string>(&answer.body)) {
    stream = stream_of(std::move(*bytes), length);
  } else if (auto *slice = std::get_if<FileRange>(&answer.body)) {
    std::string error;
    stream = stream_of_slice(*slice, length, error);
    if (!stream) {
      log::error(std::string(webkit_uri_scheme_request_get_scheme(request)) + " protocol: cannot read " + slice->path +
                 ": " + error);
      answer.status = 500;
      // The handler's headers describe a body that can no longer be sent, so the page gets a bare
      // 500 with an empty body.
      answer.headers.clear();
      stream = stream_of(std::string(), length);
    }
  } else {
    // A response needs a stream even when the answer has no body.
    stream = stream_of(std::string(), length);
  }

  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, answer.status, reason_phrase(answer.status));
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto &[k, v] : answer.headers) {
    soup_message_headers_append(headers, k.c_str(), v.c_str());
    // Header names are compared without regard to case, so "content-type" counts too; WebKit takes
    // the type through a setter of its own.
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, v.c_str());
  }
  // The response takes over the headers, so they are not freed here, unlike the stream and the
  // response, whose local references are dropped below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_page_request(WebKitURISchemeRequest *request, gpointer data) {
  auto *app = static_cast<App *>(data);
  // The handler is looked up for each request, so one set after the context was created is used as
  // well.
  answer(request, app->page_scheme(), *app);
}

void on_local_file_request(WebKitURISchemeRequest *request, gpointer data) {
  auto *app = static_cast<App *>(data);
  answer(request, app->local_file_scheme(), *app);
}

WebKitWebView *on_automation_create_view(WebKitAutomationSession *, gpointer data) {
  auto *app = static_cast<App *>(data);
  auto w = app->get_window("main");
  // Without a window labelled "main" the session gets no view. Window views are built as
  // controlled by automation when the context's flag is set, which WebKit requires of a view
  // returned here.
  return w ? w->webview() : nullptr;
}

void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer data) {
  auto *app = static_cast<App *>(data);
  WebKitApplicationInfo *info = webkit_application_info_new();
  const auto &id = app->context().identity;
  webkit_application_info_set_name(info, id.product_name.c_str());
  webkit_application_info_set_version(info, id.version.major, id.version.minor, id.version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

} // namespace

App::WebContext::~WebContext() = default;

std::unique_ptr<App::WebContext> create_web_context(App &app) {
  auto web = std::make_unique<App::WebContext>();
  web->data_dir = app.data_dir();

  // The page's storage lives with the application's data, private to the user, so that
  // reloads and relaunches keep it.
  auto storage = web->data_dir / "webview";
  // Also the text of the start-up failure's dialog.
  if (g_mkdir_with_parents(storage.c_str(), 0700) != 0)
    throw std::runtime_error("The folder for the page's data, " + storage.string() +
                             ", cannot be made: " + std::strerror(errno) + ".");
  ::chmod(storage.c_str(), 0700);
  // Named explicitly because WebKit would otherwise keep its cache in the user's general cache
  // folder, outside this private one.
  auto cache = storage / "cache";
  WebKitWebsiteDataManager *manager = webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  web->ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The window holds one page for good and browses nothing else. The browser's cache model keeps
  // the decoded images of everything scrolled past, several hundred megabytes after a large
  // library; this one keeps a moderate cache.
  webkit_web_context_set_cache_model(web->ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  WebKitSecurityManager *security = webkit_web_context_get_security_manager(web->ctx);
  // Secure gives pages of the scheme the features browsers keep for secure contexts. CORS-enabled
  // lets a page of one scheme request the other, a different origin, under the usual CORS checks
  // instead of being refused outright.
  for (const char *scheme : {kPageScheme, kLocalFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // The last argument is the destroy notification; there is none, as the App is only borrowed.
  webkit_web_context_register_uri_scheme(web->ctx, kPageScheme, on_page_request, &app, nullptr);
  webkit_web_context_register_uri_scheme(web->ctx, kLocalFileScheme, on_local_file_request, &app, nullptr);

  const char *automation = g_getenv("QUILLMAR_AUTOMATION");
  // Only the exact value "1" turns automation on; unset, empty, "0" and "true" all leave it off.
  // The flag is kept because the window builder reads it for each view.
  web->automation = automation && std::strcmp(automation, "1") == 0;
  if (web->automation) {
    webkit_web_context_set_automation_allowed(web->ctx, TRUE);
    g_signal_connect(web->ctx, "automation-started", G_CALLBACK(on_automation_started), &app);
  }

  return web;
}

} // namespace qm::shell
