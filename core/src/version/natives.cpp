#include "version/natives.hpp"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "files/space_budget.hpp"
#include "files/zip_reader.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::version {

namespace fs = std::filesystem;

namespace {

// Far above any real native library (a few MiB at most); each is held
// whole while it is written.
constexpr std::uint64_t kMaxNativeFile = 64ull * 1024 * 1024;

// Checked again before each launch against the index, like a download.
constexpr files::WriteOptions kNativeWrite{.durable = false};

bool excluded(std::string_view name, const std::vector<std::string>& exclude) {
  for (const std::string& prefix : exclude)
    if (!prefix.empty() && name.starts_with(prefix)) return true;
  return false;
}

// A plain file already holding these bytes.
bool holds(const fs::path& at, std::uint64_t size, const std::string& sha1) {
  if (platform::node_info(at).kind != platform::NodeKind::file) return false;
  const auto actual = digest::file_hex(digest::Algorithm::sha1, at, size);
  return actual && *actual == sha1;
}

struct Entry {
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::vector<std::string> parts;
};

// The entries of `zip` to unpack, their names checked and their sizes
// within the limits, before anything is written.
std::vector<Entry> entries_of(const files::ZipReader& zip, std::uint64_t jar_size, const NativesJar& natives,
                              const fs::path& folder) {
  std::vector<Entry> out;
  std::vector<std::string> shown_names;
  files::UnpackPaths paths;
  files::UnpackBudget budget(jar_size, folder);
  for (std::uint64_t i = 0; i < zip.size(); ++i) {
    const std::string name = zip.name(i);
    const std::string shown = text::lossy_utf8(name);
    // Folders come with the files inside them.
    if (name.ends_with('/') && !zip.name_has_nul(i)) continue;
    if (excluded(name, natives.exclude)) continue;
    files::NameParts parts = files::split_archive_name(name);
    bool plain = !zip.name_has_nul(i) && !parts.rooted && !parts.drive && !parts.control && !parts.parts.empty();
    for (const std::string& part : parts.parts) plain = plain && files::is_plain_component(part);
    if (!plain) throw Error(fmt::format("natives entry {:?} leads out of the natives folder", shown));
    const std::uint64_t size = zip.declared_size(i);
    if (size > kMaxNativeFile) throw Error(fmt::format("natives entry {:?} is larger than 64 MiB", shown));
    budget.add(size);
    paths.add(parts.parts, false, out.size());
    shown_names.push_back(shown);
    out.push_back({i, size, std::move(parts.parts)});
  }
  // Below a link entry, which is unpacked as a file, it would lead through
  // the link.
  if (const auto below = paths.below_a_file())
    throw Error(fmt::format("natives entry {:?} leads out of the natives folder", shown_names[*below]));
  budget.check_free_space();
  return out;
}

}  // namespace

std::vector<instance::IndexedFile> unpack_natives(const std::vector<NativesJar>& jars, const fs::path& folder) {
  if (folder.has_parent_path()) platform::create_directories(folder.parent_path());
  platform::ensure_directory(folder);
  std::vector<fs::path> order;
  std::map<fs::path, std::string> sums;
  for (const NativesJar& natives : jars) {
    tw::context("unpack " + text::path_text(natives.jar), [&] {
      files::RegularFile file = files::RegularFile::open(natives.jar, files::RegularFile::Links::refuse);
      const std::uint64_t jar_size = file.size();
      const files::ZipReader zip(std::move(file));
      for (const Entry& entry : entries_of(zip, jar_size, natives, folder)) {
        const std::string bytes = zip.read(entry.index, entry.size);
        const std::string sha1 = digest::sha1_hex(bytes);
        // Every folder on the way is a real one made or found here, so no
        // link leads a file out.
        const fs::path at =
            files::make_folders_below(folder, entry.parts, entry.parts.size() - 1) / entry.parts.back();
        if (!holds(at, bytes.size(), sha1)) {
          tw::context("write " + text::path_text(at), [&] {
            files::AtomicFile out = files::AtomicFile::create(at, kNativeWrite);
            out.write(bytes);
            out.commit();
          });
        }
        const auto [known, added] = sums.insert_or_assign(at, sha1);
        if (added) order.push_back(known->first);
      }
    });
  }
  std::vector<instance::IndexedFile> index;
  index.reserve(order.size());
  for (const fs::path& path : order) index.push_back(instance::indexed_file(path, sums.at(path)));
  return index;
}

}  // namespace tw::version
