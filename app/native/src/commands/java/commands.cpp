/*
 * Lists the Java runtimes found in the data directory and starts the download of another as a job.
 * The command checks for an HTTP client, then hands a coroutine its own copies of what it needs,
 * and the job ends with the installed version.
 */
#include "commands/java/commands.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/jobs.hpp"
#include "async/runtime.hpp"
#include "http/client.hpp"
#include "java/discovery.hpp"
#include "java/download.hpp"

namespace tw::app {
namespace {

struct InstalledJava {
  std::string version;
};
TW_RECORD(InstalledJava, TW_REQ(version))

std::vector<java::JavaRuntimeEntry> java_runtimes(CommandContext ctx) {
  std::vector<java::JavaRuntimeEntry> out;
  for (const auto& install : java::list_java_runtimes(ctx.state.data_root)) out.push_back(java::runtime_entry(install));
  return out;
}

// The download reports into the engine's own private record, so the job's
// counters stay at zero.
asio::awaitable<InstalledJava> install_java_task(http::HttpClient client, asio::thread_pool& pool,
                                                 std::filesystem::path data, std::uint32_t major,
                                                 java::JavaDownloadOptions options) {
  // Only the version is kept from the install's result, as that is all InstalledJava carries.
  auto install = co_await java::install_java_runtime(std::move(client), pool, std::move(data), major, std::move(options));
  co_return InstalledJava{std::move(install.version)};
}

Job<InstalledJava> install_java(CommandContext ctx, std::uint32_t major) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  // Must precede spawn_job, whose lambda dereferences the client.
  if (!state.web_client) throw Error("the HTTP client is not available");
  return spawn_job(state.jobs, app, fmt::format("Getting Java {}", major), [&](std::shared_ptr<JobProgress>) {
    // The task outlives this call, so it takes the client, path and options by value; the pool is
    // a reference to the runtime's own and has to outlast the job.
    return install_java_task(*state.web_client, app.runtime->blocking(), state.data_root, major,
                             {.adoptium = state.endpoints.adoptium});
  });
}

}  // namespace

// The listing reads the disk and so is a blocking command; the install only starts a job.
void register_java_commands(CommandTable& table) {
  table.add({
      blocking_command<&java_runtimes>("java_runtimes", {}),
      async_command<&install_java>("install_java", {"major"}),
  });
}

}  // namespace tw::app
