#pragma once
// What a killed launcher leaves behind, removed by the next start while it
// holds the data folder's lock (so no other launcher can be writing there):
// ended runs' temporaries in the folders the launcher writes them into
// (files/temporary_places.hpp; never the game's and the mods' own, such as
// saves and config), the unpack folders of imports and the archive and
// unpack folder of runtime installs that did not finish, the folders of
// instances whose build was killed before their record was written (marked
// unfinished when reserved), the export temporaries outstanding in folders
// the user chose outside it, and the content entries a killed install
// planned and wrote for files that never came.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "instance/record_lock.hpp"

namespace tw::leftovers {

// The list of outstanding export temporaries in the data folder.
inline constexpr const char* kExportTemporariesFile = "export-temporaries.json";

struct SweepOptions;

// That list of one data folder. Its owner (the App) keeps one for its run:
// its lock orders every read-change-write of the file, the exports' and the
// sweep's, so none loses another's entry. Another owner in the same process
// (a test) has its own.
class TemporariesList {
 public:
  explicit TemporariesList(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  TemporariesList(const TemporariesList&) = delete;
  TemporariesList& operator=(const TemporariesList&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  friend void register_export_temporary(TemporariesList&, const std::filesystem::path&);
  friend void unregister_export_temporary(TemporariesList&, const std::filesystem::path&) noexcept;
  friend void sweep_data_dir(const std::filesystem::path&, const SweepOptions&) noexcept;

  const std::filesystem::path data_dir_;
  std::mutex mu_;
};

// The sweep runs in the background while the launcher works, so it leaves
// what this run makes: temporaries and listed exports of this run (by the
// token in their name), and folders made since `run_began` (an import's
// unpack folder, an instance folder reserved before its record is written),
// and marks of its own on instance folders.
struct SweepOptions {
  std::optional<std::filesystem::file_time_type> run_began;
  // Looked at between folders: set, the sweep ends where it is (the next
  // start sweeps again).
  const std::atomic<bool>* stop = nullptr;
  // This run's record locks: given, the sweep also takes out of each record
  // the content entries a gone run planned whose file never came, and that
  // no running job of this run plans (content::drop_unplaced_entries).
  instance::RecordLocks* records = nullptr;
  // This run's list of export temporaries (of the swept data folder):
  // given, the sweep also removes what ended runs listed there.
  TemporariesList* exports = nullptr;
};

// The whole start-up sweep. Links are never followed; a folder that cannot
// be listed is passed over. Never fails.
void sweep_data_dir(const std::filesystem::path& data_dir, const SweepOptions& options = {}) noexcept;

// An export writing to a folder outside the data folder lists its temporary
// (an AtomicFile's, by its absolute path) before the first byte goes into it
// and takes it off the list once it is committed or removed; the next start
// removes what is still listed. Throws tw::Error when the list cannot be
// written (register), so an export never runs unlisted; unregistering never
// fails.
void register_export_temporary(TemporariesList& list, const std::filesystem::path& temporary);
void unregister_export_temporary(TemporariesList& list, const std::filesystem::path& temporary) noexcept;

}  // namespace tw::leftovers
