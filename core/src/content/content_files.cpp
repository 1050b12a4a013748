#include "content/content_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "content/folder_views.hpp"
#include "files/data_dir.hpp"
#include "files/run_mark.hpp"
#include "instance/content_plan.hpp"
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
  if (name.size() > kMaxFileNameBytes)
    throw files::RefusedText(
        fmt::format("bad file name: {}…", text::escape_controls(text::cut_chars(text::lossy_utf8(name), 64))));
  if (!files::is_plain_file_name(name))
    throw files::RefusedText(fmt::format("bad file name: {}", text::escape_controls(name)));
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

namespace fs = std::filesystem;

// A name as another file system or another spelling may hold it: Unicode
// compatibility-composed and case-folded (so "Case.jar" is "case.jar" and
// "café" composed is "café" decomposed), less every trailing ".disabled" in
// any case. Bytes that are not UTF-8 are only ASCII-folded.
std::string loose_name(std::string_view name) {
  std::string out;
  const icu::Normalizer2* fold = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  if (text::is_valid_utf8(name) && name.size() < static_cast<std::size_t>(INT32_MAX))
    fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (fold != nullptr && U_SUCCESS(status)) {
    icu::StringByteSink<std::string> sink(&out);
    fold->normalizeUTF8(0, icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink, nullptr, status);
  }
  if (fold == nullptr || U_FAILURE(status)) out = text::ascii_lower(name);
  while (out.ends_with(kDisabledSuffix)) out.resize(out.size() - kDisabledSuffix.size());
  return out;
}

// What the sweep knows of one content folder of an instance.
struct FolderLook {
  bool listed = false;  // a real folder, read to its end
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::set<std::string> names;  // loose
};

// `through_link`: a link in the folder's place is followed, for a plan made
// through that link; otherwise a link is no folder here.
FolderLook look_at_folder(const fs::path& folder, bool through_link) {
  FolderLook look;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return look;
  if (S_ISLNK(st.st_mode) && (!through_link || ::stat(folder.c_str(), &st) != 0)) return look;
  if (!S_ISDIR(st.st_mode)) return look;
  look.dev = static_cast<std::uint64_t>(st.st_dev);
  look.ino = static_cast<std::uint64_t>(st.st_ino);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return look;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      look.listed = errno == 0;
      break;
    }
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") look.names.insert(loose_name(name));
  }
  ::closedir(dir);
  return look;
}

// `there`: the file came; `absent`: proven never placed; `unknown`: nothing
// proven, the plan kept for a later look; `unprovable`: nothing proven and
// nothing ever will be, so the entry stays and the plan is settled.
enum class Seen { there, absent, unknown, unprovable };

// What the sweep has looked at in one instance folder.
struct Looks {
  std::uint64_t instance_dev = 0;
  std::uint64_t instance_ino = 0;
  // By kind folder and whether a link was followed.
  std::map<std::pair<std::string, bool>, FolderLook, std::less<>> folders;
};

// Whether the file of `key` came, by any spelling of its name in its
// folder. Absence is proven where that folder is the very one the plan was
// made in; a folder moved away, replaced (an empty mount point) or
// unreadable proves nothing then. A plan whose folders are not to be found
// again (the data folder copied elsewhere: other inodes everywhere; or a
// plan that recorded no folder) is settled by the folder as it is: a
// readable folder where no name matches proves absence, anything else
// keeps the entry.
Seen planned_file(const fs::path& instance_dir, std::string_view key, const instance::PlannedEntry& plan,
                  Looks& looks) {
  const auto slash = key.find('/');
  if (slash == std::string_view::npos || slash == 0 || key.find('/', slash + 1) != std::string_view::npos)
    return Seen::unprovable;
  const std::string_view name = key.substr(slash + 1);
  if (!files::is_plain_file_name(name)) return Seen::unprovable;
  const std::pair<std::string, bool> which(key.substr(0, slash), plan.folder_link);
  auto look = looks.folders.find(which);
  if (look == looks.folders.end())
    look = looks.folders.emplace(which, look_at_folder(instance_dir / which.first, plan.folder_link)).first;
  const FolderLook& l = look->second;
  if (l.listed && l.names.contains(loose_name(name))) return Seen::there;
  const bool same_instance = plan.instance_ino == 0 ||
                             (plan.instance_dev == looks.instance_dev && plan.instance_ino == looks.instance_ino);
  if (same_instance && plan.folder_ino != 0) {
    if (!l.listed || l.dev != plan.folder_dev || l.ino != plan.folder_ino) return Seen::unknown;
    return Seen::absent;
  }
  return l.listed ? Seen::absent : Seen::unprovable;
}

}  // namespace

bool drop_unplaced_entries(instance::RecordLocks& locks, const std::filesystem::path& data_root,
                           std::string_view id) noexcept {
  try {
    const fs::path dir = files::instance_dir(data_root, id);
    auto held = locks.lock(id);
    std::vector<instance::ContentPlan> gone;
    std::set<std::string> live;  // keys this run's jobs planned
    for (auto& plan : instance::read_content_plans(dir)) {
      const files::Whose whose = files::whose_mark(plan.mark);
      if (whose == files::Whose::this_run) {
        for (const auto& [key, _] : plan.entries) live.insert(key);
      } else if (whose == files::Whose::another_run) {
        gone.push_back(std::move(plan));
      }
    }
    if (gone.empty()) return false;
    instance::InstanceMeta meta = instance::read_instance_meta(dir);
    Looks looks;
    if (struct stat st {}; ::stat(dir.c_str(), &st) == 0) {
      looks.instance_dev = static_cast<std::uint64_t>(st.st_dev);
      looks.instance_ino = static_cast<std::uint64_t>(st.st_ino);
    }
    std::vector<std::string> done;  // the marks of the plans settled here
    bool changed = false;
    for (const auto& plan : gone) {
      bool settled = true;
      for (const auto& [key, entry] : plan.entries) {
        const auto it = meta.content.find(key);
        // Written over since by someone else, or forgotten already.
        if (it == meta.content.end() || it->second.project_id != entry.project_id ||
            it->second.version_id != entry.version_id)
          continue;
        if (live.contains(key)) {
          settled = false;
          continue;
        }
        switch (planned_file(dir, key, entry, looks)) {
          case Seen::there:
          case Seen::unprovable: break;
          case Seen::unknown: settled = false; break;
          case Seen::absent:
            meta.hash_cache.erase(key);
            meta.content.erase(it);
            changed = true;
            break;
        }
      }
      if (settled) done.push_back(plan.mark);
    }
    if (changed) instance::write_instance_meta(dir, meta);
    // Only once the record no longer holds what they settle.
    for (const auto& mark : done) platform::remove_file(instance::content_plan_path(dir, mark));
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

void tw::record::Codec<tw::content::FileName>::read(Parser& p, tw::content::FileName& out) {
  std::string name;
  decode(p, name);
  tw::content::check_file_name(name);
  out = tw::content::FileName(std::move(name));
}
