/*
 * Runs copy_setting_files on real folders: a test writes a source and a target tree, copies the
 * chosen parts in one call, then compares the result's copied, missing and backup fields with the
 * files left behind. Lines of options.txt are merged into the target's file, servers.dat is
 * replaced whole, and config files are added beside those already there. What the target held
 * before is expected in a new folder under .backups. A call that is refused, or that finds nothing
 * to copy, must leave no such folder.
 */
#include "presets/transfer.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "presets/options.hpp"

#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::presets {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Both folders sit under one TempDir, so a test can put link targets beside them. dir has to stay
// declared first: from and to are built from it, and members are initialised in declaration order.
struct Transfer : ::testing::Test {
  test::TempDir dir;
  fs::path from = dir / "from";
  fs::path to = dir / "to";
  Transfer() {
    fs::create_directories(from);
    fs::create_directories(to);
  }
};

TEST_F(Transfer, KeyBindsOnlyTakeTheKeyLinesAfterSavingTheOldFile) {
  // key:3 is here to catch a match on the bare prefix "key".
  test::write_file(from / "options.txt", "key_key.jump:key.keyboard.space\nfov:0.5\nversion:3955\nkey:3\n");
  test::write_file(to / "options.txt", "version:3700\nfov:1\n");
  const TransferResult r = copy_setting_files(from, to, {"keys"});
  EXPECT_EQ(test::read_file(to / "options.txt"), "version:3700\nfov:1\nkey_key.jump:key.keyboard.space\n");
  EXPECT_EQ(r.copied, Texts{"Key binds"});
  EXPECT_TRUE(r.missing.empty());
  ASSERT_TRUE(r.backup);
  EXPECT_EQ(fs::path(*r.backup).parent_path(), to / ".backups");
  EXPECT_EQ(fs::path(*r.backup).filename().string().rfind("settings-", 0), 0u);
  // The saved copy lacks the new binding, so it must be taken before the merged file is written.
  EXPECT_EQ(test::read_file(fs::path(*r.backup) / "options.txt"), "version:3700\nfov:1\n");

  // Game settings: every other line but `version`; "key" is a setting, not a binding.
  const TransferResult r2 = copy_setting_files(from, to, {"options"});
  // fov changes on its own line, key:3 is appended, and version stays 3700 although the source
  // says 3955. The key_key.jump line is already there from the first call.
  EXPECT_EQ(test::read_file(to / "options.txt"), "version:3700\nfov:0.5\nkey_key.jump:key.keyboard.space\nkey:3\n");
  ASSERT_TRUE(r2.backup);
  EXPECT_NE(*r2.backup, *r.backup);  // each call saves into its own folder
}

// Copying one file into another costs their lengths: two files at the
// bound with no key in common took hours when each setting was looked up
// in the whole target again.
TEST_F(Transfer, GameSettingsOfAFileAtTheBoundCopyInOnePass) {
  std::string ours;
  std::string theirs;
  for (std::size_t i = 0; i < kMaxOptionPairs; ++i) ours += fmt::format("o{:07}:1\n", i);
  // One short of the bound, because the o0000001 line added below brings the source to exactly
  // kMaxOptionPairs settings. That one key is shared with the target and the t keys are new to it,
  // so changing in place and appending both run at full size.
  for (std::size_t i = 0; i + 1 < kMaxOptionPairs; ++i) theirs += fmt::format("t{:07}:2\n", i);
  test::write_file(to / "options.txt", ours);
  test::write_file(from / "options.txt", theirs + "o0000001:changed\n");
  EXPECT_EQ(copy_setting_files(from, to, {"options"}).copied, Texts{"Game settings"});
  std::string want = ours + theirs;
  want.replace(want.find("o0000001:1"), 10, "o0000001:changed");
  // EXPECT_EQ would put both texts, over 5 MB each, into the failure message.
  EXPECT_TRUE(test::read_file(to / "options.txt") == want);
}

// Older games store smooth lighting as a level (0 off, 1 and 2 on), newer
// ones as true or false: a copy writes the target's form, whichever way.
TEST_F(Transfer, SmoothLightingIsCopiedInTheTargetsForm) {
  test::write_file(from / "options.txt", "ao:2\nfov:0.5\n");
  test::write_file(to / "options.txt", "version:3955\nao:false\n");
  copy_setting_files(from, to, {"options"});
  // The target's ao:false shows the true/false form, so level 2 becomes true on that line; fov has
  // no line there and is appended.
  EXPECT_EQ(test::read_file(to / "options.txt"), "version:3955\nao:true\nfov:0.5\n");
  test::write_file(from / "options.txt", "ao:false\n");
  test::write_file(to / "options.txt", "ao:1\n");
  copy_setting_files(from, to, {"options"});
  EXPECT_EQ(test::read_file(to / "options.txt"), "ao:0\n");

  // Without the lines, the instance's game version gives the forms; clouds
  // are bare in older games' files.
  test::write_file(from / "options.txt", "ao:2\nrenderClouds:true\n");
  fs::remove(to / "options.txt");
  copy_setting_files(from, to, {"options"}, "1.21.1");
  EXPECT_EQ(test::read_file(to / "options.txt"), "ao:true\nrenderClouds:\"true\"\n");
  test::write_file(from / "options.txt", "ao:true\nrenderClouds:\"fast\"\n");
  test::write_file(to / "options.txt", "version:1976\nfov:1\n");
  copy_setting_files(from, to, {"options"}, "1.15.2");
  // The target exists but has neither line, so 1.15.2 decides: true becomes level 2 and "fast"
  // loses its quotes.
  EXPECT_EQ(test::read_file(to / "options.txt"), "version:1976\nfov:1\nao:2\nrenderClouds:fast\n");
}

TEST_F(Transfer, MissingPartsAreListedInProcessingOrder) {
  const TransferResult r = copy_setting_files(from, to, {"servers", "keys"});
  EXPECT_TRUE(r.copied.empty());
  // The parts were asked for in the other order; the result follows the launcher's own. A part
  // that is absent from the source is reported here and is no error.
  EXPECT_EQ(r.missing, (Texts{"Key binds", "Server list"}));
  EXPECT_FALSE(r.backup);
  EXPECT_FALSE(fs::exists(to / ".backups"));
  EXPECT_FALSE(fs::exists(to / "options.txt"));
}

TEST_F(Transfer, RefusalsComeBeforeAnythingIsSaved) {
  // Gives the target something to save, so the last check would notice a refusal that came after
  // the backup.
  test::write_file(to / "options.txt", "fov:1\n");
  EXPECT_EQ(test::error_of([&] { copy_setting_files(from, to, {}); }), "Pick at least one thing to copy.");
  // One unknown name refuses the whole call even beside a valid one, and names match
  // case-sensitively.
  EXPECT_EQ(test::error_of([&] { copy_setting_files(from, to, {"keys", "Keys"}); }),
            "Keys is not something the launcher copies");
  fs::create_directory_symlink(to, dir / "link");
  // Four spellings of one folder: plain, through a link, with a trailing slash and with a dot-dot
  // step. Comparing the path texts would miss the last three.
  for (const fs::path& same : {to, dir / "link", fs::path(to.string() + "/"), dir / "from" / ".." / "to"})
    EXPECT_EQ(test::error_of([&] { copy_setting_files(same, to, {"keys"}); }), "That is this instance's own folder.")
        << same;
  EXPECT_FALSE(fs::exists(to / ".backups"));
}

TEST_F(Transfer, FolderPartsSkipTheClientsFolderLoginNamesAndLinks) {
  test::write_file(from / "config" / "sodium.json", "s");
  test::write_file(from / "config" / "deep" / "mod.toml", "m");
  test::write_file(from / "config" / "accounts.json", "secret");
  // x.json has a harmless name; it must stay behind because of the folder it is in.
  test::write_file(from / "config" / "MyTokens" / "x.json", "secret");
  test::write_file(from / "config" / "tarnwick" / "hud.json", "h");
  test::write_file(from / "config" / "tarnwick" / "online.json", "secret");
  test::write_file(dir / "outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", from / "config" / "linked.json");
  // The link leads to the folder that holds the source itself, so a copy that followed it would
  // walk back into its own tree.
  fs::create_directory_symlink(dir.path(), from / "config" / "linked-folder");
  test::write_file(to / "config" / "own.json", "o");

  const TransferResult r = copy_setting_files(from, to, {"tarnwick", "config"});
  EXPECT_EQ(r.copied, (Texts{"Mod settings", "Tarnwick modules and HUD"}));
  EXPECT_EQ(test::read_file(to / "config" / "sodium.json"), "s");
  EXPECT_EQ(test::read_file(to / "config" / "deep" / "mod.toml"), "m");
  EXPECT_EQ(test::read_file(to / "config" / "tarnwick" / "hud.json"), "h");
  EXPECT_EQ(test::read_file(to / "config" / "own.json"), "o");
  // symlink_status looks at the entry itself, so a link that was copied as a link is caught even
  // if its target is gone.
  for (const char* never : {"accounts.json", "MyTokens", "tarnwick/online.json", "linked.json", "linked-folder"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "config" / never))) << never;
  ASSERT_TRUE(r.backup);
  EXPECT_EQ(test::read_file(fs::path(*r.backup) / "config" / "own.json"), "o");  // saved once, before

  // Only the client's folder and a login file: nothing for the mod settings.
  test::TempDir other;
  test::write_file(other / "config" / "tarnwick" / "a.json", "a");
  test::write_file(other / "config" / "accounts.json", "x");
  const TransferResult r2 = copy_setting_files(other.path(), to, {"config"});
  EXPECT_EQ(r2.missing, Texts{"Mod settings"});

  // A linked config folder is not followed either.
  test::TempDir linked;
  fs::create_directory_symlink(from / "config", linked / "config");
  EXPECT_EQ(copy_setting_files(linked.path(), to, {"config"}).missing, Texts{"Mod settings"});
}

// A FIFO made with mkfifo and a socket bound in the tree, in the source and
// in the instance's own folder that is saved first: both are passed over.
TEST_F(Transfer, FifosAndSocketsInAFolderPartArePassedOver) {
  test::write_file(from / "config" / "sodium.json", "s");
  // Opening a FIFO for reading blocks until a writer comes, so a copy that tried would hang here
  // instead of failing.
  ASSERT_EQ(::mkfifo((from / "config" / "pipe.json").c_str(), 0600), 0);
  test::write_file(to / "config" / "own.json", "o");
  ASSERT_EQ(::mkfifo((to / "config" / "own-pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (from / "config" / "s.sock").string();
  // sun_path is a short fixed array. The strict bound leaves room for the closing zero, which the
  // zeroed addr supplies.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  // bind creates the entry in the folder, and closing the descriptor does not remove it, so the
  // copy still meets a socket.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  const TransferResult r = copy_setting_files(from, to, {"config"});
  EXPECT_EQ(r.copied, Texts{"Mod settings"});
  EXPECT_EQ(test::read_file(to / "config" / "sodium.json"), "s");
  EXPECT_EQ(fs::symlink_status(to / "config" / "pipe.json").type(), fs::file_type::not_found);
  EXPECT_EQ(fs::symlink_status(to / "config" / "s.sock").type(), fs::file_type::not_found);
  ASSERT_TRUE(r.backup);
  EXPECT_EQ(test::read_file(fs::path(*r.backup) / "config" / "own.json"), "o");
  EXPECT_EQ(fs::symlink_status(fs::path(*r.backup) / "config" / "own-pipe").type(), fs::file_type::not_found);
}

TEST_F(Transfer, ServerListAndOptionsLinkedInTheSourceAreNotFollowed) {
  test::write_file(dir / "elsewhere" / "servers.dat", "srv");
  test::write_file(dir / "elsewhere" / "options.txt", "fov:1\n");
  fs::create_symlink(dir / "elsewhere" / "servers.dat", from / "servers.dat");
  fs::create_symlink(dir / "elsewhere" / "options.txt", from / "options.txt");
  const TransferResult r = copy_setting_files(from, to, {"servers", "options"});
  // A linked file counts as missing, just like one that is not there.
  EXPECT_EQ(r.missing, (Texts{"Game settings", "Server list"}));
  EXPECT_FALSE(fs::exists(to / "servers.dat"));

  test::write_file(from / "real" / "servers.dat", "mine");
  test::write_file(to / "servers.dat", "old");
  // Here the source holds a plain servers.dat, so the same part is copied and the target's old
  // list is saved first.
  const TransferResult r2 = copy_setting_files(from / "real", to, {"servers"});
  EXPECT_EQ(r2.copied, Texts{"Server list"});
  EXPECT_EQ(test::read_file(to / "servers.dat"), "mine");
  EXPECT_EQ(test::read_file(fs::path(*r2.backup) / "servers.dat"), "old");
}

TEST(TransferSkipTests, EveryComponentIsLookedAt) {
  // A folder's name counts as much as the file's, in any letter case.
  EXPECT_TRUE(has_login_component("Passwords/list.txt"));
  EXPECT_TRUE(has_login_component("a/TOKEN.json"));
  EXPECT_FALSE(has_login_component("a/b.json"));
  // The client's folder is matched by the first component alone and by exact case, so tarnwick
  // deeper down is an ordinary mod folder.
  EXPECT_TRUE(skip_config_entry("tarnwick/hud.json"));
  EXPECT_FALSE(skip_config_entry("Tarnwick/hud.json"));
  EXPECT_FALSE(skip_config_entry("mods/tarnwick"));
}

}  // namespace
}  // namespace tw::presets
