#pragma once
// A small file system of its own (a tmpfs) on a fresh folder, for tests of a
// disk that fills up while the launcher writes. Mounting needs the right to
// (root); without it `mounted()` is false and the test skips.

#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "support/fixtures.hpp"

namespace tw::test {

class SmallDisk {
 public:
  // On a fresh folder of its own.
  explicit SmallDisk(std::uint64_t bytes) : path_(dir_.path()) { mount(bytes); }
  // On the folder `at` (made when missing), e.g. one folder of a data
  // directory, so only what goes there meets the full disk.
  SmallDisk(std::uint64_t bytes, std::filesystem::path at) : path_(std::move(at)) {
    std::filesystem::create_directories(path_);
    mount(bytes);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  void mount(std::uint64_t bytes) {
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
  }

  TempDir dir_{"tw-small-disk"};
  std::filesystem::path path_;
  bool mounted_ = false;
};

// Bytes that deflate cannot shrink, so they take their whole size on disk
// and in an archive.
inline std::string incompressible(std::size_t size) {
  std::string out;
  out.reserve(size);
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<char>(x >> 24));
  }
  return out;
}

}  // namespace tw::test
