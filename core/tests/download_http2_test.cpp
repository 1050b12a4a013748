// Downloads against a real HTTP/2 server: Debian's nginx over TLS on
// loopback, as the launcher's real hosts speak it. Many streams share one
// connection there, so a held or failed stream must not disturb the others.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "async/runtime.hpp"
#include "download/engine.hpp"
#include "http/client.hpp"
#include "support/digest.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/local_nginx.hpp"
#include "support/run_awaitable.hpp"

using namespace tw;
using namespace tw::download;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Bytes that differ per file and per position, so a chunk of one stream
// landing in another's file, or a chunk twice, shows.
std::string file_bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

struct SiteFile {
  std::string path;  // below the root, with a leading "/"
  std::string bytes;
};

// A few hundred files of a few KB to a few MB; every fifth a large one, so
// the bodies outrun a slow consumer.
std::vector<SiteFile> make_site(const fs::path& root, std::size_t count) {
  std::vector<SiteFile> files;
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i % 5 == 4 ? 1'000'000 + rng() % 2'000'000 : 2'000 + rng() % 60'000;
    SiteFile f{fmt::format("/objects/{:02x}/{}.bin", i % 37, i), file_bytes(size, static_cast<unsigned>(i))};
    test::write_file(root / f.path.substr(1), f.bytes);
    files.push_back(std::move(f));
  }
  return files;
}

class Http2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("tw-h2");
    files_ = new std::vector<SiteFile>(make_site(*dir_ / "www", 300));
    test::write_file(*dir_ / "www/small.txt", "a small file");
    nginx_ = new test::LocalNginx(*dir_ / "www", *dir_ / "nginx", test::NginxOptions{.http2 = true});
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete files_;
    delete dir_;
  }

  static std::string url(const std::string& path) { return nginx_->base_url() + path; }

  http::HttpClient trusting_client() {
    http::ClientOptions options;
    options.extra_ca_file = nginx_->ca_file();
    return http::http_client(options);
  }

  static test::TempDir* dir_;
  static std::vector<SiteFile>* files_;
  static test::LocalNginx* nginx_;
};

test::TempDir* Http2::dir_ = nullptr;
std::vector<SiteFile>* Http2::files_ = nullptr;
test::LocalNginx* Http2::nginx_ = nullptr;

// A disk slower than the network: the pool's one thread sleeps between its
// tasks while this lives.
class SlowPool {
 public:
  explicit SlowPool(asio::thread_pool& pool) : pool_(pool) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::promise<void> done;
        asio::post(pool_, [&] {
          std::this_thread::sleep_for(3ms);
          done.set_value();
        });
        done.get_future().wait();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~SlowPool() {
    stop_ = true;
    thread_.join();
  }

 private:
  asio::thread_pool& pool_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST_F(Http2, TheServerSpeaksHttp2) {
  // Without this the tests below would prove nothing about HTTP/2: curl's
  // own view of the protocol a plain fetch of the fixture negotiates.
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  const std::string address = url("/small.txt");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, nginx_->ca_file().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, n);
    return n;
  });
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  curl_easy_cleanup(easy);
  EXPECT_EQ(version, static_cast<long>(CURL_HTTP_VERSION_2_0));
  EXPECT_EQ(body, "a small file");
  // The launcher's client reads it too.
  EXPECT_EQ(test::run_awaitable(trusting_client().get_text(address)), "a small file");
}

TEST_F(Http2, HeldStreamsOnOneConnectionAllEndWithTheirOwnBytes) {
  auto client = trusting_client();
  // Sinks that hold their transfer every few chunks and let it go a little
  // later from another thread, as a slow disk does.
  struct Held {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::chrono::steady_clock::time_point, http::Resume>> queue;
    bool stop = false;
  } held;
  std::thread resumer([&] {
    std::unique_lock lock(held.mu);
    while (!held.stop || !held.queue.empty()) {
      if (held.queue.empty()) {
        held.cv.wait_for(lock, 5ms);
        continue;
      }
      auto [at, resume] = held.queue.front();
      if (std::chrono::steady_clock::now() < at) {
        held.cv.wait_until(lock, at);
        continue;
      }
      held.queue.pop_front();
      lock.unlock();
      resume();
      lock.lock();
    }
  });

  const std::size_t count = 120;
  std::vector<std::string> got(count);
  std::vector<int> chunks(count, 0);
  std::vector<std::future<http::Response>> results;
  asio::io_context ctx;
  for (std::size_t i = 0; i < count; ++i) {
    http::Request request;
    request.url = url((*files_)[i].path);
    request.keep_headers = false;
    request.stream_sink = [&, i](int, std::string_view chunk, const http::Resume& resume) {
      if (++chunks[i] % 3 == 0) {
        std::lock_guard lock(held.mu);
        held.queue.emplace_back(std::chrono::steady_clock::now() + 2ms, resume);
        held.cv.notify_one();
        return http::Flow::hold;
      }
      got[i].append(chunk);
      return http::Flow::more;
    };
    results.push_back(client.async_send(std::move(request), asio::use_future));
  }
  std::size_t failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      const http::Response r = results[i].get();
      EXPECT_EQ(r.status, 200) << i;
      EXPECT_TRUE(got[i] == (*files_)[i].bytes) << i << ": " << got[i].size() << " of " << (*files_)[i].bytes.size();
    } catch (const Error& e) {
      ++failed;
      ADD_FAILURE() << i << ": " << e.text();
    }
  }
  {
    std::lock_guard lock(held.mu);
    held.stop = true;
  }
  held.cv.notify_one();
  resumer.join();
  EXPECT_EQ(failed, 0u);
  // The same client goes on serving.
  EXPECT_EQ(test::run_awaitable(client.get_text(url("/small.txt"))), "a small file");
}

TEST_F(Http2, BatchWithASlowDiskCompletesEveryFileRight) {
  async::Runtime rt(2, 1);
  auto client = trusting_client();
  test::TempDir data;
  std::vector<DownloadItem> items;
  std::uint64_t bytes = 0;
  for (const SiteFile& f : *files_) {
    items.push_back({f.bytes.size(), Checksum::sha1(test::sha1_hex(f.bytes)), url(f.path), data / f.path.substr(1)});
    bytes += f.bytes.size();
  }
  report::JobProgress progress;
  DownloadSummary summary;
  {
    SlowPool slow(rt.blocking());
    summary = test::run_awaitable(rt, download_files(client, rt.blocking(), items, progress, 48));
  }
  EXPECT_EQ(summary, (DownloadSummary{items.size(), 0, bytes}));
  for (const SiteFile& f : *files_) ASSERT_TRUE(test::read_file(data / f.path.substr(1)) == f.bytes) << f.path;
  // The next request of the same client, on the same connection.
  EXPECT_EQ(test::run_awaitable(rt, fetch_bytes(client, url("/small.txt"))), "a small file");
}

TEST_F(Http2, AStreamCutByItsSinkLeavesTheOthersOnTheConnectionWhole) {
  auto client = trusting_client();
  // The large files' sinks fail half-way (the stream is reset), the rest
  // read on beside them on the same connection.
  const std::size_t count = 60;
  std::vector<std::string> got(count);
  std::vector<std::future<http::Response>> results;
  std::vector<int> calls_after_failure(count, 0);
  std::vector<char> failed(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    http::Request request;
    request.url = url((*files_)[i].path);
    const bool cut = i % 5 == 4;
    request.body_sink = [&, i, cut](std::string_view chunk) {
      if (failed[i]) ++calls_after_failure[i];
      got[i].append(chunk);
      if (cut && got[i].size() > 300'000) {
        failed[i] = 1;
        throw Error("disk full");
      }
    };
    results.push_back(client.async_send(std::move(request), asio::use_future));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 5 == 4) {
      try {
        results[i].get();
        ADD_FAILURE() << i << " was not cut";
      } catch (const Error& e) {
        EXPECT_EQ(e.text(), "disk full") << i;
      }
      EXPECT_EQ(calls_after_failure[i], 0) << i;
    } else {
      EXPECT_EQ(results[i].get().status, 200) << i;
      EXPECT_TRUE(got[i] == (*files_)[i].bytes) << i;
    }
  }
  EXPECT_EQ(test::run_awaitable(client.get_text(url("/small.txt"))), "a small file");
}

TEST_F(Http2, FailingItemsAreRetriedWithoutDisturbingTheRestOfTheBatch) {
  async::Runtime rt(2, 2);
  auto client = trusting_client();
  test::TempDir data;
  std::vector<DownloadItem> items;
  const std::vector<SiteFile>& files = *files_;
  for (std::size_t i = 0; i < 150; ++i) {
    DownloadItem item{files[i].bytes.size(), Checksum::sha1(test::sha1_hex(files[i].bytes)), url(files[i].path),
                      data / files[i].path.substr(1)};
    if (i == 9) item.checksum = Checksum::sha1(std::string(40, '0'));  // a large file, wrong digest
    if (i == 14) item.size = *item.size - 1;                          // a large file, wrong size
    items.push_back(std::move(item));
  }
  report::JobProgress progress;
  std::string error;
  try {
    test::run_awaitable(rt, download_files(client, rt.blocking(), items, progress, 48));
  } catch (const Error& e) {
    error = e.text();
  }
  EXPECT_TRUE(error == fmt::format("download failed: {}: hash mismatch", url(files[9].path)) ||
              error.starts_with(fmt::format("download failed: {}: size mismatch", url(files[14].path))))
      << error;
  EXPECT_EQ(progress.done, 150u);
  for (std::size_t i = 0; i < 150; ++i) {
    const fs::path target = data / files[i].path.substr(1);
    if (i == 9 || i == 14) {
      EXPECT_FALSE(fs::exists(target)) << i;
    } else {
      ASSERT_TRUE(test::read_file(target) == files[i].bytes) << i;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(data.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// Over HTTP/2 the cut ends one stream, not the connection: nginx in front
// of a server that sends half a body and then nothing, the first time only.
TEST(Http2Stall, AStalledStreamIsCutAndTheRetryFetchesTheFile) {
  async::Runtime rt(2, 2);
  test::TempDir dir;
  test::FakeHttpServer upstream;
  test::LocalNginx front(dir / "www", dir / "nginx",
                         test::NginxOptions{.http2 = true, .upstreams = {upstream.own_base_url()}});
  const std::string body = file_bytes(300'000, 9);
  upstream.route("GET", "/half.bin", test::Reply{200, {}, body});
  upstream.fault("GET", "/half.bin", test::Fault::stall(body.size() / 2).first(1));
  http::ClientOptions options;
  options.extra_ca_file = front.ca_file();
  options.request_timeout = 60s;
  options.stall_limit = 1s;
  auto client = http::http_client(options);
  const DownloadItem item{body.size(), Checksum::sha1(test::sha1_hex(body)), front.base_url() + "/half.bin",
                          dir / "got" / "half.bin"};
  EXPECT_EQ(test::run_awaitable(rt, download_file(client, rt.blocking(), item)), (DownloadSummary{1, 0, body.size()}));
  EXPECT_EQ(upstream.request_count(), 2u);
  EXPECT_TRUE(test::read_file(item.path) == body);
}
