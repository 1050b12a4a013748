#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/env.hpp"
#include "support/fixtures.hpp"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;

fs::path private_folder(const test::TempDir& dir, const char* name) {
  const fs::path p = dir / name;
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Started from cron, ssh or sudo -u, a launcher may see another runtime
// folder; the lock in the data folder still keeps the second one out.
TEST(SingleInstance, TheLockLivesInTheDataFolderWhateverTheRuntimeFolder) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  std::unique_ptr<SingleInstance> first;
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run-a").string());
    first = SingleInstance::acquire(data);
  }
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_regular_file(data / "launcher.lock"));
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run-b").string());
    EXPECT_FALSE(SingleInstance::acquire(data));
    test::ScopedEnv none("XDG_RUNTIME_DIR", "");
    EXPECT_FALSE(SingleInstance::acquire(data));
    // Another spelling of the same folder is the same folder.
    EXPECT_FALSE(SingleInstance::acquire(dir / "run-b" / ".." / "data"));
    // Another data folder is another launcher's.
    EXPECT_TRUE(SingleInstance::acquire(dir / "other"));
  }
  first.reset();
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run-b").string());
  EXPECT_TRUE(SingleInstance::acquire(data));
}

// A link planted where the lock belongs is not followed.
TEST(SingleInstance, ALinkInPlaceOfTheLockIsRefused) {
  test::TempDir dir;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run").string());
  fs::create_directories(dir / "data");
  test::write_file(dir / "elsewhere", "x");
  fs::create_symlink(dir / "elsewhere", dir / "data" / "launcher.lock");
  EXPECT_THROW(SingleInstance::acquire(dir / "data"), std::exception);
}

}  // namespace
}  // namespace tw::shell
