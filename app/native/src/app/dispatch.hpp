#pragma once
// The command dispatcher: the page invokes a command by name with a JSON
// object of arguments and gets one JSON reply or one error text. A command is
// declared in one line naming its body and the argument keys the page sends:
//
//   sync_command<&app_info>("app_info", {})
//   async_command<&accept_terms>("accept_terms", {"version"})
//   blocking_command<&list_content>("list_content", {"id"})
//
// A body's first parameter may be the `CommandContext` (the state and the
// handle), filled by the launcher; every other parameter is read from the
// argument of that key. Three forms say where the body runs:
// - sync: on the thread that delivers the call; for bodies that only touch
//   memory (or hand a request on without waiting);
// - blocking: a synchronous body on the runtime's blocking pool, for file,
//   archive and image work; the reply follows when it returns
//   (`waiting_command`: the same on the pool for calls that wait on another
//   program under their own time limits);
// - async: a body returning an asio::awaitable (or a plain value) on the
//   runtime, for work that awaits the network, a job or a lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "app/page_types.hpp"
#include "async/in_flight.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/page_path.hpp"
#include "record/record.hpp"

namespace tw::app {

// The arguments object of one call, read once from the text the transport
// received: each member's value stays the page's own bytes until the reader
// of its key decodes it, so nothing is parsed, written and parsed again. A
// text that is not a JSON object reads as no members. A key given twice is
// refused when it is read, as inside a record. The text must outlive this
// view of it.
class CallArgs {
 public:
  explicit CallArgs(std::string_view args_json);
  // The value of `key` as it was sent; none when the key is absent. Throws
  // "duplicate field `key`" when the key came more than once.
  std::optional<std::string_view> find(std::string_view key) const;

 private:
  struct Member {
    std::string key;
    std::string_view value;
    bool repeated = false;
  };
  std::vector<Member> members_;
};

// One argument, read as its body's parameter type. A text its own rule
// refuses (`files::RefusedText`: a page path that holds a control character
// fails the call with "invalid path") fails with that sentence alone; any
// other failure names the key and the command.
template <class T>
T read_arg(const CallArgs& args, std::string_view key, std::string_view command) {
  try {
    const std::optional<std::string_view> value = args.find(key);
    if (!value) {
      if constexpr (record::is_optional<T>::value) {
        return std::nullopt;
      } else {
        throw Error(fmt::format("command {} missing required key {}", command, key));
      }
    }
    return record::read_json<T>(*value, {.positions = false});
  } catch (const files::RefusedText&) {
    throw;
  } catch (const Error& e) {
    throw Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, e.text()));
  }
}

namespace detail {

template <class F>
struct fn_traits;
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<asio::awaitable<T>> : std::true_type {};

template <class T>
struct awaited_t_of;
template <class T>
struct awaited_t_of<asio::awaitable<T>> {
  using type = T;
};

template <class Args>
constexpr bool takes_context() {
  if constexpr (std::tuple_size_v<Args> == 0) {
    return false;
  } else {
    return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<0, Args>>, CommandContext>;
  }
}

// The body's parameters after the context, each read from its key.
template <auto Body>
struct BodyShape {
  using Traits = fn_traits<decltype(Body)>;
  using R = typename Traits::result;
  using Args = typename Traits::args;
  static constexpr bool with_context = takes_context<Args>();
  static constexpr std::size_t skip = with_context ? 1 : 0;
  static constexpr std::size_t keys = std::tuple_size_v<Args> - skip;
};

template <auto Body, std::size_t... I>
auto read_all(const CommandContext& ctx, const CallArgs& args, const Command& spec,
              std::index_sequence<I...>) {
  using Shape = BodyShape<Body>;
  using Args = typename Shape::Args;
  // Braced initialisation reads the arguments in order; the first that fails
  // stops the rest.
  if constexpr (Shape::with_context) {
    return std::tuple<CommandContext, std::remove_cvref_t<std::tuple_element_t<I + 1, Args>>...>{
        ctx, read_arg<std::remove_cvref_t<std::tuple_element_t<I + 1, Args>>>(args, spec.args[I], spec.name)...};
  } else {
    return std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Args>>...>{
        read_arg<std::remove_cvref_t<std::tuple_element_t<I, Args>>>(args, spec.args[I], spec.name)...};
  }
}

template <auto Body>
auto read_values(const CommandContext& ctx, const Invocation& inv, const Command& spec) {
  return read_all<Body>(ctx, CallArgs(inv.args_json), spec, std::make_index_sequence<BodyShape<Body>::keys>{});
}

template <class R>
std::string reply_json(R&& value) {
  return record::write_json(value);
}

// Runs a synchronous body here and now and replies.
template <auto Body>
void run_here(const Command& spec, const CommandContext& ctx, Invocation& inv) {
  using R = typename BodyShape<Body>::R;
  static_assert(!is_awaitable<R>::value, "an awaiting body is an async_command");
  try {
    auto values = read_values<Body>(ctx, inv, spec);
    if constexpr (std::is_void_v<R>) {
      std::apply(Body, std::move(values));
      inv.reply(true, "null");
    } else {
      inv.reply(true, reply_json(std::apply(Body, std::move(values))));
    }
  } catch (...) {
    inv.reply(false, error_reply(current_error_text()), current_failure_json());
  }
}

template <auto Body>
asio::awaitable<void> run_async(Command spec, CommandContext ctx, Invocation inv) {
  using R = typename BodyShape<Body>::R;
  bool ok = false;
  std::string out, failure;
  try {
    auto values = read_values<Body>(ctx, inv, spec);
    if constexpr (is_awaitable<R>::value) {
      using V = typename awaited_t_of<R>::type;
      if constexpr (std::is_void_v<V>) {
        co_await std::apply(Body, std::move(values));
        out = "null";
      } else {
        out = reply_json(co_await std::apply(Body, std::move(values)));
      }
    } else if constexpr (std::is_void_v<R>) {
      std::apply(Body, std::move(values));
      out = "null";
    } else {
      out = reply_json(std::apply(Body, std::move(values)));
    }
    ok = true;
  } catch (...) {
    out = error_reply(current_error_text());
    failure = current_failure_json();
  }
  inv.reply(ok, std::move(out), std::move(failure));
}

// The types of the parameters after the context, in the order of the keys.
template <auto Body, std::size_t... I>
std::vector<std::string> page_arg_types(PageTypes& types, std::index_sequence<I...>) {
  using Shape = BodyShape<Body>;
  return {types.input<std::remove_cvref_t<std::tuple_element_t<I + Shape::skip, typename Shape::Args>>>()...};
}

template <auto Body>
PageSignature page_signature(PageTypes& types) {
  using Traits = fn_traits<decltype(Body)>;
  using R = typename Traits::result;
  using Answer = typename std::conditional_t<is_awaitable<R>::value, awaited_t_of<R>, std::type_identity<R>>::type;
  PageSignature out;
  out.args = page_arg_types<Body>(types, std::make_index_sequence<BodyShape<Body>::keys>{});
  out.result = types.type<std::remove_cvref_t<Answer>>();
  if constexpr (requires { typename std::remove_cvref_t<Answer>::job_result; })
    out.job_result = types.type<typename std::remove_cvref_t<Answer>::job_result>();
  return out;
}

template <auto Body>
Command make_command(Mode mode, std::string name, std::vector<std::string> keys) {
  if (keys.size() != BodyShape<Body>::keys)
    throw std::logic_error("command " + name + ": argument keys do not match its body");
  return Command{std::move(name), mode, std::move(keys), {}, &page_signature<Body>};
}

}  // namespace detail

template <auto Body>
Command sync_command(std::string name, std::vector<std::string> keys) {
  Command c = detail::make_command<Body>(Mode::sync, std::move(name), std::move(keys));
  c.run = [spec = c](CommandContext ctx, Invocation inv) { detail::run_here<Body>(spec, ctx, inv); };
  return c;
}

namespace detail {
// A ticket of the App's work for a body that runs later elsewhere, or the
// refusal replied at once when the App is closing.
inline std::optional<async::WorkInFlight::Ticket> enter_work(const CommandContext& ctx, Invocation& inv) {
  try {
    return ctx.state.work.enter();
  } catch (...) {
    inv.reply(false, error_reply(current_error_text()), current_failure_json());
    return std::nullopt;
  }
}

template <auto Body, asio::thread_pool& (async::Runtime::*Pool)()>
Command pooled_command(std::string name, std::vector<std::string> keys) {
  Command c = make_command<Body>(Mode::blocking, std::move(name), std::move(keys));
  c.run = [spec = c](CommandContext ctx, Invocation inv) {
    auto ticket = enter_work(ctx, inv);
    if (!ticket) return;
    asio::post((ctx.app.runtime->*Pool)(), [spec, ctx, inv = std::move(inv), ticket = std::move(*ticket)]() mutable {
      run_here<Body>(spec, ctx, inv);
    });
  };
  return c;
}
}  // namespace detail

// The body runs on the blocking pool; the delivering thread only hands it on.
template <auto Body>
Command blocking_command(std::string name, std::vector<std::string> keys) {
  return detail::pooled_command<Body, &async::Runtime::blocking>(std::move(name), std::move(keys));
}

// The same on the waiting pool, for a body that waits on another program
// under its own time limits (the system media session), so that it never
// takes a thread from file work.
template <auto Body>
Command waiting_command(std::string name, std::vector<std::string> keys) {
  return detail::pooled_command<Body, &async::Runtime::waiting>(std::move(name), std::move(keys));
}

template <auto Body>
Command async_command(std::string name, std::vector<std::string> keys) {
  Command c = detail::make_command<Body>(Mode::async, std::move(name), std::move(keys));
  c.run = [spec = c](CommandContext ctx, Invocation inv) {
    auto ticket = detail::enter_work(ctx, inv);
    if (!ticket) return;
    // The ticket goes once the body's frame is gone.
    asio::co_spawn(ctx.app.runtime->executor(), detail::run_async<Body>(spec, ctx, std::move(inv)),
                   [ticket = std::move(*ticket)](std::exception_ptr) {});
  };
  return c;
}

}  // namespace tw::app
