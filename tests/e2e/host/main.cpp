// The launcher for end-to-end tests: the same application and page as
// `tarnwick-launcher --serve`, with every outside service replaced by a local
// fake (see fakes.hpp) and a browser stand-in for the sign-in. It prints the
// same "Serving http://127.0.0.1:PORT/?token=..." line and takes the same
// --port; the data directory comes from TARNWICK_DATA.
//
// The game it starts is the fake Java: unless FAKE_JAVA_SCRIPT names a script
// of its own, the game prints one line and stays up until it is stopped.
//
// What the browser transport has no way to give, a test gives here, and only
// here (the launcher's own --serve answers every dialog as cancelled and
// sends no drops): `__test.queue_dialog` {answer} queues the answer of the
// next native dialog the page opens (a path, a list of paths or null; with
// none queued a dialog reads as cancelled), and `__test.drop` {type, paths}
// sends the page a "drag-drop" event as the window would.
// With TW_E2E_BROWSER_PAGE=1 the page is served as to a browser instead, with
// neither (as the launcher's own --serve does).

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/process_start.hpp"
#include "e2e/host/fakes.hpp"
#include "e2e/host/media_player.hpp"
#include "shell/host_script.hpp"
#include "shell/run.hpp"

namespace {

// The page's dialogs and drop subscription go to the commands below.
constexpr std::string_view kTestAnswers = R"JS(
  const dialog = (kind, options) => send('__test.dialog', { kind, options });
  const extras = {
    onDragDrop: (handler) => window.__TW_HOST__.listen('drag-drop', handler),
  };
)JS";

class TestHooks {
 public:
  bool answer(tw::app::Invocation& inv, const tw::app::AppHandle& app) {
    using json = nlohmann::json;
    if (inv.command == "__test.dialog") {
      json next = nullptr;
      {
        std::lock_guard lock(mu_);
        if (!dialogs_.empty()) {
          next = std::move(dialogs_.front());
          dialogs_.pop_front();
        }
      }
      inv.reply(true, next.dump());
      return true;
    }
    if (inv.command != "__test.queue_dialog" && inv.command != "__test.drop") return false;
    const json args = json::parse(inv.args_json, nullptr, false);
    if (!args.is_object()) {
      inv.reply(false, json("bad arguments").dump());
      return true;
    }
    if (inv.command == "__test.queue_dialog") {
      std::lock_guard lock(mu_);
      dialogs_.push_back(args.value("answer", json()));
    } else {
      // As the window sends it: a move or a leave carries no paths.
      using namespace tw::app;
      const std::string type = args.value("type", "drop");
      const json paths = args.value("paths", json::array());
      DragDropEvent event;
      if (type == "over" || type == "leave")
        event.value = DragMove{type == "over" ? DragMotion::over : DragMotion::leave};
      else
        event.value = DragFiles{type == "enter" ? DragWithFiles::enter : DragWithFiles::drop,
                                paths.is_array() ? paths.get<std::vector<std::string>>() : std::vector<std::string>{}};
      app.emit(Events::drag_drop, event);
    }
    inv.reply(true, "null");
    return true;
  }

 private:
  std::mutex mu_;
  std::deque<nlohmann::json> dialogs_;
};

}  // namespace

int main(int argc, char** argv) {
  tw::app::mark_process_start();
  auto world = tw::e2e::start_fake_world(TW_E2E_FAKE_JAVA, "e2e host");
  if (!world) return 101;
  // Another application's player, when the test asks for one.
  auto media_player = tw::e2e::FakeMediaPlayer::from_environment();
  if (media_player && !media_player->ready()) {
    std::fprintf(stderr, "e2e host: the fake media player did not join the session bus\n");
    return 101;
  }
  tw::shell::RunOptions options = tw::shell::read_command_line(argc, argv);
  options.serve = true;
  options.endpoints = world->endpoints();
  options.http.extra_ca_file = world->ca_file();
  options.opener = world->browser();
  TestHooks hooks;
  // TW_E2E_BROWSER_PAGE=1: the page as the launcher's own --serve gives it to
  // a browser, without the window's dialogs and drops.
  const char* browser_page = std::getenv("TW_E2E_BROWSER_PAGE");
  if (!browser_page || std::string_view(browser_page) != "1")
    options.host_script = tw::shell::browser_host_script_with(kTestAnswers);
  options.test_commands = [&hooks](tw::app::Invocation& inv, const tw::app::AppHandle& app) {
    return hooks.answer(inv, app);
  };
  ::setenv("TARNWICK_ONLINE", options.endpoints->online.c_str(), 1);
  return tw::shell::run_app(options);
}
