#include "app/dispatch.hpp"

namespace tw::app {

void CommandTable::add(Command c) {
  if (find(c.name)) throw std::logic_error("command registered twice: " + c.name);
  commands_.push_back(std::move(c));
}

const Command* CommandTable::find(std::string_view name) const {
  // Whole names, byte for byte: no trimming, no case folding.
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string error_reply(std::string_view text) { return record::write_json(std::string(text)); }

nlohmann::json parse_args(std::string_view args_json) {
  if (args_json.empty()) return nlohmann::json::object();
  return record::parse_json(args_json);
}

bool dispatch_command(const CommandTable& table, App& state, const AppHandle& app, Invocation inv) {
  const Command* c = table.find(inv.command);
  if (!c) return false;
  c->run(CommandContext{state, app}, std::move(inv));
  return true;
}

}  // namespace tw::app
