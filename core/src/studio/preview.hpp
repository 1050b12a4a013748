#pragma once
// Small pictures of what the studio would make: one thing with one candidate
// source (the part of its texture that shows it best), and the game's block
// and item textures found by a few letters of their names. Read only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"
#include "studio/choices.hpp"
#include "studio/image.hpp"
#include "studio/things.hpp"

namespace tw::studio {

// The picture as the page sees it: the thing's regions laid over each other
// on a canvas the size of the first, else the first frame of a vertical
// animation strip, else the whole picture.
Picture shape_preview(const Picture& picture, const std::vector<PreviewRegion>& regions);

// The slot rendered for `source` from the newest game jar, as a PNG data
// URL; nothing when there is no picture to show.
std::optional<std::string> render_studio_preview(const std::filesystem::path& data_dir, std::string_view slot,
                                                 const Source& source);

struct StudioTexture {
  std::string id;     // "tex:" and the path below the game's textures folder
  std::string label;  // "Diamond sword (item)"
  std::string src;    // a PNG data URL
};
TW_RECORD(StudioTexture, TW_REQ(id), TW_REQ(label), TW_REQ(src))

inline constexpr std::size_t kTextureResults = 48;

// Block and item textures of the newest game jar whose file name holds the
// query (trimmed, lower-cased, spaces as "_"), shortest paths first, at most
// 48 tried. A query under 2 bytes gives nothing and looks at no jar.
std::vector<StudioTexture> list_studio_textures(const std::filesystem::path& data_dir, std::string_view query);

}  // namespace tw::studio
