#include "importers/login_data.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tw::importers {
namespace {

TEST(LoginData, NamesThatLookLikeSignInData) {
  struct Case {
    std::string_view name;
    bool expected;
  };
  const Case cases[] = {
      {"online.json", true},
      {"ONLINE.JSON", true},
      {"online.json.bak", false},  // only the exact name is the client's token file
      {"accounts.json", true},
      {"launcher_accounts_microsoft_store.json", true},
      {"AuthToken.txt", true},
      {"SESSION", true},
      {"credentials", true},
      {"my-secret-notes.txt", true},
      {"Passwords.kdbx", true},
      {"ÜBERSECRET.txt", true},  // lower-cased with the letters around it
      {"options.txt", false},
      {"servers.dat", false},
      {"saves", false},
      {"", false},
      {"\xff\xfe", false},  // not UTF-8: no match, no failure
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_login_data(c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw::importers
