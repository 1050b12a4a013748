#pragma once
// The page's files, compiled into the program as brotli streams keyed by URL
// path, with the hashes of its scripts; and how a request path finds one.
// The table itself is generated at build time from the page's build output.

#include <span>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace tw::shell {

struct PageFile {
  std::string_view key;     // "/index.html", "/assets/index-AbCd1234.js"
  std::string_view brotli;  // the file's bytes as one brotli stream
};

struct PageInlineHashes {
  std::string_view page;                    // an HTML file's key
  std::span<const std::string_view> hashes;  // "'sha256-…'" of its inline scripts
};

struct PageTable {
  std::span<const PageFile> files;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'", one per script file
  std::span<const PageInlineHashes> inline_hashes;
};

// The table built into this program.
const PageTable& page_table();

// Exact, case-sensitive match of a key.
const PageFile* find_exact(const PageTable& table, std::string_view key);

// The entry that answers a request path (no query): one trailing "/" removed,
// percent-escapes decoded, then the path, the path with ".html", the path
// with "/index.html", and finally the page shell.
const PageFile* find_page_file(const PageTable& table, std::string_view request_path);

// The file's original bytes; throws tw::Error when the stream is damaged.
std::string decompress(const PageFile& file);

// The policy the page is served under, without the script sources.
std::string_view base_content_security_policy();

// The policy sent with an HTML file: the base policy and a script-src
// directive admitting the page's own origin and the table's script hashes
// (and the inline-script hashes of that page).
std::string content_security_policy(const PageTable& table, std::string_view page_key);

// The media type for a file name by its extension; octet-stream when unknown.
std::string_view mime_type(std::string_view name);

}  // namespace tw::shell
