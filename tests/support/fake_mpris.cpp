/*
 * Stands in for the D-Bus side of media player tests: a private message bus run as a child
 * process, a socket that authenticates clients late and then never answers, and a player that owns
 * an MPRIS name. The player takes a bus address, connects from its own thread and serves calls
 * there through a private GLib main context, while the test thread changes its state and reads
 * what was recorded, both under one mutex. The slow bus also works on its own threads. Each
 * destructor first signals its thread or process to stop and then waits for it, so nothing keeps
 * running after the object is gone.
 */
#include "support/fake_mpris.hpp"

#include <atomic>
#include <csignal>
#include <condition_variable>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

#include <gio/gio.h>

namespace tw::test {

PrivateSessionBus::PrivateSessionBus() {
  // A failure in this constructor does not throw: it leaves the cause in reason_ and returns
  // before address_ and env_ are set.
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  if (!daemon) {
    reason_ = "dbus-daemon is not installed (Debian package dbus-daemon)";
    return;
  }
  GError* err = nullptr;
  // The daemon prints its address on standard output, so that stream is piped back here. --nofork
  // keeps the daemon as the direct child, which the destructor can then signal and wait for.
  const auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  GSubprocess* p = g_subprocess_new(flags, &err, daemon, "--session", "--nofork", "--nopidfile", "--print-address",
                                    nullptr);
  g_free(daemon);
  if (!p) {
    reason_ = std::string("dbus-daemon did not start: ") + (err ? err->message : "");
    if (err) g_error_free(err);
    return;
  }
  // Stored before the address is read, so the destructor stops the daemon even if it prints
  // nothing usable.
  process_ = p;
  GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(p));
  // Blocks until the daemon has printed a line or closed its output; the latter gives null.
  gchar* line = g_data_input_stream_read_line_utf8(in, nullptr, nullptr, nullptr);
  g_object_unref(in);
  if (!line || !*line) {
    reason_ = "dbus-daemon printed no address";
    g_free(line);
    return;
  }
  address_ = line;
  g_free(line);
  env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateSessionBus::~PrivateSessionBus() {
  env_.reset();
  // Null when the daemon was never started. The wait reaps the child, so no zombie process is left
  // behind.
  if (auto* p = static_cast<GSubprocess*>(process_)) {
    g_subprocess_send_signal(p, SIGTERM);
    g_subprocess_wait(p, nullptr, nullptr);
    g_object_unref(p);
  }
}

SlowAuthBus::SlowAuthBus(const std::string& folder, std::chrono::milliseconds auth_delay)
    : path_(folder + "/slow-bus"), auth_delay_(auth_delay) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
  // Binding fails if the path already exists. Listening here, before the thread starts, means a
  // client can connect as soon as the constructor returns.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("the slow bus cannot listen on " + path_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  address_ = "unix:path=" + path_;
  // Started last, because serve() reads both descriptors at once.
  thread_ = std::thread([this] { serve(); });
}

SlowAuthBus::~SlowAuthBus() {
  // An eventfd takes an 8-byte integer. Nobody reads it back, so it stays readable and this one
  // write wakes the accept loop and every client thread.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  // The descriptors are closed only after the join, since the threads poll them until they end.
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
  ::unlink(path_.c_str());
}

bool SlowAuthBus::wait_readable(int fd, std::chrono::milliseconds limit) const {
  // Stop is checked before the descriptor, so it wins when both are ready. Time-out and poll
  // errors give false as well. A hang-up counts as readable, so that the caller's recv sees the
  // end of the connection.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  const int n = ::poll(fds, 2, static_cast<int>(limit.count()));
  return n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

// Each client on a thread of its own, so one that is slow to hang up does
// not hold up the next.
void SlowAuthBus::serve() {
  std::vector<std::thread> clients;
  for (;;) {
    // An hour without a new client ends the loop just as a stop does.
    if (!wait_readable(listen_fd_, std::chrono::hours(1))) break;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    clients.emplace_back([this, fd] {
      serve_client(fd);
      ::close(fd);
    });
  }
  // The stop event also ends the client threads' waits, so these joins do not have to wait for
  // clients to hang up.
  for (auto& t : clients) t.join();
}

// The client side of the D-Bus authentication, answered line by line: the
// mechanism EXTERNAL with or without its initial response, file-descriptor
// passing agreed, then BEGIN, after which every message is read and dropped.
void SlowAuthBus::serve_client(int fd) {
  // Holds bytes until their line is complete, since one recv may bring half a line or several:
  // "AUTH\r\nBEG" yields the line AUTH and leaves BEG for the next round.
  std::string pending;
  bool begun = false;
  // MSG_NOSIGNAL keeps a client that has hung up from killing the test with SIGPIPE.
  auto say = [&](std::string_view line) { [[maybe_unused]] auto n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL); };
  for (;;) {
    if (!wait_readable(fd, std::chrono::minutes(1))) return;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    // Nothing is answered after BEGIN, so the client's Hello call gets no reply.
    if (begun) continue;
    pending.append(buf, static_cast<std::size_t>(n));
    // Stops at BEGIN, because the bytes behind it are binary messages and not lines.
    for (std::size_t end; !begun && (end = pending.find("\r\n")) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      // The first byte a client sends is a NUL (with its credentials).
      while (!line.empty() && line.front() == '\0') line.erase(0, 1);
      // The trailing space tells the form with an initial response ("AUTH EXTERNAL 31303030") from
      // the bare one, which is sent DATA first and accepted on the client's own DATA line.
      const bool initial = line.starts_with("AUTH EXTERNAL ");
      if (line == "AUTH") {
        say("REJECTED EXTERNAL\r\n");
      } else if (line == "AUTH EXTERNAL") {
        say("DATA\r\n");
      } else if (initial || line.starts_with("DATA")) {
        // The late part: the client waits here.
        pollfd stop{stop_fd_, POLLIN, 0};
        // poll serves as a sleep that can be interrupted: 0 means the whole delay has passed,
        // anything else ends the connection without an OK.
        if (::poll(&stop, 1, static_cast<int>(auth_delay_.count())) != 0) return;
        say("OK 0123456789abcdef0123456789abcdef\r\n");
      } else if (line.starts_with("AUTH")) {
        say("REJECTED EXTERNAL\r\n");
      } else if (line == "NEGOTIATE_UNIX_FD") {
        say("AGREE_UNIX_FD\r\n");
      } else if (line == "BEGIN") {
        begun = true;
        // Counts the handshakes that got as far as BEGIN, over all clients.
        ++begun_;
      } else {
        say("ERROR\r\n");
      }
    }
  }
}

namespace {

// GDBus checks incoming calls against this description, so a method or argument type missing here
// is refused before on_call sees it.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="Identity" type="s" access="read"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="PlayPause"/>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

}  // namespace

// State shared by the test thread and the player's thread. mu guards the player state, the
// records, conn and the start flags; stop is atomic because the main loop reads it without the
// lock.
struct FakeMprisPlayer::Impl {
  std::string address;
  std::string app_id;
  mutable std::mutex mu;
  FakePlayerState state;
  std::vector<std::string> calls;
  int reads = 0;
  std::vector<GDBusMethodInvocation*> held;

  std::condition_variable started_cv;
  bool started = false;
  bool ok = false;
  GMainContext* ctx = g_main_context_new();
  GDBusConnection* conn = nullptr;  // set before `started`, kept until the thread ends
  std::atomic<bool> stop{false};
  std::thread thread;

  // The caller holds mu. Fields unset in the state are left out of the dictionary, as a player
  // does that doesn't know them. The result is a floating reference, which the receiver has to
  // sink or consume.
  GVariant* properties_locked() {
    GVariantBuilder meta;
    g_variant_builder_init(&meta, G_VARIANT_TYPE_VARDICT);
    if (state.title) g_variant_builder_add(&meta, "{sv}", "xesam:title", g_variant_new_string(state.title->c_str()));
    if (state.artists) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto& a : *state.artists) g_variant_builder_add(&list, "s", a.c_str());
      g_variant_builder_add(&meta, "{sv}", "xesam:artist", g_variant_builder_end(&list));
    }
    if (state.album) g_variant_builder_add(&meta, "{sv}", "xesam:album", g_variant_new_string(state.album->c_str()));
    if (state.length_us) g_variant_builder_add(&meta, "{sv}", "mpris:length", g_variant_new_int64(*state.length_us));
    if (state.art_url)
      g_variant_builder_add(&meta, "{sv}", "mpris:artUrl", g_variant_new_string(state.art_url->c_str()));
    // The value has the D-Bus type object path, so track_id must be a valid one, such as
    // "/track/1".
    if (state.track_id)
      g_variant_builder_add(&meta, "{sv}", "mpris:trackid", g_variant_new_object_path(state.track_id->c_str()));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "PlaybackStatus", g_variant_new_string(state.status.c_str()));
    g_variant_builder_add(&props, "{sv}", "Metadata", g_variant_builder_end(&meta));
    // Without a position the key is missing, and a Get for it is answered with an error.
    if (state.position_us) g_variant_builder_add(&props, "{sv}", "Position", g_variant_new_int64(*state.position_us));
    g_variant_builder_add(&props, "{sv}", "CanGoNext", g_variant_new_boolean(state.can_go_next));
    g_variant_builder_add(&props, "{sv}", "CanGoPrevious", g_variant_new_boolean(state.can_go_previous));
    g_variant_builder_add(&props, "{sv}", "CanSeek", g_variant_new_boolean(state.can_seek));
    g_variant_builder_add(&props, "{sv}", "CanPause", g_variant_new_boolean(state.can_pause));
    g_variant_builder_add(&props, "{sv}", "CanControl", g_variant_new_boolean(state.can_control));
    return g_variant_builder_end(&props);
  }

  // The root interface's properties MPRIS asks of every player.
  GVariant* root_properties_locked() {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    if (state.identity) g_variant_builder_add(&props, "{sv}", "Identity", g_variant_new_string(state.identity->c_str()));
    g_variant_builder_add(&props, "{sv}", "CanQuit", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&props, "{sv}", "CanRaise", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&props, "{sv}", "HasTrackList", g_variant_new_boolean(FALSE));
    return g_variant_builder_end(&props);
  }

  // Runs on the player's thread for method calls and property reads alike. Each invocation must be
  // answered exactly once, here or, when held, at the end of run().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::unique_lock lock(self->mu);
    const std::string_view iface = interface;
    const std::string_view m = method;
    // Counted before the hang check, so reads that never get an answer count too.
    if (iface == "org.freedesktop.DBus.Properties") ++self->reads;
    if (self->state.hang) {
      // A held method call is not added to calls, since the recording comes further down.
      self->held.push_back(inv);
      return;
    }
    if (iface == "org.freedesktop.DBus.Properties") {
      const gchar* asked = nullptr;
      if (m == "GetAll") {
        // The & in the format borrows the string from params, so there is nothing to free.
        g_variant_get(params, "(&s)", &asked);
        const std::string_view which = asked;
        g_dbus_method_invocation_return_value(
            inv, g_variant_new("(@a{sv})", which == "org.mpris.MediaPlayer2.Player" ? self->properties_locked()
                                           : which == "org.mpris.MediaPlayer2"       ? self->root_properties_locked()
                                                                                     : g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
        return;
      }
      const gchar* name = nullptr;
      g_variant_get(params, "(&s&s)", &asked, &name);
      // Get builds the full dictionary and picks one entry, so it cannot disagree with GetAll.
      GVariant* all = std::string_view(asked) == "org.mpris.MediaPlayer2" ? self->root_properties_locked()
                                                                         : self->properties_locked();
      GVariant* one = g_variant_lookup_value(all, name, nullptr);
      // The dictionary is still floating: sinking and then dropping it frees it, while the entry
      // found keeps a reference of its own.
      g_variant_unref(g_variant_ref_sink(all));
      if (!one) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", one));
      g_variant_unref(one);
      return;
    }
    // Arguments follow the method name after spaces: "Next", "Seek -5000000" or "SetPosition
    // /track/1 30000000".
    std::string record(m);
    if (m == "SetPosition") {
      const gchar* track = nullptr;
      gint64 pos = 0;
      g_variant_get(params, "(&ox)", &track, &pos);
      record += " " + std::string(track) + " " + std::to_string(pos);
    } else if (m == "Seek") {
      gint64 off = 0;
      g_variant_get(params, "(x)", &off);
      record += " " + std::to_string(off);
    }
    // Recorded before the failure check, so calls answered with an error appear in the list as
    // well.
    self->calls.push_back(record);
    if (self->state.fail_calls) {
      g_dbus_method_invocation_return_dbus_error(inv, self->state.fail_calls->first.c_str(),
                                                 self->state.fail_calls->second.c_str());
      return;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void run() {
    // Must come before the connection and the registrations, because GDBus delivers their
    // callbacks to the context that is the thread's default at that time.
    g_main_context_push_thread_default(ctx);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    std::vector<guint> ids;
    bool named = false;
    if (conn) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // With no property getter or setter given, GDBus passes property reads to on_call under the
      // interface org.freedesktop.DBus.Properties.
      static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
      for (int i = 0; node && node->interfaces[i]; ++i)
        ids.push_back(g_dbus_connection_register_object(conn, "/org/mpris/MediaPlayer2", node->interfaces[i],
                                                        &vtable, this, nullptr, nullptr));
      if (node) g_dbus_node_info_unref(node);
      std::string name = "org.mpris.MediaPlayer2." + app_id;
      // The objects are registered before the name is requested, so a client that sees the name
      // appear finds them in place.
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        // Reply code 1 means this connection now owns the name. If another one holds it the code
        // is 3, and the player counts as not started.
        named = code == 1;
        g_variant_unref(r);
      }
    }
    {
      // started is set on failure too, or the constructor would wait forever. The member conn is
      // filled only once the name is owned.
      std::lock_guard lock(mu);
      ok = named;
      started = true;
      if (named) this->conn = conn;
    }
    started_cv.notify_all();
    while (named && !stop) g_main_context_iteration(ctx, TRUE);
    {
      // Clearing conn under the lock stops change() and seeked() from emitting on a connection
      // about to close. Held calls get their answer now, and the flush below sends it out before
      // the close.
      std::lock_guard lock(mu);
      this->conn = nullptr;
      for (auto* inv : held)
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "gone");
      held.clear();
    }
    if (conn) {
      for (guint id : ids) g_dbus_connection_unregister_object(conn, id);
      g_dbus_connection_flush_sync(conn, nullptr, nullptr);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    // Sources left by the closing connection are dropped with the context.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx);
  }
  ~Impl() { g_main_context_unref(ctx); }
};

FakeMprisPlayer::FakeMprisPlayer(const std::string& bus_address, std::string app_id, FakePlayerState state)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = bus_address;
  impl_->app_id = std::move(app_id);
  impl_->state = std::move(state);
  // The fields above are set before the thread exists and so need no lock. The wait below returns
  // once run() knows whether it owns the name.
  impl_->thread = std::thread([this] { impl_->run(); });
  std::unique_lock lock(impl_->mu);
  impl_->started_cv.wait(lock, [&] { return impl_->started; });
  ready_ = impl_->ok;
}

FakeMprisPlayer::~FakeMprisPlayer() {
  // The flag is set before the wake-up, so the loop, which blocks inside its iteration, finds it
  // when it comes round.
  impl_->stop = true;
  g_main_context_wakeup(impl_->ctx);
  impl_->thread.join();
}

void FakeMprisPlayer::change(const std::function<void(FakePlayerState&)>& f) {
  std::lock_guard lock(impl_->mu);
  // f runs with the mutex held, so it must not call this player's own methods, which would
  // deadlock. The state changes even when there is no connection to signal on.
  f(impl_->state);
  if (!impl_->conn) return;
  // As players do: the Player interface's properties, Position left out
  // (MPRIS never signals it), and the root interface's for `Identity`.
  GVariant* props = impl_->properties_locked();
  GVariantDict changed;
  // The dictionary takes over the entries, so props itself can be freed once it is filled.
  g_variant_dict_init(&changed, props);
  g_variant_dict_remove(&changed, "Position");
  g_variant_unref(g_variant_ref_sink(props));
  const char* no_invalidated[] = {nullptr};
  // A null destination broadcasts the signal. Both interfaces are signalled on each change with
  // their full set of properties, whatever f touched.
  g_dbus_connection_emit_signal(impl_->conn, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(s@a{sv}^as)", "org.mpris.MediaPlayer2.Player",
                                              g_variant_dict_end(&changed), no_invalidated),
                                nullptr);
  g_dbus_connection_emit_signal(impl_->conn, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(s@a{sv}^as)", "org.mpris.MediaPlayer2",
                                              impl_->root_properties_locked(), no_invalidated),
                                nullptr);
}

void FakeMprisPlayer::seeked(std::int64_t position_us) {
  std::lock_guard lock(impl_->mu);
  // Stored before the signal goes out, so a client that reads Position in response gets the same
  // value.
  impl_->state.position_us = position_us;
  if (!impl_->conn) return;
  g_dbus_connection_emit_signal(impl_->conn, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                "Seeked", g_variant_new("(x)", static_cast<gint64>(position_us)), nullptr);
}

std::vector<std::string> FakeMprisPlayer::calls() const {
  // The copy is made under the lock, since the player's thread may be appending.
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

int FakeMprisPlayer::property_reads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->reads;
}

}  // namespace tw::test
