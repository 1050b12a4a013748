// Build tool: turns the page's build output folder into the C++ source of the
// embedded page table (brotli streams, script hashes, inline-script hashes).
//
//   page_table_gen <dist folder> <output .cpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "base/digest.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& data) {
  const std::string digest = tw::digest::of(tw::digest::Algorithm::sha256, data);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

bool has_ext(const std::string& key, const std::string& ext) {
  return key.size() >= ext.size() && key.compare(key.size() - ext.size(), ext.size(), ext) == 0;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The texts of the <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    auto tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    auto close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string tag = low.substr(pos, tag_end - pos);
    bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                    tag.find("\nsrc=") != std::string::npos;
    if (!external) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::fputs("usage: page_table_gen <dist folder> <output .cpp>\n", stderr);
    return 2;
  }
  const fs::path dist = argv[1];
  std::vector<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) keys.push_back("/" + e.path().lexically_relative(dist).generic_string());
  std::sort(keys.begin(), keys.end());
  if (std::find(keys.begin(), keys.end(), "/index.html") == keys.end())
    throw std::runtime_error(dist.string() + " has no index.html");

  std::ostringstream src;
  src << "// Generated from the page's build output; do not edit.\n"
         "#include \"shell/page_files.hpp\"\n\nnamespace tw::shell {\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_hashes;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string data = read_all(dist / keys[i].substr(1));
    const std::string packed = compress(data);
    src << "constexpr unsigned char file_" << i << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) src << "\n ";
      src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
    }
    src << "\n};\n";
    if (has_ext(keys[i], ".js")) script_hashes.push_back(csp_hash(data));
    if (has_ext(keys[i], ".html")) {
      std::vector<std::string> hashes;
      for (const auto& s : inline_scripts(data)) hashes.push_back(csp_hash(s));
      inline_hashes.emplace_back(keys[i], std::move(hashes));
    }
  }
  src << "\nconst PageFile files[] = {\n";
  for (std::size_t i = 0; i < keys.size(); ++i)
    src << "    {" << cpp_string(keys[i]) << ", {reinterpret_cast<const char*>(file_" << i << "), sizeof file_" << i
        << "}},\n";
  src << "};\n\nconst std::string_view script_hashes[] = {\n";
  for (const auto& h : script_hashes) src << "    " << cpp_string(h) << ",\n";
  if (script_hashes.empty()) src << "    \"\",\n";
  src << "};\n\n";
  for (std::size_t i = 0; i < inline_hashes.size(); ++i) {
    src << "const std::string_view inline_" << i << "[] = {";
    for (const auto& h : inline_hashes[i].second) src << cpp_string(h) << ", ";
    if (inline_hashes[i].second.empty()) src << "\"\"";
    src << "};\n";
  }
  src << "\nconst PageInlineHashes inline_hashes[] = {\n";
  for (std::size_t i = 0; i < inline_hashes.size(); ++i)
    src << "    {" << cpp_string(inline_hashes[i].first) << ", std::span<const std::string_view>(inline_" << i
        << ", " << inline_hashes[i].second.size() << ")},\n";
  src << "};\n\n}  // namespace\n\nconst PageTable& page_table() {\n"
         "  static const PageTable table{files, std::span<const std::string_view>(script_hashes, "
      << script_hashes.size() << "), inline_hashes};\n  return table;\n}\n\n}  // namespace tw::shell\n";

  const fs::path out = argv[2];
  const std::string text = src.str();
  // Rewritten only when it changed, so an unchanged page rebuilds nothing.
  if (!fs::exists(out) || read_all(out) != text) {
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o << text;
    if (!o) throw std::runtime_error("cannot write " + out.string());
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "page_table_gen: %s\n", e.what());
  return 1;
}
