/*
 * Builds test data on disk and in memory: temporary folders, files with a chosen modification
 * time, zip and jar archives, small images, NBT documents and gzip streams. The builders collect
 * entries or bytes through chained calls, and output is produced when their write or bytes method
 * runs. A jar is assembled as a zip builder, which libzip turns into a file, while the raw zip
 * builder lays out the archive byte by byte and so accepts names and modes as given. Most failures
 * are thrown as exceptions, so a broken fixture stops the test at its source. Archive entries
 * carry one fixed date to keep the output repeatable.
 */
#include "support/fixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>
#include <zip.h>
#include <zlib.h>
#include <webp/encode.h>
#include <webp/types.h>

// Static: core may carry its own copy of the writer, and two external
// definitions would clash when both end up in one test binary.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace fs = std::filesystem;

namespace tw::test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Reads errno when it runs, so it has to follow the failing call with nothing in between that
// could change errno.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// One fixed time for every entry, so the same entries give the same bytes.
constexpr time_t kZipTime = 1'704'067'200;  // 2024-01-01T00:00:00Z

}  // namespace

// ---- TempDir ----

TempDir::TempDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be created relative to the working
  // directory.
  fs::path base = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters inside the string itself, which is why the pattern is a
  // mutable copy and becomes the path only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail_errno("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads are used throughout because an exception leaving a destructor would
  // end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (!ec) return;
  // A test may leave a folder without write permission; make everything
  // removable (links are not followed) and try again.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator is standing on the folder here and opens it only on the next increment, so
    // restoring the mode now is what lets the walk go down into it. Links are skipped because
    // chmod would follow them and change a target outside this folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

// ---- files ----

void write_file(const fs::path& path, std::string_view bytes) {
  // A bare file name has no parent, and there is then nothing to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot open " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show up only here; the stream is
  // therefore tested after the close and not straight after the write.
  out.close();
  if (!out) fail("cannot write " + path.string());
}

// The time is set last, since writing the content stamps the file with the current time.
void write_file(const fs::path& path, std::string_view bytes, std::int64_t mtime_unix_ms) {
  write_file(path, bytes);
  set_mtime(path, mtime_unix_ms);
}

void set_mtime(const fs::path& path, std::int64_t mtime_unix_ms) {
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is, and the seconds beside it are ignored.
  times[0].tv_nsec = UTIME_OMIT;
  // Floor division, so times before 1970 keep a non-negative nanosecond part.
  std::int64_t sec = mtime_unix_ms / 1000;
  // C++ division rounds towards zero, so -1500 ms first gives -1 s and -500 ms; the correction
  // below turns that into -2 s and +500 ms, the same instant in a form utimensat accepts.
  std::int64_t ms = mtime_unix_ms % 1000;
  if (ms < 0) {
    ms += 1000;
    sec -= 1;
  }
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(ms * 1'000'000);
  // With AT_SYMLINK_NOFOLLOW a link gets the time itself and its target is left alone.
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_errno("utimensat " + path.string());
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path.string());
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return out;
}

// Lists files and folders below the root as relative paths, sorted because directory order is
// unspecified and tests compare the result. Linked folders are listed but not entered. A root that
// does not exist gives an empty list.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the number of a process that has already ended. The child leaves through _exit so that it
// runs no exit handlers and flushes no output buffers copied from the parent, and waiting for it
// removes the zombie that would otherwise still hold the number.
int dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Runs the command through the shell and collects its standard output; standard error still goes
// wherever the test's own goes.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// ---- ZipBuilder ----

ZipBuilder& ZipBuilder::add(std::string name, std::string data, ZipMethod method) {
  entries_.push_back({std::move(name), std::move(data), method});
  return *this;
}

ZipBuilder& ZipBuilder::add_dir(std::string name) {
  // The trailing slash is what write() later uses to tell a folder from a file, so it is added
  // when absent.
  if (name.empty() || name.back() != '/') name += '/';
  entries_.push_back({std::move(name), {}, ZipMethod::stored});
  return *this;
}

// Entries are only registered in the loop; libzip reads their data and writes the archive in
// zip_close. Until then the builder's strings must stay in place and unchanged. If a step fails,
// the pending archive is discarded before the exception leaves.
void ZipBuilder::write(const fs::path& path) const {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    fail("zip_open " + path.string() + ": " + msg);
  }
  // The message belongs to the archive handle, so it is copied before zip_discard frees that
  // handle.
  auto give_up = [&](const std::string& what) {
    std::string msg = what + ": " + zip_strerror(za);
    zip_discard(za);
    fail(msg);
  };
  for (const auto& e : entries_) {
    zip_int64_t idx;
    // This also applies to names given to add(): one that ends in a slash becomes a folder and its
    // data is not stored.
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (idx < 0) give_up("zip_dir_add " + e.name);
    } else {
      // The data lives in this builder until zip_close has read it.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      if (src == nullptr) give_up("zip_source_buffer");
      // No overwrite flag is passed, so a second entry with the same name fails here.
      // RawZipBuilder makes no such check and can hold duplicates.
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (idx < 0) {
        // The archive takes over the source only when the add succeeds; after a failure it still
        // belongs to this code and must be freed here, and only here.
        zip_source_free(src);
        give_up("zip_file_add " + e.name);
      }
      const zip_int32_t method = e.method == ZipMethod::stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
      if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), method, 0) != 0) {
        give_up("zip_set_file_compression " + e.name);
      }
    }
    if (zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), kZipTime, 0) != 0) {
      give_up("zip_file_set_mtime " + e.name);
    }
  }
  // A failed zip_close leaves the handle open, so give_up can still read its message and discard
  // it.
  if (zip_close(za) != 0) give_up("zip_close " + path.string());
}

// Goes through a real file because write() takes a path; the temporary folder disappears on
// return, after its content has been read.
std::string ZipBuilder::bytes() const {
  TempDir dir("tw-zip");
  const fs::path p = dir / "a.zip";
  write(p);
  return read_file(p);
}

// ---- RawZipBuilder ----

RawZipBuilder& RawZipBuilder::add(std::string name, std::string data) {
  // Octal 0100644 marks a regular file with rw-r--r-- permissions.
  return add(RawZipEntry{std::move(name), std::move(data), 0100644});
}

RawZipBuilder& RawZipBuilder::add_symlink(std::string name, std::string target) {
  // Octal 0120777 marks a symbolic link; a zip keeps the link's target as the entry's data.
  return add(RawZipEntry{std::move(name), std::move(target), 0120777});
}

RawZipBuilder& RawZipBuilder::add(RawZipEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

namespace {

// Zip fields are little-endian, low byte first. put32 writes the low half before the high half for
// the same reason, so 0x04034b50 comes out as 50 4B 03 04, the "PK" signature.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

// Makes one pass over the entries, writing local header and data to `out` and the matching
// directory record to `central`. The directory goes after the last entry, followed by the end
// record that locates it. A field changed in one header has to be changed in the other too, or
// readers will see them disagree.
std::string RawZipBuilder::bytes() const {
  // MS-DOS date of kZipTime: 2024-01-01, 00:00:00.
  constexpr std::uint32_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
  constexpr std::uint32_t kDosTime = 0;
  constexpr std::uint32_t kVersion = 20;                  // 2.0
  constexpr std::uint32_t kMadeByUnix = (3 << 8) | kVersion;  // host 3: Unix modes are meaningful

  std::string out;
  std::string central;
  for (const auto& e : entries_) {
    // Name lengths have 16 bits and sizes and offsets 32 in this format; larger values would be
    // cut off silently by the casts below.
    if (e.name.size() > 0xFFFF || e.data.size() > 0xFFFFFFFFu || out.size() > 0xFFFFFFFFu) {
      fail("raw zip entry too large");
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto name_len = static_cast<std::uint32_t>(e.name.size());
    // Taken before the local header is written, because the directory record must point at that
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, kVersion);
    put16(out, 0);  // flags
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    // Compressed and uncompressed size are equal because the data is stored without compression.
    put32(out, size);
    put32(out, size);
    put16(out, name_len);
    put16(out, 0);  // extra field length
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, kMadeByUnix);
    put16(central, kVersion);
    put16(central, 0);
    put16(central, 0);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, name_len);
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // Unix hosts keep the mode in the upper 16 bits of the external attributes: 0100644 is 0x81A4
    // and is written as 0x81A40000. Readers trust it because of the host number in kMadeByUnix.
    put32(central, e.unix_mode << 16);
    put32(central, offset);
    central += e.name;
  }
  if (entries_.size() > 0xFFFF) fail("raw zip has too many entries");
  // Must be read before the directory is appended, while the size of `out` is still the
  // directory's starting offset.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  const auto count = static_cast<std::uint32_t>(entries_.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count appears twice, for this disk and for the whole archive, which are the same in a
  // single-part zip.
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);  // comment length
  return out;
}

void RawZipBuilder::write(const fs::path& path) const { write_file(path, bytes()); }

// ---- JarBuilder ----

JarBuilder::JarBuilder(std::string id, std::string version)
    : id_(std::move(id)), version_(std::move(version)) {}

JarBuilder& JarBuilder::name(std::string display_name) {
  name_ = std::move(display_name);
  return *this;
}

JarBuilder& JarBuilder::depends(std::string mod_id, std::string version_range) {
  depends_[std::move(mod_id)] = std::move(version_range);
  return *this;
}

JarBuilder& JarBuilder::entry(std::string name, std::string data) {
  extra_.emplace_back(std::move(name), std::move(data));
  return *this;
}

JarBuilder& JarBuilder::mod_json(std::string text) {
  mod_json_ = std::move(text);
  return *this;
}

// Text set through mod_json() is returned untouched, valid JSON or not, and the id, version, name
// and dependencies are then ignored. Otherwise the ordered JSON type keeps the keys in the order
// they are assigned here.
std::string JarBuilder::mod_json_text() const {
  if (mod_json_) return *mod_json_;
  nlohmann::ordered_json doc;
  doc["schemaVersion"] = 1;
  doc["id"] = id_;
  doc["version"] = version_;
  if (name_) doc["name"] = *name_;
  if (!depends_.empty()) {
    nlohmann::ordered_json deps = nlohmann::ordered_json::object();
    for (const auto& [k, v] : depends_) deps[k] = v;
    doc["depends"] = std::move(deps);
  }
  return doc.dump(2);
}

// Extra entries follow the two standard ones, so an extra with either of those names, or a
// repeated one, makes the later write throw.
ZipBuilder JarBuilder::zip() const {
  ZipBuilder z;
  z.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n");
  z.add("fabric.mod.json", mod_json_text());
  for (const auto& [name, data] : extra_) z.add(name, data);
  return z;
}

void JarBuilder::write(const fs::path& path) const { zip().write(path); }
std::string JarBuilder::bytes() const { return zip().bytes(); }

// ---- PNG ----

std::string png_bytes(int width, int height, Rgba fill) {
  return png_bytes(width, height, [fill](int, int) { return fill; });
}

// Calls `pixel` once per position, row by row from the top left, and packs the results as four
// bytes per pixel without row padding.
std::string png_bytes(int width, int height, const std::function<Rgba(int x, int y)>& pixel) {
  if (width <= 0 || height <= 0) fail("png_bytes: empty image");
  std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      rgba[i++] = c.r;
      rgba[i++] = c.g;
      rgba[i++] = c.b;
      rgba[i++] = c.a;
    }
  }
  std::string out;
  // The encoder takes a plain function pointer, so the lambda captures nothing and receives the
  // output string through the context argument. It may be called several times, hence the append.
  auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4) == 0) {
    fail("stbi_write_png_to_func failed");
  }
  return out;
}

std::string jpeg_bytes(int width, int height) {
  if (width <= 0 || height <= 0) fail("jpeg_bytes: empty image");
  // Every sample is 90, which gives a uniform dark grey picture.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 90);
  std::string out;
  auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (stbi_write_jpg_to_func(append, &out, width, height, 3, rgb.data(), 80) == 0) fail("stbi_write_jpg_to_func failed");
  return out;
}

std::string webp_bytes(int width, int height, Rgba fill) {
  if (width <= 0 || height <= 0) fail("webp_bytes: empty image");
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {fill.r, fill.g, fill.b, fill.a});
  std::uint8_t* encoded = nullptr;
  // Lossless encoding keeps an opaque fill colour exact, so a test can compare decoded pixels with
  // it.
  const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded);
  if (n == 0) fail("WebPEncodeLosslessRGBA failed");
  // The encoder allocated this buffer; it is copied before WebPFree releases it.
  std::string out(reinterpret_cast<const char*>(encoded), n);
  WebPFree(encoded);
  return out;
}

// The explicit length of 35 is needed because the data contains zero bytes; without it the string
// would end after the seventh byte.
std::string gif_bytes() {
  // Header, a 2 x 1 screen with a two-colour table, one image and its
  // LZW data (code size 2), then the trailer.
  return std::string(
      "GIF87a\x02\x00\x01\x00\x80\x00\x00"
      "\x00\x00\x00\xff\xff\xff"
      "\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00"
      "\x02\x02\x44\x0a\x00\x3b",
      35);
}

// ---- NBT documents ----

void NbtWriter::be(std::uint64_t v, int width) {
  // Writes the low `width` bytes of the value, highest first, as NBT requires: 258 in two bytes
  // becomes 01 02.
  for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A named tag starts with its type byte, then the name as a two-byte length and its bytes; the
// payload is up to the caller.
void NbtWriter::header(Tag tag, std::string_view name) {
  out_.push_back(static_cast<char>(tag));
  string_payload(name);
}

// Opens a compound that stays open until a matching end(). The writer does not track nesting, so
// tests can also produce unbalanced documents.
NbtWriter& NbtWriter::compound(std::string_view name) {
  header(kCompound, name);
  return *this;
}

NbtWriter& NbtWriter::end() {
  out_.push_back(static_cast<char>(kEnd));
  return *this;
}

NbtWriter& NbtWriter::string(std::string_view name, std::string_view value) {
  header(kString, name);
  return string_payload(value);
}

NbtWriter& NbtWriter::long_(std::string_view name, std::int64_t value) {
  header(kLong, name);
  be(static_cast<std::uint64_t>(value), 8);
  return *this;
}

NbtWriter& NbtWriter::int_(std::string_view name, std::int32_t value) {
  header(kInt, name);
  be(static_cast<std::uint32_t>(value), 4);
  return *this;
}

NbtWriter& NbtWriter::byte_array(std::string_view name, std::string_view value) {
  header(kByteArray, name);
  be(value.size(), 4);
  out_ += value;
  return *this;
}

// Writes just the list's header. The caller must follow it with `count` payloads of the element
// type, which carry neither type byte nor name; for strings that is string_payload().
NbtWriter& NbtWriter::list(std::string_view name, Tag element, std::int32_t count) {
  header(kList, name);
  out_.push_back(static_cast<char>(element));
  be(static_cast<std::uint32_t>(count), 4);
  return *this;
}

// The length counts bytes, not characters, and has 16 bits, so a value must stay within 65535
// bytes. The bytes are copied as given; java_utf() prepares text in Java's own encoding.
NbtWriter& NbtWriter::string_payload(std::string_view value) {
  be(value.size(), 2);
  out_ += value;
  return *this;
}

NbtWriter& NbtWriter::raw(std::string_view bytes) {
  out_ += bytes;
  return *this;
}

// Encodes each UTF-16 unit separately, as Java's modified UTF-8 does. Zero fails the first test
// and becomes C0 80, so the result has no zero byte. Surrogates are not joined: U+1F600, the pair
// D83D DE00, becomes the six bytes ED A0 BD ED B8 80 and not the four of standard UTF-8.
std::string java_utf(std::u16string_view text) {
  std::string out;
  for (const char16_t u : text) {
    if (u >= 0x01 && u <= 0x7F) {
      out.push_back(static_cast<char>(u));
    } else if (u <= 0x7FF) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::string gzip_bytes(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    fail("deflateInit2");
  // Compression happens in a single deflate call, so the buffer must hold the whole result from
  // the start; deflateBound gives the upper limit.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Checked after deflateEnd, so the stream's memory is released even when this throws.
  if (rc != Z_STREAM_END) fail("deflate");
  return out;
}

}  // namespace tw::test
