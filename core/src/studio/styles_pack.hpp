#pragma once
// The styles resource pack: every stored choice rendered and packed with a
// fixed `pack.mcmeta` into "Tarnwick Styles.zip" in an instance's
// `resourcepacks`, then switched on last in the instance's `options.txt`.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instance/record_lock.hpp"
#include "studio/choices.hpp"

namespace tw::studio {

inline constexpr std::string_view kStylesPackName = "Tarnwick Styles.zip";
inline constexpr std::string_view kStylesPackEntry = "file/Tarnwick Styles.zip";

// The pack's description and formats: 192 bytes, nine lines, each ended by LF.
inline constexpr std::string_view kStylesPackMcmeta =
    "{\n"
    "  \"pack\": {\n"
    "    \"description\": \"Tarnwick Styles, made in the launcher's Studio\",\n"
    "    \"pack_format\": 34,\n"
    "    \"supported_formats\": [34, 999],\n"
    "    \"min_format\": 34,\n"
    "    \"max_format\": 999\n"
    "  }\n"
    "}\n";

// `pack.mcmeta` first, then every rendered file under "assets/minecraft/" in
// path order; thing slots render before "tex:" slots, each pass in slot
// order, and a later file of the same path wins. A slot that no longer
// resolves is skipped; any render error fails the whole build.
std::string build_styles_zip(const std::filesystem::path& data_dir, const Choices& choices,
                             const std::optional<std::string>& version);

// The first line "{key}:..." and its JSON list of texts; nothing when no line
// has the key; "options.txt: {key} is not a list" over the reader's reason.
std::optional<std::pair<std::size_t, std::vector<std::string>>> option_list_value(
    std::string_view key, const std::vector<std::string>& lines);

// Puts the styles pack last in `resourcePacks` (["vanilla"] when the line is
// missing) and out of `incompatibleResourcePacks`, editing `options.txt` as
// lines split at LF. A file that is there but cannot be read is an error and
// stays as it is.
void enable_styles_pack(const std::filesystem::path& instance_folder);

// Builds the pack from `choices` (with the record's game version when the
// record reads), writes it into the instance and, under the instance's
// options lock, switches it on.
void install_styles_pack(const std::filesystem::path& data_dir, const std::filesystem::path& instance_folder,
                         const Choices& choices, instance::RecordLocks& options_locks, std::string_view id);

}  // namespace tw::studio
