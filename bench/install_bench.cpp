// Installs a synthetic game version (60 libraries, 4,000 asset objects of
// 1-64 KiB) from a local server into an empty data directory and then into
// the complete one, and compares the cold install with a plain parallel
// fetch of the same files through curl's own multi interface at the same
// concurrency (written to files, and dropped). Run it pinned to two cores: taskset -c 0,1 tw_bench_install

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <asio.hpp>

#include "async/runtime.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "synthetic_site.hpp"
#include "version/installer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConcurrency = 48;  // what the installer uses for its big download

using tw::bench::Site;

struct Slot {
  std::string url;
  FILE* out = nullptr;  // none: bodies are counted and dropped
  std::uint64_t* received = nullptr;
};

std::size_t take_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& slot = *static_cast<Slot*>(user);
  *slot.received += size * n;
  if (slot.out != nullptr) return std::fwrite(data, size, n, slot.out) * size;
  return size * n;
}

// The baseline: the same files with curl's multi interface, kConcurrency
// transfers at a time on reused connections; each body either written to
// its own file (as a plain parallel download does) or dropped.
double raw_fetch_seconds(const tw::test::FakeHttpServer& server, const Site& site,
                         const fs::path* into) {
  CURLM* multi = curl_multi_init();
  std::deque<std::string> queue(site.big_download.begin(), site.big_download.end());
  std::vector<Slot> slots(kConcurrency);
  std::uint64_t received = 0;
  int running = 0;
  auto start_next = [&](CURL* easy, Slot& slot) {
    const std::string path = queue.front();
    queue.pop_front();
    slot.url = server.url(path);
    if (into != nullptr) {
      const fs::path target = *into / path.substr(1);
      fs::create_directories(target.parent_path());
      slot.out = std::fopen(target.c_str(), "wb");
    }
    curl_easy_setopt(easy, CURLOPT_URL, slot.url.c_str());
    curl_multi_add_handle(multi, easy);
  };
  std::vector<CURL*> easies;
  const auto t0 = Clock::now();
  for (int i = 0; i < kConcurrency && !queue.empty(); ++i) {
    CURL* easy = curl_easy_init();
    slots[i].received = &received;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &take_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &slots[i]);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &slots[i]);
    easies.push_back(easy);
    start_next(easy, slots[i]);
  }
  do {
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      Slot* slot = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
      curl_multi_remove_handle(multi, easy);
      if (slot->out != nullptr) std::fclose(std::exchange(slot->out, nullptr));
      if (!queue.empty()) {
        start_next(easy, *slot);
        ++running;
      }
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (running > 0 || !queue.empty());
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (CURL* e : easies) curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
  if (received != site.big_bytes) std::fprintf(stderr, "raw fetch got %llu bytes of %llu\n",
                                              static_cast<unsigned long long>(received),
                                              static_cast<unsigned long long>(site.big_bytes));
  return seconds;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tw::test::FakeHttpServer server;
  const Site site = tw::bench::build_site(server);
  server.route_prefix("GET", "/", [&site](const tw::test::RecordedRequest& r) {
    const auto f = site.files.find(r.path);
    return f == site.files.end() ? tw::test::Reply::text("", 404) : tw::test::Reply::text(f->second);
  });

  tw::test::TempDir root("tw-bench");
  // As many threads as the launcher would start on a machine with the cores
  // this process may use (hardware_concurrency ignores a taskset mask).
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const unsigned cores = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
  tw::async::Runtime rt(cores, cores);
  tw::version::InstallServices services;
  services.endpoints.version_manifest = server.url("/mc/game/version_manifest_v2.json");
  services.endpoints.asset_store = server.url("/assets");
  services.endpoints.fabric_meta = server.url("/v2");
  services.endpoints.fabric_maven = server.url("/maven/");
  services.blocking = &rt.blocking();
  services.client = tw::http::http_client();
  services.java.install_runtime = [](tw::http::HttpClient, fs::path, std::uint32_t)
      -> asio::awaitable<tw::version::JavaInstall> {
    co_return tw::version::JavaInstall{"/usr/bin/java", "21.0.5"};
  };

  auto install = [&](const fs::path& data) {
    tw::report::JobProgress progress;
    const auto t0 = Clock::now();
    asio::co_spawn(rt.executor(),
                   tw::version::install_version_files(services, data, data / "instances/bench", "bench",
                                                      std::nullopt, std::nullopt, progress),
                   asio::use_future)
        .get();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };

  const std::size_t files = site.big_download.size();
  const double mb = static_cast<double>(site.big_bytes) / 1e6;
  fmt::print("{} files, {:.1f} MB in the big download, {} at a time, {} cores\n", files, mb, kConcurrency,
             cores);

  // Rounds alternate the three runs, each into fresh folders; the best of
  // each counts, so a stray stall on the machine does not decide.
  constexpr int kRounds = 3;
  double raw_memory = 1e9, raw = 1e9, cold = 1e9, warm = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path raw_dir = root / fmt::format("raw{}", round);
    const fs::path data = root / fmt::format("data{}", round);
    raw_memory = std::min(raw_memory, raw_fetch_seconds(server, site, nullptr));
    raw = std::min(raw, raw_fetch_seconds(server, site, &raw_dir));
    cold = std::min(cold, install(data));
    warm = std::min(warm, install(data));
  }
  auto line = [&](const char* what, double s) {
    fmt::print("{:<26}: {:7.3f} s  {:8.0f} files/s  {:7.1f} MB/s\n", what, s, files / s, mb / s);
  };
  line("raw curl multi, to memory", raw_memory);
  line("raw curl multi, to files", raw);
  line("cold install", cold);
  fmt::print("{:<26}: {:7.3f} s  {:8.0f} files/s\n", "warm re-check", warm, files / warm);
  fmt::print("cold install / raw fetch to files  = {:.2f} (target at most 1.3)\n", cold / raw);
  fmt::print("cold install / raw fetch to memory = {:.2f}\n", cold / raw_memory);
  fmt::print("warm re-check = {:.3f} s for {} files (target under 1 s)\n", warm, files);
  rt.stop();
  curl_global_cleanup();
  return 0;
}
