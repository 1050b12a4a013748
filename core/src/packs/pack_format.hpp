#pragma once
// Each pack kind as one object: what makes an archive that kind and where
// its game files sit in it, what its manifest tells the look at a pack
// before its import, what the import takes from that manifest, how a new
// instance is made from a pack file of a kind that is not imported, and
// how an export writes the kind. The inspection (importers/pack_file), the
// import (importers/import_run), the creation (setup/create) and the export
// (export/writer) ask these objects, found by the kind in one table, and
// decide nothing on the kind themselves. Each kind has one folder,
// packs/<kind>/, that holds its object beside its format: its manifests'
// records, their reading and writing, its look, and what its import,
// creation and export do; what every kind shares (the kinds, the look,
// this interface, the unpacking) is at the top of packs/.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "files/zip_reader.hpp"
#include "files/zip_writer.hpp"
#include "http/client.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "modrinth/client.hpp"
#include "packs/mrpack/export.hpp"
#include "packs/mrpack/index.hpp"
#include "packs/pack_kind.hpp"
#include "packs/pack_look.hpp"
#include "report/progress.hpp"

namespace tw::packs {

// The largest manifest read from a pack.
inline constexpr std::uint64_t kManifestMaxBytes = 64ull * 1024 * 1024;

// The sentence a manifest larger than kManifestMaxBytes is refused with.
std::string manifest_too_large(std::string_view name);

// An opened pack file as the formats look into it: its entry names (each
// "\" read as "/") and its entries' texts. Every entry a format reads goes
// through here, which counts the reads, so a manifest is shown to be read
// once however many rules and looks it serves. An entry is found by its name
// as `names` holds it (its stored name with "\" read as "/"), the name the
// rules decided the kind by.
class PackArchive {
 public:
  // `names`: the entries' names, in the archive's order (importers::zip_entry_names).
  PackArchive(const files::ZipReader& zip, const std::vector<std::string>& names) : zip_(zip), names_(names) {}

  const std::vector<std::string>& names() const noexcept { return names_; }
  // Whether an entry is named exactly `name` (a top-level name holds no "/").
  bool has_entry(std::string_view name) const;
  // The entry named exactly `name`, whole, when it reads and is UTF-8.
  std::optional<std::string> text(std::string_view name) const;
  // The manifest named exactly `name`, as `text` reads it; one that
  // declares more than kManifestMaxBytes is refused with manifest_too_large
  // of `shown` (its file name).
  std::optional<std::string> manifest(std::string_view name, std::string_view shown) const;
  // How many times the entry `name` was read out of the archive.
  std::uint64_t reads(std::string_view name) const;

 private:
  // The first entry named `name`.
  std::optional<std::uint64_t> find(std::string_view name) const;

  const files::ZipReader& zip_;
  const std::vector<std::string>& names_;
  mutable std::map<std::string, std::uint64_t, std::less<>> reads_;
};

// The text of a manifest of an unpacked pack; empty (no values) when it does
// not read. One larger than kManifestMaxBytes is refused with
// manifest_too_large of its file name.
std::string read_unpacked_manifest(const std::filesystem::path& file);

// What makes an archive a kind: the folder inside it that plays the game
// folder ("" or ending in "/"), and the manifest text the rule read, so the
// look does not read it again.
struct Claim {
  std::string root;
  std::optional<std::string> manifest;
};

// The instance an import made, once it stands, and the lists of its result
// that a pack's manifest adds to.
struct ImportedInstance {
  const std::filesystem::path& data_dir;
  instance::RecordLocks& locks;
  const std::string& id;
  std::vector<std::string>& copied;
  std::vector<std::pair<std::string, std::string>>& skipped;  // (file or mod name, reason)
};

// What an import takes from a pack's own manifest: read before anything is
// made, applied once the instance stands (whatever fails then, it stays).
class PackImport {
 public:
  virtual ~PackImport() = default;
  virtual void finish(ImportedInstance& made) const = 0;
};

// A pack file opened for the new instance made of it: held open from the
// reading of its manifest to its install, so what is installed is the one
// pack that was read, whatever becomes of its path meanwhile.
class PackCreation {
 public:
  virtual ~PackCreation() = default;
  // The game version the pack asks for.
  virtual const std::string& minecraft() const = 0;
  // Brings the pack's files into `folder`, whose game `spec` is installed,
  // and the catalogue identities of its content into `meta`. Returns what
  // it left out; what was written when it fails stays for the creation to
  // remove.
  virtual asio::awaitable<std::vector<std::string>> install(const std::filesystem::path& folder,
                                                            const instance::InstanceSpec& spec,
                                                            instance::InstanceMeta& meta, http::HttpClient client,
                                                            const modrinth::Catalogue& catalogue,
                                                            asio::thread_pool& pool,
                                                            report::JobProgress& progress) const = 0;
};

// What an export writes beside the game files.
struct ExportManifest {
  const instance::InstanceMeta& meta;
  std::string pack_name;  // the instance's name as the export may use it, never empty
  std::string version;    // never empty
  std::string summary;
  std::vector<mrpack::PackFile> linked;  // content files that go in as catalogue links
};

class PackFormat {
 public:
  virtual ~PackFormat() = default;
  virtual formats::PackKind kind() const = 0;

  // The inspection. Whether `archive` is this kind; never fails, a manifest
  // that cannot be read only rules the kind out.
  virtual std::optional<Claim> claim(const PackArchive& archive) const;
  // What the kind's own manifest says of the pack. Fails only for a
  // manifest larger (in bytes or values) than any real one.
  virtual formats::PackLook look(const PackArchive& archive, const Claim& claim) const;
  // The refusal of an archive of this kind that holds no content.
  virtual std::optional<std::string_view> refusal_when_empty() const;

  // The import. Why an archive of this kind is not imported, when it is not.
  virtual std::optional<std::string_view> import_refusal() const;
  // What the import takes from the manifests of the pack unpacked at
  // `base`, or nothing. Fails only for a manifest refused for its size.
  virtual std::unique_ptr<PackImport> read_for_import(const std::filesystem::path& base) const;

  // The creation of a new instance from a pack file, for a kind whose
  // import is refused for it: the pack at `file` opened and its manifest
  // read, or nothing for a kind no instance is made from. Reads the file:
  // called on the blocking pool.
  virtual std::unique_ptr<PackCreation> open_for_creation(const std::filesystem::path& file) const;

  // The export. Whether the export writes an archive of this kind; any
  // other asked for is the plain archive.
  virtual bool exported() const;
  // The folder of the archive the game files go in ("" for its top).
  virtual std::string game_files_root(std::string_view pack_name) const;
  // Whether content files the catalogue knows by their SHA-1 go in as
  // links (and so are hashed, and the mods stored instead are named).
  virtual bool links_content() const;
  // What the catalogue knows of the content files of `sha1s`, for a kind
  // that links content; an unreachable catalogue knows nothing, so those
  // files are stored instead.
  virtual asio::awaitable<mrpack::KnownFiles> look_up_content(modrinth::Catalogue catalogue,
                                                              std::vector<std::string> sha1s) const;
  // The manifest's entry linking the content file `rel` of `folder` ("mods",
  // "resourcepacks", "shaderpacks") when `known` holds it; none: stored.
  virtual std::optional<mrpack::PackFile> link(const mrpack::KnownFiles& known, const std::string& rel,
                                               std::string_view folder, const std::string& sha1) const;
  virtual void write_manifest(files::ZipWriter& zip, ExportManifest manifest) const;
};

// The object of each kind.
const PackFormat& pack_format(formats::PackKind kind);

// The kinds an archive is tried as, in this order, as an archive may carry
// the files of more than one; the last claims every archive.
inline constexpr std::array kDetectionOrder = {formats::PackKind::mrpack,     formats::PackKind::lunar,
                                               formats::PackKind::tarnwick,   formats::PackKind::curseforge,
                                               formats::PackKind::multimc,    formats::PackKind::zip};

}  // namespace tw::packs
