/*
 * Turns an installed instance into a running Java process. The start first compares each indexed
 * file with its recorded size and time, hashing those whose time alone moved, then derives the
 * class path, assets root and placeholder values, and from these the JVM options, main class and
 * program arguments. Those are written to an argument file that Java itself or the launch class
 * reads, so the file has to exist before the spawn and outlive it. Ownership of that file passes
 * to the caller with the process. Leftover files of ended runs are swept before a new one is
 * written.
 */
#include "launch/command.hpp"

#include <algorithm>
#include <fstream>


#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/data_dir.hpp"
#include "files/run_mark.hpp"
#include "http/online.hpp"
#include "java/discovery.hpp"
#include "launch/launch_class.hpp"
#include "platform/file_stat.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "version/platform_profile.hpp"
#include "version/rules.hpp"

namespace tw::launch {

using instance::IndexedFile;
using instance::InstanceSpec;
namespace fs = std::filesystem;

// The exchange lets only the first call delete, so an explicit call and the destructor, even on
// different threads, do not both remove the path.
void ArgFile::remove() noexcept {
  if (removed_.exchange(true)) return;
  platform::remove_file(path_);
}

namespace {

std::string show(const fs::path& p) { return text::path_text(p); }

// Whether `p` lies inside `folder`, compared whole component by component.
bool is_inside(const fs::path& p, const fs::path& folder) {
  // Comparing components keeps "/a/bc" out of "/a/b", which a plain text prefix would let in.
  // Normalising first resolves "." and ".." by text alone; links are not followed.
  const fs::path a = p.lexically_normal();
  const fs::path b = folder.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing "/"
    if (ai == a.end() || *ai != *bi) return false;
  }
  // Something must be left over after the folder's components, so "/a/b" is not inside "/a/b".
  return ai != a.end();
}

Error changed_since_install(const IndexedFile& entry) {
  return Error(fmt::format("{} changed since install; run install again", show(entry.path)),
               ErrorKind::install_changed);
}

// True when an entry's time was refreshed; throws for an entry that fails.
bool check_indexed_file(IndexedFile& entry) {
  // Checks run from cheap to costly. A different size fails at once, an equal size and time pass
  // without opening the file, and only an equal size with a different time leads to hashing. An
  // entry without a recorded hash cannot be cleared that way and fails.
  const auto st = [&] {
    try {
      return platform::stat_following_links(entry.path);
    } catch (Error& e) {
      e.add_context(fmt::format("missing {}; run install again", show(entry.path)));
      throw std::move(e).with_kind(ErrorKind::install_changed);
    }
  }();
  if (st.size != entry.size) throw changed_since_install(entry);
  if (st.mtime_ms == entry.mtime_ms) return false;
  // Only a regular file is opened: a FIFO in its place must not hang the pool.
  if (!entry.sha1 || !st.regular) throw changed_since_install(entry);
  auto actual = digest::file_hex(digest::Algorithm::sha1, entry.path);
  if (!actual || !digest::hex_equals(*entry.sha1, *actual)) throw changed_since_install(entry);
  // The content proved unchanged, so the new time is stored in the caller's entry; once the
  // description is written back, the next start skips the hash.
  entry.mtime_ms = st.mtime_ms;
  return true;
}

// The root is two levels above the index file: for asset index "17", an entry
// "/d/assets/indexes/17.json" gives "/d/assets". The first entry with that file name decides.
fs::path find_assets_root(const InstanceSpec& spec) {
  const std::string wanted = spec.asset_index + ".json";
  for (const auto& entry : spec.index) {
    if (entry.path.filename().native() != wanted) continue;
    const fs::path parent = entry.path.parent_path();
    const fs::path grand = parent.parent_path();
    // A path too short to have two folders above the file is refused: "17.json" has no parent, and
    // for "/17.json" parent and grandparent are both "/".
    if (parent.empty() || parent == grand || grand.empty()) throw Error("bad asset index path");
    return grand;
  }
  throw Error("asset index not in file index");
}

std::string join_classpath(const std::vector<fs::path>& entries) {
  const char sep = version::linux_profile().classpath_separator;
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string entry = show(entries[i]);
    // The JVM splits at every separator and honours no quoting.
    if (entry.find(sep) != std::string::npos) throw Error("a classpath entry contains the path separator");
    if (i) out += sep;
    out += entry;
  }
  return out;
}

// Line breaks become escapes so that an argument never spans two lines of the file, and a
// backslash is doubled so that it is not read as the start of an escape: C:\new becomes "C:\\new".
std::string quote_arg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

constexpr std::string_view kArgFilePrefix = "launch-";
constexpr std::string_view kArgFileSuffix = ".args";

// "launch-{token}-{n}.args": the run's token tells whose file it is once its
// launcher is gone.
fs::path new_arg_file_path(const fs::path& instance_dir) {
  // One counter serves the whole process, so simultaneous starts, even of the same instance, get
  // different file names. Numbering begins at 1.
  static std::atomic<std::uint64_t> counter{0};
  return instance_dir / ".cache" /
         fmt::format("{}{}{}", kArgFilePrefix, files::numbered_mark(counter.fetch_add(1) + 1), kArgFileSuffix);
}

// Whose the argument file `name` is; not_a_mark for any other name.
files::Whose arg_file_owner(std::string_view name) {
  if (!name.starts_with(kArgFilePrefix) || !name.ends_with(kArgFileSuffix)) return files::Whose::not_a_mark;
  // Prefix and suffix cannot overlap, as one ends in "-" and the other starts with ".", so the
  // length never goes below zero; "launch-.args" leaves an empty mark, which the next check turns
  // away.
  name = name.substr(kArgFilePrefix.size(), name.size() - kArgFilePrefix.size() - kArgFileSuffix.size());
  // Always numbered.
  if (name.find('-') == std::string_view::npos) return files::Whose::not_a_mark;
  return files::whose_mark(name);
}

}  // namespace

// With a = "1" only, "x${a}y${b}z" becomes "x1y${b}z": the first round copies "x1", the second
// finds no b and stops.
std::string expand_arg_template(std::string_view text, const PlaceholderTable& table) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const auto open = rest.find("${");
    if (open == std::string_view::npos) break;
    const auto close = rest.find('}', open);
    if (close == std::string_view::npos) break;
    // The table's transparent comparison lets the name be looked up as a view, without building a
    // string.
    auto it = table.find(rest.substr(open + 2, close - open - 2));
    if (it == table.end()) break;
    out.append(rest.substr(0, open));
    out += it->second;
    rest.remove_prefix(close + 1);
  }
  // Every way out of the loop leaves the unconsumed text in `rest`, including what stands before a
  // placeholder that was not filled.
  out.append(rest);
  return out;
}

// The values include the access token, so any argument expanded from this table may be secret and
// has to be kept off the command line.
PlaceholderTable placeholder_table(const InstanceSpec& spec, const LaunchAccount& account,
                                   const fs::path& instance_dir, const fs::path& assets_root,
                                   const std::string& classpath) {
  return {
      {"auth_player_name", account.name},
      {"version_name", spec.minecraft},
      {"game_directory", show(instance_dir)},
      {"assets_root", show(assets_root)},
      {"assets_index_name", spec.asset_index},
      {"auth_uuid", account.uuid},
      {"auth_access_token", account.access_token},
      {"clientid", "0"},
      {"auth_xuid", "0"},
      {"user_type", "msa"},
      {"version_type", spec.version_type},
      {"natives_directory", show(instance::natives_dir(instance_dir))},
      {"launcher_name", "tarnwick"},
      {"launcher_version", std::string(kLauncherVersion)},
      {"classpath", classpath},
      {"classpath_separator", std::string(1, version::linux_profile().classpath_separator)},
      {"resolution_width", "1280"},
      {"resolution_height", "720"},
  };
}

// Java takes what precedes the main class as its own options and passes what follows to the
// program, so the main class has to stand between the two lists.
std::vector<std::string> JavaArguments::joined() const {
  std::vector<std::string> all = options;
  all.push_back(main_class);
  all.insert(all.end(), program.begin(), program.end());
  return all;
}

JavaArguments java_argument_parts(const InstanceSpec& spec, const LaunchOptions& options,
                                  const PlaceholderTable& table, std::uint32_t major,
                                  const std::optional<fs::path>& cds_archive, std::string_view online_url) {
  JavaArguments out;
  std::vector<std::string>& args = out.options;
  // Compact object headers are a regular switch only from Java 25; an earlier Java would refuse to
  // start with it here.
  if (major > 24) args.emplace_back("-XX:+UseCompactObjectHeaders");
  args.push_back(fmt::format("-Xmx{}M", options.memory_mb));
  const bool zgc = options.gc == "zgc";
  // From Java 23 on ZGC is generational by default, while 21 and 22 need the extra switch. Any
  // other case falls to G1: another `gc` value, a Java below 21, or an unknown one with major 0.
  if (zgc && major > 22) {
    args.emplace_back("-XX:+UseZGC");
  } else if (zgc && (major == 21 || major == 22)) {
    args.emplace_back("-XX:+UseZGC");
    args.emplace_back("-XX:+ZGenerational");
  } else {
    // The unlock switch has to come first, because G1NewSizePercent is experimental and the JVM
    // rejects such an option before it is unlocked.
    for (const char* a : {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                          "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M"})
      args.emplace_back(a);
  }
  if (cds_archive && supports_app_cds(major)) {
    args.emplace_back("-XX:+AutoCreateSharedArchive");
    args.push_back("-XX:SharedArchiveFile=" + show(*cds_archive));
  }
  args.push_back("-Dfabric.gameJarPath=" + show(spec.game_jar));
  args.push_back(fmt::format("-Dtarnwick.launcher={}", kLauncherVersion));
  args.push_back(fmt::format("-Dtarnwick.online={}", online_url));
  args.push_back("-Dtarnwick.bench.out=" + show(options.bench_out));
  // The user's options follow the launcher's, so where the JVM lets the last of a repeated switch
  // win, a user's -Xmx overrides the one above. They are added as written; only the description's
  // arguments have placeholders filled.
  args.insert(args.end(), options.extra_jvm_args.begin(), options.extra_jvm_args.end());
  for (const auto& a : spec.jvm_args) args.push_back(expand_arg_template(a, table));
  out.main_class = spec.main_class;
  for (const auto& a : spec.game_args) out.program.push_back(expand_arg_template(a, table));
  out.program.insert(out.program.end(), options.extra_game_args.begin(), options.extra_game_args.end());
  return out;
}

std::vector<std::string> java_arguments(const InstanceSpec& spec, const LaunchOptions& options,
                                        const PlaceholderTable& table, std::uint32_t major,
                                        const std::optional<fs::path>& cds_archive, std::string_view online_url) {
  return java_argument_parts(spec, options, table, major, cds_archive, online_url).joined();
}

// A token can get into the options through a JVM argument template naming the token's placeholder
// or through the user's extra options, so the expanded list is searched, and for the secret
// anywhere within an argument.
std::vector<std::string> launch_class_arguments(const JavaArguments& args, const fs::path& class_folder,
                                                const fs::path& arg_file, std::string_view secret) {
  // Only the program arguments can go through the class; what must come
  // before the main class stays here, so it must hold nothing secret.
  if (!secret.empty())
    for (const auto& a : args.options)
      if (a.find(secret) != std::string::npos)
        throw Error("the game's Java options hold the access token, which must not reach the command line");
  std::vector<std::string> out = args.options;
  // Going through `join_classpath` for a single folder brings in its check for the separator, at
  // which the JVM would split the path.
  out.push_back("-Xbootclasspath/a:" + join_classpath({class_folder}));
  out.emplace_back(kLaunchClassName);
  // These two are the launch class's own arguments, which is why they come after its name: the
  // class to start, then the file to read.
  out.push_back(args.main_class);
  out.push_back(arg_file.native());
  return out;
}

std::string arg_file_text(const std::vector<std::string>& args) {
  // Every argument quoted on its own line: inside quotes the Java launcher
  // takes "#", "@", "'" and white space literally and reads the escapes below,
  // and the launch class (launch/ArgFileMain.java) reads this form alone.
  std::string out;
  for (const auto& a : args) {
    out += quote_arg(a);
    out += '\n';
  }
  return out;
}

SpawnedGame build_launch_command(const fs::path& data_root, const fs::path& instance_dir,
                                 const LaunchOptions& options, const Clock& clock) {
  SpawnedGame game;
  game.started_ms = static_cast<std::uint64_t>(clock.unix_ms());
  InstanceSpec spec = instance::read_instance_spec(instance_dir);

  // Only a Java below the data folder's runtimes is checked for completeness, since that is one a
  // reinstall can bring back; a Java elsewhere passes this point unchecked.
  if (is_inside(spec.java, files::runtimes_dir(data_root)) && !java::is_java_home(spec.java))
    throw Error(fmt::format("Java in {} is missing files; run install again", show(spec.java)),
                ErrorKind::install_changed);

  bool refreshed = false;
  // The check stands to the left of the "||" on purpose: the other way round, the first refreshed
  // entry would short-circuit the rest and leave them unchecked.
  for (auto& entry : spec.index) refreshed = check_indexed_file(entry) || refreshed;
  // Written only when a time changed, and only after all entries passed, since a failing one
  // throws out of the loop.
  if (refreshed) instance::write_instance_spec(instance_dir, spec);
  game.checked_ms = static_cast<std::uint64_t>(clock.unix_ms());

  const std::string classpath = join_classpath(spec.classpath);
  const fs::path assets_root = find_assets_root(spec);
  const PlaceholderTable table = placeholder_table(spec, options.account, instance_dir, assets_root, classpath);

  fs::path java = spec.java;
  std::string version_text = spec.java_version;
  if (options.java_path) {
    java = *options.java_path;
    try {
      version_text = java::java_install_from_exe(java).version;
    } catch (...) {
      version_text.clear();  // an unknown Java runs with the defaults of an old one
    }
  }
  // A version text that cannot be read counts as major 0, which means G1 and no class-data-sharing
  // archive.
  const std::uint32_t major = version::java_major_version(version_text).value_or(0);

  std::optional<fs::path> archive;
  if (options.app_cds && supports_app_cds(major)) {
    const fs::path folder = instance_dir / ".cache" / "appcds";
    platform::create_directories(folder);
    archive = folder / fmt::format("java-{}.jsa", spec.java_version);
  }
  const JavaArguments args = java_argument_parts(spec, options, table, major, archive, http::online_base_url());

  // Another start of this run may have written its file while its Java has not read it yet, so
  // this run's files are kept.
  remove_stale_arg_files(data_root, /*keep_own=*/true);
  platform::create_directories(instance_dir / ".cache");
  // Held by a shared pointer from here on, so if a later step throws, the destructor removes
  // whatever was already written.
  auto arg_file = std::make_shared<ArgFile>(new_arg_file_path(instance_dir));
  platform::SpawnOptions spawn;
  if (reads_arg_files(major)) {
    files::write_atomic(arg_file->path(), arg_file_text(args.joined()), {.owner_only = true});
    spawn.args = {"@" + arg_file->path().native()};
  } else {
    // The class reads and removes the file before the game's main class runs.
    spawn.args = launch_class_arguments(args, place_launch_class(data_root), arg_file->path(),
                                        options.account.access_token);
    files::write_atomic(arg_file->path(), arg_file_text(args.program), {.owner_only = true});
  }
  spawn.program = java;
  spawn.cwd = instance_dir;
  spawn.env = options.env;
  spawn.low_priority = options.low_priority;
  // One pipe for both streams: with two, lines already waiting in both when
  // they are read lose the order the game wrote them in.
  spawn.error_into_output = true;
  game.spawned_ms = static_cast<std::uint64_t>(clock.unix_ms());
  auto started = tw::context(fmt::format("start {}", show(java)), [&] { return platform::spawn_process(spawn); });
  game.child = std::make_shared<RunningGame>(std::move(started.process));
  game.out = std::move(started.out);
  // Handing the holder over keeps the file alive past this return; otherwise the destructor would
  // delete it, possibly before Java had opened it.
  game.arg_file = std::move(arg_file);
  return game;
}

void remove_stale_arg_files(const fs::path& data_root, bool keep_own) {
  const fs::path instances = files::instances_dir(data_root);
  std::vector<platform::DirEntry> folders;
  try {
    folders = platform::list_directory(instances);
  } catch (...) {
    // Without a readable instances folder there is nothing to sweep, and a start must not fail
    // over cleaning up.
    return;
  }
  for (const auto& folder : folders) {
    // Neither an instance folder nor its cache that is a link is entered: a
    // name of that form behind one is not ours to remove.
    if (folder.kind != platform::NodeKind::directory) continue;
    const fs::path cache = instances / folder.name / ".cache";
    if (platform::node_info(cache).kind != platform::NodeKind::directory) continue;
    std::vector<platform::DirEntry> entries;
    try {
      entries = platform::list_directory(cache);
    } catch (...) {
      continue;
    }
    for (const auto& entry : entries) {
      if (entry.kind != platform::NodeKind::file) continue;
      // Only names of the argument file form can be judged ended or this run's; other files in the
      // cache are left alone.
      const files::Whose whose = arg_file_owner(entry.name.native());
      if (files::is_ended_run(whose) || (whose == files::Whose::this_run && !keep_own))
        platform::remove_file(cache / entry.name);
    }
  }
}

}  // namespace tw::launch
