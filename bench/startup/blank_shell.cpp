// The floor for the program's start-up and memory: a GTK window holding one WebKitWebView, with
// its own storage folders as the program has, loading the local page given as its argument.
// Started by WebKitWebDriver with QUILLMAR_AUTOMATION=1, as the program is, it lets the driver's
// session use that view. Its
// page may post to the message handler "raw", which answers false at once: the floor of a
// page-to-native round trip.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

GtkWidget *g_view = nullptr;

WebKitWebView *on_create_view(WebKitAutomationSession *, gpointer) { return WEBKIT_WEB_VIEW(g_view); }

void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

gboolean on_raw(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply, gpointer) {
  JSCValue *answer = jsc_value_new_boolean(jsc_value_get_context(value), FALSE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

} // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const char *flag = g_getenv("QUILLMAR_AUTOMATION");
  const bool automation = flag && std::strcmp(flag, "1") == 0;
  if (argc != 3) {
    g_printerr("usage: %s DATA_DIR PAGE_URI\n", argv[0]);
    return 2;
  }
  const char *data = argv[1], *page = argv[2];
  std::string cache = std::string(data) + "/cache";
  WebKitWebsiteDataManager *manager = webkit_website_data_manager_new("base-data-directory", data,
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                   automation ? TRUE : FALSE, nullptr));
  WebKitUserContentManager *ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(g_view));
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "raw", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::raw", G_CALLBACK(on_raw), nullptr);
  gtk_container_add(GTK_CONTAINER(window), g_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g_view), page);
  gtk_main();
  g_object_unref(manager);
  return 0;
}
