/*
 * Keeps a text file of per-program graphics values and turns a stored mark into launch variables.
 * Reads and changes go through `read_store`, which parses the whole file into a map; a change
 * edits that map and `write_store` replaces the file with it. Nothing is cached between calls, so
 * each lookup sees the file as it is then. The text of a program's path is the key, so
 * `offload_env` finds a mark only when its path is spelled as `find_java_programs` spelled it.
 */
#include "gpu/preference.hpp"

#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "platform/seal.hpp"

namespace tw::gpu {
namespace {

namespace fs = std::filesystem;

// Lines "<program path>\t<value>"; a path holding a tab or a line break is
// never stored, so the split is unambiguous.
using Values = std::map<std::string, std::string>;

// Keeps two cases apart: a store that does not exist is an empty map, so a first write can create
// it, while one that exists but cannot be read is none, so a writer stops instead of replacing the
// other programs' values.
std::optional<Values> read_store(const fs::path& store) {
  std::string bytes;
  try {
    bytes = platform::read_regular_file(store, 1 << 20);
  } catch (const Error&) {
    if (!platform::path_exists_following_links(store)) return Values{};
    return std::nullopt;
  }
  Values values;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + start, end - start);
    const std::size_t tab = line.rfind('\t');
    // A line without a tab is dropped, and is gone from the file after the next write. Of two
    // lines for one program the later wins.
    if (tab != std::string_view::npos) values[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
    start = end + 1;
  }
  return values;
}

void write_store(const fs::path& store, const Values& values) {
  std::string bytes;
  for (const auto& [program, value] : values) bytes += program + '\t' + value + '\n';
  platform::create_directories(store.parent_path());
  files::write_atomic(store, bytes);
}

bool storable(std::string_view text) { return text.find_first_of("\t\n\r") == std::string_view::npos; }

// A folder that cannot be listed counts as empty, so one bad entry, or a plain file among the
// runtimes, does not stop the search.
std::vector<platform::DirEntry> entries_of(const fs::path& folder) {
  try {
    return platform::list_readable_entries(folder);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

fs::path user_preference_file() { return platform::user_seal_folder() / "gpu-preferences"; }

std::vector<std::string> find_java_programs(const fs::path& runtimes) {
  std::vector<std::string> out;
  for (const auto& e : entries_of(runtimes)) {
    const fs::path entry = runtimes / e.name;
    // The entry itself is tried before its subfolders, so both `jdk/bin/java` and
    // `vendor/jdk/bin/java` below `runtimes` are found.
    std::vector<fs::path> candidates{entry};
    for (const auto& inner : entries_of(entry)) candidates.push_back(entry / inner.name);
    for (const fs::path& c : candidates) {
      const fs::path program = c / "bin" / "java";
      std::error_code ec;
      if (fs::is_regular_file(program, ec)) out.push_back(text::path_text(program));
    }
  }
  return out;
}

std::optional<std::string> read_gpu_preference(const fs::path& store, const std::string& program) {
  const auto values = read_store(store);
  if (!values) return std::nullopt;
  const auto found = values->find(program);
  if (found == values->end()) return std::nullopt;
  return found->second;
}

void write_gpu_preference(const fs::path& store, const std::string& program, std::string_view data) {
  try {
    // Checked before the store is read, so a refused path or value leaves the file untouched. The
    // errors thrown in this block get the same outer sentence as those of the calls.
    if (!storable(program) || !storable(data)) throw Error("the path cannot be kept");
    auto values = read_store(store);
    if (!values) throw Error(fmt::format("cannot read {}", text::path_text(store)));
    (*values)[program] = std::string(data);
    write_store(store, *values);
  } catch (const Error& e) {
    throw Error(fmt::format("The system did not take the graphics setting: {}", e.text()));
  }
}

void delete_gpu_preference(const fs::path& store, const std::string& program) noexcept {
  try {
    auto values = read_store(store);
    // With no entry to remove the file is not rewritten, nor created when it is missing.
    if (!values || values->erase(program) == 0) return;
    write_store(store, *values);
  } catch (...) {
  }
}

GpuPreferenceState query_gpu_preference(const fs::path& store, const fs::path& runtimes) {
  const auto programs = find_java_programs(runtimes);
  // Starts as fast when there is any program; the first one without the mark clears it and ends
  // the loop. The count stays the full number found: with three programs and the second unmarked,
  // the result is false and 3.
  GpuPreferenceState state{!programs.empty(), programs.size()};
  for (const auto& p : programs) {
    const auto value = read_gpu_preference(store, p);
    if (!value || value->find(kFastValue) == std::string::npos) {
      state.fast = false;
      break;
    }
  }
  return state;
}

GpuPreferenceState apply_gpu_preference(const fs::path& store, const fs::path& runtimes, bool fast) {
  const auto programs = find_java_programs(runtimes);
  for (const auto& p : programs) {
    if (fast)
      write_gpu_preference(store, p, kFastValue);
    else
      delete_gpu_preference(store, p);
  }
  return {fast && !programs.empty(), programs.size()};
}

std::vector<std::pair<std::string, std::string>> offload_env(const fs::path& store, const fs::path& program,
                                                             bool nvidia_driver) {
  const auto value = read_gpu_preference(store, text::path_text(program));
  // The mark may stand anywhere in the value, the same test `query_gpu_preference` makes; change
  // both together.
  if (!value || value->find(kFastValue) == std::string::npos) return {};
  std::vector<std::pair<std::string, std::string>> env{{"DRI_PRIME", "1"}};
  if (nvidia_driver) {
    env.emplace_back("__NV_PRIME_RENDER_OFFLOAD", "1");
    env.emplace_back("__GLX_VENDOR_LIBRARY_NAME", "nvidia");
  }
  return env;
}

}  // namespace tw::gpu
