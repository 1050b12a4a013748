/*
 * Checks that sealed text opens again only with the same associated text and the key of the same
 * folder. A test picks its key by picking a folder: the first seal there creates the key file,
 * while unseal needs one that exists. unseal_error turns the outcome into a string, so a refusal
 * is checked as anything other than "opened".
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/seal.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using namespace tw::platform;
using tw::test::read_file;
using tw::test::TempDir;
using tw::test::write_file;

namespace {

constexpr std::string_view kAad = "associated text";
// A run's mark, named in a new key's temporary.
constexpr std::string_view kRunMark = "tw00000000000000a0";

// Uses lstat, so a link would be reported by its own mode and not its target's. The mask drops the
// file type: 0100600 becomes 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Only tw::Error counts as a refusal. Another exception type passes through and fails the test.
std::string unseal_error(std::string_view sealed, std::string_view aad, const fs::path& folder) {
  try {
    unseal(sealed, aad, folder);
  } catch (const tw::Error& e) {
    return e.text();
  }
  return "opened";
}

// Sets an environment variable for one test and puts the old value back.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string at once, because a later setenv may invalidate the pointer getenv
    // returned. An empty old_ means the variable was unset, and the destructor then unsets it
    // again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvOverride() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(Seal, RoundTripCreatesAPrivateKeyAndHidesThePlainText) {
  TempDir dir;
  // Neither folder exists yet, so seal has to create both levels before it can write the key.
  const fs::path folder = dir / "config" / "tarnwick";
  const std::string plain = R"({"uuid":"0123456789abcdef","mc_token":"eyJsecret"})";
  std::string sealed = seal(plain, kAad, folder, kRunMark);

  EXPECT_EQ(sealed.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(sealed.find("eyJsecret"), std::string::npos);
  EXPECT_EQ(unseal(sealed, kAad, folder), plain);
  EXPECT_EQ(mode_of(seal_key_path(folder)), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(fs::file_size(seal_key_path(folder)), 32u);
  // Two seals of one text differ (fresh nonce) and both open.
  std::string again = seal(plain, kAad, folder, kRunMark);
  EXPECT_NE(again, sealed);
  EXPECT_EQ(unseal(again, kAad, folder), plain);
  EXPECT_EQ(unseal(seal("", kAad, folder, kRunMark), kAad, folder), "");
}

TEST(Seal, AnyChangedByteAnotherKeyOrAnotherAssociatedTextFails) {
  TempDir dir;
  std::string sealed = seal("account data", kAad, dir.path(), kRunMark);
  // The mark, the nonce, the cipher text and the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{17}, sealed.size() - 1}) {
    std::string bad = sealed;
    // Flipping one bit guarantees a different byte, whatever value was there.
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    EXPECT_NE(unseal_error(bad, kAad, dir.path()), "opened") << "byte " << at;
  }
  EXPECT_NE(unseal_error(sealed.substr(0, sealed.size() - 1), kAad, dir.path()), "opened");
  EXPECT_NE(unseal_error(sealed, "other text", dir.path()), "opened");
  EXPECT_NE(unseal_error("account data", kAad, dir.path()), "opened");

  TempDir other;
  // Without this seal the other folder would have no key, and the refusal below would show a
  // missing key instead of a wrong one.
  seal("x", kAad, other.path(), kRunMark);  // a key of its own
  EXPECT_NE(unseal_error(sealed, kAad, other.path()), "opened");
}

TEST(Seal, UnsealNeverCreatesAKey) {
  TempDir sealer;
  std::string sealed = seal("data", kAad, sealer.path(), kRunMark);
  TempDir empty;
  EXPECT_NE(unseal_error(sealed, kAad, empty.path()), "opened");
  EXPECT_FALSE(fs::exists(seal_key_path(empty.path())));
}

TEST(Seal, AKeyThatIsALinkOrReadableByOthersIsNotTrusted) {
  TempDir dir;
  const fs::path real = dir / "real";
  std::string sealed = seal("data", kAad, real, kRunMark);

  const fs::path linked = dir / "linked";
  fs::create_directories(linked);
  // The link leads to the key that does open this text, so a refusal can only come from its being
  // a link.
  fs::create_symlink(seal_key_path(real), seal_key_path(linked));
  EXPECT_NE(unseal_error(sealed, kAad, linked), "opened");
  // Sealing refuses it too rather than writing through the link.
  EXPECT_THROW(seal("data", kAad, linked, kRunMark), tw::Error);

  ::chmod(seal_key_path(real).c_str(), 0644);
  // The key's bytes are unchanged here; the read permission for group and others is the sole
  // reason to refuse.
  EXPECT_NE(unseal_error(sealed, kAad, real), "opened");
}

TEST(Seal, ConcurrentFirstSealsAgreeOnOneKey) {
  TempDir dir;
  const fs::path folder = dir / "fresh";
  // Sized before the threads start, so each writes its own element and the vector does not
  // reallocate under them.
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&, i] { sealed[i] = seal("text " + std::to_string(i), kAad, folder, kRunMark); });
  for (auto& t : threads) t.join();
  // A thread that had sealed with a key other than the one left in the folder would fail here.
  for (std::size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(unseal(sealed[i], kAad, folder), "text " + std::to_string(i));
  // Only the key is left in the folder: no temporary survives.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(Seal, UserFolderFollowsTheConfigBaseDirectory) {
  {
    // Both overrides end with their block, so the next case starts from the real environment
    // again.
    EnvOverride xdg("XDG_CONFIG_HOME", "/x/config");
    EnvOverride home("HOME", "/home/u");
    EXPECT_EQ(user_seal_folder(), fs::path("/x/config/tarnwick"));
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    EnvOverride xdg("XDG_CONFIG_HOME", "relative");
    EnvOverride home("HOME", "/home/u");
    EXPECT_EQ(user_seal_folder(), fs::path("/home/u/.config/tarnwick"));
  }
  {
    EnvOverride xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvOverride home("HOME", std::nullopt);
    // With neither variable set there is no base folder to build on, and the call throws instead
    // of returning a relative path.
    EXPECT_THROW(user_seal_folder(), tw::Error);
  }
}

TEST(Seal, RandomBytesHaveTheAskedLength) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(48).size(), 48u);
  EXPECT_NE(random_bytes(16), random_bytes(16));
}
