/*
 * Moves an existing instance to a given Fabric Loader version: the text is checked, the record
 * read, the files installed and the loader written back. The first read takes no lock and serves
 * only to learn the Minecraft version and Java override. File work on the record runs on the
 * services' blocking pool while the coroutine waits.
 */
#include "setup/fabric_loader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "async/await.hpp"
#include "base/error.hpp"
#include "base/label.hpp"
#include "files/data_dir.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"

namespace tw::setup {

bool is_loader_version(std::string_view v) {
  // The ranges are plain ASCII and ignore the locale, so a byte of a non-ASCII letter fails them
  // all.
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-' || c == '_';
  });
}

asio::awaitable<FabricLoaderResult> switch_fabric_loader(version::InstallServices services,
                                                         std::filesystem::path data_dir, instance::RecordLocks& locks,
                                                         std::string id, std::string loader,
                                                         std::shared_ptr<report::JobProgress> progress) {
  // "0.16.9" passes, while "../x" stops at the slash. The refused text is escaped because it may
  // hold control characters.
  if (!is_loader_version(loader)) throw Error(fmt::format("{} is not a Fabric Loader version", text::escape_controls(loader)));
  const std::filesystem::path folder = files::instance_dir(data_dir, id);
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta meta = co_await async::run_blocking(*services.blocking, std::move(read));
  std::optional<std::string> wanted = loader;
  const instance::InstanceSpec spec = co_await version::install_version_files(
      services, data_dir, folder, meta.minecraft, std::move(wanted), meta.java_override, *progress);
  // The install took a while: re-read under the lock and set only the loader,
  // so changes made meanwhile stay.
  auto write = [&locks, &data_dir, &id, installed = spec.fabric_loader] {
    // The references stay valid because the coroutine's frame waits for this work; `locks` is the
    // caller's and must outlive the whole job.
    instance::update_instance_meta(locks, data_dir, id,
                                   [&](instance::InstanceMeta& m) { m.fabric_loader = installed; });
  };
  co_await async::run_blocking(*services.blocking, std::move(write));
  co_return FabricLoaderResult{spec.fabric_loader, id};
}

}  // namespace tw::setup
