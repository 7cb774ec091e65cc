/*
 * Blocking GTK message boxes for questions, notices and a failed start, plus a helper that moves a
 * file to the Trash. The dialogs run a nested main loop, so other main-thread events are still
 * handled while the caller waits.
 */
#include "platform/gtk/alerts.hpp"

#include <unistd.h>

#include <cstdio>

#include <gtk/gtk.h>

#include "common/gobject.hpp"
#include "common/log.hpp"
#include "common/main_thread.hpp"

namespace qm::shell {

// Only a click on the first button counts as yes; the second button, Escape or closing the window
// all leave first_button false. The texts go through "%s" so that a percent sign in them is not
// read as a format.
AlertAnswer ask(const std::string &message, const std::string &informative, const std::string &first_button,
                const std::string &second_button, const std::string &suppression) {
  assert_main_thread();
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), second_button.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), first_button.c_str(), GTK_RESPONSE_ACCEPT);
  GtkWidget *box = gtk_check_button_new_with_label(suppression.c_str());
  gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), box);
  gtk_widget_show(box);
  gtk_window_present(GTK_WINDOW(dialog));
  AlertAnswer a;
  a.first_button = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  // The box belongs to the dialog, so it has to be read before the dialog is destroyed.
  a.suppressed = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box));
  gtk_widget_destroy(dialog);
  return a;
}

// Off the main thread the message is dropped silently, whereas ask asserts.
void show_message(const std::string &text) {
  if (!on_main_thread()) return;
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             text.c_str());
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void fail_start(const std::string &title, const std::string &line, const std::string &reason) {
  log::plain(line);
  // _exit skips the flushing of stdio buffers, so the line has to be written out here.
  std::fflush(stderr);
  // gtk_init_check returns false without a display instead of ending the process, leaving just the
  // logged line.
  if (on_main_thread() && gtk_init_check(nullptr, nullptr)) {
    GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_present(GTK_WINDOW(dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    // The process ends here, the dialog with it.
  }
  _exit(101);
}

// An empty result means success; otherwise it holds the reason, copied before the error that owns
// it is freed.
std::optional<std::string> move_to_trash(const std::filesystem::path &path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError *error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "the item could not be moved to the Trash";
  g_clear_error(&error);
  return text;
}

} // namespace qm::shell
