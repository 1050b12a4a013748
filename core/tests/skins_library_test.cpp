#include "skins/library.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::skins {
namespace {

TEST(SkinLibraryCape, ActiveCapeOnlyWithItsFile) {
  test::TempDir data;
  EXPECT_FALSE(active_cape_file(data.path()));  // no library
  test::write_file(data / "skins" / "library.json",
                   R"({"skins":[],"capes":[{"id":"ab12","name":"A","added_ms":1,"frame_ms":90},)"
                   R"({"id":"cd34","name":"B","added_ms":2}],"active_cape":"ab12"})");
  EXPECT_FALSE(active_cape_file(data.path()));  // its image is gone
  test::write_file(data / "skins" / "cape-ab12.png", "png");
  auto cape = active_cape_file(data.path());
  ASSERT_TRUE(cape);
  EXPECT_EQ(cape->image, data / "skins" / "cape-ab12.png");
  EXPECT_EQ(cape->frame_ms, 90u);

  test::write_file(data / "skins" / "library.json",
                   R"({"capes":[{"id":"../x","name":"A","added_ms":1}],"active_cape":"../x"})");
  EXPECT_FALSE(active_cape_file(data.path()));
  EXPECT_EQ(test::error_of([&] { cape_file_path(data.path(), "../x"); }), "bad cape id");
  test::write_file(data / "skins" / "library.json", "not json");
  EXPECT_TRUE(load_skin_library(data.path()).capes.empty());
}

}  // namespace
}  // namespace tw::skins
