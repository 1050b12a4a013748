#include "studio/commands.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "async/runtime.hpp"
#include "platform/opener.hpp"
#include "studio/brand.hpp"
#include "studio/choices.hpp"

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

}  // namespace

void register_studio_commands(CommandTable& table) {
  table.add({
      sync_command<&studio_state>("studio_state", {"state"}),
      sync_command<&studio_choose>("studio_choose", {"state", "slot", "source"}),
      sync_command<&studio_open_packsmc>("studio_open_packsmc", {"app"}),
      async_command<&brand_textures>("brand_textures", {"state", "app"}),
  });
}

}  // namespace tw::app
