// The in-game wardrobe: what the player wears now (so a running game follows
// changes made in the launcher), the library and the profile, uploads and
// model changes of the skin, the cape the services show, and the library
// cape the in-game client draws.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "ipc/requests.hpp"
#include "skins/bodies.hpp"
#include "skins/changes.hpp"
#include "skins/library.hpp"
#include "skins/profile.hpp"

namespace tw::ipc {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxFrameMs = 1000;

// The pool for file work, unlike the one for outside waits that the music requests use.
asio::thread_pool& pool(const Request& r) { return r.app.runtime->blocking(); }

// Path bytes need not be UTF-8, while nlohmann's dump throws on strings that are not, so the path
// goes through lossy_utf8 before it enters a reply.
json path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

json optional_number(const std::optional<std::uint32_t>& n) { return n ? json(*n) : json(nullptr); }

json cape_in_use(const skins::ActiveCape& cape) {
  return {{"file", path_text(cape.image)}, {"frameMs", optional_number(cape.frame_ms)}};
}

// The image path of a library entry; null when its id is refused.
template <class PathOf>
json image_or_null(PathOf path_of, const fs::path& data, const std::string& id) {
  try {
    return path_text(path_of(data, id));
  } catch (const std::exception&) {
    // The entry stays in its list with a null file, so one refused id does not fail the whole
    // cosmetics reply.
    return nullptr;
  }
}

skins::ProfileService profile_service(const app::App& state) {
  // The next line dereferences the client, so a request that comes while there is none must end
  // here.
  if (!state.web_client) throw Error("the HTTP client is not ready");
  return skins::profile_service(*state.web_client, state.endpoints);
}

// A file the game names: only a regular file is read.
// A picture the client names: at most 8 MiB, measured before reading (a
// sparse file of gigabytes must cost nothing).
asio::awaitable<std::string> read_named_file(const Request& r, fs::path file, const char* failure) {
  // The job owns its path, but `failure` is a bare pointer: callers must pass text that outlives
  // the wait, as the string literals below do.
  auto read = [file = std::move(file), failure]() -> std::string {
    try {
      return skins::read_picture_file(file);
    } catch (const std::exception&) {
      // Whatever the cause, the client hears only the caller's text.
      throw Error(failure);
    }
  };
  co_return co_await async::run_blocking(pool(r), std::move(read));
}

asio::awaitable<std::optional<skins::ActiveCape>> find_active_cape(const Request& r) {
  // The folder is copied into the job, so the pool's thread does not touch the application state.
  auto find = [data = r.state.data_root] { return skins::active_cape_file(data); };
  co_return co_await async::run_blocking(pool(r), std::move(find));
}

// The name a skin file gives the library: its stem, when it is text.
std::string skin_name_of(const fs::path& file) {
  // "/tmp/knight.png" gives "knight". A stem that is not UTF-8, or that library_label reduces to
  // nothing, gives "Skin".
  const std::string stem = file.stem().native();
  if (!text::is_valid_utf8(stem) || skins::library_label(stem).empty()) return "Skin";
  return stem;
}

// A whole number of 0 or more, at most 1,000; anything else is none.
std::optional<std::uint32_t> frame_time(const json* v) {
  if (!v) return std::nullopt;
  // Must come before the signed case, because is_number_integer is true for unsigned numbers too,
  // and 18446744073709551615 read as signed would be -1. The cap comes before the narrowing:
  // 4294967297 gives 1000, where a bare cast would wrap it to 1.
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), kMaxFrameMs));
  if (v->is_number_integer()) {
    const std::int64_t n = v->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), kMaxFrameMs));
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // 50.0 passes as 50; 50.5 and -1.0 are none.
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
    // Capped while still a double, since converting one beyond the range of uint32 is undefined:
    // 1e12 gives 1000.
    return static_cast<std::uint32_t>(std::min(d, static_cast<double>(kMaxFrameMs)));
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<json> look_request(const Request& r) {
  const std::optional<skins::ActiveCape> cape = co_await find_active_cape(r);
  json skin = nullptr;
  // Stays null until a change is recorded for this uuid. After set_variant_request "file" is null
  // and only "variant" is filled, because that request records no image.
  if (auto change = skins::skin_change_of(r.state.skin_changes, r.text("uuid"))) {
    skin = {{"file", change->file ? path_text(*change->file) : json(nullptr)},
            {"variant", change->variant ? json(*change->variant) : json(nullptr)},
            {"rev", change->at_ms},
            {"reset", change->reset}};
  }
  co_return json{{"cape", cape ? cape_in_use(*cape) : json(nullptr)}, {"skin", std::move(skin)}};
}

asio::awaitable<json> cosmetics_request(const Request& r) {
  auto load = [data = r.state.data_root] { return skins::load_skin_library(data); };
  const skins::SkinLibrary library = co_await async::run_blocking(pool(r), std::move(load));
  const fs::path& data = r.state.data_root;
  // Made as an array from the start, so an empty library answers [] and not null.
  json skins_list = json::array();
  for (const skins::LibrarySkin& s : library.skins)
    skins_list.push_back({{"file", image_or_null(&skins::skin_file_path, data, s.id)},
                          {"id", s.id},
                          {"name", s.name},
                          {"variant", s.variant}});
  json capes_list = json::array();
  for (const skins::LibraryCape& c : library.capes)
    capes_list.push_back({{"file", image_or_null(&skins::cape_file_path, data, c.id)},
                          {"frameMs", optional_number(c.frame_ms)},
                          {"id", c.id},
                          {"name", c.name}});

  // Neither a missing sign-in nor an unreachable service fails the request.
  json profile;
  try {
    std::string token = co_await ipc_signed_in_account(r);
    skins::ProfileService service = profile_service(r.state);
    profile = skins::profile_json(co_await skins::get_profile(std::move(service), std::move(token)));
  } catch (...) {
    // Read inside the catch block, where the exception is still the current one. The lists built
    // above are sent all the same, beside a profile that holds only "error".
    profile = json{{"error", current_error_text()}};
  }
  co_return json{{"activeCape", library.active_cape ? json(*library.active_cape) : json(nullptr)},
                 {"capes", std::move(capes_list)},
                 {"profile", std::move(profile)},
                 {"skins", std::move(skins_list)}};
}

// A library skin (by `id`) or a file (by `path`, added to the library
// first) becomes the player's skin.
asio::awaitable<json> set_skin_request(const Request& r) {
  const std::string model = r.skin_model("variant");
  const fs::path& data = r.state.data_root;
  fs::path image;
  std::string png;
  // When both are given, `id` wins and `path` is not looked at.
  if (const std::optional<std::string> id = r.optional_text("id")) {
    image = skins::skin_file_path(data, *id);
    png = co_await read_named_file(r, image, "That skin file is missing.");
  } else {
    const fs::path file = r.text("path");
    png = co_await read_named_file(r, file, "Cannot read that file.");
    // The references rely on the co_await below: `data`, `png` and `model` live in this frame,
    // which has to stay until the job has ended.
    auto add = [&data, &png, &model, name = skin_name_of(file)] {
      return skins::add_library_skin(data, png, name, model);
    };
    const skins::LibrarySkin added = co_await async::run_blocking(pool(r), std::move(add));
    image = skins::skin_file_path(data, added.id);
  }
  // Sign-in comes after the library work, so a picture added by path stays in the library even if
  // the sign-in or the upload fails.
  std::string token = co_await ipc_signed_in_account(r);
  skins::ProfileService service = profile_service(r.state);
  const skins::Profile profile = co_await skins::upload_skin(std::move(service), std::move(token), std::move(png), model);
  // Recorded only once the upload has succeeded, so look_request does not report a skin the
  // service refused. `image` is the library's file, also when the client named one by path.
  skins::record_skin_change(r.state.skin_changes, r.text("uuid"), image, model, false);
  r.app.emit(app::Events::skins_changed);
  co_return skins::profile_json(profile);
}

// The skin in use stays; only its arm model changes.
asio::awaitable<json> set_variant_request(const Request& r) {
  const std::string model = r.skin_model("variant");
  std::string token = co_await ipc_signed_in_account(r);
  const skins::ProfileService service = profile_service(r.state);
  // The token is passed without a move because the call that changes the model needs it again.
  const skins::Profile current = co_await skins::get_profile(service, token);
  auto active = std::find_if(current.skins.begin(), current.skins.end(),
                             [](const skins::ProfileSkin& s) { return s.state == "ACTIVE"; });
  if (active == current.skins.end()) throw Error("This account wears the default skin; choose a skin first.");
  const skins::Profile profile = co_await skins::fetch_current_skin(service, std::move(token), active->url, model);
  // No image is given, since the picture is the same; look_request then reports the new model with
  // a null file.
  skins::record_skin_change(r.state.skin_changes, r.text("uuid"), std::nullopt, model, false);
  r.app.emit(app::Events::skins_changed);
  co_return skins::profile_json(profile);
}

asio::awaitable<json> set_official_cape_request(const Request& r) {
  std::string token = co_await ipc_signed_in_account(r);
  skins::ProfileService service = profile_service(r.state);
  const skins::Profile profile =
      co_await skins::put_profile_cape(std::move(service), std::move(token), r.optional_text("capeId"));
  r.app.emit(app::Events::skins_changed);
  co_return skins::profile_json(profile);
}

asio::awaitable<json> set_cape_request(const Request& r) {
  const std::optional<std::string> id = r.optional_text("id");
  auto choose = [data = r.state.data_root, id] { skins::set_active_library_cape(data, id); };
  co_await async::run_blocking(pool(r), std::move(choose));
  r.app.emit(app::Events::skins_changed);
  // The cape is read back from the data folder, so the reply has the same shape as "cape" in
  // look_request. Without an id, or when no active cape is found, it is an empty object.
  if (id) {
    if (const std::optional<skins::ActiveCape> cape = co_await find_active_cape(r)) co_return cape_in_use(*cape);
  }
  co_return json::object();
}

asio::awaitable<json> add_cape_request(const Request& r) {
  const std::string png = co_await read_named_file(r, r.text("path"), "Cannot read that file.");
  std::string name = "Cape";
  // A name that library_label reduces to nothing counts as not given, and the cape is called
  // "Cape".
  if (const std::optional<std::string> given = r.optional_text("name"); given && !skins::library_label(*given).empty())
    name = *given;
  const std::optional<std::uint32_t> frame_ms = frame_time(r.member("frameMs"));
  // Adding and choosing are one job, so the new cape is already the active one when the page hears
  // "skins-changed" below. `png` and `name` are references into this frame, which must last until
  // the job ends.
  auto add = [data = r.state.data_root, &png, &name, frame_ms] {
    skins::LibraryCape cape = skins::add_library_cape(data, png, name, frame_ms);
    skins::set_active_library_cape(data, cape.id);
    return cape;
  };
  const skins::LibraryCape cape = co_await async::run_blocking(pool(r), std::move(add));
  r.app.emit(app::Events::skins_changed);
  const fs::path file = skins::cape_file_path(r.state.data_root, cape.id);
  co_return json{{"file", path_text(file)}, {"frameMs", optional_number(cape.frame_ms)}, {"id", cape.id}};
}

}  // namespace tw::ipc
