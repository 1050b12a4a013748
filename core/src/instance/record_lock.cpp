#include "instance/record_lock.hpp"

#include "files/data_dir.hpp"

namespace tw::instance {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> RecordLocks::lock(std::string_view id) {
  std::mutex* mu = nullptr;
  {
    std::lock_guard table(table_mu_);
    auto it = locks_.find(id);
    if (it == locks_.end()) it = locks_.try_emplace(std::string(id)).first;
    mu = &it->second;
  }
  return std::unique_lock<std::mutex>(*mu);
}

InstanceMeta update_instance_meta(RecordLocks& locks, const fs::path& data_root,
                                  std::string_view id,
                                  const std::function<void(InstanceMeta&)>& change) {
  const fs::path dir = files::instance_dir(data_root, id);
  auto held = locks.lock(id);
  InstanceMeta meta = read_instance_meta(dir);
  change(meta);
  write_instance_meta(dir, meta);
  return meta;
}

InstanceMeta read_instance_meta_locked(RecordLocks& locks, const fs::path& data_root,
                                       std::string_view id) {
  const fs::path dir = files::instance_dir(data_root, id);
  auto held = locks.lock(id);
  return read_instance_meta(dir);
}

}  // namespace tw::instance
