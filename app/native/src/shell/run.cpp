#include "shell/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>

#include "commands/accounts/accounts.hpp"
#include "app/all_commands.hpp"
#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/events.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "async/runtime.hpp"
#include "auth/store.hpp"
#include "base/error.hpp"
#include "commands/discord/presence.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "launch/play.hpp"
#include "commands/launch/wiring.hpp"
#include "commands/media/system_session.hpp"
#include "platform/descriptors.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/fs.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_scope.hpp"
#include "shell/browser_transport.hpp"
#include "shell/host_script.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup_sweep.hpp"
#include "shell/window.hpp"

namespace tw::shell {

namespace {

constexpr int startup_failure = 101;

int fail(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  return startup_failure;
}

// The single-instance lock lives in the data directory, so the directory is
// made before the lock is taken; a directory that cannot be made is the
// setup's failure, as it would be a moment later.
// The data folder is taken here, once, in its plain form, and the setup
// gets the same (`data`).
std::optional<int> take_lock(std::unique_ptr<SingleInstance>& instance, std::filesystem::path& data,
                             std::string* running_says = nullptr) {
  try {
    data = files::plain_data_dir(files::data_dir());
    platform::create_directories(data);
  } catch (...) {
    return fail("Failed to setup app: " + current_error_text());
  }
  try {
    instance = SingleInstance::acquire(data, running_says);
  } catch (const Error& e) {
    return fail("error while running the Tarnwick launcher: " + e.text());
  }
  return std::nullopt;
}

// The resources ship beside the executable.
std::filesystem::path resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error("cannot find the launcher's own folder: " + ec.message());
  return exe.parent_path();
}

app::SetupOptions setup_options(AssetScope& assets, app::AppHandle handle, SingleInstance& instance,
                                const std::filesystem::path& data, const RunOptions& options,
                                std::shared_ptr<app::SystemMediaSession> media) {
  app::SetupOptions o;
  o.data_dir = data;
  o.handle = std::move(handle);
  o.http = options.http;
  app::Services& s = o.services;
  s.load_accounts = [](const std::filesystem::path& data_dir) {
    return std::make_shared<auth::Store>(auth::load_accounts(data_dir));
  };
  s.start_account_refresh = app::start_account_refresh;
  s.warm = std::make_shared<app::WarmGameHooks>();
  s.presence = std::make_shared<app::DiscordPresence>();
  s.media = std::move(media);
  s.grant_asset_scope = [&assets](const std::filesystem::path& data_dir) {
    assets.allow(data_dir / "instances");
    assets.allow(data_dir / "skins");
  };
  s.release_single_instance = [&instance] {
    // Without the lock another launcher may be writing there: nothing is swept any more.
    files::temporary_sweep().set_locked_data_folder(std::nullopt);
    instance.release();
  };
  // Links and folders open with the desktop's own handlers.
  s.opener = options.opener ? options.opener : std::make_shared<platform::DesktopOpener>();
  return o;
}

// The page reads the system's media session again when it hears this,
// instead of asking on a timer.
std::unique_ptr<platform::MprisWatch> watch_media(app::SystemMediaSession& media, const app::AppHandle& handle) {
  try {
    return media.watch([handle] { handle.emit(app::Events::media_changed); });
  } catch (...) {
    return nullptr;  // the page then shows what its first reading showed
  }
}

void run_exit_hook(app::App& app) {
  try {
    app.services.warm->stop_instant_game(app);
  } catch (...) {
    // Exit goes on whatever the warm game did.
  }
}

// How long a quit waits for the App's jobs to end once their requests fail:
// an unpack or an archive under way finishes its current work first.
constexpr std::chrono::seconds kQuitWait{10};

// The warm game goes first, then the App in its one order.
void end_app(std::unique_ptr<app::App>& app, async::Runtime& runtime) {
  if (app) run_exit_hook(*app);
  if (!app::end_app(app, runtime, kQuitWait))
    std::fprintf(stderr, "warning: work of the launcher was still running when it closed\n");
}

// SIGTERM and SIGINT end the windowed launcher as closing its window does.
gboolean quit_main_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int run_window(const AppContext& ctx, const RunOptions& options) {
  std::unique_ptr<SingleInstance> instance;
  std::filesystem::path data;
  if (auto failed = take_lock(instance, data)) return *failed;
  if (!instance) return 0;  // the running launcher came forward
  if (!gtk_init_check(nullptr, nullptr))
    return fail("error while running the Tarnwick launcher: cannot open the display");

  AssetScope assets;
  StartupSweep sweep;
  auto media = std::make_shared<app::SystemMediaSession>();
  async::Runtime runtime;
  std::filesystem::path own_folder;
  try {
    own_folder = resource_dir();
  } catch (...) {
    // the window goes without its icons
  }
  MainWindow window(ctx, assets, own_folder);
  app::AppHandle handle{&window, &runtime, resource_dir, &window,
                        [&assets](const std::vector<std::filesystem::path>& folders) { assets.allow_listed(folders); }};
  std::unique_ptr<app::App> app;
  try {
    app = app::setup_app(setup_options(assets, handle, *instance, data, options, media));
  } catch (...) {
    return fail("Failed to setup app: " + current_error_text());
  }
  if (options.endpoints) app->endpoints = *options.endpoints;
  app::CommandTable table;
  app::register_all_commands(table);
  RunOptions::CommandPath invoke = [&](app::Invocation inv) {
    return app::dispatch_command(table, *app, handle, std::move(inv));
  };
  if (options.wrap_window_commands) invoke = options.wrap_window_commands(std::move(invoke));
  window.set_invoke(std::move(invoke));
  window.set_link_opener(app->services.opener);
  instance->listen([&window] { window.bring_forward(); });
  std::unique_ptr<platform::MprisWatch> media_watch = watch_media(*media, handle);
  // The window is up: what a killed launcher left goes now, beside the page.
  sweep.start(runtime.blocking(), *instance, app->data_root, &app->record_locks, &app->export_temporaries);
  g_unix_signal_add(SIGTERM, quit_main_loop, nullptr);
  g_unix_signal_add(SIGINT, quit_main_loop, nullptr);
  gtk_main();
  media_watch.reset();
  sweep.stop();
  end_app(app, runtime);
  return 0;
}

// How a serving launcher tells a later start its address (the same secret
// address it printed, over the user's own 0600 socket).
constexpr std::string_view kRunningServes = "The running launcher serves ";

int run_serve(const AppContext& ctx, const RunOptions& options) {
  // The same lock as the window's: one launcher per data directory.
  std::unique_ptr<SingleInstance> instance;
  std::string running_says;
  std::filesystem::path data;
  if (auto failed = take_lock(instance, data, &running_says)) return *failed;
  if (!instance) {
    std::fprintf(stderr, "another Tarnwick launcher is running on this data directory\n");
    // A serving launcher tells its address, so this start can show it again.
    if (running_says.starts_with(kRunningServes)) {
      const std::string line = running_says.substr(0, running_says.find('\n'));
      std::printf("%s\n", line.c_str());
    }
    return 0;
  }
  AssetScope assets;
  StartupSweep sweep;
  auto media = std::make_shared<app::SystemMediaSession>();
  async::Runtime runtime;
  std::unique_ptr<app::App> app;
  app::CommandTable table;
  app::AppHandle* handle_ptr = nullptr;
  asio::io_context signals_io;
  BrowserTransport transport(*ctx.page, assets, [&](app::Invocation inv) {
    if (inv.command == host_quit_command) {
      // As closing the window ends the windowed launcher. The answer may be
      // lost as the transport stops; the page then learns it from the silence.
      inv.reply(true, "null");
      signals_io.stop();
      return true;
    }
    if (options.test_commands && options.test_commands(inv, *handle_ptr)) return true;
    return app::dispatch_command(table, *app, *handle_ptr, std::move(inv));
  });
  if (options.host_script) transport.set_host_script(*options.host_script);
  app::AppHandle handle{&transport, &runtime, resource_dir, &transport,
                        [&assets](const std::vector<std::filesystem::path>& folders) { assets.allow_listed(folders); }};
  handle_ptr = &handle;
  try {
    app = app::setup_app(setup_options(assets, handle, *instance, data, options, media));
  } catch (...) {
    return fail("Failed to setup app: " + current_error_text());
  }
  if (options.endpoints) app->endpoints = *options.endpoints;
  app::register_all_commands(table);
  try {
    transport.start(options.port);
  } catch (const Error& e) {
    end_app(app, runtime);
    return fail("error while running the Tarnwick launcher: " + e.text());
  }
  std::printf("Serving %s\n", transport.address().c_str());
  std::fflush(stdout);
  instance->set_answer(std::string(kRunningServes) + transport.address() + "\n");
  std::unique_ptr<platform::MprisWatch> media_watch = watch_media(*media, handle);
  // The address is out: what a killed launcher left goes now.
  sweep.start(runtime.blocking(), *instance, app->data_root, &app->record_locks, &app->export_temporaries);

  asio::signal_set signals(signals_io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code&, int) { signals_io.stop(); });
  // A later start on this data directory is answered (there is no window to
  // bring forward) and ends.
  asio::posix::stream_descriptor instance_socket(signals_io, ::dup(instance->socket_fd()));
  std::function<void()> answer_next = [&] {
    instance_socket.async_wait(asio::posix::stream_descriptor::wait_read, [&](const std::error_code& ec) {
      if (ec) return;
      instance->answer_waiting({});
      answer_next();
    });
  };
  answer_next();
  signals_io.run();
  media_watch.reset();
  sweep.stop();
  transport.stop();
  end_app(app, runtime);
  return 0;
}

}  // namespace

RunOptions read_command_line(int argc, char** argv) {
  RunOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      o.serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      std::uint16_t port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec == std::errc() && end == value.data() + value.size()) o.port = port;
    }
  }
  return o;
}

int run_app(const RunOptions& options) {
  // Every connection, file and child holds descriptors; the usual soft limit
  // of 1024 is far below what the system allows.
  platform::raise_descriptor_limit();
  AppContext ctx;
  try {
    ctx = build_context(page_table());
  } catch (...) {
    const std::string text = current_error_text();
    if (text.starts_with("unable to create thread")) return fail(text);
    return fail("tarnwick-launcher: the application context failed during creation: " + text);
  }
  try {
    return options.serve ? run_serve(ctx, options) : run_window(ctx, options);
  } catch (...) {
    return fail("error while running the Tarnwick launcher: " + current_error_text());
  }
}

}  // namespace tw::shell
