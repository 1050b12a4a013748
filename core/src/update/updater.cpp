#include "update/updater.hpp"

#include <sys/stat.h>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "download/engine.hpp"
#include "java/unpack.hpp"
#include "platform/fs.hpp"
#include "platform/reexec.hpp"
#include "platform/signature.hpp"
#include "record/json_value.hpp"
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

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Puts every top-level entry of the unpacked package in place of the
// installation's entry of that name, the old one kept aside until all have
// moved; after a failure every moved entry goes back.
void replace_installation(const fs::path& package, const Installation& at) {
  static std::atomic<unsigned> counter{0};
  const fs::path work = at.folder / fmt::format(".update-{}-{}", platform::process_id(), counter.fetch_add(1));
  if (!platform::create_directory(work)) throw make_error("{} is in the way", text::path_text(work));
  const fs::path fresh = work / "new";
  const fs::path old = work / "old";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{work};

  java::unpack_java_archive(package, fresh);
  const fs::path program = at.executable.filename();
  if (!is_executable_file(fresh / program))
    throw make_error("the package holds no program {}", text::path_text(program));
  platform::create_directory(old);

  struct Moved {
    fs::path name;
    bool had_old;
  };
  std::vector<Moved> moved;
  try {
    for (const auto& entry : fs::directory_iterator(fresh)) {
      const fs::path name = entry.path().filename();
      if (name == work.filename()) continue;
      const fs::path target = at.folder / name;
      const bool had_old = exists_here(target);
      if (had_old) platform::rename_replace(target, old / name);
      try {
        platform::rename_replace(entry.path(), target);
      } catch (...) {
        if (had_old) platform::rename_replace(old / name, target);
        throw;
      }
      moved.push_back({name, had_old});
    }
  } catch (...) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        platform::rename_replace(at.folder / it->name, fresh / it->name);
        if (it->had_old) platform::rename_replace(old / it->name, at.folder / it->name);
      } catch (...) {
        // Put back what can be; the first failure is the one reported.
      }
    }
    throw;
  }
}

}  // namespace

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
  http::Request request;
  request.url = settings_.endpoint;
  request.timeout = settings_.timeout;
  http::Response response = co_await client_.send(std::move(request));
  http::error_for_status(response);

  auto manifest = std::make_shared<nlohmann::json>(tw::context(
      "the update manifest is not valid JSON", [&] { return record::parse_json(response.body); }));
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
                              .timeout = settings_.timeout};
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
