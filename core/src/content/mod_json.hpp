#pragma once
// Reading a mod jar's `fabric.mod.json`: the one place that opens jar files
// for their metadata (the listing reads a jar it already holds in memory
// with jar_image.hpp, to the same result), with the entry's size capped so that a hostile jar cannot
// make the launcher inflate gigabytes. Reading never fails; whatever cannot
// be read is simply absent.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::content {

// The largest `fabric.mod.json` read; a larger entry counts as unreadable.
inline constexpr std::uint64_t kModJsonMaxBytes = 1024 * 1024;
// The largest jar nested in a jar that is read (into memory) and opened.
inline constexpr std::uint64_t kNestedJarMaxBytes = 64 * 1024 * 1024;
// The most distinct nested jars read for one jar, and the most bytes
// inflated for all of them together (each nested jar and its own
// `fabric.mod.json`): far above any real mod, and all that a small crafted
// jar naming a huge nested jar thousands of times can cost.
inline constexpr std::size_t kNestedJarsMax = 256;
inline constexpr std::uint64_t kNestedBytesMax = 128 * 1024 * 1024;

// The text of a `fabric.mod.json` parsed as the game's loader reads it:
// strict JSON (no comments, no byte order mark, nesting capped) but for raw
// control characters (line feeds, tabs) inside strings, which real mods carry
// and the loader accepts. Throws tw::Error for anything else that is not
// JSON. Every reader of the file goes through this one.
nlohmann::json parse_mod_json(std::string_view text);

// A jar opened as a ZIP archive, from a regular file (a FIFO or device is
// refused without blocking, and so is a link unless `links` follows it) or
// from bytes in memory (a jar nested in a jar). An archive that cannot be
// opened gives an empty reader.
class JarReader {
 public:
  enum class Links { follow, refuse };
  static JarReader open_file(const std::filesystem::path& jar, Links links = Links::refuse);
  static JarReader open_bytes(std::string bytes);

  JarReader(JarReader&&) noexcept;
  JarReader& operator=(JarReader&&) noexcept;
  ~JarReader();

  bool is_open() const noexcept;
  // Why an empty reader could not open its archive: "not a regular file",
  // the system's message, or the ZIP reader's ("Not a zip archive").
  const std::string& open_error() const noexcept;
  // The names of every entry as stored ("/" between parts, folders with a
  // trailing "/"), in archive order; none for an empty reader.
  std::vector<std::string> entry_names() const;
  // The whole entry named exactly `name` (no case folding, from the root), or
  // none when it is missing, cannot be inflated or holds more than
  // `max_bytes` (also when its declared size lies).
  std::optional<std::string> entry(std::string_view name, std::uint64_t max_bytes) const;
  // The root `fabric.mod.json` parsed by `parse_mod_json`, when it is at
  // most `kModJsonMaxBytes`: any JSON value; otherwise none.
  std::optional<nlohmann::json> mod_json_value() const;
  // The same when it is a JSON object; otherwise none.
  std::optional<nlohmann::json> mod_json() const;
  // The root `fabric.mod.json` objects (as `mod_json`) of the jars that
  // `doc`'s `jars` list names (objects with a string `file`), in list order,
  // each nested jar read whole into memory (at most `kNestedJarMaxBytes`).
  // An entry named again is not read again and gives nothing more; once
  // `kNestedJarsMax` entries have been read the rest of the list is passed
  // over, and an entry whose declared size no longer fits in what is left
  // of `kNestedBytesMax` is not read. A jar that is missing, unreadable or
  // has no such object gives nothing.
  std::vector<nlohmann::json> nested_mod_jsons(const nlohmann::json& doc) const;

 private:
  struct State;
  explicit JarReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The parsed `fabric.mod.json` of the jar at `jar`, as `JarReader::mod_json`.
std::optional<nlohmann::json> read_mod_json(const std::filesystem::path& jar);

}  // namespace tw::content
