#include "version/installer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/await.hpp"
#include "async/spread.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "download/engine.hpp"
#include "files/data_dir.hpp"
#include "files/record_file.hpp"
#include "files/shared_files_lock.hpp"
#include "instance/meta.hpp"
#include "version/natives.hpp"
#include "version/records.hpp"
#include "version/rules.hpp"

namespace tw::version {

namespace fs = std::filesystem;
using download::Checksum;
using download::DownloadItem;

namespace {

constexpr unsigned kDownloadLimit = 48;
constexpr std::uint32_t kDefaultJava = 21;
// The documents the install cannot go on without are tried like its files,
// so one stalled transfer does not end the install.
constexpr download::Attempts kDocumentAttempts = download::Attempts::like_files;

// ---- what a downloaded document may name ----

// An id that becomes a folder or file name: one plain component.
void check_plain(std::string_view what, const std::string& value) {
  if (!files::is_safe_id(value)) throw Error(fmt::format("{} {:?} is not a plain name", what, value));
}

// A '/'-separated path below a folder: relative, every step a plain
// component, so neither ".." nor an absolute path (which a path join would
// take in place of the base) can lead out of it.
void check_below(std::string_view folder, const std::string& rel) {
  bool ok = !rel.empty();
  for (std::size_t start = 0; ok && start <= rel.size();) {
    const auto slash = rel.find('/', start);
    const std::size_t end = slash == std::string::npos ? rel.size() : slash;
    ok = files::is_safe_id(std::string_view(rel).substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!ok) throw Error(fmt::format("library path {:?} leads out of the {} folder", rel, folder));
}

bool is_hex40(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string trim_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Loader jars are code the game runs: fetched over https only, or from the
// Fabric Maven the launcher was configured with.
void check_loader_base(const std::string& base, const http::Endpoints& endpoints) {
  if (text::ascii_istarts_with(base, "https://")) return;
  const std::string maven = trim_slashes(endpoints.fabric_maven);
  if (!maven.empty() && (base == maven || base.starts_with(maven + "/"))) return;
  throw Error(fmt::format("Fabric library address {} is not https", base));
}

// ---- small steps ----

std::string instance_name(const fs::path& dir) {
  std::string s = dir.native();
  for (;;) {
    if (s.size() > 1 && s.ends_with('/')) {
      s.pop_back();
    } else if (s.size() > 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
    } else {
      break;
    }
  }
  const fs::path name = fs::path(s).filename();
  if (name.empty() || name == "..") return "";
  return text::lossy_utf8(name.native());
}

// Path segments built from version texts are encoded, so a text can never
// add a step to the address; ordinary versions keep their exact form.
std::string segment(std::string_view s) { return text::percent_encode_segment(s); }

// A natives jar of the version: downloaded like a library, then unpacked
// rather than put on the class path.
struct PlannedNatives {
  NativesJar unpack;
  std::string sha1;
  std::size_t item = 0;  // its place in the download list
};

struct Plan {
  std::set<std::string> library_keys;
  std::vector<DownloadItem> downloads;
  std::vector<fs::path> classpath;
  std::vector<PlannedNatives> natives;
  // As text: the index reads them as paths only after the download, in the
  // memory the download's items leave behind.
  std::vector<std::string> asset_objects;
};

// The digest a loader library's ".sha1" companion gives, fetched like every
// document the install needs. Only a Maven that answers that it has no such
// file leaves the library without a digest; a fetch that failed otherwise,
// or a companion that holds no digest, fails the install: a stall must never
// let the library in unchecked.
asio::awaitable<std::optional<std::string>> fetch_companion_sha1(const http::HttpClient& client,
                                                                 const std::string& name, const std::string& url) {
  std::string body;
  try {
    body = co_await download::fetch_bytes(client, url + ".sha1", kDocumentAttempts);
  } catch (Error& e) {
    if (e.kind() == ErrorKind::http_status && (e.status() == 404 || e.status() == 410)) co_return std::nullopt;
    if (e.kind() == ErrorKind::cancelled) throw;
    e.add_context(fmt::format("The SHA-1 of Fabric library {} could not be fetched, so it is not downloaded", name));
    throw;
  }
  std::optional<std::string> sha1 = parse_sha1_hex(body);
  if (!sha1)
    throw Error(fmt::format("The SHA-1 file of Fabric library {} holds no SHA-1, so the library is not downloaded",
                            name),
                ErrorKind::parse);
  co_return sha1;
}

asio::awaitable<void> take_loader_libraries(const InstallServices& services,
                                            const http::HttpClient& client, const fs::path& data_dir,
                                            const LoaderProfile& profile, Plan& plan) {
  for (const Library& lib : profile.libraries) {
    if (!plan.library_keys.insert(library_key(lib.name)).second) continue;
    const std::string rel = maven_path(lib.name);
    check_below("libraries", rel);
    const std::string base = trim_slashes(lib.url.value_or(services.endpoints.fabric_maven));
    check_loader_base(base, services.endpoints);
    const std::string url = fmt::format("{}/{}", base, rel);
    const fs::path target = files::libraries_dir(data_dir) / rel;

    std::optional<std::string> sha1 = lib.sha1;
    if (!sha1) sha1 = co_await fetch_companion_sha1(client, lib.name, url);
    if (!sha1) std::fprintf(stderr, "warning: no SHA-1 for %s; it is downloaded unchecked\n", url.c_str());
    plan.downloads.push_back({lib.size, sha1 ? Checksum::sha1(*sha1) : Checksum::none(), url, target});
    plan.classpath.push_back(target);
  }
}

// The word size a natives classifier's "${arch}" stands for.
const std::string& arch_bits() {
  static const std::string bits = std::to_string(sizeof(void*) * 8);
  return bits;
}

// The natives jar a library names for this system, when it names one: the
// classifier with "${arch}" filled, looked up among its downloads.
void take_natives(const fs::path& data_dir, const Library& lib, const PlatformProfile& profile, Plan& plan) {
  if (!lib.natives) return;
  const auto named = lib.natives->find(profile.os_name);
  if (named == lib.natives->end()) return;
  std::string classifier = named->second;
  for (std::size_t at; (at = classifier.find("${arch}")) != std::string::npos;)
    classifier.replace(at, 7, arch_bits());
  const FileRef* jar = nullptr;
  if (lib.downloads && lib.downloads->classifiers) {
    const auto found = lib.downloads->classifiers->find(classifier);
    if (found != lib.downloads->classifiers->end()) jar = &found->second;
  }
  if (jar == nullptr)
    throw Error(fmt::format("library {} names natives {} but offers no download of them", lib.name, classifier));
  const std::string coordinate = lib.name.substr(0, lib.name.find('@')) + ":" + classifier;
  if (!plan.library_keys.insert(library_key(coordinate)).second) return;
  const std::string rel = jar->path ? *jar->path : maven_path(coordinate);
  check_below("libraries", rel);
  const fs::path target = files::libraries_dir(data_dir) / rel;
  plan.natives.push_back({{target, lib.extract ? lib.extract->exclude : std::vector<std::string>{}},
                          jar->sha1,
                          plan.downloads.size()});
  plan.downloads.push_back({jar->size, Checksum::sha1(jar->sha1), jar->url, target});
}

void take_version_libraries(const InstallServices& services, const fs::path& data_dir,
                            const VersionJson& version, Plan& plan) {
  for (const Library& lib : version.libraries) {
    if (lib.rules && !rules_allow(*lib.rules, true, services.profile)) continue;
    take_natives(data_dir, lib, services.profile, plan);
    if (!lib.downloads || !lib.downloads->artifact) continue;
    if (!plan.library_keys.insert(library_key(lib.name)).second) continue;
    const FileRef& artifact = *lib.downloads->artifact;
    const std::string rel = artifact.path ? *artifact.path : maven_path(lib.name);
    check_below("libraries", rel);
    const fs::path target = files::libraries_dir(data_dir) / rel;
    plan.downloads.push_back({artifact.size, Checksum::sha1(artifact.sha1), artifact.url, target});
    plan.classpath.push_back(target);
  }
}

// Runs `work(i)` for every i < count, from a task of the pool, spread over
// it in runs of 64 when there are many: thousands of entries of a
// microsecond each are a wait a re-check of a complete install notices, and
// one hand-over per entry would cost more than the entry.
void spread_entries(asio::thread_pool& pool, std::size_t count, const std::function<void(std::size_t)>& work) {
  constexpr std::size_t kRun = 64;
  const std::size_t runs = (count + kRun - 1) / kRun;
  async::run_spread(count > 8 * kRun ? &pool : nullptr, async::spread_threads(), runs, [&](std::size_t run) {
    for (std::size_t i = run * kRun, end = std::min(count, i + kRun); i < end; ++i) work(i);
  });
}

// On a task of the pool: every hash is checked first, in the index's order,
// then the items are built spread over the pool.
void take_asset_objects(const InstallServices& services, const fs::path& data_dir,
                        const AssetIndex& index, Plan& plan, asio::thread_pool& pool) {
  // Objects named twice are fetched once; the index outlives this pass.
  std::vector<const AssetObject*> taken;
  taken.reserve(index.objects.size());
  {
    std::unordered_set<std::string_view> hashes;
    hashes.reserve(index.objects.size());
    for (const auto& [name, object] : index.objects) {
      if (!is_hex40(object.hash))
        throw Error(fmt::format("asset {:?} has the hash {:?}, not 40 hex digits", name, object.hash));
      if (hashes.insert(object.hash).second) taken.push_back(&object);
    }
  }
  const std::string objects = (files::assets_dir(data_dir) / "objects").native();
  const std::string& store = services.endpoints.asset_store;
  const std::size_t first = plan.downloads.size();
  plan.downloads.resize(first + taken.size());
  plan.asset_objects.resize(taken.size());
  std::vector<std::exception_ptr> failed(taken.size());
  spread_entries(pool, taken.size(), [&](std::size_t k) {
    try {
      const AssetObject& object = *taken[k];
      const std::string_view prefix = std::string_view(object.hash).substr(0, 2);
      // Joined as text and read as a path once: each join of paths builds
      // another path, and there are thousands of objects.
      plan.asset_objects[k] = fmt::format("{}/{}/{}", objects, prefix, object.hash);
      plan.downloads[first + k] = {object.size, Checksum::sha1(object.hash),
                                   fmt::format("{}/{}/{}", store, prefix, object.hash),
                                   fs::path(plan.asset_objects[k])};
    } catch (...) {
      failed[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : failed)
    if (error) std::rethrow_exception(error);
}

std::vector<std::string> joined(std::vector<std::string> a, std::vector<std::string> b) {
  a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  return a;
}

}  // namespace

asio::awaitable<instance::InstanceSpec> install_version_files(
    const InstallServices& services, fs::path data_dir, fs::path instance_dir,
    std::string game_version, std::optional<std::string> loader_version,
    std::optional<fs::path> java_override, report::JobProgress& progress) {
  if (services.blocking == nullptr) throw Error("the installer needs the blocking pool");
  if (!services.client) throw Error("the installer needs the HTTP client");
  asio::thread_pool& pool = *services.blocking;
  const http::Endpoints& endpoints = services.endpoints;
  // Held to the end, so the storage clean-up never takes a file mid-download.
  auto shared_files = co_await files::shared_files_lock().share();

  // 1-7: the game version's document, checked against the manifest.
  const http::HttpClient client = *services.client;
  report::set_job_stage_owned(progress, fmt::format("Reading Minecraft {}", game_version));
  const Manifest manifest =
      co_await download::fetch_json<Manifest>(client, endpoints.version_manifest, kDocumentAttempts);
  const ManifestEntry* entry = nullptr;
  for (const ManifestEntry& e : manifest.versions) {
    if (e.id == game_version) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr)
    throw Error(fmt::format("unknown Minecraft version {}", game_version), ErrorKind::unknown_version)
        .with_version(game_version);
  const std::string version_text = co_await download::fetch_bytes(client, entry->url, kDocumentAttempts);
  const bool version_matches = co_await async::run_blocking(pool, [&] {
    return download::checksum_matches(Checksum::sha1(entry->sha1), version_text);
  });
  if (!version_matches)
    throw Error(fmt::format("version JSON for {} does not match the manifest hash", game_version));
  const VersionJson version =
      tw::context("unexpected version JSON", [&] { return read_version_json(version_text); });
  check_plain("version id", version.id);
  const fs::path version_dir = files::versions_dir(data_dir) / version.id;
  co_await download::save_file(pool, version_dir / (version.id + ".json"), version_text);

  // 8-11: the loader and its profile.
  report::set_job_stage(progress, "Reading Fabric");
  if (!loader_version) {
    const auto loaders = co_await download::fetch_json<std::vector<LoaderEntry>>(
        client, fmt::format("{}/versions/loader/{}", endpoints.fabric_meta, segment(game_version)),
        kDocumentAttempts);
    for (const LoaderEntry& l : loaders) {
      if (l.loader.stable) {
        loader_version = l.loader.version;
        break;
      }
    }
    if (!loader_version)
      throw Error(fmt::format("no stable Fabric loader for Minecraft {}", game_version));
  }
  const std::string profile_text = co_await download::fetch_bytes(
      client, fmt::format("{}/versions/loader/{}/{}/profile/json", endpoints.fabric_meta,
                          segment(game_version), segment(*loader_version)),
      kDocumentAttempts);
  const LoaderProfile profile = tw::context("unexpected Fabric profile JSON",
                                            [&] { return read_loader_profile(profile_text); });
  check_plain("Fabric profile id", profile.id);
  co_await download::save_file(
      pool, files::versions_dir(data_dir) / profile.id / (profile.id + ".json"), profile_text);

  // 12-13: libraries (the loader's first, so its copies win) and the game jar.
  Plan plan;
  co_await take_loader_libraries(services, client, data_dir, profile, plan);
  take_version_libraries(services, data_dir, version, plan);
  const fs::path game_jar = version_dir / (version.id + ".jar");
  const FileRef& jar = version.downloads.client;
  plan.downloads.push_back({jar.size, Checksum::sha1(jar.sha1), jar.url, game_jar});

  // 14-15: the asset index, fetched at once because it lists the objects.
  if (!version.asset_index.id) throw Error("asset index without id");
  const std::string& index_id = *version.asset_index.id;
  check_plain("asset index id", index_id);
  const fs::path index_path = files::assets_dir(data_dir) / "indexes" / (index_id + ".json");
  // Named: g++ 12 destroys a braced temporary inside a co_await twice.
  DownloadItem index_item{version.asset_index.size, Checksum::sha1(version.asset_index.sha1),
                          version.asset_index.url, index_path};
  co_await download::download_file(client, pool, std::move(index_item));
  const std::string index_text = co_await async::run_blocking(pool, [&] { return files::read_record_file(index_path); });
  const AssetIndex index =
      tw::context("bad asset index", [&] { return read_asset_index(index_text); });
  co_await async::run_blocking(pool, [&] { take_asset_objects(services, data_dir, index, plan, pool); });

  // 16-17: Java.
  const std::uint32_t major = version.java_version ? version.java_version->major_version : kDefaultJava;
  report::set_job_stage_owned(progress, fmt::format("Getting Java {}", major));
  JavaInstall java;
  if (java_override) {
    java = co_await async::run_blocking(pool, [&] { return services.java.from_program(*java_override); });
  } else {
    java = co_await services.java.install_runtime(client, data_dir, major);
  }

  // 18-20: the one big download. The index's digests are taken before the
  // items go to the download.
  // The index: the class path, the game jar, the asset index, then the
  // asset objects (as text until the download is done).
  std::vector<fs::path> index_order = plan.classpath;
  index_order.push_back(game_jar);
  index_order.push_back(index_path);
  // Per index entry, its digest and the download item that writes it, found
  // by path (none for the asset index, fetched on its own).
  constexpr std::size_t kNotDownloaded = static_cast<std::size_t>(-1);
  const std::size_t listed = index_order.size();
  std::vector<std::optional<std::string>> index_sums;
  std::vector<std::size_t> index_items;
  {
    struct Known {
      std::optional<std::string_view> sha1;
      std::size_t item = kNotDownloaded;
    };
    std::unordered_map<std::string_view, Known> known;
    known.reserve(plan.downloads.size() + 1);
    for (std::size_t k = 0; k < plan.downloads.size(); ++k) {
      const DownloadItem& item = plan.downloads[k];
      Known& entry = known[item.path.native()];
      entry.item = k;
      if (item.checksum.kind == Checksum::Kind::Sha1) entry.sha1 = item.checksum.hex;
    }
    known[index_path.native()].sha1 = version.asset_index.sha1;
    index_sums.reserve(listed + plan.asset_objects.size());
    index_items.reserve(listed + plan.asset_objects.size());
    auto add = [&](std::string_view path) {
      const auto found = known.find(path);
      if (found == known.end()) {
        index_sums.emplace_back();
        index_items.push_back(kNotDownloaded);
        return;
      }
      index_sums.push_back(found->second.sha1 ? std::optional<std::string>(*found->second.sha1) : std::nullopt);
      index_items.push_back(found->second.item);
    };
    for (const fs::path& path : index_order) add(path.native());
    for (const std::string& path : plan.asset_objects) add(path);
  }
  report::set_job_stage_owned(progress, fmt::format("Downloading Minecraft {}", game_version));
  // Every file comes back with its length and time, as it was written or as
  // its check found it, so the index stats none of the downloaded ones again.
  std::vector<std::optional<platform::FileStamp>> stamps;
  co_await download::download_files(client, pool, std::move(plan.downloads), progress, kDownloadLimit, &stamps);
  auto known_stamp = [&](std::size_t entry) -> const platform::FileStamp* {
    const std::size_t item = index_items[entry];
    return item < stamps.size() && stamps[item] ? &*stamps[item] : nullptr;
  };

  // 21-24: options, natives, arguments, index and the launch description.
  // The natives are unpacked on every run, so a repair puts back what went
  // missing; their files are indexed, so a launch notices when one did.
  std::vector<NativesJar> natives_jars;
  for (const PlannedNatives& natives : plan.natives) natives_jars.push_back(natives.unpack);
  const std::vector<instance::IndexedFile> unpacked = co_await async::run_blocking(pool, [&] {
    write_first_run_options(instance_dir);
    if (natives_jars.empty()) return std::vector<instance::IndexedFile>{};
    return unpack_natives(natives_jars, instance::natives_dir(instance_dir));
  });
  instance::InstanceSpec spec;
  spec.name = instance_name(instance_dir);
  spec.minecraft = version.id;
  spec.version_type = version.type;
  spec.fabric_loader = *loader_version;
  spec.java = java.path;
  spec.java_version = java.version;
  spec.main_class = profile.main_class;
  spec.classpath = plan.classpath;
  spec.game_jar = game_jar;
  spec.jvm_args = joined(flatten_arguments(version.arguments.jvm, true, services.profile),
                         flatten_arguments(profile.arguments.jvm, true, services.profile));
  spec.game_args = joined(flatten_arguments(version.arguments.game, true, services.profile),
                          flatten_arguments(profile.arguments.game, true, services.profile));
  spec.asset_index = index_id;
  co_await async::run_blocking(pool, [&] {
    // Every file the download did not give a stamp for is stated (usually
    // only the asset index), the entries built spread over the pool, all
    // done before the record is written; a failure is the first one in the
    // index's order, as one pass would have met it.
    const std::size_t count = listed + plan.asset_objects.size();
    spec.index.resize(count);
    std::vector<std::exception_ptr> failed(count);
    auto entry = [&](std::size_t i) {
      try {
        fs::path path = i < listed ? std::move(index_order[i]) : fs::path(std::move(plan.asset_objects[i - listed]));
        if (const platform::FileStamp* stamp = known_stamp(i)) {
          spec.index[i] = instance::indexed_file(std::move(path), *stamp, std::move(index_sums[i]));
        } else {
          spec.index[i] = instance::indexed_file(std::move(path), std::move(index_sums[i]));
        }
      } catch (...) {
        failed[i] = std::current_exception();
      }
    };
    spread_entries(pool, count, entry);
    for (const std::exception_ptr& error : failed)
      if (error) std::rethrow_exception(error);
    // After the listed files: the natives jars, then what they unpacked to.
    for (const PlannedNatives& natives : plan.natives) {
      const platform::FileStamp* stamp =
          natives.item < stamps.size() && stamps[natives.item] ? &*stamps[natives.item] : nullptr;
      spec.index.push_back(stamp ? instance::indexed_file(natives.unpack.jar, *stamp, natives.sha1)
                                 : instance::indexed_file(natives.unpack.jar, natives.sha1));
    }
    spec.index.insert(spec.index.end(), unpacked.begin(), unpacked.end());
    instance::write_instance_spec(instance_dir, spec);
  });
  co_return spec;
}

asio::awaitable<instance::InstanceSpec> install_instance_files(const InstallServices& services,
                                                               fs::path data_dir, fs::path instance_dir,
                                                               report::JobProgress& progress) {
  if (services.blocking == nullptr) throw Error("the installer needs the blocking pool");
  if (!services.client) throw Error("the installer needs the HTTP client");
  const instance::InstanceMeta meta = co_await async::run_blocking(
      *services.blocking, [&] { return instance::read_instance_meta(instance_dir); });
  std::optional<std::string> loader;
  if (!meta.fabric_loader.empty()) loader = meta.fabric_loader;
  co_return co_await install_version_files(services, std::move(data_dir), instance_dir,
                                           meta.minecraft, std::move(loader), meta.java_override,
                                           progress);
}

}  // namespace tw::version
