#pragma once
// The Modrinth modpack format, all of it in this folder beside its kind's
// object (pack.cpp): the look at a pack (look.hpp), its install into a new
// instance (install.hpp), its export (export.hpp), and here the records of
// `modrinth.index.json`, reading and checking them from a `.mrpack`,
// unpacking its "overrides/" and "client-overrides/" folders (by the one
// planned unzip, packs/unpack), and the two vetting rules an install
// applies to every listed file (where it may go, where it may come from). A
// pack is outside input: nothing in it may place a file outside the
// instance folder or replace the files that decide what the launcher
// starts. Every reader of the index goes through these records: the
// install strictly, the look at a pack before its import leniently.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/zip_reader.hpp"
#include "record/record.hpp"

namespace tw::mrpack {

// One declaration serves the install that reads a pack, the inspection that
// looks into one and the export that writes one. The export writes keys in
// byte order; the fields an install has no use for (the server side, the
// summary, the version) are only written, and a reader passes over them
// whatever they hold.

struct Env {
  std::string client;  // "required", "optional" or "unsupported"
  std::string server;  // written only
};
TW_RECORD(Env, TW_REQ(client), TW_WRITTEN(server));
TW_KEYS_WRITTEN_SORTED(Env)

struct PackFile {
  std::string path;
  std::map<std::string, std::string> hashes;
  std::optional<Env> env;  // null reads as absent
  std::vector<std::string> downloads;
  std::uint64_t file_size = 0;
};
TW_RECORD(PackFile, TW_REQ(path), TW_REQ(hashes), TW_OPT(env), TW_REQ(downloads), TW_REQ_AS("fileSize", file_size));
TW_KEYS_WRITTEN_SORTED(PackFile)

struct Index {
  std::uint32_t format_version = 0;
  std::string game;
  std::optional<std::string> name;  // always there after a strict read
  std::vector<PackFile> files;
  std::map<std::string, std::string> dependencies;
  std::string summary;     // written only
  std::string version_id;  // written only
};
TW_RECORD(Index, TW_REQ_AS("formatVersion", format_version), TW_REQ(game), TW_REQ_OR_ABSENT(name), TW_DEF(files),
          TW_DEF(dependencies), TW_WRITTEN(summary), TW_WRITTEN_AS("versionId", version_id));
TW_KEYS_WRITTEN_SORTED(Index)

// The largest index read.
inline constexpr std::uint64_t kIndexMaxBytes = 64ull * 1024 * 1024;

// Reads and checks the index of the pack at `pack_path`. Errors: "open {path}"
// over the system's, the ZIP reader's own, "not a Modrinth modpack (no
// modrinth.index.json)" over the reader's when the entry is missing or cannot
// be opened, the reader's own when reading it fails (a CRC error), "unexpected
// modrinth.index.json" over the record reader's, the sentence of
// record::too_many_values alone for an index of more values than any real
// pack holds, and "unsupported modpack format {} for {}" unless the format
// is 1 and the game "minecraft".
Index read_mrpack_index(const std::filesystem::path& pack_path);

// A Modrinth pack opened for its install: the file is held open from the
// strict read of its index to the unpacking of its overrides, so what is
// installed is the one pack whose index was read, once, whatever becomes
// of its path meanwhile (a new download saved over it).
class OpenedPack {
 public:
  // Opens the pack at `pack_path` and reads its index, with the errors of
  // read_mrpack_index.
  static OpenedPack open(const std::filesystem::path& pack_path);

  const Index& index() const noexcept { return index_; }
  // extract_mrpack_overrides of this pack.
  std::vector<std::string> extract_overrides(const std::filesystem::path& instance_folder) const;
  // Judges the overrides against each other and against `placed`, the pack
  // paths of the files the index brings, before any is fetched: a path of
  // either below another's file (an override "mods/a.jar/readme.txt" with
  // "mods/a.jar" listed, or an override "mods" with "mods/a.jar" listed) is
  // refused with "unsafe path in modpack: {path}", as is an unsafe override.
  // Returns the paths of the overrides left out because the launcher owns
  // them (launcher_owned_pack_path), in the order they would be written.
  std::vector<std::string> check_overrides(const std::vector<std::string>& placed) const;

 private:
  OpenedPack(files::ZipReader zip, std::uint64_t bytes, Index index)
      : zip_(std::move(zip)), bytes_(bytes), index_(std::move(index)) {}
  files::ZipReader zip_;
  std::uint64_t bytes_;  // the file's size, which bounds what it may unpack to
  Index index_;
};

// The index in `text` read leniently, as for a look at a pack that may be
// damaged or made by hand: a key that is missing or does not hold its
// declared type reads as absent (no name, no such dependency); text that is
// not UTF-8 JSON gives an index with nothing in it. It fails only for more
// values than any real pack holds (record::too_many_values).
Index read_index_leniently(std::string_view text);

// The file below `instance_folder` for a pack path, built from its parts
// split at "/" and "\" (empty and inner "." parts dropped). Refused with
// "unsafe path in modpack: {relative}" when it begins with a separator or a
// drive, begins with ".", holds a ".." part, or holds a control character.
// Touches no file.
std::filesystem::path safe_pack_path(const std::filesystem::path& instance_folder, std::string_view relative);

// True for the paths inside an instance that belong to the launcher and
// decide what it starts: `tarnwick.json`, `instance.json`, anything under
// `.tarnwick/`, the launcher's own jars in `mods`, each in every spelling a
// disk that ignores case takes for it (text::loose_spelling), every path
// below one of them, and a path with a step named like the launcher's
// temporaries (files::is_temporary_name). A pack never writes them.
bool launcher_owned_pack_path(std::string_view relative);

// Writes every file under "overrides/" and then "client-overrides/" (which
// so wins) below `instance_folder`, reading "\" as "/" and skipping folder
// entries. Links are never followed while creating targets. The first
// failure stops it (system or ZIP errors as they are, "unsafe path in
// modpack: {}", also before anything is written for an entry below another
// entry's file, such as a link entry); what was written stays. Returns one note for each entry it
// left out because the launcher owns that path.
std::vector<std::string> extract_mrpack_overrides(const std::filesystem::path& pack_path,
                                                  const std::filesystem::path& instance_folder);

// True when `url` is "https://" and then exactly one of the four download
// hosts of the published format (no port, user or other spelling).
bool mrpack_host_allowed(std::string_view url);

}  // namespace tw::mrpack
