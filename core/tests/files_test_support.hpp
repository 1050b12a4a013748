#pragma once
// Helpers shared by the files tests, on top of the common test support.

#include <filesystem>
#include <map>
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

// Whether `tree` lists the folders themselves.
enum class Folders { listed, left_out };

// Every entry below `root`, by relative path: files with their content, links
// with their target (nothing is followed), folders as "/" when listed. A
// missing `root` has none.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root,
                                               Folders folders = Folders::listed) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      if (folders == Folders::listed) out[rel] = "/";
    } else if (e.is_regular_file()) {
      out[rel] = read_all(e.path());
    }
  }
  return out;
}

}  // namespace tw::files::test
