/*
 * Connects the page's studio calls to the code that stores style choices, installs the styles pack
 * and extracts brand textures. Three handlers finish on the calling thread; the two coroutines
 * hand their file work to the runtime's blocking pool and await it. They share state through the
 * data root: `studio_choose` saves what `studio_apply` later loads.
 */
#include "studio/commands.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "platform/opener.hpp"
#include "studio/brand.hpp"
#include "studio/choices.hpp"
#include "studio/styles_pack.hpp"

namespace tw::app {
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

asio::awaitable<void> studio_apply(App& state, const AppHandle& app, std::string id) {
  // Comes before any look at the folder, so a refusal here leaves the files untouched.
  ensure_instance_idle(state, id, "changing its styles");
  std::filesystem::path folder = files::instance_dir(state.data_root, id);
  std::error_code ec;
  // With `ec`, a path that cannot be examined counts as gone instead of throwing a filesystem
  // error.
  if (!std::filesystem::is_regular_file(folder / "tarnwick.json", ec)) throw Error("That instance is gone.");
  // The job owns its paths and id but borrows `state`, which must outlive it. Choices are loaded
  // inside the job, so they are the ones saved when it runs.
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
      async_command<&studio_apply>("studio_apply", {"state", "app", "id"}),
      sync_command<&studio_open_packsmc>("studio_open_packsmc", {"app"}),
      async_command<&brand_textures>("brand_textures", {"state", "app"}),
  });
}

}  // namespace tw::app
