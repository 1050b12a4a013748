#pragma once
// A jar held whole in memory (the bytes the content listing took its digest
// over), read in place: the end of central directory record is looked for
// in the archive's last 64 KiB as the general ZIP reader looks for it, the
// central directory is walked where it lies (checked entry by entry,
// nothing built per entry), and an entry is inflated or copied straight
// from the bytes, never to more than its declared size, its size and CRC-32
// checked. Every walk is bounded by the directory's bytes, so a directory
// that claims more entries than its bytes can hold is refused before any
// work.
//
// It reads only what it can read exactly as the general ZIP reader
// (files/zip_reader.hpp) reads it: where that reader would surely refuse the
// archive, so does this one (`refused`); where the two could differ (more
// than one end record, names the archive calls UTF-8 or has a second name
// for, a multi-part or zip64 form out of the ordinary, an entry that is
// encrypted, compressed another way or whose bytes do not match their sizes
// and CRC-32), it gives up (`unsure`) and the caller reads the jar with the
// general reader. So a listing shows the same for a jar whichever of the two
// read it.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tw::content {

class JarImage {
 public:
  enum class Verdict {
    refused,  // not an archive the general reader would open either
    unsure,   // leave it to the general reader
  };
  // Thrown by every member: the image cannot be read here.
  struct NotRead : std::exception {
    Verdict verdict;
    explicit NotRead(Verdict v) noexcept : verdict(v) {}
    const char* what() const noexcept override {
      return verdict == Verdict::refused ? "not a zip archive" : "left to the general reader";
    }
  };

  // Finds and checks the central directory of the archive in `bytes`, which
  // must outlive the image.
  explicit JarImage(std::string_view bytes);

  struct Entry {
    std::uint64_t size = 0;        // declared, inflated
    std::uint64_t compressed = 0;  // declared
    std::uint64_t local = 0;       // offset of the local header
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
  };
  // The first entry whose stored name is `name`, compared as the general
  // reader compares it (a NUL stored in a name reads as a space, `name` ends
  // at its first NUL); none when there is none. A name that is empty or not
  // ASCII is left to the general reader.
  std::optional<Entry> find(std::string_view name) const;
  // The whole entry: exactly its declared size, matching its CRC-32.
  std::string read(const Entry& entry) const;

  std::uint64_t entries() const noexcept { return entries_; }

 private:
  std::string_view bytes_;
  std::uint64_t cd_offset_ = 0;
  std::uint64_t cd_size_ = 0;
  std::uint64_t entries_ = 0;
};

}  // namespace tw::content
