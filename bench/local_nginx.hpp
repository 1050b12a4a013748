#pragma once
// A real static web server for the benchmarks: Debian's nginx, started on a
// free 127.0.0.1 port with a configuration written to a temporary folder and
// serving a folder of files; stopped (and waited for) when this goes. Its
// workers are other processes, so neither their time nor their memory is
// counted as the benchmark's own.

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pwd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tw::bench {

class LocalNginx {
 public:
  // Serves `root` (its files by their paths below it, or with ".body" added); `work` holds the
  // configuration, the pid file, the logs and nginx's temporary folders.
  LocalNginx(const std::filesystem::path& root, const std::filesystem::path& work, int workers = 4) {
    namespace fs = std::filesystem;
    const char* program = std::getenv("TW_NGINX");
    const std::string nginx = program != nullptr ? program : "/usr/sbin/nginx";
    if (::access(nginx.c_str(), X_OK) != 0)
      throw std::runtime_error(nginx + " is missing: install nginx-light (scripts/deps)");
    fs::create_directories(work);
    port_ = free_port();
    std::string user;
    // Run as root, nginx would hand its workers to "nobody", who may not read
    // a private temporary folder.
    if (::geteuid() == 0) {
      if (const passwd* pw = ::getpwuid(0)) user = fmt::format("user {};\n", pw->pw_name);
    }
    const std::string w = work.native();
    const std::string conf = fmt::format(
        "{user}worker_processes {workers};\n"
        "pid {w}/nginx.pid;\n"
        "error_log {w}/error.log warn;\n"
        "events {{ worker_connections 1024; }}\n"
        "http {{\n"
        "  access_log off;\n"
        "  default_type application/octet-stream;\n"
        "  sendfile on;\n"
        "  tcp_nopush on;\n"
        "  keepalive_requests 1000000;\n"
        "  keepalive_timeout 60s;\n"
        "  open_file_cache max=10000 inactive=60s;\n"
        "  client_body_temp_path {w}/body;\n"
        "  proxy_temp_path {w}/proxy;\n"
        "  fastcgi_temp_path {w}/fastcgi;\n"
        "  uwsgi_temp_path {w}/uwsgi;\n"
        "  scgi_temp_path {w}/scgi;\n"
        "  server {{\n"
        "    listen 127.0.0.1:{port};\n"
        "    root {root};\n"
        "    location / {{ try_files $uri $uri.body =404; }}\n"
        "  }}\n"
        "}}\n",
        fmt::arg("user", user), fmt::arg("workers", workers), fmt::arg("w", w), fmt::arg("port", port_),
        fmt::arg("root", root.native()));
    {
      std::ofstream out(work / "nginx.conf");
      out << conf;
    }
    const std::string conf_path = (work / "nginx.conf").native();
    const std::string error_log = (work / "error.log").native();
    std::vector<std::string> args = {nginx, "-p", w, "-c", conf_path, "-e", error_log, "-g", "daemon off;"};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Gone with the benchmark even when it dies without unwinding.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      std::_Exit(127);
    }
    // Ready once it accepts a connection.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("nginx did not start; see " + error_log);
      }
      if (std::chrono::steady_clock::now() > give_up) {
        stop();
        throw std::runtime_error("nginx did not listen; see " + error_log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~LocalNginx() { stop(); }
  LocalNginx(const LocalNginx&) = delete;
  LocalNginx& operator=(const LocalNginx&) = delete;

  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  pid_t pid() const { return pid_; }

 private:
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
  }

  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);  // the master stops its workers
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tw::bench
