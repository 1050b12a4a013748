#pragma once
// The content management operations that code below the catalogue (the
// client's mods preparation, repair) is handed by its caller, so that it
// does not own catalogue installs.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "http/client.hpp"
#include "instance/meta.hpp"
#include "report/progress.hpp"

namespace tw::content {

class ContentInstaller {
 public:
  virtual ~ContentInstaller() = default;

  // Resolves and downloads the wanted projects (ids or slugs) with their
  // required dependencies into the kind's folder and records them in
  // `meta.content`.
  virtual asio::awaitable<std::vector<std::string>> install_modrinth_content(
      http::HttpClient client, std::filesystem::path game_dir, instance::InstanceMeta& meta,
      std::vector<std::string> wanted, std::shared_ptr<report::JobProgress> progress,
      instance::ContentKind kind, bool switch_on) = 0;

  // Deletes one file of the kind's folder and forgets its entries in the
  // record.
  virtual void remove_content_file(const std::filesystem::path& game_dir, instance::InstanceMeta& meta,
                                   instance::ContentKind kind, std::string_view file_name) = 0;
};

}  // namespace tw::content
