/*
 * Loads and stores an instance's launch description as JSON and builds the entries its file index
 * holds. Both ways to an entry end in the overload taking a stamp, so size and time are converted
 * in one place.
 */
#include "instance/launch_description.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/record_file.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

InstanceSpec read_instance_spec(const fs::path& instance_dir) {
  std::string bytes;
  try {
    bytes = files::read_record_file(instance_dir / kSpecFile);
  } catch (Error& e) {
    e.add_context(
        fmt::format("no {} in {}; install it first", kSpecFile, text::path_text(instance_dir)));
    throw;
  }
  // Parsed outside the try, so a malformed description is not reported as one that still needs
  // installing.
  return record::read_json<InstanceSpec>(bytes);
}

void write_instance_spec(const fs::path& instance_dir, const InstanceSpec& spec) {
  const std::string bytes = record::write_json(spec, record::Style::compact);
  // A re-check of a complete install produces the same record: left alone,
  // it costs no flush and keeps its time.
  files::write_atomic_if_changed(instance_dir / kSpecFile, bytes);
}

IndexedFile indexed_file(fs::path path, std::optional<std::string> sha1) {
  // One stat (following links) for both the size and the time: an install
  // indexes thousands of files.
  struct stat st {};
  // `stat` also succeeds on folders and devices, so these get an error code of their own and fail
  // through the same throw as a missing file.
  int error = 0;
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = ENOTSUP;
  }
  if (error != 0) throw sys_error(error, fmt::format("missing {}", text::path_text(path)));
  return indexed_file(std::move(path),
                      platform::FileStamp{static_cast<std::uint64_t>(st.st_size),
                                          static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                          static_cast<std::int64_t>(st.st_mtim.tv_nsec)},
                      std::move(sha1));
}

IndexedFile indexed_file(fs::path path, const platform::FileStamp& stamp, std::optional<std::string> sha1) {
  const std::int64_t since_epoch = stamp.mtime_sec * 1000 + stamp.mtime_nsec / 1'000'000;
  IndexedFile entry;
  entry.path = std::move(path);
  entry.size = stamp.size;
  // A time before 1970 is negative here (-1 s and 500,000,000 ns give -500) and would wrap to a
  // huge number in the cast, so it becomes 0.
  entry.mtime_ms = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  entry.sha1 = std::move(sha1);
  return entry;
}

}  // namespace tw::instance
