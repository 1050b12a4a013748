/*
 * Applies a graphics preset to an instance and then notes that preset in the instance's record.
 * The idle check runs first, on the calling coroutine; the file work follows as one job on the
 * blocking pool.
 */
#include "diagnostics/commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include <asio.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "async/runtime.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "presets/graphics.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// The work of each command is named before it is awaited: g++ 12 destroys a
// temporary lambda inside co_await twice.

asio::awaitable<presets::ApplyResult> apply_preset(App& state, const AppHandle& app, std::string id,
                                                   std::string preset) {
  ensure_instance_idle(state, id, "changing graphics settings (Minecraft saves its own on exit)");
  auto work = [&state, id = std::move(id), preset = std::move(preset)] {
    const fs::path folder = files::instance_dir(state.data_root, id);
    (void)instance::read_instance_meta(folder);  // no record, nothing written
    presets::ApplyResult result;
    {
      // Held for this block only, so the options lock is released before the record update, which
      // is given the record locks.
      const auto held = state.options_locks.lock(id);
      result = presets::apply_graphics_preset(folder, preset);
    }
    // Reached only when the preset was applied without throwing, so a failed apply leaves the
    // recorded preset as it was.
    instance::update_instance_meta(state.record_locks, state.data_root, id,
                                   [&](instance::InstanceMeta& meta) { meta.graphics_preset = preset; });
    return result;
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
  table.add({
      async_command<&apply_preset>("apply_preset", {"state", "app", "id", "preset"}),
  });
}

}  // namespace tw::app
