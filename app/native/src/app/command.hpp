#pragma once
// The command table and one call's shape, without the machinery that reads
// arguments and runs bodies (that is app/dispatch.hpp, for the sources that
// declare commands).

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tw::app {

struct App;
struct AppHandle;
class PageTypes;

// Resolves or rejects the page's call; called exactly once. A rejection
// also hands over the kind of its failure, when it has one the page words
// (`failure_json`), for the transport to send beside the text; a receiver
// that has no use for it takes the first two arguments alone.
class ReplyFn {
 public:
  using Full = std::function<void(bool ok, std::string json, std::string failure)>;
  ReplyFn() = default;
  template <class F>
    requires std::is_invocable_v<F&, bool, std::string, std::string>
  ReplyFn(F f) : fn_(std::move(f)) {}
  template <class F>
    requires(!std::is_invocable_v<F&, bool, std::string, std::string> && std::is_invocable_v<F&, bool, std::string>)
  ReplyFn(F f)
      : fn_([f = std::move(f)](bool ok, std::string json, std::string) mutable { f(ok, std::move(json)); }) {}

  void operator()(bool ok, std::string json, std::string failure = {}) const {
    fn_(ok, std::move(json), std::move(failure));
  }
  explicit operator bool() const noexcept { return static_cast<bool>(fn_); }

 private:
  Full fn_;
};

struct Invocation {
  std::string command;
  std::string args_json;  // the arguments object as JSON text
  ReplyFn reply;
};

// Where a body runs: on the delivering thread, on the blocking pool, or on
// the runtime (app/dispatch.hpp).
enum class Mode { sync, blocking, async };

// What every command body is handed besides its arguments: the launcher's
// state and its handle (events, runtime, window, resources).
struct CommandContext {
  App& state;
  const AppHandle& app;
};

// The TypeScript types of one command for the page's generated client: one
// per key of `args` (empty for the injected "state" and "app") and the
// answer's.
struct PageSignature {
  std::vector<std::string> args;
  std::string result;
  // The "task-done" result of the job the command starts; empty when it
  // starts none.
  std::string job_result;
};

struct Command {
  std::string name;
  Mode mode;
  std::vector<std::string> args;  // the page's keys, in reading order
  std::function<void(CommandContext, Invocation)> run;
  // Names the types in `types` (app/page_types.hpp), declaring the records
  // they name; only the page files' generator calls it.
  PageSignature (*page_signature)(PageTypes& types) = nullptr;
  // It opens something on the desktop the launcher runs on (a folder, a
  // file, another program): a page served to a browser has no use for it and
  // refuses it before asking.
  bool desktop_only = false;
};

inline Command desktop_only(Command c) {
  c.desktop_only = true;
  return c;
}

class CommandTable {
 public:
  void add(Command c);
  void add(std::vector<Command> commands) {
    for (auto& c : commands) add(std::move(c));
  }
  const Command* find(std::string_view name) const;
  const std::vector<Command>& all() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// True when the name is a command; its wrapper then owns the reply. False
// otherwise; the transport rejects the call with "Command {} not found".
bool dispatch_command(const CommandTable& table, App& state, const AppHandle& app, Invocation inv);
std::string command_not_found(std::string_view name);

// The error reply: the text as one JSON string.
std::string error_reply(std::string_view text);

// What a transport sends beside the rejection of the exception being
// handled, when its failure is of a kind the page words: that kind as a JSON
// object (report/failure.hpp), as the error carries it; empty for any other
// rejection. The rejection itself stays the text alone.
std::string current_failure_json();

}  // namespace tw::app
