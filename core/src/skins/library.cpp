/*
 * Keeps the skin and cape library on disk as an index plus one image file per entry. Adding checks
 * the name and image first, then add_entry writes the image, reloads the index, puts the entry
 * first and saves. Removing and choosing a cape follow the same pattern of load, change and save,
 * each under library_lock for its whole length. Reading takes no lock, so active_cape_file checks
 * for itself that the image is really there.
 */
#include "skins/library.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/label.hpp"
#include "base/text.hpp"
#include "files/atomic_write.hpp"
#include "files/record_file.hpp"
#include "platform/fs.hpp"
#include "skins/png.hpp"

namespace tw::skins {

namespace fs = std::filesystem;

namespace {

// Every read-change-write of the index in this process holds it, from the
// image write to the index write: the page's commands and the in-game link
// call the library from different threads at once.
std::mutex& library_lock() {
  // A function-local static is created on first use, and the language makes that safe when several
  // threads arrive at once.
  static std::mutex mu;
  return mu;
}

fs::path skins_folder(const fs::path& data_dir) { return data_dir / "skins"; }
fs::path library_path(const fs::path& data_dir) { return skins_folder(data_dir) / "library.json"; }

bool is_regular(const fs::path& p) {
  // With the error code, a path that can't be examined yields a status that is not a regular file
  // instead of an exception. Links are followed.
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

fs::path image_path(const fs::path& data_dir, std::string_view id, std::string_view kind) {
  // Hexadecimal digits leave no room for a separator or a dot, so the id can't steer the path
  // elsewhere. `kind` is not checked and must be a plain word from the callers here.
  for (char c : id) {
    if (text::hex_digit_value(c) < 0) throw Error(fmt::format("bad {} id", kind));
  }
  return skins_folder(data_dir) / fmt::format("{}-{}.png", kind, id);
}

// A negative clock value becomes 0 rather than wrapping in the cast.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(system_clock().unix_ms(), 0)); }

// The image goes to disk before the index names it.
void store_image(const fs::path& data_dir, const fs::path& image, std::string_view png) {
  // The folder must exist before the write, since the first image may arrive before any index was
  // saved.
  platform::create_directories(skins_folder(data_dir));
  files::write_atomic(image, png);
}

template <class Entry>
void put_first(std::vector<Entry>& list, Entry entry) {
  // Erasing before inserting keeps ids unique: putting `a` into [b, a] gives [a, b]. `entry` is
  // taken by value, so the erase can't destroy the element being inserted.
  std::erase_if(list, [&](const Entry& e) { return e.id == entry.id; });
  list.insert(list.begin(), std::move(entry));
}

// A label left empty would show as a blank row the player cannot tell apart.
std::string named_label(std::string_view name, std::string_view refusal) {
  std::string label = library_label(name);
  if (label.empty()) throw Error(std::string(refusal));
  return label;
}

}  // namespace

// A NUL or line break in a label would reach every list that shows it.
std::string library_label(std::string_view name) { return text::label_text(name, 40); }

// A caller that means to save the result must hold library_lock from before this call, or a change
// made in between is lost.
SkinLibrary load_skin_library(const fs::path& data_dir) {
  const fs::path path = library_path(data_dir);
  if (!is_regular(path)) return {};
  try {
    return record::read_json<SkinLibrary>(files::read_record_file(path));
  } catch (...) {
    return {};
  }
}

// Takes no lock itself: the changing functions already hold library_lock, and locking a std::mutex
// twice in one thread is undefined behaviour.
void save_skin_library(const fs::path& data_dir, const SkinLibrary& library) {
  platform::create_directories(skins_folder(data_dir));
  files::write_atomic(library_path(data_dir), record::write_json(library, record::Style::pretty));
}

namespace {

// Stores the image as `file`, then puts `entry`, stamped now, first in its
// list of the library (in place of an entry with the same id).
template <class Entry>
Entry add_entry(const fs::path& data_dir, std::string_view png, const fs::path& file,
                std::vector<Entry> SkinLibrary::*list, Entry entry) {
  // Covers the image write too, so a removal of the same id can't delete the image between its
  // write and the index that names it.
  std::lock_guard lock(library_lock());
  // If this throws, the index has not been touched yet.
  store_image(data_dir, file, png);
  SkinLibrary library = load_skin_library(data_dir);
  entry.added_ms = now_ms();
  // `list` selects the skins or the capes, so both share this code. The entry is copied because it
  // is also returned with its stamp.
  put_first(library.*list, entry);
  save_skin_library(data_dir, library);
  return entry;
}

}  // namespace

fs::path skin_file_path(const fs::path& data_dir, std::string_view id) { return image_path(data_dir, id, "skin"); }

fs::path cape_file_path(const fs::path& data_dir, std::string_view id) { return image_path(data_dir, id, "cape"); }

// All checks run before anything is written, so a refused skin leaves the library as it was.
LibrarySkin add_library_skin(const fs::path& data_dir, std::string_view png, std::string_view name,
                             std::string_view variant) {
  std::string label = named_label(name, "Give the skin a name.");
  const std::optional<PngSize> size = png_size(png);
  if (!size) throw Error("A skin must be a PNG image.");
  if (size->width != 64 || (size->height != 64 && size->height != 32)) {
    throw Error(fmt::format("A skin must be 64 by 64 pixels (or the old 64 by 32); this image is {} by {}.",
                            size->width, size->height));
  }
  // The id depends on the image bytes alone, so adding the same image again replaces its entry,
  // with the new name and variant. Any variant other than "slim" is stored as "classic". The 0 is
  // a placeholder that add_entry overwrites with the time.
  LibrarySkin entry{digest::sha1_hex(png), std::move(label), variant == "slim" ? "slim" : "classic", 0};
  // Taken from `entry.id` before the entry is moved away in the next statement.
  const fs::path file = skin_file_path(data_dir, entry.id);
  return add_entry(data_dir, png, file, &SkinLibrary::skins, std::move(entry));
}

LibraryCape add_library_cape(const fs::path& data_dir, std::string_view png, std::string_view name,
                             std::optional<std::uint32_t> frame_ms) {
  std::string label = named_label(name, "Give the cape a name.");
  const std::optional<PngSize> size = png_size(png);
  if (!size) throw Error("A cape must be a PNG image.");
  // Frames of W by W/2 stacked top to bottom; twice the height in 64 bits.
  const std::uint64_t w = size->width;
  // Since a frame is w/2 tall, frames = h / (w/2) = 2h / w. A 64 by 96 image gives 192 / 64 = 3
  // frames, and 64 by 32 gives one.
  const std::uint64_t twice_h = 2 * static_cast<std::uint64_t>(size->height);
  const std::uint64_t frames = w == 0 ? 0 : twice_h / w;
  // `w >= 64` stands first so that a width of 0 never reaches the remainder `twice_h % w`. An even
  // width keeps w/2 whole, and a zero remainder rules out a partial last frame: 64 by 40 gives 80
  // % 64 = 16 and is refused.
  const bool fits = w >= 64 && w <= 2048 && w % 2 == 0 && twice_h % w == 0 && frames >= 1 && frames <= 128;
  if (!fits) {
    throw Error(fmt::format(
        "A cape image must be twice as wide as tall (at least 64 by 32), or such frames stacked; this one is {} by {}.",
        size->width, size->height));
  }
  if (png.size() > kMaxCapeBytes) throw Error("That cape is larger than 8 MB.");
  std::optional<std::uint32_t> frame;
  // A still cape keeps no frame time, even if one was passed. For an animated one, 5 becomes 20
  // and 5000 becomes 1000.
  if (frames >= 2) frame = std::clamp<std::uint32_t>(frame_ms.value_or(100), 20, 1000);

  LibraryCape entry{digest::sha1_hex(png), std::move(label), 0, frame};
  const fs::path file = cape_file_path(data_dir, entry.id);
  return add_entry(data_dir, png, file, &SkinLibrary::capes, std::move(entry));
}

void remove_library_skin(const fs::path& data_dir, std::string_view id) {
  std::lock_guard lock(library_lock());
  SkinLibrary library = load_skin_library(data_dir);
  std::erase_if(library.skins, [&](const LibrarySkin& s) { return s.id == id; });
  // The path is built before anything on disk changes, so an id that isn't hexadecimal throws here
  // with image and index intact.
  platform::remove_file(skin_file_path(data_dir, id));
  save_skin_library(data_dir, library);
}

void remove_library_cape(const fs::path& data_dir, std::string_view id) {
  std::lock_guard lock(library_lock());
  SkinLibrary library = load_skin_library(data_dir);
  std::erase_if(library.capes, [&](const LibraryCape& c) { return c.id == id; });
  // Compared with the id itself, not with what was erased, so a choice that names an unlisted cape
  // is cleared too. An empty optional equals no id.
  if (library.active_cape == id) library.active_cape.reset();
  platform::remove_file(cape_file_path(data_dir, id));
  save_skin_library(data_dir, library);
}

void set_active_library_cape(const fs::path& data_dir, const std::optional<std::string>& id) {
  std::lock_guard lock(library_lock());
  SkinLibrary library = load_skin_library(data_dir);
  // Checked under the same lock as the save, so the cape can't be removed in between. Without an
  // id the check is skipped and the choice is cleared.
  if (id && std::none_of(library.capes.begin(), library.capes.end(),
                         [&](const LibraryCape& c) { return c.id == *id; })) {
    throw Error("That cape is no longer in the library.");
  }
  library.active_cape = id;
  save_skin_library(data_dir, library);
}

std::optional<ActiveCape> active_cape_file(const fs::path& data_dir) {
  const SkinLibrary library = load_skin_library(data_dir);
  if (!library.active_cape) return std::nullopt;
  // Stays empty for a still cape and for a chosen id that isn't in the list; neither stops the
  // image from being returned.
  std::optional<std::uint32_t> frame_ms;
  for (const auto& cape : library.capes) {
    if (cape.id == *library.active_cape) {
      frame_ms = cape.frame_ms;
      break;
    }
  }
  fs::path image;
  try {
    // The id comes from the index file, which may hold any text, so the "bad cape id" error is
    // turned into no active cape.
    image = cape_file_path(data_dir, *library.active_cape);
  } catch (const Error&) {
    return std::nullopt;
  }
  // The index can name an image that has since been deleted, for instance while a removal is
  // between its two disk steps.
  if (!is_regular(image)) return std::nullopt;
  return ActiveCape{image, frame_ms};
}

std::string library_skin_json(const LibrarySkin& skin) { return record::write_json(skin); }

std::string library_cape_json(const LibraryCape& cape) { return record::write_json(cape); }

}  // namespace tw::skins
