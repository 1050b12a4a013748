#include "files/copy_dir.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::files {

namespace fs = std::filesystem;

namespace {

// Where `p` really is, links in its existing part resolved.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path real = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : real;
}

// Compared by whole components, so "/a/bc" is not inside "/a/b".
bool is_same_or_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the trailing "" of "/a/b/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

void copy_entries(const fs::path& from, const fs::path& to, SpecialFiles specials) {
  for (const auto& entry : platform::list_directory(from)) {
    const fs::path source = from / entry.name;
    const fs::path target = to / entry.name;
    switch (entry.kind) {
      case platform::NodeKind::none:
      case platform::NodeKind::link:
        break;
      case platform::NodeKind::directory:
        // A link in the target tree is not walked into either.
        platform::ensure_directory(target);
        copy_entries(source, target, specials);
        break;
      case platform::NodeKind::other:
        if (specials == SpecialFiles::skip) break;
        [[fallthrough]];
      case platform::NodeKind::file:
        tw::context("copy " + text::path_text(source),
                    [&] { platform::copy_regular_file(source, target); });
        break;
    }
  }
}

}  // namespace

void copy_dir_recursive(const fs::path& from, const fs::path& to, SpecialFiles specials) {
  // Copying into itself would walk into its own copies without end.
  if (is_same_or_inside(resolved(to), resolved(from))) {
    throw Error(fmt::format("cannot copy {} into itself ({})", text::path_text(from),
                            text::path_text(to)));
  }
  platform::create_directories(to);
  copy_entries(from, to, specials);
}

}  // namespace tw::files
