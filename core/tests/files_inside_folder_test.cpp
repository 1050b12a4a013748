#include "files/inside_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;

// The cases the export (its target, its chosen items) and the sweep (the
// listed temporaries) rely on. Paths are relative to a temporary folder
// holding d/sub, e (a folder beside d), d-2, a link "to-d" to d, and inside
// d a link "out" to e.
TEST(FilesInsideFolder, PathsAndHeldFolders) {
  test::TempDir dir;
  fs::create_directories(dir / "d" / "sub");
  fs::create_directories(dir / "e");
  fs::create_directories(dir / "d-2");
  fs::create_directory_symlink(dir / "d", dir / "to-d");
  fs::create_directory_symlink(dir / "e", dir / "d" / "out");
  using U = WhenUnsure;
  struct Case {
    std::string target;
    std::string folder;
    std::optional<std::string> reached;  // the folder held for the target, when one is
    U unsure;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"d", "d", {}, U::outside, true},                  // the folder itself
      {"d/x.zip", "d", {}, U::outside, true},
      {"d/sub/deeper/x.zip", "d", {}, U::outside, true},  // not there yet
      {"d/", "d", {}, U::outside, true},
      {"d/x.zip", "d/", {}, U::outside, true},
      {"d/sub/", "d/", {}, U::outside, true},
      {"d-2/x.zip", "d", {}, U::outside, false},  // a prefix of the text, not a parent
      {"d-2", "d", {}, U::outside, false},
      {"d", "d/sub", {}, U::outside, false},     // above it
      {".", "d", {}, U::outside, false},
      {"e/../d/x.zip", "d", {}, U::outside, true},
      {"d/../e/x.zip", "d", {}, U::outside, false},
      {"d/sub/../../d-2/x.zip", "d", {}, U::outside, false},
      {"d/sub/../x.zip", "d/sub", {}, U::outside, false},
      {"to-d/sub/x.zip", "d", {}, U::outside, true},  // through a link to it
      {"d/x.zip", "to-d", {}, U::outside, true},
      {"d/out/x.zip", "d", {}, U::outside, false},    // a link inside that leads out
      {"d/out/x.zip", "e", {}, U::outside, true},
      // The folder held says what the text does not.
      {"e/x.zip", "d", "d/sub", U::outside, true},
      {"e/x.zip", "d", "d", U::outside, true},
      {"e/x.zip", "d", "e", U::inside, false},
      {"d/x.zip", "d", "e", U::outside, true},  // the text alone is enough
      // A folder that cannot be opened cannot be placed: the caller says.
      {"e/x.zip", "missing", "e", U::outside, false},
      {"e/x.zip", "missing", "e", U::inside, true},
      {"e/x.zip", "missing", {}, U::inside, false},  // without a held folder the text decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " in " + c.folder);
    std::optional<platform::Folder> held;
    if (c.reached) held = platform::Folder::open(dir / *c.reached);
    EXPECT_EQ(inside_folder(dir / c.target, dir / c.folder, held ? &*held : nullptr, c.unsure), c.inside);
  }
}

}  // namespace
}  // namespace tw::files
