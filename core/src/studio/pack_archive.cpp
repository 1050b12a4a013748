#include "studio/pack_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::studio {
namespace {

constexpr std::string_view kAssets = "assets/minecraft/";

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

std::vector<CollectedFile> collect_with_prefix(const PackArchive& archive, const std::string& prefix,
                                               const std::vector<ThingTexture>& textures) {
  std::vector<CollectedFile> out;
  for (const auto& texture : textures) {
    auto try_at = [&](const std::string& candidate) {
      const std::string entry = prefix + std::string(kAssets) + candidate;
      auto bytes = read_pack_entry(archive, entry);
      if (!bytes) return false;
      out.push_back({texture.path, std::move(*bytes)});
      if (auto meta = read_pack_entry(archive, entry + ".mcmeta")) out.push_back({texture.path + ".mcmeta", std::move(*meta)});
      return true;
    };
    if (try_at(texture.path)) continue;
    for (const auto& alternative : texture.alternatives)
      if (try_at(alternative)) break;
  }
  return out;
}

}  // namespace

void PackArchive::Close::operator()(zip* archive) const noexcept { zip_discard(archive); }

PackArchive::PackArchive(zip* archive) : archive_(archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    names_.emplace_back(name ? name : "");
  }
}

PackArchive::~PackArchive() = default;

PackArchive PackArchive::open(const std::filesystem::path& path) {
  const std::string shown = text::path_text(path);
  // Non-blocking, so a FIFO is seen for what it is instead of waiting for a
  // writer that never comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw sys_error(errno, fmt::format("open {}", shown));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw sys_error(err, fmt::format("open {}", shown));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("not a regular file").add_context(fmt::format("open {}", shown));
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (archive == nullptr) {
    ::close(fd);  // left open when the archive does not open
    throw Error(zip_error_text(code), ErrorKind::parse).add_context(fmt::format("read {}", shown));
  }
  return PackArchive(archive);
}

std::pair<PackArchive::Entry, std::string> PackArchive::read(std::string_view name, std::uint64_t limit) const {
  zip_t* archive = archive_.get();
  const zip_int64_t index = zip_name_locate(archive, std::string(name).c_str(), 0);
  if (index < 0) return {Entry::missing, {}};
  const auto at = static_cast<zip_uint64_t>(index);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, at, 0), zip_fclose);
  if (!file) return {Entry::unopenable, {}};
  zip_stat_t st;
  zip_stat_init(&st);
  // The recorded size decides before anything is inflated.
  if (zip_stat_index(archive, at, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > limit)
    return {Entry::too_large, {}};
  std::string bytes;
  if (st.valid & ZIP_STAT_SIZE) bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.size, limit)));
  char buffer[64 * 1024];
  while (bytes.size() < limit) {
    const auto want = std::min<std::uint64_t>(sizeof buffer, limit - bytes.size());
    const zip_int64_t got = zip_fread(file.get(), buffer, want);
    if (got < 0) return {Entry::failed, {}};
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return {Entry::found, std::move(bytes)};
}

std::optional<std::string> read_pack_entry(const PackArchive& archive, std::string_view name) {
  auto [entry, bytes] = archive.read(name);
  if (entry != PackArchive::Entry::found) return std::nullopt;
  return std::move(bytes);
}

std::string pack_root_prefix(const PackArchive& archive) {
  std::optional<std::string_view> best;
  for (const auto& name : archive.names()) {
    const auto at = name.find(kAssets);
    // Only the first occurrence counts, and only at the start of a folder.
    if (at == std::string::npos || (at > 0 && name[at - 1] != '/')) continue;
    const std::string_view candidate = std::string_view(name).substr(0, at);
    if (!best || candidate.size() < best->size()) best = candidate;
  }
  return best ? std::string(*best) : std::string();
}

std::vector<CollectedFile> collect_thing_textures(const PackArchive& archive,
                                                  const std::vector<ThingTexture>& textures) {
  return collect_with_prefix(archive, pack_root_prefix(archive), textures);
}

std::vector<std::string> list_served_things(const std::filesystem::path& pack) {
  const PackArchive archive = PackArchive::open(pack);
  const std::string prefix = pack_root_prefix(archive);
  std::vector<std::string> served;
  for (const auto& thing : studio_things())
    if (!collect_with_prefix(archive, prefix, find_studio_thing(thing.id).textures).empty()) served.push_back(thing.id);
  return served;
}

}  // namespace tw::studio
