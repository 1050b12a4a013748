/*
 * Checks that failure_class sorts the text of a failure into a kind with a few facts, such as the
 * host or the status code, and gives nothing for other texts. The first test compares the written
 * JSON of the result with the expected bytes. The second holds texts that share words with network
 * failures but do not have the shape of one.
 */
#include "report/failure.hpp"

#include <gtest/gtest.h>

#include "record/record.hpp"

namespace {

using tw::report::failure_class;

struct Case {
  const char* text;
  // Compared as written text, so the order of the keys counts, and a fact that is not known must
  // be left out and not written as null.
  const char* failure;  // the class as the page reads it
};

TEST(FailureClass, KnownFailuresGetTheirKindAndFacts) {
  // The host comes from the address in the text, in lower case and without its port:
  // API.Modrinth.com:443 gives api.modrinth.com. A text without an address gives no host, even
  // where it names one, and a proxy that cannot be resolved gives none because the host of the
  // request is not what failed. A version is given for a jar in the versions folder, but not for a
  // zip in Downloads.
  const Case cases[] = {
      {"download failed: https://resources.download.minecraft.net/f6/f6a1: Failed to connect to "
       "resources.download.minecraft.net port 443 after 0 ms: Couldn't connect to server",
       R"({"kind":"unreachable","host":"resources.download.minecraft.net"})"},
      {"download failed: https://piston-data.mojang.com/v1/x.jar: Empty reply from server",
       R"({"kind":"broke_off","host":"piston-data.mojang.com"})"},
      {"https://meta.fabricmc.net/v2/versions/loader/9.9/0.1/profile/json: HTTP status client error (404 Not Found) "
       "for url (https://meta.fabricmc.net/v2/versions/loader/9.9/0.1/profile/json)",
       R"({"kind":"http_status","host":"meta.fabricmc.net","code":404,"status":"404 Not Found"})"},
      {"request failed: https://api.modrinth.com/v2/search: HTTP status server error (503 Service Unavailable) for url "
       "(https://api.modrinth.com/v2/search)",
       R"({"kind":"http_status","host":"api.modrinth.com","code":503,"status":"503 Service Unavailable"})"},
      {"GET https://api.modrinth.com/v2/x: HTTP 429 Too Many Requests",
       R"({"kind":"http_status","host":"api.modrinth.com","code":429,"status":"429 Too Many Requests"})"},
      {"Could not resolve host: api.modrinth.com", R"({"kind":"unreachable"})"},
      {"download failed: https://a.example/x: Timeout was reached", R"({"kind":"timed_out","host":"a.example"})"},
      {"GET https://API.Modrinth.com:443/v2/project/sodium: Operation timed out after 30001 milliseconds with 0 bytes "
       "received",
       R"({"kind":"timed_out","host":"api.modrinth.com"})"},
      {"download failed: https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar: transfer closed with 12345 bytes "
       "remaining to read",
       R"({"kind":"broke_off","host":"cdn.modrinth.com"})"},
      {"GET https://api.modrinth.com/v2/tag/game_version: Recv failure: Connection reset by peer",
       R"({"kind":"broke_off","host":"api.modrinth.com"})"},
      {"GET https://api.modrinth.com/v2/search: SSL certificate problem: unable to get local issuer certificate",
       R"({"kind":"insecure","host":"api.modrinth.com"})"},
      {"download failed: https://piston-data.mojang.com/v1/x.jar: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection "
       "to piston-data.mojang.com:443",
       R"({"kind":"insecure","host":"piston-data.mojang.com"})"},
      {"download failed: https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar: CONNECT tunnel failed, response "
       "502",
       R"({"kind":"proxy_refused","host":"cdn.modrinth.com","code":502})"},
      {"GET https://api.modrinth.com/v2/search: Received HTTP code 407 from proxy after CONNECT",
       R"({"kind":"proxy_refused","host":"api.modrinth.com","code":407})"},
      {"GET https://api.modrinth.com/v2/search: Could not resolve proxy: proxy.lan", R"({"kind":"proxy_unreachable"})"},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", R"({"kind":"unreachable"})"},
      {"no Temurin 25 JRE for linux x64", R"({"kind":"no_java","java":"25","system":"linux x64"})"},
      {"read /home/u/.local/share/TarnwickClient/versions/1.21.1/1.21.1.jar: Not a zip archive",
       R"({"kind":"not_a_zip","version":"1.21.1","file":"1.21.1.jar"})"},
      {"read /home/u/Downloads/Faithful.zip: Not a zip archive", R"({"kind":"not_a_zip","file":"Faithful.zip"})"},
      {"install failed: unknown Minecraft version 9.99", R"({"kind":"unknown_version","version":"9.99"})"},
      {"GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Failed to connect to "
       "piston-meta.mojang.com port 443 after 0 ms: Couldn't connect to server",
       R"({"kind":"unreachable","host":"piston-meta.mojang.com"})"},
  };
  for (const Case& c : cases) {
    const auto failure = failure_class(c.text);
    // Has to stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(failure) << c.text;
    EXPECT_EQ(tw::record::write_json(*failure), c.failure) << c.text;
  }
}

TEST(FailureClass, OtherTextsGetNone) {
  // Words such as ssl, timed out or connection refused are not enough on their own. They may come
  // from a file name, a waiting process or the path of an address, and a wrong kind would explain
  // a failure that did not happen.
  const char* texts[] = {
      "Close the game before updating mods.",
      "The folder is gone.",
      "",
      "read /data/instances/a/tarnwick.json: No such file or directory",
      // Words of a network failure outside the shape of one: a file, a process, an archive.
      "cannot read /home/u/.local/share/TarnwickClient/instances/a/mods/sslfix-1.0.jar: Permission denied",
      "cannot read /home/u/ssl/tls-certificate.jar: Permission denied",
      "timed out waiting for the Java process",
      "unzip failed: partial file /home/u/Downloads/pack.zip",
      "connection refused by the in-game link",
      // An address whose own path reads like one, with another failure after it.
      "download failed: https://cdn.modrinth.com/data/x/ssl-timed-out.jar: the file's sha1 is not the expected one",
      // A status that is no failure.
      "GET https://a.example/x: HTTP 304 Not Modified",
  };
  // The empty text is among these and must give no result rather than throw.
  for (const char* text : texts) EXPECT_FALSE(failure_class(text)) << text;
}

}  // namespace
