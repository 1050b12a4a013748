#pragma once
// The launch description `instance.json`: what an installed instance needs to
// start (Java, main class, class path, game jar, argument templates, asset
// index) and the index of every file the installation put in place, so a
// launch can tell whether the installation is still intact. An instance
// without it is not installed. Writers always write the whole record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "record/record.hpp"

namespace tw::instance {

// A path as the records hold it. Its own type only because the record toolkit
// cannot reset a plain std::filesystem::path member (`= {}` is ambiguous for
// it); it is a path everywhere else and is read and written as one.
struct StoredPath : std::filesystem::path {
  using std::filesystem::path::path;
  StoredPath() = default;
  StoredPath(std::filesystem::path p) : std::filesystem::path(std::move(p)) {}  // implicit on purpose
};

}  // namespace tw::instance

template <>
struct tw::record::Codec<tw::instance::StoredPath> {
  static void read(Parser& p, tw::instance::StoredPath& out) {
    decode<std::filesystem::path>(p, out);
  }
  static void write(Writer& w, const tw::instance::StoredPath& v) {
    encode<std::filesystem::path>(w, v);
  }
};

namespace tw::instance {

// One installed file with the size and time it had right after installation.
struct IndexedFile {
  StoredPath path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;  // Unix milliseconds; 0 before 1970
  std::optional<std::string> sha1;  // 40 hex digits when known; left out when none

  bool operator==(const IndexedFile&) const = default;
};
TW_RECORD(IndexedFile, TW_REQ(path), TW_REQ(size), TW_REQ(mtime_ms), TW_OPT_OMIT(sha1))

struct InstanceSpec {
  std::string name;  // the instance folder's name when written
  std::string minecraft;
  std::string version_type;
  std::string fabric_loader;
  StoredPath java;
  std::string java_version;
  std::string main_class;
  std::vector<std::filesystem::path> classpath;  // in class-path order
  StoredPath game_jar;
  std::vector<std::string> jvm_args;   // filtered for this system, "${...}" placeholders kept
  std::vector<std::string> game_args;  // likewise
  std::string asset_index;
  std::vector<IndexedFile> index;

  bool operator==(const InstanceSpec&) const = default;
};
TW_RECORD(InstanceSpec, TW_REQ(name), TW_REQ(minecraft), TW_REQ(version_type),
          TW_REQ(fabric_loader), TW_REQ(java), TW_REQ(java_version), TW_REQ(main_class),
          TW_REQ(classpath), TW_REQ(game_jar), TW_REQ(jvm_args), TW_REQ(game_args),
          TW_REQ(asset_index), TW_REQ(index))

// The file name of the description inside an instance folder.
inline constexpr std::string_view kSpecFile = "instance.json";

// The folder an installed version's native libraries are unpacked into and
// the game loads them from (its "natives_directory").
inline std::filesystem::path natives_dir(const std::filesystem::path& instance_dir) {
  return instance_dir / "natives";
}

// The description in `instance_dir`. A file that cannot be read fails with
// "no instance.json in {folder}; install it first" over the system error; a
// broken description with the reader's own message alone.
InstanceSpec read_instance_spec(const std::filesystem::path& instance_dir);

// Replaces `instance_dir`'s `instance.json` with the compact form through
// write_atomic, unless the file already holds exactly that form (then it is
// left alone); the folder must exist. A path that is not UTF-8 fails with
// "path contains invalid UTF-8 characters" before anything is written.
void write_instance_spec(const std::filesystem::path& instance_dir, const InstanceSpec& spec);

// An index entry for the file at `path` as it is on disk now (links
// followed). Fails with "missing {path}" over the system error.
IndexedFile indexed_file(std::filesystem::path path, std::optional<std::string> sha1);
// The entry for a file whose length and time are already known (taken from
// the open file as it was written).
IndexedFile indexed_file(std::filesystem::path path, const platform::FileStamp& stamp,
                         std::optional<std::string> sha1);

}  // namespace tw::instance
