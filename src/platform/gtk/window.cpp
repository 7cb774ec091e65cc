#include "platform/gtk/window.hpp"

#include <stdexcept>

#include "platform/gtk/app.hpp"
#include "common/log.hpp"
#include "common/main_thread.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/window_css.hpp"

namespace qm::shell {
namespace {

std::string page_url(const std::string &url) {
  // A bare file name is a page of the application's own scheme.
  if (url.find("://") == std::string::npos) {
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return std::string(kPageOrigin) + "/" + path;
  }
  if (url.rfind(std::string(kPageOrigin) + "/", 0) == 0) return url;
  throw std::runtime_error("the window's url " + url + " is not a page of the application");
}

gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The window itself never shows another page, not even one of an origin its frames may show.
    auto *response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const gchar *shown = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (is_page_address(shown) || (shown && g_str_has_prefix(shown, "about:"))) return FALSE;
    log::debug(std::string("refused to show ") + (shown ? shown : "") + " in the window");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  // The window shows the application's pages only: a web address goes to the desktop's
  // browser, anything else nowhere. WebKit does not say which frame navigates, so a frame
  // inside the page is held to the same rule, save for the empty and inline documents
  // ("about:blank", "about:srcdoc") that frames start from; those load nothing and get nothing
  // of the shell.
  if (is_page_address(uri) || address.starts_with("about:")) return FALSE;
  // An origin the page shows in its frames (an extension's pages) loads in place; should it be
  // the window that navigates there, the response's decision above holds it on the page.
  auto *window = static_cast<Window *>(self);
  if (const std::string origin = web_origin(uri); !origin.empty() && window->frame_origin_allowed(origin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (address.starts_with("http://") || address.starts_with("https://")) {
    log::debug("opening " + address + " in the desktop's browser instead of the window");
    window->app().open_uri(address);
  } else {
    log::debug("refused to show " + address + " in the window");
  }
  return TRUE;
}

GtkWidget *window_button(const char *icon, const char *css_class, const char *tooltip) {
  GtkWidget *b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_widget_set_can_focus(b, FALSE);
  gtk_widget_set_tooltip_text(b, tooltip);
  gtk_style_context_add_class(gtk_widget_get_style_context(b), css_class);
  gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
  return b;
}

void install_css_once() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowCss.data(), static_cast<gssize>(kWindowCss.size()), nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

} // namespace

const gchar *const kPageScriptPatterns[] = {"app://localhost/*", nullptr};

std::string web_origin(const char *uri) {
  if (!uri) return "";
  GUri *parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "";
  // GLib gives the scheme in lower case already.
  const std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  const gchar *raw_host = g_uri_get_host(parsed);
  std::string origin;
  if ((scheme == "http" || scheme == "https") && raw_host && *raw_host) {
    gchar *host = g_ascii_strdown(raw_host, -1);
    const int port = g_uri_get_port(parsed);
    origin = scheme + "://" + (std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]" : host);
    if (port > 0 && port != (scheme == "http" ? 80 : 443)) origin += ":" + std::to_string(port);
    g_free(host);
  }
  g_uri_unref(parsed);
  return origin;
}

bool is_page_address(const char *uri) { return uri && g_str_has_prefix(uri, (std::string(kPageOrigin) + "/").c_str()); }

Window::~Window() = default;

// A page whose process crashed leaves the window blank for good: it is loaded again where it was.
// A page that crashes again within a short while of that is left as it is, rather than looping.
void Window::on_web_process_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason, gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto *me = static_cast<Window *>(self);
  const char *why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  constexpr gint64 kReloadQuietUs = 10 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (me->reloaded_at_ != 0 && now - me->reloaded_at_ < kReloadQuietUs) {
    log::error(std::string("the page's process ") + why + " again soon after a reload; it is not loaded again");
    return;
  }
  me->reloaded_at_ = now;
  log::error(std::string("the page's process ") + why + "; loading the page again");
  webkit_web_view_reload(view);
}

void Window::on_destroy(GtkWidget *, gpointer self) {
  auto *w = static_cast<Window *>(self);
  auto keep = w->shared_from_this();
  w->window_ = nullptr;
  w->overlay_ = nullptr;
  w->webview_ = nullptr;
  w->menu_button_ = nullptr;
  if (w->shown_menu_) {
    g_signal_handler_disconnect(w->shown_menu_, w->shown_menu_changed_);
    g_clear_object(&w->shown_menu_);
  }
  g_clear_object(&w->own_menu_);
  w->app_.emit_window_event(*w, {WindowEvent::Kind::Destroyed});
  w->app_.forget_window(w);
}

void Window::eval(std::string script) {
  app_.run_on_main_thread([weak = weak_from_this(), script = std::move(script)] {
    assert_main_thread();
    auto w = weak.lock();
    if (!w || !w->webview_) return;
    // What the shell tells its page is for no other page the view may be showing.
    if (!is_page_address(webkit_web_view_get_uri(w->webview_))) return;
    webkit_web_view_evaluate_javascript(w->webview_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void Window::set_own_menu(GMenuModel *menu) {
  assert_main_thread();
  if (menu) g_object_ref(menu);
  if (own_menu_) g_object_unref(own_menu_);
  own_menu_ = menu;
  refresh_menu_button();
}

void Window::refresh_menu_button() {
  assert_main_thread();
  if (!menu_button_) return;
  GMenuModel *menu = own_menu_ ? own_menu_ : app_.menu();
  if (menu != shown_menu_) {
    if (shown_menu_) {
      g_signal_handler_disconnect(shown_menu_, shown_menu_changed_);
      g_clear_object(&shown_menu_);
    }
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button_), menu);
    if (menu) {
      shown_menu_ = G_MENU_MODEL(g_object_ref(menu));
      // A menu that gains its first items, or loses its last, shows or hides the button.
      shown_menu_changed_ = g_signal_connect_swapped(menu, "items-changed",
                                                     G_CALLBACK((+[](Window *self) { self->refresh_menu_button(); })),
                                                     this);
    }
  }
  gtk_widget_set_visible(menu_button_, menu && g_menu_model_get_n_items(menu) > 0);
}

bool Window::is_fullscreen() const {
  assert_main_thread();
  if (!window_) throw std::runtime_error("the window is closed");
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) throw std::runtime_error("the window is not shown");
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void Window::set_fullscreen(bool on) {
  assert_main_thread();
  if (!window_) throw std::runtime_error("the window is closed");
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
}

void Window::unminimize() {
  assert_main_thread();
  if (!window_) throw std::runtime_error("the window is closed");
  gtk_window_deiconify(window_);
}

void Window::show() {
  assert_main_thread();
  if (!window_) throw std::runtime_error("the window is closed");
  gtk_widget_show(GTK_WIDGET(window_));
}

void Window::set_focus() {
  assert_main_thread();
  if (!window_) throw std::runtime_error("the window is closed");
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
}

void Window::bring_forward() noexcept {
  for (auto step : {&Window::unminimize, &Window::show, &Window::set_focus}) {
    try {
      (this->*step)();
    } catch (const std::exception &) {
    }
  }
}

WindowBuilder::WindowBuilder(App &app, config::WindowConfig cfg) : app_(app), cfg_(std::move(cfg)) {}

WindowBuilder &WindowBuilder::initialization_script(std::string script) {
  init_script_ = std::move(script);
  return *this;
}

std::shared_ptr<Window> WindowBuilder::build() {
  assert_main_thread();
  if (cfg_.label.empty()) throw std::runtime_error("a window needs a label");
  if (!(cfg_.width > 0 && cfg_.height > 0))
    throw std::runtime_error("window " + cfg_.label + ": its size must be positive");
  if (app_.get_window(cfg_.label)) throw std::runtime_error("a window labelled " + cfg_.label + " already exists");
  std::string url = page_url(cfg_.url);

  auto &web = app_.web_context();
  install_css_once();

  std::shared_ptr<Window> w(new Window(app_, cfg_.label));
  GtkWidget *win = gtk_application_window_new(app_.gtk());
  w->window_ = GTK_WINDOW(win);
  gtk_window_set_title(w->window_, cfg_.title.c_str());
  gtk_window_set_default_size(w->window_, static_cast<int>(cfg_.width), static_cast<int>(cfg_.height));
  gtk_window_set_resizable(w->window_, cfg_.resizable);
  gtk_window_set_decorated(w->window_, cfg_.decorations);
  gtk_window_set_keep_above(w->window_, cfg_.always_on_top);
  gtk_window_set_keep_below(w->window_, cfg_.always_on_bottom);
  gtk_window_set_accept_focus(w->window_, cfg_.focusable);
  if (cfg_.visible_on_all_workspaces) gtk_window_stick(w->window_);
  if (cfg_.center) gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
  else if (cfg_.x && cfg_.y) gtk_window_move(w->window_, static_cast<int>(*cfg_.x), static_cast<int>(*cfg_.y));

  const auto &icon = app_.context().default_window_icon;
  if (!icon.rgba.empty()) {
    GdkPixbuf *pix = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                              icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(w->window_, pix);
    g_object_unref(pix);
  }

  // See-through to the desktop needs a compositor; the page stays transparent over the
  // window's own native layer either way.
  GdkScreen *screen = gtk_widget_get_screen(win);
  if (cfg_.transparent && gdk_screen_is_composited(screen)) {
    if (GdkVisual *rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  // The page fills the whole window: the title bar is an empty strip of no height, and the
  // window's buttons float over the page.
  bool overlay_title = cfg_.title_bar_style != config::TitleBarStyle::Visible;
  if (overlay_title) {
    // A title bar widget that is never shown leaves a client-side-decorated window
    // without any title bar.
    GtkWidget *empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(empty, TRUE);
    gtk_window_set_titlebar(w->window_, empty);
  }

  GtkWidget *overlay = gtk_overlay_new();
  w->overlay_ = GTK_OVERLAY(overlay);
  if (cfg_.min_width || cfg_.min_height)
    gtk_widget_set_size_request(overlay, static_cast<int>(cfg_.min_width.value_or(-1)),
                                static_cast<int>(cfg_.min_height.value_or(-1)));
  GtkWidget *base = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(base, "qm-native-base");
  gtk_container_add(GTK_CONTAINER(overlay), base);

  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  // The page glue's scripts come first, so the window's own script finds them in place.
  app_.glue_page(*w, ucm);
  if (!init_script_.empty()) {
    WebKitUserScript *script = webkit_user_script_new(init_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPageScriptPatterns,
                                                      nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !cfg_.javascript_disabled);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  // The page is the program's own player: music goes on to the next song, a restored queue
  // resumes and a together host starts playback without a click in that very moment.
  WebKitWebsitePolicies *policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW,
                                                                              nullptr);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.ctx, "user-content-manager", ucm,
                                            "settings", settings, "website-policies", policies,
                                            "is-controlled-by-automation", web.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  w->webview_ = WEBKIT_WEB_VIEW(view);
  g_object_unref(ucm);
  if (cfg_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->webview_, &clear);
  }
  gtk_overlay_add_overlay(w->overlay_, view);

  if (overlay_title) {
    GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "qm-window-buttons");
    gtk_widget_set_halign(buttons, GTK_ALIGN_START);
    gtk_widget_set_valign(buttons, GTK_ALIGN_START);
    auto pos = cfg_.traffic_light_position.value_or(config::LogicalPosition{12, 12});
    gtk_widget_set_margin_start(buttons, static_cast<int>(pos.x));
    gtk_widget_set_margin_top(buttons, static_cast<int>(pos.y));
    GtkWidget *close = window_button("window-close-symbolic", "qm-close", "Close");
    GtkWidget *minimize = window_button("window-minimize-symbolic", "qm-minimize", "Minimise");
    GtkWidget *zoom = window_button("window-maximize-symbolic", "qm-zoom", "Zoom");
    gtk_widget_set_sensitive(close, cfg_.closable);
    gtk_widget_set_sensitive(minimize, cfg_.minimizable);
    gtk_widget_set_sensitive(zoom, cfg_.maximizable && cfg_.resizable);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), win);
    g_signal_connect_swapped(minimize, "clicked", G_CALLBACK(gtk_window_iconify), win);
    g_signal_connect_swapped(zoom, "clicked", G_CALLBACK((+[](GtkWindow *gw) {
                               if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
                               else gtk_window_maximize(gw);
                             })),
                             win);
    for (GtkWidget *b : {close, minimize, zoom}) gtk_box_pack_start(GTK_BOX(buttons), b, FALSE, FALSE, 0);
    // The button is there from the start, so that the application's menu can be replaced
    // later; it shows only while there is a menu with items to open.
    GtkWidget *menu_button = gtk_menu_button_new();
    // A popover drawn over the web view leaves the window's buttons unpainted; a menu of
    // its own window does not.
    gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(menu_button), FALSE);
    gtk_button_set_image(GTK_BUTTON(menu_button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
    gtk_widget_set_can_focus(menu_button, FALSE);
    gtk_widget_set_tooltip_text(menu_button, "Menu");
    gtk_style_context_add_class(gtk_widget_get_style_context(menu_button), "qm-menu");
    gtk_widget_set_valign(menu_button, GTK_ALIGN_CENTER);
    gtk_widget_set_no_show_all(menu_button, TRUE);
    gtk_box_pack_start(GTK_BOX(buttons), menu_button, FALSE, FALSE, 0);
    w->menu_button_ = menu_button;
    w->refresh_menu_button();
    gtk_overlay_add_overlay(w->overlay_, buttons);
  }
  gtk_container_add(GTK_CONTAINER(win), overlay);

  g_signal_connect(win, "destroy", G_CALLBACK(Window::on_destroy), w.get());
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), win);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Window::on_web_process_terminated), w.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK((+[](GtkWidget *, GdkEventButton *ev, gpointer self) {
                     static_cast<Window *>(self)->last_press_ = {ev->button, static_cast<gint>(ev->x_root),
                                                                 static_cast<gint>(ev->y_root), ev->time};
                     return FALSE;
                   })),
                   w.get());
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK((+[](GObject *obj, GParamSpec *, gpointer self) {
                     auto *me = static_cast<Window *>(self);
                     me->app_.emit_window_event(*me,
                                                {WindowEvent::Kind::ScaleFactorChanged,
                                                 static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(obj)))});
                   })),
                   w.get());

  app_.register_window(w);
  w->visible_when_built_ = cfg_.visible;
  for (auto &p : app_.plugins()) p->on_window_created(app_, *w);
  app_.window_built(*w);

  if (cfg_.maximized) gtk_window_maximize(w->window_);
  if (cfg_.fullscreen) gtk_window_fullscreen(w->window_);
  gtk_widget_show_all(overlay);
  if (w->visible_when_built_) {
    gtk_widget_show(win);
    if (cfg_.focus) gtk_window_present(w->window_);
  }
  webkit_web_view_load_uri(w->webview_, url.c_str());
  return w;
}

} // namespace qm::shell
