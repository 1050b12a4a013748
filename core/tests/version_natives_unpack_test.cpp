#include "version/natives.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::version {
namespace {

namespace fs = std::filesystem;

// A natives jar whose link entry is followed by a file below it: the reader
// writes the link as a file, so the file below would fail midway with the
// system's "Not a directory". The jar is refused by the entry's name, as
// every entry leading out of the folder is, before anything is written.
TEST(NativesUnpack, AnEntryBelowALinkEntryIsRefusedByName) {
  test::TempDir dir;
  const fs::path jar = dir / "lwjgl-natives-linux.jar";
  test::RawZipBuilder()
      .add("liblwjgl.so", "so")
      .add_symlink("linux", "/tmp")
      .add("linux/libjemalloc.so", "evil")
      .write(jar);
  const fs::path natives = dir / "instance" / "natives";
  EXPECT_EQ(test::error_of([&] { unpack_natives({NativesJar{jar, {"META-INF/"}}}, natives); }),
            "unpack " + jar.string() + R"(: natives entry "linux/libjemalloc.so" leads out of the natives folder)");
  EXPECT_TRUE(fs::is_empty(natives));
}

}  // namespace
}  // namespace tw::version
