/*
 * Sends commands by name through dispatch_command and compares the reply, a success or a failure,
 * with the exact JSON text expected. Small functions are bound to names by sync_command,
 * async_command, blocking_command and waiting_command, which take the argument keys in parameter
 * order and leave the CommandContext out. The Dispatch fixture puts them in a CommandTable, and
 * its call() turns the callback's reply into a value. The four binders differ in where and how the
 * body runs, which some bodies report by asking the runtime's pools. The last test covers what is
 * refused while commands are bound and added, before a call is made.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "record/json_value.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

using namespace tw::app;

namespace {

// One required number and one optional text: a missing or null query arrives as nullopt and shows
// as "none", so {"offset":0} gives "0/none".
std::string echo_offset(std::uint32_t offset, std::optional<std::string> query) {
  return std::to_string(offset) + "/" + query.value_or("none");
}
// With both keys missing or both of the wrong type, the error names first: parameters are read in
// order and the first failure ends the reading.
std::string two_required(std::string first, std::string second) { return first + second; }
// Takes the argument as it is, so null is a value here and a missing key is still an error.
nlohmann::json raw_value(nlohmann::json v) { return v; }
// A record argument, there to show that a key given twice is refused inside a nested object as
// well as at the top.
struct Point {
  std::uint32_t x = 0;
};
TW_RECORD(Point, TW_REQ(x))
std::uint32_t point_x(Point p) { return p.x; }
// A command without a return value replies with null; the context takes no key, so its key list is
// empty.
void nothing(CommandContext) {}
std::string fails(CommandContext) { throw tw::Error("Close the game first."); }
// The parameters are taken by value because a coroutine keeps them in its own frame; references
// could dangle once the call that started it has returned. The data directory's name in the reply
// shows that the context reached the body.
asio::awaitable<std::string> async_echo(CommandContext ctx, std::string id) {
  co_return ctx.state.data_root.filename().string() + ":" + id;
}
// Where a pooled body ran, and one that fails there.
std::string pooled_where(CommandContext ctx, std::string id) {
  // True just on a thread of that pool. Bound with sync_command the body is on neither, so the
  // reply is the bare id.
  const bool blocking = ctx.app.runtime->blocking().get_executor().running_in_this_thread();
  const bool waiting = ctx.app.runtime->waiting().get_executor().running_in_this_thread();
  return id + (blocking ? " blocking" : "") + (waiting ? " waiting" : "");
}
// Added context goes in front of the text: "read f" becomes "outer: read f".
std::uint64_t blocking_fails(std::string id) { throw tw::Error("read " + id).add_context("outer"); }
// Waits until the test lets it go.
std::shared_future<void> release_held;
std::string held(std::string id) {
  // The future is a global that must be given a shared state before this command is sent; waiting
  // on a default-made one is undefined.
  release_held.wait();
  return id;
}
asio::awaitable<void> async_fails(std::string id) {
  // The co_return after the throw can't be reached, but it makes this function a coroutine: the
  // error then comes out when the command is awaited, not when the function is called. Without it
  // the asynchronous path would go untested.
  throw tw::Error("read " + id).add_context("outer");
  co_return;
}

struct Dispatch : ::testing::Test {
  tw::test::TempDir dir;
  tw::async::Runtime runtime{2, 1};
  tw::test::RecordingSink sink;
  AppHandle handle{&sink, &runtime, {}};
  App app{dir.path(), {}};
  CommandTable table;

  Dispatch() {
    // pooled_where is bound three times, as sync_where, blocking_where and waiting_where, so a
    // difference between their replies can come just from the binder.
    table.add({
        sync_command<&echo_offset>("search", {"offset", "query"}),
        sync_command<&two_required>("two_required", {"first", "second"}),
        sync_command<&raw_value>("raw_value", {"value"}),
        sync_command<&point_x>("point", {"p"}),
        sync_command<&nothing>("nothing", {}),
        sync_command<&fails>("fails", {}),
        async_command<&async_echo>("async_echo", {"id"}),
        async_command<&async_fails>("async_fails", {"id"}),
        sync_command<&pooled_where>("sync_where", {"id"}),
        blocking_command<&pooled_where>("blocking_where", {"id"}),
        waiting_command<&pooled_where>("waiting_where", {"id"}),
        blocking_command<&blocking_fails>("blocking_fails", {"id"}),
        blocking_command<&held>("held", {"id"}),
    });
  }

  // Calls a command and waits for its one reply: {ok, json}; nullopt when
  // the name is not found.
  std::optional<std::pair<bool, std::string>> call(std::string name, std::string args) {
    // Both are shared with the callback, which may still run after this function has given up
    // waiting and returned.
    auto replied = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    bool found = dispatch_command(table, app, handle,
                                  {std::move(name), std::move(args), [replied, count](bool ok, std::string json) {
                                     // A second set_value would throw inside the dispatcher's
                                     // callback, so a reply after the first is dropped here.
                                     if (count->fetch_add(1) == 0) replied->set_value({ok, std::move(json)});
                                   }});
    // An unknown name is told by the return value; waiting for a reply would cost the full ten
    // seconds.
    if (!found) return std::nullopt;
    auto fut = replied->get_future();
    // "no reply" has no quotes and so is no JSON text, which keeps a timeout apart from a failure
    // the command worded itself.
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::pair{false, "no reply"};
    return fut.get();
  }
};

}  // namespace

TEST_F(Dispatch, NamesMatchWholeAndExactly) {
  EXPECT_TRUE(call("search", R"({"offset":0})"));
  // Another case, a space on either side, a prefix, a longer name and the empty name: a lookup
  // that trims, folds case or matches prefixes would find one of them.
  for (const char* name : {"Search", " search", "search ", "searc", "search_", ""})
    EXPECT_FALSE(call(name, "{}")) << '"' << name << '"';
  // The dispatcher itself reports just false; the sentence is made by this separate function for
  // whoever called it.
  EXPECT_EQ(command_not_found("Search"), "Command Search not found");
}

TEST_F(Dispatch, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // The reply as JSON text, so a returned string has its quotes. It stays empty for the
    // async_echo success, whose text holds the name of the temporary directory.
    const char* reply;
  };
  // 4294967295 is the largest 32-bit number and passes; 4294967296 and -1 are refused by value,
  // 1.5 and null by type. The keys state and app are ignored like other unknown keys. Object keys
  // come back sorted, as {"b":1,"a":[true]} shows by returning with a first.
  const Case cases[] = {
      {"search", R"({"offset":0})", true, R"("0/none")"},
      {"search", R"({"offset":4294967295,"query":null,"state":1,"app":2,"other":[]})", true,
       R"("4294967295/none")"},
      {"search", R"({"offset":7,"query":"q"})", true, R"("7/q")"},
      {"search", R"({"offset":4294967296})", false,
       R"("invalid args `offset` for command `search`: invalid value: integer `4294967296`, expected u32")"},
      {"search", R"({"offset":-1})", false,
       R"("invalid args `offset` for command `search`: invalid value: integer `-1`, expected u32")"},
      {"search", R"({"offset":1.5})", false,
       R"("invalid args `offset` for command `search`: invalid type: floating point `1.5`, expected u32")"},
      {"search", R"({"offset":null})", false,
       R"("invalid args `offset` for command `search`: invalid type: null, expected u32")"},
      {"search", R"({})", false,
       R"("invalid args `offset` for command `search`: command search missing required key offset")"},
      {"search", R"({"offset":1,"query":5})", false,
       R"("invalid args `query` for command `search`: invalid type: integer `5`, expected a string")"},
      {"two_required", R"({})", false,
       R"("invalid args `first` for command `two_required`: command two_required missing required key first")"},
      {"two_required", R"({"first":1,"second":2})", false,
       R"("invalid args `first` for command `two_required`: invalid type: integer `1`, expected a string")"},
      {"raw_value", R"({"value":null})", true, "null"},
      {"raw_value", R"({"value":{"b":1,"a":[true]}})", true, R"({"a":[true],"b":1})"},
      {"raw_value", R"({})", false,
       R"("invalid args `value` for command `raw_value`: command raw_value missing required key value")"},
      {"nothing", R"({})", true, "null"},
      {"fails", R"({})", false, R"("Close the game first.")"},
      {"async_echo", R"({"id":"x"})", true, ""},
      {"async_fails", R"({"id":"f"})", false, R"("outer: read f")"},
      {"async_echo", R"({"id":3})", false,
       R"("invalid args `id` for command `async_echo`: invalid type: integer `3`, expected a string")"},
      // The arguments are read once from the text sent: a key the command
      // reads given twice is refused as inside a record (a key it does not
      // read may repeat), a text that is not an object has no members, and
      // one that is no JSON at all fails as a whole.
      {"search", R"({"offset":1,"offset":2})", false,
       R"("invalid args `offset` for command `search`: duplicate field `offset`")"},
      {"search", R"({"offset":"x","query":"q","offset":3})", false,
       R"("invalid args `offset` for command `search`: duplicate field `offset`")"},
      {"search", R"({"offset":1,"query":"a","query":"a"})", false,
       R"("invalid args `query` for command `search`: duplicate field `query`")"},
      {"search", R"({"offset":1,"other":1,"other":2})", true, R"("1/none")"},
      {"point", R"({"p":{"x":1}})", true, "1"},
      {"point", R"({"p":{"x":1,"x":2}})", false, R"("invalid args `p` for command `point`: duplicate field `x`")"},
      {"point", R"({"p":{"x":1},"p":{"x":1}})", false,
       R"("invalid args `p` for command `point`: duplicate field `p`")"},
      {"search", R"( [1,2] )", false,
       R"("invalid args `offset` for command `search`: command search missing required key offset")"},
      {"nothing", "", true, "null"},
      {"nothing", R"({"deep":[[[{"a":[1,{"b":null}]}]]],"s":"\u00e9"})", true, "null"},
      {"nothing", R"({"a":})", false, R"("expected value at line 1 column 6")"},
      {"nothing", R"({"a":1} x)", false, R"("trailing characters at line 1 column 9")"},
      {"raw_value", R"({"value" : [ 1 , "two" ,{ "b" :2, "a":1 } ] })", true, R"([1,"two",{"a":1,"b":2}])"},
      {"sync_where", R"({"id":"s"})", true, R"("s")"},
      {"blocking_where", R"({"id":"b"})", true, R"("b blocking")"},
      {"waiting_where", R"({"id":"w"})", true, R"("w waiting")"},
      {"blocking_fails", R"({"id":"f"})", false, R"("outer: read f")"},
      {"blocking_where", R"({"id":[]})", false,
       R"("invalid args `id` for command `blocking_where`: invalid type: sequence, expected a string")"},
      {"blocking_where", R"({})", false,
       R"("invalid args `id` for command `blocking_where`: command blocking_where missing required key id")"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    // Stops here on an unknown name, since the lines below read through the optional.
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->first, c.ok) << c.command << " " << c.args;
    if (std::string(c.command) == "async_echo" && c.ok)
      EXPECT_EQ(r->second, "\"" + app.data_root.filename().string() + ":x\"");
    else
      EXPECT_EQ(r->second, c.reply) << c.command << " " << c.args;
  }
}

// Fifty calls are sent before the first reply is read. Each has its own promise and its own id in
// the text, so replies that were swapped, shared or lost would show.
TEST_F(Dispatch, ParallelAsyncCallsEachGetTheirOwnReply) {
  std::vector<std::future<std::pair<bool, std::string>>> replies;
  for (int i = 0; i < 50; ++i) {
    auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    replies.push_back(p->get_future());
    ASSERT_TRUE(dispatch_command(table, app, handle,
                                 {"async_echo", R"({"id":")" + std::to_string(i) + "\"}",
                                  [p](bool ok, std::string json) { p->set_value({ok, std::move(json)}); }}));
  }
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(replies[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(replies[i].get().second, "\"" + app.data_root.filename().string() + ":" + std::to_string(i) + "\"");
  }
}

// The delivering thread (the window's, the transport's) only hands a
// blocking body on: the call returns while the body still runs.
TEST_F(Dispatch, BlockingBodiesLeaveTheDeliveringThreadFree) {
  std::promise<void> release;
  // Set before the command is sent, because the body may start waiting on another thread at once.
  release_held = release.get_future().share();
  auto replied = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  // If the body ran on this thread the call would not return: the release comes further down, and
  // the test would hang here.
  ASSERT_TRUE(dispatch_command(table, app, handle, {"held", R"({"id":"h"})", [replied](bool ok, std::string json) {
                                                      replied->set_value({ok, std::move(json)});
                                                    }}));
  auto reply = replied->get_future();
  // Fifty milliseconds without a reply show that the body is still held and that no early answer
  // was sent for it.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reply.get(), std::pair(true, std::string(R"("h")")));
}

// These are mistakes in the program, not in a page's message, so they throw std::logic_error while
// the table is being built and don't wait for a call.
TEST(DispatchTable, DuplicateNamesAndMismatchedKeysAreRefused) {
  CommandTable t;
  t.add(sync_command<&nothing>("nothing", {}));
  EXPECT_THROW(t.add(sync_command<&nothing>("nothing", {})), std::logic_error);
  // Two parameters and one key: the counts have to match, the context not included.
  EXPECT_THROW(sync_command<&two_required>("x", {"first"}), std::logic_error);
  // The context is filled in by the launcher and has no key.
  EXPECT_THROW(sync_command<&nothing>("y", {"state"}), std::logic_error);
  // Just id takes a key here, so naming the context as well makes two keys for one parameter.
  EXPECT_THROW(blocking_command<&pooled_where>("z", {"state", "id"}), std::logic_error);
}
