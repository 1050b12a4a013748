#pragma once
// What the machine is made of, as the PC figures show it: the number of
// logical processors and the display adapters on the PCI bus (class 0x03),
// named from the PCI id list the way the system's own tools name them. The
// folders and lists are parameters so tests can give their own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::platform {

// Logical processors online; 0 when the system does not say.
std::uint32_t logical_processor_count() noexcept;

// Where the PCI id list usually lives, in the order to try.
std::vector<std::filesystem::path> default_pci_id_lists();

// At most this many adapters are read.
inline constexpr std::size_t kMaxDisplayAdapters = 16;

// The names of the display adapters among the devices in `pci_devices`
// (each a folder with `class`, `vendor` and `device` files, as in
// /sys/bus/pci/devices), in the order of their bus addresses: "<vendor>
// <device>" from the first PCI id list that can be read, "<vendor> Device
// <id>" or "Device <vendor id>:<device id>" for ids the list does not know.
// A device whose files cannot be read is passed over. Never fails.
std::vector<std::string> display_adapter_names(const std::filesystem::path& pci_devices = "/sys/bus/pci/devices",
                                               const std::vector<std::filesystem::path>& pci_id_lists =
                                                   default_pci_id_lists());

// True while NVIDIA's own kernel driver is loaded (a module folder named
// "nvidia" in `sys_module`).
bool nvidia_driver_loaded(const std::filesystem::path& sys_module = "/sys/module") noexcept;

}  // namespace tw::platform
