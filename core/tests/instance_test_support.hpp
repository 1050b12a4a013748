#pragma once
// Helpers for the instance tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "instance/meta.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::instance::test {
using tw::test::error_of;
using tw::test::read_file;
using tw::test::TempDir;
using tw::test::write_file;

// A catalogue entry of `project`, as a record's `content` holds it.
inline ContentRef catalogue_ref(std::string project) {
  ContentRef r;
  r.project_id = std::move(project);
  r.version_id = "v";
  r.version_number = "1";
  r.title = r.project_id;
  return r;
}

// A broken record and the reader's whole error text for it.
struct BrokenRecord {
  std::string doc;
  std::string error;
};

// Each document as `file` in a folder of its own: `read` of that folder fails
// with the case's text.
template <class Read>
void expect_read_errors(const std::string& file, const std::vector<BrokenRecord>& cases, Read read) {
  for (const auto& c : cases) {
    tw::test::TempDir dir;
    tw::test::write_file(dir / file, c.doc);
    EXPECT_EQ(error_of([&] { return read(dir.path()); }), c.error) << c.doc;
  }
}

// `dir` holds `file` alone, with the bytes `text`: what a refused write leaves.
inline void expect_only_file(const std::filesystem::path& dir, const std::string& file, const std::string& text) {
  EXPECT_EQ(tw::test::read_file(dir / file), text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

}  // namespace tw::instance::test
