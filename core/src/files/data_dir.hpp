#pragma once
// Where the launcher keeps its files: the data directory, its shared folders,
// and the folder of each instance. Plain functions over paths: they hold no
// state and, except where said, never touch the disk.

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::files {

// `TARNWICK_DATA` when set and not empty, used as it is. Otherwise the folder
// `TarnwickClient` inside `APPDATA` when set and not empty, else inside
// `$XDG_DATA_HOME` when absolute, else inside `$HOME/.local/share`, else
// inside the working directory. Resolved on every call; creates nothing.
std::filesystem::path data_dir();

// The data folder as the launcher takes it, once, at start-up: absolute
// (against the working directory), with no empty or "." step and no "/" at
// its end, and ".." steps resolved as the system resolves them (through the
// links before them). Every path of the run is built from this spelling, so
// it is the one the temporary places and their sweeps know the folder by.
// Touches the disk only for a ".." step; throws `tw::Error` when the working
// directory cannot be read.
std::filesystem::path plain_data_dir(const std::filesystem::path& given);

std::filesystem::path instances_dir(const std::filesystem::path& data_dir);
std::filesystem::path versions_dir(const std::filesystem::path& data_dir);
std::filesystem::path libraries_dir(const std::filesystem::path& data_dir);
std::filesystem::path assets_dir(const std::filesystem::path& data_dir);
std::filesystem::path runtimes_dir(const std::filesystem::path& data_dir);
std::filesystem::path synced_dir(const std::filesystem::path& data_dir);
std::filesystem::path skins_dir(const std::filesystem::path& data_dir);
std::filesystem::path cache_dir(const std::filesystem::path& data_dir);

// The rule for a name the launcher makes or takes as one plain file or folder
// name (an instance id, a backup, a world it writes): not empty, not "." or
// "..", no '/', '\\' or ':', and no control character (U+0000-U+001F,
// U+007F-U+009F; NUL would cut the name short in a system call).
bool is_plain_component(std::string_view name);

// The rule for the name of a file the game or another program made (a
// content file): the same, except that U+0080-U+009F pass, since such a
// name is ordinary UTF-8 that the launcher must still be able to act on.
bool is_plain_file_name(std::string_view name);

// Throws `tw::Error` with `refusal` as its text when `name` is not plain.
void check_plain_component(std::string_view name, std::string_view refusal);

// An instance id is a plain component.
inline bool is_safe_id(std::string_view id) { return is_plain_component(id); }

// The folder of instance `id` inside `instances`. Every unsafe id maps to
// `.not-an-instance`, a name the launcher never creates, so an id from
// outside reads as a missing instance and never reaches beyond `instances`.
std::filesystem::path instance_dir(const std::filesystem::path& data_dir, std::string_view id);

// An id made from `display_name` (lower-case ASCII letters and digits joined
// by single '-', "instance" when none) that nothing in `instances` has yet;
// "-2", "-3", ... is appended while it is taken. Free only at the moment of
// the test: code that makes the folder uses `reserve_instance_dir`.
std::string new_instance_id(const std::filesystem::path& data_dir, std::string_view display_name);

// Like `new_instance_id`, and creates the instance's folder in the same step
// (creating `instances` first when missing), so two callers can never take one
// id. The folder starts marked unfinished (`kUnfinishedMarker`, holding this
// run's token) until `finish_instance_dir`: a build killed before its record
// is written leaves a folder the next start knows to remove whole. Throws
// `tw::Error` when the folder or its mark cannot be made.
std::string reserve_instance_dir(const std::filesystem::path& data_dir,
                                 std::string_view display_name);

inline constexpr std::string_view kUnfinishedMarker = ".tarnwick-unfinished";

// Takes the mark off once the instance's record is written. A mark that
// stays beside a record is taken off by the next start; never fails.
void finish_instance_dir(const std::filesystem::path& instance_dir) noexcept;

// The launcher's own client and benchmark jars, which the launch puts into an
// instance's `mods` and takes away by itself: for a name found in `mods`,
// less one trailing ".disabled" (the switched-off form), it begins with
// "tarnwick-client-" or is "tarnwick-bench.jar" (byte for byte). Never the
// player's content, and never a pack's to write.
bool is_launcher_jar(std::string_view file_name);

}  // namespace tw::files
