/*
 * Confirms that the folder exists, then hands it to the platform's trash.
 */
#include "instance/trash.hpp"

#include <system_error>

#include "base/error.hpp"
#include "platform/trash.hpp"

namespace tw::instance {

void trash_instance(const std::filesystem::path& folder) {
  std::error_code ec;
  // With `ec` given, a failed lookup counts as a missing folder instead of throwing a filesystem
  // exception.
  if (!std::filesystem::is_directory(folder, ec)) throw Error("the instance folder is no longer there");
  context("move the instance to the Trash", [&] { platform::move_to_trash(folder); });
}

}  // namespace tw::instance
