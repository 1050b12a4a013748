#pragma once
// Whole setting files taken into an instance from another instance or a
// folder: key binds and game settings (lines of options.txt), mod settings,
// the in-game client's settings and the server list. The instance's files
// of the chosen kinds are saved first in `.backups/settings-<ms>`. Links in
// the source are never followed and login-like names never copied. Blocking.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::presets {

struct TransferResult {
  std::vector<std::string> copied;   // labels, in processing order
  std::vector<std::string> missing;  // chosen parts the source lacks
  std::optional<std::string> backup;  // the folder of saved files; none when nothing was saved

  bool operator==(const TransferResult&) const = default;
};
TW_RECORD(TransferResult, TW_REQ(copied), TW_REQ(missing), TW_REQ(backup));

// Path relative to the copied folder -> true for a file not to copy.
using SkipTest = std::function<bool(const std::filesystem::path&)>;

// True when any component of `relative` looks like login data.
bool has_login_component(const std::filesystem::path& relative);
// The client's own `tarnwick` folder, then login-like names.
bool skip_config_entry(const std::filesystem::path& relative);

// Copies every file below `source_root` that `skip` lets through to the same
// place below `target_root`, replacing files there; lists the whole tree
// before copying. Links are passed over; a source that is no folder (or a
// link to one) copies
// nothing. A failed copy names the file ("copy {relative}"). Gives the count.
std::uint64_t copy_tree(const std::filesystem::path& source_root, const std::filesystem::path& target_root,
                        const SkipTest& skip);

// The transfer itself: parts are ids of keys, options, config, tarnwick and
// servers. Refuses an empty list, an unknown id and a source that is the
// instance's own folder before anything is saved. Lines of options.txt go
// in the forms the instance's game reads (OptionForms of its file and
// `minecraft`, its game version).
TransferResult copy_setting_files(const std::filesystem::path& source, const std::filesystem::path& instance,
                                  const std::vector<std::string>& parts, std::string_view minecraft = {});

}  // namespace tw::presets
