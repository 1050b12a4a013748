#pragma once
// How the importers read other programs' folders: a folder that cannot be
// listed is empty, an entry that cannot be read is passed over, and the
// kind tests follow links (a dangling link is neither a file nor a folder).

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_tree.hpp"

namespace tw::importers {

inline std::vector<platform::DirEntry> readable_entries(const std::filesystem::path& folder) {
  try {
    return platform::list_readable_entries(folder);
  } catch (...) {
    return {};
  }
}

inline bool is_folder_following_links(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// Exists and is not a folder, links followed.
inline bool is_file_following_links(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace tw::importers
