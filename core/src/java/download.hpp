#pragma once
// Installing a Temurin JRE of one major version from the Adoptium assets API
// into the data directory's `runtimes`, reusing a runtime that still passes
// the home test and an intact archive. A failed install removes the archive
// and the unpack folder it made; the next start removes what a killed one
// left. Every install in the process runs one at a time from the home test
// to the final move, so two installs never touch `runtimes` at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "java/discovery.hpp"
#include "java/install_parts.hpp"
#include "record/record.hpp"
#include "version/platform_profile.hpp"

namespace tw::java {

// The parts of an Adoptium asset the install reads.
struct Package {
  std::string checksum;  // SHA-256 of the archive, hex
  std::string link;
  std::string name;
  std::uint64_t size = 0;
};
TW_RECORD(Package, TW_REQ(checksum), TW_REQ(link), TW_REQ(name), TW_REQ(size))

struct Binary {
  Package package;
};
TW_RECORD(Binary, TW_REQ(package))

struct Asset {
  Binary binary;
  std::string release_name;
};
TW_RECORD(Asset, TW_REQ(binary), TW_REQ(release_name))

struct JavaDownloadOptions {
  std::string adoptium = http::Endpoints{}.adoptium;  // base address, no trailing slash
  const version::PlatformProfile* profile = &version::linux_profile();
  // Pause between attempts to move the unpacked runtime into place (an
  // indexer or scanner may hold a file in it for a moment).
  std::chrono::milliseconds move_pause{250};
};

// The runtime "temurin-<major>" in `runtimes`, downloaded and unpacked when
// it is missing or damaged. The API is asked on every call.
asio::awaitable<JavaInstall> install_java_runtime(http::HttpClient client, asio::thread_pool& pool,
                                                  std::filesystem::path data_dir, std::uint32_t major,
                                                  JavaDownloadOptions options = {});

// What the version installer asks of this module: a chosen program read as
// it is (blocking), and the runtime of a major version installed on `pool`.
version::JavaSource java_source(asio::thread_pool& pool, JavaDownloadOptions options = {});

}  // namespace tw::java
