// The yardstick of the start-up benchmark: the least a WebKitGTK 4.1 program
// can do to paint a page. One 1200 by 800 window, one web view, one static
// page served from memory through a URI scheme. The page reports on the
// "firstPaint" script-message channel two animation frames after it ran,
// exactly as the program's first screen does; the program then prints
// "first-paint" on standard output and ends.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Bare</title>"
    "<style>body{margin:0;font-family:sans-serif;background:#f6f7f8;display:flex;"
    "align-items:center;justify-content:center;height:100vh}"
    ".card{border:1px solid #ccc;border-radius:8px;padding:32px;background:#fff}</style></head>"
    "<body><div class=\"card\"><h1>Welcome</h1><p>A static page.</p></div>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.firstPaint.postMessage('')))</script></body></html>";

static void on_page_request(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, (gssize)strlen(kPage), NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(kPage), "text/html");
  g_object_unref(stream);
}

static void on_first_paint(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused) {
  (void)manager;
  (void)result;
  (void)unused;
  fputs("first-paint\n", stdout);
  fflush(stdout);
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_page_request, NULL, NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "firstPaint");
  g_signal_connect(content, "script-message-received::firstPaint", G_CALLBACK(on_first_paint), NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
