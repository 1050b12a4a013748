#pragma once
// Writing ZIP archives that come out byte for byte the same for the same
// input: every entry deflated (level 6), dated 1980-01-01 00:00 (the earliest
// time the format holds), with no extra fields and no ZIP64, so an entry and
// the whole archive stay below 4 GiB and 65,535 entries. Also the two ways
// packs and exports fill one from the disk: a folder tree and one file.
// Not a reader; archives are read through `mods/mod_json.hpp`.

#include <cstddef>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::files {

class AtomicFile;

class ZipWriter {
 public:
  // An archive written to the file at `path`, created or truncated (a link
  // there is refused); fails with the system's message, no context.
  static ZipWriter to_file(const std::filesystem::path& path);
  // An archive built in memory; `finish` gives its bytes.
  static ZipWriter in_memory();
  // An archive written into `out` (which must outlive the writer) as it is
  // built; the caller commits `out` after `finish`.
  static ZipWriter into(AtomicFile& out);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  // An archive not finished yet is finished with what it holds (a failure
  // then is not reported).
  ~ZipWriter();

  // Fails as `add` would for this name before any data is given: "{name} is
  // already in the archive", a name too long, the entry count full, or the
  // archive finished.
  void check_new_entry(std::string_view name) const;
  // One entry holding `data` under `name` exactly as given ("/" between
  // parts). Also fails with "{name} is too large for the archive" when the
  // entry or the archive would reach 4 GiB, and with the system's message
  // when the file cannot be written (the archive is then unusable).
  void add(std::string_view name, std::string_view data);
  // One entry holding what `read` gives until it gives 0 bytes (it fills up
  // to the size asked), compressed and written piece by piece, so memory
  // stays near one piece whatever the size; each piece also goes to `seen`
  // when given (a digest). Fails as `add` does; an error of `read` passes
  // through and leaves the archive unusable.
  using Reader = std::function<std::size_t(char*, std::size_t)>;
  void add_stream(std::string_view name, const Reader& read, const std::function<void(std::string_view)>& seen = {});
  // One entry holding the file `source` (followed if a link), streamed as
  // `add_stream` streams it; opening and reading fail with `read_context`
  // in front of the system's message.
  void add_file(std::string_view name, const std::filesystem::path& source, std::string read_context);
  // From now on the entries `add_file` is given are read and deflated on
  // `helpers` threads of the writer's own as well as on the calling thread,
  // and written in the order given with the very bytes they would have had
  // one after another (the schedule is `files::DeflatePlan`'s). The calling
  // thread deflates the first entry no helper took straight into the
  // archive, and while a helper is behind on the first one it deflates the
  // next one no one took. At most 16 MiB of deflated data waits to be
  // written (of it, at most 1 MiB of the entry being written) and at most
  // 256 entries are queued. A failure of a queued entry is reported, in
  // entry order, by the call that reaches it (a later `add_file`, any other
  // `add` or `finish`), before any failure of a later entry's own. The
  // helpers end with the writer, or when it finishes or fails.
  void deflate_ahead(unsigned helpers);
  // How many of the entries `add_file` queued this thread deflated itself.
  std::size_t entries_deflated_here() const noexcept;
  // Writes the central directory and closes the file: the bytes of an
  // archive in memory, empty text for a file. Nothing can be added after.
  std::string finish();

  std::size_t entry_count() const noexcept;

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Adds the file `source` under `name` (every "\" written as "/") and counts
// it in `files`. The file is streamed into the archive ("read {source}: ..."
// on failure; a FIFO or device is refused without blocking); a writer error
// for the name comes before the read. A link at `source` is followed.
void zip_add_file(ZipWriter& zip, const std::filesystem::path& source, std::string_view name, std::uint64_t& files);

// Adds every file below the folder `source` under "{prefix}/{name}", in
// listing order, through `zip_add_file`; links are neither followed nor
// added, FIFOs, sockets and devices are passed over (named in `skipped` when
// given, by entry name), folders add no entry of their own, and with
// `skip_login_data` a file or folder whose name looks like sign-in data is
// left out with all it holds. A folder that cannot be listed adds nothing
// and is no error; the first error of a file ends the walk, what was added
// stays.
void zip_add_dir(ZipWriter& zip, const std::filesystem::path& source, std::string_view prefix,
                 bool skip_login_data, std::uint64_t& files, std::vector<std::string>* skipped = nullptr);

}  // namespace tw::files
