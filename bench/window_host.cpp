// The launcher's own window (the window path of `tarnwick-launcher`: the
// same page, application and command table) against the end-to-end host's
// local fakes, for bench/window_memory.py --game. Built with the rest, never
// installed, never run by ctest. The data directory comes from TARNWICK_DATA.
//
// Each line on standard input is a command as the page sends it, its name, a
// space and its arguments as JSON: once the page has sent its first command,
// the host sends them down the window's command path as if the page had. The
// bench installs an instance with `repair_instance {"id": ...}` (the page's
// Repair action) in one start and, in the next, starts its game after its
// idle reading with `launch_instance {"id": ...}`, what the page's Play button
// sends. The launch then runs as it does for a user: the fakes' game files
// and Java, no one signed in (the offline player), the window minimised and
// its low-memory step.
//
// Xvfb has no window manager, so a stand-in here does the one part of one
// that minimising needs: it unmaps a window that asks to be iconified
// (WM_CHANGE_STATE with IconicState), which GTK then reports as minimised and
// WebKit as hidden. A restore maps the window again by itself.
//
// The host prints one line on standard output for each step: "page up",
// "COMMAND sent", "COMMAND answered ok|error JSON", "window iconified".
// SIGTERM or SIGINT closes the window.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>


#include "app/process_start.hpp"
#include "e2e/host/fakes.hpp"
#include "shell/run.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class IconifyStandIn {
 public:
  // False without a display to watch.
  bool start() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    change_state_ = XInternAtom(display_, "WM_CHANGE_STATE", False);
    // Every client that selects either mask on the root gets the iconify
    // request; only a window manager takes the redirect one.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
    GIOChannel* channel = g_io_channel_unix_new(ConnectionNumber(display_));
    g_io_add_watch(channel, G_IO_IN, &IconifyStandIn::on_events, this);
    g_io_channel_unref(channel);
    return true;
  }

 private:
  static gboolean on_events(GIOChannel*, GIOCondition, gpointer data) {
    auto* self = static_cast<IconifyStandIn*>(data);
    while (XPending(self->display_)) {
      XEvent e;
      XNextEvent(self->display_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == self->change_state_ && e.xclient.format == 32 &&
          e.xclient.data.l[0] == IconicState) {
        XUnmapWindow(self->display_, e.xclient.window);
        XFlush(self->display_);
        say("window iconified");
      }
    }
    return G_SOURCE_CONTINUE;
  }

  Display* display_ = nullptr;
  Atom change_state_ = None;
};

// Commands the bench sends, one a line on standard input: the command's
// name, a space and its arguments as JSON. They go down the window's command
// path once the page is up, in order, as the page's own do.
class BenchCommands {
 public:
  void set_path(tw::shell::RunOptions::CommandPath path) { path_ = std::move(path); }

  // On the main loop, for each command the page sends.
  void page_sent() {
    if (page_up_) return;
    page_up_ = true;
    say("page up");
    send_waiting();
  }

  void watch_input() {
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), &BenchCommands::on_input, this);
    g_io_channel_unref(input);
  }

 private:
  static gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<BenchCommands*>(data);
    char chunk[4096];
    const ssize_t n = ::read(g_io_channel_unix_get_fd(channel), chunk, sizeof chunk);
    if (n <= 0) return G_SOURCE_REMOVE;
    self->partial_.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = self->partial_.find('\n')) != std::string::npos;) {
      self->waiting_.push_back(self->partial_.substr(0, end));
      self->partial_.erase(0, end + 1);
    }
    self->send_waiting();
    return G_SOURCE_CONTINUE;
  }

  void send_waiting() {
    if (!page_up_) return;
    for (const std::string& line : waiting_) {
      const std::size_t space = line.find(' ');
      std::string command = line.substr(0, space);
      std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
      if (command.empty()) continue;
      say(command + " sent");
      path_(tw::app::Invocation{command, std::move(args), [command](bool ok, std::string json) {
                                  say(command + " answered " + (ok ? "ok " : "error ") + json);
                                }});
    }
    waiting_.clear();
  }

  tw::shell::RunOptions::CommandPath path_;
  bool page_up_ = false;
  std::string partial_;
  std::vector<std::string> waiting_;
};

}  // namespace

int main(int argc, char** argv) {
  tw::app::mark_process_start();
  auto world = tw::e2e::start_fake_world(TW_E2E_FAKE_JAVA, "window host");
  if (!world) return 101;
  IconifyStandIn stand_in;
  if (!stand_in.start()) {
    std::fprintf(stderr, "window host: cannot open the display\n");
    return 101;
  }
  tw::shell::RunOptions options = tw::shell::read_command_line(argc, argv);
  options.serve = false;
  options.endpoints = world->endpoints();
  options.opener = world->browser();
  ::setenv("TARNWICK_ONLINE", options.endpoints->online.c_str(), 1);

  BenchCommands bench;
  options.wrap_window_commands = [&bench](tw::shell::RunOptions::CommandPath inner) {
    bench.set_path(inner);
    return tw::shell::RunOptions::CommandPath([&bench, inner](tw::app::Invocation inv) {
      const bool found = inner(std::move(inv));
      bench.page_sent();
      return found;
    });
  };
  bench.watch_input();
  // Ended like the served host, so that the fakes' scratch folder goes too.
  for (int ending : {SIGTERM, SIGINT})
    g_unix_signal_add(
        ending,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  return tw::shell::run_app(options);
}
