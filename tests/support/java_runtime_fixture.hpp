#pragma once
// Java runtime archives for tests: gzip-compressed tar files written through
// libarchive (hostile names and links included), a fake JRE whose `bin/java`
// is a shell script printing its version, and Java homes written directly.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/digest.hpp"
#include "support/fixtures.hpp"

namespace tw::test {

struct TarEntry {
  enum class Kind { file, dir, symlink, hardlink };
  std::string name;  // written as given, "../x" and "/abs" included
  std::string data;  // a link's target for symlink and hardlink
  unsigned mode = 0644;
  Kind kind = Kind::file;

  static TarEntry file(std::string name, std::string data, unsigned mode = 0644) {
    return {std::move(name), std::move(data), mode, Kind::file};
  }
  static TarEntry dir(std::string name) { return {std::move(name), {}, 0755, Kind::dir}; }
  static TarEntry symlink(std::string name, std::string target) {
    return {std::move(name), std::move(target), 0777, Kind::symlink};
  }
  static TarEntry hardlink(std::string name, std::string target) {
    return {std::move(name), std::move(target), 0644, Kind::hardlink};
  }
};

inline void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == TarEntry::Kind::file && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A JRE below the top folder `top`: bin/java prints "openjdk version
// <version>", lib/modules, lib/jvm.cfg, and a release file naming `version`.
inline std::vector<TarEntry> fake_jre_entries(const std::string& top, const std::string& version) {
  return {
      TarEntry::dir(top + "/"),
      TarEntry::dir(top + "/bin/"),
      TarEntry::file(top + "/bin/java", "#!/bin/sh\necho \"openjdk version " + version + "\"\n", 0755),
      TarEntry::dir(top + "/lib/"),
      TarEntry::file(top + "/lib/modules", "modules"),
      TarEntry::file(top + "/lib/jvm.cfg", "-server KNOWN\n"),
      TarEntry::file(top + "/release", "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"" + version + "\"\n"),
  };
}

// A Java home on disk: home/bin/<program>, lib/jvm.cfg, lib/modules, and a
// release file naming `version` (none when it is empty). Returns the program.
inline std::filesystem::path write_java_home(const std::filesystem::path& home, const std::string& version,
                                             const std::string& program = "java") {
  write_file(home / "bin" / program, "#!/bin/sh\n");
  write_file(home / "lib" / "jvm.cfg", "-server KNOWN\n");
  write_file(home / "lib" / "modules", "modules");
  if (!version.empty()) write_file(home / "release", "JAVA_VERSION=\"" + version + "\"\n");
  return home / "bin" / program;
}

}  // namespace tw::test
