/*
 * Compares the name and the exact payload text of the events the launcher sends to its page. The
 * first test sends typed events through an AppHandle into a recording sink, one fresh sink for
 * each case, and compares bytes, so the order of keys and the difference between a null key and an
 * absent one both count. The second swaps in a sink that throws, to tell emit, which goes on
 * regardless, from emit_or_throw, which passes the error to its caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "instance/diagnosis.hpp"
#include "support/recording_sink.hpp"

using namespace tw::app;

namespace {

// One event and what must arrive. The sending is a function because the events have different
// types, and what is printed when a case fails.
struct Case {
  const char* what;
  std::function<void(const AppHandle&)> send;
  std::string name;
  std::string payload;  // as the hand-built payloads were written
};

}  // namespace

// Each declared event goes out under the name and with the bytes the page
// has always read.
TEST(Events, EachGoesOutUnderItsNameWithThePayloadThePageReads) {
  // The second case captures this by reference, which holds because both live until the end of the
  // test.
  tw::launch::GameStateEvent exited{"a", tw::launch::GameState::exited, 1, "Out of memory", std::nullopt};
  // The payloads follow two habits. Those of the game list their keys as id first, then state or
  // name, with null for an empty code or error; those of tasks have their keys in alphabetical
  // order and leave empty ones out. A changed field order in a struct can therefore change bytes
  // that are compared here.
  const std::vector<Case> cases = {
      {"a game that starts, no crash to leave out",
       [](const AppHandle& h) {
         // Four empty fields with two outcomes: code and error are written as null, while the last
         // two leave no key at all.
         emit_game_event(h, tw::launch::GameStateEvent{"a", tw::launch::GameState::starting, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
       },
       "game-state", R"({"id":"a","state":"starting","code":null,"error":null})"},
      {"a game that ended", [&](const AppHandle& h) { emit_game_event(h, exited); }, "game-state",
       R"({"id":"a","state":"exited","code":1,"error":"Out of memory"})"},
      {"a mark", [](const AppHandle& h) { emit_game_event(h, tw::launch::GameMarkEvent{"a", "spawned", 42}); },
       "game-mark", R"({"id":"a","name":"spawned","ms":42})"},
      {"log lines", [](const AppHandle& h) { emit_game_event(h, tw::launch::GameLogEvent{"a", {"x", "y"}}); },
       "game-log", R"({"id":"a","lines":["x","y"]})"},
      {"a bench without a result", [](const AppHandle& h) { emit_game_event(h, tw::launch::FpsResultEvent{"a", {}}); },
       "fps-result", R"({"id":"a","result":null})"},
      {"progress", [](const AppHandle& h) { h.emit(Events::task_progress, {5, 2, 1, "task-3", "Adding", std::nullopt, "Downloading", 9}); },
       "task-progress",
       R"({"bytes":5,"done":2,"failed":1,"id":"task-3","label":"Adding","stage":"Downloading","total":9})"},
      {"progress with an address to open",
       [](const AppHandle& h) {
         // The fields are given by position: bytes, done, failed, id, label, link, stage, total.
         // Here the link is set and gets its key between label and stage; in the case before it
         // was empty and the key was absent.
         h.emit(Events::task_progress, {0, 0, 0, "task-3", "Signing in", "https://a.example/x", "Open it", 0});
       },
       "task-progress",
       R"({"bytes":0,"done":0,"failed":0,"id":"task-3","label":"Signing in","link":"https://a.example/x",)"
       R"("stage":"Open it","total":0})"},
      {"a job that failed carries no result",
       [](const AppHandle& h) { h.emit(Events::task_done, {"The disk is full.", std::nullopt, "task-3", "Adding", false, {}}); },
       "task-done", R"({"error":"The disk is full.","id":"task-3","label":"Adding","ok":false})"},
      {"a failure of a kind the page words",
       [](const AppHandle& h) {
         // Just the kind is set, so the failure object has that one key; a failure's unset fields
         // are left out and not sent as null.
         h.emit(Events::task_done, {"x", tw::FailureClass{.kind = tw::ErrorKind::timed_out},
                                    "task-3", "Adding", false, {}});
       },
       "task-done", R"({"error":"x","failure":{"kind":"timed_out"},"id":"task-3","label":"Adding","ok":false})"},
      {"a job's result goes as it was written",
       [](const AppHandle& h) {
         // The result is already JSON text and is placed in the payload as an object. Written as
         // an ordinary string it would arrive quoted and escaped. With ok true, the empty error
         // and failure leave no keys.
         h.emit(Events::task_done, {std::nullopt, std::nullopt, "task-4", "Exporting", true, JobResultText{R"({"export":{"bytes":9}})"}});
       },
       "task-done", R"({"id":"task-4","label":"Exporting","ok":true,"result":{"export":{"bytes":9}}})"},
      {"accounts", [](const AppHandle& h) { h.emit(Events::accounts_changed); }, "accounts-changed", "null"},
      {"skins", [](const AppHandle& h) { h.emit(Events::skins_changed); }, "skins-changed", "null"},
      {"the accounts page", [](const AppHandle& h) { h.emit(Events::open_accounts); }, "open-accounts", "null"},
      {"the media session", [](const AppHandle& h) { h.emit(Events::media_changed); }, "media-changed", "null"},
      {"a theme", [](const AppHandle& h) { h.emit(Events::theme_changed, Theme::oled); }, "theme-changed", R"("oled")"},
      {"a player order",
       [](const AppHandle& h) { h.emit(Events::music_control, {MusicOrder{"play_folder", "/m/a", std::nullopt, 0.5}}); },
       "music-control", R"({"action":"play_folder","folder":"/m/a","path":null,"value":0.5})"},
      {"a reload comes alone", [](const AppHandle& h) { h.emit(Events::music_control, {MusicReload{}}); },
       "music-control", R"({"action":"reload"})"},
      {"files dragged in",
       [](const AppHandle& h) { h.emit(Events::drag_drop, {DragFiles{DragWithFiles::enter, {"/h/a.jar", "/h/b c.zip"}}}); },
       "drag-drop", R"({"type":"enter","paths":["/h/a.jar","/h/b c.zip"]})"},
      {"files dropped", [](const AppHandle& h) { h.emit(Events::drag_drop, {DragFiles{DragWithFiles::drop, {}}}); },
       "drag-drop", R"({"type":"drop","paths":[]})"},
      {"a drag moving over carries no paths",
       [](const AppHandle& h) { h.emit(Events::drag_drop, {DragMove{DragMotion::over}}); }, "drag-drop",
       R"({"type":"over"})"},
      {"nor one leaving", [](const AppHandle& h) { h.emit(Events::drag_drop, {DragMove{DragMotion::leave}}); },
       "drag-drop", R"({"type":"leave"})"},
  };
  for (const auto& c : cases) {
    // A new sink for each case, so the count of one below can't be met by an event from the case
    // before.
    tw::test::RecordingSink sink;
    // Sending needs no runtime: the null pointer is never followed on this path.
    const AppHandle handle{&sink, nullptr, {}};
    c.send(handle);
    const auto sent = sink.events();
    // Has to stop the test, as the next lines read the first event.
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].name, c.name) << c.what;
    EXPECT_EQ(sent[0].payload, c.payload) << c.what;
  }
}

namespace {
// Stands for a page that can no longer be reached: whatever is sent, the sink throws.
class RefusingSink final : public tw::report::EventSink {
 public:
  void emit(std::string_view, std::string) override { throw std::runtime_error("the page is gone"); }
};
}  // namespace

// Most senders go on when the page cannot hear them; the game's order to the
// page's player fails its request instead.
TEST(Events, APageThatCannotHearStopsOnlyTheSenderThatAsks) {
  RefusingSink sink;
  const AppHandle handle{&sink, nullptr, {}};
  EXPECT_NO_THROW(handle.emit(Events::skins_changed));
  EXPECT_NO_THROW(handle.emit(Events::theme_changed, Theme::dark));
  // The same sink and the same kind of failure as above; the choice of method alone decides
  // whether the sender hears of it.
  EXPECT_THROW(handle.emit_or_throw(Events::music_control, {MusicReload{}}), std::runtime_error);
  // A handle without a sink has nobody to send to, and that is not a failure even for
  // emit_or_throw.
  const AppHandle none{};
  EXPECT_NO_THROW(none.emit_or_throw(Events::music_control, {MusicReload{}}));
}
