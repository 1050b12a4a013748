// Build tool: writes the page's generated host files from the launcher's
// own declarations, so the page's types follow what the launcher reads and
// writes:
//   records.ts  the records the page reads, each key in declaration order,
//               null where an optional is written as null, left out where it
//               is omitted;
//   api.ts      every registered command's arguments and answer (`Commands`;
//               a job's id names its result), every event's payload from the
//               event table (`Events`) and the page's `api` object, one method
//               per command taking the arguments in reading order;
//   desktopCommands.ts  the commands a page in a browser refuses
//               (`DESKTOP_COMMANDS`), apart from `api`, so that the command
//               client, which `api` calls, can read the list.
//
//   page_types_gen <records.ts> <api.ts> <desktopCommands.ts>           write the files
//   page_types_gen --check <records.ts> <api.ts> <desktopCommands.ts>   fail when one differs

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/all_commands.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/jobs.hpp"
#include "app/page_types.hpp"

namespace {

using tw::app::PageTypes;

// The page's own names for three commands; every other method is the
// command's name in camel case.
const std::map<std::string, std::string> kMethodNames = {
    {"app_ready", "ready"},
    {"launch_instance", "launch"},
    {"stop_instance", "stop"},
};

std::string method_name(const std::string& command) {
  if (auto it = kMethodNames.find(command); it != kMethodNames.end()) return it->second;
  std::string out;
  bool upper = false;
  for (char c : command) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// Keys become the methods' parameter names.
void check_key(const std::string& command, const std::string& key) {
  static const std::regex identifier("[A-Za-z_$][A-Za-z0-9_$]*");
  static const std::set<std::string> reserved = {
      "break",  "case",  "catch", "class",  "const",      "continue", "debugger", "default", "delete",
      "do",     "else",  "enum",  "export", "extends",    "false",    "finally",  "for",     "function",
      "if",     "import", "in",   "instanceof", "new",    "null",     "return",   "super",   "switch",
      "this",   "throw", "true",  "try",    "typeof",     "var",      "void",     "while",   "with",
      "yield",  "let",   "static", "implements", "interface", "package", "private", "protected", "public",
      "await",  "arguments", "eval"};
  if (!std::regex_match(key, identifier) || reserved.contains(key))
    throw std::runtime_error("command " + command + ": the key `" + key + "` cannot name a parameter on the page");
}

bool nullable(const std::string& type) { return type.ends_with(" | null"); }

// Values the page's methods give required arguments that a caller may leave
// out, by command and key; a nullable argument at the end defaults to null.
const std::map<std::pair<std::string, std::string>, std::string> kPageDefaults = {
    {{"search_modpacks", "offset"}, "0"},
};

std::optional<std::string> page_default(const std::string& command, const std::string& key, const std::string& type) {
  if (auto it = kPageDefaults.find({command, key}); it != kPageDefaults.end()) return it->second;
  if (nullable(type)) return "null";
  return std::nullopt;
}

struct PageFiles {
  std::string records;
  std::string api;
  std::string desktop;
};

PageFiles generate() {
  tw::app::CommandTable table;
  tw::app::register_all_commands(table);
  PageTypes types;

  std::string commands = "export interface Commands {\n";
  std::string methods = "export const api = {\n";
  std::string used;  // every type text, for the imports
  std::vector<std::string> job_results;
  std::string desktop;
  for (const auto& c : table.all()) {
    if (c.desktop_only) desktop += "  \"" + c.name + "\",\n";
    if (!c.page_signature) throw std::runtime_error("command " + c.name + " names no types");
    const tw::app::PageSignature sig = c.page_signature(types);
    std::vector<std::pair<std::string, std::string>> params;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      check_key(c.name, c.args[i]);
      params.emplace_back(c.args[i], sig.args[i]);
      used += sig.args[i] + " ";
    }
    used += sig.result + " ";
    // A result that is one of several records adds each once.
    for (std::size_t at = 0; at < sig.job_result.size();) {
      const std::size_t bar = std::min(sig.job_result.find(" | ", at), sig.job_result.size());
      const std::string one = sig.job_result.substr(at, bar - at);
      if (std::find(job_results.begin(), job_results.end(), one) == job_results.end()) job_results.push_back(one);
      at = bar + 3;
    }
    // Arguments with a default at the end of the list may be left out; they
    // are then sent with it, never dropped.
    std::size_t optional_from = params.size();
    while (optional_from > 0 && page_default(c.name, params[optional_from - 1].first, params[optional_from - 1].second))
      --optional_from;

    std::string args_type, list, keys;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const auto& [key, type] = params[i];
      args_type += (i ? "; " : "") + key + ": " + type;
      list += (i ? ", " : "") + key + ": " + type + (i >= optional_from ? " = " + *page_default(c.name, key, type) : "");
      keys += (i ? ", " : "") + key;
    }
    commands += "  " + c.name + ": { args: {" + (args_type.empty() ? "" : " " + args_type + " ") + "}; result: " +
                sig.result + " };\n";
    methods += "  " + method_name(c.name) + ": (" + list + "): Promise<" + sig.result + "> => invokeCommand(\"" +
               c.name + "\", {" + (keys.empty() ? "" : " " + keys + " ") + "}),\n";
  }
  commands += "}\n";
  methods += "};\n";

  std::string event_map = "export interface Events {\n";
  tw::app::Events::each([&]<class P>(const tw::app::Event<P>& e) {
    const std::string payload = types.type<P>();
    event_map += "  \"" + std::string(e.name()) + "\": " + payload + ";\n";
    used += payload + " ";
  });
  event_map += "}\n";
  // "task-done" carries any job's result.
  types.alias<tw::app::JobResultText>("JobResult", [&] {
    std::string any;
    for (const auto& r : job_results) any += (any.empty() ? "" : " | ") + r;
    return any;
  });

  // The records the api file names, for its one import.
  std::set<std::string> imported;
  static const std::regex name("\\b[A-Z][A-Za-z0-9]*\\b");
  for (std::sregex_iterator it(used.begin(), used.end(), name), end; it != end; ++it)
    if (it->str() != "Record") imported.insert(it->str());
  std::string import_list;
  for (const auto& n : imported) import_list += (import_list.empty() ? "" : ", ") + n;

  PageFiles out;
  out.records =
      "// The records the page reads, as the launcher writes them. Generated by\n"
      "// page_types_gen from the record declarations: do not edit; after changing\n"
      "// a record, run `cmake --build build --target page_types`.\n\n" +
      types.declarations();
  out.api =
      "// The page's command client and the launcher's events. Generated by\n"
      "// page_types_gen from the registered commands: do not edit; after changing\n"
      "// a command, run `cmake --build build --target page_types`.\n"
      "import { invokeCommand } from \"./client\";\n"
      "import type { " + import_list + " } from \"./records\";\n\n"
      "// Each command's arguments, under the keys the launcher reads, and its answer.\n" +
      commands +
      "\n// Each event's payload.\n" + event_map +
      "\n// One method per command, taking the arguments in the order the launcher\n"
      "// reads them.\n" +
      methods + "\nexport type Api = typeof api;\n";
  out.desktop =
      "// The commands that open something on the launcher's own desktop: a page\n"
      "// in a browser refuses them before asking. Generated by page_types_gen\n"
      "// from the registered commands: do not edit; after changing a command,\n"
      "// run `cmake --build build --target page_types`.\n"
      "import type { Commands } from \"./api\";\n\n"
      "export const DESKTOP_COMMANDS: ReadonlySet<keyof Commands> = new Set<keyof Commands>([\n" +
      desktop + "]);\n";
  return out;
}

bool same_as(const std::filesystem::path& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  const std::string have{std::istreambuf_iterator<char>(in), {}};
  return in && have == text;
}

bool write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "cannot write %s\n", file.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 5 && std::string(argv[1]) == "--check";
  if (argc != 4 && !check) {
    std::fprintf(stderr, "usage: page_types_gen [--check] <records.ts> <api.ts> <desktopCommands.ts>\n");
    return 2;
  }
  const std::filesystem::path records = argv[argc - 3];
  const std::filesystem::path api = argv[argc - 2];
  const std::filesystem::path desktop = argv[argc - 1];
  PageFiles files;
  try {
    files = generate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_types_gen: %s\n", e.what());
    return 1;
  }
  if (check) {
    bool ok = true;
    for (const auto& [file, text] :
         {std::pair{records, files.records}, std::pair{api, files.api}, std::pair{desktop, files.desktop}}) {
      if (same_as(file, text)) continue;
      std::fprintf(stderr,
                   "%s does not match the launcher's commands and records; run `cmake --build build --target "
                   "page_types`\n",
                   file.c_str());
      ok = false;
    }
    return ok ? 0 : 1;
  }
  return write(records, files.records) && write(api, files.api) && write(desktop, files.desktop) ? 0 : 1;
}
