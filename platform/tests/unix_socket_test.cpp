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
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    if (listening_socket(path) < 0) ::_exit(2);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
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

}  // namespace
}  // namespace tw::platform
