/*
 * Starts a real nginx as a child process on loopback ports for the life of a LocalNginx object,
 * serving either a folder or a set of proxied upstreams. The constructor does the work in order:
 * it writes the certificates if TLS is on, builds one server block per port, writes nginx.conf
 * into the work folder, forks, and returns once every port accepts a connection. Startup problems
 * come out as exceptions. The ports gathered while the configuration is built serve both the
 * readiness check and base_url, and the child's pid is what stop needs to end it.
 */
#include "support/local_nginx.hpp"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/fixtures.hpp"
#include "support/test_ca.hpp"

namespace tw::test {
namespace {

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before returning so that nginx can bind the number itself.
int free_port() {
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

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The http2 option decides TLS as well: with it the ports speak https and ca_file_ names the CA a
// client must trust, without it they speak plain http and ca_file_ stays unset.
LocalNginx::LocalNginx(const std::filesystem::path& root, const std::filesystem::path& work, NginxOptions options)
    : tls_(options.http2) {
  namespace fs = std::filesystem;
  const char* program = std::getenv("TW_NGINX");
  const std::string nginx = program != nullptr ? program : "/usr/sbin/nginx";
  if (::access(nginx.c_str(), X_OK) != 0)
    throw std::runtime_error(nginx + " is missing: install nginx-light (scripts/deps)");
  fs::create_directories(work);
  const std::string w = work.native();

  std::string tls;
  if (tls_) {
    const TestCa ca = make_test_ca(options.names);
    ca_file_ = work / "ca.pem";
    write_file(ca_file_, ca.ca_pem);
    write_file(work / "server.pem", ca.server_cert_pem);
    write_file(work / "server.key", ca.server_key_pem);
    tls = fmt::format(
        "    ssl_certificate {w}/server.pem;\n"
        "    ssl_certificate_key {w}/server.key;\n"
        "    ssl_protocols TLSv1.2 TLSv1.3;\n",
        fmt::arg("w", w));
  }
  // Each call takes a new port and appends it to ports_, so the order of calls fixes the index
  // that base_url takes. Doubled braces are fmt's escape for the single ones nginx reads.
  auto server = [&](const std::string& location) {
    const int port = free_port();
    ports_.push_back(port);
    return fmt::format(
        "  server {{\n"
        "    listen 127.0.0.1:{}{};\n"
        "{}"
        "    {}\n"
        "  }}\n",
        port, tls_ ? " ssl http2" : "", tls, location);
  };
  std::string servers;
  if (options.upstreams.empty()) {
    // A request for /a/b is answered from root/a/b, else from root/a/b.body, else with 404.
    servers = server(fmt::format("root {};\n    location / {{ try_files $uri $uri.body =404; }}", root.native()));
  } else {
    // One server per upstream, in the given order: base_url(1) leads to upstreams[1].
    for (const auto& upstream : options.upstreams) {
      // Bodies pass through as they arrive, both ways, so a fake's stalls
      // and cuts reach the client as they are; uploads up to a pack's size.
      servers += server(fmt::format(
          "client_max_body_size 256m;\n"
          "    location / {{\n"
          "      proxy_pass {};\n"
          "      proxy_http_version 1.1;\n"
          "      proxy_set_header Host $http_host;\n"
          "      proxy_set_header Connection \"\";\n"
          "      proxy_buffering off;\n"
          "      proxy_request_buffering off;\n"
          "      proxy_read_timeout 300s;\n"
          "    }}",
          upstream));
    }
  }
  std::string user;
  // Run as root, nginx would hand its workers to "nobody", who may not read
  // a private temporary folder.
  if (::geteuid() == 0) {
    if (const passwd* pw = ::getpwuid(0)) user = fmt::format("user {};\n", pw->pw_name);
  }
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
      "{servers}"
      "}}\n",
      fmt::arg("user", user), fmt::arg("workers", options.workers), fmt::arg("w", w), fmt::arg("servers", servers));
  write_file(work / "nginx.conf", conf);

  const std::string conf_path = (work / "nginx.conf").native();
  const std::string error_log = (work / "error.log").native();
  // "daemon off;" keeps the nginx master as the direct child, so pid_ is the process that stop
  // signals and waits for. With -e, errors met before the configuration is read also go to the log
  // that the exceptions name.
  std::vector<std::string> args = {nginx, "-p", w, "-c", conf_path, "-e", error_log, "-g", "daemon off;"};
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Gone with its parent even when that dies without unwinding.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails. _Exit skips the exit handlers and stdio buffers copied from
    // the parent; the parent's wait loop then sees the child end.
    std::_Exit(127);
  }
  // Ready once it accepts a connection.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto all_accept = [this] {
    for (int port : ports_)
      if (!accepts(port)) return false;
    return true;
  };
  while (!all_accept()) {
    int status = 0;
    // WNOHANG gives 0 while nginx still runs, so a rejected configuration is reported at once, not
    // after the ten seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("nginx did not start; see " + error_log);
    }
    if (std::chrono::steady_clock::now() > give_up) {
      // A constructor that throws gets no destructor call, so the child must be ended here.
      stop();
      throw std::runtime_error("nginx did not listen; see " + error_log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LocalNginx::~LocalNginx() { stop(); }

std::string LocalNginx::base_url(std::size_t i) const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", ports_.at(i));
}

// Does nothing without a child, and resets pid_ after reaping, so a second call cannot signal a
// reused pid.
void LocalNginx::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);  // the master stops its workers
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tw::test
