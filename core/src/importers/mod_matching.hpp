#pragma once
// Bringing another launcher's mods into a new instance: every jar is looked
// up by its SHA-1 in the catalogue, a known one arrives as the catalogue's
// build for the instance's game version, and the rest (and known ones with no
// such build) are copied only when their own fabric.mod.json accepts that
// version. Switched-off jars are judged by their metadata alone and stay off.
// Whatever is left behind is reported with its reason in the result.

#include <filesystem>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "importers/records.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "report/progress.hpp"

namespace tw::importers {

// `source`: the other instance's mods folder (one that cannot be listed is
// empty). Mods go to `instance_dir`/mods; `meta.minecraft` is the target game
// version and the catalogue install adds its `ContentRef`s to `meta`, which
// the caller writes. `result` gains `downloaded`, `copied_mods`, `copied` and
// `skipped`. A failed hash lookup is dropped (every jar is then judged by its
// metadata); a jar that cannot be read, a folder or copy that fails (the
// system's text) and a failed install (its own text) end the call, with what
// was done so far left in place. `pool` and `progress` must outlive the wait.
asio::awaitable<void> match_imported_mods(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                          std::filesystem::path source, std::filesystem::path instance_dir,
                                          instance::InstanceMeta& meta, ImportResult& result,
                                          report::JobProgress& progress);

}  // namespace tw::importers
