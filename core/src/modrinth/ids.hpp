#pragma once
// The catalogue's rule for a project id or slug taken from outside (the
// page, a share): such a text becomes a record key and a URL path segment,
// so it holds only what the catalogue's own ids and slugs hold.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "record/record.hpp"

namespace tw::modrinth {

// Longer than any id or slug the catalogue gives (ids have 8 characters,
// slugs at most 64).
inline constexpr std::size_t kMaxProjectIdBytes = 64;

// ASCII letters, digits, '-', '_' and '.', at most `kMaxProjectIdBytes`, and
// not "." or "..". The empty text passes: it is a key of its own.
bool is_project_id(std::string_view id) noexcept;

// A project id as a command reads it from the page: one that is not
// `is_project_id` fails the call with "bad project id: {id}" (a
// `files::RefusedText`; a long one shown by its first 64 characters and
// "…") before the command does anything.
class ProjectId : public std::string {
 public:
  ProjectId() = default;
  explicit ProjectId(std::string id) : std::string(std::move(id)) {}
};

}  // namespace tw::modrinth

template <>
struct tw::record::Codec<tw::modrinth::ProjectId> {
  static void read(Parser& p, tw::modrinth::ProjectId& out);
  static void write(Writer& w, const tw::modrinth::ProjectId& v) { encode<std::string>(w, v); }
};
