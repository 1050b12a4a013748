// Exports one instance in each format and prints the wall time and the peak
// resident memory (VmHWM, reset before each format) of this process, next to
// `zip -r` of the same folder (its own peak, from wait4). Each format runs
// twice a round: as the launcher exports (files deflated on the writer's
// thread and on helper threads of the export's own, one a core in all) and
// with every entry deflated in turn on the export's own thread (no helpers:
// the writer as it was before it deflated ahead). The
// rounds interleave the three, `zip -r` first in every other round, and the
// medians and their ratios to `zip -r` end the output. The instance: a
// world of many region, entity and data files (1 GB by default, half of
// every block random so it compresses as real chunks do), 300 mods of
// 64-640 KiB, and a config folder. The Modrinth format's lookup goes to a
// closed local port, so every mod is stored, as the others store them; no
// request leaves the machine.
// Run: tw_bench_export [world MB] [rounds] [format...] (default 1024, 5, all five);
// TW_BENCH_AHEAD_ONLY=1 leaves out the exports in turn.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "async/runtime.hpp"
#include "export/writer.hpp"
#include "http/client.hpp"
#include "platform/cores.hpp"
#include "proc_status.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tw::bench::status_kb;

namespace {

// The peak resident figure starts again from the present one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Bytes {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string make(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t block = 0; block < size; block += 4096) {
      const std::size_t random_end = std::min(size, block + 2048);
      for (std::size_t i = block; i < random_end; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(out.data() + i, &state, std::min<std::size_t>(8, random_end - i));
      }
    }
    return out;
  }
};

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `zip -r -q` of the folder's content: wall seconds and peak kB.
std::pair<double, long> zip_folder(const fs::path& folder, const fs::path& target) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(127);
    ::execlp("zip", "zip", "-r", "-q", target.c_str(), ".", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "zip failed\n");
  return {wall, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t world_mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> formats;
  for (int i = 3; i < argc; ++i) formats.emplace_back(argv[i]);
  if (formats.empty()) formats = {"tarnwick", "mrpack", "curseforge", "multimc", "zip"};
  tw::test::TempDir root("tw-bench-export");
  const fs::path inst = root / "instances" / "bench";
  {
    Bytes gen;
    // Region files of 4 MiB and many small ones beside them, as a played
    // world holds.
    std::uint64_t made = 0;
    for (int i = 0; made < (world_mb << 20); ++i) {
      const std::size_t size = (i % 4 == 0) ? (4u << 20) : (16u << 10) + (i % 64) * 1024;
      const char* sub = (i % 4 == 0) ? "region" : (i % 4 == 1 ? "entities" : (i % 4 == 2 ? "poi" : "data"));
      write_file(inst / "saves" / "World" / sub / fmt::format("r.{}.{}.mca", i / 32, i % 32), gen.make(size));
      made += size;
    }
    write_file(inst / "saves" / "World" / "level.dat", gen.make(4096));
    for (int i = 0; i < 300; ++i)
      write_file(inst / "mods" / fmt::format("mod-{:03}.jar", i), gen.make((64u << 10) * (1 + i % 10)));
    for (int i = 0; i < 200; ++i) write_file(inst / "config" / fmt::format("mod-{:03}.json", i), gen.make(2048));
    write_file(inst / "options.txt", "fov:90\n");
  }
  std::printf("instance: %llu MB world, 300 mods, 200 config files\n",
              static_cast<unsigned long long>(world_mb));

  // As the launcher has it; the export's deflate has threads of its own.
  tw::async::Runtime runtime(2, 0);
  tw::modrinth::Catalogue catalogue{tw::http::http_client({}), "http://127.0.0.1:9"};
  tw::instance::InstanceMeta meta;
  meta.name = "Bench";
  meta.minecraft = "1.21.1";
  meta.fabric_loader = "0.16.9";
  tw::exports::ExportOptions options;
  options.mods = options.config = options.options = true;
  options.worlds = {"World"};

  // TW_BENCH_AHEAD_ONLY=1: the launcher's way alone, no export in turn.
  const char* ahead_env = std::getenv("TW_BENCH_AHEAD_ONLY");
  const bool ahead_only = ahead_env != nullptr && std::string_view(ahead_env) == "1";
  std::map<std::string, std::vector<double>> walls;  // by line name
  std::vector<double> loads;
  const auto line = [&](const std::string& name, double wall, double peak_mb, double archive_mb) {
    walls[name].push_back(wall);
    std::printf("%-16s %9.2f %9.1f %11.1f\n", name.c_str(), wall, peak_mb, archive_mb);
  };
  const auto zip_r = [&] {
    const fs::path zipped = root / "zip-r.zip";
    const auto [wall, peak_kb] = zip_folder(inst, zipped);
    line("zip -r", wall, peak_kb / 1024.0, static_cast<double>(fs::file_size(zipped)) / (1 << 20));
    fs::remove(zipped);
  };
  for (int round = 0; round < rounds; ++round) {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &load) != 1) load = 0;
      std::fclose(f);
    }
    loads.push_back(load);
    std::printf("round %d, load %.1f\n%-16s %9s %9s %11s\n", round + 1, load, "format", "wall s", "peak MB",
                "archive MB");
    if (round % 2 == 1) zip_r();
    // Each round starts one format later, so no format always comes last
    // (after the most archives of the round went to the disk).
    for (std::size_t f = 0; f < formats.size(); ++f) {
      const std::string& format = formats[(f + static_cast<std::size_t>(round)) % formats.size()];
      options.format = format;
      const fs::path target = root / fmt::format("out-{}.zip", format);
      for (const bool ahead : {round % 2 == 0, round % 2 != 0}) {
        if (!ahead && ahead_only) continue;
        reset_peak();
        const auto start = Clock::now();
        tw::exports::ExportResult result;
        if (ahead) {
          auto done = asio::co_spawn(
              runtime.executor(),
              tw::exports::write_export(runtime.blocking(), inst, target, catalogue, meta, options), asio::use_future);
          result = done.get();
        } else {
          // No lookup: the closed port stores every mod all the same.
          result = tw::exports::write_export_archive(inst, target, meta, options,
                                                     tw::exports::read_content_folders(inst, options));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        line(format + (ahead ? "" : " in turn"), wall, status_kb("VmHWM:") / 1024.0,
             static_cast<double>(result.bytes) / (1 << 20));
        fs::remove(target);
      }
    }
    if (round % 2 == 0) zip_r();
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
  };
  const auto [low, high] = std::minmax_element(loads.begin(), loads.end());
  std::printf("medians of %d rounds, load %.1f-%.1f, %u cores\n%-16s %9s %9s\n", rounds, *low, *high,
              tw::platform::usable_cores(), "format", "wall s", "/ zip -r");
  const double zip_median = median(walls["zip -r"]);
  for (const auto& [name, v] : walls)
    std::printf("%-16s %9.2f %9.2f\n", name.c_str(), median(v), zip_median > 0 ? median(v) / zip_median : 0.0);
  return 0;
}
