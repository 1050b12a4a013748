#pragma once
// What the version installer needs from the Java runtime module, which is
// built on top of the download engine and this module: turning a chosen
// java program into a `JavaInstall`, and making sure a runtime of a major
// version exists. The installer's caller supplies both.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "http/client.hpp"

namespace tw::version {

// One usable Java: the absolute path of its program and its version text.
struct JavaInstall {
  std::filesystem::path path;
  std::string version;

  bool operator==(const JavaInstall&) const = default;
};

struct JavaSource {
  // A user-chosen program; blocking (it reads the Java home), so the
  // installer runs it on the blocking pool.
  std::function<JavaInstall(const std::filesystem::path& program)> from_program;
  // A runtime of `major` in the data directory's `runtimes`, downloaded
  // when missing.
  std::function<asio::awaitable<JavaInstall>(http::HttpClient client,
                                             std::filesystem::path data_dir, std::uint32_t major)>
      install_runtime;
};

}  // namespace tw::version
