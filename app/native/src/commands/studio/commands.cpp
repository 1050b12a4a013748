#include "commands/studio/commands.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "commands/catalogue/commands.hpp"
#include "download/engine.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "platform/opener.hpp"
#include "studio/brand.hpp"
#include "studio/choices.hpp"
#include "studio/import.hpp"
#include "studio/local_packs.hpp"
#include "studio/pack_archive.hpp"
#include "studio/preview.hpp"
#include "studio/render.hpp"
#include "studio/styles_pack.hpp"

namespace tw::app {

// Tagged by `kind`, the rest of the object being the look's record.
template <>
struct PageType<studio::Source> {
  static std::string type(PageTypes& types) {
    return types.alias<studio::Source>("StudioSource", [&] {
      return "({ kind: \"own\" } & " + types.type<studio::OwnSource>() + ") | ({ kind: \"pack\" } & " +
             types.type<studio::PackSource>() + ")";
    });
  }
  static std::string input(PageTypes& types) {
    return types.alias<studio::Source*>("StudioSourceInput", [&] {
      return "({ kind: \"own\" } & " + types.input<studio::OwnSource>() + ") | ({ kind: \"pack\" } & " +
             types.input<studio::PackSource>() + ")";
    });
  }
};

namespace {

// The three synchronous bodies touch only `studio.json` (or the opener), so
// they may run on the thread that receives the call.
studio::StudioState studio_state(App& state) { return studio::studio_slots(state.data_root); }

studio::Choices studio_choose(App& state, std::string slot, std::optional<studio::Source> source) {
  return studio::set_studio_choice(state.data_root, slot, source);
}

void studio_open_packsmc(const AppHandle&) { platform::default_opener()->open_url(std::string(studio::kPackSiteUrl)); }

asio::awaitable<std::map<std::string, std::string>> brand_textures(App& state, const AppHandle& app) {
  // A named lambda: g++ 12 destroys a temporary one inside co_await twice.
  auto extract = [data = state.data_root] { return studio::extract_brand_textures(data); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(extract));
}

asio::awaitable<std::optional<std::string>> studio_preview(App& state, const AppHandle& app, std::string slot,
                                                          studio::Source source) {
  auto work = [data = state.data_root, slot = std::move(slot), source = std::move(source)] {
    return studio::render_studio_preview(data, slot, source);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<std::vector<studio::StudioTexture>> studio_textures(App& state, const AppHandle& app,
                                                                    std::string query) {
  auto work = [data = state.data_root, query = std::move(query)] { return studio::list_studio_textures(data, query); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<std::vector<studio::LocalPack>> studio_local_packs(App& state, const AppHandle& app) {
  auto work = [data = state.data_root] { return studio::list_local_packs(data); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<studio::StudioImport> studio_import(App& state, const AppHandle& app, std::string path) {
  auto work = [data = state.data_root, path = std::filesystem::path(std::move(path))] {
    return studio::import_style_pack(data, path);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<studio::StudioImport> studio_pack(App& state, const AppHandle& app, std::string project,
                                                  std::string title) {
  const modrinth::Version version =
      co_await modrinth::compatible_version(catalogue_of(state), project, instance::ContentKind::resourcepack, "");
  const studio::CataloguePackFile file = studio::catalogue_pack_file(version);
  studio::Source source{studio::PackSource{project, std::string(text::cut_chars(title, 80)), file.sha1}};
  // The digest names the cache file: nothing is fetched under a bad name.
  studio::validate_source(source);
  std::filesystem::path target = studio::studio_cache_dir(state.data_root) / (file.sha1 + ".zip");
  download::DownloadItem item;
  item.url = file.url;
  item.path = target;
  item.size = file.size;
  item.checksum = download::Checksum::sha1(file.sha1);
  co_await download::download_file(*state.web_client, app.runtime->blocking(), std::move(item));
  auto list = [target = std::move(target)] { return studio::list_served_things(target); };
  std::vector<std::string> slots = co_await async::run_blocking(app.runtime->blocking(), std::move(list));
  co_return studio::StudioImport{std::move(source), std::move(slots)};
}

asio::awaitable<void> studio_apply(App& state, const AppHandle& app, std::string id) {
  ensure_instance_idle(state, id, "changing its styles");
  std::filesystem::path folder = files::instance_dir(state.data_root, id);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / instance::kMetaFile, ec)) throw Error("That instance is gone.");
  auto work = [&state, data = state.data_root, folder = std::move(folder), id = std::move(id)] {
    studio::install_styles_pack(data, folder, studio::load_studio_choices(data), state.options_locks, id);
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

}  // namespace

void register_studio_commands(CommandTable& table) {
  table.add({
      sync_command<&studio_state>("studio_state", {"state"}),
      sync_command<&studio_choose>("studio_choose", {"state", "slot", "source"}),
      async_command<&studio_preview>("studio_preview", {"state", "app", "slot", "source"}),
      async_command<&studio_textures>("studio_textures", {"state", "app", "query"}),
      async_command<&studio_import>("studio_import", {"state", "app", "path"}),
      async_command<&studio_local_packs>("studio_local_packs", {"state", "app"}),
      async_command<&studio_pack>("studio_pack", {"state", "app", "project", "title"}),
      async_command<&studio_apply>("studio_apply", {"state", "app", "id"}),
      sync_command<&studio_open_packsmc>("studio_open_packsmc", {"app"}),
      async_command<&brand_textures>("brand_textures", {"state", "app"}),
  });
}

}  // namespace tw::app
