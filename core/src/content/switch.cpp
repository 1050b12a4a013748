#include "content/switch.hpp"

#include "base/error.hpp"
#include "mods/content_files.hpp"
#include "platform/fs.hpp"

namespace tw::content {

namespace fs = std::filesystem;

std::string_view base_name(std::string_view file_name) {
  if (file_name.ends_with(mods::kDisabledSuffix)) file_name.remove_suffix(mods::kDisabledSuffix.size());
  return file_name;
}

std::string set_content_file_enabled(const fs::path& instance_dir, instance::ContentKind kind,
                                     std::string_view file_name, bool enabled) {
  const std::string base(base_name(file_name));
  mods::check_file_name(base);
  std::string wanted = enabled ? base : base + std::string(mods::kDisabledSuffix);
  if (wanted == file_name) return wanted;
  const fs::path folder = instance_dir / mods::kind_folder(kind);
  tw::context(fmt::format("rename {}", file_name),
              [&] { platform::rename_replace(folder / std::string(file_name), folder / wanted); });
  return wanted;
}

}  // namespace tw::content
