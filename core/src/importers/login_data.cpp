#include "importers/login_data.hpp"

#include <string>

#include "base/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

std::uint64_t copy_entries(const fs::path& source, const fs::path& target, ImportResult& result) {
  std::uint64_t copied = 0;
  for (const auto& entry : platform::list_directory(source)) {
    const std::string name = text::path_text(entry.name);
    if (looks_like_login_data(name)) {
      result.skipped.emplace_back(name, std::string(kLoginDataReason));
      continue;
    }
    switch (entry.kind) {
      case platform::NodeKind::none:
      case platform::NodeKind::link:
        break;
      case platform::NodeKind::directory:
        platform::ensure_directory(target / entry.name);  // refuses a link in its place
        copied += copy_entries(source / entry.name, target / entry.name, result);
        break;
      case platform::NodeKind::other:
        // A FIFO, socket or device has no content to copy, and opening one
        // could block; it must not cost the user the rest of the copy.
        result.skipped.emplace_back(name, std::string(kSpecialFileReason));
        break;
      case platform::NodeKind::file:
        platform::copy_regular_file(source / entry.name, target / entry.name);
        ++copied;
        break;
    }
  }
  return copied;
}

}  // namespace

std::uint64_t copy_skipping_login_data(const fs::path& source, const fs::path& target, ImportResult& result) {
  platform::create_directories(target);
  return copy_entries(source, target, result);
}

}  // namespace tw::importers
