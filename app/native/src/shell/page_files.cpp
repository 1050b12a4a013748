/*
 * Resolves a request path to an entry of the page table, unpacks that entry, and supplies the
 * media type and content security policy for it. The functions keep no state between calls and
 * only read the table they are given. A lookup returns a pointer into the table's own storage, so
 * it is valid only as long as that storage. The entry's key, not the request path, names what was
 * found, since an unmatched path falls back to the page shell.
 */
#include "shell/page_files.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::shell {

const PageFile* find_exact(const PageTable& table, std::string_view key) {
  for (const auto& f : table.files)
    if (f.key == key) return &f;
  return nullptr;
}

// "/docs/" becomes "docs" and is tried as "/docs", "/docs.html" and "/docs/index.html". The result
// is null only when the table also lacks "/index.html".
const PageFile* find_page_file(const PageTable& table, std::string_view request_path) {
  // This runs before decoding, so an escaped "%2F" at the end is kept as part of the name.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = text::percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  for (const auto& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"})
    if (const auto* f = find_exact(table, candidate)) return f;
  return find_exact(table, "/index.html");
}

std::string decompress(const PageFile& file) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) throw Error("cannot start the brotli decoder");
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buf;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(file.brotli.data());
  std::size_t avail_in = file.brotli.size();
  BrotliDecoderResult r;
  do {
    // The output window restarts each round, while the decoder itself advances next_in and
    // avail_in. A 150,000-byte file takes rounds of 65,536, 65,536 and 18,928 bytes.
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // The whole stream was offered at once, so a request for more input means it is cut short and
  // counts as damage too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) throw make_error("page file {} is damaged", file.key);
  return out;
}

std::string_view base_content_security_policy() {
  // connect-src admits the asset scheme too: the screenshot copy fetches an
  // asset URL, which the plain list would always block.
  return "default-src 'self' ipc: http://ipc.localhost; "
         "img-src 'self' data: asset: http://asset.localhost https://cdn.modrinth.com "
         "https://textures.minecraft.net https://i.scdn.co https://mosaic.scdn.co https://*.spotifycdn.com; "
         "style-src 'self' 'unsafe-inline'; "
         "media-src 'self' asset: http://asset.localhost; "
         "font-src 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost https://textures.minecraft.net asset: http://asset.localhost";
}

std::string content_security_policy(const PageTable& table, std::string_view page_key) {
  std::string csp(base_content_security_policy());
  // The base policy ends without a semicolon, so the separator comes first here. script-src must
  // stay last, because the hashes below are appended as its sources.
  csp += "; script-src 'self'";
  for (auto h : table.script_hashes) {
    csp += ' ';
    csp += h;
  }
  for (const auto& page : table.inline_hashes) {
    if (page.page != page_key) continue;
    for (auto h : page.hashes) {
      csp += ' ';
      csp += h;
    }
  }
  return csp;
}

std::string_view mime_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".flac", "audio/flac"},
      {".wav", "audio/wav"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  // The last dot decides: "app.min.js" gives ".js", while "/v1.2/readme" gives ".2/readme", which
  // matches nothing and ends as octet-stream.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string lower = text::ascii_lower(name.substr(dot));
  for (const auto& [ext, type] : types)
    if (lower == ext) return type;
  return "application/octet-stream";
}

}  // namespace tw::shell
