#include "packs/mrpack/install.hpp"

#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/await.hpp"
#include "base/error.hpp"
#include "content/catalogue_install.hpp"
#include "content/identify.hpp"
#include "download/engine.hpp"

namespace tw::mrpack {

namespace fs = std::filesystem;

namespace {

// At most this many pack files download at once.
constexpr unsigned kPackDownloads = 16;

// The whole download list, every file vetted before anything is fetched;
// `placed` gets the pack path of each.
std::vector<download::DownloadItem> pack_downloads(const Index& index, const fs::path& folder,
                                                   std::vector<std::string>& placed) {
  std::vector<download::DownloadItem> items;
  for (const auto& file : index.files) {
    if (file.env && file.env->client == "unsupported") continue;
    const std::string* url = nullptr;
    for (const auto& u : file.downloads) {
      if (mrpack_host_allowed(u)) {
        url = &u;
        break;
      }
    }
    if (url == nullptr) throw Error(fmt::format("{} has no download from an allowed host", file.path));
    download::Checksum checksum;
    if (const auto sha512 = file.hashes.find("sha512"); sha512 != file.hashes.end()) {
      checksum = download::Checksum::sha512(sha512->second);
    } else if (const auto sha1 = file.hashes.find("sha1"); sha1 != file.hashes.end()) {
      checksum = download::Checksum::sha1(sha1->second);
    } else {
      throw Error(fmt::format("{} has no hash", file.path));
    }
    fs::path target = safe_pack_path(folder, file.path);
    // The record, the game description and the launcher's jars are written
    // by the launcher alone; a pack listing them is passed over.
    if (launcher_owned_pack_path(file.path)) continue;
    download::DownloadItem item;
    item.url = *url;
    item.path = std::move(target);
    item.checksum = std::move(checksum);
    item.size = file.file_size;
    items.push_back(std::move(item));
    placed.push_back(file.path);
  }
  return items;
}

}  // namespace

std::string pack_minecraft(const Index& index) {
  const auto mc = index.dependencies.find("minecraft");
  if (mc == index.dependencies.end()) throw Error("the modpack does not name a Minecraft version");
  bool other = false;
  std::string names;
  for (const auto& [name, version] : index.dependencies) {
    if (name != "minecraft" && name != "fabric-loader") other = true;
    if (!names.empty()) names += ", ";
    names += name;
  }
  if (other) throw Error(fmt::format("only Fabric modpacks are supported (this pack needs {})", names));
  return mc->second;
}

asio::awaitable<std::vector<std::string>> install_pack(const OpenedPack& pack, const fs::path& folder,
                                                       const instance::InstanceSpec& spec,
                                                       instance::InstanceMeta& meta, http::HttpClient client,
                                                       const modrinth::Catalogue& catalogue, asio::thread_pool& pool,
                                                       report::JobProgress& progress) {
  const Index& index = pack.index();
  report::set_job_stage_owned(progress, fmt::format("Installing {}", index.name.value_or("")));
  std::vector<std::string> placed;
  std::vector<download::DownloadItem> items = pack_downloads(index, folder, placed);
  // An override that meets a listed file would fail only once every
  // download is done, with the system's bare "Not a directory".
  auto check = [&pack, &placed] { return pack.check_overrides(placed); };
  std::vector<std::string> left_out = co_await async::run_blocking(pool, std::move(check));
  // A pack may declare more than the disk holds: refused before a byte comes.
  content::ensure_room_for_downloads(items, folder, "This modpack's files");
  co_await download::download_files(client, pool, std::move(items), progress, kPackDownloads);
  auto overrides = [&pack, folder] { (void)pack.extract_overrides(folder); };
  co_await async::run_blocking(pool, std::move(overrides));
  // Whatever the overrides brought, the game starts as the install set it up.
  instance::write_instance_spec(folder, spec);
  try {
    // The new instance's own jar readings: the caller keeps none to share.
    content::ModMetadataCache metadata;
    co_await content::identify_content_files(catalogue, pool, metadata, folder, meta);
  } catch (const std::exception&) {
    // The pack's files work without catalogue identities; updates just
    // cannot find them.
  }
  co_return left_out;
}

}  // namespace tw::mrpack
