#include "instance/launch_description.hpp"

#include <chrono>
#include <system_error>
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
  return record::read_json<InstanceSpec>(bytes);
}

void write_instance_spec(const fs::path& instance_dir, const InstanceSpec& spec) {
  const std::string bytes = record::write_json(spec, record::Style::compact);
  files::write_atomic(instance_dir / kSpecFile, bytes);
}

IndexedFile indexed_file(const fs::path& path, std::optional<std::string> sha1) {
  const auto fail = [&](const std::error_code& ec) {
    return sys_error(ec.value(), fmt::format("missing {}", text::path_text(path)));
  };
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw fail(ec);
  const fs::file_time_type mtime = fs::last_write_time(path, ec);
  if (ec) throw fail(ec);

  using namespace std::chrono;
  const auto since_epoch =
      floor<milliseconds>(file_clock::to_sys(mtime)).time_since_epoch().count();

  IndexedFile entry;
  entry.path = path;
  entry.size = size;
  entry.mtime_ms = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  entry.sha1 = std::move(sha1);
  return entry;
}

}  // namespace tw::instance
