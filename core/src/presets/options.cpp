#include "presets/options.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "record/record.hpp"

namespace tw::presets {

namespace fs = std::filesystem;

namespace {

// Only a regular file is opened: a FIFO named options.txt must not hang the
// reader.
std::string read_regular_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) throw sys_error(ec.value());
  if (fs::is_directory(status)) throw sys_error(EISDIR);
  if (!fs::is_regular_file(status)) throw sys_error(EINVAL);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw sys_error(errno != 0 ? errno : EIO);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw sys_error(EIO);
  return bytes;
}

bool is_old_version(std::string_view version) { return version.size() >= 2 && version.starts_with("1."); }

}  // namespace

OptionsFile read_options_file(const fs::path& path) {
  return tw::context(fmt::format("read {}", text::path_text(path)), [&] {
    const std::string bytes = read_regular_file(path);
    if (!text::is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
    OptionsFile out;
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // A last line cut after its CR reads as the CRLF line it was, so the CR
      // never becomes part of a value that is written back without it.
      if (line.ends_with('\r')) line.remove_suffix(1);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      out.pairs.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    }
    return out;
  });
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
  auto it = std::find_if(options.pairs.begin(), options.pairs.end(), [&](const auto& p) { return p.first == key; });
  if (it != options.pairs.end()) {
    it->second = std::string(value);
  } else {
    options.pairs.emplace_back(std::string(key), std::string(value));
  }
}

std::map<std::string, std::string> options_map(OptionsFile options) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : options.pairs) out[std::move(key)] = std::move(value);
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

void set_fullscreen_option(const fs::path& game_dir, std::string_view window_mode, std::string_view game_version) {
  const fs::path path = game_dir / "options.txt";
  OptionsFile options = read_options_or_empty(path);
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
      return v == "true" ? "On" : "Off";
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
