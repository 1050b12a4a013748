#include "presets/options.hpp"

#include <cerrno>

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "platform/file_tree.hpp"
#include "record/record.hpp"

namespace tw::presets {

namespace fs = std::filesystem;

namespace {

bool is_old_version(std::string_view version) { return version.size() >= 2 && version.starts_with("1."); }

// A whole number such as an older game's smooth lighting level ("0", "1",
// "2"), with an optional minus sign.
bool is_whole_number(std::string_view v) {
  if (v.starts_with('-')) v.remove_prefix(1);
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool reads_as_on(std::string_view v) {
  return v == "true" || (is_whole_number(v) && v.find_first_not_of("-0") != std::string_view::npos);
}

// Where a release stands: the N of "1.N", "1.N.x", "1.N-pre1" or
// "1.N.x-rc1", and a release numbered by its year ("26.1") after all of
// those. None for any other name (snapshots, older alphas), whose forms are
// not guessed.
std::optional<int> release_rank(std::string_view version) {
  auto number = [&version]() -> std::optional<int> {
    const std::size_t digits = std::min(version.find_first_not_of("0123456789"), version.size());
    if (digits == 0 || digits > 3) return std::nullopt;
    int n = 0;
    for (char c : version.substr(0, digits)) n = n * 10 + (c - '0');
    version.remove_prefix(digits);
    return n;
  };
  const std::optional<int> major = number();
  if (!major || !version.starts_with('.')) return std::nullopt;
  version.remove_prefix(1);
  const std::optional<int> minor = number();
  if (!minor || (!version.empty() && version[0] != '.' && version[0] != '-')) return std::nullopt;
  if (*major == 1) return *minor;
  return *major > 1 ? std::optional<int>(1000) : std::nullopt;
}

// The cloud modes, bare as games before 1.19 write them.
bool is_cloud_word(std::string_view v) { return v == "true" || v == "false" || v == "fast"; }

// A key as the game compares it: read as UTF-8 with a bad byte replaced.
bool same_key(std::string_view raw, std::string_view key) {
  return raw == key || (!text::is_valid_utf8(raw) && text::lossy_utf8(raw) == key);
}

std::string game_key(const std::string& raw) { return text::is_valid_utf8(raw) ? raw : text::lossy_utf8(raw); }

}  // namespace

OptionsFile read_options_file(const fs::path& path) {
  const std::string shown = text::path_text(path);
  std::string bytes;
  try {
    bytes = platform::read_regular_file(path, kMaxOptionsBytes);
  } catch (Error& e) {
    if (e.kind() == ErrorKind::io && e.sys_errno() == EFBIG)
      throw Error(fmt::format("{} is larger than 4 MiB, more than any game writes; the launcher leaves it alone.", shown),
                  ErrorKind::io)
          .with_errno(EFBIG);
    e.add_context(fmt::format("read {}", shown));
    throw;
  }
  OptionsFile out;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // A line ends where the game ends one: at LF, at CR, or at CR LF. The
    // game decodes before it splits, but a byte that is not UTF-8 never
    // hides an ASCII one, so splitting the bytes gives the same lines.
    const auto end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    std::size_t next = end == std::string_view::npos ? rest.size() : end + 1;
    if (end != std::string_view::npos && rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
    rest.remove_prefix(next);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (out.pairs.size() == kMaxOptionPairs)
      throw Error(fmt::format("{} holds more than {} settings, more than any game writes; the launcher leaves it alone.",
                              shown, kMaxOptionPairs),
                  ErrorKind::io);
    out.pairs.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return out;
}

void write_options_file(const fs::path& path, const OptionsFile& options) {
  std::string text;
  for (const auto& [key, value] : options.pairs) {
    text += key;
    text += ':';
    text += value;
    text += '\n';
  }
  files::write_atomic(path, text);
}

void set_option(OptionsFile& options, std::string_view key, std::string_view value) {
  auto it = std::find_if(options.pairs.rbegin(), options.pairs.rend(), [&](const auto& p) { return same_key(p.first, key); });
  if (it != options.pairs.rend()) {
    it->second = std::string(value);
  } else {
    options.pairs.emplace_back(std::string(key), std::string(value));
  }
}

void set_options(OptionsFile& options, const std::vector<std::pair<std::string, std::string>>& changes) {
  std::unordered_map<std::string, std::size_t> last_line;
  last_line.reserve(options.pairs.size() + changes.size());
  for (std::size_t i = 0; i < options.pairs.size(); ++i) last_line[game_key(options.pairs[i].first)] = i;
  for (const auto& [key, value] : changes) {
    const auto [at, added] = last_line.try_emplace(game_key(key), options.pairs.size());
    if (added) {
      options.pairs.emplace_back(key, value);
    } else {
      options.pairs[at->second].second = value;
    }
  }
}

OptionForms::OptionForms(const OptionsFile& target, std::string_view minecraft) {
  for (const auto& [key, value] : target.pairs) {
    if (key == "ao") ao_numbers_ = is_whole_number(value);
    if (key == "renderClouds" && !value.empty()) bare_clouds_ = !value.starts_with('"');
  }
  const std::optional<int> minor = release_rank(minecraft);
  if (!minor) return;
  // The oldest releases' smooth lighting is not guessed.
  if (!ao_numbers_ && *minor >= 3) ao_numbers_ = *minor < 19;
  if (!bare_clouds_) bare_clouds_ = *minor < 19;
}

std::string OptionForms::of(std::string_view key, std::string_view value) const {
  if (key == "renderClouds" && bare_clouds_) {
    const bool quoted = value.size() >= 2 && value.starts_with('"') && value.ends_with('"');
    const std::string_view word = quoted ? value.substr(1, value.size() - 2) : value;
    if (!is_cloud_word(word)) return std::string(value);
    return *bare_clouds_ ? std::string(word) : fmt::format("\"{}\"", word);
  }
  if (key != "ao" || !ao_numbers_ || *ao_numbers_ == is_whole_number(value)) return std::string(value);
  if (*ao_numbers_) return value == "true" ? "2" : value == "false" ? "0" : std::string(value);
  return reads_as_on(value) ? "true" : "false";
}

std::map<std::string, std::string> options_map(OptionsFile options) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : options.pairs) {
    std::string shown = text::is_valid_utf8(value) ? std::move(value) : text::lossy_utf8(value);
    out.insert_or_assign(game_key(key), std::move(shown));
  }
  return out;
}

bool options_file_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (!ec) return true;
  if (ec != std::errc::no_such_file_or_directory) throw sys_error(ec.value(), fmt::format("read {}", text::path_text(path)));
  return false;
}

OptionsFile read_options_or_empty(const fs::path& path) {
  return options_file_exists(path) ? read_options_file(path) : OptionsFile{};
}

void set_window_mode(OptionsFile& options, std::string_view window_mode, std::string_view game_version) {
  const bool old = is_old_version(game_version);
  if (window_mode == "fullscreen") {
    set_option(options, "fullscreen", "true");
    if (!old) set_option(options, "exclusiveFullscreen", "true");
  } else if (window_mode == "borderless") {
    set_option(options, "fullscreen", "true");
    if (!old) set_option(options, "exclusiveFullscreen", "false");
  } else {
    set_option(options, "fullscreen", "false");
  }
}

void set_fullscreen_option(const fs::path& game_dir, std::string_view window_mode, std::string_view game_version) {
  const fs::path path = game_dir / "options.txt";
  OptionsFile options = read_options_or_empty(path);
  set_window_mode(options, window_mode, game_version);
  write_options_file(path, options);
}

std::vector<std::string> options_txt_error(std::string_view value, std::string_view key) {
  return tw::context(fmt::format("options.txt: {} is not a list", key),
                     [&] { return record::read_json<std::vector<std::string>>(value, {.positions = true}); });
}

const VideoSetting* find_video_setting(std::string_view key) {
  for (const auto& row : VIDEO_SETTINGS)
    if (row.key == key) return &row;
  return nullptr;
}

std::string video_setting_label(std::string_view key) {
  const VideoSetting* row = find_video_setting(key);
  return std::string(row ? row->label : key);
}

std::string video_setting_value(std::string_view key, std::string_view raw_value) {
  std::string_view v = raw_value;
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  const VideoSetting* row = find_video_setting(key);
  switch (row ? row->form : VideoForm::plain) {
    case VideoForm::plain:
      break;
    case VideoForm::chunks:
      return fmt::format("{} chunks", v);
    case VideoForm::on_off:
      return reads_as_on(v) ? "On" : "Off";
    case VideoForm::cloud_mode:
      if (v == "false") return "Off";
      if (v == "true") return "Fancy";
      if (v == "fast") return "Fast";
      break;
    case VideoForm::particle_level:
      if (v == "0") return "All";
      if (v == "1") return "Decreased";
      if (v == "2") return "Minimal";
      break;
    case VideoForm::frame_limit:
      return v == "260" ? std::string("Unlimited") : fmt::format("{} FPS", v);
  }
  return std::string(v);
}

}  // namespace tw::presets
