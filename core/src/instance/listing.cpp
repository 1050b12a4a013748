#include "instance/listing.hpp"

#include <algorithm>
#include <system_error>

#include "base/error.hpp"
#include "files/data_dir.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

namespace {

std::uint64_t time_key(const InstanceMeta& m) { return m.last_played_ms.value_or(m.created_ms); }

}  // namespace

std::vector<InstanceMeta> load_instances(const fs::path& data_root) {
  std::vector<InstanceMeta> out;
  std::error_code ec;
  fs::directory_iterator it(files::instances_dir(data_root), ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    try {
      out.push_back(read_instance_meta(it->path()));
    } catch (const Error&) {
      // A folder without a readable record is not an instance.
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const InstanceMeta& a, const InstanceMeta& b) {
    return time_key(a) > time_key(b);
  });
  return out;
}

}  // namespace tw::instance
