#include "commands/settings/saving.hpp"

#include <cstdio>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"

namespace tw::app {

asio::awaitable<async::Semaphore::Permit> settings_write_turn(App& state) {
  co_return co_await state.settings_writer.acquire();
}

asio::awaitable<void> write_settings_file(const AppHandle& app, App& state, const files::Settings& settings) {
  co_await async::run_blocking(app.runtime->blocking(),
                               [&state, &settings] { files::save_settings(state.data_root, settings); });
}

asio::awaitable<void> save_stored_settings(const AppHandle& app, App& state) {
  auto turn = co_await settings_write_turn(state);
  // Taken in the turn, so the last save written holds every change before it.
  const files::Settings now = state.launcher_settings.copy();
  co_await write_settings_file(app, state, now);
}

void queue_settings_save(const AppHandle& app, App& state) {
  asio::co_spawn(app.runtime->executor(), save_stored_settings(app, state), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "warning: settings not saved: %s\n", e.what());
    }
  });
}

}  // namespace tw::app
