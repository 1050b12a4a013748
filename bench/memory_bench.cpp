// Installs the synthetic game version of the install benchmark together with
// one 200 MB archive (fetched through the download engine with its SHA-256,
// as a Java runtime is) into an empty data directory, and prints the peak
// resident memory of this process (VmHWM) before and after: a body must
// never be held whole, so the peak stays far below the archive's size.
// The files are served by a real nginx on 127.0.0.1 (other processes), so
// their bytes are not counted here. Run: tw_bench_memory [archive MB]

#include <malloc.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "async/runtime.hpp"
#include "download/engine.hpp"
#include "support/local_nginx.hpp"
#include "support/digest.hpp"
#include "proc_status.hpp"
#include "support/fixtures.hpp"
#include "synthetic_site.hpp"
#include "version/installer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tw::bench::status_kb;

int main(int argc, char** argv) {
  const std::uint64_t archive_mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  tw::test::TempDir root("tw-bench-memory");
  const fs::path www = root / "www";
  fs::create_directories(www);
  tw::test::LocalNginx nginx(www, root / "nginx");
  const std::string base = nginx.base_url();
  std::string archive_sha256;
  std::uint64_t files = 0, big_bytes = 0;
  const std::uint64_t archive_bytes = archive_mb << 20;
  {
    // Built, written and let go before the measure starts.
    const tw::bench::Site site = tw::bench::build_site(base);
    tw::bench::write_site(site, www);
    files = site.big_download.size();
    big_bytes = site.big_bytes;
    std::string archive(archive_bytes, '\0');
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= archive.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(archive.data() + i, &v, 8);
    }
    archive_sha256 = tw::test::sha256_hex(archive);
    std::ofstream(www / "runtime.tar.gz", std::ios::binary)
        .write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }
  // The site and the archive were built in this process: the peak starts
  // again from here, with the freed heap handed back.
  ::malloc_trim(0);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before_kb = status_kb("VmHWM:");

  cpu_set_t mask;
  CPU_ZERO(&mask);
  const unsigned cores = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
  tw::async::Runtime rt(cores, cores);
  const fs::path data = root / "data";

  tw::version::InstallServices services = tw::bench::site_install_services(base, rt);
  // The runtime archive goes through the engine as the Java download does;
  // unpacking is not what is measured.
  services.java.install_runtime = [&](tw::http::HttpClient client, fs::path data_dir, std::uint32_t)
      -> asio::awaitable<tw::version::JavaInstall> {
    tw::download::DownloadItem item{.size = archive_bytes,
                                    .checksum = tw::download::Checksum::sha256(archive_sha256),
                                    .url = base + "/runtime.tar.gz",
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

  fmt::print("{} files, {:.1f} MB in the big download, plus a {} MB archive ({} on disk), {} cores\n", files,
             static_cast<double>(big_bytes) / 1e6, archive_mb, ec ? 0 : archive_on_disk, cores);
  fmt::print("cold install with the archive: {:.3f} s, {} bytes fetched\n", seconds,
             static_cast<unsigned long long>(progress.bytes));
  fmt::print("peak resident memory (VmHWM): {:.1f} MB before the install, {:.1f} MB after (target under 100 MB)\n",
             before_kb / 1024.0, after_kb / 1024.0);
  rt.stop();
  return after_kb >= 0 && after_kb < 100 * 1024 ? 0 : 2;
}
