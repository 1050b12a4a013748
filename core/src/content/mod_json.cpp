#include "content/mod_json.hpp"

#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "files/zip_reader.hpp"
#include "record/json_value.hpp"

namespace tw::content {

namespace fs = std::filesystem;

namespace {

// `text` with each raw control character inside a string written as its
// escape, which the strict reader takes; nothing outside strings changes, so
// whatever else is not JSON stays so.
std::string escape_controls_in_strings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      if (c == '"') in_string = true;
      out += static_cast<char>(c);
    } else if (c == '\\' && i + 1 < text.size()) {
      out += static_cast<char>(c);
      out += text[++i];
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      if (c == '"') in_string = false;
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

nlohmann::json parse_mod_json(std::string_view text) { return record::parse_json(escape_controls_in_strings(text)); }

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

namespace {

// The entry `name` of `zip`, at most `max_bytes`, its declared size taken
// from `budget` before it is inflated (a read never yields more than that,
// and a failed one may have inflated as much); none when it is missing,
// unreadable or does not fit.
std::optional<std::string> entry_within(const files::ZipReader& zip, std::string_view name, std::uint64_t max_bytes,
                                        std::uint64_t& budget) {
  try {
    const auto index = zip.find(name);
    if (!index) return std::nullopt;
    const std::uint64_t size = zip.declared_size(*index);
    if (size > max_bytes || size > budget) return std::nullopt;
    budget -= size;
    return zip.read(*index, size);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> json_object(const std::string& text) {
  try {
    nlohmann::json doc = parse_mod_json(text);
    if (doc.is_object()) return doc;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::vector<nlohmann::json> JarReader::nested_mod_jsons(const nlohmann::json& doc) const {
  std::vector<nlohmann::json> out;
  const auto jars = doc.find("jars");
  if (!is_open() || jars == doc.end() || !jars->is_array()) return out;
  std::set<std::string> seen;
  std::uint64_t budget = kNestedBytesMax;
  for (const nlohmann::json& element : *jars) {
    if (seen.size() >= kNestedJarsMax) break;
    if (!element.is_object()) continue;
    const auto file = element.find("file");
    if (file == element.end() || !file->is_string()) continue;
    if (!seen.insert(file->get<std::string>()).second) continue;
    auto bytes = entry_within(*state_->archive, file->get_ref<const std::string&>(), kNestedJarMaxBytes, budget);
    if (!bytes) continue;
    const JarReader nested = open_bytes(std::move(*bytes));
    if (!nested.is_open()) continue;
    const auto text = entry_within(*nested.state_->archive, "fabric.mod.json", kModJsonMaxBytes, budget);
    if (!text) continue;
    if (auto object = json_object(*text)) out.push_back(std::move(*object));
  }
  return out;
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
    return parse_mod_json(*text);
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
