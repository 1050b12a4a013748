/*
 * Tests whether a path lies in a folder, first by resolved names, then through open folders. A yes
 * by name is final; a no, which also covers a path that failed to resolve, is final only without
 * `reached`.
 */
#include "files/inside_folder.hpp"

#include <exception>
#include <iterator>
#include <system_error>

namespace tw::files {

namespace fs = std::filesystem;

namespace {

bool inside_by_path(const fs::path& target, const fs::path& folder) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path at = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) return false;
  auto b = base.begin();
  auto a = at.begin();
  for (; b != base.end(); ++b, ++a) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing "/"
    // Whole components are compared, so "/a/bc" is not inside "/a/b", while the folder itself
    // counts as inside.
    if (a == at.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace

bool inside_folder(const fs::path& target, const fs::path& folder, const platform::Folder* reached,
                   WhenUnsure unsure) {
  if (inside_by_path(target, folder)) return true;
  if (reached == nullptr) return false;
  platform::Within within = platform::Within::unsure;
  try {
    within = platform::folder_within(*reached, platform::Folder::open(folder));
  } catch (const std::exception&) {
    // A folder that cannot be opened is one the folders cannot place.
  }
  // Also reached when the open threw, as `within` is still unsure.
  if (within == platform::Within::unsure) return unsure == WhenUnsure::inside;
  return within == platform::Within::inside;
}

}  // namespace tw::files
