/*
 * Drops results from the record inside an `update_instance_meta` callback, which leaves locking,
 * reading and writing back to that call.
 */
#include "instance/fps_results.hpp"

#include <vector>

namespace tw::instance {

void remove_fps_result(RecordLocks& locks, const std::filesystem::path& data_root, std::string_view id,
                       std::uint64_t at_ms) {
  update_instance_meta(locks, data_root, id, [at_ms](InstanceMeta& meta) {
    std::erase_if(meta.fps_results, [at_ms](const FpsResult& r) { return r.at_ms == at_ms; });
  });
}

}  // namespace tw::instance
