// The page's `api` object against the launcher's registered command table:
// every method names a registered command (or one listed as not built yet)
// and sends the keys that command reads; every registered command has a
// method.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/all_commands.hpp"
#include "command_list.hpp"
#include "support/fixtures.hpp"

namespace {

// One member of the page's object: the method's own name, the command it sends and the argument
// keys it passes. The keys are a set, so their order on the page does not matter.
struct Method {
  std::string name;
  std::string command;
  std::set<std::string> keys;
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // For text of nothing but white space there is no last character to find either, so the empty
  // result is returned before the subtraction below.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The members of the object literal that follows `export const api = {`,
// split at its top-level commas; comments are dropped and strings, brackets
// and template texts are stepped over whole.
std::vector<std::string> api_members(const std::string& source) {
  const std::string start = "export const api = {";
  auto at = source.find(start);
  // Thrown and not answered with an empty list, so a renamed or moved object fails the test with a
  // reason.
  if (at == std::string::npos) throw std::runtime_error("no `" + start + "` in the page's api file");
  std::vector<std::string> members;
  std::string current;
  int depth = 0;
  for (std::size_t i = at + start.size(); i < source.size(); ++i) {
    const char c = source[i];
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      // The jump has landed on the line break and the loop steps past it, so it is put back by
      // hand. It keeps the words on both sides of the comment apart.
      current += '\n';
      continue;
    }
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      // find() gives the place of the "*"; this step and the loop's own move past the "/".
      ++i;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      // j runs to the closing quote, and a backslash takes the next character with it, so "a\"b"
      // stays one text. Commas and brackets inside are copied without being counted.
      std::size_t j = i + 1;
      while (j < source.size() && source[j] != c) j += source[j] == '\\' ? 2 : 1;
      current += source.substr(i, j - i + 1);
      i = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      // At depth 0 no inner bracket is open, so this one must close the object itself. The text
      // gathered so far is its last member, which is empty after a trailing comma.
      if (depth == 0) {
        if (c != '}') throw std::runtime_error("unbalanced brackets in the api object");
        members.push_back(trim(current));
        return members;
      }
      --depth;
    }
    if (c == ',' && depth == 0) {
      members.push_back(trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  throw std::runtime_error("the api object does not end");
}

// One method: `name: (parameters) => invokeCommand("command", { keys })`.
std::optional<Method> read_method(const std::string& member) {
  // The three groups are the method's name, the command and the text between the braces. The keys
  // may hold no inner braces, so a nested object makes the member fail to match and it is
  // reported, not half read.
  static const std::regex form(
      R"re(^([A-Za-z_$][\w$]*)\s*:\s*\([\s\S]*\)\s*=>\s*invokeCommand\(\s*"([^"]*)"\s*,\s*\{([^{}]*)\}\s*\)$)re");
  std::smatch m;
  if (!std::regex_match(member, m, form)) return std::nullopt;
  Method method{m[1], m[2], {}};
  const std::string keys = m[3];
  std::size_t from = 0;
  // With no comma left, the end of the text serves as one, and `from` then passes the size and
  // ends the loop. From "id, on: enabled" it takes "id" and then "on".
  while (from <= keys.size()) {
    auto comma = keys.find(',', from);
    if (comma == std::string::npos) comma = keys.size();
    std::string part = trim(keys.substr(from, comma - from));
    if (!part.empty()) {
      // A spread hides which keys are sent, so the method cannot be compared and counts as
      // unreadable.
      if (part.starts_with("...")) return std::nullopt;
      // In the short form there is no colon; find() then gives npos and substr keeps the whole
      // part.
      method.keys.insert(trim(part.substr(0, part.find(':'))));
    }
    from = comma + 1;
  }
  return method;
}

// A registered command's argument list may also name "state" and "app". They are left out before
// comparing, so the page is not expected to send them.
std::vector<std::string> page_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys)
    if (k != "state" && k != "app") out.push_back(k);
  return out;
}

// The not-built command's subsystem, or none.
std::optional<std::string> not_built(const std::string& command) {
  for (const auto& [subsystem, names] : tw::test::kNotBuilt)
    if (std::find(names.begin(), names.end(), command) != names.end()) return subsystem;
  return std::nullopt;
}

struct PageContract : ::testing::Test {
  std::vector<Method> methods;
  tw::app::CommandTable table;

  // Done in SetUp and not in a constructor, because the skip and the fatal check both return from
  // the function, and either one here keeps the test's body from running.
  void SetUp() override {
#ifndef TW_PAGE_API
    GTEST_SKIP() << "built without the page";
#else
    for (const auto& member : api_members(tw::test::read_file(TW_PAGE_API))) {
      if (member.empty()) continue;  // after a trailing comma
      auto method = read_method(member);
      if (!method) {
        // Reported without stopping, so one run names every member that has the wrong form.
        ADD_FAILURE() << "not a method of the form name: (...) => invokeCommand(\"command\", { keys }):\n" << member;
        continue;
      }
      methods.push_back(*method);
    }
    // With no methods the first test would loop over nothing and pass, so an empty list is a
    // failure here.
    ASSERT_FALSE(methods.empty());
    tw::app::register_all_commands(table);
#endif
  }
};

}  // namespace

TEST_F(PageContract, EveryMethodNamesARegisteredCommandWithItsKeys) {
  std::map<std::string, std::string> method_of;
  for (const auto& m : methods) {
    // emplace keeps the first method seen for a command. On a second one `fresh` is false and `it`
    // points to the first, so the message can name both.
    auto [it, fresh] = method_of.emplace(m.command, m.name);
    EXPECT_TRUE(fresh) << "methods " << it->second << " and " << m.name << " both send " << m.command;
    const auto* c = table.find(m.command);
    // A command that is not registered has no list of keys to compare with. It is enough that it
    // is listed as not built.
    if (!c) {
      EXPECT_TRUE(not_built(m.command).has_value())
          << "method " << m.name << " sends " << m.command
          << ", which the launcher does not register and which is not listed as not built";
      continue;
    }
    const auto reads = page_keys(c->args);
    // The command's list is turned into a set as well, so one missing key or one extra key on
    // either side fails, but a different order does not.
    EXPECT_EQ(m.keys, std::set<std::string>(reads.begin(), reads.end()))
        << "method " << m.name << " sends other keys than " << m.command << " reads";
  }
}

TEST_F(PageContract, EveryRegisteredCommandHasAMethod) {
  std::set<std::string> sent;
  for (const auto& m : methods) sent.insert(m.command);
  // The opposite direction of the test above: it goes from the table to the page, so a newly
  // registered command fails here until the page has a method for it.
  for (const auto& c : table.all()) EXPECT_TRUE(sent.contains(c.name)) << "no method of the page sends " << c.name;
  // A command not built yet keeps its method for the day it lands.
  for (const auto& [subsystem, names] : tw::test::kNotBuilt)
    for (const auto& name : names)
      EXPECT_TRUE(sent.contains(name)) << "no method sends " << name << " (" << subsystem << ")";
}
