#include "files/atomic_write.hpp"

#include <optional>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::files {

void write_atomic(const std::filesystem::path& target, std::string_view bytes, WriteOptions opts) {
  // A target without a file name fails with "no file name" alone.
  AtomicFile::turn_temporary(target);
  // The record is named, not its hidden temporary: that is the file the
  // user knows.
  std::optional<AtomicFile> file;
  tw::context("write " + text::path_text(target), [&] {
    file.emplace(AtomicFile::create_in_turn(target, opts));
    file->write(bytes);
    file->close();
  });
  tw::context("replace " + text::path_text(target), [&] { file->commit(); });
}

}  // namespace tw::files
