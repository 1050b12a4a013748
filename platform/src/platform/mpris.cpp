/*
 * Talks to media players over the D-Bus session bus through GDBus: lists them, reads their state,
 * sends them commands and watches for changes. Each MprisBus owns a private connection, opened and
 * greeted in open_on, and its calls block the caller for a bounded time. Replies are untyped
 * variants, so small readers check each value's type and leave out what does not fit. MprisWatch
 * runs a thread with its own context and connection, which turns bursts of signals into single
 * `changed` calls and rejoins when the bus closes; destroying the watch stops and joins that
 * thread.
 */
#include "platform/mpris.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "base/text.hpp"

namespace tw::platform {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
// players() leaves this id out: it stands in for other players, which are listed under their own
// names.
constexpr std::string_view kProxyId = "playerctld";

// GDBus reads a timeout of -1 as its own default, so a limit that has run out must not reach it
// negative. 0 or -50 becomes 1, and 900000 becomes 600000.
int limit_ms(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, 600'000));
}

std::string bus_name(const std::string& app_id) { return std::string(kMprisBusPrefix) + app_id; }

// "message (name)" for an error the other side sent, else the local message.
std::string error_text(GError* err) {
  // Takes ownership of `err` and frees it, so a caller must not touch the error afterwards. A null
  // error still gives a text.
  if (!err) return "The call failed.";
  std::string out;
  // The name is fetched before the strip, which cuts the "GDBus.Error:<name>: " prefix from the
  // message. What is left is joined with the name again, as in "No such object
  // (org.example.Error)".
  if (gchar* remote = g_dbus_error_get_remote_error(err)) {
    std::string name = remote;
    g_free(remote);
    g_dbus_error_strip_remote_error(err);
    std::string message = err->message ? err->message : "";
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
    out = message.empty() ? "(" + name + ")" : message + " (" + name + ")";
  } else {
    out = err->message ? err->message : "The call failed.";
  }
  g_error_free(err);
  return out;
}

// Accepts a plain string as well as an object path, so a track id read here need not be a valid
// path; set_position checks that before it sends one.
std::optional<std::string> text_of(GVariant* v) {
  if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
    return std::string(g_variant_get_string(v, nullptr));
  return std::nullopt;
}

// None means the player did not give a boolean, which stays distinct from a false it did give.
std::optional<bool> bool_of(GVariant* v) {
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(v) != FALSE;
  return std::nullopt;
}

// Players send lengths and positions in more integer types than the one
// MPRIS names; an unsigned count beyond the signed range saturates.
std::optional<std::int64_t> integer_of(GVariant* v) {
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) {
    // For example 2^63, one more than the signed range holds, becomes INT64_MAX instead of turning
    // negative.
    guint64 u = g_variant_get_uint64(v);
    return u > static_cast<guint64>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// A player's text cut to what a person reads; a player may send megabytes.
std::optional<std::string> shown_text_of(GVariant* v) {
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
    gsize n = 0;
    // The characters belong to the variant, which is released soon after; the result therefore
    // holds its own copy.
    const gchar* s = g_variant_get_string(v, &n);
    return std::string(text::cut_chars(std::string_view(s, n), kMprisTextLimit));
  }
  return std::nullopt;
}

// Joins a list to one text, so "A" and "B" become "A, B". An empty list gives an empty text, while
// a value of the wrong type gives none.
std::optional<std::string> artists_of(GVariant* v) {
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    std::string out;
    gsize n = 0;
    const gchar** list = g_variant_get_strv(v, &n);
    // Stops adding names once the limit is reached, so a huge list costs little. The last name
    // added can still run past the limit, which is why the joined text is cut again below.
    for (gsize i = 0; i < n && text::char_count(out) < kMprisTextLimit; ++i) {
      if (!out.empty()) out += ", ";
      out += text::cut_chars(list[i], kMprisTextLimit);
    }
    // Only the array was allocated for us; the strings in it belong to the variant, so g_strfreev
    // would be wrong here.
    g_free(list);
    return std::string(text::cut_chars(out, kMprisTextLimit));
  }
  // A single text where the list belongs is common enough to accept.
  return shown_text_of(v);
}

// An address longer than the largest picture's data URL names no picture
// the launcher would take.
std::optional<std::string> art_url_of(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return std::nullopt;
  gsize n = 0;
  const gchar* s = g_variant_get_string(v, &n);
  // Refused whole and not cut, since a shortened address would name something else.
  if (n > kMprisArtUrlLimit) return std::nullopt;
  return std::string(s, n);
}

// Calls `each(key, value)` for every entry of the a{sv} dictionary `dict`.
template <class Each>
void for_each_entry(GVariant* dict, Each&& each) {
  // The loop below releases each value when it moves on, and the key points into the dictionary.
  // `each` must therefore copy what it wants to keep.
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_loop(&it, "{&sv}", &key, &value)) each(std::string_view(key), value);
}

void read_metadata(GVariant* dict, MprisPlayerState& st) {
  // The reply's type is checked by the call, but not what a player puts inside a property.
  // Iterating anything other than a{sv} with the format used here would be an error.
  if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return;
  for_each_entry(dict, [&](std::string_view k, GVariant* value) {
    if (k == "xesam:title") st.title = shown_text_of(value);
    else if (k == "xesam:artist") st.artist = artists_of(value);
    else if (k == "xesam:album") st.album = shown_text_of(value);
    else if (k == "mpris:length") st.length_us = integer_of(value);
    else if (k == "mpris:artUrl") st.art_url = art_url_of(value);
    else if (k == "mpris:trackid") st.track_id = text_of(value);
  });
}

// Expects a reply of type (a{sv}), which the GetAll calls demand. Properties the player leaves
// out, and those of another type, stay unset, so one bad value does not cost the rest.
MprisPlayerState state_of(GVariant* reply) {
  MprisPlayerState st;
  // Returns a reference of our own, given back after the loop.
  GVariant* props = g_variant_get_child_value(reply, 0);
  for_each_entry(props, [&](std::string_view k, GVariant* value) {
    if (k == "PlaybackStatus") st.playback_status = text_of(value);
    else if (k == "Metadata") read_metadata(value, st);
    else if (k == "Position") st.position_us = integer_of(value);
    else if (k == "CanGoNext") st.can_go_next = bool_of(value);
    else if (k == "CanGoPrevious") st.can_go_previous = bool_of(value);
    else if (k == "CanSeek") st.can_seek = bool_of(value);
    else if (k == "CanPause") st.can_pause = bool_of(value);
    else if (k == "CanControl") st.can_control = bool_of(value);
  });
  g_variant_unref(props);
  return st;
}

// The `Identity` in a Get reply, cut like the title: it is shown beside it.
std::optional<std::string> identity_of(GVariant* reply) {
  GVariant* value = nullptr;
  // Unpacking "v" hands over a new reference to the inner value, which has to be released here.
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> name = shown_text_of(value);
  if (value) g_variant_unref(value);
  // An empty name is treated like a missing one.
  if (name && name->empty()) return std::nullopt;
  return name;
}

// A private main context that is the thread's default for as long as the object lives. GDBus
// delivers the result of an asynchronous call on the context that was the default when the call
// began, so this must exist before the call. It has to be destroyed on the same thread, in reverse
// order of any other push.
struct MainContext {
  GMainContext* ctx = g_main_context_new();
  MainContext() { g_main_context_push_thread_default(ctx); }
  ~MainContext() {
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
};

// Where the callback in open_on leaves its result. It lives on that function's stack, so the
// function may not return before `done` is set.
struct Opening {
  GDBusConnection* conn = nullptr;
  bool done = false;
};

}  // namespace

// Owns the connection: closes it without waiting for the outcome, then drops the reference.
// Through this, each early return in open_on after the opening also closes it.
struct MprisBus::Connection {
  GDBusConnection* conn = nullptr;
  ~Connection() {
    if (!conn) return;
    g_dbus_connection_close(conn, nullptr, nullptr, nullptr);
    g_object_unref(conn);
  }
};

// Prefers the environment's address and treats an empty variable as unset. Otherwise it looks for
// a socket in the runtime folder: /run/user/1000 gives "unix:path=/run/user/1000/bus". None when
// neither is there.
std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  // The address GLib would take next; its own fallback would try to start a
  // bus through dbus-launch, which a launcher must not do behind the user.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::string path = std::string(run) + "/bus";
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0 && S_ISSOCK(sb.st_mode)) {
      // Characters such as a comma or semicolon have a meaning in a D-Bus address, so the path has
      // to be escaped.
      gchar* escaped = g_dbus_address_escape_value(path.c_str());
      std::string out = std::string("unix:path=") + escaped;
      g_free(escaped);
      return out;
    }
  }
  return std::nullopt;
}

std::unique_ptr<MprisBus> MprisBus::connect(std::chrono::milliseconds limit) {
  auto address = session_bus_address();
  if (!address) return nullptr;
  return connect_to(*address, limit);
}

// The limit serves twice: for the opening as a whole, and afterwards for each call made on the
// bus.
std::unique_ptr<MprisBus> MprisBus::connect_to(const std::string& address, std::chrono::milliseconds limit) {
  return open_on(address, limit, std::chrono::steady_clock::now() + limit, nullptr);
}

std::unique_ptr<MprisBus> MprisBus::connect(std::chrono::steady_clock::time_point deadline) {
  auto address = session_bus_address();
  if (!address) return nullptr;
  return connect_to(*address, deadline);
}

std::unique_ptr<MprisBus> MprisBus::connect_to(const std::string& address,
                                               std::chrono::steady_clock::time_point deadline) {
  // The deadline bounds the opening only; later calls get kMprisCallLimit each. A deadline further
  // away than that limit does not lengthen the opening.
  return open_on(address, kMprisCallLimit, std::min(deadline, std::chrono::steady_clock::now() + kMprisCallLimit),
                 nullptr);
}

// `on`: the caller's own context, pushed as the thread's default, which then
// also hears the connection's "closed"; none: one of this call alone.
// Opening and Hello together end by `deadline`.
std::unique_ptr<MprisBus> MprisBus::open_on(const std::string& address, std::chrono::milliseconds limit,
                                            std::chrono::steady_clock::time_point deadline, GMainContext* on) {
  if (!g_dbus_is_supported_address(address.c_str(), nullptr)) return nullptr;
  // Worked out anew at each use, so the Hello gets only the time that the opening has left over.
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  if (left().count() <= 0) return nullptr;
  Opening opening;
  {
    // The connection is opened asynchronously on a context of this call
    // alone, so a bus that accepts and then says nothing is given up on when
    // the deadline passes. The bus's Hello is sent below, with what is left.
    std::optional<MainContext> own;
    if (!on) own.emplace();
    GMainContext* ctx = on ? on : own->ctx;
    GCancellable* cancel = g_cancellable_new();
    // The flags leave out the message bus one, so GLib sends no Hello by itself and the opening
    // ends with the authentication.
    g_dbus_connection_new_for_address(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancel,
        [](GObject*, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Opening*>(data);
          o->conn = g_dbus_connection_new_for_address_finish(res, nullptr);
          o->done = true;
        },
        &opening);
    // Cancelling does not end the loop below directly: it makes the pending opening finish with an
    // error, and its callback then sets `done`.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit_ms(left())));
    g_source_set_callback(
        timer,
        [](gpointer c) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(c));
          return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    g_source_attach(timer, ctx);
    while (!opening.done) g_main_context_iteration(ctx, TRUE);
    // When the opening finished in time the timer is still attached. It has to go before `cancel`
    // is released, because its callback uses that pointer.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancel);
  }
  if (!opening.conn) return nullptr;
  auto c = std::make_unique<Connection>();
  c->conn = opening.conn;
  if (left().count() <= 0) return nullptr;
  // A message bus expects Hello as the first message and serves no other call before it, so the
  // object is handed out only once this is answered.
  GVariant* hello = g_dbus_connection_call_sync(c->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "Hello", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, limit_ms(left()), nullptr, nullptr);
  if (!hello) return nullptr;
  g_variant_unref(hello);
  return std::unique_ptr<MprisBus>(new MprisBus(std::move(c), limit));
}

MprisBus::MprisBus(std::unique_ptr<Connection> c, std::chrono::milliseconds limit)
    : conn_(std::move(c)), limit_(limit) {}

// Defined here, where Connection is a complete type, as the unique_ptr needs for deleting it.
MprisBus::~MprisBus() = default;

std::optional<std::vector<std::string>> MprisBus::players() const {
  return players(std::chrono::steady_clock::now() + limit_);
}

// None means the bus did not answer in time or refused; an empty list means it answered and no
// player is there. The other names on the bus are dropped, and the prefix is removed from those
// kept, so the ids fit the methods that take an `app_id`.
std::optional<std::vector<std::string>> MprisBus::players(std::chrono::steady_clock::time_point deadline) const {
  GVariant* reply = g_dbus_connection_call_sync(conn_->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, limit_until(deadline), nullptr, nullptr);
  if (!reply) return std::nullopt;
  std::vector<std::string> out;
  GVariantIter* it = nullptr;
  g_variant_get(reply, "(as)", &it);
  const gchar* name = nullptr;
  // The format borrows each name from `reply`, which is why the id is copied and the reply is
  // released only after the loop.
  while (g_variant_iter_loop(it, "&s", &name)) {
    std::string_view n = name;
    if (!n.starts_with(kMprisBusPrefix)) continue;
    std::string id(n.substr(kMprisBusPrefix.size()));
    if (id.empty() || id == kProxyId) continue;
    out.push_back(std::move(id));
  }
  g_variant_iter_free(it);
  g_variant_unref(reply);
  // The bus promises no order; sorting keeps the list steady from one call to the next.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<MprisPlayerState> MprisBus::read(const std::string& app_id, std::string* error) const {
  // GDBus treats a malformed name as a programming error and returns null without filling in the
  // error, so it is tested first.
  if (!g_dbus_is_name(bus_name(app_id).c_str())) {
    if (error) *error = "That player is not on the bus.";
    return std::nullopt;
  }
  GError* err = nullptr;
  // The no-auto-start flag keeps a mere question from launching a player that is not running.
  GVariant* reply = g_dbus_connection_call_sync(
      conn_->conn, bus_name(app_id).c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", kPlayerInterface), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      limit_ms(limit_), nullptr, &err);
  if (!reply) {
    std::string text = error_text(err);
    if (error) *error = std::move(text);
    return std::nullopt;
  }
  MprisPlayerState st = state_of(reply);
  g_variant_unref(reply);
  return st;
}

// Unlike read(), gives no reason for a failure: a bad name, no answer and an empty identity all
// come back as none.
std::optional<std::string> MprisBus::identity(const std::string& app_id) const {
  if (!g_dbus_is_name(bus_name(app_id).c_str())) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      conn_->conn, bus_name(app_id).c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kRootInterface, "Identity"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      limit_ms(limit_), nullptr, nullptr);
  if (!reply) return std::nullopt;
  auto name = identity_of(reply);
  g_variant_unref(reply);
  return name;
}

// The smaller of the time left and the bus's own limit. With a limit of 2000 ms and 300 ms left it
// gives 300; once the deadline has passed it gives 1, so the call is still made but fails quickly
// unless answered at once.
int MprisBus::limit_until(std::chrono::steady_clock::time_point deadline) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return limit_ms(std::min(left, limit_));
}

namespace {

// One player of `read_all`: where its answers go, and what asking its
// identity once its properties came takes.
struct Asking {
  // Points into the vector of read_all, which gets its full size at the start and so never moves
  // its elements.
  MprisPlayerReading* out;
  // The count of players not yet finished, on the stack of read_all, which does not return until
  // it is 0.
  int* left;
  GDBusConnection* conn;
  std::string name;
  // Borrowed from read_all, like `conn` from the bus; neither is released here.
  GCancellable* cancel;
  std::chrono::steady_clock::time_point deadline;
};

// Last step for a player. It takes back the ownership that travelled as a raw pointer, and lowers
// the count whether or not a reply came. A failure here leaves only the identity unset; the state
// read before it stays.
void on_identity(GObject* conn, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Asking> a(static_cast<Asking*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(conn), res, nullptr);
  if (reply) {
    a->out->identity = identity_of(reply);
    g_variant_unref(reply);
  }
  --*a->left;
}

// Only a player that answered is asked its name, within what is left.
void on_properties(GObject* conn, GAsyncResult* res, gpointer data) {
  // Freed on each return below, unless it is released to the second call.
  std::unique_ptr<Asking> a(static_cast<Asking*>(data));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(conn), res, &err);
  // Also the way out for a player cancelled at the deadline; its error text then tells of the
  // cancellation.
  if (!reply) {
    a->out->error = error_text(err);
    --*a->left;
    return;
  }
  a->out->state = state_of(reply);
  g_variant_unref(reply);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(a->deadline - std::chrono::steady_clock::now());
  // The timer may have fired while this reply was waiting its turn, so the clock alone is not
  // enough to go by.
  if (left.count() <= 0 || g_cancellable_is_cancelled(a->cancel)) {
    --*a->left;
    return;
  }
  // Ownership passes to on_identity. The count is left alone, since this player is still being
  // asked.
  Asking* next = a.release();
  g_dbus_connection_call(next->conn, next->name.c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kRootInterface, "Identity"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, limit_ms(left), next->cancel, on_identity, next);
}

}  // namespace

// Gives one entry for each id, in the order asked. Each player goes through GetAll and then Get
// for its name, driven by the two callbacks above. They run on this thread, inside the loop below,
// so the count and the results need no lock.
std::vector<MprisPlayerReading> MprisBus::read_all(const std::vector<std::string>& app_ids,
                                                   std::chrono::steady_clock::time_point deadline) const {
  std::vector<MprisPlayerReading> out(app_ids.size());
  // The answers come on a context of this call alone; every player is asked
  // before any answer is waited for, and the calls still out at the deadline
  // are cancelled, so a silent player costs no more than an answering one.
  MainContext own;
  GCancellable* cancel = g_cancellable_new();
  // Serves both as the timeout of each GetAll and as the timer for the whole round. The bus's own
  // limit therefore ends the round even when the deadline lies further off.
  const int limit = limit_until(deadline);
  int left = 0;
  for (std::size_t i = 0; i < app_ids.size(); ++i) {
    out[i].app_id = app_ids[i];
    const std::string name = bus_name(app_ids[i]);
    if (!g_dbus_is_name(name.c_str())) {
      out[i].error = "That player is not on the bus.";
      continue;
    }
    // Counted once per player, not per call; ids refused above are never counted, so with none
    // left the loop does not run at all.
    ++left;
    g_dbus_connection_call(conn_->conn, name.c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", kPlayerInterface), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, limit, cancel, on_properties,
                           new Asking{&out[i], &left, conn_->conn, name, cancel, deadline});
  }
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit));
  g_source_set_callback(
      timer,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, own.ctx);
  // A cancelled call still calls back (with the cancellation), so this ends.
  while (left > 0) g_main_context_iteration(own.ctx, TRUE);
  // Must precede the release of `cancel`, which the timer's callback would otherwise use.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  return out;
}

// Returns none on success and the error text on failure. `args` is a floating GVariant or null,
// and it is used up on either path.
std::optional<std::string> MprisBus::call_player(const std::string& app_id, const char* method, void* args) const {
  if (!g_dbus_is_name(bus_name(app_id).c_str())) {
    // The call would have consumed the floating arguments; since it is not made, they are sunk and
    // released here to avoid a leak.
    if (args) g_variant_unref(g_variant_ref_sink(static_cast<GVariant*>(args)));
    return "That player is not on the bus.";
  }
  GError* err = nullptr;
  // No reply type is demanded, so whatever a player returns counts as success.
  GVariant* reply = g_dbus_connection_call_sync(conn_->conn, bus_name(app_id).c_str(), kObjectPath, kPlayerInterface,
                                                method, static_cast<GVariant*>(args), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, limit_ms(limit_), nullptr, &err);
  if (!reply) return error_text(err);
  g_variant_unref(reply);
  return std::nullopt;
}

std::optional<std::string> MprisBus::next(const std::string& app_id) const {
  return call_player(app_id, "Next", nullptr);
}

std::optional<std::string> MprisBus::previous(const std::string& app_id) const {
  return call_player(app_id, "Previous", nullptr);
}

std::optional<std::string> MprisBus::play_pause(const std::string& app_id) const {
  return call_player(app_id, "PlayPause", nullptr);
}

std::optional<std::string> MprisBus::set_position(const std::string& app_id, const std::string& track_id,
                                                  std::int64_t position_us) const {
  // Building the "o" value from a malformed path would be a programming error in GLib, and a
  // player's track id may have been a plain string.
  if (!g_variant_is_object_path(track_id.c_str())) return "The track id is not an object path.";
  // MPRIS has the player ignore the request when the track is no longer the current one, so
  // success here does not prove that the position changed.
  return call_player(app_id, "SetPosition", g_variant_new("(ox)", track_id.c_str(), static_cast<gint64>(position_us)));
}

std::optional<std::string> MprisBus::seek(const std::string& app_id, std::int64_t offset_us) const {
  // The offset is in microseconds from the current position; a negative one goes back.
  return call_player(app_id, "Seek", g_variant_new("(x)", static_cast<gint64>(offset_us)));
}

// ---- the watch ----

struct MprisWatch::State {
  std::string address;
  // Called on the watch's thread, so it must do its own locking for anything it shares.
  std::function<void()> changed;
  GMainContext* ctx = g_main_context_new();
  // Built on `ctx`, so it has to stay declared after it.
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::unique_ptr<MprisBus> bus;  // the thread's alone once it runs
  // Set while a settle timer is pending, with a reference of its own. Only the watch's thread
  // touches it, so it needs no lock.
  GSource* settle = nullptr;
  // Guards `stopping`, the one field both threads use after the start.
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  // Runs after the join in ~MprisWatch, when nothing uses the loop any more.
  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  bool stopped() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // On the thread: the first signal of a burst starts the settle time.
  void signalled() {
    // Later signals do not push the timer back: with signals at 0, 10 and 20 ms and a longer
    // settle time, `changed` runs once, counted from the first. A player that signals without
    // pause thus cannot hold the news back forever.
    if (settle) return;
    settle = g_timeout_source_new(static_cast<guint>(kMprisSettle.count()));
    g_source_set_callback(
        settle,
        [](gpointer self) -> gboolean {
          auto* st = static_cast<State*>(self);
          // Cleared before `changed` runs, so a signal handled after it starts a new timer.
          g_source_unref(std::exchange(st->settle, nullptr));
          st->changed();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(settle, ctx);
  }

  // Runs the loop until the bus closes or the watch ends.
  void listen() {
    GDBusConnection* conn = bus->conn_->conn;
    // The signal's contents are not read; it only says that something may have changed.
    const GDBusSignalCallback on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar*, GVariant*, gpointer self) {
      static_cast<State*>(self)->signalled();
    };
    // Every interface at the player's path: `Identity` names it, the Player
    // interface holds the rest.
    const guint props = g_dbus_connection_signal_subscribe(conn, nullptr, "org.freedesktop.DBus.Properties",
                                                           "PropertiesChanged", kObjectPath, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    const guint seeked = g_dbus_connection_signal_subscribe(conn, nullptr, kPlayerInterface, "Seeked", kObjectPath,
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                            nullptr);
    // Tells of players that appear and leave, as the namespace match covers the names below the
    // given one.
    const guint owners = g_dbus_connection_signal_subscribe(
        conn, nullptr, "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", "org.mpris.MediaPlayer2",
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_signal, this, nullptr);
    const gulong closed = g_signal_connect(conn, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*,
                                                                          gpointer self) {
                                             g_main_loop_quit(static_cast<State*>(self)->loop);
                                           }),
                                           this);
    // The connection says its own Hello, so GDBus does not take it for a
    // message bus's and leaves the bus's match rules to us. Once they are
    // answered they are in place, and what was read before joining may
    // already be stale.
    for (const char* rule :
         {"type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
          "path='/org/mpris/MediaPlayer2'",
          "type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',path='/org/mpris/MediaPlayer2'",
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
          "path='/org/freedesktop/DBus',arg0namespace='org.mpris.MediaPlayer2'"}) {
      GVariant* added = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms(kMprisCallLimit),
                                                    nullptr, nullptr);
      if (added) g_variant_unref(added);
    }
    // Destroying the watch sets `stopping` before it attaches the quit. A quit already used up
    // while the bus was being opened is caught by this test; one that comes after it still waits
    // on the context and ends the loop as soon as it runs.
    if (!stopped()) {
      changed();
      g_main_loop_run(loop);
    }
    // These hold a bare pointer to this state, so they are taken off before the connection is let
    // go.
    g_signal_handler_disconnect(conn, closed);
    for (guint id : {props, seeked, owners}) g_dbus_connection_signal_unsubscribe(conn, id);
    // A timer left on the context would still fire in a later loop or in the final drain of run(),
    // and call `changed` for a bus that is gone.
    if (settle) {
      g_source_destroy(settle);
      g_source_unref(std::exchange(settle, nullptr));
    }
    bus.reset();
  }

  void run() {
    // Must come before open_on: the connection delivers its signals to the context that is the
    // thread's default when it is made.
    g_main_context_push_thread_default(ctx);
    bus = MprisBus::open_on(address, kMprisCallLimit, std::chrono::steady_clock::now() + kMprisCallLimit, ctx);
    while (bus) {
      listen();
      // The loop ends for two reasons, a closed bus or the end of the watch; only the first is
      // announced and followed by a new attempt.
      if (stopped()) break;
      // What the bus showed is gone with it.
      changed();
      for (;;) {
        {
          // Waits out the pause between attempts, but ends at once when the watch stops. The lock
          // is dropped before the bus is opened, so the destructor never waits for it that long.
          // Leaving with no bus also ends the outer loop.
          std::unique_lock lock(mu);
          if (wake.wait_for(lock, kMprisRejoin, [this] { return stopping; })) break;
        }
        bus = MprisBus::open_on(address, kMprisCallLimit, std::chrono::steady_clock::now() + kMprisCallLimit, ctx);
        if (bus) break;
      }
    }
    // Sources left on the context (a quit that came after the loop) go with it.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx);
  }
};

std::unique_ptr<MprisWatch> MprisWatch::start(std::function<void()> changed) {
  auto address = session_bus_address();
  if (!address) return nullptr;
  return start_on(*address, std::move(changed));
}

// Returns at once; the connection is made on the thread, and the first `changed` call tells that
// the watch is listening.
std::unique_ptr<MprisWatch> MprisWatch::start_on(const std::string& address, std::function<void()> changed) {
  auto st = std::make_shared<State>();
  st->address = address;
  st->changed = std::move(changed);
  // Started last, when the fields the thread reads are filled in. It takes a bare pointer, which
  // stays good because the destructor joins before it lets the state go.
  st->thread = std::thread([st = st.get()] { st->run(); });
  return std::unique_ptr<MprisWatch>(new MprisWatch(std::move(st)));
}

MprisWatch::MprisWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Blocks until the thread has ended, including a `changed` call or an opening under way. It must
// not run from within `changed`, as the thread would then join itself.
MprisWatch::~MprisWatch() {
  {
    // Set under the lock, so the thread cannot test the flag and then fall asleep between the
    // change and the notification.
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // A source, not a bare quit: the thread may be between two loops, and a
  // quit before the loop runs would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop, nullptr);
  // Attaching also wakes a loop that is blocked on this context, so the quit is seen without
  // another event.
  g_source_attach(quit, state_->ctx);
  g_source_unref(quit);
  state_->thread.join();
}

}  // namespace tw::platform
