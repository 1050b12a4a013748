#pragma once
// The launcher's one digest routine: SHA-1, SHA-256, SHA-512 and MD5 over
// bytes, fed piece by piece or read from a file in chunks, as raw bytes or
// lower-case hex. Download checks, mod identification, the offline player id
// and sign-in challenges all use it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::digest {

enum class Algorithm { sha1, sha256, sha512, md5 };

// Bytes of a digest of `algorithm`: 20, 32, 64 or 16.
std::size_t digest_size(Algorithm algorithm) noexcept;

// `bytes` as lower-case hex.
std::string to_hex(std::string_view bytes);

// A digest computed incrementally: update with each piece, then finish once.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  Algorithm algorithm() const noexcept { return algorithm_; }
  void update(std::string_view bytes);
  // The raw digest; the hasher is spent afterwards.
  std::string finish();
  std::string finish_hex() { return to_hex(finish()); }

 private:
  struct State;
  Algorithm algorithm_;
  std::unique_ptr<State> state_;
};

// The raw digest of `bytes`, and the same as lower-case hex.
std::string of(Algorithm algorithm, std::string_view bytes);
std::string hex(Algorithm algorithm, std::string_view bytes);

inline std::string sha1_hex(std::string_view bytes) { return hex(Algorithm::sha1, bytes); }
inline std::string sha256_hex(std::string_view bytes) { return hex(Algorithm::sha256, bytes); }
inline std::string sha512_hex(std::string_view bytes) { return hex(Algorithm::sha512, bytes); }

// The length and modification time the open file's fstat gave.
struct FileSeen {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
};

// The hex digest of the regular file at `path` (a link to one is followed),
// read in chunks from one open; none when it cannot be opened or read, or
// when its length is not `size_wanted` (then it is not read). Anything but a
// regular file is refused without blocking. With `seen`, a digest comes with
// what the file's fstat gave as it was opened (no second stat needed).
std::optional<std::string> file_hex(Algorithm algorithm, const std::filesystem::path& path,
                                    std::optional<std::uint64_t> size_wanted = std::nullopt,
                                    FileSeen* seen = nullptr);

// True when `expected` is `actual_hex` with any ASCII letters in either case;
// no other character is folded, and the lengths must agree.
bool hex_equals(std::string_view expected, std::string_view actual_hex) noexcept;

}  // namespace tw::digest
