#include "files/run_mark.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fixtures.hpp"
#include "support/live_process.hpp"

namespace tw::files {
namespace {

TEST(FilesRunMark, EachRunHasATokenOfItsOwn) {
  const std::string token(run_token());
  EXPECT_EQ(token.size(), 18u);
  EXPECT_TRUE(token.starts_with("tw")) << token;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 2), std::string::npos) << token;
  EXPECT_EQ(run_token(), token);
  EXPECT_EQ(numbered_mark(7), token + "-7");

  // A forked child is a run of its own: its token is not this run's, and
  // this run's is not its own.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string own(run_token());
    const char verdict = whose_mark(token) == Whose::another_run ? '1' : '0';
    [[maybe_unused]] auto n = ::write(fds[1], own.data(), own.size());
    n = ::write(fds[1], &verdict, 1);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The child writes twice: one read can end between them.
  std::string said;
  char buf[64];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0 && said.size() < 64;)
    said.append(buf, static_cast<std::size_t>(got));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(said.size(), 19u);
  EXPECT_NE(said.substr(0, 18), token);
  EXPECT_EQ(said.back(), '1');
  EXPECT_EQ(whose_mark(said.substr(0, 18)), Whose::another_run);
}

// One reading of every mark, whoever asks (temporaries, swaps, packages,
// argument files, unfinished marks).
TEST(FilesRunMark, WhoseAMarkIs) {
  tw::test::LiveProcess live;
  ASSERT_GT(live.pid, 0);
  const std::string token(run_token());
  const long dead = test::dead_pid();
  const long own = ::getpid();
  struct Case {
    std::string mark;
    Whose whose;
  };
  const std::vector<Case> cases = {
      {token, Whose::this_run},
      {token + "-0", Whose::this_run},
      {token + "-18446744073709551615", Whose::this_run},
      {"tw0123456789abcdef", token == "tw0123456789abcdef" ? Whose::this_run : Whose::another_run},
      {"tw0123456789abcdef-3", token == "tw0123456789abcdef" ? Whose::this_run : Whose::another_run},
      // Every run in a sandbox may have the same pid: a pid of this process
      // in a mark was put there by an earlier run that had it, since this
      // run marks with its token.
      {std::to_string(own), Whose::dead_process},
      {fmt::format("{}-2", own), Whose::dead_process},
      {std::to_string(dead), Whose::dead_process},
      {fmt::format("{}-0", dead), Whose::dead_process},
      {std::to_string(live.pid), Whose::live_process},
      {"1-4", Whose::live_process},
      // Numbers no process can have went nowhere: left alone, as a live one.
      {"0", Whose::live_process},
      {"999999999", Whose::live_process},
      {"999999999-0", Whose::live_process},
      {"99999999999999999999-1", Whose::live_process},
      {"", Whose::not_a_mark},
      {"-1", Whose::not_a_mark},
      {"12-", Whose::not_a_mark},
      {"12-x", Whose::not_a_mark},
      {"12-1-1", Whose::not_a_mark},
      {"+12", Whose::not_a_mark},
      {"12x", Whose::not_a_mark},
      {"tw0123456789abcde", Whose::not_a_mark},
      {"tw0123456789abcdef0", Whose::not_a_mark},
      {"tw0123456789ABCDEF", Whose::not_a_mark},
      {"tw0123456789abcdeg", Whose::not_a_mark},
      {"TW0123456789abcdef", Whose::not_a_mark},
      {token + "-", Whose::not_a_mark},
      {token + "-1x", Whose::not_a_mark},
      {token + "-123456789012345678901", Whose::not_a_mark},
      {std::string("tw0123456789abcdef\0-1", 21), Whose::not_a_mark},
  };
  for (const Case& c : cases) EXPECT_EQ(whose_mark(c.mark), c.whose) << c.mark;
  EXPECT_TRUE(is_ended_run(Whose::another_run));
  EXPECT_TRUE(is_ended_run(Whose::dead_process));
  EXPECT_FALSE(is_ended_run(Whose::this_run));
  EXPECT_FALSE(is_ended_run(Whose::live_process));
  EXPECT_FALSE(is_ended_run(Whose::not_a_mark));
}

}  // namespace
}  // namespace tw::files
