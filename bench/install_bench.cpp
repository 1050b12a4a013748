// Installs a synthetic game version (60 libraries, 4,000 asset objects of
// 1-64 KiB, 166 MB) served by a real nginx on 127.0.0.1 into an empty data
// directory and then re-checks the complete one, and compares the cold
// install with a plain parallel fetch of the same files through curl's own
// multi interface at the same concurrency, each body written to its own
// file. Both run over HTTP/1.1 and over HTTP/2 with TLS (a test CA's
// certificate; the raw fetch multiplexes as curl's own parallel mode does),
// side by side. Rounds alternate which of the two goes first; the medians
// of the rounds and their ratios are printed, wall and CPU time (user +
// system of this process). Run: tw_bench_install [rounds] [cold|raw|both]
// [h1|h2|all]; with "cold" or "raw" only that one runs (no re-check), for a
// profiler.

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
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
#include "support/fixtures.hpp"
#include "support/local_nginx.hpp"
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
// transfers at a time on reused connections (over HTTP/2 multiplexed on
// one, waiting for it as curl's parallel mode does); each body either
// written to its own file (as a plain parallel download does) or dropped.
double raw_fetch_seconds(const std::string& base, const fs::path& ca_file, const Site& site, const fs::path* into) {
  CURLM* multi = curl_multi_init();
  std::deque<std::string> queue(site.big_download.begin(), site.big_download.end());
  std::vector<Slot> slots(kConcurrency);
  std::uint64_t received = 0;
  int running = 0;
  auto start_next = [&](CURL* easy, Slot& slot) {
    const std::string path = queue.front();
    queue.pop_front();
    slot.url = base + path;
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
    if (!ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
      curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    }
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

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Minor page faults of this process so far: fresh memory is costly to touch
// on a virtual machine, and the raw fetch touches little.
long page_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char buf[128] = {};
  if (f != nullptr) {
    if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = 0;
    std::fclose(f);
  }
  std::string s(buf);
  // The three averages only.
  std::size_t cut = 0;
  for (int spaces = 0; cut < s.size() && spaces < 3; ++cut)
    if (s[cut] == ' ') ++spaces;
  return s.substr(0, cut > 0 ? cut - 1 : 0);
}

struct Run {
  double wall = 0;
  double cpu = 0;
  long faults = 0;
};

template <class F>
Run timed(F&& f) {
  const double c0 = cpu_seconds();
  const long f0 = page_faults();
  const auto t0 = Clock::now();
  f();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - c0, page_faults() - f0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
  double raw = 0, raw_cpu = 0, cold = 0, cold_cpu = 0, warm = 0, warm_cpu = 0;
};

// The rounds of one protocol against its own server; `label` names it.
Medians run_protocol(const char* label, const tw::test::LocalNginx& nginx, const fs::path& root, int rounds,
                     bool cold_only, bool raw_only, unsigned cores) {
  const fs::path www = root / "www";
  const std::string base = nginx.base_url();
  const Site site = tw::bench::build_site(base);
  tw::bench::write_site(site, www);
  tw::async::Runtime rt(cores, cores);
  tw::version::InstallServices services = tw::bench::site_install_services(base, rt, nginx.ca_file());
  services.java.install_runtime = [](tw::http::HttpClient, fs::path, std::uint32_t)
      -> asio::awaitable<tw::version::JavaInstall> {
    co_return tw::version::JavaInstall{"/usr/bin/java", "21.0.5"};
  };
  auto install = [&](const fs::path& data) {
    tw::report::JobProgress progress;
    asio::co_spawn(rt.executor(),
                   tw::version::install_version_files(services, data, data / "instances/bench", "bench",
                                                      std::nullopt, std::nullopt, progress),
                   asio::use_future)
        .get();
    return progress.bytes.load();
  };

  const std::size_t files = site.big_download.size();
  const double mb = static_cast<double>(site.big_bytes) / 1e6;
  fmt::print("{}: nginx at {} (pid {}); {} files, {:.1f} MB in the big download, {} at a time, {} cores\n", label,
             base, nginx.pid(), files, mb, kConcurrency, cores);
  fmt::print("load average before: {}\n", load_average());

  // Each round runs the raw fetch and the cold install into fresh folders,
  // the two in turn going first, then re-checks the complete install.
  std::vector<double> raw_wall, raw_cpu, cold_wall, cold_cpu, warm_wall, warm_cpu;
  for (int round = 0; round < rounds; ++round) {
    const fs::path raw_dir = root / fmt::format("raw{}", round);
    const fs::path data = root / fmt::format("data{}", round);
    Run raw, cold;
    auto run_raw = [&] { raw = timed([&] { raw_fetch_seconds(base, nginx.ca_file(), site, &raw_dir); }); };
    std::uint64_t fetched = 0;
    auto run_cold = [&] { cold = timed([&] { fetched = install(data); }); };
    if (raw_only || cold_only) {
      // One side alone, for a profile that holds nothing else.
      const char* side = raw_only ? "raw" : "cold";
      raw_only ? run_raw() : run_cold();
      const Run& run = raw_only ? raw : cold;
      fmt::print("round {}: {} {:.3f} s ({:.3f} s CPU, {} page faults)  load {}\n", round + 1, side, run.wall, run.cpu,
                 run.faults, load_average());
      fs::remove_all(raw_only ? raw_dir : data);
      continue;
    }
    if (round % 2 == 0) {
      run_raw();
      run_cold();
    } else {
      run_cold();
      run_raw();
    }
    if (fetched != site.big_bytes) fmt::print(stderr, "the install fetched {} bytes\n", fetched);
    const Run warm = timed([&] { install(data); });
    fmt::print("round {}: raw {:.3f} s ({:.3f} s CPU, {} faults)  cold {:.3f} s ({:.3f} s CPU, {} faults)  re-check "
               "{:.3f} s ({:.3f} s CPU)  load {}\n",
               round + 1, raw.wall, raw.cpu, raw.faults, cold.wall, cold.cpu, cold.faults, warm.wall, warm.cpu,
               load_average());
    raw_wall.push_back(raw.wall);
    raw_cpu.push_back(raw.cpu);
    cold_wall.push_back(cold.wall);
    cold_cpu.push_back(cold.cpu);
    warm_wall.push_back(warm.wall);
    warm_cpu.push_back(warm.cpu);
    fs::remove_all(raw_dir);
    fs::remove_all(data);
  }
  rt.stop();
  return {median(raw_wall), median(raw_cpu), median(cold_wall), median(cold_cpu), median(warm_wall),
          median(warm_cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string side = argc > 2 ? argv[2] : "both";
  const std::string protocols = argc > 3 ? argv[3] : "all";
  const bool cold_only = side == "cold";
  const bool raw_only = side == "raw";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tw::test::TempDir root("tw-bench");

  // As many threads as the launcher would start on a machine with the cores
  // this process may use (hardware_concurrency ignores a taskset mask).
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const unsigned cores = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;

  struct Protocol {
    const char* label;
    bool http2;
    Medians m;
    std::size_t files = 0;
    double mb = 0;
  };
  std::vector<Protocol> runs;
  if (protocols != "h2") runs.push_back({"HTTP/1.1", false, {}});
  if (protocols != "h1") runs.push_back({"HTTP/2 over TLS", true, {}});
  for (Protocol& p : runs) {
    const fs::path dir = root / (p.http2 ? "h2" : "h1");
    fs::create_directories(dir / "www");
    tw::test::LocalNginx nginx(dir / "www", dir / "nginx", tw::test::NginxOptions{.http2 = p.http2});
    p.m = run_protocol(p.label, nginx, dir, rounds, cold_only, raw_only, cores);
    const Site site = tw::bench::build_site(nginx.base_url());
    p.files = site.big_download.size();
    p.mb = static_cast<double>(site.big_bytes) / 1e6;
  }
  if (cold_only || raw_only) {
    curl_global_cleanup();
    return 0;
  }

  fmt::print("medians of {} rounds:\n", rounds);
  for (const Protocol& p : runs) {
    const Medians& m = p.m;
    auto line = [&](const char* what, double s, double cpu) {
      fmt::print("{:<16} {:<26}: {:7.3f} s  {:7.3f} s CPU  {:8.0f} files/s  {:7.1f} MB/s\n", p.label, what, s, cpu,
                 p.files / s, p.mb / s);
    };
    line("raw curl multi, to files", m.raw, m.raw_cpu);
    line("cold install", m.cold, m.cold_cpu);
    fmt::print("{:<16} {:<26}: {:7.3f} s  {:7.3f} s CPU  {:8.0f} files/s\n", p.label, "warm re-check", m.warm,
               m.warm_cpu, p.files / m.warm);
    fmt::print("{:<16} cold install / raw fetch, wall = {:.2f} (target at most 1.2)\n", p.label, m.cold / m.raw);
    fmt::print("{:<16} cold install / raw fetch, CPU  = {:.2f} (target at most 1.5)\n", p.label,
               m.cold_cpu / m.raw_cpu);
    fmt::print("{:<16} warm re-check = {:.3f} s for {} files (target under 0.25 s)\n", p.label, m.warm, p.files);
  }
  fmt::print("load average after: {}\n", load_average());
  curl_global_cleanup();
  return 0;
}
