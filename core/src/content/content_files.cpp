#include "content/content_files.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/error.hpp"
#include "content/folder_views.hpp"
#include "files/data_dir.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::content {

std::string_view kind_folder(instance::ContentKind kind) {
  switch (kind) {
    case instance::ContentKind::mod: return "mods";
    case instance::ContentKind::resourcepack: return "resourcepacks";
    case instance::ContentKind::shader: return "shaderpacks";
  }
  return "mods";
}

void check_file_name(std::string_view name) {
  if (!files::is_plain_file_name(name)) throw make_error("bad file name: {}", name);
}

std::string_view base_name(std::string_view file_name) {
  if (file_name.ends_with(kDisabledSuffix)) file_name.remove_suffix(kDisabledSuffix.size());
  return file_name;
}

std::string content_key(instance::ContentKind kind, std::string_view file_name) {
  return fmt::format("{}/{}", kind_folder(kind), base_name(file_name));
}

bool is_content_entry(instance::ContentKind kind, const std::string& path, std::string_view name,
                      platform::NodeKind node) {
  const std::string_view base = base_name(name);
  if (node == platform::NodeKind::directory) return !base.empty() && is_folder_pack(kind, std::filesystem::path(path));
  if (node != platform::NodeKind::file) return false;
  const std::string_view ext = kind == instance::ContentKind::mod ? ".jar" : ".zip";
  if (base.size() < 4 || !base.ends_with(ext)) return false;
  return kind != instance::ContentKind::mod || !files::is_launcher_jar(name);
}

bool content_file_present(const std::filesystem::path& instance_dir, std::string_view key) {
  const auto slash = key.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = key.substr(0, slash);
  const std::string name(key.substr(slash + 1));
  if (!files::is_plain_file_name(name)) return false;
  for (const instance::ContentKind kind :
       {instance::ContentKind::mod, instance::ContentKind::resourcepack, instance::ContentKind::shader}) {
    if (kind_folder(kind) != folder) continue;
    const std::string prefix = (instance_dir / folder).native() + "/";
    for (const std::string& file : {name, name + std::string(kDisabledSuffix)}) {
      const std::string path = prefix + file;
      if (is_content_entry(kind, path, file, platform::node_info(path).kind)) return true;
    }
  }
  return false;
}

namespace {

bool absent(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

// Known absent under both names, in a folder of its kind that is missing or
// a real folder.
bool content_file_absent(const std::filesystem::path& instance_dir, std::string_view key) {
  const auto slash = key.find('/');
  if (slash == std::string_view::npos || slash == 0 || key.find('/', slash + 1) != std::string_view::npos) return false;
  const std::string_view name = key.substr(slash + 1);
  if (!files::is_plain_file_name(name)) return false;
  const std::filesystem::path folder = instance_dir / std::string(key.substr(0, slash));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  return absent(folder / std::string(name)) && absent(folder / (std::string(name) + std::string(kDisabledSuffix)));
}

}  // namespace

bool drop_unplaced_entries(instance::RecordLocks& locks, const std::filesystem::path& data_root,
                           std::string_view id) noexcept {
  try {
    const std::filesystem::path dir = files::instance_dir(data_root, id);
    auto held = locks.lock(id);
    instance::InstanceMeta meta = instance::read_instance_meta(dir);
    bool changed = false;
    for (auto it = meta.content.begin(); it != meta.content.end();) {
      if (!locks.content_planned(id, it->first) && content_file_absent(dir, it->first)) {
        meta.hash_cache.erase(it->first);
        it = meta.content.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    if (changed) instance::write_instance_meta(dir, meta);
    return changed;
  } catch (...) {
    return false;
  }
}

std::string_view frozen_name_key(std::string_view file_name) {
  while (file_name.ends_with(kDisabledSuffix)) file_name.remove_suffix(kDisabledSuffix.size());
  return file_name;
}

bool is_folder_pack(instance::ContentKind kind, const std::filesystem::path& path) {
  using platform::NodeKind;
  if (kind == instance::ContentKind::mod || platform::node_info(path).kind != NodeKind::directory) return false;
  if (kind == instance::ContentKind::resourcepack) return platform::node_info(path / "pack.mcmeta").kind == NodeKind::file;
  return platform::node_info(path / "shaders").kind == NodeKind::directory;
}

void remove_content_file(const std::filesystem::path& instance_dir, instance::InstanceMeta& meta,
                         instance::ContentKind kind, std::string_view file_name) {
  check_file_name(file_name);
  const std::filesystem::path path = instance_dir / kind_folder(kind) / std::string(file_name);
  if (is_folder_pack(kind, path)) {
    // A whole folder of someone's work: one move the user can undo, and no
    // walk through what it holds.
    recycle_instance_file(instance_dir, kind_folder(kind), std::string(file_name));
  } else {
    errno = 0;
    if (!platform::remove_file(path)) throw sys_error(errno != 0 ? errno : EIO, fmt::format("remove {}", file_name));
  }
  const std::string key = content_key(kind, file_name);
  meta.content.erase(key);
  meta.hash_cache.erase(key);
}

}  // namespace tw::content
