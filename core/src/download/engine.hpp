#pragma once
// The download engine: how game files, Java runtimes and catalogue content
// reach the disk. A batch of `DownloadItem`s runs with a concurrency limit on
// the caller's HTTP client (whose connections it shares), skips files that
// are already right, makes three attempts per file with growing pauses,
// and streams each body into a temporary file beside its target, hashed on
// the way, which replaces the target only once size and digest are right; a
// body is never held whole in memory. Disk and hash work runs on the
// blocking pool, never on the network thread or a runtime worker. Also the
// plain document fetches.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "base/error.hpp"
#include "http/client.hpp"
#include "platform/fs.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"

namespace tw::download {

// An expected digest as the producer wrote it (compared without regard to
// ASCII letter case); `None` always matches.
struct Checksum {
  enum class Kind { Sha1, Sha256, Sha512, None };
  Kind kind = Kind::None;
  std::string hex;

  static Checksum sha1(std::string hex) { return {Kind::Sha1, std::move(hex)}; }
  static Checksum sha256(std::string hex) { return {Kind::Sha256, std::move(hex)}; }
  static Checksum sha512(std::string hex) { return {Kind::Sha512, std::move(hex)}; }
  static Checksum none() { return {}; }

  bool operator==(const Checksum&) const = default;
};

struct DownloadItem {
  std::optional<std::uint64_t> size;  // no size check when absent
  Checksum checksum;
  std::string url;
  std::filesystem::path path;  // its folders are made when missing
  // Replaces the client's request time limit for this item's transfers.
  std::optional<std::chrono::milliseconds> timeout;
  // A body longer than this is cut as its bytes arrive, failing with "the
  // download is larger than {limit}" ("256 MiB" for a whole number of MiB,
  // else "{n} bytes"): for a file whose size nobody vouches for.
  std::optional<std::uint64_t> max_size;
  // Redirects go only to https addresses (the client's https_redirects_only).
  bool https_redirects_only = false;

  bool operator==(const DownloadItem&) const = default;
};

struct DownloadSummary {
  std::uint64_t downloaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;  // body lengths of the downloaded items

  bool operator==(const DownloadSummary&) const = default;
};

// How one item of a batch ended: its target replaced with the verified
// file, found right already (and left alone), or failed (the target left as
// it was before the batch).
enum class ItemEnd { failed, skipped, downloaded };

// Runs every item, starting them in list order with at most `limit` (0: 1)
// in flight. Adds the item count to `progress.total` first, then per item
// its body length to `bytes` and 1 to `done` when it ends, failed or not,
// and 1 to `failed` as well when it failed.
// A failure stops and cancels nothing; when any item failed the result is
// the error of the one that failed first in time, under
// "download failed: {url}".
// With `stamps`, once every item has ended it holds one entry per item, in
// list order: for an item downloaded here, its file's length and
// modification time as it replaced the target; for one found right already,
// its length and time as its check saw them when it is a regular file (a
// later stat would read the same in either case); none for one that failed.
// With `ends`, it holds one entry per item, in list order, also when the
// call fails: how each ended (`failed` for any that never ran).
asio::awaitable<DownloadSummary> download_files(http::HttpClient client, asio::thread_pool& pool,
                                                std::vector<DownloadItem> items,
                                                report::JobProgress& progress, unsigned limit,
                                                std::vector<std::optional<platform::FileStamp>>* stamps = nullptr,
                                                std::vector<ItemEnd>* ends = nullptr);

// One item with a private progress record nobody reads.
asio::awaitable<DownloadSummary> download_file(http::HttpClient client, asio::thread_pool& pool,
                                               DownloadItem item);

// What one streamed transfer found once its whole body had gone by.
struct Fetched {
  enum class Check { ok, size, digest };
  Check check = Check::ok;  // ok: the target has been replaced
  std::uint64_t bytes = 0;  // the body length
  std::optional<platform::FileStamp> stamp;  // only where download_files asks for it
};

// One GET of `item.url` streamed into a temporary file beside `item.path`
// (its folders made when missing) and hashed on the way on `pool`. The target
// is replaced only when the status is not 400-599 and the length and digest
// are right; otherwise no temporary file and no new target remain. Throws
// the client's errors (sending, status, reading the body) and the system's
// error of a file step, without context; a size or digest mismatch is the
// result's `check`. No skip check and no retry: download_files adds those.
asio::awaitable<Fetched> fetch_file(http::HttpClient client, asio::thread_pool& pool, DownloadItem item);

// How often a document fetch is tried: once, or like a file of a batch
// (three attempts with the same growing pauses), for the documents an
// install cannot go on without, so a transfer the stall limit cut is made
// again. A cancelled request is never tried again.
enum class Attempts { one, like_files };

// GET with the status checked; the body as text, invalid UTF-8 replaced.
// A request or status failure carries "GET {url}"; a body read failure is
// the client's error alone. With several attempts the last one's error is
// the result.
asio::awaitable<std::string> fetch_bytes(http::HttpClient client, std::string url,
                                         Attempts attempts = Attempts::one);

// fetch_bytes read as record T; a document that does not read fails under
// "unexpected JSON from {url}" (the fetch is not made again for that).
template <class T>
asio::awaitable<T> fetch_json(http::HttpClient client, std::string url, Attempts attempts = Attempts::one) {
  const std::string text = co_await fetch_bytes(std::move(client), url, attempts);
  co_return tw::context(fmt::format("unexpected JSON from {}", url),
                        [&] { return record::read_json<T>(text); });
}

// Makes the target's folders and replaces the target with `bytes` through
// an AtomicFile of its own, unless the target is a regular file that holds
// exactly `bytes` already (then it is left alone). Fails with the system's
// error alone and leaves no temporary file behind. `bytes` must outlive the
// wait.
asio::awaitable<void> save_file(asio::thread_pool& pool, std::filesystem::path target,
                                std::string_view bytes);

// True when something is at `path` with the expected size (when given) and
// digest (reading the file only when there is one). Never fails.
bool file_matches(const std::filesystem::path& path, std::optional<std::uint64_t> size,
                  const Checksum& checksum);

bool checksum_matches(const Checksum& checksum, std::string_view bytes);

// How many of the 256 KiB blocks that bodies wait in for the disk are mapped
// now, over every batch: what the engine's buffers cost at this moment.
std::size_t body_blocks_mapped() noexcept;

}  // namespace tw::download
