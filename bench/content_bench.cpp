// The content list of an instance with 50, 300 and 1,000 mod jars (50 KB to
// 2 MB, about 1 GB at 1,000, each a Fabric mod with one class-like entry per
// 4 KiB), cold (every jar's time moved, so no digest and no metadata is
// cached) and warm (the same listing again), beside its two limits: a
// stat-only listing of the same folders and `openssl dgst -sha1` over the
// same files, eight at once. The files sit in the page cache for all four.
// Run: tw_bench_content [rounds] [counts...] (default 5 rounds, 50 300 1000)
//
// Built with -DTW_BENCH_BEFORE against the code before the parallel listing
// (no pool to hand over, no time zone set at start).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "files/data_dir.hpp"
#include "content/inventory.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "platform/cores.hpp"
#include "support/fixtures.hpp"
#ifndef TW_BENCH_BEFORE
#include "files/zip_reader.hpp"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// Jar `i`: a `fabric.mod.json` and stored class-like entries of 4 KiB.
void write_jar(const fs::path& path, std::size_t i, std::size_t size, std::mt19937_64& rng) {
  tw::test::ZipBuilder zip;
  zip.add("fabric.mod.json",
          fmt::format(R"({{"schemaVersion":1,"id":"mod{0}","version":"1.{0}.0","name":"Mod {0}"}})", i));
  std::size_t left = size;
  for (std::size_t n = 0; left > 0; ++n) {
    const std::size_t piece = std::min<std::size_t>(left, 4096);
    zip.add(fmt::format("net/example/mod{}/C{}.class", i, n), random_bytes(rng, piece),
            tw::test::ZipMethod::stored);
    left -= piece;
  }
  zip.write(path);
}

// What `ls -l` of the three content folders asks of the system.
std::size_t stat_only(const fs::path& instance) {
  std::size_t files = 0;
  for (const char* folder : {"mods", "resourcepacks", "shaderpacks"}) {
    const fs::path dir = instance / folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct stat st {};
      if (::lstat((dir / e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
    }
    ::closedir(d);
  }
  return files;
}

double openssl_parallel(const fs::path& mods, std::size_t count) {
  const std::size_t per = (count + 7) / 8;
  const std::string cmd = fmt::format("cd '{}' && ls | xargs -P 8 -n {} openssl dgst -sha1 > /dev/null", mods.string(), per);
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef TW_BENCH_BEFORE
  tw::files::settle_local_time_zone();
#endif
  // "warm N": after one cold listing, N warm listings back to back and
  // nothing else, for a profiler (perf record) to read.
  int warm_only = 0;
  if (argc > 2 && std::string_view(argv[1]) == "warm") {
    warm_only = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<std::size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
  if (counts.empty()) counts = {50, 300, 1000};
  const std::size_t most = *std::max_element(counts.begin(), counts.end());

  tw::test::TempDir root("tw-bench-content");
  const fs::path jars = root / "jars";
  fs::create_directories(jars);
  std::mt19937_64 rng(63);
  std::uniform_int_distribution<std::size_t> size_of(50 * 1000, 2 * 1000 * 1000);
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < most; ++i) {
    const std::size_t size = size_of(rng);
    names.push_back(fmt::format("mod-{:04}.jar", i));
    write_jar(jars / names.back(), i, size, rng);
    total += fs::file_size(jars / names.back());
  }
  std::printf("%zu jars, %.0f MB; load %s\n", most, static_cast<double>(total) / 1e6, load_average().c_str());

  const fs::path data = root / "data";
  tw::instance::RecordLocks locks;
  for (const std::size_t n : counts) {
    const std::string id = fmt::format("i{}", n);
    const fs::path folder = tw::files::instance_dir(data, id);
    fs::create_directories(folder / "mods");
    tw::instance::write_instance_meta(folder,
                                      tw::instance::new_instance_meta(id, id, "1.21.4", "0.16.9", "blank", 4096, {}));
    for (std::size_t i = 0; i < n; ++i) fs::create_hard_link(jars / names[i], folder / "mods" / names[i]);
  }

  // Sized as the launcher sizes its blocking pool: by the cores this
  // process may use, so a run under a CPU mask starts no more threads.
  asio::thread_pool pool(std::max(2u, tw::platform::usable_cores()));
  tw::content::ModMetadataCache metadata;
  // As the launcher does: the listing runs on a thread of the blocking pool.
  auto listing = [&](const std::string& id) {
    std::packaged_task<std::size_t()> task([&] {
#ifdef TW_BENCH_BEFORE
      return tw::content::list_content(metadata, locks, data, id).size();
#else
      return tw::content::list_content(metadata, locks, data, id, &pool).size();
#endif
    });
    auto done = task.get_future();
    asio::post(pool, std::move(task));
    return done.get();
  };

  if (warm_only > 0) {
    const std::string id = fmt::format("i{}", counts.front());
    listing(id);
    const fs::path folder = tw::files::instance_dir(data, id);
    std::vector<double> times, stats;
    for (int i = 0; i < warm_only; ++i) {
      auto start = Clock::now();
      listing(id);
      times.push_back(ms_since(start));
      start = Clock::now();
      stat_only(folder);
      stats.push_back(ms_since(start));
    }
    std::printf("%d warm listings of %zu jars, load %s: median %.2f ms, stat-only %.2f ms, ratio %.2f\n", warm_only,
                counts.front(), load_average().c_str(), median(times), median(stats), median(times) / median(stats));
    pool.join();
    return 0;
  }

  struct Figures {
    std::vector<double> cold, hashed, warm, stat;
  };
  std::vector<Figures> figures(counts.size());
  std::int64_t stamp = 1'700'000'000'000;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      const std::size_t n = counts[c];
      const std::string id = fmt::format("i{}", n);
      const fs::path folder = tw::files::instance_dir(data, id);
      stamp += 60'000;
      for (std::size_t i = 0; i < n; ++i) tw::test::set_mtime(jars / names[i], stamp);
      auto start = Clock::now();
      const std::size_t rows = listing(id);
      const double cold = ms_since(start);
      start = Clock::now();
      listing(id);
      const double warm = ms_since(start);
      // The record alone: what the warm listing reads besides the folder.
      start = Clock::now();
      {
        std::packaged_task<std::size_t()> read([&] { return tw::instance::read_instance_meta_locked(locks, data, id).hash_cache.size(); });
        auto got = read.get_future();
        asio::post(pool, std::move(read));
        got.get();
      }
      const double record = ms_since(start);
      start = Clock::now();
      const std::size_t seen = stat_only(folder);
      const double stat = ms_since(start);
      const double hashed = openssl_parallel(folder / "mods", n);
      if (rows != n || seen != n) std::fprintf(stderr, "listed %zu, stat %zu of %zu\n", rows, seen, n);
      std::printf("round %d load %-5s %4zu jars: cold %8.1f ms  openssl x8 %7.1f ms  | warm %7.2f ms (record %5.2f)  stat-only %6.2f ms\n",
                  r + 1, load_average().c_str(), n, cold, hashed, warm, record, stat);
      std::fflush(stdout);
      figures[c].cold.push_back(cold);
      figures[c].hashed.push_back(hashed);
      figures[c].warm.push_back(warm);
      figures[c].stat.push_back(stat);
    }
  }
  std::printf("\nmedians of %d rounds, load %s\n", rounds, load_average().c_str());
  std::printf("%6s %10s %12s %7s %10s %11s %7s\n", "jars", "cold ms", "openssl x8", "ratio", "warm ms", "stat-only",
              "ratio");
  for (std::size_t c = 0; c < counts.size(); ++c) {
    const Figures& f = figures[c];
    const double cold = median(f.cold), hashed = median(f.hashed), warm = median(f.warm), stat = median(f.stat);
    std::printf("%6zu %10.1f %12.1f %7.2f %10.2f %11.2f %7.2f\n", counts[c], cold, hashed, cold / hashed, warm, stat,
                warm / stat);
  }
  pool.join();
  return 0;
}
