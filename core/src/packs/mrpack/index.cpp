#include "packs/mrpack/index.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "files/zip_reader.hpp"
#include "packs/mrpack/look.hpp"
#include "packs/unpack.hpp"
#include "platform/fs.hpp"

namespace tw::mrpack {

namespace fs = std::filesystem;

namespace {

std::string unsafe_text(std::string_view relative) {
  return fmt::format("unsafe path in modpack: {}", text::escape_controls(relative));
}

Error unsafe(std::string_view relative) { return Error(unsafe_text(relative)); }

// The parts of a pack path once it passed the safety rule.
std::vector<std::string> checked_parts(std::string_view relative) {
  files::NameParts split = files::split_archive_name(relative);
  if (split.rooted || split.drive || split.control) throw unsafe(relative);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < split.parts.size(); ++i) {
    const std::string& part = split.parts[i];
    if (part == "..") throw unsafe(relative);
    if (part == ".") {
      if (i == 0) throw unsafe(relative);
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// A name of the launcher's temporaries' form, at any depth: a sweep of a
// folder the launcher writes into would take the pack's file for one left
// by a run that ended.
bool temporary_named(const std::vector<std::string>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return files::is_temporary_name(p); });
}

// The launcher's own paths, and every path below one of them: a file below
// "mods/tarnwick-client-1.jar" would make a folder of the jar's name, which
// then stops every launch that puts the jar in place.
bool owned_parts(const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  if (temporary_named(parts)) return true;
  // In every spelling: on a disk that ignores case "Tarnwick.json" is the
  // record and "mods/Tarnwick-Client-1.jar" the launcher's jar.
  const std::string top = text::loose_spelling(parts[0]);
  if (top == "tarnwick.json" || top == "instance.json" || top == ".tarnwick") return true;
  return parts.size() >= 2 && top == "mods" && files::is_launcher_jar(text::loose_spelling(parts[1]));
}

}  // namespace

OpenedPack OpenedPack::open(const fs::path& pack_path) {
  files::RegularFile file =
      tw::context(fmt::format("open {}", text::path_text(pack_path)), [&] { return files::RegularFile::open(pack_path); });
  const std::uint64_t bytes = file.size();
  files::ZipReader zip(std::move(file));
  // Only a missing entry, or one the reader cannot open, makes this no pack;
  // a damaged index (a CRC error while reading) is its own failure.
  const std::uint64_t entry = tw::context("not a Modrinth modpack (no modrinth.index.json)", [&] {
    const auto index = zip.find(kIndexName);
    if (!index) throw Error("No such file", ErrorKind::parse);
    if (!zip.can_open(*index)) zip.read(*index, kIndexMaxBytes);  // fails with the reader's reason
    return *index;
  });
  const std::string text = zip.read(entry, kIndexMaxBytes);
  if (!text::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8", ErrorKind::parse);
  Index index;
  try {
    index = record::read_foreign_json<Index>(text, kIndexName);
  } catch (const record::TooManyValues&) {
    throw;  // its own sentence says it all
  } catch (Error& e) {
    e.add_context("unexpected modrinth.index.json");
    throw;
  }
  if (index.format_version != 1 || index.game != "minecraft") {
    throw Error(fmt::format("unsupported modpack format {} for {}", index.format_version, index.game));
  }
  return OpenedPack(std::move(zip), bytes, std::move(index));
}

Index read_mrpack_index(const fs::path& pack_path) { return OpenedPack::open(pack_path).index(); }

Index read_index_leniently(std::string_view text) { return record::read_json_leniently<Index>(text, kIndexName); }

fs::path safe_pack_path(const fs::path& instance_folder, std::string_view relative) {
  fs::path out = instance_folder;
  for (const auto& part : checked_parts(relative)) out /= part;
  return out;
}

bool launcher_owned_pack_path(std::string_view relative) {
  files::NameParts split = files::split_archive_name(relative);
  std::vector<std::string> parts;
  for (auto& p : split.parts)
    if (p != ".") parts.push_back(std::move(p));
  return owned_parts(parts);
}

namespace {

constexpr std::string_view kOwnedNote = "Skipped {}: a pack may not replace the launcher's own files.";

std::string joined(const std::vector<std::string>& parts) {
  std::string shown;
  for (const std::string& part : parts) shown += (shown.empty() ? "" : "/") + part;
  return shown;
}

// The folders of a pack's overrides, in writing order: the client's win.
constexpr std::array<std::string_view, 2> kOverrideFolders = {kOverrides, "client-overrides/"};

// The overrides as they land: each file of the override folders at its
// checked parts; an unsafe name refuses the whole pack, and the paths the
// launcher owns are left out and kept to be told.
class Overrides final : public packs::UnpackRule {
 public:
  std::size_t passes() const override { return kOverrideFolders.size(); }
  std::optional<packs::Landing> land(const files::ZipReader& zip, std::uint64_t index, std::size_t pass) override {
    const std::string_view prefix = kOverrideFolders[pass];
    const std::string stored = zip.name(index);
    std::string name = stored;
    for (char& c : name)
      if (c == '\\') c = '/';
    if (!name.starts_with(prefix) || name.size() <= prefix.size()) return std::nullopt;
    if (stored.back() == '/' || stored.back() == '\\') return std::nullopt;
    const std::string_view relative = std::string_view(name).substr(prefix.size());
    if (zip.name_has_nul(index)) throw unsafe(relative);  // the library shows the NUL as a space
    std::vector<std::string> parts = checked_parts(relative);
    if (parts.empty()) throw unsafe(relative);
    if (owned_parts(parts)) {
      left_out.push_back(text::lossy_utf8(relative));
      return std::nullopt;
    }
    return packs::Landing{std::move(parts), false};
  }
  std::string below_a_file_refusal(const files::ZipReader&, const packs::PlannedEntry& entry) const override {
    return unsafe_text(joined(entry.landing.parts));
  }

  std::vector<std::string> left_out;
};

std::vector<std::string> extract_overrides_of(const files::ZipReader& zip, std::uint64_t archive_bytes,
                                              const fs::path& instance_folder) {
  Overrides rule;
  packs::unpack(zip, archive_bytes, instance_folder, rule);
  std::vector<std::string> notes;
  for (const std::string& path : rule.left_out) notes.push_back(fmt::format(kOwnedNote, path));
  return notes;
}

}  // namespace

std::vector<std::string> extract_mrpack_overrides(const fs::path& pack_path, const fs::path& instance_folder) {
  files::RegularFile file = files::RegularFile::open(pack_path);
  const std::uint64_t bytes = file.size();
  const files::ZipReader zip(std::move(file));
  return extract_overrides_of(zip, bytes, instance_folder);
}

std::vector<std::string> OpenedPack::extract_overrides(const fs::path& instance_folder) const {
  return extract_overrides_of(zip_, bytes_, instance_folder);
}

std::vector<std::string> OpenedPack::check_overrides(const std::vector<std::string>& placed) const {
  Overrides rule;
  const std::vector<packs::PlannedEntry> plan = packs::plan_unpack(zip_, rule, nullptr);
  std::vector<std::vector<std::string>> placed_parts;
  placed_parts.reserve(placed.size());
  for (const std::string& path : placed) placed_parts.push_back(checked_parts(path));
  if (const auto below = packs::below_a_file(plan, placed_parts)) {
    const std::size_t at = *below;
    throw unsafe(joined(at < plan.size() ? plan[at].landing.parts : placed_parts[at - plan.size()]));
  }
  return std::move(rule.left_out);
}

bool mrpack_host_allowed(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view host = url.substr(kScheme.size());
  host = host.substr(0, host.find('/'));
  static constexpr std::array<std::string_view, 4> kHosts = {"cdn.modrinth.com", "github.com",
                                                             "raw.githubusercontent.com", "gitlab.com"};
  for (std::string_view allowed : kHosts)
    if (host == allowed) return true;
  return false;
}

}  // namespace tw::mrpack
