// Loads a page in WebKitGTK, the engine of the launcher's window, runs the
// body of an async JavaScript function on it once it has loaded and prints
// what the function returns, as text, on one line. For tests of how the page
// lays out in the window's engine; run under a display.
//
//   webkit_page_probe URL WIDTH HEIGHT SCRIPT
//
// Exit 0 with the answer printed, 1 on a script failure or after 60 s.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Probe {
  WebKitWebView* view = nullptr;
  std::string script;
  int status = 1;
  bool ran = false;
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::fprintf(stderr, "script failed: %s\n", error ? error->message : "no answer");
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    g_object_unref(value);
    probe->status = 0;
  }
  gtk_main_quit();
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event != WEBKIT_LOAD_FINISHED || probe->ran) return;
  probe->ran = true;
  webkit_web_view_call_async_javascript_function(view, probe->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 answered, probe);
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "no answer within 60 s\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: webkit_page_probe URL WIDTH HEIGHT SCRIPT\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Probe probe;
  probe.script = argv[4];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  probe.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(probe.view));
  g_signal_connect(probe.view, "load-changed", G_CALLBACK(load_changed), &probe);
  webkit_web_view_load_uri(probe.view, argv[1]);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(60, give_up, nullptr);
  gtk_main();
  return probe.status;
}
