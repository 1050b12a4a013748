/*
 * Saves the launcher settings one writer at a time: a save takes the turn, copies the record in
 * memory, then writes the copy on the blocking pool.
 */
#include "commands/settings/saving.hpp"

#include <cstdio>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "async/acquire.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"

namespace tw::app {

asio::awaitable<async::Semaphore::Permit> settings_write_turn(App& state) {
  co_return co_await async::acquire(state.settings_writer);
}

asio::awaitable<void> write_settings_file(CommandContext ctx, const files::Settings& settings) {
  // The lambda holds references, so `settings` must outlive this await; the caller's coroutine
  // frame keeps it alive while suspended.
  co_await async::run_blocking(ctx.app.runtime->blocking(),
                               [&state = ctx.state, &settings] { files::save_settings(state.data_root, settings); });
}

asio::awaitable<void> save_stored_settings(CommandContext ctx) {
  // The permit lives until the coroutine ends, so copy and write share one turn and an older copy
  // cannot overwrite a newer one.
  auto turn = co_await settings_write_turn(ctx.state);
  // Taken in the turn, so the last save written holds every change before it.
  const files::Settings now = ctx.state.launcher_settings.copy();
  co_await write_settings_file(ctx, now);
}

void queue_settings_save(CommandContext ctx) {
  // The App waits for the save before it goes.
  asio::co_spawn(ctx.app.runtime->executor(), save_stored_settings(ctx),
                 [ticket = ctx.state.work.enter()](std::exception_ptr error) {
    // A null pointer means the save succeeded.
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "warning: settings not saved: %s\n", e.what());
    }
  });
}

}  // namespace tw::app
