#pragma once
// The event table: every event the launcher sends the page, by the name the
// page listens for and the record it carries, declared once. Senders name
// the table's entry (`app.emit(Events::skins_changed)`); core sends its game
// events as `launch::GameEvent`, and the application names them here. The
// page's `Events` type is generated from this table.

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "app/jobs.hpp"
#include "app/page_types.hpp"
#include "launch/events.hpp"
#include "record/record.hpp"

namespace tw::app {

// "theme-changed": the theme the game chose.
enum class Theme { dark, oled, light };
TW_ENUM_TEXTS(Theme, {Theme::dark, "dark"}, {Theme::oled, "oled"}, {Theme::light, "light"})

// "music-control": the game's order to the page's player ...
struct MusicOrder {
  std::string action;
  std::optional<std::string> folder;
  std::optional<std::string> path;
  std::optional<double> value;
};
TW_RECORD(MusicOrder, TW_REQ(action), TW_OPT(folder), TW_OPT(path), TW_OPT(value))

// ... or "reload" alone, when the music folders changed.
enum class ReloadAction { reload };
TW_ENUM_TEXTS(ReloadAction, {ReloadAction::reload, "reload"})
struct MusicReload {
  ReloadAction action = ReloadAction::reload;
};
TW_RECORD(MusicReload, TW_REQ(action))

// An event of one of several records is a OneOf (app/jobs.hpp).
using MusicControlEvent = OneOf<MusicOrder, MusicReload>;

// "drag-drop": files dragged over the launcher's window, from outside it.
// Entering it and dropping on it carry the files' absolute paths; moving
// over it and leaving it carry none.
enum class DragWithFiles { enter, drop };
TW_ENUM_TEXTS(DragWithFiles, {DragWithFiles::enter, "enter"}, {DragWithFiles::drop, "drop"})
struct DragFiles {
  DragWithFiles type = DragWithFiles::enter;
  std::vector<std::string> paths;
};
TW_RECORD(DragFiles, TW_REQ(type), TW_REQ(paths))

enum class DragMotion { over, leave };
TW_ENUM_TEXTS(DragMotion, {DragMotion::over, "over"}, {DragMotion::leave, "leave"})
struct DragMove {
  DragMotion type = DragMotion::over;
};
TW_RECORD(DragMove, TW_REQ(type))

using DragDropEvent = OneOf<DragFiles, DragMove>;

struct Events {
  static constexpr Event<TaskProgressEvent> task_progress{"task-progress"};
  static constexpr Event<TaskDoneEvent> task_done{"task-done"};
  static constexpr Event<launch::GameStateEvent> game_state{"game-state"};
  static constexpr Event<launch::GameMarkEvent> game_mark{"game-mark"};
  static constexpr Event<launch::GameLogEvent> game_log{"game-log"};
  static constexpr Event<launch::FpsResultEvent> fps_result{"fps-result"};
  static constexpr Event<void> accounts_changed{"accounts-changed"};
  static constexpr Event<void> skins_changed{"skins-changed"};
  static constexpr Event<void> open_accounts{"open-accounts"};
  static constexpr Event<Theme> theme_changed{"theme-changed"};
  static constexpr Event<MusicControlEvent> music_control{"music-control"};
  // The system media session changed; the page reads it again.
  static constexpr Event<void> media_changed{"media-changed"};
  // Sent by the window itself, the one sender that is also the page's sink
  // (`payload_text`).
  static constexpr Event<DragDropEvent> drag_drop{"drag-drop"};

  // Every event above, in the order the page's `Events` lists them.
  template <class F>
  static constexpr void each(F&& f) {
    f(task_progress);
    f(task_done);
    f(game_state);
    f(game_mark);
    f(game_log);
    f(fps_result);
    f(accounts_changed);
    f(skins_changed);
    f(open_accounts);
    f(theme_changed);
    f(music_control);
    f(media_changed);
    f(drag_drop);
  }

  // The one event that carries a P: how a payload of core's is named.
  template <class P>
  static const Event<P>& carrying() {
    static_assert(carriers<P>() == 1, "exactly one event carries this payload");
    const Event<P>* found = nullptr;
    each([&]<class Q>(const Event<Q>& e) {
      if constexpr (std::is_same_v<P, Q>) found = &e;
    });
    return *found;
  }

 private:
  template <class P>
  static constexpr int carriers() {
    int n = 0;
    each([&]<class Q>(const Event<Q>&) { n += std::is_same_v<P, Q>; });
    return n;
  }
};

// Sends one of core's game events under its name.
inline void emit_game_event(const AppHandle& app, const launch::GameEvent& event) {
  std::visit([&]<class P>(const P& payload) { app.emit(Events::carrying<P>(), payload); }, event);
}

}  // namespace tw::app
