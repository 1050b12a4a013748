/*
 * Unpacks a ZIP or gzip-compressed tar below one folder, choosing the reader by the archive's
 * name. Both readers walk the entries in archive order and hand each to a TreeWriter, which turns
 * names into paths and refuses those that would leave the root. The check of each folder on the
 * way depends on what earlier entries put on disk, so entries must be written one after another.
 * The first failure throws and leaves what was already unpacked, which the caller has to remove.
 */
#include "java/unpack.hpp"

#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::java {
namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string>;

// Drops empty and "." parts but keeps ".." for the callers to judge: "jdk//./bin/" gives "jdk" and
// "bin".
Parts split(std::string_view s) {
  Parts out;
  while (!s.empty()) {
    const auto slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return out;
}

std::string shown(std::string_view name) { return text::lossy_utf8(name); }

// Places entries below one root. Every folder on an entry's way is a real
// folder the writer made or found: a link there is refused rather than
// followed, so a link can never carry a later entry out.
class TreeWriter {
 public:
  explicit TreeWriter(fs::path root) : root_(std::move(root)) { platform::create_directories(root_); }

  void directory(std::string_view name) {
    const Parts parts = parts_of(name);
    // A name such as "./" stands for the root itself, which the constructor already made.
    if (parts.empty()) return;
    platform::ensure_directory(place(name, parts));
  }

  // A file being unpacked. A full disk says only "No space left on device":
  // every step names the file.
  class OutFile {
   public:
    OutFile(const fs::path& path, unsigned mode) : writing_("write " + text::path_text(path)) {
      file_ = tw::context(writing_, [&] { return platform::File::create_truncated(path, mode); });
    }
    void write(std::string_view bytes) {
      tw::context(writing_, [&] { file_.write_all(bytes); });
    }
    // A step of its own, so that an error reported on closing reaches the caller with the file's
    // name.
    void close() {
      tw::context(writing_, [&] { file_.close(); });
    }

   private:
    std::string writing_;
    platform::File file_;
  };

  OutFile file(std::string_view name, unsigned mode) { return OutFile(place(name, parts_of(name)), file_mode(mode)); }

  void symlink(std::string_view name, std::string_view target) {
    const Parts parts = parts_of(name);
    // Tested before place makes any folder, so a refused link leaves nothing behind. place must
    // still run afterwards, as it refuses a name that has no parts.
    if (!link_stays_inside(parts, target))
      throw Error(fmt::format("archive link {} points outside the folder", shown(name)));
    const fs::path at = place(name, parts);
    std::error_code ec;
    fs::create_symlink(fs::path(std::string(target)), at, ec);
    if (ec) throw sys_error(ec.value());
  }

  // The target is read from the archive's root, not from the link's folder, and goes through the
  // same checks as any entry name.
  void hardlink(std::string_view name, std::string_view target_name) {
    const Parts target = parts_of(target_name);
    const fs::path from = place(target_name, target);
    // The target must have been unpacked by an earlier entry. A symbolic link or a folder is
    // refused as well.
    if (platform::node_info(from).kind != platform::NodeKind::file)
      throw Error(fmt::format("archive link {} does not name an unpacked file", shown(name)));
    const fs::path at = place(name, parts_of(name));
    std::error_code ec;
    fs::create_hard_link(from, at, ec);
    if (ec) throw sys_error(ec.value());
  }

  // Owner may always read and write; set-id and sticky bits never survive.
  static unsigned file_mode(unsigned mode) { return (mode & 0777) | 0600; }

 private:
  Parts parts_of(std::string_view name) const {
    Parts parts = split(name);
    // A NUL byte is refused because a system call would end the path there, making it differ from
    // the name checked here.
    bool escapes = name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos;
    // A ".." part is refused wherever it stands, even in "a/../b", which would end up inside the
    // folder.
    for (const auto& p : parts) escapes = escapes || p == "..";
    if (escapes)
      throw Error(fmt::format("archive entry {} is outside the folder", shown(name)));
    return parts;
  }

  // The entry's path, its folders made; refuses a link or file on the way.
  fs::path place(std::string_view name, const Parts& parts) const {
    if (parts.empty()) throw Error(fmt::format("archive entry {} is outside the folder", shown(name)));
    fs::path at = root_;
    // For "jdk/bin/java" this checks and makes "jdk", then "jdk/bin". The last part is left to the
    // caller, who creates it.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      at /= parts[i];
      if (platform::node_info(at).kind == platform::NodeKind::link)
        throw Error(fmt::format("archive entry {} leads through a link", shown(name)));
      platform::ensure_directory(at);
    }
    return at / parts.back();
  }

  // Relative, and climbing only at its start and no higher than the root:
  // a ".." after a named part could climb out of a folder that a link put
  // elsewhere.
  static bool link_stays_inside(const Parts& name, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
    // For a link "jdk/lib/a" the depth is 2: the target "../../x" uses it up and passes, while
    // "../../../x" meets depth 0 and is refused.
    std::size_t depth = name.size() - 1;  // folders above the link
    bool descended = false;
    for (const auto& p : split(target)) {
      if (p != "..") {
        descended = true;
        continue;
      }
      if (descended || depth == 0) return false;
      --depth;
    }
    return true;
  }

  fs::path root_;
};

void unpack_tar_gz(const fs::path& archive_path, TreeWriter& out) {
  // The reader is freed on every way out, including the throws below.
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) throw Error("cannot start the archive reader");
  // Takes the reader's own text first, then its error number. It must be called while the reader
  // still exists, since both come from it.
  auto fail = [&] {
    const char* why = archive_error_string(a.get());
    const int err = archive_errno(a.get());
    if (why) return Error(why);
    return err > 0 ? sys_error(err) : Error("unreadable archive");
  };
  // Just gzip and tar are switched on, so the other formats libarchive knows are not accepted.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) throw fail();
  std::vector<char> buf(64 * 1024);
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // The library's codes fall as they get worse: a warning still yields a usable entry, and
    // anything below it ends the unpacking.
    if (r < ARCHIVE_WARN) throw fail();
    const char* raw = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which parts_of refuses.
    const std::string name = raw ? raw : "";
    // Asked before the file type, because a tar hard link can look like a regular file without
    // data and would be unpacked empty.
    if (const char* link = archive_entry_hardlink(entry)) {
      out.hardlink(name, link);
      continue;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        out.directory(name);
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        out.symlink(name, target ? target : "");
        break;
      }
      case AE_IFREG: {
        auto file = out.file(name, static_cast<unsigned>(archive_entry_perm(entry)));
        while (true) {
          const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
          // Stricter than for headers: a warning is negative too and fails here.
          if (n < 0) throw fail();
          if (n == 0) break;
          file.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        }
        file.close();
        break;
      }
      default:
        throw Error(fmt::format("archive entry {} is not a file, folder or link", shown(name)));
    }
  }
}

Error zip_failure(zip_error_t* e) { return Error(zip_error_strerror(e)); }

void unpack_zip(const fs::path& archive_path, TreeWriter& out) {
  int code = 0;
  zip_t* raw = zip_open(archive_path.c_str(), ZIP_RDONLY, &code);
  if (!raw) {
    // No archive object exists after a failed open, so the message is made from the bare code. The
    // Error is built before zip_error_fini, which may free the text.
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    Error err = zip_failure(&e);
    zip_error_fini(&e);
    throw err;
  }
  // Discarding closes the archive without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> z(raw, zip_discard);
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::vector<char> buf(64 * 1024);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Raw asks for the name's bytes as stored, without conversion to another encoding.
    const char* raw_name = zip_get_name(z.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) throw zip_failure(zip_get_error(z.get()));
    const std::string name = raw_name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z.get(), index, 0, &opsys, &attributes) != 0)
      throw zip_failure(zip_get_error(z.get()));
    // Entries made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0x81ED, octal
    // 100755, a regular file with mode 755. Others get plain 0644.
    const unsigned mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0644;
    // Either sign is enough: a trailing slash from any system, or the folder type in a Unix mode.
    if ((!name.empty() && name.back() == '/') || (opsys == ZIP_OPSYS_UNIX && S_ISDIR(mode))) {
      out.directory(name);
      continue;
    }
    // Declared after the archive handle, so it is closed before the archive is discarded.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z.get(), index, 0), zip_fclose);
    if (!in) throw zip_failure(zip_get_error(z.get()));
    auto read_all = [&](auto&& take) {
      while (true) {
        const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
        if (n < 0) throw zip_failure(zip_file_get_error(in.get()));
        if (n == 0) break;
        take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      }
    };
    // A ZIP stores a symbolic link's target as the entry's content, so it is read like a file's
    // data.
    if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(mode)) {
      std::string target;
      read_all([&](std::string_view chunk) {
        // Tested before appending, so the target never grows beyond 4096 bytes however large the
        // entry is.
        if (target.size() + chunk.size() > 4096) throw Error(fmt::format("archive link {} is too long", shown(name)));
        target += chunk;
      });
      out.symlink(name, target);
      continue;
    }
    // A Unix mode without type bits is taken as a regular file; a device, pipe or socket is
    // refused.
    if (opsys == ZIP_OPSYS_UNIX && (mode & S_IFMT) != 0 && !S_ISREG(mode))
      throw Error(fmt::format("archive entry {} is not a file, folder or link", shown(name)));
    auto file = out.file(name, mode);
    read_all([&](std::string_view chunk) { file.write(chunk); });
    file.close();
  }
}

// Case matters and the last dot decides: "a.tar.zip" is a ZIP, while "a.ZIP" and a bare ".zip" are
// read as tar.gz.
bool is_zip_name(const fs::path& archive) {
  const std::string name = archive.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "zip";
}

}  // namespace

void unpack_java_archive(const fs::path& archive, const fs::path& folder) {
  TreeWriter out(folder);
  if (is_zip_name(archive)) {
    unpack_zip(archive, out);
  } else {
    unpack_tar_gz(archive, out);
  }
}

}  // namespace tw::java
