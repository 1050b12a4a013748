#include "instance/record_lock.hpp"

#include <utility>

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

RecordLocks::PlanHold::PlanHold(PlanHold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)), keys_(std::move(other.keys_)) {}

RecordLocks::PlanHold& RecordLocks::PlanHold::operator=(PlanHold&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = std::move(other.id_);
    keys_ = std::move(other.keys_);
  }
  return *this;
}

RecordLocks::PlanHold::~PlanHold() { release(); }

void RecordLocks::PlanHold::release() noexcept {
  if (owner_ == nullptr) return;
  std::lock_guard hold(owner_->plans_mu_);
  for (const auto& key : keys_) {
    const auto it = owner_->plans_.find(std::pair(id_, key));
    if (it != owner_->plans_.end() && --it->second <= 0) owner_->plans_.erase(it);
  }
  owner_ = nullptr;
}

RecordLocks::PlanHold RecordLocks::plan_content(std::string_view id, std::vector<std::string> keys) {
  std::lock_guard hold(plans_mu_);
  for (const auto& key : keys) ++plans_[std::pair(std::string(id), key)];
  return PlanHold(this, std::string(id), std::move(keys));
}

bool RecordLocks::content_planned(std::string_view id, std::string_view key) {
  std::lock_guard hold(plans_mu_);
  return plans_.find(std::pair(std::string(id), std::string(key))) != plans_.end();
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
