#pragma once
// What commands and jobs reach of the running application besides its state:
// the event emitter towards the page, the launcher's main window, the shared
// runtime and the resource folder. The window layer fills it in; tests build
// one with a recording sink.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "record/record.hpp"
#include "report/events.hpp"

namespace tw::app {

struct Events;

// One event the page hears: its name, and `Payload` the record it carries
// (void: null). Only the event table (app/events.hpp) declares one, so an
// event that is not in it cannot be sent.
template <class Payload>
class Event {
 public:
  constexpr std::string_view name() const { return name_; }

 private:
  friend struct Events;
  constexpr explicit Event(std::string_view name) : name_(name) {}
  std::string_view name_;
};

// A declared event's payload as the page reads it, for a sender that
// delivers to the page itself rather than through a handle.
template <class P>
std::string payload_text(const Event<P>&, const P& payload) {
  return record::write_json(payload);
}

// The launcher's window "main" as a launch sees it: minimised while a game
// runs and brought back when the last one ends. Callable from any thread.
class MainWindowControl {
 public:
  virtual ~MainWindowControl() = default;
  // Throws when the window cannot be asked.
  virtual bool is_minimized() = 0;
  // False when the window could not be minimised.
  virtual bool minimize() = 0;
  // Un-minimises the window and gives it the focus.
  virtual void restore() = 0;
  // The web view's memory use: as small as it can be while a game runs.
  virtual void set_webview_low_memory(bool low) = 0;
};

struct AppHandle {
  AppHandle() = default;
  // `events` is the page's sink: none sends nothing. Events reach it only
  // through `emit`, typed by the event table.
  AppHandle(report::EventSink* events, async::Runtime* runtime,
            std::function<std::filesystem::path()> resource_dir = {}, MainWindowControl* window = nullptr,
            std::function<void(const std::vector<std::filesystem::path>&)> grant_music_folders = {})
      : runtime(runtime),
        resource_dir(std::move(resource_dir)),
        window(window),
        grant_music_folders(std::move(grant_music_folders)),
        events_(events) {}

  async::Runtime* runtime = nullptr;
  // The folder that holds the application's resources; throws tw::Error
  // when it cannot be resolved.
  std::function<std::filesystem::path()> resource_dir;
  // None when the application has no window "main".
  MainWindowControl* window = nullptr;
  // Grants exactly these music folders and everything below them to the
  // page's asset scheme, withdrawing the music folders granted before;
  // unset, nothing is granted. Throws when the grant is refused.
  std::function<void(const std::vector<std::filesystem::path>&)> grant_music_folders;

  // Sends a declared event; a page that cannot be reached does not stop the
  // sender.
  template <class P>
  void emit(const Event<P>& event, const P& payload) const {
    send(event.name(), record::write_json(payload), false);
  }
  void emit(const Event<void>& event) const { send(event.name(), "null", false); }
  // The same for a sender whose work fails when the page cannot hear it.
  template <class P>
  void emit_or_throw(const Event<P>& event, const P& payload) const {
    send(event.name(), record::write_json(payload), true);
  }

 private:
  void send(std::string_view event, std::string payload_json, bool or_throw) const;
  report::EventSink* events_ = nullptr;
};

}  // namespace tw::app
