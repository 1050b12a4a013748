// The TypeScript forms the page's generated files are made of: records as
// the launcher writes them and as it reads them, and each registered
// command's signature.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/all_commands.hpp"
#include "app/command.hpp"
#include "app/page_types.hpp"
#include "record/record.hpp"

namespace page_types_test {

enum class Shade { light, dark };
TW_ENUM_TEXTS(Shade, {Shade::light, "light"}, {Shade::dark, "dark"})

struct Inner {
  std::string id;
};
TW_RECORD(Inner, TW_REQ(id))

struct Outer {
  std::string name;
  std::optional<std::uint32_t> size;
  std::optional<std::string> note;
  bool on = false;
  Shade shade = Shade::light;
  std::vector<std::optional<Inner>> inners;
  std::map<std::string, std::vector<std::string>> tags;
};
TW_RECORD(Outer, TW_REQ(name), TW_OPT(size), TW_OPT_OMIT(note), TW_DEF(on, false), TW_DEF(shade, Shade::light),
          TW_REQ(inners), TW_REQ(tags))

namespace other {
struct Inner {
  int n = 0;
};
TW_RECORD(Inner, TW_REQ(n))
}  // namespace other

}  // namespace page_types_test

namespace {

using tw::app::PageTypes;

TEST(PageTypes, WritesRecordsAsTheLauncherWritesThem) {
  PageTypes types;
  EXPECT_EQ(types.type<std::vector<page_types_test::Outer>>(), "Outer[]");
  EXPECT_EQ(types.declarations(),
            "export interface Inner {\n"
            "  id: string;\n"
            "}\n"
            "\n"
            "export interface Outer {\n"
            "  name: string;\n"
            "  size: number | null;\n"
            "  note?: string;\n"
            "  on: boolean;\n"
            "  shade: \"light\" | \"dark\";\n"
            "  inners: (Inner | null)[];\n"
            "  tags: Record<string, string[]>;\n"
            "}\n");
}

// What the page sends may leave out what the launcher fills in itself.
TEST(PageTypes, ReadFormsLeaveOutWhatTheLauncherFillsIn) {
  PageTypes types;
  EXPECT_EQ(types.input<std::optional<page_types_test::Outer>>(), "OuterInput | null");
  // A record read whole has one form both ways.
  EXPECT_EQ(types.input<page_types_test::Inner>(), "Inner");
  const std::string text = types.declarations();
  EXPECT_NE(text.find("export interface OuterInput {\n"
                      "  name: string;\n"
                      "  size?: number | null;\n"
                      "  note?: string | null;\n"
                      "  on?: boolean;\n"
                      "  shade?: \"light\" | \"dark\";\n"
                      "  inners: (Inner | null)[];\n"
                      "  tags: Record<string, string[]>;\n"
                      "}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("InnerInput"), std::string::npos) << text;
}

TEST(PageTypes, TwoRecordsOfOneNameAreRefused) {
  PageTypes types;
  types.type<page_types_test::Inner>();
  EXPECT_THROW(types.type<page_types_test::other::Inner>(), std::logic_error);
}

TEST(PageTypes, EveryCommandNamesATypePerKeyAndItsAnswer) {
  tw::app::CommandTable table;
  tw::app::register_all_commands(table);
  PageTypes types;
  for (const auto& c : table.all()) {
    ASSERT_NE(c.page_signature, nullptr) << c.name;
    const auto sig = c.page_signature(types);
    ASSERT_EQ(sig.args.size(), c.args.size()) << c.name;
    for (std::size_t i = 0; i < c.args.size(); ++i) EXPECT_FALSE(sig.args[i].empty()) << c.name << " " << c.args[i];
    EXPECT_FALSE(sig.result.empty()) << c.name;
  }
  const auto sig = table.find("install_project")->page_signature(types);
  EXPECT_EQ(sig.args,
            (std::vector<std::string>{"string", "string", "string", "\"mod\" | \"resourcepack\" | \"shader\"", "string | null"}));
  // A job's id names the record its "task-done" carries.
  EXPECT_EQ(sig.result, "Job<InstallResult>");
  EXPECT_EQ(sig.job_result, "InstallResult");
  EXPECT_EQ(table.find("share_install")->page_signature(types).job_result, "InstallResult | ShareInstalled");
  EXPECT_EQ(table.find("set_frozen")->page_signature(types).result, "null");
  EXPECT_EQ(table.find("set_frozen")->page_signature(types).job_result, "");
}

// The page reads every command typed: what a service answers and the launcher
// passes on as it came is described by the keys the page reads of it.
TEST(PageTypes, NoCommandTakesOrAnswersAnUnknownValue) {
  tw::app::CommandTable table;
  tw::app::register_all_commands(table);
  PageTypes types;
  const std::regex untyped("\\b(unknown|any)\\b");
  for (const auto& c : table.all()) {
    const auto sig = c.page_signature(types);
    for (std::size_t i = 0; i < sig.args.size(); ++i)
      EXPECT_FALSE(std::regex_search(sig.args[i], untyped)) << c.name << " " << c.args[i] << ": " << sig.args[i];
    EXPECT_FALSE(std::regex_search(sig.result, untyped)) << c.name << ": " << sig.result;
  }
}

}  // namespace
