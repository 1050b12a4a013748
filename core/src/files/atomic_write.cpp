#include "files/atomic_write.hpp"

#include <optional>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::files {

void write_atomic(const std::filesystem::path& target, std::string_view bytes, WriteOptions opts) {
  const std::filesystem::path temporary = AtomicFile::turn_temporary(target);
  std::optional<AtomicFile> file;
  tw::context("write " + text::path_text(temporary), [&] {
    file.emplace(AtomicFile::create_in_turn(target, opts));
    file->write(bytes);
    file->close();
  });
  tw::context("replace " + text::path_text(target), [&] { file->commit(); });
}

}  // namespace tw::files
