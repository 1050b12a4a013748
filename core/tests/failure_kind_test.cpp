// A failure's kind is named where the failure happens and travels in the
// error: the HTTP client's from curl's result and the address it asked, the
// ZIP reader's from the archive library, whatever the text says.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

std::string wire(const std::optional<Failure>& failure) {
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
    EXPECT_EQ(wire(e.failure()), c.failure) << c.url << ": " << e.text();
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
  EXPECT_EQ(wire(e.failure()), R"({"kind":"http_status","host":"cdn.modrinth.com","code":410,"status":"410 Gone"})")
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
  EXPECT_EQ(wire(e.failure()), R"({"kind":"proxy_unreachable"})") << e.text();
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
    EXPECT_EQ(wire(e.failure()), R"({"kind":"not_a_zip","file":"x.zip"})") << e.text();
  }
  // Other failures of the reader are of no kind.
  const fs::path folder = dir / "My Packs";
  EXPECT_EQ(wire(error_of([&] { files::RegularFile::open(folder); }).failure()), "none");
}

// The facts stay with the error through every context added above it, and
// an error of no kind never gets one, whatever its words.
TEST(FailureKind, ContextKeepsTheKindAndWordsNeverMakeOne) {
  Error e = Error("Not a zip archive").with_failure({.kind = FailureKind::not_a_zip, .file = "x.zip"});
  e.add_context("read /home/u/My Packs/x.zip").add_context("import failed");
  EXPECT_EQ(wire(e.failure()), R"({"kind":"not_a_zip","file":"x.zip"})");
  const std::string texts[] = {
      "download failed: https://cdn.modrinth.com/x: Failed to connect to cdn.modrinth.com port 443: Couldn't connect",
      "read /home/u/My Packs/x.zip: Not a zip archive",
      "install failed: unknown Minecraft version 9.99",
  };
  for (const std::string& text : texts) EXPECT_EQ(wire(Error(text).failure()), "none") << text;
}

}  // namespace
}  // namespace tw
