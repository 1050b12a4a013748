/*
 * Drives the thread that passes activities on to Discord over a local Unix socket, against a fake
 * Discord in a temporary folder. Messages enter by a channel; the worker reads the app id from a
 * document, finds a socket, sends a handshake and then the activity, and keeps the connection. An
 * undelivered activity stays pending and is tried again. The limit on reading the document follows
 * a manual clock, while idle and reply waits run in real time, so some tests sleep and others
 * advance the clock. The last tests cover the id rule, the socket paths and the fetch alone.
 */
#include "presence/worker.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "http/client.hpp"
#include "support/clock.hpp"
#include "support/env.hpp"
#include "support/fake_discord.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"

namespace tw::presence {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAppId = "123456789012345678";

// The worker passes the activity on as it stands, so two keys are enough to recognise it.
json activity(const std::string& details) { return {{"details", details}, {"state", "With Tarnwick Client"}}; }

// The worker on a thread of the test's own, with Discord's folders in a
// temporary runtime directory and a document the test controls.
struct WorkerRig {
  // Members are built from the top down: the folder has to exist before the variables that point
  // at it, and these have to be set before the thread looks for sockets.
  test::TempDir run{"tw-discord"};
  test::ScopedEnv xdg{"XDG_RUNTIME_DIR", run.path().string()};
  test::ScopedEnv tmpdir{"TMPDIR", run.path().string()};
  // TMP and TEMP are unset so that folders of the real machine named there are not searched.
  test::ScopedEnv tmp{"TMP", std::nullopt};
  test::ScopedEnv temp{"TEMP", std::nullopt};
  test::ManualClock clock;
  std::mutex mu;
  json document = {{"app_id", kAppId}};
  // Counted on the worker thread and read by the test, hence atomic.
  std::atomic<int> fetches{0};
  WorkerOptions options;
  std::optional<Sender> tx;
  std::thread worker;

  // `adjust` changes the options before the worker thread starts: after
  // that only the worker reads them.
  explicit WorkerRig(const std::function<void(WorkerOptions&)>& adjust = {}) {
    options.clock = &clock;
    // Short real waits, so that retries and timeouts fit within the tests' sleeps.
    options.idle_wait = 30ms;
    options.reply_timeout = 300ms;
    options.pid = 4242;
    // Runs on the worker thread. It copies the document under the lock, since a test may replace
    // it meanwhile.
    options.fetch_app_document = [this] {
      ++fetches;
      std::lock_guard lock(mu);
      return document;
    };
    if (adjust) adjust(options);
    auto [sender, receiver] = make_channel();
    // The local sender is copied and dies with this constructor, which leaves tx as the rig's one
    // sending end.
    tx.emplace(sender);
    worker = std::thread([this, rx = std::move(receiver)]() mutable { discord_presence_worker(rx, options); });
  }
  ~WorkerRig() {
    // Closing the channel is what ends the worker, so it has to come before the join, which would
    // otherwise not return.
    tx.reset();
    worker.join();
  }
  fs::path socket(int n) const { return run / fmt::format("discord-ipc-{}", n); }
  void send(Message m) { tx->send(std::move(m)); }
  void set_document(json d) {
    std::lock_guard lock(mu);
    document = std::move(d);
  }
};

// The exact command text, with its keys in byte order; the doubled braces are fmt's escape. The
// pid is the rig's 4242. The nonce can be a constant because the tests that compare this text
// leave the manual clock at its start.
std::string command_text(const json& activity_or_null, std::int64_t nonce = 1'717'200'000'000) {
  return fmt::format(R"({{"args":{{"activity":{},"pid":4242}},"cmd":"SET_ACTIVITY","nonce":"{}"}})",
                     activity_or_null.dump(), nonce);
}

// Socket 0 does not exist, 1 has no listener, 2 is a plain file and 3 answers, so the search must
// get past three kinds of failure. In the frames, op 0 is the handshake and op 1 a command.
TEST(DiscordWorker, FindsTheSocketBehindMissingAndStaleOnesAndSendsHandshakeThenActivity) {
  WorkerRig rig;
  test::make_stale_socket(rig.socket(1));
  test::write_file(rig.socket(2), "not a socket");
  test::FakeDiscord discord(rig.socket(3));
  rig.send(activity("Starting up"));
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"123456789012345678","v":1})");
  EXPECT_EQ(frames[1].op, 1u);
  EXPECT_EQ(frames[1].payload, command_text(activity("Starting up")));
  EXPECT_EQ(rig.fetches, 1);
}

TEST(DiscordWorker, SendsTheRealProcessIdByDefault) {
  // A pid of 0 stands for the process's own.
  WorkerRig rig([](WorkerOptions& o) { o.pid = 0; });
  test::FakeDiscord discord(rig.socket(0));
  rig.send(activity("x"));
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].value["args"]["pid"], static_cast<long>(::getpid()));
}

TEST(DiscordWorker, AReplyOverTheLimitClosesAndTheActivityGoesAgainAfterReconnecting) {
  WorkerRig rig;
  test::FakeDiscord discord(rig.socket(0));
  std::atomic<int> commands{0};
  discord.set_reply([&](const test::FakeDiscord::Frame& f) -> std::optional<std::string> {
    // The first command gets a bare header that announces one byte over the limit; handshakes and
    // later commands get a normal reply.
    if (f.op == 1 && ++commands == 1) return test::FakeDiscord::header(1, kMaxReplyBytes + 1);
    return test::FakeDiscord::ok_reply(f);
  });
  rig.send(activity("Starting up"));
  // Four frames over two connections: handshake and command, then both again, because a new
  // connection starts from the handshake.
  auto frames = discord.wait_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(discord.closed(), 1);
  EXPECT_EQ(frames[2].connection, 2);
  EXPECT_EQ(frames[2].op, 0u);
  EXPECT_EQ(frames[3].op, 1u);
  EXPECT_EQ(frames[3].value["args"]["activity"], activity("Starting up"));
  EXPECT_EQ(rig.fetches, 1);  // the id survives the broken connection
}

TEST(DiscordWorker, AReplyOfExactlyTheLimitThatIsNotJsonStillCounts) {
  WorkerRig rig;
  test::FakeDiscord discord(rig.socket(0));
  discord.set_reply([](const test::FakeDiscord::Frame&) -> std::optional<std::string> {
    // Sent in answer to the handshake as well: the worker needs a complete reply within the limit,
    // not one it can parse.
    return test::FakeDiscord::frame(1, std::string(kMaxReplyBytes, '#'));
  });
  rig.send(activity("a"));
  rig.send(activity("b"));
  // One handshake and two commands; a refused reply would show up as a second connection.
  auto frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].value["args"]["activity"], activity("b"));
  EXPECT_EQ(frames[2].connection, 1);
  EXPECT_EQ(discord.closed(), 0);
}

TEST(DiscordWorker, ASilentPeerIsDroppedAfterTheLimitAndTriedAgain) {
  WorkerRig rig;
  test::FakeDiscord discord(rig.socket(0));
  std::atomic<bool> silent{true};
  discord.set_reply([&](const test::FakeDiscord::Frame& f) -> std::optional<std::string> {
    // No value means that the fake sends nothing back.
    if (silent) return std::nullopt;
    return test::FakeDiscord::ok_reply(f);
  });
  rig.send(activity("Starting up"));
  // The close comes from the worker, once the 300 ms reply limit has passed.
  ASSERT_TRUE(discord.wait_closed(1));
  EXPECT_EQ(discord.frames().size(), 1u);  // the handshake, never answered
  silent = false;
  auto frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  // Frames are counted across connections: 0 is the unanswered handshake, 1 the new one and 2 the
  // activity.
  EXPECT_EQ(frames[2].value["args"]["activity"], activity("Starting up"));
}

TEST(DiscordWorker, TheStatusSwitchedOffSendsNullAndKeepsTheSocket) {
  WorkerRig rig;
  test::FakeDiscord discord(rig.socket(0));
  rig.send(activity("In a singleplayer world"));
  rig.send(std::nullopt);
  auto frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  // Clearing is a command too, with null as its activity, and needs no new handshake.
  EXPECT_EQ(frames[2].payload, command_text(nullptr));
  std::this_thread::sleep_for(100ms);  // a few idle waits: nothing is re-sent
  EXPECT_EQ(discord.frames().size(), 3u);
  EXPECT_EQ(discord.accepted(), 1);
  EXPECT_EQ(discord.closed(), 0);
}

TEST(DiscordWorker, WithDiscordClosedTheActivityWaitsAndGoesWhenDiscordStarts) {
  WorkerRig rig;
  rig.send(activity("Starting up"));
  std::this_thread::sleep_for(100ms);  // a few tries find no socket
  test::FakeDiscord discord(rig.socket(5));
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].value["args"]["activity"], activity("Starting up"));
  // The tries share one read of the document, because the id is kept.
  EXPECT_EQ(rig.fetches, 1);
}

TEST(DiscordWorker, AClearWithoutAConnectionSendsNothingAndReadsNoDocument) {
  WorkerRig rig;
  test::FakeDiscord discord(rig.socket(0));
  rig.send(std::nullopt);
  std::this_thread::sleep_for(100ms);
  // With nothing shown there is nothing to clear, so neither the socket nor the document is
  // touched.
  EXPECT_EQ(discord.accepted(), 0);
  EXPECT_EQ(rig.fetches, 0);
}

TEST(DiscordWorker, MessagesWhileBusyAreHandledInOrderAndTheLastStaysPending) {
  WorkerRig rig;
  test::FakeDiscord discord(rig.socket(0));
  rig.send(activity("one"));
  rig.send(activity("two"));
  rig.send(activity("three"));
  // One handshake, then a command for each message: the queued ones are not merged into the last.
  auto frames = discord.wait_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].value["args"]["activity"], activity("three"));
}

TEST(DiscordWorker, ABadIdMeansNoConnectionAndOneReadPerThrottleWindow) {
  WorkerRig rig;
  test::FakeDiscord discord(rig.socket(0));
  // Sixteen digits, one short of the least that counts as an id.
  rig.set_document({{"app_id", "1234567890123456"}});
  rig.send(activity("Starting up"));
  std::this_thread::sleep_for(200ms);  // several retries inside one window
  EXPECT_EQ(rig.fetches, 1);
  EXPECT_EQ(discord.accepted(), 0);
  // The window is 600 s on the manual clock. At 599999 ms it still holds, and the 1 ms added below
  // ends it. The sleeps let the worker's idle waits pass but do not move this clock.
  rig.clock.advance(599'999ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.fetches, 1);
  rig.set_document({{"app_id", kAppId}});
  rig.clock.advance(1ms);
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(rig.fetches, 2);
  EXPECT_EQ(frames[1].value["args"]["activity"], activity("Starting up"));
}

TEST(DiscordWorker, AFailedReadOfTheDocumentIsThrottledToo) {
  // The counter lives in the rig, which is still being built when its options are adjusted. The
  // lambda therefore refers to this pointer, which must be set before the first activity makes the
  // worker fetch.
  std::atomic<int>* fetched = nullptr;
  WorkerRig rig([&fetched](WorkerOptions& o) {
    o.fetch_app_document = [&fetched]() -> json {
      ++*fetched;
      throw Error("GET https://x/discord.json: HTTP status server error (500)");
    };
  });
  fetched = &rig.fetches;
  rig.send(activity("Starting up"));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(rig.fetches, 1);
  // A failed read uses up the window as an answer does, so the second one comes after 600 s.
  rig.clock.advance(600s);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(rig.fetches, 2);
}

// The foreign socket has the first place in the search, so the worker meets it before the fake
// Discord on socket 1. The worker may connect to it, but must close without writing a byte.
TEST(DiscordWorker, ASocketOfAnotherUserIsNeverSpokenTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  WorkerRig rig;
  ::chmod(rig.run.path().c_str(), 0777);
  const fs::path foreign = rig.socket(0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Fork copies this thread alone, without the rig's worker, so the child keeps to plain system
  // calls. It leaves by _exit, which skips the test program's exit handlers.
  if (child == 0) {
    // The group goes first: after setuid the process may no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, foreign.c_str(), foreign.native().size());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
    (void)!::write(ready[1], "r", 1);
    // Counts what reaches it: a byte read means the worker talked to it.
    const int c = ::accept(fd, nullptr, nullptr);
    char b;
    ::_exit(::recv(c, &b, 1, 0) > 0 ? 3 : 0);
  }
  ::close(ready[1]);
  char r = 0;
  // Waits until the child listens. The write end was closed above, so a child that ends early
  // gives a read of 0 and a failure here, not a hang.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  test::FakeDiscord discord(rig.socket(1));
  rig.send(activity("Starting up"));
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].value["args"]["activity"], activity("Starting up"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);  // the worker closed the connection unused
  EXPECT_TRUE(WIFEXITED(status));
  // 0 means that no byte arrived and 3 that one did; 1 and 2 mean that the child could not change
  // its user or listen.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DiscordAppId, OnlyATextOf17To20Digits) {
  // Digits means ASCII digits, so the full-width ones are refused, and an id given as a JSON
  // number is not text.
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {{{"app_id", "12345678901234567"}}, "12345678901234567"},
      {{{"app_id", "12345678901234567890"}}, "12345678901234567890"},
      {{{"app_id", 12345678901234567}}, std::nullopt},
      {{{"app_id", "1234567890123456"}}, std::nullopt},
      {{{"app_id", "123456789012345678901"}}, std::nullopt},
      {{{"app_id", "1234567890123456a"}}, std::nullopt},
      {{{"app_id", "１２３４５６７８９０１２３４５６７"}}, std::nullopt},
      {{{"id", "12345678901234567"}}, std::nullopt},
      {json::array({"12345678901234567"}), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& [doc, id] : cases) EXPECT_EQ(discord_app_id(doc), id) << doc.dump();
}

TEST(DiscordSockets, TheRuntimeFolderFirstThenTheTemporaryFolders) {
  test::ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/1000");
  test::ScopedEnv tmpdir("TMPDIR", "/var/tmp/me");
  test::ScopedEnv tmp("TMP", "/tmp");
  test::ScopedEnv temp("TEMP", "");
  const auto paths = discord_socket_paths();
  // Three folders with ten names each, discord-ipc-0 to discord-ipc-9: the runtime folder, then
  // TMPDIR, then /tmp. The empty TEMP adds none.
  ASSERT_EQ(paths.size(), 30u);  // /tmp once, though named twice
  EXPECT_EQ(paths[0], "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(paths[9], "/run/user/1000/discord-ipc-9");
  EXPECT_EQ(paths[10], "/var/tmp/me/discord-ipc-0");
  EXPECT_EQ(paths[29], "/tmp/discord-ipc-9");
  test::ScopedEnv no_xdg("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(discord_socket_paths().front(), "/var/tmp/me/discord-ipc-0");
}

TEST(DiscordAppDocument, ReadsTheSitesDocumentAndNamesWhatFailed) {
  test::FakeHttpServer site;
  site.route("GET", "/discord.json", test::Reply::text(R"({"app_id":"123456789012345678"})"));
  const http::HttpClient client = http::http_client();
  EXPECT_EQ(fetch_discord_app_id(client, site.base_url()), json({{"app_id", "123456789012345678"}}));

  // Status 200 with a body that is not JSON is an error of its own, and its text names the address
  // that was read.
  site.route("GET", "/discord.json", test::Reply::text("<html>", 200));
  try {
    fetch_discord_app_id(client, site.base_url());
    // Reached only when nothing was thrown.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "unexpected JSON from " + site.url("/discord.json"));
  }
  site.route("GET", "/discord.json", test::Reply::text("", 404));
  try {
    fetch_discord_app_id(client, site.base_url());
    FAIL();
  } catch (const Error& e) {
    // The first entry of the chain tells which request failed; that it failed by its status shows
    // in the kind.
    EXPECT_EQ(e.chain().front(), "GET " + site.url("/discord.json"));
    EXPECT_EQ(e.kind(), ErrorKind::http_status);
  }
}

}  // namespace
}  // namespace tw::presence
