/*
 * Judges how capable the PC is from its memory, logical processor count and display adapter names.
 * describe_pc gathers the three figures through the platform layer and hands them to classify_pc,
 * which works on its arguments alone. Adapter names are filtered before the verdict, because both
 * the discrete-card test and the "built-in graphics" reason depend on the filtered list.
 */
#include "pcinfo/pcinfo.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/machine.hpp"
#include "platform/memory.hpp"

namespace tw::pcinfo {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != text.npos; });
}

// Virtual, fallback and remote-desktop display drivers say nothing about
// the PC.
bool is_excluded(std::string_view adapter) {
  return contains_any(text::ascii_lower(adapter),
                      {"virtual", "basic display", "basic render", "remote", "parsec", "deskin"});
}

}  // namespace

float ram_gb_of(std::optional<std::uint64_t> total_bytes) {
  if (!total_bytes) return 0;
  return static_cast<float>(*total_bytes) * 0x1p-30f;
}

bool is_discrete(std::string_view adapter) {
  const std::string lower = text::ascii_lower(adapter);
  // Matched against the lower-cased name, so these entries must be lower case too. A plain "AMD
  // Radeon Graphics" matches none of them and counts as built in.
  if (contains_any(lower, {"geforce", "rtx", "gtx", "quadro", "radeon rx", "radeon pro", "arc a", "arc b"}))
    return true;
  return lower.find("radeon") != std::string::npos && lower.find(" r9 ") != std::string::npos;
}

PcInfo classify_pc(float ram_gb, std::uint32_t threads, const std::vector<std::string>& adapters) {
  PcInfo info;
  info.ram_gb = ram_gb;
  info.threads = threads;
  for (const std::string& a : adapters) {
    // Trimming serves this test alone: the name is stored as read, so two names differing only in
    // spaces both stay.
    if (text::trim(a).empty()) continue;
    if (std::find(info.gpus.begin(), info.gpus.end(), a) != info.gpus.end()) continue;
    info.gpus.push_back(a);
  }
  std::erase_if(info.gpus, [](const std::string& a) { return is_excluded(a); });
  info.discrete_gpu = std::any_of(info.gpus.begin(), info.gpus.end(), [](const auto& a) { return is_discrete(a); });

  std::vector<std::string> reasons;
  // Memory of 0 means unknown and gives no reason. The text is rounded: 7.7 is reported as "8 GB
  // of memory".
  if (ram_gb > 0 && ram_gb < 8.5f) reasons.push_back(fmt::format("{} GB of memory", std::lround(ram_gb)));
  if (threads >= 1 && threads <= 4) reasons.push_back(fmt::format("{} CPU threads", threads));
  // With no adapter left after filtering, nothing is known about the graphics, so this gives no
  // reason.
  if (!info.gpus.empty() && !info.discrete_gpu) reasons.push_back("built-in graphics");
  info.low_end = !reasons.empty();
  for (std::size_t i = 0; i < reasons.size(); ++i) info.reason += (i ? ", " : "") + reasons[i];
  return info;
}

PcInfo describe_pc(const PcSources& sources) {
  const float ram_gb = ram_gb_of(platform::total_memory_bytes(sources.meminfo));
  const std::vector<std::string> adapters = platform::display_adapter_names(
      sources.pci_devices, sources.pci_id_lists.empty() ? platform::default_pci_id_lists() : sources.pci_id_lists);
  return classify_pc(ram_gb, platform::logical_processor_count(), adapters);
}

}  // namespace tw::pcinfo
