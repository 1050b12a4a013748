#pragma once
// The Java command line of an installed instance and its start: the check
// that the installed files are still the ones installed, the class path and
// assets root, the placeholder filling of the version's argument templates,
// the fixed order of the launcher's own JVM switches, and the spawn. The
// arguments reach Java through an argument file readable by the user alone,
// since they hold the game's access token and a command line is readable by
// every local user; a Java that cannot read one (Java 8) gets the program
// arguments through the launcher's own launch class. What happens around
// the start (preparing the instance, events, the watcher) belongs to the
// launch flow.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "instance/launch_description.hpp"
#include "launch/running_game.hpp"
#include "platform/process.hpp"

namespace tw::launch {

inline constexpr std::string_view kLauncherVersion = "1.0.5";

struct LaunchAccount {
  std::string name;
  std::string uuid;
  std::string access_token;
};

struct LaunchOptions {
  LaunchAccount account;
  std::uint32_t memory_mb = 0;
  std::string gc;  // only "zgc" selects ZGC
  bool app_cds = false;
  std::optional<std::filesystem::path> java_path;  // instead of the description's Java
  std::vector<std::string> extra_jvm_args;
  std::vector<std::string> extra_game_args;
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path bench_out;
  bool low_priority = false;
};

// The argument file of one start. It goes as soon as Java has read it (the
// launch flow calls `remove` once the game is up) and at the latest with the
// last holder of this object.
class ArgFile {
 public:
  explicit ArgFile(std::filesystem::path path) : path_(std::move(path)) {}
  ArgFile(const ArgFile&) = delete;
  ArgFile& operator=(const ArgFile&) = delete;
  ~ArgFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  void remove() noexcept;

 private:
  std::filesystem::path path_;
  std::atomic<bool> removed_{false};
};

struct SpawnedGame {
  std::shared_ptr<RunningGame> child;
  // The game's standard output and error in one pipe, in the order it
  // wrote them.
  platform::ReadPipe out;
  std::shared_ptr<ArgFile> arg_file;
  std::uint64_t started_ms = 0;
  std::uint64_t checked_ms = 0;
  std::uint64_t spawned_ms = 0;
};

using PlaceholderTable = std::map<std::string, std::string, std::less<>>;

// Checks the installation of `instance_dir`, builds the command line and
// starts Java (blocking; run it on the blocking pool). Errors that a
// reinstall mends are of kind `install_changed`. Nothing runs when it fails.
SpawnedGame build_launch_command(const std::filesystem::path& data_root,
                                 const std::filesystem::path& instance_dir, const LaunchOptions& options,
                                 const Clock& clock = system_clock());

// Fills "${name}" placeholders left to right; the first unknown or unclosed
// placeholder and everything after it stay as written; values are never
// scanned again.
std::string expand_arg_template(std::string_view text, const PlaceholderTable& table);

// The 18 placeholders of one launch.
PlaceholderTable placeholder_table(const instance::InstanceSpec& spec, const LaunchAccount& account,
                                   const std::filesystem::path& instance_dir,
                                   const std::filesystem::path& assets_root, const std::string& classpath);

// Whether a Java of this major version knows the switch that records the
// class-data-sharing archive (19 and later; older ones refuse to start).
constexpr bool supports_app_cds(std::uint32_t java_major) { return java_major >= 19; }

// The arguments after the Java program in their three parts: the JVM
// options, the game's main class and the program arguments.
struct JavaArguments {
  std::vector<std::string> options;
  std::string main_class;
  std::vector<std::string> program;

  // All of them in their fixed order.
  std::vector<std::string> joined() const;
};

// The arguments after the Java program. `cds_archive` is the
// class-data-sharing archive when one is used; a Java that cannot record it
// runs without it.
JavaArguments java_argument_parts(const instance::InstanceSpec& spec, const LaunchOptions& options,
                                  const PlaceholderTable& table, std::uint32_t java_major,
                                  const std::optional<std::filesystem::path>& cds_archive,
                                  std::string_view online_url);

// The same, joined in their fixed order.
std::vector<std::string> java_arguments(const instance::InstanceSpec& spec, const LaunchOptions& options,
                                        const PlaceholderTable& table, std::uint32_t java_major,
                                        const std::optional<std::filesystem::path>& cds_archive,
                                        std::string_view online_url);

// The command line after the Java program for a Java that cannot read
// argument files: the JVM options, the launch class in `class_folder` on the
// boot class path (launch/launch_class.hpp), the game's main class and the
// argument file, which holds the program arguments alone. Throws when an
// option holds the non-empty `secret` (it would be readable by every local
// user) or the folder holds the class-path separator.
std::vector<std::string> launch_class_arguments(const JavaArguments& args, const std::filesystem::path& class_folder,
                                                const std::filesystem::path& arg_file, std::string_view secret);

// The argument file text that gives Java exactly `args`.
std::string arg_file_text(const std::vector<std::string>& args);

// Removes the argument files ("launch-{token}-{n}.args", or an earlier
// version's "launch-{pid}-{n}.args") in the `.cache` folder of every
// instance whose run has ended (files/run_mark.hpp; the caller holds the data
// folder's lock), so a launcher killed mid-launch never leaves its token
// behind. This run's own files stay with `keep_own` (another start of it may
// still need its file); without it they go too. An instance folder or a
// `.cache` that is a link is not entered. Never fails; a file or folder that
// cannot be read or removed is passed over.
void remove_stale_arg_files(const std::filesystem::path& data_root, bool keep_own);

}  // namespace tw::launch
