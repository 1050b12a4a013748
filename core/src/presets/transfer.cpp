#include "presets/transfer.hpp"

#include <cstdio>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/login_names.hpp"
#include "platform/file_tree.hpp"
#include "presets/options.hpp"

namespace tw::presets {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kPartIds{"keys", "options", "config", "tarnwick", "servers"};

// Creates `rel`'s folders below `base` one by one, so none is made (or
// written into) through a link.
void make_folders(const fs::path& base, const fs::path& rel) {
  fs::path at = base;
  for (const auto& part : rel) {
    at /= part;
    platform::ensure_directory(at);
  }
}

std::uint64_t copy_tree_lazy(const fs::path& source_root, const std::function<fs::path()>& target_root,
                             const SkipTest& skip) {
  // A linked folder in the source is passed over like any other link.
  if (platform::node_info(source_root).kind != platform::NodeKind::directory) return 0;
  std::vector<fs::path> files;
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    const fs::path rel = stack.back();
    stack.pop_back();
    for (const auto& e : platform::list_directory(source_root / rel)) {
      if (e.kind == platform::NodeKind::directory) {
        stack.push_back(rel / e.name);
      } else if (e.kind == platform::NodeKind::other) {
        // A FIFO, socket or device holds no settings, and opening one could
        // block: passed over, never failing the transfer.
        std::fprintf(stderr, "settings transfer: %s is not a regular file; not copied\n",
                     text::path_text(source_root / rel / e.name).c_str());
      } else if (e.kind != platform::NodeKind::link) {
        files.push_back(rel / e.name);
      }
    }
  }
  std::uint64_t copied = 0;
  for (const auto& rel : files) {
    if (skip(rel)) continue;
    const fs::path target = target_root();
    std::error_code made;
    fs::create_directories(target, made);
    if (made) throw sys_error(made.value());
    make_folders(target, rel.parent_path());
    tw::context(fmt::format("copy {}", text::path_text(rel)),
                [&] { platform::copy_regular_file(source_root / rel, target / rel); });
    ++copied;
  }
  return copied;
}

// The backup folder, made at the first file saved. Its name holds the time
// of the call; a name taken already (another transfer in the same
// millisecond) gets a "-2", "-3", ... so no call writes into another's.
class Backup {
 public:
  explicit Backup(const fs::path& instance) : instance_(instance) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    name_ = "settings-" + std::to_string(ms < 0 ? 0 : ms);
  }

  const fs::path& folder() {
    if (!folder_.empty()) return folder_;
    const fs::path root = instance_ / ".backups";
    platform::ensure_directory(root);
    for (int n = 1;; ++n) {
      fs::path candidate = root / (n == 1 ? name_ : name_ + "-" + std::to_string(n));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        folder_ = std::move(candidate);
        return folder_;
      }
      if (ec) throw sys_error(ec.value());
    }
  }

  // Saves the instance's item `name` (a file, or a folder with everything in it).
  void save(std::string_view name) {
    const fs::path item = instance_ / name;
    const platform::NodeInfo info = platform::node_info(item);
    if (info.kind == platform::NodeKind::file) {
      platform::copy_regular_file(item, folder() / name);
      ++saved_;
    } else if (info.kind == platform::NodeKind::directory) {
      saved_ += copy_tree_lazy(item, [this, name] { return folder() / name; }, [](const fs::path&) { return false; });
    }
  }

  std::optional<std::string> shown() const {
    if (saved_ == 0) return std::nullopt;
    return text::path_text(folder_);
  }

 private:
  fs::path instance_;
  std::string name_;
  fs::path folder_;
  std::uint64_t saved_ = 0;
};

bool is_file(const fs::path& p) { return platform::node_info(p).kind == platform::NodeKind::file; }

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (ea && eb) return true;
  return !ea && !eb && ca == cb;
}

}  // namespace

bool has_login_component(const fs::path& relative) {
  return std::any_of(relative.begin(), relative.end(),
                     [](const fs::path& part) { return files::looks_like_login_data(text::path_text(part)); });
}

bool skip_config_entry(const fs::path& relative) {
  return (!relative.empty() && *relative.begin() == "tarnwick") || has_login_component(relative);
}

std::uint64_t copy_tree(const fs::path& source_root, const fs::path& target_root, const SkipTest& skip) {
  return copy_tree_lazy(source_root, [&target_root] { return target_root; }, skip);
}

TransferResult copy_setting_files(const fs::path& source, const fs::path& instance,
                                  const std::vector<std::string>& parts, std::string_view minecraft) {
  if (parts.empty()) throw Error("Pick at least one thing to copy.");
  std::set<std::string, std::less<>> chosen;
  for (const auto& p : parts) {
    if (std::find(kPartIds.begin(), kPartIds.end(), p) == kPartIds.end())
      throw Error(fmt::format("{} is not something the launcher copies", p));
    chosen.insert(p);
  }
  if (same_folder(source, instance)) throw Error("That is this instance's own folder.");
  const bool keys = chosen.contains("keys");
  const bool options = chosen.contains("options");
  const bool servers = chosen.contains("servers");
  const bool config = chosen.contains("config");
  const bool client = chosen.contains("tarnwick");

  Backup backup(instance);
  if (keys || options) backup.save("options.txt");
  if (servers) backup.save("servers.dat");
  if (config || client) backup.save("config");

  TransferResult out;
  auto report = [&out](bool found, std::string label) { (found ? out.copied : out.missing).push_back(std::move(label)); };

  if (keys || options) {
    const bool found = is_file(source / "options.txt");
    if (found) {
      const OptionsFile theirs = read_options_file(source / "options.txt");
      OptionsFile ours = read_options_or_empty(instance / "options.txt");
      const OptionForms forms(ours, minecraft);
      std::vector<std::pair<std::string, std::string>> changes;
      for (const auto& [key, value] : theirs.pairs) {
        if (key == "version") continue;
        const bool binding = key.size() >= 4 && key.starts_with("key_");
        if (binding ? keys : options) changes.emplace_back(key, forms.of(key, value));
      }
      set_options(ours, changes);
      write_options_file(instance / "options.txt", ours);
    }
    if (keys) report(found, "Key binds");
    if (options) report(found, "Game settings");
  }
  if (servers) {
    const bool found = is_file(source / "servers.dat");
    if (found) platform::copy_regular_file(source / "servers.dat", instance / "servers.dat");
    report(found, "Server list");
  }
  if (config) report(copy_tree(source / "config", instance / "config", skip_config_entry) > 0, "Mod settings");
  if (client) {
    report(copy_tree(source / "config" / "tarnwick", instance / "config" / "tarnwick", has_login_component) > 0,
           "Tarnwick modules and HUD");
  }
  out.backup = backup.shown();
  return out;
}

}  // namespace tw::presets
