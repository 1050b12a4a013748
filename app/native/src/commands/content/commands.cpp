#include "commands/content/commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "commands/content/install.hpp"
#include "commands/content/updates.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "content/switch.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "content/content_files.hpp"
#include "content/dropped_files.hpp"
#include "content/folder_views.hpp"
#include "content/inventory.hpp"
#include "content/mod_check.hpp"
#include "modrinth/ids.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "app/services.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;

// ---- content ----

// Allowed while the game runs: it only reads the files, and writes the
// record only when it learnt new digests.
std::vector<content::ContentEntry> list_content(CommandContext ctx, std::string id) {
  // Runs on the blocking pool and hashes on its other threads as they come free.
  return content::list_content(ctx.state.mod_metadata, ctx.state.record_locks, ctx.state.data_root, id,
                               &ctx.app.runtime->blocking());
}

// The record is not touched: its entries are keyed by the name without
// ".disabled".
std::string set_content_enabled(CommandContext ctx, std::string id, ContentKind kind, std::string file,
                                bool enabled) {
  ensure_instance_idle(ctx.state, id, "changing mods");
  return content::set_content_file_enabled(ctx.state.record_locks, id, files::instance_dir(ctx.state.data_root, id),
                                           kind, file, enabled);
}

// Deleted for good (not to the Trash), and forgotten by the record. The
// delete runs under the record's lock, so a failed delete writes nothing.
void remove_content(CommandContext ctx, std::string id, ContentKind kind, std::string file) {
  App& state = ctx.state;
  ensure_instance_idle(state, id, "removing mods");
  const fs::path folder = files::instance_dir(state.data_root, id);
  instance::update_instance_meta(state.record_locks, state.data_root, id, [&](instance::InstanceMeta& meta) {
    content::remove_content_file(folder, meta, kind, file);
  });
}

// Whether a content file the listing shows is named exactly `file`, in the
// folder of any kind.
bool listed_under(const fs::path& instance, const std::string& file) {
  for (const ContentKind kind : {ContentKind::mod, ContentKind::resourcepack, ContentKind::shader}) {
    const std::string path = (instance / content::kind_folder(kind)).native() + "/" + file;
    if (content::is_content_entry(kind, path, file, platform::node_info(path).kind)) return true;
  }
  return false;
}

// The last update check's finds go first, also when the record then cannot
// be written: they may name what is frozen now. The key goes into the
// record beside file names, so the file and the project id are refused as
// they are read. A C1 or bidi control, ordinary in a name another program
// gave its file, would otherwise reach the record from any text the page
// sent: such a name is taken only for a file the listing shows under it.
void set_frozen(CommandContext ctx, std::string id, content::FileName file,
                std::optional<modrinth::ProjectId> project_id, bool frozen) {
  if (text::has_c1_or_bidi_control(file) && !listed_under(files::instance_dir(ctx.state.data_root, id), file))
    throw files::RefusedText(fmt::format("bad file name: {}", text::escape_controls(file)));
  ctx.state.pending_updates.with([&](auto& table) { table.erase(id); });
  std::optional<std::string> key_id;
  if (project_id) key_id = std::move(*project_id);
  content::set_frozen_key(ctx.state.record_locks, ctx.state.data_root, id, key_id, file, frozen);
}

// ---- installed-mods check and dropped files ----

// Allowed while the game runs: it only reads.
std::vector<content::ModProblem> check_mods(CommandContext ctx, std::string id) {
  return content::check_instance_mods(ctx.state.mod_metadata, files::instance_dir(ctx.state.data_root, id));
}

// The record is only read, for the game version: a dropped mod is identified
// later by the content listing.
std::vector<content::AddFileResult> add_files(CommandContext ctx, std::string id, std::vector<files::PagePath> paths) {
  ensure_instance_idle(ctx.state, id, "adding files");
  const fs::path folder = files::instance_dir(ctx.state.data_root, id);
  const instance::InstanceMeta meta = instance::read_instance_meta(folder);
  return content::add_content_file(folder, meta.minecraft, files::texts_of(paths));
}

// ---- folder views ----

std::vector<content::FileEntry> list_files(CommandContext ctx, std::string id, std::string folder) {
  return content::list_folder_files(files::instance_dir(ctx.state.data_root, id), folder);
}

std::vector<content::FolderGroup> folder_summary(CommandContext ctx, std::string id) {
  return content::summarize_folders(files::instance_dir(ctx.state.data_root, id));
}

void recycle_file(CommandContext ctx, std::string id, std::string folder, std::string name) {
  ensure_instance_idle(ctx.state, id, "removing files");
  content::recycle_instance_file(files::instance_dir(ctx.state.data_root, id), folder, name);
}

// On the window's thread: the opener never waits long, and the only file work
// is creating a missing folder. An unsafe id is refused outright, so the
// folder reserved for such ids is never created; so is an id with no record,
// whose folder would later push a new instance of that name to another id.
void reveal_file(CommandContext ctx, std::string id, std::string folder, std::optional<std::string> name) {
  if (!files::is_safe_id(id)) throw Error(fmt::format("{} is not an instance id", text::escape_controls(id)));
  const fs::path dir = files::instance_dir(ctx.state.data_root, id);
  std::error_code ec;
  if (!fs::is_regular_file(dir / instance::kMetaFile, ec)) throw Error("That instance is gone.");
  const fs::path path = content::instance_file_path(dir, folder, name);
  if (name) {
    ctx.state.services.opener->reveal(path);
    return;
  }
  platform::create_directories(path);
  ctx.state.services.opener->open_url(text::path_text(path));
}

}  // namespace

void register_content_commands(CommandTable& table) {
  table.add({
      blocking_command<&list_content>("list_content", {"id"}),
      async_command<&identify_content>("identify_content", {"id"}),
      blocking_command<&set_content_enabled>("set_content_enabled", {"id", "kind", "file", "enabled"}),
      blocking_command<&remove_content>("remove_content", {"id", "kind", "file"}),
      blocking_command<&set_frozen>("set_frozen", {"id", "file", "projectId", "frozen"}),
      async_command<&install_project>("install_project", {"id", "projectId", "title", "kind", "versionId"}),
      async_command<&check_updates>("check_updates", {"id"}),
      async_command<&apply_updates>("apply_updates", {"id", "files"}),
      async_command<&update_all>("update_all", {"id", "files"}),
      blocking_command<&rollback_mods>("rollback_mods", {"id", "backupId"}),
      blocking_command<&check_mods>("check_mods", {"id"}),
      blocking_command<&add_files>("add_files", {"id", "paths"}),
      blocking_command<&list_files>("list_files", {"id", "folder"}),
      blocking_command<&folder_summary>("folder_summary", {"id"}),
      blocking_command<&recycle_file>("recycle_file", {"id", "folder", "name"}),
      desktop_only(sync_command<&reveal_file>("reveal_file", {"id", "folder", "name"})),
  });
}

}  // namespace tw::app
