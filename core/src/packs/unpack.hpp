#pragma once
// The one planned unzip of a pack, whatever part of it is unpacked (a whole
// pack for its import, a Modrinth pack's overrides): every entry written is
// decided, counted against the archive's budget and judged against the
// others before the first byte is written; then the folders are made one
// part at a time, no link followed, and the files written. What differs
// between unpackings is only the name rule: which entries go, where each
// lands and how a refusal names one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/space_budget.hpp"
#include "files/zip_reader.hpp"

namespace tw::packs {

// Where an entry lands below the target: its name's parts, and whether it
// is a folder made there; a file's parts are never empty.
struct Landing {
  std::vector<std::string> parts;
  bool folder = false;
};

// Entry `index` of the archive, and where it lands.
struct PlannedEntry {
  std::uint64_t index = 0;
  Landing landing;
};

// Which entries of an archive an unpacking writes, and where each lands.
class UnpackRule {
 public:
  virtual ~UnpackRule() = default;
  // How many times the entries are gone through, in the archive's order; a
  // file of a later pass is written after, and so over, one of an earlier.
  virtual std::size_t passes() const { return 1; }
  // Where entry `index` of `zip` lands in pass `pass`, or none when it is
  // not written; throws to refuse the whole unpacking for it.
  virtual std::optional<Landing> land(const files::ZipReader& zip, std::uint64_t index, std::size_t pass) = 0;
  // The sentence the unpacking is refused with for `entry`, which lies
  // below another entry's file (a link entry, written as a file, too).
  virtual std::string below_a_file_refusal(const files::ZipReader& zip, const PlannedEntry& entry) const = 0;
};

// The entries `rule` writes, in writing order. Each is counted by `budget`
// when one is given (a folder as no bytes) as soon as it is planned, so an
// archive beyond the limits is refused before its plan grows beyond them.
std::vector<PlannedEntry> plan_unpack(const files::ZipReader& zip, UnpackRule& rule, files::UnpackBudget* budget);

// The number of a path that lies below another one's file, among the
// plan's landings and then `placed` (files the caller puts beside them,
// numbered after the plan's), if any.
std::optional<std::size_t> below_a_file(const std::vector<PlannedEntry>& plan,
                                        const std::vector<std::vector<std::string>>& placed = {});

// Unpacks `zip`, an archive of `archive_bytes`, below `target` by `rule`:
// the plan within files::UnpackBudget's limits (with its sentences), no
// entry below another's file (refused with the rule's sentence), the free
// space checked, then `target` and the folders made and the files written
// in the plan's order. The first failure stops it; what was written stays.
void unpack(const files::ZipReader& zip, std::uint64_t archive_bytes, const std::filesystem::path& target,
            UnpackRule& rule);

}  // namespace tw::packs
