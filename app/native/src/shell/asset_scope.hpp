#pragma once
// The folders whose files the page may load through the asset scheme, and
// how one asset request is answered. Both transports share it: a path is
// served only when, after resolving every link, it is a regular file whose
// path begins with a granted folder's, compared component by component.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

class AssetScope {
 public:
  // Grants `folder` and everything below it. A folder that does not exist
  // yet is granted by the path its existing part resolves to.
  void allow(const std::filesystem::path& folder);
  // Grants exactly `folders` (granted like `allow`) as the folders of the
  // user's own list (the music folders): what the last call granted and is
  // not among them is withdrawn.
  void allow_listed(const std::vector<std::filesystem::path>& folders);
  std::vector<std::filesystem::path> folders() const;

  enum class Verdict { allowed, forbidden, missing };
  struct Resolved {
    Verdict verdict = Verdict::forbidden;
    std::filesystem::path file;  // canonical, when allowed
  };
  // `path` is the absolute path the page asked for (already decoded).
  Resolved resolve(std::string_view path) const;

 private:
  bool inside_granted(const std::filesystem::path& canonical) const;

  mutable std::mutex mu_;
  std::vector<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> listed_;
};

struct ByteRange {
  enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") against a file of
// `size` bytes. Anything else, several ranges included, reads as the whole
// file, which the header's rules allow.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// What an asset request is answered with; the body is `length` bytes of
// `file` from `offset`.
struct AssetAnswer {
  int status = 403;  // 200, 206, 403, 404 or 416
  std::string content_type;
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
  // "bytes a-b/total" for 206, "bytes */total" for 416.
  std::string content_range;
};

// `encoded_path` is the percent-encoded absolute path of the request.
AssetAnswer answer_asset(const AssetScope& scope, std::string_view encoded_path,
                         std::optional<std::string_view> range_header);

}  // namespace tw::shell
