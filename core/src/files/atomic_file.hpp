#pragma once
// The one way a whole file reaches the disk in place of another: its bytes go
// to a temporary file beside the target, always one it creates (whatever
// already has the name, a link too, is never opened), which replaces the target in one rename on commit, so a reader sees the old
// file or the new one, never a part. An abandoned file (abort, a failure, or
// a handle dropped before commit) takes its temporary with it, and the
// temporaries a killed run left in the launcher's own folders
// (files/temporary_places.hpp) are removed by the next run before it writes
// into their folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "files/run_mark.hpp"
#include "platform/fs.hpp"

namespace tw::files {

struct WriteOptions {
  // Create the file readable by its owner only (0600) instead of 0644; for
  // files holding secrets.
  bool owner_only = false;
  // Flush the content before the rename and the folder after it, so a crash
  // soon after cannot leave an empty target. Files that are checked again
  // before each use (downloads, against their size and digest) skip it.
  bool durable = true;
};

class AtomicFile {
 public:
  // A temporary of its own, ".{name}.{token}-{n}.part" (the run's token, n
  // counting the temporaries of this run), so writers of one target never
  // meet. The target's folder must exist.
  static AtomicFile create(const std::filesystem::path& target, WriteOptions opts = {});
  // Called with the temporary's path before the file is made, and again with
  // each next name when one is taken (that one was not made): a writer that
  // must list its temporary somewhere (an export into the user's folder)
  // lists it here, so a kill never leaves it made and unlisted. What it
  // throws ends the create there, with nothing made.
  using BeforeMake = std::function<void(const std::filesystem::path& temporary)>;
  // As above, with `before_make` asked first.
  static AtomicFile create(const std::filesystem::path& target, WriteOptions opts, const BeforeMake& before_make);
  // The same, with the temporary created, renamed and removed by name inside
  // `folder`, the target's folder held open, which the file keeps.
  static AtomicFile create(std::shared_ptr<const platform::Folder> folder, const std::filesystem::path& target,
                           WriteOptions opts = {});
  // The one temporary ".{name}.{token}.part" of the target in this run;
  // writers of one target take turns, each from here until its commit or
  // abort. When something else has that name, the writer takes a name of
  // the form above instead.
  static AtomicFile create_in_turn(const std::filesystem::path& target, WriteOptions opts = {});
  // That temporary's path; "no file name" for a target without one.
  static std::filesystem::path turn_temporary(const std::filesystem::path& target);

  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Aborts unless committed.
  ~AtomicFile();

  const std::filesystem::path& target() const noexcept { return target_; }
  const std::filesystem::path& temporary() const noexcept { return temporary_; }
  // Bytes written so far.
  std::uint64_t size() const noexcept { return size_; }
  // The temporary's length and modification time as the file system has
  // them now; a commit keeps both.
  platform::FileStamp stamp() const;

  void write(std::string_view bytes);
  // Overwrites bytes already written, from `offset` (a header filled in
  // once what follows it is known); the size stays.
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Flushes (when durable) and closes the temporary; commit does it when not
  // done yet. Separate so callers can tell a write failure from a replace.
  void close();
  // Renames the temporary over the target. On failure the temporary is
  // removed and the target is as it was.
  void commit();
  // Removes the temporary; the target is untouched. Never fails.
  void abort() noexcept;

  // Failures of every step throw `tw::Error` with the system's message
  // alone; callers put their context in front. A temporary that could not
  // be opened is not ours and stays where it is.

 private:
  struct Turn;
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, WriteOptions opts,
             std::unique_ptr<Turn> turn, std::shared_ptr<const platform::Folder> folder = nullptr,
             const BeforeMake* before_make = nullptr);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  WriteOptions opts_;
  std::unique_ptr<Turn> turn_;
  // When set, the target's folder: the steps name the files by their last
  // step alone.
  std::shared_ptr<const platform::Folder> folder_;
  platform::File file_;
  std::uint64_t size_ = 0;
  std::uint64_t handed_ = 0;  // bytes from the start already handed to the disk's writeback
  bool open_ = false;  // the temporary is ours and still on disk
};

// Which folders may still hold temporaries of a run that ended: each of the
// data folder's temporary places is looked through once, just before the
// first temporary of this run goes into it, and only while this process
// holds that data folder's lock. No folder outside those places is ever
// swept.
class TemporarySweep {
 public:
  TemporarySweep();
  ~TemporarySweep();
  TemporarySweep(const TemporarySweep&) = delete;
  TemporarySweep& operator=(const TemporarySweep&) = delete;

  // The data folder whose lock this process holds, in any spelling (taken
  // as files::plain_data_dir gives it, which may throw); none (the default):
  // nothing is swept.
  void set_locked_data_folder(std::optional<std::filesystem::path> data_dir);
  // This process has just made `folder`, so it holds no earlier run's
  // temporaries: the first temporary written into it lists nothing. Only
  // for a folder whose creation this process saw succeed.
  void note_new_folder(const std::filesystem::path& folder);
  // Before a temporary goes beside `target`: the first time for its folder,
  // removes the ended runs' temporaries there when the folder is one of the
  // locked data folder's temporary places. Never fails.
  void before_write(const std::filesystem::path& target) noexcept;

 private:
  // True only for the first call with `key`; `data_dir` is then the locked
  // data folder's key, if any.
  bool first(std::string_view key, std::optional<std::filesystem::path>& data_dir);

  // Tells this sweep from another in a thread's memory of its last folder.
  const std::uint64_t serial_;
  struct State;
  std::unique_ptr<State> state_;
};

// The process's one sweep, the one every AtomicFile asks before it writes.
// One, because the lock it acts on is the process's and files are written
// from everywhere in the launcher, with no launcher state at hand; the
// launcher's setup tells it the lock it holds.
TemporarySweep& temporary_sweep();

// Whose the temporary `name` is, by the mark in it; not_a_mark for a name not
// of the forms above.
Whose temporary_owner(std::string_view name) noexcept;

// Whether `name` has the form of the launcher's temporaries, whoever's mark
// it holds: a name no import or pack may place, since a sweep could take it
// for a temporary of a run that ended.
bool is_temporary_name(std::string_view name) noexcept;

// Removes, in `folder` only, the plain files named as temporaries of a run
// that ended (files/run_mark.hpp) with a mark `marks` takes. Only for one of
// the launcher's temporary places, by a process holding its data folder's
// lock. Never fails.
void remove_ended_temporaries(const platform::Folder& folder, TakenMarks marks) noexcept;

}  // namespace tw::files
