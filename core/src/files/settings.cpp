#include "files/settings.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::files {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "settings.json";

Settings parse_settings(std::string_view bytes) {
  record::Parser probe(bytes);
  // The toolkit also takes a record as an array of its values; this file is
  // an object and nothing else.
  if (probe.peek_ws() != '{') probe.invalid_type("struct Settings");
  return record::read_json<Settings>(bytes);
}

// Keeps an unusable file for the user before the defaults can replace it.
void keep_bad_file(const fs::path& file, const std::string& fault) {
  fs::path bad = file;
  bad += ".bad";
  std::string line;
  try {
    platform::rename_replace(file, bad);
    line = fmt::format("settings not read, using defaults; the file is kept as {}: {}",
                       text::path_text(bad), fault);
  } catch (const Error& e) {
    line = fmt::format("settings not read, using defaults; keeping the file as {} failed ({}): {}",
                       text::path_text(bad), e.text(), fault);
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Settings load_settings(const fs::path& data_dir) {
  const fs::path file = data_dir / kFileName;
  std::string bytes;
  try {
    bytes = platform::read_regular_file(file);
  } catch (const Error& e) {
    if (e.sys_errno() == ENOENT) return default_settings();
    keep_bad_file(file, "read " + text::path_text(file) + ": " + e.text());
    return default_settings();
  }
  try {
    return parse_settings(bytes);
  } catch (const Error& e) {
    keep_bad_file(file, "read " + text::path_text(file) + ": " + e.text());
    return default_settings();
  }
}

void save_settings(const fs::path& data_dir, const Settings& settings) {
  // Two saves never interleave their folder check and write.
  static std::mutex save_mutex;
  const std::string bytes = record::write_json(settings, record::Style::pretty);
  std::lock_guard lock(save_mutex);
  platform::create_directories(data_dir);
  write_atomic(data_dir / kFileName, bytes);
}

}  // namespace tw::files
