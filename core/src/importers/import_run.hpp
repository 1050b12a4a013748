#pragma once
// The import of another launcher's instance, a game folder or a pack file as
// a new instance: a pack file is unpacked into a working folder of this job's
// own, the instance is created and installed with Fabric, its mods are
// brought through the catalogue match, the chosen folders and files are
// copied (never a file that looks like login data), and the record is written
// last. A failure before the record is written removes the new folder, so a
// failed import leaves no instance; the working folder goes whatever happens.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "content/mod_metadata.hpp"
#include "importers/records.hpp"
#include "instance/record_lock.hpp"
#include "packs/pack_kind.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"
#include "version/installer.hpp"

namespace tw::importers {

// The "task-done" result of an import: the instance id stands twice.
struct ImportDone {
  ImportResult import;
  std::string instance_id;
};
TW_RECORD(ImportDone, TW_REQ(import), TW_REQ(instance_id))

// Imports from `source` (the game files) with `base` holding the pack's
// manifests; `kind` is the pack's, or folder, whose object says what its
// manifests add. `services` must
// carry the client and the pool; `locks` guards the record once it is
// listed, and `metadata` keeps what the imported jars gave. Errors: instance::kNameMissing for a name blank under
// instance::instance_name_text and the sentence of a pack manifest refused
// for its size (both before anything is made), the installer's, the match's, the system's
// text of a failed copy or record write (the folder is then removed), and
// the record errors of the own pack's settings (the instance then stays).
asio::awaitable<ImportResult> run_import(std::filesystem::path data_dir, const version::InstallServices& services,
                                         instance::RecordLocks& locks, content::ModMetadataCache& metadata,
                                         std::filesystem::path source, std::string launcher, ImportOptions options,
                                         report::JobProgress& progress, formats::PackKind kind,
                                         std::filesystem::path base);

// The whole job for `from`, a folder or a pack file. Errors besides
// `run_import`'s, before anything is made: "Pick a folder." for a path that
// is neither a regular file nor a folder, the refusal of a kind that is
// not imported (packs::kModrinthPackRefusal for a Modrinth pack, whatever
// its file is named), "open the file" and "This is not
// a pack file" over the system's and the ZIP reader's, and the unpacking's
// own.
asio::awaitable<ImportDone> import_instance_task(std::string from, std::string launcher, ImportOptions options,
                                                 std::filesystem::path data_dir, version::InstallServices services,
                                                 instance::RecordLocks& locks, content::ModMetadataCache& metadata,
                                                 std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::importers
