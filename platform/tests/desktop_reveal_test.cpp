#include "platform/desktop_opener.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// A session bus of the test's own with a file manager that notes what it is
// asked to show.
class FakeFileManager {
 public:
  // The order matters: the daemon must be listening before the connection is made, the object is
  // registered before the name is requested, and the loop's thread starts last, once the fields it
  // reads are set. Nothing here throws when the bus is missing; `bus_` stays null and ready()
  // reports it.
  explicit FakeFileManager(const fs::path& socket) {
    address_ = "unix:path=" + socket.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string arg = "--address=" + address_;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", arg.c_str(), nullptr);
      ::_exit(127);
    }
    // Waits for the daemon to create its socket, at most 200 times 10 ms, about 2 seconds. If it
    // never appears, the connection below fails.
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers an object's method calls in the context that was the thread's default when it
    // was registered. Without this push they would go to the global default context, which no loop
    // runs here.
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus_) {
      static const char* xml =
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
          "</method></interface></node>";
      info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Claims the well-known name by which callers find a file manager. The wait is limited to
      // 2000 ms.
      GVariant* owned = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
          nullptr);
      if (owned) g_variant_unref(owned);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // The loop is stopped and its thread joined first, so on_call can no longer be running when the
  // connection and the interface description are released. The daemon goes last and is waited for,
  // which leaves no zombie process.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) g_object_unref(bus_);
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return bus_ != nullptr; }
  const std::string& address() const { return address_; }
  // Returns a copy taken under the lock, because on_call may append from the loop's thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  // Runs on the loop's thread; `self` is the pointer given at registration. The URIs are recorded
  // before the reply is sent, so a caller that waits for the reply finds its item in shown().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The iterator is allocated for us and must be freed, while the strings read with "&s" are
      // borrowed from the message and are copied into the list.
      g_variant_get(params, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(fm->mu_);
      while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    // Each call needs an answer, or its sender would wait until its own time limit; this also
    // hands back the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::string address_;
  pid_t pid_ = -1;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> shown_;
};

// The shell's `command -v` exits with 0 just when the program is found, which lets the test be
// skipped on machines without it.
bool have_dbus_daemon() { return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0; }

TEST(DesktopReveal, AsksTheFileManagerToShowTheItem) {
  if (!have_dbus_daemon()) GTEST_SKIP() << "no dbus-daemon";
  test::TempDir dir;
  FakeFileManager fm(dir / "bus");
  ASSERT_TRUE(fm.ready());
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", fm.address());
  // The name holds a semicolon, a command substitution, a space and a non-ASCII letter. Passed
  // through a shell it would create "pwned", and with poor URI escaping it would not come back
  // whole.
  const fs::path item = dir / "a;$(touch pwned) é.zip";
  test::write_file(item, "x");
  reveal_with_desktop(item);
  const auto shown = fm.shown();
  ASSERT_EQ(shown.size(), 1u);
  // Turned back into a path before comparing, so the test does not fix which characters are
  // percent-escaped.
  GFile* file = g_file_new_for_uri(shown[0].c_str());
  char* path = g_file_get_path(file);
  EXPECT_EQ(std::string(path), item.string());
  g_free(path);
  g_object_unref(file);
  // A shell would create the file in its working directory, so both the item's folder and the
  // test's own are checked.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(DesktopReveal, RefusesRelativeAndMissingPaths) {
  test::TempDir dir;
  EXPECT_THROW(reveal_with_desktop("relative/x.zip"), Error);
  // Written out instead of EXPECT_THROW because the message is checked too: it must name the file
  // and give the system's text for ENOENT.
  try {
    reveal_with_desktop(dir / "gone.zip");
    ADD_FAILURE() << "revealed a missing file";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "reveal " + (dir / "gone.zip").string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace tw::platform
