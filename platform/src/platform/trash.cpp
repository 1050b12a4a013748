#include "platform/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/env.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

struct stat lstat_or_throw(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) throw sys_error(errno);
  return st;
}

std::optional<struct stat> lstat_if(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// One folder of the trash, private to the user; an existing one must be a
// real folder (a link planted there would redirect the user's files).
void make_private_dir(const fs::path& p) {
  if (::mkdir(p.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throw sys_error(errno);
  const struct stat st = lstat_or_throw(p);
  if (!S_ISDIR(st.st_mode)) throw sys_error(ENOTDIR);
}

std::optional<fs::path> home_trash() {
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / "Trash";
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share" / "Trash";
  return std::nullopt;
}

// The top folder of the file system that holds `dir`.
fs::path mount_top(fs::path dir) {
  const dev_t dev = lstat_or_throw(dir).st_dev;
  while (dir.has_parent_path() && dir.parent_path() != dir) {
    const auto up = lstat_if(dir.parent_path());
    if (!up || up->st_dev != dev) break;
    dir = dir.parent_path();
  }
  return dir;
}

// The trash of a file system other than the home one: the shared `.Trash`
// only when it is a real folder with the sticky bit, as the layout demands.
fs::path top_trash(const fs::path& top) {
  const std::string uid = std::to_string(::getuid());
  if (auto shared = lstat_if(top / ".Trash"); shared && S_ISDIR(shared->st_mode) && (shared->st_mode & S_ISVTX)) {
    try {
      make_private_dir(top / ".Trash" / uid);
      return top / ".Trash" / uid;
    } catch (const Error&) {
      // Falls back to the per-user folder below.
    }
  }
  make_private_dir(top / (".Trash-" + uid));
  const struct stat st = lstat_or_throw(top / (".Trash-" + uid));
  if (st.st_uid != ::getuid()) throw Error("the trash folder belongs to another user");
  return top / (".Trash-" + uid);
}

// Bytes outside the unreserved set and "/" as %XX, the way file URIs
// carry them.
std::string escape_path(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno);
    }
    off += static_cast<std::size_t>(n);
  }
}

// Claims a name in the trash by creating its info file exclusively, so two
// moves of same-named items never take one name; then moves the item in.
void move_into(const fs::path& trash, const fs::path& item, const std::string& recorded_path) {
  make_private_dir(trash / "files");
  make_private_dir(trash / "info");
  const std::string base = item.filename().native();
  const std::string info_text =
      "[Trash Info]\nPath=" + escape_path(recorded_path) + "\nDeletionDate=" + deletion_date() + "\n";
  for (unsigned n = 1;; ++n) {
    const std::string name = n == 1 ? base : fmt::format("{}.{}", base, n);
    const fs::path info = trash / "info" / (name + ".trashinfo");
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw sys_error(errno);
    }
    if (lstat_if(trash / "files" / name)) {  // an item left without its info file
      ::close(fd);
      ::unlink(info.c_str());
      continue;
    }
    try {
      write_all(fd, info_text);
      if (::fsync(fd) != 0) throw sys_error(errno);
    } catch (...) {
      ::close(fd);
      ::unlink(info.c_str());
      throw;
    }
    ::close(fd);
    if (::rename(item.c_str(), (trash / "files" / name).c_str()) != 0) {
      const int err = errno;
      ::unlink(info.c_str());
      throw sys_error(err);
    }
    return;
  }
}

// `dir` with every link resolved: the folder a rename of its entries really
// acts in, and the only form in which walking up finds its mount's top.
fs::path real_dir(const fs::path& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) throw sys_error(errno);
  fs::path out(real);
  ::free(real);
  return out;
}

}  // namespace

void move_to_trash(const fs::path& path) {
  const fs::path item = fs::absolute(path).lexically_normal();
  if (!item.has_filename()) throw Error("nothing to move to the trash");
  lstat_or_throw(item);
  const fs::path parent = real_dir(item.parent_path());
  const dev_t dev = lstat_or_throw(parent).st_dev;

  if (const auto home = home_trash()) {
    std::error_code ec;
    fs::create_directories(home->parent_path(), ec);
    if (!ec) {
      make_private_dir(*home);
      if (lstat_or_throw(*home).st_dev == dev) {
        move_into(*home, item, item.native());
        return;
      }
    }
  }
  // Another file system: its own trash, with the path kept relative to its top.
  const fs::path top = mount_top(parent);
  move_into(top_trash(top), item, (parent / item.filename()).lexically_relative(top).native());
}

}  // namespace tw::platform
