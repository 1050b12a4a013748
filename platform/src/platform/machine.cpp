/*
 * Asks the kernel, through sysconf and sysfs files, for the processor count, the display adapters
 * and a loaded driver module. The adapter names take most of the work: vendor and device id pairs
 * are collected from the device folders, looked up together in one pass over a pci.ids list, and
 * then turned into one name per adapter. Missing or malformed files become empty results, zero or
 * false instead of errors. Nothing is kept between calls.
 */
#include "platform/machine.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// A sysfs number such as "0x030000", "0x10de".
std::optional<std::uint32_t> read_hex_file(const fs::path& p) {
  std::ifstream in(p);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::string_view v(text);
  // from_chars takes no "0x" prefix in base 16: it would read the 0 and stop at the x.
  if (v.starts_with("0x")) v.remove_prefix(2);
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, 16);
  // The whole word must be one number; a value that needs more than 32 bits fails as out of range.
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return out;
}

// Reads only the first four characters, so "10de  Name" gives 0x10de. A shorter text, or one with
// a non-hex character among the four, gives none.
std::optional<std::uint32_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + 4, out, 16);
  if (ec != std::errc() || end != s.data() + 4) return std::nullopt;
  return out;
}

struct Ids {
  std::map<std::uint32_t, std::string> vendors;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> devices;
};

// The names of the wanted ids from a list in the pci.ids form: a vendor
// line "vvvv  Name", its devices below it as "\tdddd  Name"; the device
// classes ("C ...") follow the vendors and are not read.
bool read_ids(const fs::path& list, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& wanted, Ids& ids) {
  std::ifstream in(list);
  if (!in) return false;
  // The vendor whose block is being read; a device id means something only together with it.
  std::optional<std::uint32_t> vendor;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("C ")) break;
    const bool device_line = line[0] == '\t' && line.size() > 1 && line[1] != '\t';
    const std::string_view rest = device_line ? std::string_view(line).substr(1) : std::string_view(line);
    if (line[0] == '\t' && !device_line) continue;  // a subsystem
    const auto id = hex4(rest);
    if (!id || rest.size() < 6 || rest.substr(4, 2) != "  ") continue;
    const std::string name(rest.substr(6));
    if (!device_line) {
      vendor = *id;
      // emplace keeps the first name, so two equal adapters in `wanted` do no harm.
      for (const auto& w : wanted)
        if (w.first == *id) ids.vendors.emplace(*id, name);
    } else if (vendor) {
      for (const auto& w : wanted)
        if (w.first == *vendor && w.second == *id) ids.devices.emplace(w, name);
    }
  }
  return true;
}

}  // namespace

std::uint32_t logical_processor_count() noexcept {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::vector<fs::path> default_pci_id_lists() {
  return {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};
}

std::vector<std::string> display_adapter_names(const fs::path& pci_devices, const std::vector<fs::path>& pci_id_lists) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(pci_devices, ec), end; !ec && it != end; it.increment(ec))
    folders.push_back(it->path());
  // Directory order is unspecified; the sort puts the folders in the order of their bus addresses.
  std::sort(folders.begin(), folders.end());

  std::vector<std::pair<std::uint32_t, std::uint32_t>> adapters;
  for (const fs::path& folder : folders) {
    if (adapters.size() == kMaxDisplayAdapters) break;
    const auto cls = read_hex_file(folder / "class");
    // The top byte of the 24-bit class is the base class: 0x030200 >> 16 is 0x03, so display
    // subclasses pass too.
    if (!cls || (*cls >> 16) != 0x03) continue;
    const auto vendor = read_hex_file(folder / "vendor");
    const auto device = read_hex_file(folder / "device");
    if (!vendor || !device) continue;
    adapters.emplace_back(*vendor, *device);
  }
  if (adapters.empty()) return {};

  Ids ids;
  // The first list that opens ends the search, even when it lacks some of the ids.
  for (const fs::path& list : pci_id_lists)
    if (read_ids(list, adapters, ids)) break;

  std::vector<std::string> names;
  for (const auto& a : adapters) {
    const auto vendor = ids.vendors.find(a.first);
    const auto device = ids.devices.find(a);
    if (vendor == ids.vendors.end())
      names.push_back(fmt::format("Device {:04x}:{:04x}", a.first, a.second));
    else if (device == ids.devices.end())
      names.push_back(fmt::format("{} Device {:04x}", vendor->second, a.second));
    else
      names.push_back(fmt::format("{} {}", vendor->second, device->second));
  }
  return names;
}

bool nvidia_driver_loaded(const fs::path& sys_module) noexcept {
  std::error_code ec;
  return fs::is_directory(sys_module / "nvidia", ec);
}

}  // namespace tw::platform
