// A fake `java` for tests. It expands a leading "@file" argument the way the
// Java launcher reads argument files, then:
//  - with FAKE_JAVA_RECORD set, writes a JSON record of its raw argv, the
//    expanded arguments, the argument file's mode, environment, working
//    folder, nice value, standard input and open descriptors;
//  - with FAKE_JAVA_SCRIPT set, runs that file line by line:
//      out HEX | err HEX          bytes to standard output / error
//      outfile PATH               a file's bytes to standard output
//      repeat N HEX               the bytes N times to standard output,
//                                 never held more than a megabyte at once
//      append PATH HEX            bytes appended to a file (made when missing)
//      write PATH HEX             a file replaced by the bytes
//      appendfile PATH SRC        the bytes of file SRC appended to PATH
//      sleep MS
//      waitfile PATH              until the file exists (at most 10 s)
//      ipc PATH HEX               connects to the launcher's link
//                                 (TARNWICK_IPC_PIPE), sends the secret
//                                 line and the bytes, ends its side and
//                                 writes every byte of the replies to PATH
//      exit N | signal N          end with a code or by a signal
//    Paths are relative to the working folder.
// Without a script it exits 0. Like a real Java before 19, a copy whose home
// has a release file naming an older version refuses to start when asked to
// record a class-data-sharing archive.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

extern char** environ;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The argument-file syntax of the Java launcher: white space separates,
// double or single quotes group, and inside quotes a backslash escapes the
// next character (\n \r \t \f are control characters).
std::vector<std::string> parse_arg_file(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  bool in_token = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && i + 1 < text.size()) {
        char n = text[++i];
        cur += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n == 'f' ? '\f' : n;
      } else {
        cur += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      if (in_token) out.push_back(cur);
      cur.clear();
      in_token = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_token = true;
    } else {
      cur += c;
      in_token = true;
    }
  }
  if (in_token) out.push_back(cur);
  return out;
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(tw::text::hex_digit_value(hex[i]) * 16 + tw::text::hex_digit_value(hex[i + 1]));
  return out;
}

void write_fd(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string link_target(const std::string& p) {
  char buf[4096];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void record(const std::string& path, int argc, char** argv, const std::vector<std::string>& args, int arg_file_mode) {
  nlohmann::json r;
  r["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) r["argv"].push_back(argv[i]);
  r["args"] = args;
  r["arg_file_mode"] = arg_file_mode;
  r["env"] = nlohmann::json::object();
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    auto eq = s.find('=');
    r["env"][s.substr(0, eq)] = eq == std::string::npos ? "" : s.substr(eq + 1);
  }
  char cwd[4096];
  r["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  errno = 0;
  r["nice"] = ::getpriority(PRIO_PROCESS, 0);
  r["stdin"] = link_target("/proc/self/fd/0");
  r["fds"] = nlohmann::json::array();
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) r["fds"].push_back(fd);
    }
    ::closedir(d);
  }
  // Written aside and renamed: tests wait for the record to exist and read
  // it at once, so it must never be seen half written.
  const std::string aside = std::string(path) + ".part";
  std::ofstream(aside, std::ios::binary) << r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::rename(aside.c_str(), path.c_str());
}

// The in-game client's side of the launcher link, as far as a test needs.
std::string talk_to_launcher(const std::string& requests) {
  const char* pipe = std::getenv("TARNWICK_IPC_PIPE");
  const char* secret = std::getenv("TARNWICK_IPC_SECRET");
  if (!pipe || !secret) return "no link\n";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, pipe, sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connection\n";
  write_fd(fd, std::string("{\"secret\":\"") + secret + "\"}\n" + requests);
  ::shutdown(fd, SHUT_WR);
  std::string replies;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) replies.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return replies;
}

// The major version in the release file of the home this copy sits in
// (<home>/bin/java); 0 when there is none.
int home_java_major() {
  const std::string exe = link_target("/proc/self/exe");
  const auto bin = exe.rfind('/');
  const auto home = bin == std::string::npos ? std::string::npos : exe.rfind('/', bin - 1);
  if (home == std::string::npos) return 0;
  const std::string release = read_all(exe.substr(0, home) + "/release");
  const std::string key = "JAVA_VERSION=\"";
  const auto at = release.find(key);
  if (at == std::string::npos) return 0;
  std::string version = release.substr(at + key.size());
  if (version.starts_with("1.")) version.erase(0, 2);
  return std::atoi(version.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int arg_file_mode = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i == 1 && a.size() > 1 && a[0] == '@') {
      struct stat st {};
      if (::stat(a.c_str() + 1, &st) == 0) arg_file_mode = static_cast<int>(st.st_mode & 07777);
      auto expanded = parse_arg_file(read_all(a.substr(1)));
      args.insert(args.end(), expanded.begin(), expanded.end());
    } else {
      args.push_back(a);
    }
  }
  if (const char* rec = std::getenv("FAKE_JAVA_RECORD")) record(rec, argc, argv, args, arg_file_mode);
  if (const int major = home_java_major(); major > 0 && major < 19) {
    for (const auto& a : args) {
      if (a != "-XX:+AutoCreateSharedArchive") continue;
      write_fd(2, "Unrecognized VM option 'AutoCreateSharedArchive'\nError: Could not create the Java Virtual Machine.\n");
      return 1;
    }
  }

  const char* script = std::getenv("FAKE_JAVA_SCRIPT");
  if (!script) return 0;
  std::istringstream lines(read_all(script));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string cmd, a, b;
    words >> cmd >> a >> b;
    if (cmd == "out") {
      write_fd(1, unhex(a));
    } else if (cmd == "err") {
      write_fd(2, unhex(a));
    } else if (cmd == "outfile") {
      write_fd(1, read_all(a));
    } else if (cmd == "repeat") {
      const std::string unit = unhex(b);
      const unsigned long long times = std::stoull(a);
      const unsigned long long per_block = unit.empty() ? 0 : std::max<std::size_t>(1, (1u << 20) / unit.size());
      std::string block;
      for (unsigned long long i = 0; i < std::min(times, per_block); ++i) block += unit;
      for (unsigned long long left = times; per_block && left > 0;) {
        const unsigned long long n = std::min(left, per_block);
        write_fd(1, n == per_block ? block : block.substr(0, n * unit.size()));
        left -= n;
      }
    } else if (cmd == "append" || cmd == "write") {
      std::ofstream f(a, std::ios::binary | (cmd == "append" ? std::ios::app : std::ios::trunc));
      f << unhex(b);
    } else if (cmd == "appendfile") {
      std::ofstream(a, std::ios::binary | std::ios::app) << read_all(b);
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(a)));
    } else if (cmd == "waitfile") {
      for (int i = 0; i < 1000 && ::access(a.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (cmd == "ipc") {
      std::ofstream(a, std::ios::binary) << talk_to_launcher(unhex(b));
    } else if (cmd == "exit") {
      return std::stoi(a);
    } else if (cmd == "signal") {
      int sig = std::stoi(a);
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      return 99;
    }
  }
  return 0;
}
