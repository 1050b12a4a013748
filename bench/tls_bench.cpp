// CPU of the launcher's HTTP client per new TLS connection: nginx over TLS
// and HTTP/2 on 127.0.0.1 answers one small file under many host names,
// each name its own connection (and TLS handshake), all on one client as in
// the launcher. Prints the process's CPU per connection, which includes
// loading the system's CA store wherever the client does it.
// Run: tw_bench_tls [connections]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http/client.hpp"
#include "support/fixtures.hpp"
#include "support/local_nginx.hpp"

namespace {

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  tw::test::TempDir root("tw-bench-tls");
  tw::test::write_file(root / "www/small.txt", "small");
  std::vector<std::string> names;
  for (int i = 0; i < connections; ++i) names.push_back(fmt::format("h{}.example", i));
  tw::test::LocalNginx nginx(root / "www", root / "nginx", tw::test::NginxOptions{.http2 = true, .names = names});

  tw::http::ClientOptions options;
  options.extra_ca_file = nginx.ca_file();
  for (const auto& n : names) options.loopback_hosts.emplace_back(n, static_cast<std::uint16_t>(nginx.port()));
  const auto client = tw::http::http_client(options);

  // One request first, so the client's own set-up is not counted.
  tw::http::Request warm;
  warm.url = nginx.base_url() + "/small.txt";
  client.send_blocking(warm);

  const double c0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  int ok = 0;
  for (const auto& n : names) {
    tw::http::Request r;
    r.url = fmt::format("https://{}/small.txt", n);
    if (client.send_blocking(r).status == 200) ++ok;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - c0;
  fmt::print("{} new TLS connections ({} answered 200): {:.3f} s wall, {:.3f} s CPU, {:.2f} ms CPU each\n",
             connections, ok, wall, cpu, cpu * 1000 / connections);
  return ok == connections ? 0 : 1;
}
