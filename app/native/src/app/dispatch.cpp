/*
 * Finds a command by name and runs its wrapper, and splits a call's JSON arguments by key for the
 * typed readers. `dispatch_command` only looks the name up and hands the call over; the wrapper
 * then builds a `CallArgs` and sends the reply.
 */
#include "app/dispatch.hpp"

#include <algorithm>

#include "record/json_value.hpp"
#include "report/failure.hpp"

namespace tw::app {

void CommandTable::add(Command c) {
  if (find(c.name)) throw std::logic_error("command registered twice: " + c.name);
  commands_.push_back(std::move(c));
}

// The pointer goes into `commands_`, so a later `add` can leave it dangling: finish registering
// before looking commands up.
const Command* CommandTable::find(std::string_view name) const {
  // Whole names, byte for byte: no trimming, no case folding.
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string error_reply(std::string_view text) { return record::write_json(std::string(text)); }

std::string current_failure_json() {
  const auto failure = current_failure();
  return failure ? record::write_json(*failure) : std::string();
}

CallArgs::CallArgs(std::string_view text) {
  if (text.empty()) return;
  record::Parser p(text);
  if (p.peek_ws() != '{') {
    // Still a whole JSON document, or the call fails as before.
    nlohmann::json ignored;
    record::read_any(p, ignored);
    p.end();
    return;
  }
  for (auto& [key, value] : record::raw_members(text)) {
    auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
    if (it != members_.end()) {
      // The first value stays, and `find` throws only when this key is read: `{"a":1,"a":2}`
      // passes for a body that never asks for `a`.
      it->repeated = true;
    } else {
      members_.push_back({std::move(key), value});
    }
  }
}

std::optional<std::string_view> CallArgs::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key != key) continue;
    if (m.repeated) throw Error(fmt::format("duplicate field `{}`", key));
    return m.value;
  }
  return std::nullopt;
}

bool dispatch_command(const CommandTable& table, App& state, const AppHandle& app, Invocation inv) {
  const Command* c = table.find(inv.command);
  if (!c) return false;
  c->run(CommandContext{state, app}, std::move(inv));
  // True says the name was found, even when the body failed; that failure travels in the reply.
  return true;
}

}  // namespace tw::app
