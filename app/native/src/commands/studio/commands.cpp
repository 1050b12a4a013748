/*
 * Gives the page its styles studio commands and describes studio::Source to it as a type tagged by
 * kind. Most bodies are a single call into the studio module with the shared data root;
 * studio_pack and studio_apply add steps of their own. Choices saved through studio_choose are
 * loaded again by studio_apply, which installs them into one instance.
 */
#include "commands/studio/commands.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "commands/catalogue/commands.hpp"
#include "download/engine.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "app/services.hpp"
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
  // Registered under studio::Source*, a type distinct from studio::Source, so the input form does
  // not share its key with the output form above.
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
studio::StudioState studio_state(CommandContext ctx) { return studio::studio_slots(ctx.state.data_root); }

studio::Choices studio_choose(CommandContext ctx, std::string slot, std::optional<studio::Source> source) {
  return studio::set_studio_choice(ctx.state.data_root, slot, source);
}

// The address is a constant, so the page has no say in what is opened.
void studio_open_packsmc(CommandContext ctx) { ctx.state.services.opener->open_url(std::string(studio::kPackSiteUrl)); }

std::map<std::string, std::string> brand_textures(CommandContext ctx) {
  return studio::extract_brand_textures(ctx.state.data_root);
}

std::optional<std::string> studio_preview(CommandContext ctx, std::string slot, studio::Source source) {
  return studio::render_studio_preview(ctx.state.data_root, slot, source);
}

std::vector<studio::StudioTexture> studio_textures(CommandContext ctx, std::string query) {
  return studio::list_studio_textures(ctx.state.data_root, query);
}

std::vector<studio::LocalPack> studio_local_packs(CommandContext ctx) {
  return studio::list_local_packs(ctx.state.data_root);
}

studio::StudioImport studio_import(CommandContext ctx, files::PagePath path) {
  return studio::import_style_pack(ctx.state.data_root, path);
}

// Asynchronous around its file work: the pack is fetched from the catalogue
// before its contents are listed.
asio::awaitable<studio::StudioImport> studio_pack(CommandContext ctx, std::string project, std::string title) {
  // ctx is taken by value and lives in the coroutine frame, so references into it hold across the
  // awaits below.
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  const modrinth::Version version =
      co_await modrinth::compatible_version(catalogue_of(state), project, instance::ContentKind::resourcepack, "");
  const studio::CataloguePackFile file = studio::catalogue_pack_file(version);
  studio::Source source{studio::PackSource{project, std::string(text::cut_chars(title, 80)), file.sha1}};
  // The digest names the cache file: nothing is fetched under a bad name.
  studio::validate_source(source);
  // Equal digests give the same path: a sha1 of "ab12" would be cached as "ab12.zip". The same
  // digest is the download's checksum, so name and contents are checked against one value.
  std::filesystem::path target = studio::studio_cache_dir(state.data_root) / (file.sha1 + ".zip");
  download::DownloadItem item;
  item.url = file.url;
  item.path = target;
  item.size = file.size;
  item.checksum = download::Checksum::sha1(file.sha1);
  co_await download::download_file(*state.web_client, app.runtime->blocking(), std::move(item));
  // The closure takes over the path, so target must not be read after this line. It is named
  // before the await because g++ 12 destroys a temporary lambda inside co_await twice.
  auto list = [target = std::move(target)] { return studio::list_served_things(target); };
  std::vector<std::string> slots = co_await async::run_blocking(app.runtime->blocking(), std::move(list));
  // Saves no choice: the page gets the source and the slots the pack serves, and can pass that
  // source to studio_choose.
  co_return studio::StudioImport{std::move(source), std::move(slots)};
}

void studio_apply(CommandContext ctx, std::string id) {
  App& state = ctx.state;
  ensure_instance_idle(state, id, "changing its styles");
  const std::filesystem::path folder = files::instance_dir(state.data_root, id);
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a record that cannot be examined
  // is reported like a missing one.
  if (!std::filesystem::is_regular_file(folder / instance::kMetaFile, ec)) throw Error("That instance is gone.");
  // The choices come from disk at this moment, not from the page, which sends only the id. The
  // options locks are the set that apply_preset also locks by instance id.
  studio::install_styles_pack(state.data_root, folder, studio::load_studio_choices(state.data_root),
                              state.options_locks, id);
}

}  // namespace

void register_studio_commands(CommandTable& table) {
  // The quoted names follow each function's parameters after ctx, in order, so reordering
  // parameters means reordering names. Commands that work on files beyond studio.json are
  // registered as blocking, and the coroutine as async.
  table.add({
      sync_command<&studio_state>("studio_state", {}),
      sync_command<&studio_choose>("studio_choose", {"slot", "source"}),
      blocking_command<&studio_preview>("studio_preview", {"slot", "source"}),
      blocking_command<&studio_textures>("studio_textures", {"query"}),
      blocking_command<&studio_import>("studio_import", {"path"}),
      blocking_command<&studio_local_packs>("studio_local_packs", {}),
      async_command<&studio_pack>("studio_pack", {"project", "title"}),
      blocking_command<&studio_apply>("studio_apply", {"id"}),
      desktop_only(sync_command<&studio_open_packsmc>("studio_open_packsmc", {})),
      blocking_command<&brand_textures>("brand_textures", {}),
  });
}

}  // namespace tw::app
