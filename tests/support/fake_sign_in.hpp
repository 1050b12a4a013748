#pragma once
// Fakes for the sign-in tests: the identity platform, Xbox Live, XSTS and
// the Minecraft services on one local server, and an opener that plays the
// browser by following the authorize address back to the loopback listener.

#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "auth/redirect.hpp"
#include "auth/xbox.hpp"
#include "platform/opener.hpp"
#include "support/clock.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"

namespace tw::test {

// Serves a complete, successful chain; each route can be replaced.
struct FakeSignInServices {
  FakeHttpServer server;
  std::atomic<int> token_grants{0};

  FakeSignInServices() { defaults(); }

  // Puts every route back to its successful reply.
  void defaults() {
    server.route("POST", "/consumers/oauth2/v2.0/token", [this](const RecordedRequest&) {
      int n = ++token_grants;
      return Reply::text(R"({"token_type":"Bearer","access_token":"ms-access-)" + std::to_string(n) +
                         R"(","refresh_token":"ms-refresh-)" + std::to_string(n) + R"("})");
    });
    server.route("POST", "/user/authenticate",
                 Reply::text(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"hash-1"}]}})"));
    server.route("POST", "/xsts/authorize",
                 Reply::text(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"other"}]}})"));
    server.route("POST", "/authentication/login_with_xbox",
                 Reply::text(R"({"access_token":"mc-token","expires_in":86400})"));
    profile(R"({"id":"0af1c3d2e4","name":"Alex","skins":[{"state":"ACTIVE","url":"http://textures.example/s1"}]})");
  }

  void profile(std::string body, int status = 200) {
    server.route("GET", "/minecraft/profile", Reply::text(std::move(body), status));
  }

  http::Endpoints endpoints() const {
    http::Endpoints e;
    e.microsoft_login = e.xbox_user = e.xsts = e.minecraft_services = server.base_url();
    return e;
  }

  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
};

// Plays the browser: reads the authorize address and, on a thread of its
// own, sends the redirect to the listener with `code` and the state it
// found (or whatever `query` says), over IPv4 or IPv6.
class BrowserOpener final : public platform::Opener {
 public:
  explicit BrowserOpener(bool ipv6 = false, std::string code = "the-code") : ipv6_(ipv6), code_(std::move(code)) {}
  ~BrowserOpener() override {
    for (auto& t : threads_) t.join();
  }

  void open_url(const std::string& url) override {
    std::lock_guard lock(mu_);
    urls_.push_back(url);
    auto query = auth::redirect_query("/?" + url.substr(url.find('?') + 1));
    std::string redirect = query["redirect_uri"];
    auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    std::string target = "/?code=" + code_ + "&state=" + query["state"];
    threads_.emplace_back([this, port, target] {
      asio::io_context io;
      asio::ip::tcp::socket s(io);
      asio::error_code ec;
      auto address = ipv6_ ? asio::ip::address(asio::ip::address_v6::loopback())
                           : asio::ip::address(asio::ip::address_v4::loopback());
      s.connect({address, port}, ec);
      if (ec) return;
      std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
      asio::write(s, asio::buffer(request), ec);
      std::string reply;
      std::array<char, 4096> buf;
      for (;;) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        reply.append(buf.data(), n);
        if (ec) break;
      }
      std::lock_guard lock(mu_);
      replies_.push_back(reply);
    });
  }

  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  bool ipv6_;
  std::string code_;
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
  std::vector<std::string> replies_;
  std::vector<std::thread> threads_;
};

// A running launcher's account side: the fake services, an in-memory store
// behind its lock, the file in a temporary data directory, a manual clock.
struct AccountsBench {
  async::Runtime runtime{2, 1};
  FakeSignInServices fake;
  ManualClock clock;
  TempDir dir;
  std::mutex mu;
  auth::Store memory;
  auth::AccountLocks locks;
  auth::AccountServices services{{http::http_client(), fake.endpoints(), &clock},
                                 {[this](const std::function<void(auth::Store&)>& f) {
                                    std::lock_guard lock(mu);
                                    f(memory);
                                  },
                                  dir / "data", dir / "keys", locks},
                                 &runtime.blocking()};

  auth::Store store() {
    std::lock_guard lock(mu);
    return memory;
  }
  void set_store(auth::Store s) {
    std::lock_guard lock(mu);
    memory = std::move(s);
  }
};

// Splits a form body into its pairs, in order.
inline std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t amp = body.find('&', pos);
    std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto decoded = auth::redirect_query("/?" + pair);
    for (auto& [k, v] : decoded) out.emplace_back(k, v);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

}  // namespace tw::test
