#include "export/writer.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "platform/file_tree.hpp"

namespace tw::exports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool ends_with(std::string_view s, std::string_view end) { return s.ends_with(end); }

// A name written into a line of instance.cfg: control characters (CR, LF,
// tabs, C1 controls) would start or break lines, so they go.
std::string cfg_line_text(std::string_view name) {
  std::string out;
  const std::string valid = text::lossy_utf8(name);
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t c = text::decode_utf8(valid, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    text::append_utf8(out, c);
  }
  return out;
}

// World names that would leave `saves` or name it.
bool world_name_refused(std::string_view name) {
  return name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos;
}

std::string under(std::string_view prefix, std::string_view rel) {
  return prefix.empty() ? std::string(rel) : fmt::format("{}/{}", prefix, rel);
}

json index_entry(const std::string& rel, std::string_view folder, const std::string& sha1,
                 const modrinth::VersionFile& file) {
  const auto sha512 = file.hashes.find("sha512");
  return json{{"downloads", json::array({file.url})},
              {"env", {{"client", "required"}, {"server", folder == "mods" ? "optional" : "unsupported"}}},
              {"fileSize", file.size},
              {"hashes", {{"sha1", sha1}, {"sha512", sha512 == file.hashes.end() ? std::string() : sha512->second}}},
              {"path", rel}};
}

const modrinth::VersionFile* linked_file(const ContentFolder& folder, const std::string& sha1) {
  const auto version = folder.known.find(sha1);
  if (version == folder.known.end()) return nullptr;
  for (const auto& file : version->second.files) {
    const auto h = file.hashes.find("sha1");
    if (h != file.hashes.end() && h->second == sha1) return &file;
  }
  return nullptr;
}

void add_plain_file(files::ZipWriter& zip, const fs::path& source, std::string_view name, std::uint64_t& files) {
  if (platform::node_info(source).kind != platform::NodeKind::file) return;
  files::zip_add_file(zip, source, name, files);
}

}  // namespace

nlohmann::json export_result_json(const ExportResult& r) {
  return json{{"bundled", r.bundled}, {"bundled_mods", r.bundled_mods}, {"bytes", r.bytes},
              {"linked", r.linked}, {"path", r.path}};
}

bool inside_folder(const fs::path& target, const fs::path& folder) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path at = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) return false;
  auto b = base.begin();
  auto a = at.begin();
  for (; b != base.end(); ++b, ++a) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing "/"
    if (a == at.end() || *a != *b) return false;
  }
  return true;
}

std::string sanitize_export_name(std::string_view name) {
  const std::string valid = text::lossy_utf8(name);
  std::string out;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t c = text::decode_utf8(valid, pos);
    const auto u = static_cast<UChar32>(c);
    const bool numeric = (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
    if (c == U' ' || c == U'-' || c == U'_' || u_isUAlphabetic(u) || numeric) text::append_utf8(out, c);
  }
  return out;
}

std::vector<std::string> exportable_entries(std::vector<std::string> names, std::string_view folder) {
  std::erase_if(names, [&](const std::string& n) {
    if (ends_with(n, ".disabled")) return true;
    return folder == "mods" && (n.starts_with("tarnwick-client-") || n == "tarnwick-bench.jar");
  });
  return names;
}

void zip_write_entry(files::ZipWriter& zip, std::string_view name, const json& value) {
  zip.add(name, value.dump(2, ' ', false, json::error_handler_t::replace));
}

std::vector<ContentFolder> read_content_folders(const fs::path& instance_dir, const ExportOptions& options) {
  std::vector<ContentFolder> out;
  const std::pair<const char*, bool> chosen[] = {
      {"mods", options.mods}, {"resourcepacks", options.resourcepacks}, {"shaderpacks", options.shaderpacks}};
  for (const auto& [folder, wanted] : chosen) {
    if (!wanted) continue;
    ContentFolder content{folder, {}, {}};
    std::vector<std::string> names;
    try {
      for (const auto& e : platform::list_readable_entries(instance_dir / folder)) {
        if (e.kind == platform::NodeKind::file) names.push_back(text::path_text(e.name));
      }
    } catch (const std::exception&) {
      names.clear();
    }
    for (auto& name : exportable_entries(std::move(names), folder)) {
      const std::string bytes = platform::read_regular_file(instance_dir / folder / name);
      content.files.emplace_back(std::move(name), digest::sha1_hex(bytes));
    }
    out.push_back(std::move(content));
  }
  return out;
}

ExportResult write_export_archive(const fs::path& instance_dir, const fs::path& target,
                                  const instance::InstanceMeta& meta, const ExportOptions& options,
                                  const std::vector<ContentFolder>& folders) {
  ExportResult result;
  result.path = text::path_text(target);
  const std::string create_context = "create " + result.path;
  files::AtomicFile out = tw::context(create_context, [&] { return files::AtomicFile::create(target); });

  const std::string& format = options.format;
  const bool mrpack = format == "mrpack";
  std::string pack_name = sanitize_export_name(text::trim(meta.name));
  pack_name = std::string(text::trim(pack_name));
  if (pack_name.empty()) pack_name = "instance";
  std::string prefix;
  if (mrpack || format == "curseforge") prefix = "overrides";
  if (format == "multimc") prefix = pack_name + "/.minecraft";

  files::ZipWriter zip = files::ZipWriter::in_memory();
  json index_files = json::array();
  for (const auto& folder : folders) {
    for (const auto& [name, sha1] : folder.files) {
      const std::string rel = fmt::format("{}/{}", folder.folder, name);
      if (const auto* file = mrpack ? linked_file(folder, sha1) : nullptr) {
        index_files.push_back(index_entry(rel, folder.folder, sha1, *file));
        ++result.linked;
        continue;
      }
      if (mrpack && folder.folder == "mods") result.bundled_mods.push_back(name);
      files::zip_add_file(zip, instance_dir / folder.folder / name, under(prefix, rel), result.bundled);
    }
  }
  if (options.config) files::zip_add_dir(zip, instance_dir / "config", under(prefix, "config"), true, result.bundled);
  if (options.options) add_plain_file(zip, instance_dir / "options.txt", under(prefix, "options.txt"), result.bundled);
  if (options.servers) add_plain_file(zip, instance_dir / "servers.dat", under(prefix, "servers.dat"), result.bundled);
  for (const auto& world : options.worlds) {
    if (world_name_refused(world)) continue;
    files::zip_add_dir(zip, instance_dir / "saves" / fs::path(world), under(prefix, "saves/" + world), false,
                       result.bundled);
  }
  if (options.screenshots) {
    files::zip_add_dir(zip, instance_dir / "screenshots", under(prefix, "screenshots"), false, result.bundled);
  }

  std::string version(text::trim(options.version));
  if (version.empty()) version = "1.0.0";
  if (mrpack) {
    zip_write_entry(zip, "modrinth.index.json",
                    json{{"dependencies", {{"fabric-loader", meta.fabric_loader}, {"minecraft", meta.minecraft}}},
                         {"files", index_files},
                         {"formatVersion", 1},
                         {"game", "minecraft"},
                         {"name", meta.name},
                         {"summary", options.summary},
                         {"versionId", version}});
  } else if (format == "curseforge") {
    json loader = {{"id", "fabric-" + meta.fabric_loader}, {"primary", true}};
    zip_write_entry(zip, "manifest.json",
                    json{{"author", ""},
                         {"files", json::array()},
                         {"manifestType", "minecraftModpack"},
                         {"manifestVersion", 1},
                         {"minecraft", {{"modLoaders", json::array({loader})}, {"version", meta.minecraft}}},
                         {"name", meta.name},
                         {"overrides", "overrides"},
                         {"version", version}});
  } else if (format == "multimc") {
    json components = json::array();
    components.push_back({{"important", true}, {"uid", "net.minecraft"}, {"version", meta.minecraft}});
    if (meta.minecraft.starts_with("1.")) {
      components.push_back({{"uid", "net.fabricmc.intermediary"}, {"version", meta.minecraft}});
    }
    components.push_back({{"uid", "net.fabricmc.fabric-loader"}, {"version", meta.fabric_loader}});
    zip_write_entry(zip, pack_name + "/mmc-pack.json", json{{"components", components}, {"formatVersion", 1}});
    // MultiMC and Prism apply MaxMemAlloc only under OverrideMemory; without
    // it the instance would run with the importing launcher's global memory.
    zip.add(pack_name + "/instance.cfg", fmt::format("InstanceType=OneSix\nname={}\nOverrideMemory=true\nMaxMemAlloc={}\n",
                                                     cfg_line_text(meta.name), meta.memory_mb));
  } else if (format == "tarnwick") {
    zip_write_entry(zip, "tarnwick-pack.json",
                    json{{"fabric_loader", meta.fabric_loader},
                         {"format", 1},
                         {"graphics_preset", meta.graphics_preset ? json(*meta.graphics_preset) : json(nullptr)},
                         {"memory_mb", meta.memory_mb},
                         {"minecraft", meta.minecraft},
                         {"name", meta.name},
                         {"tarnwick_client", meta.tarnwick_client},
                         {"version", version},
                         {"window_mode", meta.window_mode}});
  }

  const std::string bytes = zip.finish();
  out.write(bytes);
  out.commit();
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  result.bytes = ec ? 0 : size;
  return result;
}

asio::awaitable<ExportResult> write_export(fs::path instance_dir, fs::path target, modrinth::Catalogue catalogue,
                                           instance::InstanceMeta meta, ExportOptions options) {
  std::vector<ContentFolder> folders = read_content_folders(instance_dir, options);
  if (options.format == "mrpack") {
    for (auto& folder : folders) {
      std::vector<std::string> sha1s;
      for (const auto& f : folder.files) sha1s.push_back(f.second);
      try {
        folder.known = co_await modrinth::versions_by_hashes(catalogue, std::move(sha1s));
      } catch (const std::exception&) {
        // An unreachable catalogue stores the folder's files instead.
        folder.known.clear();
      }
    }
  }
  co_return write_export_archive(instance_dir, target, meta, options, folders);
}

}  // namespace tw::exports
