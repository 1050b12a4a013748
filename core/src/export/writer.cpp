#include "export/writer.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "async/await.hpp"
#include "base/text.hpp"
#include "leftovers/leftovers.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "files/inside_folder.hpp"
#include "packs/pack_format.hpp"
#include "record/json_value.hpp"
#include "platform/cores.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::exports {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view end) { return s.ends_with(end); }

// The archive is renamed onto the target, which replaces whatever has the
// name: over a FIFO, a socket, a device or a link the user's own thing would
// be gone. Only a regular file, or nothing, may be replaced.
void refuse_unless_regular(const fs::path& target) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) throw Error("not a regular file", ErrorKind::io);
}

// A target reached through a second path to an instance (a bind mount no
// path text shows) is one of its files: replacing it would put an archive
// where a record or a world was. Any file below the instances with the same
// device and inode as `target` refuses it; links there are not followed.
void refuse_instance_file(const fs::path& target, const fs::path& data_dir) {
  struct stat at {};
  if (::lstat(target.c_str(), &at) != 0) return;  // nothing there to replace
  const fs::path instances = data_dir / "instances";
  std::error_code ec;
  fs::recursive_directory_iterator it(instances, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat here {};
    if (::lstat(it->path().c_str(), &here) != 0) continue;
    if (here.st_dev == at.st_dev && here.st_ino == at.st_ino)
      throw Error(fmt::format("{} is the same file as {} in the launcher's data folder", text::path_text(target),
                              text::path_text(it->path())));
  }
}

std::string under(std::string_view prefix, std::string_view rel) {
  return prefix.empty() ? std::string(rel) : fmt::format("{}/{}", prefix, rel);
}

// Where a chosen item `rel` of the instance is read: its real place when
// that stays inside the instance, or in another instance (players link
// folders and options between instances); otherwise nothing, with a note,
// so a world or config folder linked to ~/.ssh never leaves the machine.
// An instance folder that is itself a link is followed (the user chose the
// instance), but the instances folder is the one it sits in, never the
// parent of the link's target: ~/.ssh beside that target is not another
// instance.
std::optional<fs::path> chosen_place(const fs::path& instance_dir, std::string_view rel,
                                     std::vector<std::string>& notes) {
  std::error_code ec;
  const fs::path item = instance_dir / fs::path(std::string(rel));
  const fs::path real = fs::weakly_canonical(item, ec);
  if (ec) return item;  // unreadable on the way: the listing finds nothing
  if (files::inside_folder(real, instance_dir) || files::inside_folder(real, instance_dir.parent_path())) return real;
  notes.push_back(fmt::format("{} was left out: it links to a place outside the instance.", rel));
  return std::nullopt;
}

// The names `zip_add_dir` passed over, as notes.
void note_special(std::vector<std::string>& skipped, std::string_view prefix, std::vector<std::string>& notes) {
  for (const auto& entry : skipped) {
    std::string_view rel = entry;
    if (!prefix.empty() && rel.starts_with(prefix) && rel.size() > prefix.size()) rel.remove_prefix(prefix.size() + 1);
    notes.push_back(fmt::format("{} was left out: it is not a regular file.", rel));
  }
  skipped.clear();
}

void add_plain_file(files::ZipWriter& zip, const fs::path& instance_dir, std::string_view rel,
                    std::string_view prefix, ExportResult& result) {
  const auto place = chosen_place(instance_dir, rel, result.notes);
  if (!place) return;
  // A link to a regular file counts as one; a folder, FIFO or device does not.
  std::error_code ec;
  if (!fs::is_regular_file(*place, ec)) return;
  files::zip_add_file(zip, *place, under(prefix, rel), result.bundled);
}

void add_folder(files::ZipWriter& zip, const fs::path& instance_dir, const std::string& rel,
                std::string_view prefix, bool skip_login_data, ExportResult& result) {
  const auto place = chosen_place(instance_dir, rel, result.notes);
  if (!place) return;
  std::vector<std::string> skipped;
  const std::string entry = under(prefix, rel);
  files::zip_add_dir(zip, *place, entry, skip_login_data, result.bundled, &skipped);
  note_special(skipped, prefix, result.notes);
}

std::string file_sha1(const fs::path& path) {
  platform::File in = platform::File::open_for_reading(path, platform::File::Links::follow);
  digest::Hasher sha1(digest::Algorithm::sha1);
  std::string piece(256 * 1024, '\0');
  while (const std::size_t got = in.read_some(piece.data(), piece.size())) sha1.update(std::string_view(piece.data(), got));
  return sha1.finish_hex();
}

}  // namespace

formats::PackKind export_kind(std::string_view format) {
  const std::optional<formats::PackKind> kind = record::enum_from_text<formats::PackKind>(format);
  if (kind && packs::pack_format(*kind).exported()) return *kind;
  return formats::PackKind::zip;
}

namespace {

std::optional<platform::Folder> target_folder(const fs::path& target) {
  try {
    return platform::Folder::open(fs::absolute(target).parent_path());
  } catch (const std::exception&) {
    return std::nullopt;  // left to the export, which then fails there
  }
}

}  // namespace

bool target_in_data_folder(const fs::path& target, const fs::path& data_dir) {
  const std::optional<platform::Folder> into = target_folder(target);
  // A folder the folders cannot place (a mount of the data folder's disk,
  // say a bind of one instance) may hold an instance's record: refused.
  return files::inside_folder(target, data_dir, into ? &*into : nullptr, files::WhenUnsure::inside);
}

void refuse_target_in_data_folder(const fs::path& target, const fs::path& data_dir) {
  const std::optional<platform::Folder> into = target_folder(target);
  const platform::Folder* reached = into ? &*into : nullptr;
  if (files::inside_folder(target, data_dir, reached, files::WhenUnsure::outside))
    throw Error(fmt::format("{} is inside the launcher's data folder", text::path_text(target)));
  if (files::inside_folder(target, data_dir, reached, files::WhenUnsure::inside))
    throw Error(fmt::format("{} cannot be told apart from the launcher's data folder: its folder is a mount that "
                            "may lead into it",
                            text::path_text(target)));
}

std::string sanitize_export_name(std::string_view name) {
  const std::string valid = text::lossy_utf8(name);
  std::string out;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t c = text::decode_utf8(valid, pos);
    const auto u = static_cast<UChar32>(c);
    const bool numeric = (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
    if (c == U' ' || c == U'-' || c == U'_' || u_isUAlphabetic(u) || numeric) text::append_utf8(out, c);
  }
  return out;
}

std::vector<std::string> exportable_entries(std::vector<std::string> names, std::string_view folder) {
  std::erase_if(names, [&](const std::string& n) {
    if (ends_with(n, ".disabled")) return true;
    return folder == "mods" && files::is_launcher_jar(n);
  });
  return names;
}

std::vector<ContentFolder> read_content_folders(const fs::path& instance_dir, const ExportOptions& options) {
  std::vector<ContentFolder> out;
  const bool hashed = packs::pack_format(export_kind(options.format)).links_content();
  for (const instance::ChosenPart& part : instance::chosen_parts(options)) {
    if (part.shape != instance::GamePartShape::content_folder) continue;
    const std::string& folder = part.path;
    ContentFolder content{folder, {}, {}, {}, {}};
    const auto place = chosen_place(instance_dir, folder, content.notes);
    if (!place) {
      out.push_back(std::move(content));
      continue;
    }
    content.place = *place;
    std::vector<std::string> names;
    std::vector<std::string> same_text;  // text names a second raw name also gave
    std::map<std::string, fs::path> raw;  // by text name: the entry's own bytes
    try {
      for (const auto& e : platform::list_readable_entries(*place)) {
        if (e.kind != platform::NodeKind::file) continue;
        std::string name = text::path_text(e.name);
        // Two raw names giving one text would give one entry twice; the
        // first listed is taken, as the archive could not hold both.
        if (raw.emplace(name, e.name).second) {
          names.push_back(std::move(name));
        } else {
          same_text.push_back(std::move(name));
        }
      }
    } catch (const std::exception&) {
      names.clear();
      same_text.clear();
    }
    for (const auto& name : exportable_entries(std::move(same_text), folder))
      content.notes.push_back(fmt::format(
          "{}/{} was left out: its name is not valid text and reads the same as another file's.", folder, name));
    for (auto& name : exportable_entries(std::move(names), folder)) {
      ContentFile file{raw.at(name), std::move(name), {}};
      if (hashed) file.sha1 = file_sha1(*place / file.file);
      content.files.push_back(std::move(file));
    }
    out.push_back(std::move(content));
  }
  return out;
}

ExportResult write_export_archive(const fs::path& instance_dir, const fs::path& target,
                                  const instance::InstanceMeta& meta, const ExportOptions& options,
                                  const std::vector<ContentFolder>& folders, leftovers::TemporariesList* temporaries,
                                  unsigned helpers) {
  const fs::path* data_dir = temporaries != nullptr ? &temporaries->data_dir() : nullptr;
  ExportResult result;
  result.path = text::path_text(target);
  const std::string create_context = "create " + result.path;
  // The temporary goes into the user's folder, so it is listed in the data
  // folder before it is made and taken off once it is gone (renamed or
  // removed): declared before the file, this ends after it. A kill at any
  // point leaves nothing unlisted; a listed name whose file never came is
  // passed over by the next start.
  struct Listed {
    leftovers::TemporariesList* list = nullptr;
    std::optional<fs::path> temporary;
    void take_off() noexcept {
      if (list != nullptr && temporary) leftovers::unregister_export_temporary(*list, *temporary);
      temporary.reset();
    }
    ~Listed() { take_off(); }
  } listed;
  std::optional<Error> unlisted;  // why the list could not be written, in its own words
  const files::AtomicFile::BeforeMake list = [&](const fs::path& temporary) {
    listed.take_off();  // a name that was taken: that file is not this export's
    try {
      leftovers::register_export_temporary(*temporaries, temporary);
    } catch (Error& e) {
      // The archive's own disk may have all the room it needs: the text
      // says which disk is full.
      if (e.sys_errno() == ENOSPC || e.sys_errno() == EDQUOT)
        e.add_context(fmt::format("The disk of the data folder {} is full", text::path_text(*data_dir)));
      unlisted = e;
      throw;
    }
    listed.list = temporaries;
    listed.temporary = temporary;
  };
  files::AtomicFile out = [&] {
    try {
      return tw::context(create_context, [&] {
        refuse_unless_regular(target);
        if (data_dir != nullptr) refuse_instance_file(target, *data_dir);
        return data_dir != nullptr ? files::AtomicFile::create(target, {}, list) : files::AtomicFile::create(target);
      });
    } catch (const Error&) {
      if (unlisted) throw *unlisted;
      throw;
    }
  }();

  const packs::PackFormat& format = packs::pack_format(export_kind(options.format));
  const bool links = format.links_content();
  std::string pack_name = sanitize_export_name(text::trim(meta.name));
  pack_name = std::string(text::trim(pack_name));
  if (pack_name.empty()) pack_name = "instance";
  const std::string prefix = format.game_files_root(pack_name);

  files::ZipWriter zip = files::ZipWriter::into(out);
  // Every file is its own deflate stream: the helpers and this thread
  // deflate the next ones while this thread writes, and the archive's bytes
  // stay the same.
  zip.deflate_ahead(helpers);
  std::vector<mrpack::PackFile> index_files;
  for (const auto& folder : folders) {
    result.notes.insert(result.notes.end(), folder.notes.begin(), folder.notes.end());
    for (const auto& file : folder.files) {
      const std::string rel = fmt::format("{}/{}", folder.folder, file.name);
      if (auto entry = format.link(folder.known, rel, folder.folder, file.sha1)) {
        index_files.push_back(std::move(*entry));
        ++result.linked;
        continue;
      }
      if (links && folder.folder == "mods") result.bundled_mods.push_back(file.name);
      files::zip_add_file(zip, folder.place / file.file, under(prefix, rel), result.bundled);
    }
  }
  // The content folders went in above, from what was read and looked up.
  for (const instance::ChosenPart& part : instance::chosen_parts(options)) {
    if (part.shape == instance::GamePartShape::file)
      add_plain_file(zip, instance_dir, part.path, prefix, result);
    else if (part.shape != instance::GamePartShape::content_folder)
      add_folder(zip, instance_dir, part.path, prefix, part.holds_login_data, result);
  }

  std::string version(text::trim(options.version));
  if (version.empty()) version = "1.0.0";
  format.write_manifest(zip, {meta, pack_name, std::move(version), options.summary, std::move(index_files)});

  zip.finish();
  tw::context("replace " + result.path, [&] {
    // Made while the archive was written.
    refuse_unless_regular(target);
    if (data_dir != nullptr) refuse_instance_file(target, *data_dir);
    out.commit();
  });
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  result.bytes = ec ? 0 : size;
  return result;
}

asio::awaitable<ExportResult> write_export(asio::thread_pool& pool, fs::path instance_dir, fs::path target,
                                           modrinth::Catalogue catalogue, instance::InstanceMeta meta,
                                           ExportOptions options, leftovers::TemporariesList* temporaries) {
  // Named before the awaits: g++ 12 destroys a temporary lambda's captures
  // twice when it is built inside the awaited call.
  auto hash = [&instance_dir, &options] { return read_content_folders(instance_dir, options); };
  std::vector<ContentFolder> folders = co_await async::run_blocking(pool, std::move(hash));
  const packs::PackFormat& format = packs::pack_format(export_kind(options.format));
  if (format.links_content()) {
    for (auto& folder : folders) {
      std::vector<std::string> sha1s;
      for (const auto& f : folder.files) sha1s.push_back(f.sha1);
      folder.known = co_await format.look_up_content(catalogue, std::move(sha1s));
    }
  }
  // The cores this process may run on, which a container or `taskset` may
  // make fewer than the machine's: one deflates on the writer's thread, the
  // others on its helpers.
  const unsigned cores = platform::usable_cores();
  const unsigned helpers = cores > 1 ? cores - 1 : 1;
  auto write = [&] {
    return write_export_archive(instance_dir, target, meta, options, folders, temporaries, helpers);
  };
  // Declared after all the writing refers to, so it is joined before they go.
  asio::thread_pool writer{1};
  co_return co_await async::run_blocking(writer, std::move(write));
}

}  // namespace tw::exports
