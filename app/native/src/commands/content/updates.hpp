#pragma once
// The content area's update commands: the check whose finds the application
// keeps per instance, the two update jobs that apply rows of those finds,
// and the rollback of the mods folder to a listed backup.

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "app/jobs.hpp"
#include "content/apply_updates.hpp"
#include "instance/meta.hpp"
#include "content/updates.hpp"

namespace tw::app {

inline constexpr const char* kNothingToUpdate = "Nothing to update. Check for updates again.";

asio::awaitable<std::vector<content::ModUpdate>> check_updates(CommandContext ctx, std::string id);
instance::ModsBackup rollback_mods(CommandContext ctx, std::string id, std::string backup_id);
Job<content::UpdateAllResult> update_all(CommandContext ctx, std::string id, std::vector<std::string> files);
Job<content::ApplyUpdatesResult> apply_updates(CommandContext ctx, std::string id, std::vector<std::string> files);

}  // namespace tw::app
