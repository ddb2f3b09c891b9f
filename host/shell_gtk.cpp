// The desktop shell on WebKitGTK 4.1 and GTK 3. GTK and WebKit are touched only on the main
// thread: emissions and replies from other threads are handed over with main_thread::invoke.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pwd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "child_process.h"
#include "dropped_files.h"
#include "json_text.h"
#include "main_thread.h"
#include "shell.h"

namespace shell {
namespace {

using json = nlohmann::json;

// The page's script message handler: window.webkit.messageHandlers.zelvor.
constexpr const char* MESSAGE_HANDLER = "zelvor";
// How long restart lets WebKit finish writing the page's storage before the new process starts.
constexpr gint64 RESTART_FLUSH_MICROSECONDS = 300 * 1000;
// Events emitted before the page's first load commits wait for it, at most this many (the
// latest are kept): a page that never loads must not hold memory without bound.
constexpr size_t EARLY_EVENTS_MAX = 256;

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// The pixels are compiled in and outlive the window, so the pixbuf borrows them.
void set_icon(GtkWindow* window, const Picture& icon) {
  if (!icon.complete()) {
    std::fprintf(stderr, "[zelvor] the window icon's pixels do not match its size; the window has no icon\n");
    return;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

class GtkShell final : public ShellBackend {
 public:
  GtkShell(const Config& config, std::shared_ptr<Term> term, CommandHandler handler)
      : config_(config), term_(std::move(term)), handler_(std::move(handler)) {}

  // ShellBackend.
  void emit(const std::optional<std::string>& label, const std::string& event, const json& payload) override;
  Term* term() override { return term_.get(); }
  [[noreturn]] void restart() override;
  Result<std::string> app_data_dir() override;

  Result<void> create_window(const AppHandle& app);

 private:
  struct PendingEvent {
    GtkShell* shell;
    EventCall call;
  };
  // A reply to the page, made on the main thread: the page's reply handle and a reference to the
  // script context of its message, in which the reply's value is made; both are released there.
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
  };

  WebKitWebContext* create_context();
  WebKitUserContentManager* create_content_manager();
  bool is_own_page(const char* uri) const;

  static gboolean deliver_event(gpointer data);
  void send_event(const EventCall& call);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean send_reply(gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static void answer_pasted_image(WebKitScriptMessageReply* reply, JSCContext* context);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  const Config& config_;
  std::shared_ptr<Term> term_;
  CommandHandler handler_;
  std::optional<AppHandle> app_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  // Until the page's first load commits, the web view holds the empty document it starts with,
  // and a script run there delays the load it waits behind; events emitted meanwhile wait here
  // and go to the page, in order, once it is there.
  bool page_committed_ = false;
  std::deque<EventCall> early_events_;

  // Drops from other applications. The web view asks for a drag's URI list while the drag
  // moves over it; the files named by the list of the drag that is dropped wait here until the
  // page takes them (DROPPED_FILES_COMMAND), once. Every drop replaces them, so the page can
  // only ever get the files of the drop it was just given.
  GdkDragContext* listed_drag_ = nullptr;  // compared, never dereferenced
  std::vector<std::string> listed_paths_;
  GdkDragContext* dropped_drag_ = nullptr;
  std::vector<std::string> dropped_paths_;

  // Pastes from other applications: the web view gives the page a pasted picture without its
  // bytes. A paste keystroke in the window lets the page take the clipboard's picture once,
  // shortly after (PASTED_IMAGE_COMMAND); at any other time the page gets nothing.
  gint64 paste_allowed_until_ = 0;  // monotonic time, microseconds
};

Result<std::string> GtkShell::app_data_dir() {
  const auto home = home_directory();
  if (!home) return fail("the home directory cannot be determined");
  return *home + "/.local/share/" + config_.identifier;
}

void GtkShell::emit(const std::optional<std::string>& label, const std::string& event, const json& payload) {
  auto call = event_call(config_.window.label, label, event, payload);
  if (!call) return;
  auto* pending = new PendingEvent{this, std::move(*call)};
  main_thread::invoke(deliver_event, pending, [](gpointer data) { delete static_cast<PendingEvent*>(data); });
}

gboolean GtkShell::deliver_event(gpointer data) {
  auto* pending = static_cast<PendingEvent*>(data);
  GtkShell* shell = pending->shell;
  if (shell->view_ == nullptr) return G_SOURCE_REMOVE;
  if (!shell->page_committed_) {
    if (shell->early_events_.size() == EARLY_EVENTS_MAX) shell->early_events_.pop_front();
    shell->early_events_.push_back(std::move(pending->call));
    return G_SOURCE_REMOVE;
  }
  shell->send_event(pending->call);
  return G_SOURCE_REMOVE;
}

void GtkShell::send_event(const EventCall& call) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", call.name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", call.payload.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, EVENT_DELIVERY_SCRIPT, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        // A page without the bridge (still loading, or gone) loses the event, as any page
        // without a listener does.
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event != WEBKIT_LOAD_COMMITTED || shell->page_committed_) return;
  shell->page_committed_ = true;
  for (const EventCall& call : std::exchange(shell->early_events_, {})) shell->send_event(call);
}

gboolean GtkShell::send_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  JSCValue* value = jsc_value_new_string(pending->context, pending->envelope.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
  return G_SOURCE_REMOVE;
}

bool GtkShell::is_own_page(const char* uri) const {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  const std::string& origin = config_.origin;
  return text == origin || (text.starts_with(origin) && text.size() > origin.size() && text[origin.size()] == '/');
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!shell->is_own_page(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the application's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto served = assets::serve(*shell->config_.assets, uri, shell->config_.origin);
  auto* body = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status),
                                        served.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served.policy) soup_message_headers_append(headers, "Content-Security-Policy", served.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto envelope_error = [](const std::string& text) { return json_text::compact({{"ok", false}, {"error", text}}); };
  auto answer_now = [&](const std::string& envelope) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  };
  // The caller is the page the window shows; it may only be the application's own page,
  // since navigation anywhere else is refused.
  if (shell->view_ == nullptr || !shell->is_own_page(webkit_web_view_get_uri(shell->view_))) {
    answer_now(envelope_error("commands are only served to the application's own page"));
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  const auto message = text ? json_text::parse(text) : std::nullopt;
  g_free(text);
  if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
    answer_now(envelope_error("malformed command message"));
    return TRUE;
  }
  if ((*message)["cmd"] == DROPPED_FILES_COMMAND) {
    answer_now(
        json_text::compact({{"ok", true}, {"value", dropped_files::read(std::exchange(shell->dropped_paths_, {}))}}));
    return TRUE;
  }
  if ((*message)["cmd"] == PASTED_IMAGE_COMMAND) {
    if (g_get_monotonic_time() > std::exchange(shell->paste_allowed_until_, 0)) {
      answer_now(json_text::compact({{"ok", true}, {"value", json::array()}}));
    } else {
      answer_pasted_image(webkit_script_message_reply_ref(reply),
                          JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    }
    return TRUE;
  }
  Invocation invocation;
  invocation.name = (*message)["cmd"].get<std::string>();
  // Read by hand: the message is the page's, and a member of an unexpected type must not throw
  // out of a signal handler.
  const auto bytes = message->find("bytes");
  invocation.payload.bytes = bytes != message->end() && bytes->is_boolean() && bytes->get<bool>();
  if (const auto args = message->find("args"); args != message->end()) invocation.payload.object = *args;

  // The reply may come from a worker thread; it is sent on the main thread, exactly once.
  WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  invocation.settle = [held, context, settled = std::make_shared<std::atomic<bool>>(false)](Result<json> result) {
    if (settled->exchange(true)) return;
    json envelope = result ? json{{"ok", true}, {"value", *result}} : json{{"ok", false}, {"error", result.error()}};
    main_thread::invoke(send_reply, new PendingReply{held, context, json_text::compact(envelope)});
  };
  auto settle = invocation.settle;
  const std::string name = invocation.name;
  if (!shell->handler_(*shell->app_, invocation)) settle(fail(not_found_text(name)));
  return TRUE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows the application's own page and nothing else: links and drops that would
  // navigate away are refused.
  if (shell->is_own_page(uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                            gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;  // not a URI list
  std::vector<std::string> listed;
  for (gchar** uri = uris; *uri != nullptr; ++uri) listed.emplace_back(*uri);
  g_strfreev(uris);
  shell->listed_drag_ = context;
  shell->listed_paths_ = dropped_files::local_paths(listed);
  if (context == shell->dropped_drag_) shell->dropped_paths_ = shell->listed_paths_;
}

gboolean GtkShell::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->dropped_drag_ = context;
  shell->dropped_paths_ = context == shell->listed_drag_ ? shell->listed_paths_ : std::vector<std::string>{};
  return FALSE;  // the web view goes on to hand the drop to the page
}

gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool paste = (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_v) ||
                     (modifiers == GDK_SHIFT_MASK && (key == GDK_KEY_Insert || key == GDK_KEY_KP_Insert));
  if (paste) shell->paste_allowed_until_ = g_get_monotonic_time() + PASTE_WINDOW_US;
  return FALSE;  // the web view goes on to paste
}

// The page reads the clipboard only where the user asked for a paste (the terminal's "Paste"),
// and the web view lets a page ask for that only right after a click or key; so the
// application's own page may. Every other request keeps the web view's own answer.
gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  const auto* shell = static_cast<GtkShell*>(self);
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) || !shell->is_own_page(webkit_web_view_get_uri(view))) {
    return FALSE;
  }
  webkit_permission_request_allow(request);
  return TRUE;
}

// Reads the clipboard's picture (its first image type, PNG first) and answers the page with
// it, or with no file when the clipboard holds no picture.
void GtkShell::answer_pasted_image(WebKitScriptMessageReply* reply, JSCContext* context) {
  struct Request {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string type;

    void answer(const json& files) {
      send_reply(new PendingReply{reply, context, json_text::compact({{"ok", true}, {"value", files}})});
      delete this;
    }
  };
  // Plain callbacks for GTK: the lambdas capture nothing.
  static constexpr auto got_contents = [](GtkClipboard*, GtkSelectionData* data, gpointer pending) {
    auto* request = static_cast<Request*>(pending);
    gint length = 0;
    const guchar* bytes = data != nullptr ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
    json files = json::array();
    if (bytes != nullptr && length > 0) {
      files.push_back(dropped_files::clipboard_image(
          request->type, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))));
    }
    request->answer(files);
  };
  static constexpr auto got_targets = [](GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer pending) {
    auto* request = static_cast<Request*>(pending);
    std::vector<std::string> types;
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      types.emplace_back(name);
      g_free(name);
    }
    const auto chosen = dropped_files::clipboard_image_type(types);
    if (!chosen) {
      request->answer(json::array());
      return;
    }
    request->type = *chosen;
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(chosen->c_str(), FALSE), got_contents, request);
  };
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), got_targets,
                                new Request{reply, context, {}});
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config_.product_name.c_str());
  webkit_application_info_set_version(info, 1, 47, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* GtkShell::on_automation_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->view_;
}

WebKitWebContext* GtkShell::create_context() {
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = app_data_dir()) {
    // The page's local storage is kept between runs, under the application's data directory.
    data = webkit_website_data_manager_new("base-data-directory", (*dir + "/webview").c_str(), "base-cache-directory",
                                           (*dir + "/webview-cache").c_str(), nullptr);
  } else {
    std::fprintf(stderr, "[zelvor] %s: page storage is not kept\n", dir.error().c_str());
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
  webkit_web_context_register_uri_scheme(context, config_.scheme.c_str(), on_scheme_request, this, nullptr);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context;
}

WebKitUserContentManager* GtkShell::create_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string own_pages = config_.origin + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(config_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + MESSAGE_HANDLER).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, MESSAGE_HANDLER, nullptr);
  return manager;
}

Result<void> GtkShell::create_window(const AppHandle& app) {
  app_ = app;
  WebKitWebContext* context = create_context();
  WebKitUserContentManager* manager = create_content_manager();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);  // no inspector in the application
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                       "settings", settings, "is-controlled-by-automation",
                                       config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_unref(context);
  if (view_ == nullptr) return fail("the web view cannot be created");
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // The page's load starts before the window is built: the web process starts meanwhile.
  webkit_web_view_load_uri(view_, (config_.origin + "/" + config_.window.page).c_str());

  const WindowSettings& w = config_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  set_icon(GTK_WINDOW(window_), config_.window_icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkShell*>(self)->view_ = nullptr;
                     static_cast<GtkShell*>(self)->window_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // The automation session closes the page's view when the driver ends the session.
  g_signal_connect(view_, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }),
                   window_);
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

void GtkShell::restart() {
  // Closing the window first lets WebKit write out the page's storage for the next process.
  if (window_ != nullptr) gtk_widget_destroy(window_);
  const gint64 until = g_get_monotonic_time() + RESTART_FLUSH_MICROSECONDS;
  while (g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
  const std::string executable = child_process::own_executable();
  auto started = child_process::start_detached(executable, config_.arguments);
  if (!started) std::fprintf(stderr, "[zelvor] restart failed: %s\n", started.error().c_str());
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

std::expected<void, Failure> run(const Config& config, std::shared_ptr<Term> term, SetupHook setup,
                                 CommandHandler handler) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(Failure{Failure::Stage::Run, "cannot open the display"});
  auto shell = std::make_shared<GtkShell>(config, std::move(term), std::move(handler));
  const AppHandle app(shell);
  if (auto created = shell->create_window(app); !created) {
    return std::unexpected(Failure{Failure::Stage::Window, created.error()});
  }
  setup(app);
  gtk_main();
  return {};
}

}  // namespace shell
