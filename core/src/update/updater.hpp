#pragma once
// The launcher's updater: reads one manifest, decides whether it offers an
// update, downloads the package through the download engine and checks its
// signature against the launcher's public key, and installs it over the
// running launcher's files. Every request goes through the shared client with
// a 120-second limit, and only to https addresses (redirects included).
//
// A manifest (`latest.json`) is {"version", "notes", "pub_date", "platforms":
// {"linux-x86_64": {"url", "signature", "sha256"?}, ...}}; the package is a
// gzip-compressed tar of the launcher's installation folder, its program at
// the top level under the running program's name.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http/client.hpp"
#include "update/version.hpp"

namespace tw::update {

inline constexpr std::chrono::seconds kRequestTimeout{120};
// The package is checked only once it is whole, so its length is capped as
// it arrives: a launcher's installation is far smaller.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;

// The key of this build's packages in a manifest's `platforms`.
std::string_view platform_key();

// The signing key this build trusts (the public key file's Base64 text, a
// setting of the build); empty when the build has none, and then nothing
// installs.
std::string_view build_public_key();

struct Update {
  SemVer version;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  std::shared_ptr<const nlohmann::json> raw_json;  // the whole manifest
};

// Whether the manifest's version counts as an update of the running one.
using VersionRule = std::function<bool(const SemVer& running, const SemVer& offered)>;
// The default: strictly newer.
bool newer_only(const SemVer& running, const SemVer& offered);
// Any difference in major, minor, patch, pre-release or build metadata, so
// an older version installs as well.
bool any_difference(const SemVer& running, const SemVer& offered);

struct UpdaterSettings {
  SemVer current;
  std::string public_key;
  std::string endpoint;  // the manifest's address
  std::chrono::milliseconds timeout = kRequestTimeout;
  VersionRule rule = newer_only;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// The running launcher: its installation folder, the program inside it that
// is started again after an install, and that program's arguments.
struct Installation {
  std::filesystem::path folder;
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};
// This process's own. Throws tw::Error when the system does not tell.
Installation running_installation();

// A downloaded package whose signature verified.
struct Package {
  std::filesystem::path file;
  std::string sha256;  // lower-case hex
};

class Updater {
 public:
  // Throws tw::Error when the endpoint is not a URL, or not an https one.
  Updater(http::HttpClient client, UpdaterSettings settings);

  // Reads the manifest: the update when the rule takes its version, none
  // otherwise. Fails as fetch_feed_document does, or with a manifest that
  // does not read (or offers no package for this platform).
  asio::awaitable<std::optional<Update>> check() const;

  // One GET of the package into `target` (its folder made when missing), then
  // its signature checked on `pool`. Fails with "Download request failed with
  // status: {}" on a failure status, the client's or the system's error (a
  // body longer than `max_package_bytes` is cut there: "the download is
  // larger than 256 MiB"), or the signature check's; no file is left at
  // `target` then.
  asio::awaitable<Package> download(const Update& update, asio::thread_pool& pool,
                                    std::filesystem::path target) const;

  // Checks the package's signature again, puts its files in place of the
  // installation's (all of them or, after a failure, none), and calls
  // `restart`, which does not return when it starts the new launcher. Runs
  // on `pool`. Throws what failed; the installation is then as it was.
  asio::awaitable<void> install(const Update& update, const Package& package, const Installation& at,
                                asio::thread_pool& pool, std::function<void()> restart) const;

 private:
  http::HttpClient client_;
  UpdaterSettings settings_;
};

// The file swap of an install: the package unpacked into
// "{folder}/.update-{token}-{n}/new" (the run's token; the swap's folder
// locked by this process until it ends), then each of its top-level entries
// put in place of the installation's entry of that name, the old one kept
// aside in ".../old" until all have moved (the program last). "new" and
// "old" are real folders, held open and checked before every step, and no
// name leaves them. Before the first move a record of the entries goes
// beside them: from then on the new set is whole, and a swap cut short by a
// kill is finished at the next start, else there is nothing to undo. A plain
// file is linked aside rather than moved, so the installation never lacks
// it. After a failure every moved entry goes back.
// `at_step` is called before each step, numbered from 0, for tests that stop
// the swap there as a kill would.
void replace_installation(const std::filesystem::path& package, const Installation& at,
                          const std::function<void(int step)>& at_step = {});

// A fresh name in `cache` for the package of one install of this process.
std::filesystem::path package_file(const std::filesystem::path& cache);

// At start-up: every swap in `folder` whose launcher is dead (its lock free)
// is finished (undone when finishing fails), and the packages in `cache` of
// ended runs are removed; the caller holds the lock of the data folder that
// `cache` is in. A live launcher's, and anything not named and placed as
// these are, is left alone. Never fails.
void recover_interrupted_update(const std::filesystem::path& folder, const std::filesystem::path& cache) noexcept;
// The same for the installation `where` gives, or this process's own when it
// is empty (and nothing there when the system does not tell).
void recover_interrupted_update(const std::function<Installation()>& where,
                                const std::filesystem::path& cache) noexcept;

// The package digest the manifest gives: the `sha256` of the first entry of
// `platforms` (in key order) whose `url` is the update's download address,
// ASCII letters lower-cased and nothing trimmed; none without one.
std::optional<std::string> release_platform_entry(const Update& update);

}  // namespace tw::update
