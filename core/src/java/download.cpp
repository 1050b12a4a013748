#include "java/download.hpp"

#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "async/acquire.hpp"
#include "async/await.hpp"
#include "base/error.hpp"
#include "download/engine.hpp"
#include "files/data_dir.hpp"
#include "files/shared_files_lock.hpp"
#include "java/unpack.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::java {
namespace {

namespace fs = std::filesystem;

constexpr int kMoveAttempts = 20;

bool anything_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Removes whatever is at `p`; the system's error for the first thing that
// could not be removed when some of it stays.
void remove_tree(const fs::path& p) {
  std::error_code failure;
  if (!platform::remove_tree(p, failure)) throw sys_error(failure.value());
}

}  // namespace

asio::awaitable<JavaInstall> install_java_runtime(http::HttpClient client, asio::thread_pool& pool, fs::path data_dir,
                                                  std::uint32_t major, JavaDownloadOptions options) {
  // Held to the end, so the storage clean-up never takes the archive or the
  // runtime being unpacked.
  auto shared_files = co_await files::shared_files_lock().share();
  const version::PlatformProfile& profile = *options.profile;
  const std::string address =
      options.adoptium + fmt::format("/v3/assets/latest/{}/hotspot?architecture={}&image_type=jre&os={}&vendor=eclipse",
                                     major, profile.adoptium_arch, profile.adoptium_os);
  const auto assets = co_await download::fetch_json<std::vector<Asset>>(client, address, download::Attempts::like_files);
  if (assets.empty())
    throw make_error("no Temurin {} JRE for {} {}", major, profile.adoptium_os, profile.adoptium_arch)
        .with_kind(ErrorKind::no_java)
        .with_java(std::to_string(major))
        .with_system(fmt::format("{} {}", profile.adoptium_os, profile.adoptium_arch));
  const Package package = assets.front().binary.package;
  const fs::path runtimes = files::runtimes_dir(data_dir);
  const fs::path target = runtimes / fmt::format("temurin-{}", major);

  auto permit = co_await async::acquire(java_install_lock());

  if (auto exe = find_java_home(target, profile)) co_return java_install_from_exe(*exe);
  if (anything_at(target)) {
    tw::context(fmt::format("removing the damaged Java in {}", target.string()), [&] { remove_tree(target); });
  }
  // The name comes from the API and becomes a path in `runtimes`.
  if (!files::is_safe_id(package.name))
    throw make_error("the Java package name \"{}\" is not a plain file name", package.name);

  // Named after the runtime, not the package: what a killed install leaves
  // is then known as its own at the next start.
  const fs::path archive = runtimes / archive_name(target.filename().native(), package.name);
  // Named rather than built in the call: g++ 12 destroys aggregate
  // temporaries inside a co_await expression twice.
  download::DownloadItem item{.size = package.size,
                              .checksum = download::Checksum::sha256(package.checksum),
                              .url = package.link,
                              .path = archive};
  const fs::path partial = runtimes / unpack_folder_name(target.filename().native());
  std::exception_ptr failure;
  try {
    co_await download::download_file(client, pool, std::move(item));

    if (anything_at(partial)) remove_tree(partial);
    auto unpack = [archive, partial] { unpack_java_archive(archive, partial); };
    co_await async::run_blocking(pool, std::move(unpack));
    std::error_code ignored;
    fs::remove(archive, ignored);

    if (!find_java_home(partial, profile)) throw Error("the downloaded Java is missing files");
    for (int attempt = 1;; ++attempt) {
      std::error_code ec;
      fs::rename(partial, target, ec);
      if (!ec) break;
      if (attempt == kMoveAttempts) throw sys_error(ec.value(), fmt::format("moving Java into {}", target.string()));
      co_await async::sleep_for(options.move_pause);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // What the failed install made goes with it, still under the lock: left
    // for the next start, a disk it filled stays full and every later write
    // fails.
    auto remove_parts = [archive, partial] {
      platform::remove_file(archive);
      platform::remove_tree(partial);
    };
    co_await async::run_blocking(pool, std::move(remove_parts));
    std::rethrow_exception(failure);
  }

  auto exe = find_java_home(target, profile);
  if (!exe) throw Error("java not found after unpacking the runtime");
  co_return java_install_from_exe(*exe);
}

version::JavaSource java_source(asio::thread_pool& pool, JavaDownloadOptions options) {
  return {
      .from_program = [](const fs::path& program) { return java_install_from_exe(program); },
      .install_runtime =
          [&pool, options](http::HttpClient client, fs::path data_dir, std::uint32_t major) {
            return install_java_runtime(std::move(client), pool, std::move(data_dir), major, options);
          },
  };
}

}  // namespace tw::java
