#pragma once
// What kind of PC the game runs on: memory, logical processors and display
// adapters, whether one of them is a discrete graphics card, and whether
// the PC counts as low-end with the reasons why. Read afresh on every call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::pcinfo {

struct PcInfo {
  float ram_gb = 0;  // total memory / 2^30, unrounded; 0 when unknown
  std::uint32_t threads = 0;
  std::vector<std::string> gpus;  // adapter names as found, duplicates and virtual ones left out
  bool discrete_gpu = false;
  bool low_end = false;
  std::string reason;  // the low-end reasons joined by ", "
};
TW_RECORD(PcInfo, TW_REQ(ram_gb), TW_REQ(threads), TW_REQ(gpus), TW_REQ(discrete_gpu), TW_REQ(low_end),
          TW_REQ(reason))

// Total memory in bytes as `ram_gb`: the float of the count times 2^-30.
float ram_gb_of(std::optional<std::uint64_t> total_bytes);

// True for a graphics card rather than graphics built into the processor.
bool is_discrete(std::string_view adapter);

// The figures put together: `adapters` as read, in order; blank names and
// exact repeats are dropped, and so are virtual, fallback and remote-desktop
// adapters; then the verdict.
PcInfo classify_pc(float ram_gb, std::uint32_t threads, const std::vector<std::string>& adapters);

// Where the figures are read from.
struct PcSources {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path pci_devices = "/sys/bus/pci/devices";
  std::vector<std::filesystem::path> pci_id_lists;  // empty: the system's usual places
};

// Reads the machine and classifies it. Never fails: a figure that cannot be
// read counts as 0 or none.
PcInfo describe_pc(const PcSources& sources = {});

}  // namespace tw::pcinfo
