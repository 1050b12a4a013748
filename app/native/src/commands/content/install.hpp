#pragma once
// The content area's catalogue commands: a project installed as a job and
// hand-added files identified by their digests. The install's guard and
// start is shared with the share install, which adds a pack the same way.

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "app/jobs.hpp"
#include "content/install_project.hpp"
#include "instance/meta.hpp"

namespace tw::app {

// Refuses with "Close the game before adding content." while instance
// `id`'s game runs (no job starts); otherwise ends the warm game and starts
// the install job "Adding {title}", whose id it returns at once. The job's
// "task-done" result is {instance_id, skipped}.
Job<content::InstallResult> ensure_game_closed_for_content(CommandContext ctx, std::string id,
                                                           std::string project_id, std::string title, instance::ContentKind kind,
                                           std::optional<std::string> version_id);

// The command bodies.
Job<content::InstallResult> install_project(CommandContext ctx, std::string id, std::string project_id, std::string title,
                            instance::ContentKind kind, std::optional<std::string> version_id);
asio::awaitable<std::uint64_t> identify_content(CommandContext ctx, std::string id);

}  // namespace tw::app
