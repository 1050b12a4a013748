/*
 * Reads back how the current process was started and replaces its image with another program. The
 * arguments come from /proc, without the program name, in the form the exec step takes, which puts
 * the program's path in front again. Descriptors are only marked before the exec, so a failed exec
 * leaves them usable.
 */
#include "platform/reexec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/error.hpp"

namespace tw::platform {

namespace {

// Marks every descriptor above standard error close-on-exec: a descriptor
// opened elsewhere without the flag (a listening socket, a pipe) would
// otherwise outlive the old program.
void close_on_exec_above_stderr() {
#ifdef CLOSE_RANGE_CLOEXEC
  // When the call is absent or refused, the listing of /proc/self/fd below does the same one
  // descriptor at a time.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // The "." and ".." entries aren't numbers and drop out here; the listing's own descriptor is
    // closed by closedir.
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

RunningProgram running_program() {
  RunningProgram out;
  std::error_code ec;
  out.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw sys_error(ec.value(), "find the running program");
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) throw Error("cannot read the running program's arguments");
  // NUL-terminated arguments; the first is the program's own name.
  std::size_t at = all.find('\0');
  // Empty arguments are kept: after the name, "-a", NUL, NUL gives "-a" and "". The size check
  // stops at the last NUL, so no extra empty argument is added.
  while (at != std::string::npos && at + 1 < all.size()) {
    const std::size_t end = all.find('\0', at + 1);
    out.arguments.push_back(all.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    at = end;
  }
  return out;
}

void exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `owned`, which must not change from here until the exec.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execv(owned.front().c_str(), argv.data());
  throw sys_error(errno, "start " + owned.front());
}

}  // namespace tw::platform
