// The floor for the script bridge's benchmarks: a bare GTK window with one
// WebKitGTK webview and one script message handler with reply, nothing else.
// Built only for the benchmarks.
//
//   bare_webview URL [--length]
//
// The handler "bare" answers every message with the message itself (a round
// trip), or with --length with the length of its text, taken out of the
// script engine once as the shell's bridge takes a call's text. The window
// has the webview environment defaults of vesko-sleep.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool answer_length = false;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (!answer_length) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  JSCValue* length = jsc_value_new_number(jsc_value_get_context(value), text ? double(std::strlen(text)) : 0.0);
  g_free(text);
  webkit_script_message_reply_return_value(reply, length);
  g_object_unref(length);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: bare_webview URL [--length]\n");
    return 2;
  }
  answer_length = argc > 2 && std::strcmp(argv[2], "--length") == 0;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  // Pages run in WebKit's sandbox, as in vesko-sleep.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
