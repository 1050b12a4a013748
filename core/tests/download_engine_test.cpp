#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "async/runtime.hpp"
#include "download/engine.hpp"
#include "platform/fs.hpp"
#include "support/digest.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/one_core.hpp"
#include "support/run_awaitable.hpp"
#include "support/small_disk.hpp"
#include "support/tcp_listener.hpp"

using namespace tw;
using namespace tw::download;
using tw::test::Fault;
using tw::test::Reply;

namespace {

namespace fs = std::filesystem;

template <class T>
std::string error_of(async::Runtime& rt, asio::awaitable<T> a, std::chrono::milliseconds limit = test::kRunLimit) {
  try {
    test::run_awaitable(rt, std::move(a), limit);
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

using tw::test::sha1_hex;

// Counts the requests being served at once, and the most there ever were.
struct InFlight {
  std::atomic<int> now{0};
  std::atomic<int> most{0};

  template <class F>
  Reply around(F&& reply) {
    const int n = ++now;
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
    // Long enough for the client to have every allowed request out.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    Reply r = reply();
    --now;
    return r;
  }
};

class DownloadEngine : public ::testing::Test {
 protected:
  async::Runtime rt{4, 4};
  test::FakeHttpServer server;
  test::TempDir dir;
  http::HttpClient client = http::http_client();
  report::JobProgress progress;

  asio::awaitable<DownloadSummary> batch(std::vector<DownloadItem> items, unsigned limit) {
    return download_files(client, rt.blocking(), std::move(items), progress, limit);
  }
  asio::awaitable<DownloadSummary> one(DownloadItem item) {
    return download_file(client, rt.blocking(), std::move(item));
  }
};

// Everything in `dir`, recursively, by relative path.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Answers every request with a large Content-Length, sends `sent` bytes of
// the body and closes the connection: a transfer cut in the middle.
class CuttingServer {
 public:
  explicit CuttingServer(std::size_t sent) : sent_(sent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  int served() const { return served_; }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::string reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", 4 * sent_);
      reply += std::string(sent_, 'z');
      for (std::size_t at = 0; at < reply.size();) {
        const ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ++served_;
      ::close(c);
    }
  }

  std::size_t sent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> served_{0};
  std::thread thread_;
};

std::string body_of(int i) { return std::string(100 + i * 37, static_cast<char>('a' + i % 26)); }

}  // namespace

TEST_F(DownloadEngine, BatchKeepsToTheLimitCountsAndSkipsOnTheSecondRun) {
  InFlight flight;
  server.route_prefix("GET", "/files/", [&](const test::RecordedRequest& r) {
    return flight.around([&] { return Reply::text(body_of(std::stoi(r.path.substr(7)))); });
  });
  std::vector<DownloadItem> items;
  std::uint64_t total_bytes = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string body = body_of(i);
    total_bytes += body.size();
    items.push_back({body.size(), Checksum::sha1(sha1_hex(body)),
                     server.url("/files/" + std::to_string(i)),
                     dir / "nested" / std::to_string(i % 7) / (std::to_string(i) + ".bin")});
  }

  const DownloadSummary first = test::run_awaitable(rt, batch(items, 8));
  EXPECT_EQ(first, (DownloadSummary{100, 0, total_bytes}));
  EXPECT_EQ(progress.total, 100u);
  EXPECT_EQ(progress.done, 100u);
  EXPECT_EQ(progress.bytes, total_bytes);
  EXPECT_LE(flight.most, 8);
  EXPECT_GT(flight.most, 1);
  EXPECT_EQ(server.request_count(), 100u);
  EXPECT_EQ(test::read_file(dir / "nested" / "3" / "10.bin"), body_of(10));
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();

  // Everything is in place: counters keep growing, no request is made.
  const DownloadSummary second = test::run_awaitable(rt, batch(items, 8));
  EXPECT_EQ(second, (DownloadSummary{0, 100, 0}));
  EXPECT_EQ(server.request_count(), 100u);
  EXPECT_EQ(progress.total, 200u);
  EXPECT_EQ(progress.done, 200u);
  EXPECT_EQ(progress.bytes, total_bytes);
}

// Two batches at once, each passing its blocks from body to body: each
// body, a few bytes either side of a block's size or several blocks long,
// keeps its own bytes, so no block went back for reuse while its bytes still
// waited to be written, and a chunk split over two blocks lands whole. Each file takes
// one request: a mismatch would have shown as a retry.
TEST_F(DownloadEngine, ConcurrentBatchesReuseBlocksAndEveryFileKeepsItsBytes) {
  constexpr std::size_t kBlock = 256 * 1024;
  const std::vector<std::size_t> sizes = {kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 4097, 1, 65'537, 2 * kBlock - 3};
  auto body = [&](int side, std::size_t i) {
    std::string b(sizes[i % sizes.size()] + i, '\0');
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(side * 100 + i + 1);
    for (char& c : b) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return b;
  };
  server.route_prefix("GET", "/pool/", [&](const test::RecordedRequest& r) {
    const auto slash = r.path.find('/', 6);
    return Reply::text(body(std::stoi(r.path.substr(6, slash - 6)), std::stoul(r.path.substr(slash + 1))));
  });
  std::vector<DownloadItem> sides[2];
  constexpr std::size_t kFiles = 14;
  for (int side = 0; side < 2; ++side)
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string b = body(side, i);
      sides[side].push_back({b.size(), Checksum::sha1(sha1_hex(b)),
                             server.url(fmt::format("/pool/{}/{}", side, i)),
                             dir / fmt::format("side{}", side) / fmt::format("{}.bin", i)});
    }
  auto both = [&]() -> asio::awaitable<std::vector<DownloadSummary>> {
    using namespace asio::experimental::awaitable_operators;
    auto [a, b] = co_await (batch(sides[0], 6) && batch(sides[1], 6));
    co_return std::vector<DownloadSummary>{a, b};
  };
  const std::vector<DownloadSummary> summaries = test::run_awaitable(rt, both());
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(summaries[side].downloaded, kFiles);
    for (std::size_t i = 0; i < kFiles; ++i)
      EXPECT_TRUE(test::read_file(dir / fmt::format("side{}", side) / fmt::format("{}.bin", i)) == body(side, i))
          << side << "/" << i;
  }
  EXPECT_EQ(server.request_count(), 2 * kFiles);
}

// Every item's file comes back per item in list order, as a stat of the
// file reads it afterwards: written by the batch, or already right (its
// check saw it, with a digest or with neither digest nor size). Something
// that is no regular file and was taken as right has none.
TEST_F(DownloadEngine, EachFilesLengthAndTimeComeBackWrittenOrFoundRight) {
  server.route_prefix("GET", "/stamp/", [&](const test::RecordedRequest& r) {
    return Reply::text(body_of(std::stoi(r.path.substr(7))));
  });
  std::vector<DownloadItem> items;
  for (int i = 0; i < 30; ++i) {
    const std::string body = body_of(i * 37);
    items.push_back({body.size(), Checksum::sha1(sha1_hex(body)), server.url("/stamp/" + std::to_string(i * 37)),
                     dir / "s" / std::to_string(i % 4) / std::to_string(i)});
  }
  // Three already in place.
  for (int i : {0, 13, 29}) test::write_file(items[i].path, body_of(i * 37));
  // Already there and taken as they are: a file and a folder.
  test::write_file(dir / "plain", "whatever");
  fs::create_directories(dir / "folder");
  items.push_back({std::nullopt, Checksum::none(), server.url("/gone"), dir / "plain"});
  items.push_back({std::nullopt, Checksum::none(), server.url("/gone"), dir / "folder"});

  std::vector<std::optional<platform::FileStamp>> stamps{platform::FileStamp{}};  // cleared first
  const DownloadSummary summary =
      test::run_awaitable(rt, download_files(client, rt.blocking(), items, progress, 6, &stamps));
  EXPECT_EQ(summary.downloaded, 27u);
  EXPECT_EQ(summary.skipped, 5u);
  ASSERT_EQ(stamps.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].path == dir / "folder") {
      EXPECT_FALSE(stamps[i]) << i;
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(items[i].path.c_str(), &st), 0) << i;
    ASSERT_TRUE(stamps[i]) << i;
    EXPECT_EQ(*stamps[i],
              (platform::FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec}))
        << i;
  }
  EXPECT_EQ(server.request_count(), 27u);
}

// How each item ended comes back per item in list order, also when the
// batch fails: a caller learns which targets this batch replaced, rather
// than guessing from what is on disk (a file of the same name may have been
// there before).
TEST_F(DownloadEngine, EachItemsEndComesBackAlsoWhenTheBatchFails) {
  server.route("GET", "/new", Reply::text("new"));
  test::write_file(dir / "kept", "kept");
  test::write_file(dir / "missing", "the file that was there");
  const std::vector<DownloadItem> items = {
      {3, Checksum::sha1(sha1_hex("new")), server.url("/new"), dir / "new"},
      {5, Checksum::sha1(sha1_hex("other")), server.url("/missing"), dir / "missing"},
      {4, Checksum::sha1(sha1_hex("kept")), server.url("/kept"), dir / "kept"},
  };
  std::vector<ItemEnd> ends{ItemEnd::downloaded};  // replaced by the call
  EXPECT_EQ(error_of(rt, download_files(client, rt.blocking(), items, progress, 3, nullptr, &ends))
                .rfind("download failed: " + server.url("/missing"), 0),
            0u);
  EXPECT_EQ(ends, (std::vector<ItemEnd>{ItemEnd::downloaded, ItemEnd::failed, ItemEnd::skipped}));
  EXPECT_EQ(test::read_file(dir / "missing"), "the file that was there");

  ends.clear();
  EXPECT_EQ(test::run_awaitable(rt, download_files(client, rt.blocking(), {items[0]}, progress, 1, nullptr, &ends)),
            (DownloadSummary{0, 1, 0}));
  EXPECT_EQ(ends, std::vector<ItemEnd>{ItemEnd::skipped});
}

// Blocks that a batch's peak of transfers took are given back once those
// transfers end while a long one goes on, in the same batch or in another:
// a long runtime download beside a finished install holds only what it can
// use itself, and once nothing runs no block stays.
TEST_F(DownloadEngine, IdleBlocksGoOnceNoRunningTransferCanUseThem) {
  constexpr std::size_t kBlock = 256 * 1024;
  constexpr int kWide = 32;
  // The most one body can hold at once: its queue and what is being written.
  constexpr std::size_t kOneBody = 2 * (4 + 2);
  const std::string wide(8 * kBlock, 'w');
  // Every wide reply but the first waits for all of them, so their bodies
  // are in flight together (the client opens further connections to a host
  // only once the first has answered).
  std::mutex mu;
  std::condition_variable arrived;
  int waiting = 0;
  server.route_prefix("GET", "/wide/", [&](const test::RecordedRequest&) {
    std::unique_lock lock(mu);
    if (++waiting % kWide != 1) {
      arrived.notify_all();
      arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting % kWide == 0; });
    }
    return Reply::text(wide);
  });
  const std::string long_body(4 * kBlock, 'l');
  struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    bool open = false;
    void let_go() {
      if (!std::exchange(open, true)) promise.set_value();
    }
    ~Gate() { let_go(); }
  };
  Gate first, second, wide_rest;
  std::shared_future<void> released = first.opened;
  std::atomic<bool> long_started{false};
  // Answers each request of a connection with `body`: reads its head, calls
  // `before()`, sends the first `first_part` bytes of the body, and the
  // rest once `wait()` returns. Connections are kept for further requests,
  // as the client expects of a server.
  const auto serve = [](int c, const std::string& body, std::size_t first_part, const auto& before,
                        const auto& wait) {
    const auto send_all = [c](const std::string& bytes) {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    };
    for (;;) {
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
      }
      before();
      send_all(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()) +
               body.substr(0, first_part));
      wait();
      send_all(body.substr(first_part));
    }
  };
  // The long transfer sends a part of its body, then waits for the test
  // (which lets it go on however it ends).
  test::Listener holder(AF_INET, [&](int c) {
    serve(c, long_body, kBlock / 2, [] {}, [&] {
      long_started = true;
      released.wait();
    });
  });
  // In the first batch every wide reply but the first (the client opens
  // further connections to a host only once the first has answered) waits
  // for all of the requests, then its body stops inside a block until the
  // test lets it go: each of them holds a block at the same moment.
  std::mutex wide_mu;
  std::condition_variable wide_arrived;
  int wide_served = 0;
  test::Listener wide_holder(AF_INET, [&](int c) {
    bool first_one = false;
    serve(
        c, wide, kBlock / 2,
        [&] {
          std::unique_lock lock(wide_mu);
          first_one = wide_served++ == 0;
          wide_arrived.notify_all();
          wide_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return first_one || wide_served == kWide; });
        },
        [&] {
          if (!first_one) wide_rest.opened.wait();
        });
  });
  ASSERT_TRUE(wide_holder.ok());
  ASSERT_TRUE(holder.ok());
  // Before the holder's threads are joined.
  struct LetGo {
    Gate& a;
    Gate& b;
    Gate& c;
    ~LetGo() {
      a.let_go();
      b.let_go();
      c.let_go();
    }
  } let_go{first, second, wide_rest};
  const DownloadItem long_item{long_body.size(), Checksum::sha1(sha1_hex(long_body)),
                               fmt::format("http://127.0.0.1:{}/long", holder.port()), dir / "long.bin"};
  std::vector<DownloadItem> wide_items;
  for (int i = 0; i < kWide; ++i)
    wide_items.push_back({wide.size(), Checksum::sha1(sha1_hex(wide)), server.url("/wide/" + std::to_string(i)),
                          dir / "wide" / std::to_string(i)});

  // What earlier batches of this process took goes with them.
  const auto settles_at = [](std::size_t most) {
    for (int i = 0; i < 400 && body_blocks_mapped() > most; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return body_blocks_mapped();
  };
  ASSERT_EQ(settles_at(0), 0u);
  std::future<DownloadSummary> long_run;
  auto spawn = [&](std::vector<DownloadItem> items, unsigned limit) {
    return asio::co_spawn(rt.executor(), download_files(client, rt.blocking(), std::move(items), progress, limit),
                          asio::use_future);
  };
  // One batch of the long transfer and the wide ones.
  std::vector<DownloadItem> together{long_item};
  for (int i = 0; i < kWide; ++i)
    together.push_back({wide.size(), Checksum::sha1(sha1_hex(wide)),
                        fmt::format("http://127.0.0.1:{}/wide/{}", wide_holder.port(), i), wide_items[i].path});
  long_run = spawn(together, kWide + 1);
  // Every wide body holds a block at once, far more than one body's worth:
  // else the settling below would prove nothing.
  const auto held = static_cast<std::size_t>(kWide - 1);
  for (int i = 0; i < 5000 && body_blocks_mapped() < held; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(body_blocks_mapped(), held) << wide_holder.accepted() << " connections";
  wide_rest.let_go();
  for (int i = 0; i < 15'000 && progress.done < static_cast<std::uint64_t>(kWide); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(progress.done, static_cast<std::uint64_t>(kWide));
  ASSERT_TRUE(long_started);
  EXPECT_LE(settles_at(kOneBody), kOneBody) << "in the same batch";

  // The long transfer alone in its batch, the wide ones in another.
  fs::remove_all(dir / "wide");
  progress.done = 0;
  first.let_go();
  EXPECT_EQ(long_run.get().downloaded, static_cast<std::uint64_t>(kWide + 1));
  released = second.opened;
  long_started = false;
  fs::remove(dir / "long.bin");
  long_run = spawn({long_item}, 1);
  for (int i = 0; i < 5000 && !long_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(long_started);
  progress.done = 0;
  EXPECT_EQ(test::run_awaitable(rt, download_files(client, rt.blocking(), wide_items, progress, kWide)).downloaded,
            static_cast<std::uint64_t>(kWide));
  EXPECT_LE(settles_at(kOneBody), kOneBody) << "beside another batch";
  second.let_go();
  EXPECT_EQ(long_run.get().downloaded, 1u);
  EXPECT_EQ(test::read_file(dir / "long.bin"), long_body);
  EXPECT_EQ(settles_at(0), 0u);
}

TEST_F(DownloadEngine, LimitZeroRunsOneAtATimeInListOrder) {
  InFlight flight;
  server.route_prefix("GET", "/seq/", [&](const test::RecordedRequest&) {
    return flight.around([] { return Reply::text("x"); });
  });
  std::vector<DownloadItem> items;
  for (int i = 0; i < 5; ++i)
    items.push_back({std::nullopt, Checksum::none(), server.url("/seq/" + std::to_string(i)),
                     dir / std::to_string(i)});
  EXPECT_EQ(test::run_awaitable(rt, batch(items, 0)), (DownloadSummary{5, 0, 5}));
  EXPECT_EQ(flight.most, 1);
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log[i].path, "/seq/" + std::to_string(i));
}

TEST_F(DownloadEngine, EmptyBatch) {
  EXPECT_EQ(test::run_awaitable(rt, batch({}, 48)), DownloadSummary{});
  EXPECT_EQ(progress.total, 0u);
}

TEST_F(DownloadEngine, NotFoundMakesThreeAttemptsAndWaits) {
  const std::string url = server.url("/missing.jar");
  const auto start = std::chrono::steady_clock::now();
  const std::string text = error_of(rt, batch({{std::nullopt, Checksum::none(), url, dir / "m.jar"}}, 4));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text, fmt::format("download failed: {}: HTTP status client error (404 Not Found) for url ({})",
                              url, url));
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(2400));
  EXPECT_EQ(progress.done, 1u);
  EXPECT_FALSE(fs::exists(dir / "m.jar"));
}

TEST_F(DownloadEngine, SizeAndDigestMismatchTexts) {
  server.route("GET", "/ten", Reply::text("0123456789"));
  const std::string url = server.url("/ten");
  struct Case {
    DownloadItem item;
    std::string message;
  };
  std::vector<Case> cases = {
      {{12, Checksum::none(), url, dir / "a"}, "size mismatch: got 10 bytes, expected 12"},
      {{10, Checksum::sha1(std::string(40, '0')), url, dir / "b"}, "hash mismatch"},
      // The right digest, one digit short, never matches.
      {{10, Checksum::sha1(sha1_hex("0123456789").substr(1)), url, dir / "c"}, "hash mismatch"},
  };
  // The cases run at once, so their 2.4 s of pauses overlap.
  std::vector<std::future<DownloadSummary>> running;
  for (auto& c : cases) running.push_back(asio::co_spawn(rt.executor(), one(c.item), asio::use_future));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      running[i].get();
      ADD_FAILURE() << "no error for case " << i;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), fmt::format("download failed: {}: {}", url, cases[i].message));
    }
    EXPECT_FALSE(fs::exists(cases[i].item.path));
  }
  EXPECT_EQ(server.request_count(), 9u);
  EXPECT_TRUE(tree_of(dir.path()).empty());  // no temporary either
}

// Bodies larger than what waits in memory, so each failure has a temporary
// file on disk when it happens: none may stay, and no target may appear.
TEST_F(DownloadEngine, CutMismatchedAndOversizedStreamsLeaveNothing) {
  const std::string big(3'000'000, 'q');
  server.route("GET", "/big", Reply::text(big));
  const std::string url = server.url("/big");
  CuttingServer cutting(1'500'000);
  struct Case {
    DownloadItem item;
    std::string message;
  };
  std::vector<Case> cases = {
      {{std::nullopt, Checksum::sha512(std::string(128, 'a')), url, dir / "x" / "digest.bin"}, "hash mismatch"},
      {{big.size() - 1, Checksum::none(), url, dir / "x" / "short.bin"},
       fmt::format("size mismatch: got {} bytes, expected {}", big.size(), big.size() - 1)},
      {{big.size() + 1, Checksum::none(), url, dir / "x" / "long.bin"},
       fmt::format("size mismatch: got {} bytes, expected {}", big.size(), big.size() + 1)},
      {{std::nullopt, Checksum::none(), cutting.url("/cut"), dir / "x" / "cut.bin"}, "transfer closed with"},
  };
  std::vector<std::future<DownloadSummary>> running;
  for (auto& c : cases) running.push_back(asio::co_spawn(rt.executor(), one(c.item), asio::use_future));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      running[i].get();
      ADD_FAILURE() << "no error for case " << i;
    } catch (const Error& e) {
      EXPECT_TRUE(e.text().starts_with(fmt::format("download failed: {}: {}", cases[i].item.url, cases[i].message)))
          << e.text();
    }
  }
  EXPECT_EQ(cutting.served(), 3);
  EXPECT_EQ(tree_of(dir.path()), std::vector<std::string>{"x"});

  // The same body with the right size and digest lands whole.
  EXPECT_EQ(test::run_awaitable(rt,
                                one({big.size(), Checksum::sha256(test::sha256_hex(big)), url, dir / "x" / "ok.bin"})),
            (DownloadSummary{1, 0, big.size()}));
  EXPECT_EQ(test::read_file(dir / "x" / "ok.bin"), big);
  EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"x", "x/ok.bin"}));
}

TEST_F(DownloadEngine, AnEmptyBodyAndAFailureStatusBody) {
  server.route("GET", "/empty", Reply::text(""));
  server.route("GET", "/gone", Reply::text(std::string(2'000'000, 'e'), 410));
  EXPECT_EQ(test::run_awaitable(
                rt, one({0, Checksum::sha1(test::sha1_hex("")), server.url("/empty"), dir / "deep" / "empty"})),
            (DownloadSummary{1, 0, 0}));
  EXPECT_EQ(test::read_file(dir / "deep" / "empty"), "");
  const std::string gone = server.url("/gone");
  EXPECT_EQ(error_of(rt, one({std::nullopt, Checksum::none(), gone, dir / "gone"})),
            fmt::format("download failed: {}: HTTP status client error (410 Gone) for url ({})", gone, gone));
  EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"deep", "deep/empty"}));
}

// A file step that fails (a file in the place of the target's folder) is
// reported after the body has gone by, and leaves no temporary.
TEST_F(DownloadEngine, AFailedFileStepIsTheSystemsError) {
  const std::string body(1'000'000, 'f');
  server.route("GET", "/f", Reply::text(body));
  test::write_file(dir / "blocker", "a file");
  const std::string url = server.url("/f");
  EXPECT_EQ(error_of(rt, one({body.size(), Checksum::sha1(test::sha1_hex(body)), url, dir / "blocker" / "f.bin"})),
            fmt::format("download failed: {}: Not a directory", url));
  // The size and digest checks still come first.
  EXPECT_EQ(error_of(rt, one({body.size(), Checksum::sha1(std::string(40, '0')), url, dir / "blocker" / "f.bin"})),
            fmt::format("download failed: {}: hash mismatch", url));
  EXPECT_EQ(tree_of(dir.path()), std::vector<std::string>{"blocker"});
}

// A disk that fills while the body is written names the file.
TEST_F(DownloadEngine, AFullDiskNamesTheFile) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string body = test::incompressible(1024 * 1024);
  server.route("GET", "/big", Reply::text(body));
  const std::string url = server.url("/big");
  const fs::path target = disk / "mods" / "big.jar";
  EXPECT_EQ(error_of(rt, one({body.size(), Checksum::sha1(test::sha1_hex(body)), url, target})),
            fmt::format("download failed: {}: write {}: No space left on device", url, target.string()));
  EXPECT_EQ(tree_of(disk.path()), std::vector<std::string>{"mods"});
}

TEST_F(DownloadEngine, FirstFailureInTimeWinsAndEveryItemRuns) {
  server.route("GET", "/ok", Reply::text("fine"));
  const std::string slow = server.url("/slow"), fast = server.url("/fast"), ok = server.url("/ok");
  // /slow is first in the list and fails too, but each of its attempts
  // first waits, so /fast (unrouted: 404) fails first.
  server.route("GET", "/slow", [](const test::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Reply::text("", 500);
  });
  const std::string text = error_of(rt, batch({{std::nullopt, Checksum::none(), slow, dir / "s"},
                                               {std::nullopt, Checksum::none(), fast, dir / "f"},
                                               {std::nullopt, Checksum::none(), ok, dir / "o"}},
                                              3));
  EXPECT_EQ(text.substr(0, text.find(": HTTP")), "download failed: " + fast);
  EXPECT_EQ(progress.total, 3u);
  EXPECT_EQ(progress.done, 3u);
  EXPECT_EQ(progress.failed, 2u);
  EXPECT_EQ(progress.bytes, 4u);
  // A failure in the batch keeps what was saved.
  EXPECT_EQ(test::read_file(dir / "o"), "fine");
}

TEST_F(DownloadEngine, AFailedAttemptThenSuccessCountsOnlyTheFinalBody) {
  server.route("GET", "/flaky", Reply::text("payload"));
  server.fault("GET", "/flaky", Fault::status(503).first(1));
  EXPECT_EQ(test::run_awaitable(rt, batch({{7, Checksum::sha1(sha1_hex("payload")), server.url("/flaky"),
                               dir / "flaky"}},
                             2)),
            (DownloadSummary{1, 0, 7}));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(progress.bytes, 7u);
  // A file that came on its second attempt is no failure.
  EXPECT_EQ(progress.failed, 0u);
}

// A server that stops sending half-way holds an attempt only for the stall
// limit; the next attempt fetches the file, and a server that stalls every
// time fails the download with the cut. curl judges the speed over its last
// five seconds, so the half sent at once holds each cut off for about seven:
// the three attempts get a limit well above their twenty-odd seconds.
TEST_F(DownloadEngine, AStalledTransferIsCutAndRetried) {
  http::ClientOptions options;
  options.request_timeout = std::chrono::seconds(60);
  options.stall_limit = std::chrono::seconds(1);
  client = http::http_client(options);
  const std::string body = body_of(5);
  server.route("GET", "/once", Reply::text(body));
  server.fault("GET", "/once", Fault::stall(body.size() / 2).first(1));
  EXPECT_EQ(test::run_awaitable(rt, one({body.size(), Checksum::sha1(sha1_hex(body)), server.url("/once"),
                                         dir / "once.bin"})),
            (DownloadSummary{1, 0, body.size()}));
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(test::read_file(dir / "once.bin"), body);

  server.route("GET", "/always", Reply::text(body));
  server.fault("GET", "/always", Fault::stall(body.size() / 2));
  const std::string url = server.url("/always");
  EXPECT_EQ(error_of(rt, one({body.size(), Checksum::none(), url, dir / "always.bin"}), std::chrono::seconds(90)),
            fmt::format("download failed: {}: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds",
                        url));
  EXPECT_EQ(server.request_count(), 5u);
  EXPECT_EQ(tree_of(dir.path()), std::vector<std::string>{"once.bin"});
}

TEST_F(DownloadEngine, SkipChecks) {
  test::write_file(dir / "sized", "12345");
  test::write_file(dir / "hashed", "abc");
  fs::create_directories(dir / "folder");
  const std::string upper = [] {
    std::string h = sha1_hex("abc");
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }();
  const std::string url = server.url("/never");
  EXPECT_EQ(test::run_awaitable(rt, batch({{5, Checksum::none(), url, dir / "sized"},
                              {std::nullopt, Checksum::none(), url, dir / "folder"},
                              {3, Checksum::sha1(upper), url, dir / "hashed"}},
                             8)),
            (DownloadSummary{0, 3, 0}));
  EXPECT_EQ(server.request_count(), 0u);

  EXPECT_FALSE(file_matches(dir / "sized", 4, Checksum::none()));
  EXPECT_FALSE(file_matches(dir / "folder", std::nullopt, Checksum::sha1(upper)));
  EXPECT_FALSE(file_matches(dir / "nothing", std::nullopt, Checksum::none()));
  EXPECT_TRUE(file_matches(dir / "hashed", std::nullopt, Checksum::sha1(upper)));
}

// A folder's missing file makes the checks look at the folder once; only a
// folder that is not there spares its other files' checks.
TEST_F(DownloadEngine, AMissingFileNeverHidesARightOneBesideIt) {
  server.route_prefix("GET", "/f/", [](const test::RecordedRequest& r) { return Reply::text(r.path); });
  auto item = [&](const std::string& name) {
    const std::string body = "/f/" + name;
    return DownloadItem{body.size(), Checksum::sha1(sha1_hex(body)), server.url(body), dir / name};
  };
  fs::create_directories(dir / "old");
  test::write_file(dir / "old" / "right", "/f/old/right");
  test::write_file(dir / "old" / "wrong", "/f/old/WRONG");
  test::write_file(dir / "old" / "late", "/f/old/late");
  // In list order: a missing file first in each folder, then the others.
  std::vector<DownloadItem> items{item("old/missing"), item("old/right"), item("old/wrong")};
  for (const char* name : {"new/a", "new/b", "new/c", "new/deeper/d"}) items.push_back(item(name));
  items.push_back(item("old/late"));

  EXPECT_EQ(test::run_awaitable(rt, batch(items, 4)), (DownloadSummary{6, 2, 65}));
  EXPECT_EQ(server.request_count(), 6u);
  for (const DownloadItem& i : items) EXPECT_EQ(test::read_file(i.path), i.url.substr(i.url.find("/f/")));
}

TEST_F(DownloadEngine, ChangedFileIsFetchedAgain) {
  server.route("GET", "/lib.jar", Reply::text("library"));
  const DownloadItem item{7, Checksum::sha1(sha1_hex("library")), server.url("/lib.jar"),
                          dir / "lib.jar"};
  test::run_awaitable(rt, one(item));
  test::write_file(dir / "lib.jar", "LIBRARY");  // same size, other bytes
  EXPECT_EQ(test::run_awaitable(rt, one(item)), (DownloadSummary{1, 0, 7}));
  EXPECT_EQ(test::read_file(dir / "lib.jar"), "library");
  EXPECT_EQ(server.request_count(), 2u);
}

// The caller's runtime ends as soon as its file is in, while the client
// lives on: nothing of the runtime (its pool's tracked work, the batch's
// strand and timer) may still be held on the client's thread by then, or it
// goes there after the runtime has. Both ways a file comes: in a batch, and
// alone with its end on the pool.
TEST(DownloadEngineEnd, ARuntimeEndedAsItsFileArrivesLeavesTheClientNothingOfIt) {
  test::FakeHttpServer server;
  server.route("GET", "/f", Reply::text("the file"));
  test::TempDir dir;
  const test::OneCore one_core;
  const http::HttpClient client = http::http_client();
  for (const bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "a batch" : "one file");
    for (int round = 0; round < 300; ++round) {
      auto runtime = std::make_unique<async::Runtime>(1, 1);
      DownloadItem item;
      item.url = server.url("/f");
      item.path = dir / (std::to_string(batch) + "-" + std::to_string(round));
      if (batch) {
        ASSERT_EQ(test::run_awaitable(*runtime, download_file(client, runtime->blocking(), std::move(item))).downloaded,
                  1u)
            << "round " << round;
      } else {
        ASSERT_EQ(test::run_awaitable(*runtime, fetch_file(client, runtime->blocking(), std::move(item))).bytes, 8u)
            << "round " << round;
      }
      runtime.reset();
    }
  }
}

TEST(DownloadChecksum, Variants) {
  const std::string abc = "abc";
  EXPECT_TRUE(checksum_matches(Checksum::none(), abc));
  EXPECT_TRUE(checksum_matches(Checksum::sha1("A9993E364706816ABA3E25717850C26C9CD0D89D"), abc));
  EXPECT_TRUE(checksum_matches(
      Checksum::sha256("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), abc));
  EXPECT_TRUE(checksum_matches(
      Checksum::sha512("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"),
      abc));
  EXPECT_FALSE(checksum_matches(Checksum::sha1("a9993e364706816aba3e25717850c26c9cd0d89e"), abc));
  EXPECT_FALSE(checksum_matches(Checksum::sha1(" 9993e364706816aba3e25717850c26c9cd0d89d"), abc));
}

TEST(DownloadSaveFile, CreatesReplacesAndLeavesNoTemporary) {
  async::Runtime rt(2, 2);
  test::TempDir dir;
  const auto target = dir / "deep" / "er" / "b.jar";
  test::run_awaitable(rt, save_file(rt.blocking(), target, "one"));
  EXPECT_EQ(test::read_file(target), "one");
  test::run_awaitable(rt, save_file(rt.blocking(), target, "two"));
  EXPECT_EQ(test::read_file(target), "two");

  // A folder in the target's place makes the rename fail: the failed saves
  // take their temporary files with them and leave the folder as it was.
  const auto blocked = dir / "blocked";
  test::write_file(blocked / "inside", "x");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(error_of(rt, save_file(rt.blocking(), blocked, "data")), "Is a directory");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocked", "deep"}));
  EXPECT_EQ(test::read_file(blocked / "inside"), "x");

  // Saves of one target at once each write their own temporary; the file
  // ends as one of them, whole.
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i) bodies.push_back(std::string(50'000 + 977 * i, static_cast<char>('a' + i)));
  std::vector<std::future<void>> saves;
  for (const auto& body : bodies)
    saves.push_back(asio::co_spawn(rt.executor(), save_file(rt.blocking(), target, body), asio::use_future));
  for (auto& s : saves) s.get();
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), test::read_file(target)), bodies.end());
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

// A document fetched again unchanged is not written again (the same inode:
// no temporary, no rename); changed bytes of the same length are.
TEST(DownloadSaveFile, TheSameBytesLeaveTheFileAlone) {
  async::Runtime rt(2, 2);
  test::TempDir dir;
  const auto target = dir / "versions" / "1.21.1.json";
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::lstat(target.c_str(), &st), 0);
    return st.st_ino;
  };
  test::run_awaitable(rt, save_file(rt.blocking(), target, "{\"id\":1}"));
  const auto first = inode();
  test::run_awaitable(rt, save_file(rt.blocking(), target, "{\"id\":1}"));
  EXPECT_EQ(inode(), first);
  test::run_awaitable(rt, save_file(rt.blocking(), target, "{\"id\":2}"));
  EXPECT_NE(inode(), first);
  EXPECT_EQ(test::read_file(target), "{\"id\":2}");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(DownloadFetch, TextsAndErrors) {
  async::Runtime rt(2, 2);
  test::FakeHttpServer server;
  auto client = http::http_client();
  server.route("GET", "/bad-utf8", Reply::text("a\xFF" "b"));
  server.route("GET", "/json", Reply::text(R"({"x":1})"));
  EXPECT_EQ(test::run_awaitable(rt, fetch_bytes(client, server.url("/bad-utf8"))), "a\xEF\xBF\xBD" "b");

  const std::string missing = server.url("/missing");
  EXPECT_EQ(error_of(rt, fetch_bytes(client, missing)),
            fmt::format("GET {}: HTTP status client error (404 Not Found) for url ({})", missing, missing));
  EXPECT_EQ(server.request_count(), 2u);  // no retry

  const std::string json = server.url("/json");
  EXPECT_EQ(error_of(rt, fetch_json<std::vector<std::string>>(client, json)),
            fmt::format("unexpected JSON from {}: invalid type: map, expected a sequence at line 1 column 0", json));
  EXPECT_EQ(error_of(rt, fetch_bytes(client, "http://127.0.0.1:1/x")).substr(0, 25),
            "GET http://127.0.0.1:1/x:");
}
