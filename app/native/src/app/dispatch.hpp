#pragma once
// The command dispatcher: the page invokes a command by name with a JSON
// object of arguments and gets one JSON reply or one error text. A command is
// declared in one line naming its arguments and its body:
//
//   sync_command<&app_info>("app_info", {"state"})
//   async_command<&accept_terms>("accept_terms", {"state", "version"})
//
// Parameters of type App& and AppHandle& are injected (their keys are "state"
// and "app"); every other parameter is read from the member of that name.
// A body may return a value, nothing, or an asio::awaitable of either.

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

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "app/page_types.hpp"
#include "base/error.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"

namespace tw::app {

// Parses the arguments object; a text that is not a JSON object reads as no
// members.
nlohmann::json parse_args(std::string_view args_json);

template <class T>
T read_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (it == args.end()) {
    if constexpr (record::is_optional<T>::value) {
      return std::nullopt;
    } else {
      throw Error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                              command, command, key));
    }
  }
  try {
    return record::read_json<T>(record::to_text(*it), {.positions = false});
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

template <class P>
using fetched_t =
    std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, App>, std::reference_wrapper<App>,
                       std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, AppHandle>,
                                          std::reference_wrapper<const AppHandle>, std::remove_cvref_t<P>>>;

template <class P>
fetched_t<P> fetch(CommandContext& ctx, const nlohmann::json& args, const std::string& key,
                   const std::string& command) {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, App>) {
    return std::ref(ctx.state);
  } else if constexpr (std::is_same_v<D, AppHandle>) {
    return std::cref(ctx.app);
  } else {
    return read_arg<D>(args, key, command);
  }
}

template <auto Body, std::size_t... I>
auto read_all(CommandContext& ctx, const nlohmann::json& args, const Command& spec, std::index_sequence<I...>) {
  using Args = typename fn_traits<decltype(Body)>::args;
  // Braced initialisation reads the arguments in order; the first that fails
  // stops the rest.
  return std::tuple<fetched_t<std::tuple_element_t<I, Args>>...>{
      fetch<std::tuple_element_t<I, Args>>(ctx, args, spec.args[I], spec.name)...};
}

template <class R>
std::string reply_json(R&& value) {
  return record::write_json(value);
}

template <auto Body>
std::function<void(CommandContext, Invocation)> wrapper(Mode mode, std::string name, std::vector<std::string> keys) {
  using Traits = fn_traits<decltype(Body)>;
  using R = typename Traits::result;
  constexpr std::size_t n = std::tuple_size_v<typename Traits::args>;
  Command spec{std::move(name), mode, std::move(keys), {}};
  if (spec.args.size() != n) throw std::logic_error("command " + spec.name + ": argument keys do not match its body");

  if (mode == Mode::sync) {
    return [spec](CommandContext ctx, Invocation inv) {
      if constexpr (is_awaitable<R>::value) {
        inv.reply(false, error_reply("command " + spec.name + " cannot run synchronously"));
      } else {
        try {
          auto args = parse_args(inv.args_json);
          auto values = read_all<Body>(ctx, args, spec, std::make_index_sequence<n>{});
          if constexpr (std::is_void_v<R>) {
            std::apply(Body, std::move(values));
            inv.reply(true, "null");
          } else {
            inv.reply(true, reply_json(std::apply(Body, std::move(values))));
          }
        } catch (...) {
          inv.reply(false, error_reply(current_error_text()));
        }
      }
    };
  }
  return [spec](CommandContext ctx, Invocation inv) {
    auto task = [](Command spec, CommandContext ctx, Invocation inv) -> asio::awaitable<void> {
      bool ok = false;
      std::string out;
      try {
        auto args = parse_args(inv.args_json);
        auto values = read_all<Body>(ctx, args, spec, std::make_index_sequence<n>{});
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
      }
      inv.reply(ok, std::move(out));
    };
    asio::co_spawn(ctx.app.runtime->executor(), task(spec, ctx, std::move(inv)), asio::detached);
  };
}

template <class P>
std::string page_arg_type(PageTypes& types) {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, App> || std::is_same_v<D, AppHandle>) {
    return {};
  } else {
    return types.input<D>();
  }
}

// The braced list names the types in the order of the keys.
template <auto Body, std::size_t... I>
std::vector<std::string> page_arg_types(PageTypes& types, std::index_sequence<I...>) {
  using Args = typename fn_traits<decltype(Body)>::args;
  return {page_arg_type<std::tuple_element_t<I, Args>>(types)...};
}

template <auto Body>
PageSignature page_signature(PageTypes& types) {
  using Traits = fn_traits<decltype(Body)>;
  using R = typename Traits::result;
  using Answer = typename std::conditional_t<is_awaitable<R>::value, awaited_t_of<R>, std::type_identity<R>>::type;
  PageSignature out;
  out.args = page_arg_types<Body>(types, std::make_index_sequence<std::tuple_size_v<typename Traits::args>>{});
  out.result = types.type<std::remove_cvref_t<Answer>>();
  return out;
}

}  // namespace detail

template <auto Body>
Command sync_command(std::string name, std::vector<std::string> keys) {
  auto run = detail::wrapper<Body>(Mode::sync, name, keys);
  return Command{std::move(name), Mode::sync, std::move(keys), std::move(run), &detail::page_signature<Body>};
}

template <auto Body>
Command async_command(std::string name, std::vector<std::string> keys) {
  auto run = detail::wrapper<Body>(Mode::async, name, keys);
  return Command{std::move(name), Mode::async, std::move(keys), std::move(run), &detail::page_signature<Body>};
}

}  // namespace tw::app
