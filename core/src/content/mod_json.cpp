#include "content/mod_json.hpp"

#include <exception>
#include <utility>

#include "files/zip_reader.hpp"
#include "record/json_value.hpp"

namespace tw::content {

namespace fs = std::filesystem;

struct JarReader::State {
  std::optional<files::ZipReader> archive;
  std::string open_error;
};

namespace {

// The archive `open` gives, or none with `error` saying why.
template <class Open>
std::optional<files::ZipReader> try_open(Open&& open, std::string& error) {
  try {
    return open();
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace

JarReader::JarReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
JarReader::JarReader(JarReader&&) noexcept = default;
JarReader& JarReader::operator=(JarReader&&) noexcept = default;
JarReader::~JarReader() = default;

bool JarReader::is_open() const noexcept { return state_ && state_->archive; }

const std::string& JarReader::open_error() const noexcept {
  static const std::string none;
  return state_ ? state_->open_error : none;
}

std::vector<std::string> JarReader::entry_names() const {
  std::vector<std::string> out;
  if (!is_open()) return out;
  const files::ZipReader& zip = *state_->archive;
  for (std::uint64_t i = 0; i < zip.size(); ++i) {
    try {
      out.push_back(zip.name(i));
    } catch (const std::exception&) {
    }
  }
  return out;
}

JarReader JarReader::nested_jar(std::string_view name) const {
  auto bytes = entry(name, kNestedJarMaxBytes);
  if (!bytes) return JarReader(std::make_unique<State>());
  return open_bytes(std::move(*bytes));
}

JarReader JarReader::open_file(const fs::path& jar, Links links) {
  auto state = std::make_unique<State>();
  // Never waiting on a FIFO named like a jar: what the open reaches is
  // checked to be a regular file.
  const auto file_links = links == Links::follow ? files::RegularFile::Links::follow : files::RegularFile::Links::refuse;
  state->archive = try_open([&] { return files::ZipReader(files::RegularFile::open(jar, file_links)); },
                            state->open_error);
  return JarReader(std::move(state));
}

JarReader JarReader::open_bytes(std::string bytes) {
  auto state = std::make_unique<State>();
  state->archive = try_open([&] { return files::ZipReader::in_memory(std::move(bytes)); }, state->open_error);
  return JarReader(std::move(state));
}

std::optional<std::string> JarReader::entry(std::string_view name, std::uint64_t max_bytes) const {
  if (!is_open()) return std::nullopt;
  const files::ZipReader& zip = *state_->archive;
  const auto index = zip.find(name);
  if (!index) return std::nullopt;
  try {
    // Never more than the declared size comes out, and a CRC mismatch fails.
    return zip.read(*index, max_bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> JarReader::mod_json_value() const {
  auto text = entry("fabric.mod.json", kModJsonMaxBytes);
  if (!text) return std::nullopt;
  try {
    return record::parse_json(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> JarReader::mod_json() const {
  auto doc = mod_json_value();
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

std::optional<nlohmann::json> read_mod_json(const fs::path& jar) { return JarReader::open_file(jar).mod_json(); }

}  // namespace tw::content
