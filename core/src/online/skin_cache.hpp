#pragma once
// The process's memory of friends' skin URLs, so refreshing the friends view
// does not ask the session server again within the hour.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/guarded.hpp"

namespace tw::online {

inline constexpr std::chrono::seconds kSkinCacheLife{3600};

// Found skin URLs by uuid (exactly as the service gave it) with the monotonic
// instant they were stored. Its lock is held only to read or store one
// entry, never across a request.
class SkinUrlCache {
 public:
  explicit SkinUrlCache(const Clock& clock = system_clock()) : clock_(clock) {}

  // The URL stored less than an hour ago (or at an instant the clock now
  // stands before); none otherwise.
  std::optional<std::string> fresh(const std::string& uuid) const;
  void store(const std::string& uuid, std::string url);

 private:
  struct Entry {
    std::string url;
    std::chrono::steady_clock::time_point at;
  };
  const Clock& clock_;
  Guarded<std::map<std::string, Entry>> table_;
};

}  // namespace tw::online
