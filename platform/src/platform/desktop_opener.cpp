/*
 * Hands paths and addresses to the desktop through GIO, and asks the file manager over D-Bus to
 * show a single item. A reveal checks the item, turns its path into a file URI and calls ShowItems
 * on a connection opened for that one request. Without a reply it opens the containing folder by
 * the same route as any other target. D-Bus failures only select that fallback, while a failed
 * launch throws.
 */
#include "platform/desktop_opener.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace tw::platform {

namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

std::string uri_of_path(const std::string& path) {
  std::unique_ptr<GFile, GUnref> file(g_file_new_for_path(path.c_str()));
  std::unique_ptr<char, GFree> text(g_file_get_uri(file.get()));
  return text.get();
}

// The session bus's address as the environment gives it now, or none. The
// bus's own look-up may start a helper program to find one, which is too
// slow for the window's thread.
std::optional<std::string> session_bus_address() {
  if (auto address = env_var("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return address;
  if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const std::string socket = *runtime + "/bus";
    struct stat st {};
    // With a runtime directory of /run/user/1000 this gives "unix:path=/run/user/1000/bus",
    // provided a socket is there.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

// True when a file manager took the request in time.
bool show_items(const std::string& uri) {
  const auto address = session_bus_address();
  if (!address) return false;
  GError* raw = nullptr;
  // The message-bus flag makes GIO send the Hello call, without which the bus would not route
  // messages for this connection.
  std::unique_ptr<GDBusConnection, GUnref> bus(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // GLib wants the error pointer null on entry; `error` owns whatever the connection step left in
  // it.
  raw = nullptr;
  // The tuple takes over the builder's contents and the call consumes the floating tuple, so
  // neither is freed here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kRevealLimitMs, nullptr,
      &raw);
  error.reset(raw);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

void open_with_desktop(const std::string& target) {
  if (target.empty()) throw Error("nothing to open");
  const std::string uri = target.front() == '/' ? uri_of_path(target) : target;
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string reason = err ? err->message : "no program opens it";
    if (err) g_error_free(err);
    throw Error(reason);
  }
}

void reveal_with_desktop(const std::filesystem::path& item) {
  const std::string shown = text::path_text(item);
  if (!item.is_absolute()) throw Error(fmt::format("{} is not an absolute path", shown));
  // lstat looks at the link itself, so a symlink whose target is gone can still be revealed.
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) throw sys_error(errno, fmt::format("reveal {}", shown));
  if (show_items(uri_of_path(item.native()))) return;
  const std::filesystem::path folder = item.has_relative_path() ? item.parent_path() : item;
  open_with_desktop(folder.native());
}

}  // namespace tw::platform
