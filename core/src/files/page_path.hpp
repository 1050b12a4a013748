#pragma once
// Paths and folder texts that come from the page or the in-game link. A NUL
// ends the path in every system call ("x\0/../y" would name x while its
// text says otherwise), and no other control character belongs in a path a
// user picked, so such texts are refused before any file is touched. The
// page's dialogs give full paths: a relative one would be taken against the
// launcher's working folder, which the user never chose.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "record/record.hpp"

namespace tw::files {

// Holds a control character: U+0000-U+001F, U+007F or U+0080-U+009F (the
// last as UTF-8 spells them, C2 80..C2 9F). Every check of a name or a path
// for control characters means these.
bool has_control_char(std::string_view text) noexcept;

// Holds one of the first two kinds, the bytes a system call itself misreads:
// the check for names other programs made, in which U+0080-U+009F is
// ordinary UTF-8 the launcher must still act on.
bool has_ascii_control_char(std::string_view text) noexcept;

// Throws "invalid path" when `path` holds a control character.
void check_page_path(std::string_view path);

// `path` in its one plain spelling: a single '/' between steps, no "." step,
// no '/' at the end ("/" itself stays). Refused with "invalid path": a
// control character, a path that does not begin with '/', a ".." step.
std::string plain_page_path(std::string_view path);

// `path` is a file's path in that plain spelling (files::is_plain_absolute,
// so "/" is not one) with no control character: a list the launcher wrote
// of such paths holds nothing else, so an entry that is not is refused whole.
bool is_plain_page_path(std::string_view path) noexcept;

// A text from the page refused by its own rule, whose sentence is the whole
// reply: read as a command's argument, it gets no key or command in front.
class RefusedText : public Error {
 public:
  explicit RefusedText(std::string sentence) : Error(std::move(sentence)) {}
};

// What a page path that is refused fails with: the text is "invalid path"
// alone, wherever it was read.
class InvalidPath : public RefusedText {
 public:
  InvalidPath() : RefusedText("invalid path") {}
};

// A path as a command receives it from the page: reading one refuses what
// `plain_page_path` refuses and keeps the plain spelling, so a command
// taking a PagePath never sees another, and every list and temporary made
// from it names the file one way.
class PagePath : public std::filesystem::path {
 public:
  PagePath() = default;
  explicit PagePath(std::filesystem::path p) : std::filesystem::path(std::move(p)) {}
};

// The paths' texts, in order.
std::vector<std::string> texts_of(const std::vector<PagePath>& paths);

}  // namespace tw::files

template <>
struct tw::record::Codec<tw::files::PagePath> {
  static void read(Parser& p, tw::files::PagePath& out);
  static void write(Writer& w, const tw::files::PagePath& v) { encode<std::filesystem::path>(w, v); }
};
