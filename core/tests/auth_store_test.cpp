#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "auth/store.hpp"
#include "base/error.hpp"
#include "files/run_mark.hpp"
#include "support/fixtures.hpp"
#include "support/small_disk.hpp"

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
    // The sentence, then why.
    EXPECT_EQ(e.message(), "Linux could not encrypt the account file");
    EXPECT_TRUE(e.text().starts_with("Linux could not encrypt the account file: ")) << e.text();
    EXPECT_GT(e.text().size(), e.message().size() + 2) << e.text();
  }
}

// A save that fails (the key cannot be made, the disk is full) leaves the
// store in memory as it was, so no account shows signed in that the next
// start would not find, and the file as it was.
TEST_F(AuthStore, AFailedSaveChangesNothingInMemoryAndSaysWhy) {
  struct Case {
    std::string name;
    std::string message;  // the outermost
  };
  const std::vector<Case> cases = {
      {"the key folder is a file", "Linux could not encrypt the account file"},
      {"the disk is full", "cannot save accounts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    fs::path at = here / "data";
    fs::path key_folder = here / "keys";
    Store first;
    first.upsert(account("a"));
    save_accounts(at, first, key_folder);
    const std::string file_before = read_file(accounts_path(at));

    std::optional<tw::test::SmallDisk> disk;
    if (c.name == "the disk is full") {
      // The data folder on a disk of its own, holding the saved file and
      // filled to the last byte.
      fs::rename(at, here / "saved");
      disk.emplace(64 * 1024, at);
      // The last case: what ran before it still counts.
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small file system here";
      fs::copy_file(here / "saved" / "accounts.dat", accounts_path(at));
      std::ofstream filler(at / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
    } else {
      fs::remove_all(key_folder);
      write_file(key_folder, "not a folder");
    }

    Store memory = first;
    const std::string memory_before = tw::record::write_json(memory);
    AccountLocks locks;
    StorePlace place{[&](const std::function<void(Store&)>& f) { f(memory); }, at, key_folder, locks};
    try {
      change_and_save(place, [](Store& st) {
        st.upsert(account("b"));
        return true;
      });
      ADD_FAILURE() << "saved";
    } catch (const tw::Error& e) {
      EXPECT_EQ(e.message(), c.message) << e.text();
      EXPECT_GT(e.text().size(), c.message.size() + 2) << e.text();
    }
    EXPECT_EQ(tw::record::write_json(memory), memory_before);
    EXPECT_EQ(read_file(accounts_path(at)), file_before);
  }
}

namespace {

// A token of a run that is not this one.
std::string other_token() {
  return tw::files::run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
}

}  // namespace

// A launcher killed while it made the key leaves the key's temporary. Where
// every run has the same process id (a sandbox's own pid namespace), an
// earlier version's leftover had the very name the next run's first key
// took, and every first sign-in failed; a run's temporary now carries its
// own run's mark.
TEST_F(AuthStore, AKilledRunsKeyTemporaryNeverStopsTheFirstSave) {
  fs::create_directories(keys);
  for (int n = 0; n < 64; ++n) {
    write_file(keys / (".accounts.key." + std::to_string(::getpid()) + "." + std::to_string(n) + ".new"), "left");
    write_file(keys / (".accounts.key." + other_token() + "-" + std::to_string(n) + ".part"), "left");
  }
  Store s;
  s.upsert(account("a"));
  save_accounts(data, s, keys);
  EXPECT_EQ(uuids(load_accounts(data, keys)), (std::vector<std::string>{"a"}));
  // No temporary of this run is left beside the key.
  for (const auto& e : fs::directory_iterator(keys))
    EXPECT_EQ(e.path().filename().string().find(std::string(tw::files::run_token())), std::string::npos)
        << e.path();
}

// The key folder is every launcher's of this user, whatever their data
// folder: only a new key's temporary of another run goes, and only while no
// key is being made there; every other name, and what lies behind a link,
// stays byte for byte.
TEST_F(AuthStore, OnlyEndedRunsKeyTemporariesAreSweptFromTheKeyFolder) {
  TempDir outside;
  write_file(outside / "target", "the user's");
  const std::string other = other_token();
  const std::string own(tw::files::run_token());
  struct Planted {
    std::string name;
    enum Kind { file, folder, link } kind;
    bool removed;
  };
  const std::vector<Planted> planted = {
      {".accounts.key." + other + "-0.part", Planted::file, true},
      {".accounts.key." + other + "-17.part", Planted::file, true},
      {".accounts.key." + own + "-0.part", Planted::file, false},
      {".accounts.key." + std::to_string(::getpid()) + ".0.new", Planted::file, false},
      {".accounts.key." + std::to_string(tw::test::dead_pid()) + "-0.part", Planted::file, false},
      {".accounts.key." + other + "-1.part.bak", Planted::file, false},
      {".accounts.key." + other + "-2.part", Planted::folder, false},
      {".accounts.key." + other + "-3.part", Planted::link, false},
      {".gpu-preferences." + other + "-0.part", Planted::file, false},
      {"accounts.key", Planted::file, false},
      {"gpu-preferences", Planted::file, false},
  };
  const auto plant = [&] {
    fs::create_directories(keys);
    for (const Planted& p : planted) {
      const fs::path at = keys / p.name;
      if (fs::exists(fs::symlink_status(at))) continue;
      if (p.kind == Planted::file) write_file(at, "bytes of " + p.name);
      if (p.kind == Planted::folder) write_file(at / "inside", "bytes of " + p.name);
      if (p.kind == Planted::link) fs::create_symlink(outside / "target", at);
    }
  };
  const auto check = [&](bool sweeping) {
    for (const Planted& p : planted) {
      const fs::path at = keys / p.name;
      const bool gone = !fs::exists(fs::symlink_status(at));
      EXPECT_EQ(gone, sweeping && p.removed) << p.name;
      if (gone) continue;
      if (p.kind == Planted::file) {
        EXPECT_EQ(read_file(at), "bytes of " + p.name) << p.name;
      } else if (p.kind == Planted::folder) {
        EXPECT_EQ(read_file(at / "inside"), "bytes of " + p.name) << p.name;
      }
    }
    EXPECT_EQ(read_file(outside / "target"), "the user's");
  };

  // Another launcher is making a key: it holds the folder's lock shared
  // while its temporary is there, so nothing goes.
  plant();
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    const int fd = ::open(keys.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) ::_exit(1);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    char wait_for = 0;
    (void)!::read(release[0], &wait_for, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  remove_ended_key_temporaries(keys);
  check(false);

  // Killed: its lock went with it.
  ::kill(maker, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(maker, &status, 0), maker);
  ::close(ready[0]);
  ::close(release[1]);
  remove_ended_key_temporaries(keys);
  check(true);
}

TEST_F(AuthStore, ConcurrentChangesLandInTheFileInTheirOrder) {
  std::mutex mu;
  Store memory;
  memory.upsert(account("a"));
  memory.accounts[0].mc_expires_ms = 0;
  AccountLocks locks;
  StorePlace place{[&](const std::function<void(Store&)>& f) {
                     std::lock_guard lock(mu);
                     f(memory);
                   },
                   data, keys, locks};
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

// The locks are their owner's (an App's): a save one owner has under way
// does not hold up another owner's save in the same process, and neither
// do its renewals; within one owner a lock is one per file (however it is
// spelt) and, for renewals, per account.
TEST_F(AuthStore, EachOwnerHasItsOwnSaveAndRenewalLocks) {
  AccountLocks first;
  AccountLocks second;
  const fs::path file = accounts_path(data);
  const fs::path spelt_otherwise = data / "." / "accounts.dat";
  EXPECT_EQ(&first.save_lock(file), &first.save_lock(spelt_otherwise));
  EXPECT_NE(&first.save_lock(file), &second.save_lock(file));

  Store memory;
  StorePlace other{[&](const std::function<void(Store&)>& f) { f(memory); }, data, keys, second};
  std::unique_lock held(first.save_lock(file));
  auto saving = std::async(std::launch::async, [&] {
    change_and_save(other, [](Store& s) {
      s.upsert(account("b"));
      return true;
    });
  });
  ASSERT_EQ(saving.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the other owner's save waited for this one's lock";
  saving.get();
  EXPECT_EQ(load_accounts(data, keys).accounts.size(), 1u);
  held.unlock();

  auto turn = first.renewal_lock(file, "u").try_acquire();
  ASSERT_TRUE(turn);
  EXPECT_FALSE(first.renewal_lock(spelt_otherwise, "u").try_acquire());
  EXPECT_TRUE(first.renewal_lock(file, "v").try_acquire());
  EXPECT_TRUE(second.renewal_lock(file, "u").try_acquire());
}
