/*
 * Gathers the saved servers and worlds of all instance folders into two lists, then sorts and
 * shortens them. Each folder is added in turn by add_instance, which joins the server file with
 * the times in the instance's metadata. The cut comes after the sort, because before it newer
 * entries from later folders could be lost.
 */
#include "jumpin/jump_in.hpp"

#include <algorithm>
#include <string_view>

#include "files/data_dir.hpp"
#include "base/text.hpp"
#include "instance/game_files.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"

namespace tw::jumpin {
namespace {

namespace fs = std::filesystem;

void add_instance(const fs::path& folder, JumpInList& out) {
  instance::InstanceMeta meta;
  try {
    // Without metadata there is no id to start the instance by, so its servers and worlds are left
    // out too.
    meta = instance::read_instance_meta(folder);
  } catch (...) {
    return;
  }
  for (auto& server : instance::read_servers_dat(folder)) {
    std::optional<std::uint64_t> last;
    for (const auto& recent : meta.recent_servers) {
      if (text::ascii_iequals(recent.ip, server.ip)) {
        last = recent.at_ms;
        break;
      }
    }
    // The address is moved out here, after the search above has finished comparing it.
    out.servers.push_back({meta.id, meta.name, std::move(server.name), std::move(server.ip), std::move(server.icon),
                           last});
  }
  for (auto& world : instance::list_worlds(folder))
    out.worlds.push_back({meta.id, meta.name, std::move(world.folder), std::move(world.name), world.last_ms,
                          std::move(world.icon_path)});
}

}  // namespace

JumpInList collect_jump_in(const fs::path& data_root) {
  JumpInList out;
  const fs::path instances = files::instances_dir(data_root);
  std::vector<platform::DirEntry> entries;
  try {
    // A missing or unreadable instances folder gives two empty lists.
    entries = platform::list_readable_entries(instances);
  } catch (...) {
    return out;
  }
  for (const auto& entry : entries) add_instance(instances / entry.name, out);
  // Never joined sorts after every time, 0 included.
  std::stable_sort(out.servers.begin(), out.servers.end(), [](const JumpInServer& a, const JumpInServer& b) {
    // Two servers never joined count as equal and keep their reading order. With times 5, none and
    // 0 the result is 5, 0, none.
    if (!b.last_ms) return a.last_ms.has_value();
    return a.last_ms && *a.last_ms > *b.last_ms;
  });
  std::stable_sort(out.worlds.begin(), out.worlds.end(),
                   [](const JumpInWorld& a, const JumpInWorld& b) { return a.last_ms > b.last_ms; });
  if (out.servers.size() > kJumpInLimit) out.servers.resize(kJumpInLimit);
  if (out.worlds.size() > kJumpInLimit) out.worlds.resize(kJumpInLimit);
  return out;
}

}  // namespace tw::jumpin
