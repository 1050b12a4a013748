// Installs the synthetic game version of the install benchmark together with
// one 200 MB archive (fetched through the download engine with its SHA-256,
// as a Java runtime is) into an empty data directory, and prints the peak
// resident memory of this process (VmHWM) before and after: a body must
// never be held whole, so the peak stays far below the archive's size.
// The files are served by a child process, so their bytes are not counted
// here. Run: tw_bench_memory [archive MB]

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <asio.hpp>

#include "async/runtime.hpp"
#include "download/engine.hpp"
#include "support/fixtures.hpp"
#include "synthetic_site.hpp"
#include "version/installer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// kB of the named line of /proc/self/status.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(key) + 1);
  }
  return -1;
}

struct Served {
  std::string base;  // the child's server
  std::string archive_sha256;
  std::uint64_t archive_bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t big_bytes = 0;
};

// The child: builds the site and the archive, serves them, and tells the
// parent where; it ends when the parent closes its end of `stop`.
[[noreturn]] void serve(int report, int stop, std::uint64_t archive_mb) {
  tw::test::FakeHttpServer server;
  tw::bench::Site site = tw::bench::build_site(server);
  std::string archive(archive_mb << 20, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= archive.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(archive.data() + i, &v, 8);
  }
  const std::string sha = tw::test::sha256_hex(archive);
  site.files["/runtime.tar.gz"] = std::move(archive);
  server.route_prefix("GET", "/", [&site](const tw::test::RecordedRequest& r) {
    const auto f = site.files.find(r.path);
    return f == site.files.end() ? tw::test::Reply::text("", 404) : tw::test::Reply::text(f->second);
  });
  const std::string line = fmt::format("{} {} {} {} {}\n", server.base_url(), sha, archive_mb << 20,
                                       site.big_download.size(), site.big_bytes);
  if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(1);
  ::close(report);
  char c;
  while (::read(stop, &c, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t archive_mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  int report[2], stop[2];
  if (::pipe(report) != 0 || ::pipe(stop) != 0) return 1;
  // Before any thread of this process exists.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(stop[1]);
    serve(report[1], stop[0], archive_mb);
  }
  ::close(report[1]);
  ::close(stop[0]);
  std::string line;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
  Served served;
  {
    char base[256], sha[128];
    unsigned long long bytes = 0, files = 0, big = 0;
    if (std::sscanf(line.c_str(), "%255s %127s %llu %llu %llu", base, sha, &bytes, &files, &big) != 5) return 1;
    served = {base, sha, bytes, files, big};
  }
  const long before_kb = status_kb("VmHWM:");

  cpu_set_t mask;
  CPU_ZERO(&mask);
  const unsigned cores = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
  tw::async::Runtime rt(cores, cores);
  tw::test::TempDir root("tw-bench-memory");
  const fs::path data = root / "data";

  tw::version::InstallServices services;
  services.endpoints.version_manifest = served.base + "/mc/game/version_manifest_v2.json";
  services.endpoints.asset_store = served.base + "/assets";
  services.endpoints.fabric_meta = served.base + "/v2";
  services.endpoints.fabric_maven = served.base + "/maven/";
  services.blocking = &rt.blocking();
  // The runtime archive goes through the engine as the Java download does;
  // unpacking is not what is measured.
  services.java.install_runtime = [&](tw::http::HttpClient client, fs::path data_dir, std::uint32_t)
      -> asio::awaitable<tw::version::JavaInstall> {
    tw::download::DownloadItem item{.size = served.archive_bytes,
                                    .checksum = tw::download::Checksum::sha256(served.archive_sha256),
                                    .url = served.base + "/runtime.tar.gz",
                                    .path = data_dir / "runtimes" / "runtime.tar.gz"};
    co_await tw::download::download_file(std::move(client), rt.blocking(), std::move(item));
    co_return tw::version::JavaInstall{"/usr/bin/java", "21.0.5"};
  };

  tw::report::JobProgress progress;
  const auto t0 = Clock::now();
  asio::co_spawn(rt.executor(),
                 tw::version::install_version_files(services, data, data / "instances/bench", "bench", std::nullopt,
                                                    std::nullopt, progress),
                 asio::use_future)
      .get();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long after_kb = status_kb("VmHWM:");
  std::error_code ec;
  const auto archive_on_disk = fs::file_size(data / "runtimes" / "runtime.tar.gz", ec);

  fmt::print("{} files, {:.1f} MB in the big download, plus a {} MB archive ({} on disk), {} cores\n", served.files,
             static_cast<double>(served.big_bytes) / 1e6, archive_mb, ec ? 0 : archive_on_disk, cores);
  fmt::print("cold install with the archive: {:.3f} s, {} bytes fetched\n", seconds,
             static_cast<unsigned long long>(progress.bytes));
  fmt::print("peak resident memory (VmHWM): {:.1f} MB before the install, {:.1f} MB after (target under 100 MB)\n",
             before_kb / 1024.0, after_kb / 1024.0);
  rt.stop();
  ::close(stop[1]);
  ::waitpid(child, nullptr, 0);
  return after_kb >= 0 && after_kb < 100 * 1024 ? 0 : 2;
}
