// The yardstick of bench/startup: the least a WebKitGTK application does to show a page of its
// own: one GtkWindow holding one WebKitWebView that loads an HTML document of a custom scheme,
// about the size of the application's, whose first inline script notes when it ran
// (window.firstScriptAt, read through WebDriver). Started by WebKitWebDriver with --automation,
// as the application is, so both are measured the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* SCHEME = "bare";
constexpr const char* PAGE = "bare://localhost/index.html";
// About the size of the application's index.html, so that parsing the document costs alike.
constexpr size_t FILLER_PARAGRAPHS = 160;

std::string page() {
  std::string html =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>bare</title>"
      "<script>window.firstScriptAt = Date.now();</script></head><body>";
  for (size_t i = 0; i < FILLER_PARAGRAPHS; ++i) html += "<p class=\"filler\">A paragraph of the document.</p>\n";
  return html + "</body></html>";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  auto* body = new std::string(page());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), view);
}

}  // namespace

int main(int argc, char** argv) {
  const bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), SCHEME);
  webkit_web_context_register_uri_scheme(context, SCHEME, on_request, nullptr, nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), PAGE);
  gtk_main();
  return 0;
}
