#include "download/engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include <openssl/evp.h>

#include "async/runtime.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace tw::download {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kPauseStep{400};
constexpr std::uint64_t kMaxReserve = 256ull << 20;

// Numbers the temporary files of every save of this process.
std::atomic<std::uint64_t> g_temp_counter{0};

const EVP_MD* digest_of(Checksum::Kind kind) {
  switch (kind) {
    case Checksum::Kind::Sha1: return EVP_sha1();
    case Checksum::Kind::Sha256: return EVP_sha256();
    case Checksum::Kind::Sha512: return EVP_sha512();
    case Checksum::Kind::None: break;
  }
  return nullptr;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Anything but a regular file (a FIFO above all) is never opened.
std::optional<std::string> read_regular_file(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(in.gcount()) != size) return std::nullopt;
  // A file that grew meanwhile is not the file that was measured.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return bytes;
}

Error as_error(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return *err;
  return Error(e.what());
}

// The steps of save_file, on the calling thread.
void save_now(const fs::path& target, std::string_view bytes) {
  if (target.has_parent_path()) platform::create_directories(target.parent_path());
  fs::path temporary = target;
  temporary += fmt::format(".{}-{}.part", platform::process_id(), g_temp_counter.fetch_add(1));
  auto file = platform::File::create_truncated(temporary, 0644);
  file.write_all(bytes);
  file.close();
  platform::rename_replace(temporary, target);
}

// Runs file work on the pool; anything but our own error (the pool failing
// to run it) reads as one fixed text.
template <class F>
asio::awaitable<void> pooled(asio::thread_pool& pool, F work) {
  try {
    co_await async::run_blocking(pool, std::move(work));
  } catch (const Error&) {
    throw;
  } catch (const std::exception&) {
    throw Error("background task failed");
  }
}

struct Outcome {
  enum class Kind { skipped, downloaded, failed } kind = Kind::skipped;
  std::uint64_t bytes = 0;
  std::optional<Error> error;
};

// One attempt: GET, status, size, digest, save. Returns the body length.
asio::awaitable<std::uint64_t> attempt(const http::HttpClient& client, asio::thread_pool& pool,
                                       const DownloadItem& item) {
  // The body goes into one buffer sized up front from the expected length
  // (within reason: the length comes from a document), so a large file is
  // not copied again each time the buffer would grow. It is shared with the
  // digest task rather than copied.
  auto buffer = std::make_shared<std::string>();
  if (item.size) buffer->reserve(std::min<std::uint64_t>(*item.size, kMaxReserve));
  http::Request request;
  request.url = item.url;
  request.body_sink = [buffer](std::string_view chunk) { buffer->append(chunk); };
  http::Response response = co_await client.send(std::move(request));
  if (response.status >= 400 && response.status <= 599) http::error_for_status(response);
  std::shared_ptr<const std::string> body = std::move(buffer);
  if (item.size && body->size() != *item.size)
    throw Error(fmt::format("size mismatch: got {} bytes, expected {}", body->size(), *item.size));
  // The digest and the save share one trip to the pool: a cold install
  // has thousands of small files, and each trip costs two thread wake-ups.
  // Named: g++ 12 destroys a capturing lambda temporary twice when it
  // appears inside a co_await expression.
  auto check_and_save = [body, &item] {
    if (!checksum_matches(item.checksum, *body)) throw Error("hash mismatch");
    save_now(item.path, *body);
  };
  co_await pooled(pool, std::move(check_and_save));
  co_return body->size();
}

asio::awaitable<Outcome> download_checked(const http::HttpClient& client, asio::thread_pool& pool,
                                          DownloadItem item) {
  bool present = false;
  try {
    present = co_await async::run_blocking(pool, [&item] {
      return file_matches(item.path, item.size, item.checksum);
    });
  } catch (const std::exception& e) {
    co_return Outcome{Outcome::Kind::failed, 0, as_error(e)};
  }
  if (present) co_return Outcome{Outcome::Kind::skipped};

  std::optional<Error> kept;
  for (int n = 1; n <= kAttempts; ++n) {
    try {
      const std::uint64_t bytes = co_await attempt(client, pool, item);
      co_return Outcome{Outcome::Kind::downloaded, bytes};
    } catch (const std::exception& e) {
      kept = as_error(e);
    }
    // Also after the last attempt, so a dead address costs a fixed time.
    co_await async::sleep_for(kPauseStep * n);
  }
  kept->add_context(fmt::format("download failed: {}", item.url));
  co_return Outcome{Outcome::Kind::failed, 0, std::move(kept)};
}

// The state of one batch. Its workers and its waiting coroutine all run on
// one strand, so nothing here needs a lock.
struct Batch {
  Batch(asio::strand<asio::any_io_executor> s, http::HttpClient c, asio::thread_pool& p,
        std::vector<DownloadItem> i, report::JobProgress& pr)
      : strand(std::move(s)), client(std::move(c)), pool(p), items(std::move(i)), progress(pr),
        all_ended(strand, asio::steady_timer::time_point::max()) {}

  asio::strand<asio::any_io_executor> strand;
  http::HttpClient client;
  asio::thread_pool& pool;
  std::vector<DownloadItem> items;
  report::JobProgress& progress;
  std::size_t next = 0;
  std::size_t running = 0;
  std::vector<Outcome> ended;  // in the order the items ended
  asio::steady_timer all_ended;
};

asio::awaitable<void> worker(std::shared_ptr<Batch> batch) {
  while (batch->next < batch->items.size()) {
    DownloadItem item = std::move(batch->items[batch->next++]);
    Outcome outcome = co_await download_checked(batch->client, batch->pool, std::move(item));
    if (outcome.kind == Outcome::Kind::downloaded) batch->progress.bytes += outcome.bytes;
    batch->progress.done += 1;
    batch->ended.push_back(std::move(outcome));
  }
  if (--batch->running == 0) batch->all_ended.cancel();
}

asio::awaitable<DownloadSummary> run_batch(std::shared_ptr<Batch> batch, unsigned limit) {
  const std::size_t workers = std::min<std::size_t>(limit, batch->items.size());
  batch->running = workers;
  for (std::size_t i = 0; i < workers; ++i)
    asio::co_spawn(batch->strand, worker(batch), asio::detached);
  if (batch->running > 0) {
    std::error_code ec;
    co_await batch->all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  DownloadSummary summary;
  for (Outcome& o : batch->ended) {
    switch (o.kind) {
      case Outcome::Kind::failed: throw std::move(*o.error);
      case Outcome::Kind::skipped: ++summary.skipped; break;
      case Outcome::Kind::downloaded:
        ++summary.downloaded;
        summary.bytes += o.bytes;
        break;
    }
  }
  co_return summary;
}

}  // namespace

bool checksum_matches(const Checksum& checksum, std::string_view bytes) {
  const EVP_MD* md = digest_of(checksum.kind);
  if (md == nullptr) return true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) return false;
  if (checksum.hex.size() != std::size_t{length} * 2) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    if (ascii_lower(checksum.hex[2 * i]) != kHex[digest[i] >> 4] ||
        ascii_lower(checksum.hex[2 * i + 1]) != kHex[digest[i] & 0xF]) {
      return false;
    }
  }
  return true;
}

bool file_matches(const fs::path& path, std::optional<std::uint64_t> size, const Checksum& checksum) {
  try {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return false;
    std::optional<std::uint64_t> length;
    if (fs::is_regular_file(status)) {
      const auto n = fs::file_size(path, ec);
      if (!ec) length = n;
    }
    if (size && length != size) return false;
    if (checksum.kind == Checksum::Kind::None) return true;
    if (!length) return false;
    const auto bytes = read_regular_file(path, *length);
    return bytes && checksum_matches(checksum, *bytes);
  } catch (...) {
    return false;
  }
}

asio::awaitable<void> save_file(asio::thread_pool& pool, fs::path target, std::string_view bytes) {
  co_await pooled(pool, [&target, bytes] { save_now(target, bytes); });
}

asio::awaitable<DownloadSummary> download_files(http::HttpClient client, asio::thread_pool& pool,
                                                std::vector<DownloadItem> items,
                                                report::JobProgress& progress, unsigned limit) {
  progress.total += items.size();
  if (items.empty()) co_return DownloadSummary{};
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto batch = std::make_shared<Batch>(strand, std::move(client), pool, std::move(items), progress);
  co_return co_await asio::co_spawn(strand, run_batch(batch, limit == 0 ? 1 : limit),
                                    asio::use_awaitable);
}

asio::awaitable<DownloadSummary> download_file(http::HttpClient client, asio::thread_pool& pool,
                                               DownloadItem item) {
  report::JobProgress unseen;
  std::vector<DownloadItem> items;
  items.push_back(std::move(item));
  co_return co_await download_files(std::move(client), pool, std::move(items), unseen, 1);
}

asio::awaitable<std::string> fetch_bytes(http::HttpClient client, std::string url) {
  const std::string context = fmt::format("GET {}", url);
  http::Request request;
  request.url = url;
  http::Response response;
  try {
    response = co_await client.send(std::move(request));
  } catch (Error& e) {
    if (e.kind() != ErrorKind::http_body) e.add_context(context);
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what()).add_context(context);
  }
  if (response.status >= 400 && response.status <= 599)
    tw::context(context, [&] { http::error_for_status(response); });
  co_return text::lossy_utf8(response.body);
}

}  // namespace tw::download
