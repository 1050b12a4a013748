/*
 * Reads entries out of jar files through libzip, opened from a path or from bytes in memory. A
 * failed open still gives a reader, closed and carrying an error text, so callers test is_open
 * instead of catching. Extraction goes through entry, which enforces a size limit; mod_json parses
 * what it returns, and nested_jar opens it as a further reader.
 */
#include "mods/mod_json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "record/json_value.hpp"

namespace tw::mods {

namespace fs = std::filesystem;

// libzip reads straight from bytes without copying, so the buffer must neither move nor die before
// the archive. Holding State behind a pointer keeps its address fixed when a JarReader is moved,
// and the destructor body discards the archive before the members are destroyed.
struct JarReader::State {
  std::string bytes;  // the archive's own bytes, for one opened from memory
  zip_t* archive = nullptr;
  std::string open_error;
  ~State() {
    if (archive) zip_discard(archive);
  }
};

JarReader::JarReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
JarReader::JarReader(JarReader&&) noexcept = default;
JarReader& JarReader::operator=(JarReader&&) noexcept = default;
JarReader::~JarReader() = default;

// A moved-from reader has no state and counts as closed.
bool JarReader::is_open() const noexcept { return state_ && state_->archive; }

const std::string& JarReader::open_error() const noexcept {
  static const std::string none;
  return state_ ? state_->open_error : none;
}

std::vector<std::string> JarReader::entry_names() const {
  std::vector<std::string> out;
  if (!is_open()) return out;
  const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names are taken raw, and entry looks them up raw, so a listed name can be passed back as it
    // is.
    const char* name = zip_get_name(state_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name) out.emplace_back(name);
  }
  return out;
}

JarReader JarReader::nested_jar(std::string_view name) const {
  auto bytes = entry(name, kNestedJarMaxBytes);
  // A missing, oversized or unreadable entry gives a closed reader with an empty open_error; bytes
  // that are not an archive give one with a message.
  if (!bytes) return JarReader(std::make_unique<State>());
  return open_bytes(std::move(*bytes));
}

JarReader JarReader::open_file(const fs::path& jar) {
  auto state = std::make_unique<State>();
  // Non-blocking and not following a link, so a FIFO named like a jar cannot
  // stall the reading thread.
  const int fd = ::open(jar.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP is what O_NOFOLLOW reports when the last path component is a symbolic link.
    state->open_error = errno == ELOOP ? "not a regular file" : std::strerror(errno);
    return JarReader(std::move(state));
  }
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that will be read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    state->open_error = "not a regular file";
    ::close(fd);
    return JarReader(std::move(state));
  }
  // Reads of a regular file never block; drop the flag for libzip's sake.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int code = 0;
  state->archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!state->archive) {
    ::close(fd);  // zip_fdopen closes it only on success
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    state->open_error = zip_error_strerror(&error);
    zip_error_fini(&error);
  }
  return JarReader(std::move(state));
}

JarReader JarReader::open_bytes(std::string bytes) {
  auto state = std::make_unique<State>();
  // The bytes must be in their final place before the source takes their address.
  state->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
  if (source) {
    state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // A successful open takes over the source; after a failed one it is still ours to free.
    if (!state->archive) zip_source_free(source);
  }
  if (!state->archive) state->open_error = zip_error_strerror(&error);
  zip_error_fini(&error);
  return JarReader(std::move(state));
}

std::optional<std::string> JarReader::entry(std::string_view name, std::uint64_t max_bytes) const {
  if (!is_open()) return std::nullopt;
  // A string_view need not end in a null character, which libzip's lookup requires.
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(state_->archive, wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
  // Refuses early on the declared size, before anything is unpacked.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > max_bytes) return std::nullopt;
  zip_file_t* file = zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::nullopt;
  std::string out;
  std::array<char, 64 * 1024> buf;
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // The declared size may lie: count what really comes out.
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) {
      ok = false;
      break;
    }
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  // A CRC mismatch shows at the close.
  if (zip_fclose(file) != 0) ok = false;
  if (!ok) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> JarReader::mod_json() const {
  auto text = entry("fabric.mod.json", kModJsonMaxBytes);
  if (!text) return std::nullopt;
  try {
    nlohmann::json doc = record::parse_json(*text);
    // Valid JSON that is not an object, such as an array, is treated like a missing file.
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> read_mod_json(const fs::path& jar) { return JarReader::open_file(jar).mod_json(); }

}  // namespace tw::mods
