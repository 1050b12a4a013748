#pragma once
// The one PNG test of skins and capes: the signature, IHDR as the first
// chunk, and the width and height it states. Nothing else of the image is
// read and nothing is decoded.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::skins {

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The stated size, or none when the bytes are shorter than 24, lack the PNG
// signature or do not start with an IHDR chunk.
inline std::optional<PngSize> png_size(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return PngSize{be32(16), be32(20)};
}

}  // namespace tw::skins
