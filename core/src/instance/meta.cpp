/*
 * Makes, reads and writes one instance's record, converting between `InstanceMeta` and JSON
 * through the record codec. No function here takes a lock, so a caller that reads, changes and
 * writes back must hold the instance's lock across all three steps.
 */
#include "instance/meta.hpp"

#include <algorithm>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/record_file.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

InstanceMeta new_instance_meta(std::string id, std::string_view name, std::string minecraft,
                               std::string fabric_loader, std::string preset,
                               std::uint32_t memory_mb, std::optional<fs::path> java_override,
                               const Clock& clock) {
  InstanceMeta meta;
  meta.id = std::move(id);
  meta.name = std::string(text::trim(name));
  meta.minecraft = std::move(minecraft);
  meta.fabric_loader = std::move(fabric_loader);
  meta.preset = std::move(preset);
  // A clock before 1970 gives a negative time, which the cast to unsigned would turn into a huge
  // one that sorts as the newest; -5 is stored as 0 instead.
  meta.created_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_ms(), 0));
  meta.memory_mb = memory_mb;
  meta.java_override = std::move(java_override);
  return meta;
}

InstanceMeta read_instance_meta(const fs::path& instance_dir) {
  std::string bytes;
  try {
    bytes = files::read_record_file(instance_dir / kMetaFile);
  } catch (Error& e) {
    // Only the file read is inside the try, so this context marks a file that could not be read,
    // while a parse failure below passes without it.
    e.add_context(fmt::format("no {} in {}", kMetaFile, text::path_text(instance_dir)));
    throw;
  }
  return record::read_json<InstanceMeta>(bytes);
}

std::string instance_meta_pretty(const InstanceMeta& meta) {
  return record::write_json(meta, record::Style::pretty);
}

std::string instance_meta_compact(const InstanceMeta& meta) {
  return record::write_json(meta, record::Style::compact);
}

void write_instance_meta(const fs::path& instance_dir, const InstanceMeta& meta) {
  // Serialised first, so a record that cannot be written leaves the file alone.
  const std::string bytes = instance_meta_pretty(meta);
  files::write_atomic(instance_dir / kMetaFile, bytes);
}

}  // namespace tw::instance
