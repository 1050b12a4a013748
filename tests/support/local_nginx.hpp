#pragma once
// A real static web server for tests and benchmarks: Debian's nginx, started
// on a free 127.0.0.1 port with a configuration written to a work folder and
// serving a folder of files; stopped (and waited for) when this goes. Plain
// HTTP/1.1, or HTTP/2 over TLS as the launcher's real hosts speak it, with a
// certificate from a test CA made at start (trusted through `ca_file`). Its
// workers are other processes, so neither their time nor their memory is
// counted as the caller's own.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

struct NginxOptions {
  // "listen ... ssl http2" with a fresh test CA's certificate for 127.0.0.1
  // and localhost; otherwise plain HTTP/1.1.
  bool http2 = false;
  // Host names the certificate carries besides 127.0.0.1 and localhost.
  std::vector<std::string> names;
  // When given, no folder is served: nginx listens on a port of its own for
  // each of these plain HTTP addresses ("http://127.0.0.1:PORT") and passes
  // every request on to it, so an HTTP/1.1 fake is reached over HTTP/2.
  std::vector<std::string> upstreams;
  int workers = 4;
};

class LocalNginx {
 public:
  // Serves `root` (its files by their paths below it, or with ".body" added);
  // `work` holds the configuration, the certificates, the pid file, the logs
  // and nginx's temporary folders. Throws when nginx is missing or does not
  // come up within 10 s.
  LocalNginx(const std::filesystem::path& root, const std::filesystem::path& work, NginxOptions options = {});
  ~LocalNginx();
  LocalNginx(const LocalNginx&) = delete;
  LocalNginx& operator=(const LocalNginx&) = delete;

  // "http://127.0.0.1:PORT", or "https://127.0.0.1:PORT" for HTTP/2; with
  // upstreams, the address in front of the `i`th.
  std::string base_url(std::size_t i = 0) const;
  int port(std::size_t i = 0) const { return ports_.at(i); }
  pid_t pid() const { return pid_; }
  // The test CA's certificate (HTTP/2 only; else empty).
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  void stop();

  bool tls_ = false;
  std::vector<int> ports_;
  pid_t pid_ = -1;
  std::filesystem::path ca_file_;
};

}  // namespace tw::test
