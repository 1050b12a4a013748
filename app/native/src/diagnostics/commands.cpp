#include "diagnostics/commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include <asio.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "async/runtime.hpp"
#include "base/text.hpp"
#include "crash/exit.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "platform/opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// ---- crash ----

// On the command's own thread: one record read and one folder listing; the
// opener starts the desktop's handler without waiting for it.
void open_crash_report(const AppHandle&, App& state, std::string id) {
  const fs::path folder = files::instance_dir(state.data_root, id);
  const instance::InstanceMeta meta = instance::read_instance_meta(folder);
  platform::default_opener()->open_url(text::path_text(crash::crash_report_target(folder, meta.last_crash)));
}

// Under the record's lock, so the watcher's verdict of a game ending now is
// never lost to this write, nor this one to it.
asio::awaitable<void> dismiss_crash(App& state, const AppHandle& app, std::string id) {
  auto work = [&state, id = std::move(id)] {
    instance::update_instance_meta(state.record_locks, state.data_root, id,
                                   [](instance::InstanceMeta& meta) { meta.last_crash.reset(); });
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
  table.add({
      sync_command<&open_crash_report>("open_crash_report", {"app", "state", "id"}),
      async_command<&dismiss_crash>("dismiss_crash", {"state", "app", "id"}),
  });
}

}  // namespace tw::app
