/*
 * Builds a GTK window around one WebKit view and carries traffic between the page in it and native
 * code. Page messages reach Impl::on_message, which handles window and dialog requests itself and
 * gives the rest to the invoke callback; answers and events go back as small scripts run in the
 * view. The page and its assets are served through two custom URI schemes, and other navigation is
 * refused or passed to the link opener. GTK objects belong to the main thread, so the calls meant
 * for other threads post closures to a queue, and these recheck the view, window or context when
 * they run.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/opener.hpp"
#include "record/json_value.hpp"
#include "shell/host_script.hpp"
#include "shell/page_files.hpp"

namespace tw::shell {

namespace {

// Has no trailing slash because it is used in two ways: as the prefix is_app_uri tests, and
// verbatim as the allowed origin in asset answers, where an origin carries no path.
constexpr std::string_view app_origin = "app://localhost";
// A range request is answered with at most this much; the answer's
// Content-Range says so and the reader asks for the rest.
constexpr std::uint64_t max_range_bytes = 8 * 1024 * 1024;
// Where each WebKit process starts to give memory back (a third of it) and
// frees all it can (half of it); the launcher's page needs far less.
constexpr guint kWebMemoryLimitMb = 160;

// Turns text into a quoted JavaScript literal by dumping it as a JSON string, so quotes,
// backslashes and line breaks cannot end the literal early: a"b becomes "a\"b". Bytes that are not
// UTF-8 become U+FFFD, where the default error handler would throw.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Wraps a string in a stream without copying its bytes again. The string moves to the heap, the
// GBytes deletes it when its last reference goes, and after the unref below the stream holds that
// reference. The caller owns the returned stream.
GInputStream* bytes_stream(std::string data) {
  auto* heap = new std::string(std::move(data));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Answers a scheme request from memory; serve_app and serve_asset use it for everything but a
// whole asset file. The response and stream references made here are dropped at the end, since
// WebKit keeps its own while it reads.
void finish(WebKitURISchemeRequest* request, int status, std::string body, std::string_view content_type,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // Taken before the body is moved into the stream; afterwards the string no longer has its
  // length.
  const auto size = static_cast<gint64>(body.size());
  GInputStream* stream = bytes_stream(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(app_origin) && (uri.size() == app_origin.size() || uri[app_origin.size()] == '/');
}

// A pattern for GTK 3's case-sensitive globbing that matches "x.PNG" too;
// "*" is every file, a name with no dot included.
std::string any_case_pattern(std::string_view ext) {
  // Letters become a two-character set and characters without case stay as they are: "mp3" gives
  // "*.[mM][pP]3".
  if (ext == "*") return "*";
  std::string p = "*.";
  for (char c : ext) {
    char lo = text::ascii_lower(c);
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (lo == up) {
      p += c;
    } else {
      p += '[';
      p += lo;
      p += up;
      p += ']';
    }
  }
  return p;
}

// Accepts exactly "#rrggbb" and leaves out untouched on failure. Each pair of digits is scaled to
// 0..1 and alpha is fixed at 1: "#ff8000" gives 1.0, 128/255 (about 0.502) and 0.
bool parse_colour(std::string_view text, GdkRGBA& out) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1))
    if (text::hex_digit_value(c) < 0) return false;
  auto byte = [&](std::size_t i) {
    return (text::hex_digit_value(text[i]) * 16 + text::hex_digit_value(text[i + 1])) / 255.0;
  };
  out = {byte(1), byte(3), byte(5), 1.0};
  return true;
}

}  // namespace

namespace {

// One message of the page: {"id": n, "command": "...", "args": {...}}, read
// once. The arguments stay the message's own bytes (an object, else "{}").
struct PageMessage {
  // The arguments are a view into the text given to read_page_message, so a message must not be
  // kept longer than that text.
  std::uint64_t id = 0;
  std::string command;
  std::string_view args_json = "{}";
};

// None for anything that is not such a message; a key given twice keeps the
// later value.
std::optional<PageMessage> read_page_message(std::string_view text) {
  try {
    // First only the raw slices are collected, and overwriting them is what lets the later of two
    // equal keys win. The id and command are decoded afterwards, so a value of the wrong type
    // throws and ends as none.
    std::optional<std::string_view> id, command, args;
    for (const auto& [key, value] : record::raw_members(text)) {
      if (key == "id") id = value;
      if (key == "command") command = value;
      if (key == "args") args = value;
    }
    if (!id || !command) return std::nullopt;
    PageMessage msg;
    msg.id = record::read_json<std::uint64_t>(*id);
    msg.command = record::read_json<std::string>(*command);
    // Arguments that are not an object, such as an array or null, are replaced by the default "{}"
    // and do not reject the message.
    if (args && args->starts_with('{')) msg.args_json = *args;
    return msg;
  } catch (...) {
    return std::nullopt;
  }
}

// An icon that cannot be read leaves the window with the others (or the
// desktop's default) and a line on standard error.
void set_icons(GtkWindow* window, const std::vector<std::string>& names, const std::filesystem::path& resources) {
  GList* icons = nullptr;
  for (const std::string& name : names) {
    const std::filesystem::path file = resources / name;
    GError* error = nullptr;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), &error)) {
      icons = g_list_append(icons, icon);
    } else {
      std::fprintf(stderr, "tarnwick-launcher: cannot read the window icon %s: %s\n", file.c_str(), error->message);
      g_error_free(error);
    }
  }
  // The window takes its own references to the icons, so the list and the references made while
  // loading are released right after. With no icon loaded the call is skipped and the default
  // stays.
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

// The state behind MainWindow, handed as a raw pointer to the signal handlers, scheme callbacks
// and queued closures. Except for the two atomics, the fields the handlers change are used on the
// main thread only. The destroy handler sets view and window to null, so code that runs later must
// test them before use.
struct MainWindow::Impl {
  const AppContext& ctx;
  const AssetScope& assets;
  // Empty until set_invoke is called; a command that arrives before then is answered as not found.
  InvokeFn invoke;
  // May be null; decide then reports that no browser handler is available and the link is not
  // opened.
  std::shared_ptr<platform::Opener> links;
  MainQueue queue;
  GtkWidget* window = nullptr;
  // Owned by the window, whose container takes the view's floating reference; it is therefore
  // cleared in the destroy handler and not unreferenced in the destructor.
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;  // ours, outlives the view
  // One provider for the life of the window; set_background reloads it, so colours replace each
  // other and do not pile up as rules.
  GtkCssProvider* css = nullptr;
  // The desktop's dark preference as read before the constructor may override it; the "theme"
  // operation returns to it when it gets no string.
  gboolean initial_dark = FALSE;
  // Drag state: the motion events of one external drag, and whether the
  // leave that GTK sends before every drop really ends the drag.
  bool drag_inside = false;
  // Set by the drop handler and cleared when the drop's data arrives. It tells that data apart
  // from the data asked for on entry, and tells the pending leave to do nothing.
  bool dropping = false;
  // The id of the idle callback that will report a leave, or 0 when none is pending. It has to
  // return to 0 whenever the source ends, because removing a source id that is already gone is an
  // error in GLib.
  unsigned leave_source = 0;
  // Written on the main thread from the window manager's reports, read from
  // any thread by the launch.
  std::atomic<bool> iconified{false};
  // Lets is_minimized and minimize learn from any thread whether the window exists, without
  // reading the window pointer, which belongs to the main thread. True from the end of the
  // constructor until the destroy handler.
  std::atomic<bool> alive{false};

  Impl(const AppContext& ctx, const AssetScope& assets) : ctx(ctx), assets(assets) {}

  // ---- page to native ----

  // A rejection goes with the kind of its failure, when the page words it,
  // as a separate argument: the rejection itself is the text alone.
  void reply(std::uint64_t id, bool ok, std::string json, std::string failure = {}) {
    // The third script argument exists only for failures, so a stray text beside a success is
    // dropped here.
    if (ok) failure.clear();
    queue.post([this, id, ok, json = std::move(json), failure = std::move(failure)] {
      // Tested when the closure runs and not when it is posted, as the window can be destroyed in
      // between; the answer then has nobody to go to.
      if (!view) return;
      // The JSON travels as a string literal for the page to parse. reply(7, true, "null") runs
      // _reply(7, true, "null"), where the last argument is a four-character string and not the
      // value null.
      std::string script = "window.__TW_HOST__ && window.__TW_HOST__._reply(" + std::to_string(id) + ", " +
                           (ok ? "true" : "false") + ", " + js_string(json) +
                           (failure.empty() ? std::string() : ", " + js_string(failure)) + ");";
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void on_message(const std::string& text) {
    // Only the page of the app origin speaks to the host; navigation to any
    // other origin is refused, so no foreign frame can be inside it either.
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_uri(uri)) return;
    const std::optional<PageMessage> msg = read_page_message(text);
    if (!msg) return;
    // Copied out of the message because the reply callback captures it and can run after this
    // function has returned.
    const std::uint64_t id = msg->id;
    const std::string& command = msg->command;
    // Dialogs and window operations need this window's GTK objects, so they are handled here and
    // never reach the dispatcher.
    if (command == host_dialog_command || command == host_window_command) {
      nlohmann::json args;
      try {
        args = record::parse_json(msg->args_json);
      } catch (...) {
        return;
      }
      if (command == host_dialog_command) return open_dialog(id, args);
      return window_op(id, args);
    }
    // The arguments go on as the page wrote them: the dispatcher reads each
    // member once, where its command uses it.
    const std::string args_json(msg->args_json);
    // Captures the id by value and goes through reply, which posts, so a command may finish later
    // and need not answer before invoke returns.
    app::ReplyFn done = [this, id](bool ok, std::string json, std::string failure) {
      reply(id, ok, std::move(json), std::move(failure));
    };
    bool found = false;
    try {
      // The result says only whether the command exists; its success or failure comes through
      // done. An exception is turned into a rejection, so that the page's call does not stay open.
      found = invoke && invoke(app::Invocation{command, args_json, done});
    } catch (...) {
      reply(id, false, app::error_reply(current_error_text()));
      return;
    }
    if (!found) reply(id, false, app::error_reply(app::command_not_found(command)));
  }

  // ---- window operations and dialogs ----

  void window_op(std::uint64_t id, const nlohmann::json& args) {
    // Each branch answers the page once, unknown operations included. A missing "value" reads as
    // null, which the theme branch takes as a request for the initial preference.
    const std::string op = args.value("op", "");
    const nlohmann::json value = args.contains("value") ? args["value"] : nlohmann::json();
    GtkSettings* settings = gtk_settings_get_default();
    if (op == "close") {
      // The answer is queued before the close is requested, because once the destroy handler has
      // cleared the view, reply discards its script.
      reply(id, true, "null");
      gtk_window_close(GTK_WINDOW(window));
    } else if (op == "theme") {
      // Only the string "dark" turns the dark theme on and any other string turns it off; a value
      // that is no string restores the preference found at start.
      gboolean dark = initial_dark;
      if (value.is_string()) dark = value.get<std::string>() == "dark";
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
      reply(id, true, "null");
    } else if (op == "background") {
      GdkRGBA c;
      if (!value.is_string() || !parse_colour(value.get<std::string>(), c)) {
        reply(id, false, app::error_reply("not a colour"));
        return;
      }
      set_background(c);
      reply(id, true, "null");
    } else {
      reply(id, false, app::error_reply("unknown window operation"));
    }
  }

  // Colours both the web view and the window behind it, so that the same colour shows where the
  // page has not painted yet. GDK's text form of a colour is valid CSS, and loading the provider
  // discards the rule from the previous call.
  void set_background(const GdkRGBA& c) {
    webkit_web_view_set_background_color(view, &c);
    char* text = gdk_rgba_to_string(&c);
    const std::string rule = std::string("window { background-color: ") + text + "; }";
    g_free(text);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  }

  // What the response handler needs once open_dialog has returned. It is allocated per dialog and
  // deleted by the signal closure's destroy function, so the handler must not delete it.
  struct DialogCall {
    Impl* self;
    std::uint64_t id;
    bool multiple;
  };

  // Shows a native file chooser and returns at once; the page's answer is sent from the response
  // handler. The reply is null when cancelled, an array when several files were allowed, else one
  // path.
  void open_dialog(std::uint64_t id, const nlohmann::json& args) {
    const std::string kind = args.value("kind", "open");
    // Options that are missing or no object become an empty object, so the lookups below fall back
    // to their defaults.
    const nlohmann::json options = args.contains("options") && args["options"].is_object() ? args["options"]
                                                                                              : nlohmann::json::object();
    const bool save = kind == "save";
    const bool directory = options.value("directory", false) == true;
    // Saving names a single file, so "multiple" is ignored there; the action below likewise lets
    // "save" win over "directory".
    const bool multiple = !save && options.value("multiple", false) == true;
    const std::string title =
        options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                               GTK_WINDOW(window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.contains("filters") && options["filters"].is_array() && !directory) {
      for (const auto& f : options["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const auto& e : f["extensions"])
            if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
      }
    }
    // An existing folder is opened as it is. For a save, any other path is split, since the file
    // need not exist yet: "/home/u/pack.zip" opens "/home/u" with "pack.zip" typed in. For an
    // open, the file itself is preselected.
    if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
      const std::string path = options["defaultPath"].get<std::string>();
      GFile* file = g_file_new_for_path(path.c_str());
      if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
      } else if (save) {
        GFile* parent = g_file_get_parent(file);
        if (parent) {
          gtk_file_chooser_set_current_folder_file(chooser, parent, nullptr);
          g_object_unref(parent);
        }
        char* base = g_file_get_basename(file);
        if (base) gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(chooser, path.c_str());
      }
      g_object_unref(file);
    }
    auto* call = new DialogCall{this, id, multiple};
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* call = static_cast<DialogCall*>(data);
          nlohmann::json answer;  // null: cancelled
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            nlohmann::json list = nlohmann::json::array();
            for (GSList* l = files; l; l = l->next) {
              list.push_back(static_cast<const char*>(l->data));
              g_free(l->data);
            }
            g_slist_free(files);
            // The shape follows what was asked for and not how many were picked: with multiple
            // set, one chosen file still comes as an array of one.
            if (call->multiple) answer = list;
            else if (!list.empty()) answer = list.front();
          }
          // File names on Linux are arbitrary bytes; replacing what is not UTF-8 keeps dump from
          // throwing inside a GTK callback.
          call->self->reply(call->id, true, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          // Drops the reference the dialog was created with. Its closure, and with it the
          // DialogCall, goes with the dialog, so the reply has to come first.
          g_object_unref(d);
        }),
        call, [](gpointer data, GClosure*) { delete static_cast<DialogCall*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // ---- schemes ----

  void serve_app(WebKitURISchemeRequest* request) {
    // Answers the "app" scheme: the generated host script first, then a lookup in the page's
    // packed files, else 404.
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "/";
    // The window's host object comes from here; the page loads it first.
    if (path == host_script_path) {
      finish(request, 200, std::string(window_host_script()), "text/javascript", {{"Cache-Control", "no-store"}});
      return;
    }
    const PageFile* f = find_page_file(*ctx.page, path);
    if (!f) {
      finish(request, 404, "Not Found", "text/plain", {});
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers{{"Cache-Control", "no-store"}};
    // The policy is worked out per document from the page and the file's key, so scripts, styles
    // and images are sent without one.
    if (f->key.ends_with(".html"))
      headers.emplace_back("Content-Security-Policy", content_security_policy(*ctx.page, f->key));
    try {
      // Decompression can throw; the request is then still finished, with a 500 and the error
      // text, as WebKit would otherwise go on waiting for it.
      finish(request, 200, decompress(*f), mime_type(f->key), headers);
    } catch (...) {
      finish(request, 500, current_error_text(), "text/plain", {});
    }
  }

  void serve_asset(WebKitURISchemeRequest* request) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // Answers the "asset" scheme. answer_asset decides the status, file and range; this function
    // only turns that into a response. One leading slash is removed first, so the path it gets is
    // relative.
    std::string_view path = raw_path ? raw_path : "";
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::optional<std::string> range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
      if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    AssetAnswer a = answer_asset(assets, path, range ? std::optional<std::string_view>(*range) : std::nullopt);
    // The page fetches assets too (the screenshot copy), which needs CORS.
    std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", std::string(app_origin)},
                                                             {"Accept-Ranges", "bytes"}};
    if (a.status == 416) headers.emplace_back("Content-Range", a.content_range);
    // Refusals and bad ranges go out with an empty body; only 200 and 206 touch the file.
    if (a.status != 200 && a.status != 206) {
      finish(request, a.status, "", "text/plain", headers);
      return;
    }
    if (a.status == 206) {
      // The cut must come before the header is written, so that both agree. For a 20 MiB file
      // asked for from byte 0, the length becomes 8388608 and the header reads "bytes
      // 0-8388607/20971520".
      a.length = std::min(a.length, max_range_bytes);
      headers.emplace_back("Content-Range", "bytes " + std::to_string(a.offset) + "-" +
                                                std::to_string(a.offset + a.length - 1) + "/" + std::to_string(a.total));
      std::ifstream in(a.file, std::ios::binary);
      std::string data(a.length, '\0');
      in.seekg(static_cast<std::streamoff>(a.offset));
      in.read(data.data(), static_cast<std::streamsize>(a.length));
      // The length was settled before the file was opened here; if the file is gone or has shrunk
      // since, the read comes up short and no partial body is sent under a length it does not
      // have.
      if (static_cast<std::uint64_t>(in.gcount()) != a.length) {
        finish(request, 404, "", "text/plain", headers);
        return;
      }
      finish(request, 206, std::move(data), a.content_type, headers);
      return;
    }
    // A whole file is handed over as an open stream that WebKit reads as it needs, so a large one
    // is never held in memory here, unlike the capped range above.
    GFile* file = g_file_new_for_path(a.file.c_str());
    GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    if (!stream) {
      finish(request, 404, "", "text/plain", headers);
      return;
    }
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(a.length));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- navigation ----

  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Returning FALSE leaves the decision to WebKit's default, while TRUE says it was made here.
    // Responses carry no navigation action, so they must leave before the cast below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    // Only navigation inside the view may stay on the app origin; a request for a new window is
    // refused even for an app address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Web links the user followed open in the browser; nothing else leaves
    // the window (no file, no other scheme).
    const std::string scheme = text::ascii_lower(uri.substr(0, uri.find(':')));
    // A script that navigates by itself is not a followed link and is just dropped; a request for
    // a new window counts as a link. The scheme was lowered first, so "HTTPS:" matches too.
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (link && (scheme == "https" || scheme == "http")) {
      try {
        if (!links) throw Error("no web browser handler is available");
        links->open_url(uri);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-launcher: cannot open a link: %s\n", e.what());
      }
    }
    return TRUE;
  }

  // ---- files dragged over the window ----

  static bool external_files(GdkDragContext* context) {
    // GTK knows the source widget only for drags begun in this process, so null means the drag
    // comes from another program. Such a drag counts only if it offers a list of URIs.
    if (gtk_drag_get_source_widget(context)) return false;  // a drag inside the page
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
      char* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
      const bool uris = std::string_view(name) == "text/uri-list";
      g_free(name);
      if (uris) return true;
    }
    return false;
  }

  // A path that is no UTF-8 reaches the page with U+FFFD in place of the
  // bytes it cannot carry.
  void drag_event(app::DragDropEvent event) {
    if (auto* files = std::get_if<app::DragFiles>(&event.value))
      for (auto& path : files->paths)
        if (!text::is_valid_utf8(path)) path = text::lossy_utf8(path);
    // Sent directly and not through the queue, since the drag handlers already run on the main
    // thread.
    emit_now(app::Events::drag_drop.name(), app::payload_text(app::Events::drag_drop, event));
  }
  void drag_event(app::DragMotion motion) { drag_event({app::DragMove{motion}}); }
  void drag_event(app::DragWithFiles type, std::vector<std::string> paths) {
    drag_event({app::DragFiles{type, std::move(paths)}});
  }

  // Main thread only; other threads go through MainWindow::emit. Like reply, it passes the payload
  // as a string holding JSON.
  void emit_now(std::string_view event, const std::string& payload) {
    if (!view) return;
    std::string script = "window.__TW_HOST__ && window.__TW_HOST__._event(" + js_string(event) + ", " +
                         js_string(payload) + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Turns GTK's drag signals into enter, over, leave and drop events. The first motion asks for
  // the paths, and their arrival sends enter; later motions send over. A leave waits for an idle
  // callback, which a new motion cancels and a drop silences. These handlers run before WebKit's
  // own, and returning TRUE from motion or drop keeps WebKit from handling the files itself.
  void connect_drops() {
    auto* w = GTK_WIDGET(view);
    g_signal_connect(w, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       if (!external_files(context)) return gboolean(FALSE);
                       // The drag came back before the idle callback ran, so the pending leave is
                       // withdrawn and the page sees one uninterrupted drag.
                       if (self->leave_source) {
                         g_source_remove(self->leave_source);
                         self->leave_source = 0;
                       }
                       gdk_drag_status(context, GDK_ACTION_COPY, time);
                       if (!self->drag_inside) {
                         // Set before the data is requested, so motions that arrive meanwhile do
                         // not request it again.
                         self->drag_inside = true;
                         // The paths come with the data; ask for them once.
                         gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                       } else {
                         self->drag_event(app::DragMotion::over);
                       }
                       return gboolean(TRUE);
                     }),
                     this);
    g_signal_connect(w, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, guint, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       if (!self->drag_inside || !external_files(context)) return;
                       // GTK sends a leave before each drop too; the drop
                       // handler, which follows at once, cancels this one.
                       if (!self->leave_source)
                         self->leave_source = g_idle_add(
                             +[](gpointer data) -> gboolean {
                               auto* self = static_cast<Impl*>(data);
                               // Cleared first because returning G_SOURCE_REMOVE ends the source;
                               // a later motion or the destructor must not try to remove it.
                               self->leave_source = 0;
                               if (!self->dropping) {
                                 self->drag_inside = false;
                                 self->drag_event(app::DragMotion::leave);
                               }
                               return G_SOURCE_REMOVE;
                             },
                             self);
                     }),
                     this);
    g_signal_connect(w, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       if (!external_files(context)) return gboolean(FALSE);
                       // Must be set before the data is requested: the data handler reads it to
                       // send drop instead of enter, and the leave already waiting reads it to
                       // stay silent.
                       self->dropping = true;
                       gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                       return gboolean(TRUE);
                     }),
                     this);
    g_signal_connect(w, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* sel,
                                    guint, guint time, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       if (!external_files(context)) return;
                       std::vector<std::string> paths;
                       if (gchar** uris = gtk_selection_data_get_uris(sel)) {
                         // URIs that name no local file yield null and are skipped, so the list
                         // can be shorter than what was dragged, or empty.
                         for (gchar** u = uris; *u; ++u)
                           if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
                             paths.emplace_back(p);
                             g_free(p);
                           }
                         g_strfreev(uris);
                       }
                       if (self->dropping) {
                         // Both flags are reset before the event goes out, so the next drag starts
                         // afresh with an enter.
                         self->dropping = false;
                         self->drag_inside = false;
                         self->drag_event(app::DragWithFiles::drop, std::move(paths));
                         // Reports success without asking the source to delete its files, as the
                         // drop was offered as a copy.
                         gtk_drag_finish(context, TRUE, FALSE, time);
                       } else {
                         self->drag_event(app::DragWithFiles::enter, std::move(paths));
                       }
                       // Stops WebKit's own handler from also receiving data that was requested
                       // here.
                       g_signal_stop_emission_by_name(widget, "drag-data-received");
                     }),
                     this);
  }
};

// Builds everything in dependency order: the web context with its settings and schemes, then the
// view made from it, then the window that holds the view. Loading comes near the end, because the
// first request already needs the schemes, the message handler and the navigation policy in place.
MainWindow::MainWindow(const AppContext& ctx, const AssetScope& assets, const std::filesystem::path& resources)
    : impl_(std::make_unique<Impl>(ctx, assets)) {
  Impl& s = *impl_;
  const WindowSettings& ws = ctx.window;
  GtkSettings* settings = gtk_settings_get_default();
  // Has to be read before the next line may force the dark theme, or the original preference would
  // be lost.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &s.initial_dark, nullptr);
  if (ws.dark_frame) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

  // The page is one local document that never navigates: no memory cache
  // and no page cache, and both WebKit processes release memory early under
  // pressure (their default limit is most of the machine's memory).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  // With the 160 MB limit, memory is given back gently from about 53 MB and strictly from 80 MB.
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  // Each check measures the process's whole memory map (several ms of CPU
  // in each process): WebKit's own interval, not a faster one, so an idle
  // window costs next to nothing between checks.
  webkit_memory_pressure_settings_set_poll_interval(pressure, 30.0);
  // This call covers the network process and the context property below covers the web processes,
  // so both are needed. The property can only be set at construction, hence g_object_new.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebContext* web =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  s.context = web;
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      web, "app", +[](WebKitURISchemeRequest* r, gpointer data) { static_cast<Impl*>(data)->serve_app(r); }, &s,
      nullptr);
  webkit_web_context_register_uri_scheme(
      web, "asset", +[](WebKitURISchemeRequest* r, gpointer data) { static_cast<Impl*>(data)->serve_asset(r); }, &s,
      nullptr);
  // Secure, so the page is a secure context (local storage, the clipboard);
  // CORS-enabled, so module scripts with crossorigin and asset fetches load.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name registered here and the detail after "::" in the signal below must be the same, or
  // page messages arrive nowhere.
  webkit_user_content_manager_register_script_message_handler(content, "tw");
  g_signal_connect(content, "script-message-received::tw",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     // Returns a newly allocated string; on_message gets a std::string copy of it,
                     // and the original is freed here.
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     if (text) {
                       static_cast<Impl*>(data)->on_message(text);
                       g_free(text);
                     }
                   }),
                   &s);

  // Music may start without a click in the window.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, content manager and policies can only be given while the view is created. The
  // view keeps its own references, so the local ones to the policies and content manager are
  // dropped next; the context's is kept for the destructor.
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                        "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  WebKitSettings* ws_settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_media_playback_requires_user_gesture(ws_settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(ws_settings, TRUE);
  webkit_settings_set_enable_developer_extras(ws_settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(ws_settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(ws_settings, FALSE);
  webkit_settings_set_enable_page_cache(ws_settings, FALSE);
  // Composited rendering keeps a GL context and its buffers in the web
  // process, most of that process's memory where GL is software (about
  // 130 MB); the launcher's page draws fine without it.
  webkit_settings_set_hardware_acceleration_policy(ws_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(s.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer data) {
                     return static_cast<Impl*>(data)->decide(d, t);
                   }),
                   &s);
  // Without file drops no handler is connected, and drags are left to WebKit.
  if (ws.file_drops) s.connect_drops();

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), ws.title.c_str());
  set_icons(GTK_WINDOW(s.window), ctx.icons, resources);
  gtk_window_set_default_size(GTK_WINDOW(s.window), ws.width, ws.height);
  GdkGeometry hints{};
  hints.min_width = ws.min_width;
  hints.min_height = ws.min_height;
  // Only the minimum-size flag is passed, so the other, zeroed fields of the hints are ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(s.window), ws.resizable);
  if (ws.centred) gtk_window_set_position(GTK_WINDOW(s.window), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(s.window), ws.label.c_str());
  s.css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(s.window), GTK_STYLE_PROVIDER(s.css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // GDK wants channels from 0 to 1, so 51 becomes 0.2 and 255 becomes 1.0.
  const GdkRGBA bg{ws.background.r / 255.0, ws.background.g / 255.0, ws.background.b / 255.0,
                   ws.background.a / 255.0};
  s.set_background(bg);
  // Runs both when the user closes the window and when the destructor destroys it. The pointers
  // are cleared so that queued closures and the destructor see that the widgets are gone, and then
  // the main loop is told to end.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->alive = false;
                     self->view = nullptr;
                     self->window = nullptr;
                     gtk_main_quit();
                   }),
                   &s);
  g_signal_connect(s.window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     // Keeps the latest state for is_minimized, which cannot ask GTK from another
                     // thread. Returning FALSE lets other handlers see the event too.
                     static_cast<Impl*>(data)->iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     return FALSE;
                   }),
                   &s);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  webkit_web_view_load_uri(s.view, ws.url.c_str());
  gtk_widget_show_all(s.window);
  s.alive = true;
}

// The pending idle callback goes first, as it points into Impl. The window follows, if the user
// has not closed it already, and takes the view along; the context is released last because the
// view was using it.
MainWindow::~MainWindow() {
  if (impl_->leave_source) g_source_remove(impl_->leave_source);
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->css) g_object_unref(impl_->css);
  if (impl_->context) g_object_unref(impl_->context);
}

void MainWindow::set_invoke(InvokeFn invoke) { impl_->invoke = std::move(invoke); }

void MainWindow::set_link_opener(std::shared_ptr<platform::Opener> opener) { impl_->links = std::move(opener); }

// Acts on the window directly and therefore belongs to the main thread; restore does the same
// through the queue.
void MainWindow::bring_forward() {
  if (!impl_->window) return;
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

// Copies the event name, because the caller's view may no longer be valid when the closure runs.
// If the window is gone by then, emit_now drops the event.
void MainWindow::emit(std::string_view event, std::string payload_json) {
  impl_->queue.post([s = impl_.get(), event = std::string(event), payload = std::move(payload_json)] {
    s->emit_now(event, payload);
  });
}

// Throws once the window is gone, so a caller cannot mistake a closed window for one that is
// merely not minimised.
bool MainWindow::is_minimized() {
  if (!impl_->alive) throw Error("the launcher window is gone");
  return impl_->iconified;
}

// True means the request was queued, not that the window is already minimised; is_minimized
// changes only when the window manager reports the new state.
bool MainWindow::minimize() {
  if (!impl_->alive) return false;
  impl_->queue.post([s = impl_.get()] {
    if (s->window) gtk_window_iconify(GTK_WINDOW(s->window));
  });
  return true;
}

void MainWindow::restore() {
  impl_->queue.post([s = impl_.get()] {
    if (!s->window) return;
    gtk_window_deiconify(GTK_WINDOW(s->window));
    gtk_window_present(GTK_WINDOW(s->window));
  });
}

void MainWindow::set_webview_low_memory(bool low) {
  // The page never has a memory cache to give back (the cache model is the
  // single-document one throughout); while a game runs, whatever the web
  // processes still cache goes as well.
  if (!low) return;
  // Clearing is a single act and leaves no mode behind, which is why a call with low false has
  // nothing to undo.
  impl_->queue.post([s = impl_.get()] {
    if (s->context) webkit_web_context_clear_cache(s->context);
  });
}

}  // namespace tw::shell
