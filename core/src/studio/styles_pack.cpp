/*
 * Builds a resource pack out of style choices and switches it on in one instance.
 * install_styles_pack drives the rest: it looks up the game version, has build_styles_zip render
 * the choices into a zip in memory, writes that zip, then calls enable_styles_pack to edit
 * options.txt under the lock. The edit treats the settings as lines, finds the two pack lists by
 * key and changes just those entries before the whole file is written back.
 */
#include "studio/styles_pack.hpp"

#include <algorithm>
#include <map>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/zip_writer.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "presets/options.hpp"
#include "record/record.hpp"
#include "studio/render.hpp"
#include "studio/things.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

// A closing LF adds no empty last line, but empty lines in between are kept, so three LFs in a row
// give three empty lines. A CR is dropped only when an LF follows it.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Only a file that is not there starts empty; any other failure to read it
// is an error, so the game's settings are never replaced by one line. Read
// as bytes: every line the pack does not touch stays as it was. Bounded as
// the settings reader bounds the file.
std::string read_options_text(const fs::path& path) {
  if (!presets::options_file_exists(path)) return {};
  return tw::context(fmt::format("read {}", text::path_text(path)), [&] {
    std::string bytes = platform::read_regular_file(path, presets::kMaxOptionsBytes);
    // Counted on the raw bytes, so an oversized file is refused before it is split into lines.
    if (static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) > presets::kMaxOptionPairs)
      throw Error(fmt::format("the file holds more than {} lines", presets::kMaxOptionPairs), ErrorKind::io);
    return bytes;
  });
}

}  // namespace

std::string build_styles_zip(const fs::path& data_dir, const Choices& choices,
                             const std::optional<std::string>& version) {
  if (choices.empty()) throw Error("Pick a style for at least one thing first.");
  std::map<std::string, std::string> files;
  StyleArchives archives(data_dir, version);
  // Things come first so that a choice for a single texture replaces the file its thing rendered
  // at the same path.
  for (const bool texture_pass : {false, true}) {
    for (const auto& [slot, source] : choices) {
      if (slot.starts_with("tex:") != texture_pass) continue;
      // Called just for its throw. Rendering stays outside the try, so an archive or picture error
      // is not mistaken for an unknown slot.
      try {
        (void)find_studio_thing(slot);
      } catch (const std::exception&) {
        continue;  // a choice for a slot that no longer resolves
      }
      for (auto& file : render_style_textures(archives, slot, source))
        files.insert_or_assign(std::move(file.path), std::move(file.data));
    }
  }
  files::ZipWriter zip = files::ZipWriter::in_memory();
  zip.add("pack.mcmeta", kStylesPackMcmeta);
  for (const auto& [path, data] : files) zip.add("assets/minecraft/" + path, data);
  return zip.finish();
}

std::optional<std::pair<std::size_t, std::vector<std::string>>> option_list_value(
    std::string_view key, const std::vector<std::string>& lines) {
  // The colon is part of the match, so a longer key that merely begins with this one is passed
  // over.
  const std::string prefix = std::string(key) + ":";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(prefix)) continue;
    return std::pair{i, presets::options_txt_error(std::string_view(lines[i]).substr(prefix.size()), key)};
  }
  return std::nullopt;
}

void enable_styles_pack(const fs::path& instance_folder) {
  const fs::path path = instance_folder / "options.txt";
  std::vector<std::string> lines = split_lines(read_options_text(path));
  // Drops every copy of the entry, so a repeated install leaves one, at the end: [vanilla, ours,
  // other] becomes [vanilla, other, ours]. The game lets later packs override earlier ones.
  const auto without_ours = [](std::vector<std::string> list) {
    list.erase(std::remove(list.begin(), list.end(), kStylesPackEntry), list.end());
    return list;
  };

  auto enabled = option_list_value("resourcePacks", lines);
  std::vector<std::string> packs = enabled ? without_ours(enabled->second) : std::vector<std::string>{"vanilla"};
  packs.emplace_back(kStylesPackEntry);
  std::string line = "resourcePacks:" + record::write_json(packs);
  if (enabled)
    lines[enabled->first] = std::move(line);
  else
    lines.push_back(std::move(line));

  // Unlike resourcePacks, a missing line is not added here.
  if (auto incompatible = option_list_value("incompatibleResourcePacks", lines))
    lines[incompatible->first] = "incompatibleResourcePacks:" + record::write_json(without_ours(incompatible->second));

  std::string out;
  for (const auto& l : lines) out += l + "\n";
  files::write_atomic(path, out);
}

void install_styles_pack(const fs::path& data_dir, const fs::path& instance_folder, const Choices& choices,
                         instance::RecordLocks& options_locks, std::string_view id) {
  std::optional<std::string> version;
  try {
    version = instance::read_instance_meta(instance_folder).minecraft;
  } catch (const std::exception&) {
    // An unreadable record only loses the version: the newest jar serves.
  }
  // Built whole in memory first, so a failed build leaves the instance as it was.
  const std::string zip = build_styles_zip(data_dir, choices, version);
  const fs::path packs = instance_folder / "resourcepacks";
  platform::create_directories(packs);
  files::write_atomic(packs / std::string(kStylesPackName), zip);
  // Named so that it is held until the return, covering both the read and the write of
  // options.txt. The zip is already in place by then, so the settings do not name a pack still to
  // be written.
  const auto held = options_locks.lock(id);
  enable_styles_pack(instance_folder);
}

}  // namespace tw::studio
