#pragma once
// Fixture builders for tests: temporary folders, zip archives (well-formed
// through libzip, or hostile ones written byte by byte), mod jars, PNG images
// NBT documents, gzip streams and files with a chosen modification time. Everything is built in the test;
// nothing is read from the source tree.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

// A fresh folder under $TMPDIR (else /tmp), removed with all its contents
// when the object goes away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tw-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating the parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The same, then sets the modification time to `mtime_unix_ms`.
void write_file(const std::filesystem::path& path, std::string_view bytes,
                std::int64_t mtime_unix_ms);
// Sets the modification time of an existing file (not following a link).
void set_mtime(const std::filesystem::path& path, std::int64_t mtime_unix_ms);
std::string read_file(const std::filesystem::path& path);
// Every path below `root`, relative and sorted, links not followed; none
// when `root` does not exist.
std::vector<std::string> tree(const std::filesystem::path& root);
// What a shell command line prints on its standard output (tests run
// tools such as unzip over files they made).
std::string command_output(const std::string& command);
// The pid of a child that has ended and been reaped, so no process has it
// (until the system hands the number out again, far later).
int dead_pid();

// ---- zip archives through libzip ----

enum class ZipMethod { stored, deflated };

struct ZipEntry {
  std::string name;  // a name ending in "/" is a directory entry
  std::string data;
  ZipMethod method = ZipMethod::deflated;
};

// Entries are written in the order given.
class ZipBuilder {
 public:
  ZipBuilder& add(std::string name, std::string data, ZipMethod method = ZipMethod::deflated);
  ZipBuilder& add_dir(std::string name);  // "a/" or "a" (the "/" is added)
  const std::vector<ZipEntry>& entries() const { return entries_; }

  void write(const std::filesystem::path& path) const;
  std::string bytes() const;

 private:
  std::vector<ZipEntry> entries_;
};

// ---- zip archives written by hand ----

// For names and attributes that zip libraries refuse to write: "../x",
// "/abs", names with NUL bytes, the same name twice, symbolic links. Entries
// are stored (not compressed), with correct CRC-32 and sizes, so a reader
// that refuses one refuses it for its name or kind, not for damage.
struct RawZipEntry {
  std::string name;  // bytes as written, NUL included
  std::string data;  // for a symlink: the link target
  // Unix mode in the high 16 bits of the external attributes; 0 leaves them 0.
  std::uint32_t unix_mode = 0;
};

class RawZipBuilder {
 public:
  RawZipBuilder& add(std::string name, std::string data);
  // A symbolic link to `target` (mode 0120777).
  RawZipBuilder& add_symlink(std::string name, std::string target);
  RawZipBuilder& add(RawZipEntry entry);

  std::string bytes() const;
  void write(const std::filesystem::path& path) const;

 private:
  std::vector<RawZipEntry> entries_;
};

// ---- mod jars ----

// A jar with a `fabric.mod.json` at its root and any extra entries.
class JarBuilder {
 public:
  JarBuilder(std::string id, std::string version);
  JarBuilder& name(std::string display_name);
  JarBuilder& depends(std::string mod_id, std::string version_range);
  JarBuilder& entry(std::string name, std::string data);
  // Replaces the generated `fabric.mod.json` text, for malformed documents.
  JarBuilder& mod_json(std::string text);

  std::string mod_json_text() const;
  void write(const std::filesystem::path& path) const;
  std::string bytes() const;

 private:
  ZipBuilder zip() const;

  std::string id_;
  std::string version_;
  std::optional<std::string> name_;
  std::map<std::string, std::string> depends_;
  std::optional<std::string> mod_json_;
  std::vector<std::pair<std::string, std::string>> extra_;
};

// ---- NBT documents ----

// Big-endian NBT written entry by entry, so a test can also write what the
// game never would: a key twice, a bad string, a wrong length, deep nesting.
// Names and strings are written as given (a 16-bit length, then the bytes).
class NbtWriter {
 public:
  enum Tag : std::uint8_t {
    kEnd = 0, kByte = 1, kShort = 2, kInt = 3, kLong = 4, kFloat = 5, kDouble = 6, kByteArray = 7,
    kString = 8, kList = 9, kCompound = 10, kIntArray = 11, kLongArray = 12,
  };

  // A named compound (the root has the name ""); closed with `end`.
  NbtWriter& compound(std::string_view name);
  NbtWriter& end();
  NbtWriter& string(std::string_view name, std::string_view value);
  NbtWriter& long_(std::string_view name, std::int64_t value);
  NbtWriter& int_(std::string_view name, std::int32_t value);
  NbtWriter& byte_array(std::string_view name, std::string_view value);
  // A list header; then `count` element payloads: for compounds their
  // entries and `end`, for strings `string_payload`.
  NbtWriter& list(std::string_view name, Tag element, std::int32_t count);
  NbtWriter& string_payload(std::string_view value);
  // Bytes as they are, for damaged documents.
  NbtWriter& raw(std::string_view bytes);

  const std::string& bytes() const { return out_; }

 private:
  void header(Tag tag, std::string_view name);
  void be(std::uint64_t v, int width);
  std::string out_;
};

// `text` in the bytes Java's DataOutput.writeUTF gives (the game's NBT
// strings): each UTF-16 unit on its own, U+0000 as C0 80, so a character
// beyond U+FFFF becomes two three-byte surrogate halves.
std::string java_utf(std::u16string_view text);

// `data` as one gzip stream.
std::string gzip_bytes(std::string_view data);

// ---- images ----

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// PNG file bytes of a `width` x `height` image of one colour, or of
// `pixel(x, y)` for each pixel.
std::string png_bytes(int width, int height, Rgba fill);
std::string png_bytes(int width, int height, const std::function<Rgba(int x, int y)>& pixel);
// A grey JPEG, a lossless WebP of one colour, and a 2 x 1 GIF87a: pictures
// of the other formats the launcher takes.
std::string jpeg_bytes(int width, int height);
std::string webp_bytes(int width, int height, Rgba fill = {});
std::string gif_bytes();

}  // namespace tw::test
