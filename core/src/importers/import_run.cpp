#include "importers/import_run.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async/await.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "files/zip_reader.hpp"
#include "importers/folder_reading.hpp"
#include "importers/login_data.hpp"
#include "importers/mod_matching.hpp"
#include "importers/other_launchers.hpp"
#include "importers/pack_file.hpp"
#include "importers/pack_import.hpp"
#include "instance/file_choice.hpp"
#include "instance/meta.hpp"
#include "instance/patch.hpp"
#include "packs/pack_format.hpp"
#include "content/identify.hpp"
#include "modrinth/client.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

// What the user picked is taken as the inspection saw it: a folder or file
// at its top (mods, config, options.txt, saves/<world>, ...) may be a link
// into another folder and is followed. Inside the copied trees links stay
// skipped.
bool is_folder(const fs::path& p) { return is_folder_following_links(p); }
bool is_file(const fs::path& p) {
  try {
    return platform::stat_following_links(p).regular;
  } catch (const Error&) {
    return false;
  }
}

struct ImportDirs {
  fs::path mods;
  fs::path game;
};

ImportDirs import_dirs(const fs::path& source, const std::string& launcher) {
  if (launcher == "Lunar") {
    LunarDirs lunar = lunar_profile_dirs(source);
    return {std::move(lunar.mods), std::move(lunar.game)};
  }
  const fs::path mods = source / "mods";
  return {is_folder(mods) ? mods : source, source};
}

// The chosen folders and files of the other game folder, in the walk's
// order, with the schematics just before the screenshots; a source that is
// missing or of the wrong kind is passed over. The mods were matched
// against the catalogue before.
void copy_chosen(const fs::path& game, const fs::path& folder, const ImportOptions& options, ImportResult& result) {
  std::vector<instance::ChosenPart> parts = instance::chosen_parts(options);
  if (options.schematics) {
    const auto screenshots = std::find_if(parts.begin(), parts.end(), [](const instance::ChosenPart& p) {
      return p.path == "screenshots";
    });
    parts.insert(screenshots, {instance::GamePartShape::folder, "schematics", "schematic files", false});
  }
  for (const instance::ChosenPart& part : parts) {
    const fs::path from = game / part.path;
    switch (part.shape) {
      case instance::GamePartShape::content_folder:
        if (part.path == "mods" || !is_folder(from)) break;
        if (const std::uint64_t n = copy_skipping_login_data(from, folder / part.path, result); n > 0)
          result.copied.push_back(fmt::format("{} {}", n, part.label));
        break;
      case instance::GamePartShape::folder:
        if (!is_folder(from)) break;
        result.copied.push_back(
            fmt::format("{} {}", copy_skipping_login_data(from, folder / part.path, result), part.label));
        break;
      case instance::GamePartShape::file:
        if (!is_file(from)) break;
        platform::copy_regular_file_following_link(from, folder / part.path);
        result.copied.push_back(part.label);
        break;
      case instance::GamePartShape::world:
        // level.dat is inside the walked tree, where a link would not be copied.
        if (!is_folder(from) || platform::node_info(from / "level.dat").kind != platform::NodeKind::file) break;
        copy_world(from, folder / part.path, result);
        result.copied.push_back(fmt::format("world \"{}\"", part.label));
        break;
    }
  }
  if (is_file(game / "optionsLC.txt"))
    result.notes.push_back("optionsLC.txt holds Lunar's own settings and was not imported.");
}

// The folder an import unpacks into: two jobs started within one
// millisecond still get their own.
fs::path unpack_folder(const fs::path& data_dir) {
  static std::atomic<std::uint64_t> sequence{0};
  return files::cache_dir(data_dir) / fmt::format("import-{}-{}", std::max<std::int64_t>(system_clock().unix_ms(), 0),
                                                  sequence.fetch_add(1) + 1);
}

asio::awaitable<void> import_main_part(fs::path data_dir, const version::InstallServices& services,
                                       content::ModMetadataCache& metadata, fs::path source, std::string launcher,
                                       ImportOptions options, report::JobProgress& progress, fs::path folder,
                                       ImportResult& result) {
  asio::thread_pool& pool = *services.blocking;
  const instance::InstanceSpec spec = co_await version::install_version_files(
      services, data_dir, folder, options.minecraft, std::nullopt, std::nullopt, progress);
  instance::InstanceMeta meta = instance::new_instance_meta(result.instance_id, options.name, spec.minecraft,
                                                            spec.fabric_loader, "import", options.memory_mb,
                                                            std::nullopt);
  const ImportDirs dirs = import_dirs(source, launcher);
  const modrinth::Catalogue catalogue{*services.client, services.endpoints.modrinth};
  if (options.mods) co_await match_imported_mods(catalogue, pool, dirs.mods, folder, meta, result, progress);
  report::set_job_stage(progress, "Copying files");
  auto copy = [&dirs, &folder, &options, &result] { copy_chosen(dirs.game, folder, options, result); };
  co_await async::run_blocking(pool, std::move(copy));
  try {
    co_await content::identify_content_files(catalogue, pool, metadata, folder, meta);
  } catch (const std::exception&) {
    // Content without an identity only misses updates and icons.
  }
  auto write = [&folder, &meta] {
    instance::write_instance_meta(folder, meta);
    files::finish_instance_dir(folder);
  };
  co_await async::run_blocking(pool, std::move(write));
}

}  // namespace

asio::awaitable<ImportResult> run_import(fs::path data_dir, const version::InstallServices& services,
                                         instance::RecordLocks& locks, content::ModMetadataCache& metadata,
                                         fs::path source, std::string launcher, ImportOptions options,
                                         report::JobProgress& progress, formats::PackKind kind, fs::path base) {
  if (!services.client || services.blocking == nullptr) throw Error("the import needs the HTTP client");
  asio::thread_pool& pool = *services.blocking;
  // As a new instance's name: no control character reaches the record.
  options.name = instance::instance_name_text(options.name);
  if (options.name.empty()) throw Error(std::string(instance::kNameMissing));
  // What the pack's own manifests give the import, read before anything is
  // made: a manifest refused for its size ends the import there, not after
  // the instance stands.
  auto read_values = [kind, &base] { return packs::pack_format(kind).read_for_import(base); };
  const std::unique_ptr<packs::PackImport> pack = co_await async::run_blocking(pool, std::move(read_values));
  // The id and its folder are taken in one step, so an import beside this
  // one never shares the folder, and the clean-up only removes this one.
  auto reserve = [&data_dir, name = options.name] { return files::reserve_instance_dir(data_dir, name); };
  ImportResult result;
  result.instance_id = co_await async::run_blocking(pool, std::move(reserve));
  const fs::path folder = files::instance_dir(data_dir, result.instance_id);
  std::exception_ptr failure;
  try {
    co_await import_main_part(data_dir, services, metadata, std::move(source), std::move(launcher),
                              std::move(options), progress, folder, result);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto remove = [folder] { platform::remove_tree(folder); };
    co_await async::run_blocking(pool, std::move(remove));
    std::rethrow_exception(failure);
  }
  // The instance is complete from here on and stays, whatever follows.
  if (pack) {
    auto finish = [&] {
      packs::ImportedInstance made{data_dir, locks, result.instance_id, result.copied, result.skipped};
      pack->finish(made);
    };
    co_await async::run_blocking(pool, std::move(finish));
  }
  co_return result;
}

namespace {

// "and N more", with N in thousands as the page writes counts.
std::string and_more(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return "and " + digits + " more";
}

template <class Item, class More>
void cap_list(std::vector<Item>& items, More&& more) {
  if (items.size() <= kListedResultItems) return;
  const std::size_t past = items.size() - kListedResultItems;
  items.resize(kListedResultItems);
  items.push_back(more(and_more(past)));
}

}  // namespace

void cap_listed(ImportResult& result) {
  auto plain = [](std::string text) { return text; };
  cap_list(result.downloaded, plain);
  cap_list(result.copied_mods, plain);
  cap_list(result.copied, plain);
  cap_list(result.notes, plain);
  cap_list(result.skipped, [](std::string text) { return std::pair{std::move(text), std::string("for the reasons above")}; });
}

asio::awaitable<ImportDone> import_instance_task(std::string from, std::string launcher, ImportOptions options,
                                                 fs::path data_dir, version::InstallServices services,
                                                 instance::RecordLocks& locks, content::ModMetadataCache& metadata,
                                                 std::shared_ptr<report::JobProgress> progress) {
  if (services.blocking == nullptr) throw Error("the import needs the blocking pool");
  asio::thread_pool& pool = *services.blocking;
  const fs::path from_path(from);
  std::error_code ec;
  const bool pack_file = fs::is_regular_file(from_path, ec);
  // As the inspection of the folder says: nothing there (or a FIFO, a
  // device) would otherwise become an empty instance named after it.
  if (!pack_file && !is_folder(from_path)) throw Error("Pick a folder.");
  formats::PackKind kind = formats::PackKind::folder;
  fs::path source = from_path;
  fs::path base = from_path;
  std::optional<fs::path> unpacked;
  if (pack_file) {
    auto examine = [from_path] {
      files::RegularFile file = tw::context("open the file", [&] { return files::RegularFile::open(from_path); });
      const files::ZipReader archive =
          tw::context("This is not a pack file", [&] { return files::ZipReader(std::move(file)); });
      return pack_layout(archive, zip_entry_names(archive));
    };
    const PackLayout layout = co_await async::run_blocking(pool, std::move(examine));
    if (const auto refusal = packs::pack_format(layout.kind).import_refusal()) throw Error(std::string(*refusal));
    kind = layout.kind;
    const fs::path target = unpack_folder(data_dir);
    auto unpack = [from_path, target] {
      try {
        extract_zip(from_path, target);
      } catch (...) {
        platform::remove_tree(target);
        throw;
      }
    };
    co_await async::run_blocking(pool, std::move(unpack));
    unpacked = target;
    std::string root = layout.root;
    while (!root.empty() && root.back() == '/') root.pop_back();
    source = root.empty() ? target : target / root;
    base = target;
  }
  std::exception_ptr failure;
  ImportResult result;
  try {
    result = co_await run_import(data_dir, services, locks, metadata, std::move(source), std::move(launcher),
                                      std::move(options), *progress, kind, std::move(base));
  } catch (...) {
    failure = std::current_exception();
  }
  if (unpacked) {
    auto remove = [folder = *unpacked] { platform::remove_tree(folder); };
    co_await async::run_blocking(pool, std::move(remove));
  }
  if (failure) std::rethrow_exception(failure);
  cap_listed(result);
  ImportDone done;
  done.instance_id = result.instance_id;
  done.import = std::move(result);
  co_return done;
}

}  // namespace tw::importers
