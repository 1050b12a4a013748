#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/await.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "download/engine.hpp"
#include "files/atomic_write.hpp"
#include "files/run_mark.hpp"
#include "java/unpack.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "platform/reexec.hpp"
#include "platform/signature.hpp"
#include "record/json_value.hpp"
#include "update/feed.hpp"
#include "update/public_key.hpp"

namespace tw::update {

namespace fs = std::filesystem;

namespace {

bool is_https(std::string_view url) {
  struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) throw Error("cannot read a URL: out of memory");
  const std::string text(url);
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    throw make_error("{} is not a valid URL: {}", url, curl_url_strerror(rc));
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool https = text::ascii_lower(scheme) == "https";
  curl_free(scheme);
  return https;
}

void require_https(std::string_view url, std::string_view what) {
  if (!is_https(url)) throw make_error("the {} must be an https address: {}", what, url);
}

using record::member;
using record::text_member;

// Reads the whole package once through the signature check and SHA-256.
std::string verified_sha256(std::string_view public_key, const Update& update, const fs::path& file) {
  if (public_key.empty()) throw Error("this launcher was built without an update signing key");
  platform::SignatureCheck check(public_key, update.signature);
  digest::Hasher sha256(digest::Algorithm::sha256);
  platform::File in = platform::File::open_for_reading(file, platform::File::Links::refuse);
  std::string buf(1 << 16, '\0');
  for (;;) {
    const std::size_t n = in.read_some(buf.data(), buf.size());
    if (n == 0) break;
    const std::string_view piece(buf.data(), n);
    check.update(piece);
    sha256.update(piece);
  }
  check.verify();
  return sha256.finish_hex();
}

bool is_executable_file(const platform::Folder& folder, const fs::path& name) {
  struct stat st {};
  return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & S_IXUSR);
}

bool exists_in(const platform::Folder& folder, const fs::path& name) {
  return platform::node_kind(folder, name) != platform::NodeKind::none;
}

bool is_file_in(const platform::Folder& folder, const fs::path& name) {
  return platform::node_kind(folder, name) == platform::NodeKind::file;
}

constexpr std::string_view kSwapPrefix = ".update-";
constexpr std::string_view kPackagePrefix = "launcher-update-";
constexpr std::string_view kPackageSuffix = ".tar.gz";
// The package's top-level names, each ended by a NUL (which no name holds).
constexpr const char* kSwapRecord = "entries";
constexpr std::uint64_t kMaxSwapRecordBytes = 1u << 20;

// Whose the name "{mark}-{n}" followed by `suffix` is.
files::Whose owner_of(std::string_view rest, std::string_view suffix) {
  if (!rest.ends_with(suffix)) return files::Whose::not_a_mark;
  rest.remove_suffix(suffix.size());
  if (rest.find('-') == std::string_view::npos) return files::Whose::not_a_mark;
  return files::whose_mark(rest);
}

bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !name.starts_with(kSwapPrefix);
}

// Whether `name` inside `parent` is still the folder `held` (not a link or
// another folder put in its place).
bool still_there(const platform::Folder& parent, const fs::path& name, const platform::Folder& held) {
  struct stat named {}, kept {};
  return ::fstatat(parent.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(held.fd(), &kept) == 0 &&
         S_ISDIR(named.st_mode) && named.st_dev == kept.st_dev && named.st_ino == kept.st_ino;
}

// One swap's places, each held open: the swap's own folder (locked by its
// launcher for the whole swap) and its "new" and "old", both real folders,
// never links. Every name is moved between these and the installation by
// its last step alone, so none can lead out of them. Each step looks at what
// is there before it acts, so it can be taken again after a kill at any
// point of it.
struct Swap {
  platform::Folder folder;  // the installation
  fs::path work_name;
  fs::path work_path;
  platform::Folder work;
  platform::Folder fresh;  // "new"
  platform::Folder kept;   // "old"

  // Before every step: the swap's folders are still the ones held.
  void check() const {
    if (!still_there(folder, work_name, work) || !still_there(work, "new", fresh) || !still_there(work, "old", kept))
      throw make_error("the update's folder {} changed while the update used it", text::path_text(work_path));
  }

  // The installation's entry `name` goes aside, unless there is none, it is
  // aside already or the new one is in.
  void set_aside(const fs::path& name) const {
    check();
    if (!exists_in(fresh, name) || exists_in(kept, name) || !exists_in(folder, name)) return;
    if (is_file_in(folder, name) && is_file_in(fresh, name)) {
      // The new file then replaces it in one rename: the program is never
      // missing for a start that has to finish the swap.
      try {
        platform::link_file(folder, name, kept, name);
        return;
      } catch (const Error&) {
      }
    }
    platform::rename_replace(folder, name, kept, name);
  }

  void put_in(const fs::path& name) const {
    check();
    if (exists_in(fresh, name)) platform::rename_replace(fresh, name, folder, name);
  }

  // The old entry back, the new one (when it went in) back in "new".
  void put_back(const fs::path& name) const {
    check();
    if (!exists_in(fresh, name) && exists_in(folder, name)) platform::rename_replace(folder, name, fresh, name);
    if (exists_in(kept, name)) platform::rename_replace(kept, name, folder, name);
  }

  // True when every entry is back.
  bool roll_back(const std::vector<fs::path>& names) const noexcept {
    bool whole = true;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      try {
        put_back(*it);
      } catch (...) {
        whole = false;  // put back what can be
      }
    }
    return whole;
  }
};

void write_swap_record(const Swap& swap, const std::vector<fs::path>& names) {
  std::string bytes;
  for (const auto& name : names) {
    bytes += name.native();
    bytes += '\0';
  }
  swap.check();
  files::write_atomic(swap.work_path / kSwapRecord, bytes);
}

// None when the swap never began (no record), or when the record is not one
// this launcher writes.
std::optional<std::vector<fs::path>> read_swap_record(const Swap& swap, bool& unreadable) {
  unreadable = false;
  if (!exists_in(swap.work, kSwapRecord)) return std::nullopt;
  unreadable = true;
  if (!is_file_in(swap.work, kSwapRecord)) return std::nullopt;
  swap.check();
  const std::string bytes = platform::read_regular_file(swap.work_path / kSwapRecord, kMaxSwapRecordBytes);
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  std::vector<fs::path> names;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    if (!is_entry_name(name)) return std::nullopt;
    names.emplace_back(std::string(name));
    rest.remove_prefix(end + 1);
  }
  unreadable = false;
  return names;
}

// The swap's folder and all in it, while it is still the one held; links
// inside are removed, never followed.
void remove_swap_folder(const platform::Folder& folder, const fs::path& name, const platform::Folder& work,
                        const fs::path& path) noexcept {
  if (still_there(folder, name, work)) platform::remove_tree(path);
}

// Finishes (or, failing that, undoes) the swap a dead launcher left in the
// locked `work`.
void recover_swap(platform::Folder folder, const fs::path& name, const fs::path& path, platform::Folder work) {
  if (!exists_in(work, kSwapRecord)) {
    // Never began: nothing of the installation moved.
    remove_swap_folder(folder, name, work, path);
    return;
  }
  Swap swap{std::move(folder), name, path, std::move(work), {}, {}};
  try {
    swap.fresh = platform::Folder::open_in(swap.work, "new");
    swap.kept = platform::Folder::open_in(swap.work, "old");
  } catch (const Error&) {
    return;  // not a swap this launcher makes: not its to judge
  }
  bool unreadable = false;
  const auto names = read_swap_record(swap, unreadable);
  if (unreadable || !names) return;
  try {
    for (const auto& entry : *names) {
      swap.set_aside(entry);
      swap.put_in(entry);
    }
  } catch (...) {
    // Kept for the next start to try again, rather than losing old files.
    if (!swap.roll_back(*names)) return;
  }
  if (!platform::remove_file(swap.work, kSwapRecord)) return;
  remove_swap_folder(swap.folder, swap.work_name, swap.work, swap.work_path);
}

}  // namespace

void replace_installation(const fs::path& package, const Installation& at,
                          const std::function<void(int step)>& at_step) {
  int steps = 0;
  auto step = [&] {
    if (at_step) at_step(steps);
    ++steps;
  };
  static std::atomic<unsigned> counter{0};
  step();
  Swap swap;
  swap.folder = tw::context("open " + text::path_text(at.folder), [&] { return platform::Folder::open(at.folder); });
  swap.work_name = fmt::format("{}{}", kSwapPrefix, files::numbered_mark(counter.fetch_add(1)));
  swap.work_path = at.folder / swap.work_name;
  if (!platform::create_directory(swap.work_path))
    throw make_error("{} is in the way", text::path_text(swap.work_path));
  // Locked from here to the end: a start meanwhile knows the swap is alive.
  swap.work = platform::Folder::open_in(swap.folder, swap.work_name);
  if (!swap.work.try_lock()) throw make_error("{} is in the way", text::path_text(swap.work_path));
  struct Cleanup {
    const Swap& swap;
    bool keep = false;
    ~Cleanup() {
      if (!keep) remove_swap_folder(swap.folder, swap.work_name, swap.work, swap.work_path);
    }
  } cleanup{swap};

  step();
  if (!platform::create_directory(swap.work_path / "old"))
    throw make_error("{} is in the way", text::path_text(swap.work_path / "old"));
  swap.kept = platform::Folder::open_in(swap.work, "old");
  java::unpack_java_archive(package, swap.work_path / "new");
  swap.fresh = platform::Folder::open_in(swap.work, "new");
  swap.check();
  const fs::path program = at.executable.filename();
  if (!is_executable_file(swap.fresh, program))
    throw make_error("the package holds no program {}", text::path_text(program));
  std::vector<fs::path> names;
  for (const auto& entry : platform::list_directory(swap.fresh)) {
    // A swap's own name is never the installation's to replace.
    if (!is_entry_name(entry.name.native())) continue;
    if (entry.name != program) names.push_back(entry.name);
  }
  // The program last: a new program then finds the rest in place.
  names.push_back(program);

  step();
  write_swap_record(swap, names);
  try {
    for (const auto& name : names) {
      step();
      swap.set_aside(name);
      step();
      swap.put_in(name);
    }
  } catch (...) {
    // Left unfinished, the next start completes it instead.
    if (!swap.roll_back(names)) cleanup.keep = true;
    else platform::remove_file(swap.work, kSwapRecord);
    throw;
  }
  step();
  platform::remove_file(swap.work, kSwapRecord);
  step();
}

fs::path package_file(const fs::path& cache) {
  static std::atomic<unsigned> counter{0};
  return cache / fmt::format("{}{}{}", kPackagePrefix, files::numbered_mark(counter.fetch_add(1)), kPackageSuffix);
}

void recover_interrupted_update(const fs::path& folder, const fs::path& cache) noexcept {
  try {
    platform::Folder installation = platform::Folder::open(folder);
    for (const auto& entry : platform::list_directory(installation)) {
      const std::string_view name = entry.name.native();
      if (entry.kind != platform::NodeKind::directory || !name.starts_with(kSwapPrefix)) continue;
      // Only a swap named by a run of this version: it holds its lock while
      // it swaps, so a lock that can be taken is a dead launcher's, whatever
      // process ids its sandbox gave it. An earlier version's, named by a
      // process id alone, may be another sandbox's live one: it is left to
      // the program that made it.
      if (owner_of(name.substr(kSwapPrefix.size()), "") != files::Whose::another_run) continue;
      try {
        platform::Folder work = platform::Folder::open_in(installation, entry.name);
        if (!work.try_lock()) continue;
        recover_swap(platform::Folder::open(folder), entry.name, folder / entry.name, std::move(work));
      } catch (...) {
        // The next start tries again.
      }
    }
  } catch (...) {
    // An installation that cannot be listed has nothing to finish.
  }
  // The cache is in the data folder, whose lock the caller holds: a package
  // named by another run is an ended run's.
  try {
    for (const auto& entry : platform::list_directory(cache)) {
      const std::string_view name = entry.name.native();
      if (entry.kind != platform::NodeKind::file || !name.starts_with(kPackagePrefix)) continue;
      if (files::is_ended_run(owner_of(name.substr(kPackagePrefix.size()), kPackageSuffix)))
        platform::remove_file(cache / entry.name);
    }
  } catch (...) {
    // No cache folder yet.
  }
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::string_view build_public_key() { return TW_UPDATE_PUBLIC_KEY; }

bool newer_only(const SemVer& running, const SemVer& offered) { return offered > running; }

bool any_difference(const SemVer& running, const SemVer& offered) { return !(offered == running); }

Installation running_installation() {
  platform::RunningProgram p = platform::running_program();
  Installation at;
  at.folder = p.executable.parent_path();
  at.executable = std::move(p.executable);
  at.arguments = std::move(p.arguments);
  return at;
}

Updater::Updater(http::HttpClient client, UpdaterSettings settings)
    : client_(std::move(client)), settings_(std::move(settings)) {
  require_https(settings_.endpoint, "update manifest address");
}

asio::awaitable<std::optional<Update>> Updater::check() const {
  const std::string body =
      co_await fetch_feed_document(client_, settings_.endpoint, "the update manifest", settings_.timeout);
  auto manifest = std::make_shared<nlohmann::json>(
      tw::context("the update manifest is not valid JSON", [&] { return record::parse_json(body); }));
  const auto version_text = text_member(*manifest, "version");
  if (!version_text) throw Error("the update manifest has no version");
  const auto version = SemVer::parse(*version_text);
  if (!version) throw make_error("the update manifest's version {} is not a semantic version", *version_text);
  if (!settings_.rule(settings_.current, *version)) co_return std::nullopt;

  const nlohmann::json* platforms = member(*manifest, "platforms");
  const nlohmann::json* entry = platforms ? member(*platforms, platform_key()) : nullptr;
  const auto url = entry ? text_member(*entry, "url") : std::nullopt;
  const auto signature = entry ? text_member(*entry, "signature") : std::nullopt;
  if (!url || !signature) throw make_error("the update manifest offers no package for {}", platform_key());
  Update update{*version, text_member(*manifest, "notes"), *url, *signature, std::move(manifest)};
  co_return update;
}

asio::awaitable<Package> Updater::download(const Update& update, asio::thread_pool& pool, fs::path target) const {
  require_https(update.download_url, "package address");
  download::DownloadItem item{.size = std::nullopt,
                              .checksum = download::Checksum::none(),
                              .url = update.download_url,
                              .path = target,
                              .timeout = settings_.timeout,
                              .max_size = settings_.max_package_bytes,
                              .https_redirects_only = true};
  std::optional<Error> status_error;
  try {
    co_await download::fetch_file(client_, pool, std::move(item));
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::http_status) throw;
    status_error = make_error("Download request failed with status: {} {}", e.status(), http::reason_phrase(e.status()));
  }
  if (status_error) throw std::move(*status_error);

  Package package{target, {}};
  package.sha256 = co_await async::run_blocking(pool, [&] {
    try {
      return verified_sha256(settings_.public_key, update, target);
    } catch (...) {
      platform::remove_file(target);
      throw;
    }
  });
  co_return package;
}

asio::awaitable<void> Updater::install(const Update& update, const Package& package, const Installation& at,
                                       asio::thread_pool& pool, std::function<void()> restart) const {
  co_await async::run_blocking(pool, [&] {
    verified_sha256(settings_.public_key, update, package.file);
    replace_installation(package.file, at);
    // Nothing outlives the restart to remove it later.
    platform::remove_file(package.file);
    restart();
  });
}

void recover_interrupted_update(const std::function<Installation()>& where, const fs::path& cache) noexcept {
  fs::path folder;
  try {
    folder = (where ? where() : running_installation()).folder;
  } catch (...) {
    // No folder to list: the packages are still swept.
  }
  recover_interrupted_update(folder, cache);
}

std::optional<std::string> release_platform_entry(const Update& update) {
  if (!update.raw_json) return std::nullopt;
  const nlohmann::json* platforms = member(*update.raw_json, "platforms");
  if (!platforms || !platforms->is_object()) return std::nullopt;
  for (const auto& [key, entry] : platforms->items()) {
    if (!entry.is_object() || text_member(entry, "url") != update.download_url) continue;
    const auto digest = text_member(entry, "sha256");
    if (!digest) return std::nullopt;
    return text::ascii_lower(*digest);
  }
  return std::nullopt;
}

}  // namespace tw::update
