/*
 * Picks a catalogue version, takes its primary file and streams it to disk, either as a data pack
 * in a world or as a modpack in the cache. Both jobs follow the same path: find a version, check
 * its file's name, then await `download`, which throws unless size and digest match.
 * `datapack_target` makes the local checks and yields the target that `install_datapack_task`
 * takes, so a bad world can be refused before any request. The sequence number in the modpack file
 * names is the one piece of state kept between calls.
 */
#include "modrinth/install.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "download/attempts.hpp"
#include "download/engine.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "modrinth/request.hpp"

namespace tw::modrinth {
namespace {

// The catalogue's versions of a project for these query pairs, with no
// context over a failure status or a body that does not decode.
asio::awaitable<std::vector<Version>> listed_versions(Catalogue catalogue, std::string project, detail::Query query,
                                                      std::optional<std::string> send_context) {
  std::string url = detail::with_query(project_versions_address(catalogue.base, project), query);
  detail::Contexts contexts{.send = std::move(send_context)};
  std::string body = co_await detail::get(catalogue.client, std::move(url), std::move(contexts));
  co_return detail::decode([&] { return read_versions(body); });
}

// The file streamed into `target` through the download engine, with the
// attempts of a file of a batch: the target is replaced only when the body
// has the catalogue's size and digest. A failed fetch names its address.
asio::awaitable<void> download(Catalogue catalogue, asio::thread_pool& pool, const VersionFile& file,
                               std::filesystem::path target) {
  // `file` is a reference used across the suspensions below, so it must outlive the await; both
  // callers keep their own copy in their coroutine frame.
  auto [checksum, name] = catalogue_checksum(file);
  const download::DownloadItem item{
      .size = file.size, .checksum = std::move(checksum), .url = file.url, .path = std::move(target)};
  // Each call makes a new awaitable, since one can be awaited only once and an attempt may be
  // repeated. The captured references stay valid because this frame waits for `with_attempts` to
  // end.
  auto once = [&catalogue, &pool, &item] { return download::fetch_file(catalogue.client, pool, item); };
  download::Fetched got;
  try {
    got = co_await download::with_attempts(download::Attempts::like_files, once);
  } catch (Error& e) {
    // The context goes onto the caught object itself, so the plain rethrow carries it; a
    // cancellation passes on unchanged.
    if (e.kind() != ErrorKind::cancelled) e.add_context(fmt::format("download failed: {}", file.url));
    throw;
  }
  // A mismatch comes back as a value, not as an exception; without these throws the job would
  // report success for a file it did not get.
  switch (got.check) {
    case download::Fetched::Check::size:
      throw make_error("{} is {} bytes, but the catalogue lists {}", file.filename, got.bytes, file.size);
    case download::Fetched::Check::digest:
      throw make_error("{} does not match its {} hash", file.filename, name);
    case download::Fetched::Check::ok: break;
  }
}

// The bytes are read as unsigned: with a signed char, a UTF-8 byte such as 0xC3 would be negative
// and pass for a control character.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::pair<download::Checksum, std::string_view> catalogue_checksum(const VersionFile& file) {
  if (auto it = file.hashes.find("sha512"); it != file.hashes.end()) return {download::Checksum::sha512(it->second), "sha512"};
  if (auto it = file.hashes.find("sha1"); it != file.hashes.end()) return {download::Checksum::sha1(it->second), "sha1"};
  throw make_error("{} has no hash", file.filename);
}

// The characters are dropped, not replaced, so "a/b:c.zip" becomes "abc.zip" and "../" becomes
// ".."; the result may be empty or a dot name, which the caller has to check.
std::string strip_path_separators(std::string_view filename) {
  std::string out;
  for (char c : filename)
    if (c != '/' && c != ':' && c != '\\') out += c;
  return out;
}

DatapackTarget datapack_target(const std::filesystem::path& data_root, std::string_view id, std::string world) {
  // One plain folder name: also no ".", no NUL or other control characters.
  if (!files::is_safe_id(world)) throw Error("Pick a world.");
  const auto dir = files::instance_dir(data_root, id);
  instance::InstanceMeta meta = instance::read_instance_meta(dir);
  auto world_dir = dir / "saves" / world;
  std::error_code ec;
  // With the error code, a missing path or one that cannot be examined gives false, so both end in
  // this message rather than in a filesystem exception.
  if (!std::filesystem::is_regular_file(world_dir / "level.dat", ec)) throw Error("That world is not in this instance.");
  return {std::move(meta.id), std::move(meta.minecraft), std::move(world_dir), std::move(world)};
}

asio::awaitable<DatapackInstalled> install_datapack_task(Catalogue catalogue, asio::thread_pool& pool,
                                                         std::string project_id,
                                                         DatapackTarget target,
                                                         std::optional<std::string> version_id,
                                                         std::shared_ptr<report::JobProgress> progress) {
  report::set_job_stage(*progress, "Finding the datapack for this Minecraft version");
  Version version;
  if (version_id) {
    version = co_await version_by_id(catalogue, *version_id);
  } else {
    detail::Query query{{"loaders", R"(["datapack"])"}, {"game_versions", game_versions_value(target.minecraft)}};
    std::string send_context = "GET " + project_versions_address(catalogue.base, project_id);
    auto versions = co_await listed_versions(catalogue, project_id, std::move(query), std::move(send_context));
    const Version* newest = newest_release(versions);
    if (newest == nullptr) throw make_error("No datapack build for Minecraft {}", target.minecraft);
    // Copied because `newest` points into `versions`, which ends with this block.
    version = *newest;
  }
  const VersionFile* chosen = primary_file(version);
  if (chosen == nullptr) throw Error("This datapack version has no file");
  VersionFile file = *chosen;
  // The name comes from the catalogue: one plain file name, checked before
  // anything is fetched or written.
  std::string name = strip_path_separators(file.filename);
  if (name.empty() || name == "." || name == ".." || has_control(name))
    throw make_error("This datapack's file name cannot be used: \"{}\"", text::lossy_utf8(file.filename));

  co_await download(catalogue, pool, file, target.world_dir / "datapacks" / name);
  co_return DatapackInstalled{std::move(name), std::move(target.instance_id), std::move(target.world)};
}

// `pool` and `progress` are references used across the awaits, so the caller must keep both alive
// until the task ends.
asio::awaitable<FetchedModpack> fetch_modpack_file(Catalogue catalogue, asio::thread_pool& pool,
                                                   std::string project_id, std::filesystem::path data_root,
                                                   report::JobProgress& progress) {
  report::set_job_stage(progress, "Finding the modpack's newest Fabric build");
  detail::Query query{{"loaders", R"(["fabric"])"}};
  std::string send_context = "GET " + project_versions_address(catalogue.base, project_id);
  auto versions = co_await listed_versions(catalogue, project_id, std::move(query), std::move(send_context));
  const Version* newest = newest_release(versions);
  if (newest == nullptr) throw Error("This modpack has no Fabric build");
  // The reply may leave `game_versions` out, which reads as an empty list, so this guards the
  // `front()` below. The query names no game version; the one returned comes from the build that
  // was found.
  if (newest->game_versions.empty()) throw Error("This modpack names no Minecraft version");
  const VersionFile* chosen = primary_file(*newest);
  if (chosen == nullptr || !chosen->filename.ends_with(".mrpack")) throw Error("This modpack has no .mrpack file");
  const VersionFile file = *chosen;
  FetchedModpack fetched;
  fetched.minecraft = newest->game_versions.front();

  report::set_job_stage_owned(progress, "Downloading " + file.filename);
  // Two jobs may save their packs within one millisecond; the sequence number
  // keeps their files apart.
  static std::atomic<std::uint64_t> sequence{0};
  // A clock before 1970 counts as 0. `fetch_add` returns the old value, so the first pack of a
  // process, at 1700000000000 ms, is "modpack-1700000000000-1.mrpack".
  fetched.pack_file = files::cache_dir(data_root) / fmt::format("modpack-{}-{}.mrpack",
                                                                std::max<std::int64_t>(system_clock().unix_ms(), 0),
                                                                sequence.fetch_add(1) + 1);
  co_await download(catalogue, pool, file, fetched.pack_file);
  co_return fetched;
}

}  // namespace tw::modrinth
