// A failure's kind is named where the failure happens and travels in the
// error: the HTTP client's from curl's result and the address it asked, the
// ZIP reader's from the archive library, whatever the text says.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "base/error.hpp"
#include "download/engine.hpp"
#include "files/zip_reader.hpp"
#include "http/client.hpp"
#include "record/record.hpp"
#include "report/failure.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/fake_tcp.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::FakeHttpServer;
using test::Reply;

template <class F>
Error error_of(F&& f) {
  return test::thrown_error(std::forward<F>(f));
}

std::string wire(const Error& e) {
  const std::optional<FailureClass> failure = failure_of(e);
  return failure ? record::write_json(*failure) : std::string("none");
}

using test::NoProxy;

TEST(FailureKind, TheHttpClientNamesTheKindOfEachFailureWithItsHost) {
  NoProxy no_proxy;
  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.url("/x");
  }
  FakeHttpServer plain;
  plain.fault("GET", "/drop", Fault::close());
  plain.fault("GET", "/slow", Fault::delay(std::chrono::seconds(60)));
  test::FakeHttpsServer untrusted;
  untrusted.route("GET", "/secure", Reply::text("sealed"));
  // A server that answers every connection with bytes of no protocol.
  test::FakeTcpServer garbage([](int fd) {
    (void)test::FakeTcpServer::read_n(fd, 1);
    test::FakeTcpServer::write(fd, std::string(64, '\x17'));
  });
  const std::string plain_port = std::to_string(plain.port());

  struct Case {
    std::string url;
    std::string failure;
  } cases[] = {
      {closed, R"({"kind":"unreachable","host":"127.0.0.1"})"},
      {plain.url("/missing"), R"({"kind":"http_status","host":"127.0.0.1","code":404,"status":"404 Not Found"})"},
      {plain.url("/drop"), R"({"kind":"broke_off","host":"127.0.0.1"})"},
      {plain.url("/slow"), R"({"kind":"timed_out","host":"127.0.0.1"})"},
      {untrusted.url("/secure"), R"({"kind":"insecure","host":"127.0.0.1"})"},
      // TLS spoken to a plain HTTP server, and to one that sends garbage.
      {"https://127.0.0.1:" + plain_port + "/x", R"({"kind":"insecure","host":"127.0.0.1"})"},
      {"https://" + garbage.address() + "/x", R"({"kind":"insecure","host":"127.0.0.1"})"},
  };
  http::ClientOptions options;
  options.request_timeout = std::chrono::seconds(2);
  const http::HttpClient client = http::http_client(options);
  for (const Case& c : cases) {
    const Error e = error_of([&] { test::run_awaitable(client.get_text(c.url)); });
    EXPECT_EQ(wire(e), c.failure) << c.url << ": " << e.text();
    EXPECT_TRUE(e.text().starts_with("GET " + c.url + ": ")) << e.text();
  }
}

TEST(FailureKind, AStatusNamesTheHostOfTheAddressAskedThroughTheDownloadEngine) {
  NoProxy no_proxy;
  test::FakeHttpsServer server({"cdn.modrinth.com"});
  server.route("GET", "/gone", Reply::text("gone", 410));
  http::ClientOptions options;
  options.extra_ca_file = server.ca_file();
  options.loopback_hosts = {{"cdn.modrinth.com", static_cast<std::uint16_t>(server.port())}};
  const http::HttpClient client = http::http_client(options);
  const Error e = error_of([&] {
    test::run_awaitable(download::fetch_bytes(client, "https://cdn.modrinth.com/gone", download::Attempts::one));
  });
  EXPECT_EQ(wire(e), R"({"kind":"http_status","host":"cdn.modrinth.com","code":410,"status":"410 Gone"})")
      << e.text();
}

TEST(FailureKind, AProxyThatCannotBeReachedIsTheProxysFailure) {
  std::string closed;
  {
    FakeHttpServer gone;
    closed = "http://127.0.0.1:" + std::to_string(gone.port());
  }
  NoProxy no_proxy;
  test::ScopedEnv proxy{"https_proxy", closed}, none{"no_proxy", std::nullopt}, none_upper{"NO_PROXY", std::nullopt};
  const Error e = error_of([&] { test::run_awaitable(http::http_client().get_text("https://api.example.org/x")); });
  EXPECT_EQ(wire(e), R"({"kind":"proxy_unreachable"})") << e.text();
}

// A folder with a space on the way to a file that is no archive: the kind
// and the file's name come from the reader, the path is only in the text.
TEST(FailureKind, AFileThatIsNoZipKeepsItsKindWhateverItsPath) {
  test::TempDir dir;
  for (const std::string folder : {"My Packs", "a/b c/d", "port 1", "x: Not a zip archive"}) {
    const fs::path file = dir / folder / "x.zip";
    test::write_file(file, "no archive at all");
    const Error e = error_of([&] {
      tw::context("read " + file.string(), [&] { return files::ZipReader(files::RegularFile::open(file)); });
    });
    EXPECT_EQ(e.text(), "read " + file.string() + ": Not a zip archive");
    EXPECT_EQ(wire(e), R"({"kind":"not_a_zip","file":"x.zip"})") << e.text();
  }
  // Other failures of the reader are of no kind.
  const fs::path folder = dir / "My Packs";
  EXPECT_EQ(wire(error_of([&] { files::RegularFile::open(folder); })), "none");
}

// The facts stay with the error through every context added above it, and
// an error of no kind never gets one, whatever its words.
TEST(FailureKind, ContextKeepsTheKindAndWordsNeverMakeOne) {
  Error e = Error("Not a zip archive", ErrorKind::not_a_zip).with_file("x.zip");
  e.add_context("read /home/u/My Packs/x.zip").add_context("import failed");
  EXPECT_EQ(wire(e), R"({"kind":"not_a_zip","file":"x.zip"})");
  const std::string texts[] = {
      "download failed: https://cdn.modrinth.com/x: Failed to connect to cdn.modrinth.com port 443: Couldn't connect",
      "read /home/u/My Packs/x.zip: Not a zip archive",
      "install failed: unknown Minecraft version 9.99",
  };
  for (const std::string& text : texts) EXPECT_EQ(wire(Error(text)), "none") << text;
}

// Every kind with the facts its thrower gives it, and its form on the wire:
// the page words exactly these kinds, and no other kind ever reaches it.
TEST(FailureKind, EachKindGivesItsWireFormOrNone) {
  struct Case {
    Error error;
    std::string wire;
  } cases[] = {
      {Error("x"), "none"},
      {sys_error(ENOENT, "read /a"), "none"},
      {Error("x", ErrorKind::parse), "none"},
      {Error("x", ErrorKind::cancelled), "none"},
      {Error("x", ErrorKind::install_changed), "none"},
      {Error("x", ErrorKind::http_send), "none"},
      {Error("x", ErrorKind::unreachable).with_host("a.example"), R"({"kind":"unreachable","host":"a.example"})"},
      {Error("x", ErrorKind::timed_out).with_host("a.example"), R"({"kind":"timed_out","host":"a.example"})"},
      {Error("x", ErrorKind::broke_off).with_host("a.example").mark_in_reply(),
       R"({"kind":"broke_off","host":"a.example"})"},
      {Error("x", ErrorKind::insecure).with_host("a.example"), R"({"kind":"insecure","host":"a.example"})"},
      {Error("x", ErrorKind::proxy_unreachable), R"({"kind":"proxy_unreachable"})"},
      {Error("x", ErrorKind::proxy_refused).with_host("a.example").with_status(407),
       R"({"kind":"proxy_refused","host":"a.example","code":407})"},
      {Error("x", ErrorKind::http_status).with_status(404, "404 Not Found").with_host("a.example"),
       R"({"kind":"http_status","host":"a.example","code":404,"status":"404 Not Found"})"},
      {Error("x", ErrorKind::http_status).with_status(503, "503 Service Unavailable").with_host(std::nullopt),
       R"({"kind":"http_status","code":503,"status":"503 Service Unavailable"})"},
      {Error("x", ErrorKind::http_body).mark_in_reply(), "none"},
      {Error("x", ErrorKind::http_decode), "none"},
      {Error("x", ErrorKind::unknown_version).with_version("9.99"), R"({"kind":"unknown_version","version":"9.99"})"},
      {Error("x", ErrorKind::no_java).with_java("21").with_system("linux x64"),
       R"({"kind":"no_java","java":"21","system":"linux x64"})"},
      {Error("x", ErrorKind::not_a_zip).with_file("x.zip"), R"({"kind":"not_a_zip","file":"x.zip"})"},
      {Error("x", ErrorKind::not_a_zip).with_file("client.jar").with_version("1.21"),
       R"({"kind":"not_a_zip","version":"1.21","file":"client.jar"})"},
  };
  std::set<ErrorKind> seen;
  for (const Case& c : cases) {
    seen.insert(c.error.kind());
    EXPECT_EQ(wire(c.error), c.wire) << static_cast<int>(c.error.kind());
    // As the page gets it, after context and through a told-as error.
    Error passed = c.error;
    passed.add_context("outer");
    EXPECT_EQ(wire(passed), c.wire);
    EXPECT_EQ(wire(error_told_as(std::make_exception_ptr(passed), "told")), c.wire);
    EXPECT_EQ(is_player_failure(c.error.kind()), c.wire != "none");
  }
  for (int k = 0; k <= static_cast<int>(ErrorKind::not_a_zip); ++k)
    EXPECT_TRUE(seen.contains(static_cast<ErrorKind>(k))) << "no case for kind " << k;
}

// A told-as error keeps a kind the page words, with its facts; any other it
// leaves behind, as it leaves the system error number, so nothing reacts to
// it as to the cause.
TEST(FailureKind, AToldAsErrorKeepsOnlyAWordedKind) {
  const Error worded = error_told_as(
      std::make_exception_ptr(Error("x", ErrorKind::http_status).with_status(404, "404 Not Found").with_host("h")),
      "Could not reach the update server: x");
  EXPECT_EQ(worded.text(), "Could not reach the update server: x");
  EXPECT_EQ(worded.kind(), ErrorKind::http_status);
  EXPECT_EQ(worded.status(), 404);
  for (const Error& cause : {Error("x", ErrorKind::cancelled), sys_error(ENOSPC), Error("x", ErrorKind::install_changed)}) {
    const Error told = error_told_as(std::make_exception_ptr(cause), "told");
    EXPECT_EQ(told.kind(), ErrorKind::other) << cause.text();
    EXPECT_EQ(told.facts(), ErrorFacts{}) << cause.text();
  }
  EXPECT_EQ(error_told_as(std::make_exception_ptr(std::runtime_error("x")), "told").kind(), ErrorKind::other);
  EXPECT_EQ(error_told_as(nullptr, "told").text(), "told");
}

// What the callers that react to a group ask: a failure to send, or one in
// a reply that came (the service was reached).
TEST(FailureKind, TheGroupsOfTransportFailures) {
  struct Case {
    Error error;
    bool to_send;
    bool in_reply;
  } cases[] = {
      {Error("x", ErrorKind::http_send), true, false},
      {Error("x", ErrorKind::unreachable), true, false},
      {Error("x", ErrorKind::timed_out), true, false},
      {Error("x", ErrorKind::broke_off), true, false},
      {Error("x", ErrorKind::insecure), true, false},
      {Error("x", ErrorKind::proxy_unreachable), true, false},
      {Error("x", ErrorKind::proxy_refused), true, false},
      // The reply's body broke off: the service answered.
      {Error("x", ErrorKind::broke_off).mark_in_reply(), false, true},
      {Error("x", ErrorKind::http_body), false, true},
      {Error("x", ErrorKind::http_status), false, false},
      {Error("x", ErrorKind::http_decode), false, false},
      {Error("x", ErrorKind::cancelled), false, false},
      {sys_error(EIO), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failed_to_send(c.error), c.to_send) << static_cast<int>(c.error.kind());
    EXPECT_EQ(failed_in_reply(c.error), c.in_reply) << static_cast<int>(c.error.kind());
  }
}

// A reply whose body breaks off part-way is worded as a connection that
// broke off, and still counts as a reply that came.
TEST(FailureKind, ABodyThatBreaksOffIsWordedAndCountsAsAReply) {
  NoProxy no_proxy;
  auto server = std::make_unique<FakeHttpServer>();
  server->route("GET", "/cut", Reply::text(std::string(1000, 'x')));
  server->fault("GET", "/cut", Fault::stall(10));
  const std::string url = server->url("/cut");
  const http::HttpClient client = http::http_client();
  auto result = std::async(std::launch::async, [&] {
    return error_of([&] { test::run_awaitable(client.get_text(url)); });
  });
  ASSERT_TRUE(server->wait_for_requests(1));
  server.reset();  // the stalled reply ends: 10 of 1000 bytes sent
  const Error e = result.get();
  EXPECT_EQ(wire(e), R"({"kind":"broke_off","host":"127.0.0.1"})") << e.text();
  EXPECT_TRUE(failed_in_reply(e)) << e.text();
  EXPECT_FALSE(failed_to_send(e)) << e.text();
}

}  // namespace
}  // namespace tw
