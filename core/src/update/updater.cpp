#include "update/updater.hpp"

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

#include "async/runtime.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "download/engine.hpp"
#include "files/atomic_write.hpp"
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

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

bool exists_here(const fs::path& p) { return platform::node_info(p).kind != platform::NodeKind::none; }

bool is_plain_file(const fs::path& p) { return platform::node_info(p).kind == platform::NodeKind::file; }

constexpr std::string_view kSwapPrefix = ".update-";
constexpr std::string_view kPackagePrefix = "launcher-update-";
constexpr std::string_view kPackageSuffix = ".tar.gz";
// The package's top-level names, each ended by a NUL (which no name holds).
constexpr const char* kSwapRecord = "entries";
constexpr std::uint64_t kMaxSwapRecordBytes = 1u << 20;

// The pid of "{pid}-{n}" followed by `suffix`; none for any other text.
std::optional<long> owner_of(std::string_view rest, std::string_view suffix) {
  if (!rest.ends_with(suffix)) return std::nullopt;
  rest.remove_suffix(suffix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == rest.size()) return std::nullopt;
  long pid = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (i == dash) continue;
    if (c < '0' || c > '9') return std::nullopt;
    if (i < dash) pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool is_dead_owner(std::optional<long> pid) {
  return pid && *pid > 0 && *pid != platform::process_id() && !platform::process_exists(*pid);
}

bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !name.starts_with(kSwapPrefix);
}

// One swap's places. Each step below looks at what is there before it acts,
// so it can be taken again after a kill at any point of it.
struct Swap {
  fs::path folder;  // the installation
  fs::path work;

  fs::path fresh(const fs::path& name) const { return work / "new" / name; }
  fs::path kept(const fs::path& name) const { return work / "old" / name; }
  fs::path target(const fs::path& name) const { return folder / name; }

  // The installation's entry `name` goes aside, unless there is none, it is
  // aside already or the new one is in.
  void set_aside(const fs::path& name) const {
    if (!exists_here(fresh(name)) || exists_here(kept(name)) || !exists_here(target(name))) return;
    if (is_plain_file(target(name)) && is_plain_file(fresh(name))) {
      // The new file then replaces it in one rename: the program is never
      // missing for a start that has to finish the swap.
      std::error_code ec;
      fs::create_hard_link(target(name), kept(name), ec);
      if (!ec) return;
    }
    platform::rename_replace(target(name), kept(name));
  }

  void put_in(const fs::path& name) const {
    if (exists_here(fresh(name))) platform::rename_replace(fresh(name), target(name));
  }

  // The old entry back, the new one (when it went in) back in "new".
  void put_back(const fs::path& name) const {
    if (!exists_here(fresh(name)) && exists_here(target(name))) platform::rename_replace(target(name), fresh(name));
    if (exists_here(kept(name))) platform::rename_replace(kept(name), target(name));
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

void write_swap_record(const fs::path& work, const std::vector<fs::path>& names) {
  std::string bytes;
  for (const auto& name : names) {
    bytes += name.native();
    bytes += '\0';
  }
  files::write_atomic(work / kSwapRecord, bytes);
}

// None when the swap never began (no record), or when the record is not one
// this launcher writes.
std::optional<std::vector<fs::path>> read_swap_record(const fs::path& work, bool& unreadable) {
  unreadable = false;
  if (!exists_here(work / kSwapRecord)) return std::nullopt;
  unreadable = true;
  if (!is_plain_file(work / kSwapRecord)) return std::nullopt;
  const std::string bytes = platform::read_regular_file(work / kSwapRecord, kMaxSwapRecordBytes);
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

void remove_tree(const fs::path& dir) noexcept {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Finishes (or, failing that, undoes) the swap a dead launcher left.
void recover_swap(const Swap& swap) {
  bool unreadable = false;
  const auto names = read_swap_record(swap.work, unreadable);
  if (unreadable) return;  // not ours to judge
  if (names) {
    try {
      for (const auto& name : *names) {
        swap.set_aside(name);
        swap.put_in(name);
      }
    } catch (...) {
      // Kept for the next start to try again, rather than losing old files.
      if (!swap.roll_back(*names)) return;
    }
    if (!platform::remove_file(swap.work / kSwapRecord)) return;
  }
  remove_tree(swap.work);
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
  const Swap swap{at.folder, at.folder / fmt::format("{}{}-{}", kSwapPrefix, platform::process_id(),
                                                     counter.fetch_add(1))};
  if (!platform::create_directory(swap.work)) throw make_error("{} is in the way", text::path_text(swap.work));
  struct Cleanup {
    fs::path dir;
    bool keep = false;
    ~Cleanup() {
      if (!keep) remove_tree(dir);
    }
  } cleanup{swap.work};

  step();
  java::unpack_java_archive(package, swap.work / "new");
  const fs::path program = at.executable.filename();
  if (!is_executable_file(swap.fresh(program)))
    throw make_error("the package holds no program {}", text::path_text(program));
  std::vector<fs::path> names;
  for (const auto& entry : platform::list_directory(swap.work / "new")) {
    // A swap's own name is never the installation's to replace.
    if (!is_entry_name(entry.name.native())) continue;
    if (entry.name != program) names.push_back(entry.name);
  }
  // The program last: a new program then finds the rest in place.
  names.push_back(program);
  platform::create_directory(swap.work / "old");

  step();
  write_swap_record(swap.work, names);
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
    else platform::remove_file(swap.work / kSwapRecord);
    throw;
  }
  step();
  platform::remove_file(swap.work / kSwapRecord);
  step();
}

fs::path package_file(const fs::path& cache) {
  static std::atomic<unsigned> counter{0};
  return cache / fmt::format("{}{}-{}{}", kPackagePrefix, platform::process_id(), counter.fetch_add(1), kPackageSuffix);
}

void recover_interrupted_update(const fs::path& folder, const fs::path& cache) noexcept {
  try {
    for (const auto& entry : platform::list_directory(folder)) {
      const std::string_view name = entry.name.native();
      if (entry.kind != platform::NodeKind::directory || !name.starts_with(kSwapPrefix)) continue;
      if (!is_dead_owner(owner_of(name.substr(kSwapPrefix.size()), ""))) continue;
      try {
        recover_swap({folder, folder / entry.name});
      } catch (...) {
        // The next start tries again.
      }
    }
  } catch (...) {
    // An installation that cannot be listed has nothing to finish.
  }
  try {
    for (const auto& entry : platform::list_directory(cache)) {
      const std::string_view name = entry.name.native();
      if (entry.kind != platform::NodeKind::file || !name.starts_with(kPackagePrefix)) continue;
      if (is_dead_owner(owner_of(name.substr(kPackagePrefix.size()), kPackageSuffix)))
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
