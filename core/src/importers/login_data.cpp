#include "importers/login_data.hpp"

#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::importers {

namespace fs = std::filesystem;

namespace {

// What a copied tree leaves out by name: anything that looks like login
// data, or (a world) only the game's own lock file at the world's top.
enum class Leaving { login_data, world_lock };

std::uint64_t copy_entries(const fs::path& source, const fs::path& target, ImportResult& result, Leaving leaving,
                           bool top, bool* left_lock = nullptr) {
  std::uint64_t copied = 0;
  for (const auto& entry : platform::list_directory(source)) {
    const std::string name = text::path_text(entry.name);
    if (leaving == Leaving::login_data && looks_like_login_data(name)) {
      result.skipped.emplace_back(name, std::string(kLoginDataReason));
      continue;
    }
    if (files::is_temporary_name(entry.name.native())) {
      result.skipped.emplace_back(name, std::string(kTemporaryNameReason));
      continue;
    }
    // It only marks a game that has the world open.
    if (leaving == Leaving::world_lock && top && entry.name == "session.lock") {
      if (left_lock != nullptr) *left_lock = true;
      continue;
    }
    switch (entry.kind) {
      case platform::NodeKind::none:
      case platform::NodeKind::link:
        break;
      case platform::NodeKind::directory:
        platform::ensure_directory(target / entry.name);  // refuses a link in its place
        copied += copy_entries(source / entry.name, target / entry.name, result, leaving, false);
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
  return copy_entries(source, target, result, Leaving::login_data, true);
}

std::uint64_t copy_world(const fs::path& source, const fs::path& target, ImportResult& result) {
  platform::create_directories(target);
  bool left_lock = false;
  const std::uint64_t copied = copy_entries(source, target, result, Leaving::world_lock, true, &left_lock);
  if (left_lock)
    result.notes.push_back(fmt::format(
        "World \"{}\" arrives without its session.lock, which only marks a world the game has open; the game makes "
        "a new one when it opens the world.",
        text::path_text(target.filename())));
  return copied;
}

}  // namespace tw::importers
