#include "client/sync.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tree.hpp"
#include "content/content_files.hpp"
#include "files/data_dir.hpp"
#include "platform/fs.hpp"

namespace tw::client {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFabricApiFilePrefix = "fabric-api-";
constexpr std::string_view kModsKeyPrefix = "mods/";

// The files of `mods` that are stale launcher jars, collected before any is
// deleted so that deleting does not disturb the listing. Only a regular file
// is the launcher's own: a folder or a link of such a name (a pack, the
// player) is not, and is left alone.
std::vector<fs::path> stale_launcher_jars(const fs::path& mods) {
  std::vector<fs::path> stale;
  for (const auto& entry : platform::list_readable_entries(mods))
    if (entry.kind == platform::NodeKind::file && files::is_launcher_jar(text::lossy_utf8(entry.name.native())))
      stale.push_back(mods / entry.name);
  return stale;
}

// Removes the jar unless it turned into something else or went since the
// listing; a regular file that cannot be removed fails.
void delete_as_file(const fs::path& path) {
  if (platform::node_info(path).kind != platform::NodeKind::file) return;
  errno = 0;
  if (platform::remove_file(path)) return;
  const int err = errno != 0 ? errno : EIO;
  if (err == ENOENT || err == EISDIR) return;
  throw sys_error(err);
}

}  // namespace

asio::awaitable<bool> sync_client_mods(http::HttpClient client, fs::path game_dir, instance::InstanceMeta& meta,
                                       std::shared_ptr<report::JobProgress> progress,
                                       std::optional<fs::path> jar, ContentInstaller& content,
                                       std::span<const std::string_view> superseded) {
  const fs::path mods = game_dir / "mods";
  platform::create_directories(mods);
  const bool client_jar = meta.tarnwick_client && jar.has_value();

  for (const auto& path : stale_launcher_jars(mods)) delete_as_file(path);

  bool added = false;
  if (client_jar && !has_fabric_api(game_dir, meta)) {
    report::set_job_stage(*progress, "Adding Fabric API for Tarnwick Client");
    std::vector<std::string> wanted{std::string(kFabricApiSlug)};
    auto install = content.install_modrinth_content(std::move(client), game_dir, meta, std::move(wanted),
                                                    progress, instance::ContentKind::mod, false);
    co_await std::move(install);
    added = true;
  }
  const bool removed = remove_superseded_mods(game_dir, meta, content, superseded);
  co_return added || removed;
}

bool has_fabric_api(const fs::path& game_dir, const instance::InstanceMeta& meta) {
  for (const auto& [key, ref] : meta.content)
    if (ref.project_id == kFabricApiProject) return true;
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(game_dir / "mods");
  } catch (const Error&) {
    return false;
  }
  for (const auto& entry : entries)
    if (text::lossy_utf8(entry.name.native()).starts_with(kFabricApiFilePrefix)) return true;
  return false;
}

bool remove_superseded_mods(const fs::path& game_dir, instance::InstanceMeta& meta, ContentInstaller& content,
                            std::span<const std::string_view> superseded) {
  const fs::path mods = game_dir / "mods";
  bool changed = false;
  for (const std::string_view id : superseded) {
    if (std::find(meta.managed.begin(), meta.managed.end(), id) == meta.managed.end()) continue;
    const auto entry = std::find_if(meta.content.begin(), meta.content.end(), [&](const auto& kv) {
      return kv.second.project_id == id && kv.first.starts_with(kModsKeyPrefix);
    });
    if (entry != meta.content.end()) {
      std::string name = entry->first.substr(kModsKeyPrefix.size());
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(mods / name, ec))) name += content::kDisabledSuffix;
      try {
        content.remove_content_file(game_dir, meta, instance::ContentKind::mod, name);
      } catch (const Error&) {
        // A mod that cannot be removed now must not keep the id managed.
      }
    }
    std::erase(meta.managed, id);
    changed = true;
  }
  return changed;
}

}  // namespace tw::client
