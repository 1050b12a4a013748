#pragma once
// The steps a launcher holds (`LaunchSteps`) and the list of the launch body
// built from the launcher's own steps (`step_list`). Each of those is a
// plain type whose `run(const Launcher&, ...)` names the hand-offs of
// launch/state.hpp it reads (`const T&`) and changes (`T&`) and returns the
// ones it adds (nothing, one, or a std::tuple of them); an `undo` names the
// ones it takes back. `step_list` checks at compile time that every step
// reads only what the request or a step before it gave and adds nothing a
// step before it gave, then wraps each into the one `LaunchStep` interface
// that `run_launch` walks.

#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "launch/services.hpp"
#include "launch/state.hpp"
#include "launch/step.hpp"
#include "launch/step_warm.hpp"

namespace tw::launch {

struct LaunchSteps {
  // What the steps were built with.
  LaunchServices services;
  // The warm game, asked before a launch (`start_launch`) and after the last
  // game ends (the watcher): launch/step_warm.hpp.
  WarmStep warm;
  // The launch body in its order.
  LaunchStepList body;
};

// A set of hand-offs, as types.
template <class... T>
struct HandOffs {};

namespace step_shape {

template <class R>
struct Added {
  using type = HandOffs<R>;
};
template <>
struct Added<void> {
  using type = HandOffs<>;
};
template <class... T>
struct Added<std::tuple<T...>> {
  using type = HandOffs<T...>;
};

template <class Run>
struct RunOf;
template <class S, class R, class... A>
struct RunOf<asio::awaitable<R> (S::*)(const Launcher&, A...) const> {
  using result = R;
  using reads = HandOffs<std::remove_cvref_t<A>...>;
  using adds = typename Added<R>::type;
};

template <class Undo>
struct UndoOf;
template <class S, class... A>
struct UndoOf<void (S::*)(const Launcher&, A...) const noexcept> {
  using reads = HandOffs<std::remove_cvref_t<A>...>;
};

template <class S>
struct Shape : RunOf<decltype(&S::run)> {};

template <class S>
concept Undoes = requires { &S::undo; };

template <class S>
struct Takes {
  using type = HandOffs<>;
};
template <Undoes S>
struct Takes<S> {
  using type = typename UndoOf<decltype(&S::undo)>::reads;
};

template <class T, class... G>
inline constexpr bool in = (std::is_same_v<T, G> || ...);

template <class... R, class... G>
constexpr bool all_given(HandOffs<R...>, HandOffs<G...>) {
  return (in<R, G...> && ...);
}
template <class... A, class... G>
constexpr bool none_given(HandOffs<A...>, HandOffs<G...>) {
  return (!in<A, G...> && ...);
}
template <class... G, class... A>
constexpr HandOffs<G..., A...> joined(HandOffs<G...>, HandOffs<A...>) {
  return {};
}

// True when each step reads and takes back only what was given before it
// (by the request or an earlier step; a step takes back what it added
// itself), and adds only what nobody gave yet. A step that breaks the order
// stops the build here, named in the instantiation.
template <class Given>
constexpr bool in_order(Given) {
  return true;
}
template <class Given, class S, class... Rest>
constexpr bool in_order(Given, std::type_identity<S>, std::type_identity<Rest>... rest) {
  using Reads = typename Shape<S>::reads;
  using Adds = typename Shape<S>::adds;
  static_assert(all_given(Reads{}, Given{}), "a step reads a hand-off that no step before it gives");
  static_assert(none_given(Adds{}, Given{}), "a step adds a hand-off that a step before it gave");
  static_assert(all_given(typename Takes<S>::type{}, joined(Given{}, Adds{})),
                "a step takes back a hand-off that neither it nor a step before it gave");
  return in_order(joined(Given{}, Adds{}), rest...);
}

}  // namespace step_shape

// One of the launcher's own steps as a `LaunchStep`: its `run` is handed the
// hand-offs it names and what it returns is added to the state.
template <class S>
class TypedStep final : public LaunchStep {
 public:
  explicit TypedStep(S step) : step_(std::move(step)) {}

  std::string_view name() const noexcept override { return step_.name(); }

  asio::awaitable<void> run(const Launcher& l, LaunchState& state) const override {
    return run_with(l, state, typename step_shape::Shape<S>::reads{});
  }

  void undo(const Launcher& l, LaunchState& state) const noexcept override {
    if constexpr (step_shape::Undoes<S>) undo_with(l, state, typename step_shape::Takes<S>::type{});
  }

 private:
  template <class... A>
  asio::awaitable<void> run_with(const Launcher& l, LaunchState& state, HandOffs<A...>) const {
    using Result = typename step_shape::Shape<S>::result;
    auto running = step_.run(l, state.get<A>()...);
    if constexpr (std::is_void_v<Result>) {
      co_await std::move(running);
    } else {
      Result added = co_await std::move(running);
      add(state, std::move(added));
    }
  }

  template <class T>
  static void add(LaunchState& state, T added) {
    state.add(std::move(added));
  }
  template <class... T>
  static void add(LaunchState& state, std::tuple<T...> added) {
    std::apply([&state](T&... each) { (state.add(std::move(each)), ...); }, added);
  }

  template <class... A>
  void undo_with(const Launcher& l, LaunchState& state, HandOffs<A...>) const noexcept {
    step_.undo(l, state.get<A>()...);
  }

  S step_;
};

// The launch body of `steps` in their order; a list whose hand-offs do not
// follow that order does not compile.
template <class... S>
LaunchStepList step_list(S... steps) {
  static_assert(step_shape::in_order(HandOffs<LaunchRequest>{}, std::type_identity<S>{}...));
  LaunchStepList list;
  list.reserve(sizeof...(S));
  (list.push_back(std::make_unique<const TypedStep<S>>(std::move(steps))), ...);
  return list;
}

}  // namespace tw::launch
