#pragma once
// Finding updates: for each catalogue-installed content file of an instance
// that is not frozen, whether the catalogue has a newer build for the
// instance's game version and the kind's loader. The rows found carry the
// whole newest version, so applying them needs no second look-up.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "content/mod_metadata.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "modrinth/records.hpp"
#include "record/record.hpp"

namespace tw::content {

// One file that can be updated. The page sees every key but `version`.
struct ModUpdate {
  instance::ContentKind kind = instance::ContentKind::mod;
  std::string file;  // the full name as listed, ".disabled" included when off
  std::string title;
  std::string current;
  std::string latest;
  modrinth::Version version;  // the newest build, kept in memory only

  bool operator==(const ModUpdate&) const = default;
};
TW_RECORD(ModUpdate, TW_REQ(kind), TW_REQ(file), TW_REQ(title), TW_REQ(current), TW_REQ(latest))

// The content state that checks of one instance look at: the same from one
// entry to the next that a check writes, and new once a freeze or a
// rollback has removed the entry. `running` counts the checks still under
// way on it; it changes only under the table's lock.
struct CheckBasis {
  int running = 0;
};

// What the last check of one instance found, as the application keeps it.
// A `placeholder` holds no finds yet: it stands for the length of a first
// check, so that a freeze or rollback meanwhile has an entry to remove.
struct UpdateCheck {
  std::vector<ModUpdate> rows;
  std::shared_ptr<CheckBasis> basis = std::make_shared<CheckBasis>();
  bool placeholder = false;
};

// Reads the record of `instance_dir`, lists its content and sends one
// request per kind (mods, then resource packs, then shader packs) holding
// the SHA-1 of every row with a catalogue identity that is not frozen; no
// request for a kind without such rows. A row is an update unless the reply
// has no entry for its SHA-1, the recorded version is the newest, or the
// newest build's chosen file has the row's SHA-1. The rows in kind order,
// each kind in listing order. Any failure fails the whole check; nothing is
// written. `pool` and `cache` (the jar readings, content/mod_metadata.hpp)
// must outlive the wait.
asio::awaitable<std::vector<ModUpdate>> check_instance_updates(modrinth::Catalogue catalogue,
                                                               asio::thread_pool& pool, ModMetadataCache& cache,
                                                               std::filesystem::path instance_dir);

}  // namespace tw::content
