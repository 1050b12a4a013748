// Installs a synthetic game version (60 libraries, 4,000 asset objects of
// 1-64 KiB, 166 MB) served by a real nginx on 127.0.0.1 into an empty data
// directory and then re-checks the complete one, and compares the cold
// install with curl's own command-line parallel fetch of the same files
// (`curl -Z --parallel-max 48`, each body to its own file), the anchor a
// user would reach for. Both run over HTTP/1.1 and over HTTP/2 with TLS (a
// test CA's certificate; curl multiplexes on one connection as it does by
// default with -Z), side by side. Rounds alternate which of the two goes
// first; each line and the medians carry the load average, and the ratios
// compare wall time and CPU time (user + system: this process's for the
// install, the curl child's from wait4 for the anchor); the cold install's
// CPU time is also compared with curl's and an eight-thread SHA-1 of the
// files curl wrote together (tw_sha1tree, bench/sha1tree.c), and the re-check
// with that SHA-1 of the installed tree, the two in turn going first. Run:
// tw_bench_install [rounds] [cold|raw|warm|both] [h1|h2|all]; with "cold" or
// "raw" only that one runs (no re-check), "warm" one install and then only
// re-checks beside the SHA-1 of the tree, for a profiler; "fresh" one install
// and then re-checks each by a new process (this program, "recheck-one"),
// once at once after its start and once as the first Play after a start
// (when the start-up's CA store load has ended). TW_BENCH_THREADS=N sizes
// the runtime and the blocking pool at N threads in place of the
// launcher's own sizing. Built with -DTW_BENCH_BEFORE against the client
// before the CA store was read at start (no load to post).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "async/runtime.hpp"
#include "platform/cores.hpp"
#include "support/fixtures.hpp"
#include "support/local_nginx.hpp"
#include "synthetic_site.hpp"
#include "version/installer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConcurrency = 48;  // what the installer uses for its big download
// A cold round meets the goal at no more wall time than curl's and at most
// this much CPU time over curl's and the SHA-1 of its files together.
constexpr double kCpuGoal = 1.15;

using tw::bench::Site;

extern "C" char** environ;

struct Run {
  double wall = 0;
  double cpu = 0;
  long faults = 0;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Waits for the child `pid` started at `t0`: its wall time, and its CPU
// time and page faults from wait4; says so when it did not end well.
Run waited(pid_t pid, Clock::time_point t0, const char* name) {
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Run run{std::chrono::duration<double>(Clock::now() - t0).count(),
          seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_minflt};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fmt::print(stderr, "{} ended with status {}\n", name, status);
  return run;
}

// The anchor: curl's command-line parallel fetch of the big download into
// `into`, kConcurrency transfers at a time, every body checked against the
// site's afterwards (not timed). Its wall time, and its CPU time and page
// faults from wait4. The folders are made beforehand.
Run curl_fetch(const std::string& base, const fs::path& ca_file, const Site& site, const fs::path& into, bool http2,
               const fs::path& config) {
  {
    // One url/output pair per file; quoted values, and no path of the site
    // holds a quote or a backslash.
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    for (const std::string& path : site.big_download)
      out << "url = \"" << base << path << "\"\noutput = \"" << (into / path.substr(1)).native() << "\"\n";
    if (!out) throw std::runtime_error("cannot write " + config.native());
  }
  // The folders first, untimed: --create-dirs makes every step of every
  // file's folder again (a failed mkdir each), work the install does once
  // per folder, so the anchor would carry a cost of its own.
  std::set<fs::path> folders;
  for (const std::string& path : site.big_download) folders.insert((into / path.substr(1)).parent_path());
  for (const fs::path& folder : folders) fs::create_directories(folder);
  const std::string parallel = std::to_string(kConcurrency);
  std::vector<std::string> args = {"curl", "-q", "--no-progress-meter", "--fail", "--noproxy", "*",
                                   "-Z", "--parallel-max", parallel, http2 ? "--http2" : "--http1.1",
                                   "-K", config.native()};
  if (!ca_file.empty()) {
    args.push_back("--cacert");
    args.push_back(ca_file.native());
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto t0 = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start curl");
  Run run = waited(pid, t0, "curl");

  std::size_t bad = 0;
  std::string got;
  for (const std::string& path : site.big_download) {
    std::ifstream in(into / path.substr(1), std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (got != site.files.at(path)) ++bad;
  }
  if (bad > 0) fmt::print(stderr, "curl: {} of {} files missing or wrong\n", bad, site.big_download.size());
  return run;
}

// The SHA-1 of every file below `folder`, eight threads at once, in a
// process of its own (bench/sha1tree.c): the anchor of the re-check, and
// added to curl's for the cold install's CPU. Its wall and CPU time from
// wait4; the pages are in the cache, as for the re-check.
Run sha1_tree(const fs::path& folder) {
  std::string program = TW_SHA1TREE, dir = folder.native(), threads = "8";
  char* argv[] = {program.data(), dir.data(), threads.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) throw std::runtime_error("cannot start " + program);
  return waited(pid, t0, "sha1tree");
}

// How a new process's re-check starts. `at_once`: the re-check right after
// the start-up posted the CA store's load, so its first TLS connection waits
// for that load to end. `after_start`: when the start-up's load has ended,
// as a launcher's first Play comes: the window and the page take far longer
// to come up than the load (see bench/README.md), so the re-check meets
// the store ready.
enum class Start { at_once, after_start };

// A new process's re-check as its parent sees it: the whole process from
// spawn to exit (wall from here, CPU from wait4), its start-up (spawn until
// the re-check begins) and the re-check itself (wall and CPU as the child
// measured them, from its begin to its end).
struct FreshRun {
  Run whole;
  double startup = 0;
  double recheck = 0;
  double recheck_cpu = 0;
};

double cpu_seconds();

// A re-check of the install in `data` by a new process (this program with
// "recheck-one"). The child writes its figures to a pipe: the steady clock
// at the re-check's begin and end (the same clock as this process's), and
// its CPU time over the re-check.
FreshRun fresh_recheck(const std::string& base, const fs::path& ca_file, const fs::path& data, Start start) {
  std::string program = "/proc/self/exe", mode = "recheck-one", url = base, ca = ca_file.native(),
              dir = data.native(), when = start == Start::at_once ? "at-once" : "after-start";
  char* argv[] = {program.data(), mode.data(), url.data(), ca.data(), dir.data(), when.data(), nullptr};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (started != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start a re-check");
  }
  // A few numbers; anything past 4 KiB is not this program's.
  std::string said;
  char buf[512];
  for (ssize_t n; said.size() < 4096 && ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));)
    if (n > 0) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  FreshRun run;
  run.whole = waited(pid, t0, "re-check");
  long long begin = 0, end = 0;
  double cpu = 0;
  if (std::sscanf(said.c_str(), "%lld %lld %lf", &begin, &end, &cpu) != 3) {
    fmt::print(stderr, "re-check: no figures\n");
    return run;
  }
  const long long spawned = std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
  run.startup = static_cast<double>(begin - spawned) / 1e9;
  run.recheck = static_cast<double>(end - begin) / 1e9;
  run.recheck_cpu = cpu;
  return run;
}

// The child's side: what a launcher does from its start to a re-check of
// an installed version: a runtime sized as the launcher sizes it, the CA
// store's load posted to its blocking pool as the launcher's start posts
// it, the client built, then the re-check, at once or once the load has
// ended (`when`). Writes the steady clock's nanoseconds at the re-check's
// begin and end and its CPU seconds to standard output.
int recheck_one(const std::string& base, const fs::path& ca_file, const fs::path& data, const std::string& when) {
  tw::async::Runtime rt;
  auto loaded = std::make_shared<std::promise<void>>();
  std::future<void> load_done = loaded->get_future();
#ifndef TW_BENCH_BEFORE
  asio::post(rt.blocking(), [loaded] {
    tw::http::load_trust_store();
    loaded->set_value();
  });
#else
  // The client before the store was read at start: libcurl parsed the
  // bundle at the first TLS connection.
  loaded->set_value();
#endif
  tw::version::InstallServices services = tw::bench::site_install_services(base, rt, ca_file);
  services.java.install_runtime = [](tw::http::HttpClient, fs::path, std::uint32_t)
      -> asio::awaitable<tw::version::JavaInstall> {
    co_return tw::version::JavaInstall{"/usr/bin/java", "21.0.5"};
  };
  if (when == "after-start") load_done.wait();
  tw::report::JobProgress progress;
  const double c0 = cpu_seconds();
  const auto begin = Clock::now();
  asio::co_spawn(rt.executor(),
                 tw::version::install_version_files(services, data, data / "instances/bench", "bench", std::nullopt,
                                                    std::nullopt, progress),
                 asio::use_future)
      .get();
  const auto end = Clock::now();
  const double cpu = cpu_seconds() - c0;
  auto ns = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  fmt::print("{} {} {:.6f}\n", ns(begin), ns(end), cpu);
  std::fflush(stdout);
  rt.stop();
  return progress.failed.load() == 0 ? 0 : 1;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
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

// The CPU time of each of this process's threads so far, by name and id:
// which one is the serial path.
std::map<std::string, double> thread_cpu() {
  std::map<std::string, double> out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    out[line.substr(open + 1, close - open - 1) + " " + entry.path().filename().native()] = (utime + stime) / tick;
  }
  return out;
}

double load_1min() { return std::atof(load_average().c_str()); }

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
  double load_low = 0, load_high = 0;  // the 1-minute load average over the rounds
  // Per round: the SHA-1 of curl's files (CPU), of the installed tree (wall),
  // and the three ratios.
  std::vector<double> hash_cpu, tree_wall, wall_ratio, cpu_ratio, warm_ratio;
  // "fresh": a new process's re-check at once after its start, over the
  // SHA-1 of the tree (warm_ratio holds the first Play's).
  std::vector<double> at_once_ratio;
};

// The rounds of one protocol against its own server; `label` names it.
Medians run_protocol(const char* label, const tw::test::LocalNginx& nginx, bool http2, const fs::path& root,
                     int rounds, bool cold_only, bool raw_only, bool warm_only, bool fresh_only, unsigned cores, unsigned threads) {
  const fs::path www = root / "www";
  const std::string base = nginx.base_url();
  const Site site = tw::bench::build_site(base);
  tw::bench::write_site(site, www);
  // 0: as the launcher sizes them (the cores this process may use).
  tw::async::Runtime rt(threads, threads);
#ifndef TW_BENCH_BEFORE
  // The CA store read on the blocking pool as the launcher's start reads
  // it, and ended before the first round, as it is long before a
  // launcher's first install; untimed ("fresh" times a start of its own).
  auto store_loaded = std::make_shared<std::promise<void>>();
  std::future<void> store_ready = store_loaded->get_future();
  asio::post(rt.blocking(), [store_loaded] {
    tw::http::load_trust_store();
    store_loaded->set_value();
  });
  store_ready.wait();
#endif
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
    return std::pair{progress.bytes.load(), progress.failed.load()};
  };

  const std::size_t files = site.big_download.size();
  const double mb = static_cast<double>(site.big_bytes) / 1e6;
  fmt::print("{}: nginx at {} (pid {}); {} files, {:.1f} MB in the big download, {} at a time, {} cores, "
             "pools of {}\n",
             label, base, nginx.pid(), files, mb, kConcurrency, cores,
             threads != 0 ? std::to_string(threads) + " threads" : std::string("the launcher's own size"));
  fmt::print("load average before: {}\n", load_average());

  // Each round runs curl and the cold install into fresh folders, the two
  // in turn going first, then re-checks the complete install.
  std::vector<double> raw_wall, raw_cpu, cold_wall, cold_cpu, warm_wall, warm_cpu;
  Medians m;
  m.load_low = m.load_high = load_1min();
  for (int round = 0; round < rounds; ++round) {
    const fs::path raw_dir = root / fmt::format("raw{}", round);
    // The warm rounds re-check the one install of the first.
    const fs::path data = root / fmt::format("data{}", warm_only || fresh_only ? 0 : round);
    Run raw, cold;
    auto run_raw = [&] { raw = curl_fetch(base, nginx.ca_file(), site, raw_dir, http2, root / "curl.cfg"); };
    std::pair<std::uint64_t, std::uint64_t> fetched;
    auto run_cold = [&] { cold = timed([&] { fetched = install(data); }); };
    // A re-check of `data` and its anchor, the SHA-1 of the same tree, in
    // turn going first.
    auto recheck_beside_tree = [&] {
      std::pair<Run, Run> out;
      if (round % 2 == 0) {
        out.first = timed([&] { install(data); });
        out.second = sha1_tree(data);
      } else {
        out.second = sha1_tree(data);
        out.first = timed([&] { install(data); });
      }
      return out;
    };
    if (fresh_only) {
      // One install, then re-checks each in a process of its own beside
      // the SHA-1 of the tree, the three in turn going first: one at once
      // after the process's start, one as the first Play after a start.
      if (round == 0) install(data);
      FreshRun at_once, first_play;
      Run tree;
      const std::function<void()> runs[] = {
          [&] { at_once = fresh_recheck(base, nginx.ca_file(), data, Start::at_once); },
          [&] { first_play = fresh_recheck(base, nginx.ca_file(), data, Start::after_start); },
          [&] { tree = sha1_tree(data); }};
      for (int k = 0; k < 3; ++k) runs[(round + k) % 3]();
      const double load = load_1min();
      m.load_low = std::min(m.load_low, load);
      m.load_high = std::max(m.load_high, load);
      fmt::print("round {}: at once {:.3f} s ({:.3f} s CPU)  first Play {:.3f} s ({:.3f} s CPU; its process "
                 "{:.3f} s from spawn, {:.3f} s of it start-up, {:.3f} s CPU)  sha1tree {:.3f} s ({:.3f} s CPU)  "
                 "at once / sha1tree {:.2f}  first Play / sha1tree {:.2f}  load {}\n",
                 round + 1, at_once.whole.wall, at_once.whole.cpu, first_play.recheck, first_play.recheck_cpu,
                 first_play.whole.wall, first_play.startup, first_play.whole.cpu, tree.wall, tree.cpu,
                 at_once.whole.wall / tree.wall, first_play.recheck / tree.wall, load_average());
      m.at_once_ratio.push_back(at_once.whole.wall / tree.wall);
      m.warm_ratio.push_back(first_play.recheck / tree.wall);
      if (round + 1 == rounds) fs::remove_all(data);
      continue;
    }
    if (warm_only) {
      // One install, then only re-checks of it beside the SHA-1 of its tree,
      // in turn going first, for a profile of the re-check.
      if (round == 0) install(data);
      const auto [warm, tree] = recheck_beside_tree();
      fmt::print("round {}: re-check {:.3f} s ({:.3f} s CPU)  sha1tree {:.3f} s ({:.3f} s CPU)  ratio {:.2f}  load {}\n",
                 round + 1, warm.wall, warm.cpu, tree.wall, tree.cpu, warm.wall / tree.wall, load_average());
      m.warm_ratio.push_back(warm.wall / tree.wall);
      if (round + 1 == rounds) fs::remove_all(data);
      continue;
    }
    if (raw_only || cold_only) {
      // One side alone, for a profile that holds nothing else.
      const char* side = raw_only ? "curl" : "cold";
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
    // The cold anchor's CPU: curl's, then the SHA-1 of every file it wrote,
    // which the install does on the way.
    const Run raw_hash = sha1_tree(raw_dir);
    // Every file the install wrote was checked (size and SHA-1) before it
    // replaced its target; a short count means one was refused.
    if (fetched.first != site.big_bytes || fetched.second != 0)
      fmt::print(stderr, "the install fetched {} bytes, {} failed\n", fetched.first, fetched.second);
    const auto [warm, tree] = recheck_beside_tree();
    const double load = load_1min();
    m.load_low = std::min(m.load_low, load);
    m.load_high = std::max(m.load_high, load);
    const double wall_ratio = cold.wall / raw.wall;
    const double cpu_ratio = cold.cpu / (raw.cpu + raw_hash.cpu);
    const double warm_ratio = warm.wall / tree.wall;
    fmt::print("round {}: curl {:.3f} s ({:.3f} s CPU, {} faults) + SHA-1 {:.3f} s CPU  cold {:.3f} s ({:.3f} s CPU, "
               "{} faults)  wall {:.2f} CPU {:.2f}  re-check {:.3f} s ({:.3f} s CPU)  sha1tree {:.3f} s "
               "({:.3f} s CPU)  re-check/sha1tree {:.2f}  load {}\n",
               round + 1, raw.wall, raw.cpu, raw.faults, raw_hash.cpu, cold.wall, cold.cpu, cold.faults, wall_ratio,
               cpu_ratio, warm.wall, warm.cpu, tree.wall, tree.cpu, warm_ratio, load_average());
    raw_wall.push_back(raw.wall);
    raw_cpu.push_back(raw.cpu);
    cold_wall.push_back(cold.wall);
    cold_cpu.push_back(cold.cpu);
    warm_wall.push_back(warm.wall);
    warm_cpu.push_back(warm.cpu);
    m.hash_cpu.push_back(raw_hash.cpu);
    m.tree_wall.push_back(tree.wall);
    m.wall_ratio.push_back(wall_ratio);
    m.cpu_ratio.push_back(cpu_ratio);
    m.warm_ratio.push_back(warm_ratio);
    fs::remove_all(raw_dir);
    fs::remove_all(data);
  }
  if (cold_only && rounds > 0) {
    // Per cold round, the threads that took most (10 ms ticks), the main
    // thread (the site, the clean-up) left out.
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [name, cpu] : thread_cpu())
      if (!name.ends_with(" " + std::to_string(::getpid()))) busiest.emplace_back(cpu / rounds, name);
    std::sort(busiest.rbegin(), busiest.rend());
    for (std::size_t i = 0; i < busiest.size() && i < 4; ++i)
      fmt::print("thread {}: {:.3f} s CPU a round\n", busiest[i].second, busiest[i].first);
  }
  rt.stop();
  m.raw = median(raw_wall);
  m.raw_cpu = median(raw_cpu);
  m.cold = median(cold_wall);
  m.cold_cpu = median(cold_cpu);
  m.warm = median(warm_wall);
  m.warm_cpu = median(warm_cpu);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "recheck-one") return recheck_one(argv[2], argv[3], argv[4], argv[5]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string side = argc > 2 ? argv[2] : "both";
  const std::string protocols = argc > 3 ? argv[3] : "all";
  const bool cold_only = side == "cold";
  const bool raw_only = side == "raw";
  const bool warm_only = side == "warm";
  const bool fresh_only = side == "fresh";
  // The threads of the runtime and of the blocking pool; 0 (unset): the
  // launcher's own sizing.
  const unsigned threads = std::getenv("TW_BENCH_THREADS") ? std::atoi(std::getenv("TW_BENCH_THREADS")) : 0;
  tw::test::TempDir root("tw-bench");

  // The cores the launcher sizes its pools by: the CPU mask and the
  // cgroup's quota.
  const unsigned cores = tw::platform::usable_cores();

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
    p.m = run_protocol(p.label, nginx, p.http2, dir, rounds, cold_only, raw_only, warm_only, fresh_only, cores, threads);
    const Site site = tw::bench::build_site(nginx.base_url());
    p.files = site.big_download.size();
    p.mb = static_cast<double>(site.big_bytes) / 1e6;
  }
  if (cold_only || raw_only) return 0;
  if (warm_only || fresh_only) {
    auto range = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      const auto within = std::count_if(v.begin(), v.end(), [](double r) { return r <= 1.1; });
      return v.empty() ? std::string("-")
                       : fmt::format("median {:.2f} ({:.2f}-{:.2f}), {} of {} within 1.10", median(v), v.front(),
                                     v.back(), within, v.size());
    };
    for (const Protocol& p : runs) {
      if (fresh_only) {
        fmt::print("{:<16} new process, at once / sha1tree: {}; load {:.1f}-{:.1f}\n", p.label,
                   range(p.m.at_once_ratio), p.m.load_low, p.m.load_high);
        fmt::print("{:<16} new process, first Play / sha1tree: {}; load {:.1f}-{:.1f}\n", p.label,
                   range(p.m.warm_ratio), p.m.load_low, p.m.load_high);
      } else {
        fmt::print("{:<16} re-check / sha1tree: {}\n", p.label, range(p.m.warm_ratio));
      }
    }
    return 0;
  }

  fmt::print("medians of {} rounds:\n", rounds);
  for (const Protocol& p : runs) {
    const Medians& m = p.m;
    auto line = [&](const char* what, double s, double cpu) {
      fmt::print("{:<16} {:<20}: {:7.3f} s  {:7.3f} s CPU  {:8.0f} files/s  {:7.1f} MB/s  load {:.1f}-{:.1f}\n",
                 p.label, what, s, cpu, p.files / s, p.mb / s, m.load_low, m.load_high);
    };
    line("curl -Z, to files", m.raw, m.raw_cpu);
    line("cold install", m.cold, m.cold_cpu);
    fmt::print("{:<16} {:<20}: {:7.3f} s  {:7.3f} s CPU  {:8.0f} files/s\n", p.label, "warm re-check", m.warm,
               m.warm_cpu, p.files / m.warm);
    fmt::print("{:<16} cold install / curl, wall = {:.2f}   CPU = {:.2f}   (load {:.1f}-{:.1f})\n", p.label,
               m.cold / m.raw, m.cold_cpu / m.raw_cpu, m.load_low, m.load_high);
    auto range = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? std::string("-") : fmt::format("{:.2f} ({:.2f}-{:.2f})", median(v), v.front(), v.back());
    };
    auto within = [](const std::vector<double>& v, double most) {
      return std::count_if(v.begin(), v.end(), [most](double r) { return r <= most; });
    };
    std::size_t both = 0;
    for (std::size_t i = 0; i < m.wall_ratio.size(); ++i)
      if (m.wall_ratio[i] <= 1.0 && m.cpu_ratio[i] <= kCpuGoal) ++both;
    fmt::print("{:<16} per round, median (range): cold / curl wall {}, cold / (curl + SHA-1) CPU {}, "
               "re-check / sha1tree wall {}\n",
               p.label, range(m.wall_ratio), range(m.cpu_ratio), range(m.warm_ratio));
    fmt::print("{:<16} rounds within: cold wall <= 1.00 {} of {}, cold CPU <= {:.2f} {} of {}, both {} of {}; "
               "re-check <= 1.10 {} of {}\n",
               p.label, within(m.wall_ratio, 1.0), m.wall_ratio.size(), kCpuGoal, within(m.cpu_ratio, kCpuGoal),
               m.cpu_ratio.size(), both, m.wall_ratio.size(), within(m.warm_ratio, 1.1), m.warm_ratio.size());
  }
  fmt::print("load average after: {}\n", load_average());
  return 0;
}
