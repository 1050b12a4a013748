/*
 * Runs real Unix sockets in temporary folders to check the client stream and the listener helper:
 * data both ways, the peer's user id, deadlines, error codes, and the mode and length limits of
 * the socket file. The UnixStream tests listen through a small helper built on plain system calls,
 * so they do not depend on listen_unix_socket. The other end is a thread, a forked process, the
 * test itself or nobody at all.
 */
#include "platform/unix_socket.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/fixtures.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns a listening descriptor that the caller closes, or -1. The path must be shorter than
// sun_path: it is copied without its terminator, which the zeroed address supplies.
int listening_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.native().size());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

TEST(UnixStream, TalksToItsPeerAndKnowsItsUser) {
  test::TempDir dir("tw-unix");
  const fs::path path = dir / "s";
  const int server = listening_socket(path);
  ASSERT_GE(server, 0);
  std::thread peer([&] {
    const int c = ::accept(server, nullptr, nullptr);
    char buf[5];
    // MSG_WAITALL keeps the call waiting for all 5 bytes even if they arrive in pieces.
    ASSERT_EQ(::recv(c, buf, 5, MSG_WAITALL), 5);
    ASSERT_EQ(::send(c, buf, 5, 0), 5);
    ::close(c);
  });
  UnixStream s = UnixStream::connect(path);
  EXPECT_EQ(s.peer_uid(), current_uid());
  s.write_all("hello");
  char back[5];
  s.read_exact(back, 5, std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(std::string(back, 5), "hello");
  // Joining first makes sure the peer's close has happened, so the next read meets the end of the
  // stream and not its deadline.
  peer.join();
  // The peer has closed: a further read ends.
  EXPECT_THROW(s.read_exact(back, 1, std::chrono::steady_clock::now() + 5s), Error);
  ::close(server);
}

TEST(UnixStream, MissingAndStaleSocketsDoNotConnect) {
  test::TempDir dir("tw-unix");
  EXPECT_THROW(UnixStream::connect(dir / "missing"), Error);
  const int stale = listening_socket(dir / "stale");
  ASSERT_GE(stale, 0);
  ::close(stale);  // the file stays, nobody listens
  EXPECT_THROW(UnixStream::connect(dir / "stale"), Error);
  test::write_file(dir / "plain", "not a socket");
  EXPECT_THROW(UnixStream::connect(dir / "plain"), Error);
}

TEST(UnixStream, ASilentPeerFailsTheReadAtItsDeadline) {
  test::TempDir dir("tw-unix");
  const int server = listening_socket(dir / "s");
  ASSERT_GE(server, 0);
  UnixStream s = UnixStream::connect(dir / "s");  // waits in the backlog, never answered
  char b;
  try {
    s.read_exact(&b, 1, std::chrono::steady_clock::now() + 50ms);
    FAIL() << "read a byte nobody sent";
  } catch (const Error& e) {
    // The error number tells a passed deadline from a closed peer, which raises Error too.
    EXPECT_EQ(e.sys_errno(), ETIMEDOUT);
  }
  ::close(server);
}

// A socket made by a process of another user, as anyone can in /tmp.
TEST(UnixStream, TellsAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  test::TempDir dir("tw-unix");
  ::chmod(dir.path().c_str(), 0777);
  const fs::path path = dir / "s";
  // The child sends one byte through this pipe once it listens, so the parent does not connect too
  // early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit or a signal, so it never runs the parent's destructors or
  // the remaining tests.
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    if (listening_socket(path) < 0) ::_exit(2);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  // If the child exits early, read returns 0 instead of blocking, since the parent has closed its
  // own copy of the write end.
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  {
    UnixStream s = UnixStream::connect(path);
    EXPECT_EQ(s.peer_uid(), 65534u);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
}

TEST(UnixListener, IsOwnerOnlyAndTellsItsPeersUser) {
  test::TempDir dir("tw-unix");
  const fs::path path = dir / "link.sock";
  const mode_t old = ::umask(0);  // the mode must not come from the umask
  const int server = listen_unix_socket(path);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  UnixStream client = UnixStream::connect(path);
  int peer = -1;
  // Tries for about a second, 100 times 10 ms, in case accept4 returns before the connection is
  // ready.
  for (int i = 0; i < 100 && peer < 0; ++i) {
    peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(peer, 0);
  EXPECT_EQ(socket_peer_uid(peer), current_uid());
  EXPECT_EQ(client.peer_uid(), current_uid());
  ::close(peer);
  ::close(server);
}

TEST(UnixListener, RefusesAnExistingPathAndANameThatDoesNotFit) {
  test::TempDir dir("tw-unix");
  const int first = listen_unix_socket(dir / "s");
  try {
    listen_unix_socket(dir / "s");
    FAIL() << "bound over a live socket";
  } catch (const Error& e) {
    EXPECT_EQ(e.sys_errno(), EADDRINUSE) << e.text();
  }
  test::write_file(dir / "plain", "x");
  EXPECT_THROW(listen_unix_socket(dir / "plain"), Error);
  // A refused path must be neither removed nor overwritten.
  EXPECT_EQ(test::read_file(dir / "plain"), "x");

  // On Linux sun_path has 108 bytes, so 107 plus the terminator just fits. With a folder path of
  // 20 bytes, the slash makes 21 and the name gets 86 letters.
  const fs::path longest = dir / std::string(107 - (dir.path().native().size() + 1), 'a');
  ASSERT_EQ(longest.native().size(), 107u);
  ::close(listen_unix_socket(longest));
  EXPECT_TRUE(fs::exists(longest));
  // One byte more leaves no room for the terminator.
  const fs::path too_long = dir / std::string(108 - (dir.path().native().size() + 1), 'b');
  try {
    listen_unix_socket(too_long);
    FAIL() << "bound a name longer than a socket address holds";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "socket path too long (108 bytes): " + too_long.string());
  }
  EXPECT_FALSE(fs::exists(too_long));
  ::close(first);
}

}  // namespace
}  // namespace tw::platform
