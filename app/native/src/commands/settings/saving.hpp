#pragma once
// settings.json is written by one serial writer. A change is made in memory
// under the record's own lock, which nothing holds across a wait; a save then
// waits for its turn and writes the record as it stands at that moment. So a
// synchronous command only changes memory and queues a save: the thread that
// delivers it never waits for a save, the pool or another task.

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "files/settings.hpp"

namespace tw::app {

// The writer's turn; held from building the record to write until it is
// written (and, for a record not yet in memory, installed).
asio::awaitable<async::Semaphore::Permit> settings_write_turn(App& state);

// Writes `settings` on the blocking pool; call while holding the turn.
asio::awaitable<void> write_settings_file(CommandContext ctx, const files::Settings& settings);

// Waits for the turn and writes the record in memory; fails as the write does.
asio::awaitable<void> save_stored_settings(CommandContext ctx);

// The same, started and not awaited; a failed save is a warning on standard
// error (the change stays in memory and the next save writes it).
void queue_settings_save(CommandContext ctx);

}  // namespace tw::app
