/*
 * Builds the names an install uses for its unfinished parts and recognises them again.
 * install_part undoes what the two name builders do, so the endings must change on both sides
 * together, or leftovers are no longer known by their names.
 */
#include "java/install_parts.hpp"

#include <algorithm>
#include <cctype>

namespace tw::java {
namespace {

constexpr std::string_view kPartial = ".partial";

// "temurin-17" passes; "temurin-" and "temurin-jdk-17" do not.
bool is_runtime_name(std::string_view name) {
  constexpr std::string_view kPrefix = "temurin-";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  name.remove_prefix(kPrefix.size());
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

async::Semaphore& java_install_lock() {
  // Made on first use and shared by the whole process; its single permit lets one install in at a
  // time.
  static async::Semaphore lock(1);
  return lock;
}

std::string unpack_folder_name(std::string_view runtime) { return std::string(runtime) + std::string(kPartial); }

std::string archive_name(std::string_view runtime, std::string_view package_name) {
  return unpack_folder_name(runtime) + (package_name.ends_with(".zip") ? ".zip" : ".tar.gz");
}

// "temurin-17.partial.tar.gz" loses its tail, then ".partial", and the remaining "temurin-17"
// makes it an archive. "temurin-17.tar.gz" lacks the middle part and is none.
InstallPart install_part(std::string_view name) {
  for (const std::string_view tail : {".zip", ".tar.gz"}) {
    if (name.ends_with(tail)) {
      const std::string_view rest = name.substr(0, name.size() - tail.size());
      if (rest.ends_with(kPartial) && is_runtime_name(rest.substr(0, rest.size() - kPartial.size())))
        return InstallPart::archive;
      return InstallPart::none;
    }
  }
  if (name.ends_with(kPartial) && is_runtime_name(name.substr(0, name.size() - kPartial.size())))
    return InstallPart::unpack_folder;
  return InstallPart::none;
}

}  // namespace tw::java
