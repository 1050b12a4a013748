#pragma once
// Helpers shared by the files tests, on top of the common test support.

#include <filesystem>
#include <set>
#include <string>

#include "support/env.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::files::test {

using tw::test::error_of;
using tw::test::ScopedEnv;
using tw::test::TempDir;
using tw::test::write_file;

// The bytes of a file, empty when there is none.
inline std::string read_all(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return {};
  return tw::test::read_file(p);
}

// The names of the entries of a folder.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace tw::files::test
