#pragma once
// The screenshots of every instance in one list, newest first, for the
// page's gallery. Reads folder listings and records only: no image is opened,
// the page loads each file itself through its path. Never fails.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tw::instance {

struct Screenshot {
  std::string instance_id;    // the record's id, not the folder name
  std::string instance_name;
  std::string file;           // the name as listed, lossily as text
  std::string path;
  std::uint64_t modified_ms = 0;  // 0 for a time before 1970
  std::uint64_t size = 0;

  bool operator==(const Screenshot&) const = default;
};
TW_RECORD(Screenshot, TW_REQ(instance_id), TW_REQ(instance_name), TW_REQ(file), TW_REQ(path),
          TW_REQ(modified_ms), TW_REQ(size))

// PNG and JPEG files of each instance's `screenshots` folder, sorted by
// modification time, largest first; equal times keep the order found.
// Unreadable folders, records and entries are passed over.
std::vector<Screenshot> list_screenshots(const std::filesystem::path& data_root);

}  // namespace tw::instance
