/*
 * Serves what the web view asks for and connects it to the program. install() registers three
 * callbacks: page requests are answered from the asset table, local-file requests go through the
 * configured file scope, and each window's web view gets the bridge. Both request paths turn the
 * serving code's result into a SchemeAnswer. The bridge uses one page session, made on first use
 * together with the media server whose address it carries.
 */
#include "app/pages.hpp"

#include <string_view>

#include "app/dispatch.hpp"
#include "bridge/bridge.hpp"
#include "common/log.hpp"
#include "local_media/local_files.hpp"
#include "local_media/media_server.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/window.hpp"
#include "web_assets/page_scheme.hpp"

namespace qm::pages {
namespace {

shell::SchemeAnswer failure(shell::SchemeAnswer::Failure kind, std::string message) {
  shell::SchemeAnswer a;
  a.failure = kind;
  a.message = std::move(message);
  return a;
}

// The configured asset scope over this run's data folder: what both schemes serve.
assets::FileScope file_scope(shell::App &app) {
  return assets::file_scope(app.context().config.security.asset_protocol_scope, app.web_context().data_dir);
}

// The launch's secret and the media server, made when the first web view is.
std::shared_ptr<shell::PageSession> session(shell::App &app) {
  // Web views after the first take the session kept in the app's state, so they share its secret
  // and media address.
  if (auto s = app.state<shell::PageSession>()) return s;
  std::string media_base;
  // The server joins the app's state only once it has started; a failed start leaves media_base
  // empty, and the session is still made.
  try {
    auto media = std::make_shared<assets::MediaServer>(app.runtime().io(), file_scope(app));
    media->start();
    media_base = media->base();
    app.manage(std::move(media));
  } catch (const std::exception &e) {
    // The page then plays local files only where it can without the server.
    log::error(std::string("the local media server did not start: ") + e.what());
  }
  auto s = shell::new_page_session(std::move(media_base));
  app.manage(s);
  return s;
}

} // namespace

shell::SchemeAnswer page_answer(const assets::AssetTable &table, const shell::SchemeRequest &request) {
  auto page = assets::serve_page(table, request.path);
  if (!page.found) return failure(shell::SchemeAnswer::Failure::NotFound, std::move(page.error));
  shell::SchemeAnswer a;
  a.status = 200;
  a.headers.emplace_back("Content-Type", std::move(page.content_type));
  a.body = std::move(page.body);
  return a;
}

shell::SchemeAnswer local_file_answer(const assets::FileScope &scope, const shell::SchemeRequest &request) {
  // The raw address keeps its percent-encoding: the serving rules decode it themselves.
  std::string_view rest(request.uri);
  constexpr std::string_view prefix = "asset://localhost/";
  if (!rest.starts_with(prefix)) {
    log::error("asset protocol: refused a request for another host: " + std::string(rest));
    return failure(shell::SchemeAnswer::Failure::Forbidden, "forbidden");
  }
  rest.remove_prefix(prefix.size() - 1);
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);

  auto served = assets::serve_local_file(rest,
                                         request.range ? std::optional<std::string_view>(*request.range) : std::nullopt,
                                         scope);
  shell::SchemeAnswer a;
  a.status = served.status;
  a.headers = std::move(served.headers);
  // A file slice is handed on as descriptor, offset and length, so a long video is not read into
  // memory here.
  if (auto *bytes = std::get_if<std::string>(&served.body)) a.body = std::move(*bytes);
  else if (auto *slice = std::get_if<assets::FileSlice>(&served.body))
    a.body = shell::FileRange{std::move(slice->path), slice->offset, slice->length, std::move(slice->fd)};
  return a;
}

void install(shell::AppBuilder &builder, const assets::AssetTable &table) {
  builder.page_scheme([&table](shell::App &, const shell::SchemeRequest &r) { return page_answer(table, r); });
  builder.local_file_scheme(
      [](shell::App &app, const shell::SchemeRequest &r) { return local_file_answer(file_scope(app), r); });
  builder.page_glue([](shell::Window &w, WebKitUserContentManager *ucm) {
    auto &app = w.app();
    // session() has put the session in the app's state, which keeps it alive after the temporary
    // shared pointer here is gone.
    shell::attach_bridge(app, w, ucm, *session(app), [&app](shell::Invocation &call) { route_call(app, call); });
  });
}

} // namespace qm::pages
