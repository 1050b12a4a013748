#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <thread>
#include <vector>

#include "auth/store.hpp"
#include "base/error.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using namespace tw::auth;
using tw::test::read_file;
using tw::test::TempDir;
using tw::test::write_file;

namespace {

Account account(std::string uuid, std::string name = "Steve") {
  return Account{uuid, std::move(name), std::nullopt, "refresh-" + uuid, "mc-" + uuid, 1'700'000'000'000};
}

std::vector<std::string> uuids(const Store& s) {
  std::vector<std::string> out;
  for (const auto& a : s.accounts) out.push_back(a.uuid);
  return out;
}

struct AuthStore : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path keys = dir / "keys";

  void write_sealed(std::string_view json) {
    fs::create_directories(data);
    write_file(accounts_path(data), protect_account_data(json, true, keys));
  }
  std::string opened_file() { return protect_account_data(read_file(accounts_path(data)), false, keys); }
};

}  // namespace

TEST_F(AuthStore, NoFileIsTheEmptyStoreAndTheFirstSaveMakesAPrivateSealedFile) {
  Store empty = load_accounts(data, keys);
  EXPECT_FALSE(empty.active);
  EXPECT_TRUE(empty.accounts.empty());
  EXPECT_FALSE(fs::exists(data / "accounts.dat.bad"));

  Store s;
  s.upsert(account("4566e69fc90748ee8d71d7ba5aa00d20"));
  s.accounts[0].skin_url = "https://textures.example/skin";
  s.upsert(account("b0"));
  save_accounts(data, s, keys);  // creates the data directory

  struct stat st {};
  ASSERT_EQ(::stat(accounts_path(data).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string raw = read_file(accounts_path(data));
  for (std::string secret : {"4566e69fc90748ee8d71d7ba5aa00d20", "refresh-b0", "mc-b0", "Steve"})
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
  EXPECT_EQ(opened_file(),
            R"({"active":"b0","accounts":[{"uuid":"4566e69fc90748ee8d71d7ba5aa00d20","name":"Steve",)"
            R"("skin_url":"https://textures.example/skin","ms_refresh_token":"refresh-4566e69fc90748ee8d71d7ba5aa00d20",)"
            R"("mc_token":"mc-4566e69fc90748ee8d71d7ba5aa00d20","mc_expires_ms":1700000000000},)"
            R"({"uuid":"b0","name":"Steve","skin_url":null,"ms_refresh_token":"refresh-b0","mc_token":"mc-b0",)"
            R"("mc_expires_ms":1700000000000}]})");
  Store back = load_accounts(data, keys);
  EXPECT_EQ(tw::record::write_json(back), tw::record::write_json(s));
}

TEST_F(AuthStore, ReadingRulesOfTheSealedText) {
  struct Case {
    std::string json;
    bool accepted;
    std::optional<std::string> active;
  };
  const std::string acc = R"({"uuid":"u","name":"n","ms_refresh_token":"r","mc_token":"m","mc_expires_ms":5})";
  const std::vector<Case> cases = {
      {R"({"accounts":[)" + acc + "]}", true, std::nullopt},
      {R"( {"active":null,"accounts":[]} )" "\n", true, std::nullopt},
      {R"({"active":"gone","accounts":[)" + acc + "]}", true, "gone"},  // not checked against the list
      {R"({"active":"u","extra":{"x":[1]},"accounts":[{"uuid":"u","name":"n","skin_url":null,"more":1,)"
       R"("ms_refresh_token":"r","mc_token":"m","mc_expires_ms":5}]})",
       true, "u"},
      {R"(["u",[["u","n",null,"r","m",5]]])", true, "u"},
      {R"({"active":"u"})", false, std::nullopt},
      {R"({"accounts":[{"uuid":"u","name":"n","ms_refresh_token":"r","mc_expires_ms":5}]})", false, std::nullopt},
      {R"({"accounts":[{"uuid":"u","name":"n","ms_refresh_token":"r","mc_token":"m","mc_expires_ms":-1}]})", false,
       std::nullopt},
      {R"({"accounts":[{"uuid":"u","name":"n","ms_refresh_token":"r","mc_token":"m","mc_expires_ms":1.5}]})", false,
       std::nullopt},
      {R"({"accounts":[],"accounts":[]})", false, std::nullopt},
      {R"({"accounts":[]} x)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    write_sealed(c.json);
    fs::remove(data / "accounts.dat.bad");
    Store s = load_accounts(data, keys);
    EXPECT_EQ(s.accounts.size(), c.accepted && c.json.find("\"u\"") != std::string::npos ? 1u : 0u) << c.json;
    EXPECT_EQ(s.active, c.active) << c.json;
    EXPECT_EQ(fs::exists(data / "accounts.dat.bad"), !c.accepted) << c.json;
  }
  // Unknown keys are gone after the next save.
  write_sealed(cases[3].json);
  save_accounts(data, load_accounts(data, keys), keys);
  EXPECT_EQ(opened_file().find("extra"), std::string::npos);
  EXPECT_EQ(opened_file().find("more"), std::string::npos);
}

TEST_F(AuthStore, AFileThatDoesNotOpenIsKeptAsBadAndReadsEmpty) {
  const std::string good = R"({"active":"u","accounts":[]})";
  std::string other_key = protect_account_data(good, true, dir / "other-keys");
  std::string changed = protect_account_data(good, true, keys);
  changed[changed.size() / 2] ^= 0x20;
  for (const std::string& bytes : {good /* plain JSON, never sealed */, other_key, changed}) {
    fs::create_directories(data);
    write_file(accounts_path(data), bytes);
    Store s = load_accounts(data, keys);
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(fs::exists(accounts_path(data)));
    EXPECT_EQ(read_file(data / "accounts.dat.bad"), bytes);
  }
}

TEST_F(AuthStore, UpsertAndRemoveKeepPlacesAndChooseTheActiveAccount) {
  Store s;
  s.upsert(account("a"));
  s.upsert(account("b"));
  s.upsert(account("c"));
  EXPECT_EQ(s.active, "c");
  s.upsert(account("a", "Renamed"));  // in place, made active
  EXPECT_EQ(uuids(s), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s.accounts[0].name, "Renamed");
  EXPECT_EQ(s.active, "a");
  s.remove("A");  // case counts: nothing removed
  EXPECT_EQ(s.accounts.size(), 3u);
  s.remove("b");  // not active: active stays
  EXPECT_EQ(s.active, "a");
  s.remove("a");  // active: the first remaining becomes active
  EXPECT_EQ(s.active, "c");
  s.remove("c");
  EXPECT_FALSE(s.active);
  EXPECT_TRUE(s.accounts.empty());

  Store r;
  r.upsert(account("x"));
  r.upsert(account("y"));
  EXPECT_TRUE(r.replace(account("x", "New")));
  EXPECT_EQ(r.active, "y");
  EXPECT_EQ(r.accounts[0].name, "New");
  EXPECT_FALSE(r.replace(account("gone")));
  EXPECT_EQ(uuids(r), (std::vector<std::string>{"x", "y"}));
}

TEST(AuthStoreTexts, XstsRefusalCodes) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {2148916227, "This account is banned from Xbox Live."},
      {2148916233, "This Microsoft account has no Xbox profile. Sign in once on the Xbox website or the Minecraft website, then try again."},
      {2148916235, "Xbox Live is not available in this account's country."},
      {2148916236, "This account needs adult verification on the Xbox website first."},
      {2148916237, "This account needs adult verification on the Xbox website first."},
      {2148916238, "This is a child account. An adult has to add it to a Microsoft family first."},
      {0, "Xbox Live refused the sign-in (XErr 0)."},
      {2148916234, "Xbox Live refused the sign-in (XErr 2148916234)."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(xsts_error_text(code), text) << code;
}

TEST(AuthStoreTexts, UrlTokens) {
  EXPECT_EQ(random_url_token(0), "");
  for (std::size_t n : {16u, 48u}) {
    std::string t = random_url_token(n);
    EXPECT_EQ(t.size(), n == 16 ? 22u : 64u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_EQ(base64_url("\xfb\xff"), "-_8");
}

TEST_F(AuthStore, SaveFailuresAndTheirTexts) {
  write_file(dir / "file", "x");
  Store s;
  s.upsert(account("a"));
  try {
    save_accounts(dir / "file" / "data", s, keys);
    ADD_FAILURE();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text().find("cannot save"), std::string::npos) << e.text();
  }
  fs::create_directories(accounts_path(data) / "in-the-way");
  try {
    save_accounts(data, s, keys);
    ADD_FAILURE();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.message(), "cannot save accounts");
  }
  write_file(dir / "not-a-folder", "x");
  try {
    save_accounts(dir / "data2", s, dir / "not-a-folder");
    ADD_FAILURE();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "Linux could not encrypt the account file");
  }
}

TEST_F(AuthStore, ConcurrentChangesLandInTheFileInTheirOrder) {
  std::mutex mu;
  Store memory;
  memory.upsert(account("a"));
  memory.accounts[0].mc_expires_ms = 0;
  StorePlace place{[&](const std::function<void(Store&)>& f) {
                     std::lock_guard lock(mu);
                     f(memory);
                   },
                   data, keys};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) change_and_save(place, [](Store& s) {
          ++s.accounts[0].mc_expires_ms;
          return true;
        });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_accounts(data, keys).accounts.at(0).mc_expires_ms, 80u);

  // A change that saves nothing, and one that throws, leave the file alone.
  auto before = read_file(accounts_path(data));
  change_and_save(place, [](Store& s) {
    s.active.reset();
    return false;
  });
  EXPECT_THROW(change_and_save(place, [](Store&) -> bool { throw tw::Error("no"); }), tw::Error);
  EXPECT_EQ(read_file(accounts_path(data)), before);
}
