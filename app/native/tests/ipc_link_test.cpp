// The in-game link's transport over real Unix sockets: where the socket is
// made and how, the secret line, the framing and its limit, concurrent
// clients, and what dropping the link does.

#include "ipc/link.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "link_client.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace tw::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitleScreen = R"({"data":null,"ok":true})";
constexpr const char* kUnnamed = R"({"error":"Unknown request \"\".","ok":false})";

struct LinkRig {
  test::TempDir dir{"tw-link"};
  fs::path run = dir / "run";
  test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", run.string()};
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  app::AppHandle handle{&sink, &runtime, [] { return fs::path("/nonexistent"); }};
  std::unique_ptr<app::App> app;
  std::optional<app::ClientPipe> pipe;

  explicit LinkRig(LinkOptions options = {}) {
    fs::create_directories(run);
    app = std::make_unique<app::App>(dir / "data", files::Settings{});
    pipe = create_client_pipe(*app, handle, options);
  }
  ~LinkRig() {
    pipe.reset();
    std::this_thread::sleep_for(50ms);  // the connections see their ends
  }

  std::unique_ptr<test::LinkClient> client() { return std::make_unique<test::LinkClient>(pipe->name); }
  // A client past the secret line.
  std::unique_ptr<test::LinkClient> signed_client() {
    auto c = client();
    c->send_secret(pipe->secret);
    return c;
  }
};

TEST(IpcLink, NamesAndSecretsAreFreshHexAndTheSocketIsTheOwners) {
  LinkRig rig;
  const std::regex name(std::regex_replace(rig.run.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        "/tarnwick-[0-9a-f]{24}\\.sock");
  EXPECT_TRUE(std::regex_match(rig.pipe->name, name)) << rig.pipe->name;
  EXPECT_TRUE(std::regex_match(rig.pipe->secret, std::regex("[0-9a-f]{64}"))) << rig.pipe->secret;
  EXPECT_EQ(rig.pipe->link->pipe_name(), rig.pipe->name);
  EXPECT_EQ(rig.pipe->link->secret(), rig.pipe->secret);
  struct stat st {};
  ASSERT_EQ(::lstat(rig.pipe->name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  app::ClientPipe second = create_client_pipe(*rig.app, rig.handle);
  EXPECT_NE(second.name, rig.pipe->name);
  EXPECT_NE(second.secret, rig.pipe->secret);
  EXPECT_TRUE(std::regex_match(random_hex(3), std::regex("[0-9a-f]{6}")));
}

TEST(IpcLink, TheSocketGoesToTheRuntimeFolderElseTheDataCache) {
  test::TempDir dir("tw-link");
  const fs::path data = dir / "data";
  struct Case {
    std::optional<std::string> runtime_dir;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"/run/user/1000", "/run/user/1000"},
      {std::nullopt, data / "cache"},
      {"", data / "cache"},
      {"relative/run", data / "cache"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir);
    EXPECT_EQ(link_folder(data), c.want) << c.runtime_dir.value_or("(unset)");
  }

  // Without a runtime folder the socket is made in the cache, made first.
  test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  async::Runtime runtime{1, 1};
  app::AppHandle handle{&report::null_sink(), &runtime, {}};
  {
    app::App app(data, files::Settings{});
    app::ClientPipe pipe = create_client_pipe(app, handle);
    EXPECT_EQ(fs::path(pipe.name).parent_path(), data / "cache");
    EXPECT_TRUE(fs::exists(pipe.name));
  }

  // A data directory so deep that the socket's name cannot fit is refused,
  // never bound under a cut name.
  const fs::path deep = dir / std::string(100, 'd');
  app::App app(deep, files::Settings{});
  try {
    create_client_pipe(app, handle);
    FAIL() << "bound a socket whose name does not fit";
  } catch (const Error& e) {
    EXPECT_EQ(e.text().rfind("socket path too long (", 0), 0u) << e.text();
  }
  EXPECT_TRUE(fs::is_empty(deep / "cache"));
}

// Whatever the first line holds, unless it is exactly the secret, the
// connection ends without a byte written.
TEST(IpcLink, AnyFirstLineButTheSecretClosesSilently) {
  LinkRig rig;
  std::string upper = rig.pipe->secret;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> firsts = {
      R"({"secret":"0123"})" "\n",
      R"({"secret":")" + upper + "\"}\n",
      R"({"secret":")" + rig.pipe->secret + "x\"}\n",
      R"({"cmd":"presence"})" "\n",
      R"({"secret":")" + rig.pipe->secret + R"("} {"secret":")" + rig.pipe->secret + "\"}\n",
      R"(["secret",")" + rig.pipe->secret + "\"]\n",
      "\n",
      "",
  };
  for (const auto& first : firsts) {
    auto c = rig.client();
    ASSERT_TRUE(c->connected());
    c->send(first + R"({"cmd":"presence"})" "\n");
    c->close_write();
    EXPECT_EQ(c->rest(), "") << first;
    EXPECT_TRUE(c->closed()) << first;
  }
  // Other members beside the secret do not matter.
  auto c = rig.client();
  c->send(R"({"hello":1,"secret":")" + rig.pipe->secret + "\"}\n" R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(c->line(), kTitleScreen);
}

TEST(IpcLink, EveryRequestLineGetsOneReplyLineInOrder) {
  LinkRig rig;
  auto c = rig.signed_client();
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"", kUnnamed},
      {"42", kUnnamed},
      {R"({"x":1})", kUnnamed},
      {"not json", kUnnamed},
      {R"({"cmd":"presence"} {"cmd":"presence"})", kUnnamed},
      {R"({"cmd":5})", kUnnamed},
      {R"({"cmd":"Look"})", R"({"error":"Unknown request \"Look\".","ok":false})"},
      {R"({"cmd":" look"})", R"({"error":"Unknown request \" look\".","ok":false})"},
      {"{\"cmd\":\"presence\"}\r", kTitleScreen},  // CR LF
      {R"({"cmd":"open_accounts"})", R"({"data":{},"ok":true})"},
      {R"({"cmd":"set_theme","theme":"Dark"})", R"({"error":"Unknown theme.","ok":false})"},
  };
  std::string batch;
  for (const auto& [line, reply] : lines) batch += line + "\n";
  batch += R"({"cmd":"presence","where":"world"})";  // after the last LF: a last line
  c->send(batch);
  c->close_write();
  for (const auto& [line, reply] : lines) EXPECT_EQ(c->line(), reply) << line;
  EXPECT_EQ(c->line(), kTitleScreen);
  EXPECT_EQ(c->rest(), "");
  EXPECT_TRUE(c->closed());
}

TEST(IpcLink, ALineThatIsNotUtf8EndsTheConnection) {
  LinkRig rig;
  auto c = rig.signed_client();
  c->send(R"({"cmd":"presence"})" "\n" "{\"cmd\":\"pres\xff\"}\n" R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(c->line(), kTitleScreen);
  EXPECT_EQ(c->rest(), "");
  EXPECT_TRUE(c->closed());
}

// 65,536 bytes are read per connection, the secret line included; the line
// the limit cuts is the last one, and then the connection closes however
// much more the client sends.
TEST(IpcLink, TheInputLimitCountsTheWholeConnection) {
  struct Case {
    const char* name;
    std::string cut_tail;      // what the limit leaves of the last line
    std::string last_reply;    // its reply; "" for none
  };
  const std::vector<Case> cases = {
      {"cut inside JSON", R"({"cmd":"presence","where":"wor)", kUnnamed},
      {"cut after a whole request", R"({"cmd":"presence"})", kTitleScreen},
      {"cut inside a UTF-8 character", "{\"cmd\":\"presence\",\"where\":\"\xc3", ""},
  };
  for (const auto& c : cases) {
    LinkRig rig;
    auto client = rig.client();
    const std::string secret_line = R"({"secret":")" + rig.pipe->secret + "\"}\n";
    std::string input = secret_line;
    const std::string pad = R"({"cmd":"presence","where":")" + std::string(970, 'p') + "\"}\n";
    int whole = 0;
    while (input.size() + pad.size() + c.cut_tail.size() <= kInputLimit) {
      input += pad;
      ++whole;
    }
    input += std::string(kInputLimit - input.size() - c.cut_tail.size(), ' ');  // leading spaces of the next line
    input += c.cut_tail;
    ASSERT_EQ(input.size(), kInputLimit);
    input += "more\n{\"cmd\":\"presence\"}\n";
    client->send(input);
    for (int i = 0; i < whole; ++i) ASSERT_EQ(client->line(), kTitleScreen) << c.name << " line " << i;
    if (!c.last_reply.empty()) {
      EXPECT_EQ(client->line(), c.last_reply) << c.name;
    }
    // Closed although the client never ended its side.
    EXPECT_EQ(client->rest(), "") << c.name;
    EXPECT_TRUE(client->closed()) << c.name;
  }
}

TEST(IpcLink, TwoClientsAreServedAtOnce) {
  LinkRig rig;
  auto a = rig.signed_client();
  auto b = rig.signed_client();
  b->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(b->line(), kTitleScreen);
  a->send(R"({"cmd":"nope"})" "\n");
  EXPECT_EQ(a->line(), R"({"error":"Unknown request \"nope\".","ok":false})");
  b->send(R"({"cmd":"open_accounts"})" "\n");
  EXPECT_EQ(b->line(), R"({"data":{},"ok":true})");
  EXPECT_EQ(rig.sink.named("open-accounts").size(), 1u);
}

// A client that connects and says nothing is not kept forever; one that
// has proved itself may then take its time.
TEST(IpcLink, TheSecretLineHasATimeLimitAndLaterLinesHaveNone) {
  LinkRig rig(LinkOptions{.secret_wait = 200ms});
  auto idle = rig.client();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(idle->rest(5s), "");
  EXPECT_TRUE(idle->closed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  auto slow = rig.signed_client();
  std::this_thread::sleep_for(500ms);
  slow->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(slow->line(), kTitleScreen);
}

// How many of `clients` the launcher has closed, waiting up to `limit` for
// at least `want` of them.
std::size_t closed_count(std::vector<std::unique_ptr<test::LinkClient>>& clients, std::size_t want,
                         std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t closed = 0;
    for (auto& c : clients) {
      if (!c->closed()) c->rest(20ms);
      if (c->closed()) ++closed;
    }
    if (closed >= want || std::chrono::steady_clock::now() >= deadline) return closed;
  }
}

// Connections that never send their secret hold at most their limit of
// places: past it the longest waiting is closed, and a client that sends
// its secret at once still gets in.
TEST(IpcLink, IdleConnectionsAreCappedAndAProperClientGetsIn) {
  LinkRig rig(LinkOptions{.secret_wait = 120s});
  const std::size_t limit = LinkOptions{}.waiting_limit;
  std::vector<std::unique_ptr<test::LinkClient>> idle;
  for (std::size_t i = 0; i < limit + 5; ++i) {
    idle.push_back(rig.client());
    ASSERT_TRUE(idle.back()->connected());
  }
  EXPECT_EQ(closed_count(idle, 5), 5u);

  auto proper = rig.signed_client();
  proper->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(proper->line(), kTitleScreen);
  EXPECT_EQ(closed_count(idle, 6), 6u);  // its place was the longest waiting one's
  // Past the secret it gives its place back (one is free again) and more
  // idle ones never close it.
  for (int i = 0; i < 3; ++i) idle.push_back(rig.client());
  EXPECT_EQ(closed_count(idle, 8), 8u);
  proper->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(proper->line(), kTitleScreen);
}

// Descriptors of this process filled up while the link waits and released
// again.
class FilledDescriptors {
 public:
  FilledDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // A low ceiling, so filling it takes few descriptors.
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  // Frees one, for a client's own socket.
  void free_one() {
    ::close(fds_.back());
    fds_.pop_back();
  }
  void release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  ~FilledDescriptors() { release(); }
  std::size_t count() const { return fds_.size(); }

 private:
  rlimit saved_{};
  std::vector<int> fds_;
};

// A connection that arrives while the process has no descriptor left
// cannot be accepted. The link pauses and accepts it once descriptors are
// free again, instead of refusing the game's client for the rest of the
// game.
TEST(IpcLink, RunningOutOfDescriptorsDoesNotEndAccepting) {
  LinkRig rig;
  std::unique_ptr<test::LinkClient> early;
  {
    FilledDescriptors filled;
    ASSERT_GT(filled.count(), 0u);
    filled.free_one();
    early = rig.client();  // takes the one left: the launcher's accept has none
    ASSERT_TRUE(early->connected());
    std::this_thread::sleep_for(300ms);  // the accept fails meanwhile
    filled.release();
  }
  early->send_secret(rig.pipe->secret);
  early->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(early->line(), kTitleScreen);
  auto later = rig.signed_client();
  ASSERT_TRUE(later->connected());
  later->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(later->line(), kTitleScreen);
}

TEST(IpcLink, DroppingTheLinkRefusesNewClientsAndRemovesTheSocket) {
  LinkRig rig;
  auto open = rig.signed_client();
  open->send(R"({"cmd":"presence"})" "\n");
  ASSERT_EQ(open->line(), kTitleScreen);
  const std::string path = rig.pipe->name;
  rig.pipe.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(test::LinkClient(path).connected());
  // The connection already made goes on.
  open->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(open->line(), kTitleScreen);
}

// Even with the file opened up to everyone, a process of another user who
// knows the secret gets nothing.
TEST(IpcLink, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  LinkRig rig;
  fs::permissions(rig.dir.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  fs::permissions(rig.run, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  fs::permissions(rig.pipe->name, fs::perms::all);
  const std::string request = R"({"secret":")" + rig.pipe->secret + "\"}\n" R"({"cmd":"presence"})" "\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, rig.pipe->name.c_str(), rig.pipe->name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(1);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) ::_exit(0);  // already dropped
    char b;
    ::_exit(::recv(fd, &b, 1, 0) > 0 ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: could not connect, 2: was answered, 3: could not change user";
  // The launcher's own user is still served.
  auto own = rig.signed_client();
  own->send(R"({"cmd":"presence"})" "\n");
  EXPECT_EQ(own->line(), kTitleScreen);
}

TEST(IpcLink, UuidsCompareWithoutDashesAndCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"0af1c3d2-e4b5-4c6d-8e7f-0123456789ab", "0AF1C3D2E4B54C6D8E7F0123456789AB", true},
      {"0af1c3d2e4b54c6d8e7f0123456789ab", "-0af1-c3d2e4b54c6d8e7f0123456789ab--", true},
      {"", "---", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"abc", "ab c", false},
      {"\xc3\x84", "\xc3\xa4", false},  // only A-Z fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uuid_eq_ignoring_dashes(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(uuid_eq_ignoring_dashes(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tw::ipc
