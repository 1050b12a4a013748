#include "content/jar_image.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace tw::content {

namespace {

using Verdict = JarImage::Verdict;

constexpr std::uint64_t kEocdBytes = 22;
constexpr std::uint64_t kLocatorBytes = 20;
constexpr std::uint64_t kEocd64Bytes = 56;
constexpr std::uint64_t kCentralBytes = 46;
constexpr std::uint64_t kLocalBytes = 30;
// Where the general reader looks for the end record: the longest comment,
// the record and the zip64 locator before it.
constexpr std::uint64_t kTailBytes = 65535 + kEocdBytes + kLocatorBytes;
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kWinZipAes = 99;

[[noreturn]] void refuse() { throw JarImage::NotRead(Verdict::refused); }
[[noreturn]] void unsure() { throw JarImage::NotRead(Verdict::unsure); }

const unsigned char* at(std::string_view bytes, std::uint64_t offset) {
  return reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

bool plain_byte(unsigned char c) { return (c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t'; }

// Whether a text flagged UTF-8 is taken as such by the general reader, which
// refuses the archive otherwise: every byte outside plain ASCII must lead a
// sequence of continuation bytes of its length. `nul_is_space`: in a name a
// stored NUL reads as a space first.
bool flagged_text_ok(const unsigned char* p, std::uint64_t n, bool nul_is_space) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const unsigned char c = (nul_is_space && p[i] == 0) ? ' ' : p[i];
    if (plain_byte(c)) continue;
    std::uint64_t more;
    if ((c & 0xe0) == 0xc0) {
      more = 1;
    } else if ((c & 0xf0) == 0xe0) {
      more = 2;
    } else if ((c & 0xf8) == 0xf0) {
      more = 3;
    } else {
      return false;
    }
    if (i + more >= n) return false;
    for (std::uint64_t j = 1; j <= more; ++j)
      if ((p[i + j] & 0xc0) != 0x80) return false;
    i += more;
  }
  return true;
}

// The fields of one central directory entry that matter here.
struct Central {
  JarImage::Entry entry;
  const unsigned char* name = nullptr;
  std::uint16_t name_len = 0;
  std::uint64_t length = 0;  // of the whole record
};

// Checks the extra fields of one record as the general reader parses them
// and applies its zip64 field; a record whose reading could differ is
// `unsure`.
void read_extra(const unsigned char* p, std::uint16_t n, Central& c, std::uint16_t disk) {
  const bool wants64 = c.entry.size == UINT32_MAX || c.entry.compressed == UINT32_MAX || c.entry.local == UINT32_MAX;
  bool zip64_done = false;
  std::uint16_t left = n;
  while (left >= 4) {
    const std::uint16_t id = le16(p);
    const std::uint16_t len = le16(p + 2);
    if (len > left - 4) refuse();
    // A second name or comment in UTF-8 replaces the stored one there.
    if (id == 0x7075 || id == 0x6375) unsure();
    if (id == 0x0001 && wants64 && !zip64_done) {
      zip64_done = true;
      const std::uint16_t want = static_cast<std::uint16_t>(
          8 * ((c.entry.size == UINT32_MAX) + (c.entry.compressed == UINT32_MAX) + (c.entry.local == UINT32_MAX)) +
          (disk == UINT16_MAX ? 4 : 0));
      if (len != want) unsure();
      const unsigned char* f = p + 4;
      if (c.entry.size == UINT32_MAX) c.entry.size = le64(f), f += 8;
      if (c.entry.compressed == UINT32_MAX) c.entry.compressed = le64(f), f += 8;
      if (c.entry.local == UINT32_MAX) c.entry.local = le64(f);
    }
    p += 4 + len;
    left = static_cast<std::uint16_t>(left - 4 - len);
  }
  // Up to three bytes of zeros are padding (aligned archives); more is damage.
  for (std::uint16_t i = 0; i < left; ++i)
    if (p[i] != 0) refuse();
  if (wants64 && !zip64_done) refuse();
}

// The central directory record at `p`, `left` bytes of the directory from there.
Central read_central(const unsigned char* p, std::uint64_t left) {
  if (left < kCentralBytes || std::memcmp(p, "PK\x01\x02", 4) != 0) refuse();
  Central c;
  c.entry.flags = le16(p + 8);
  c.entry.method = le16(p + 10);
  c.entry.crc = le32(p + 16);
  c.entry.compressed = le32(p + 20);
  c.entry.size = le32(p + 24);
  c.name_len = le16(p + 28);
  const std::uint16_t extra_len = le16(p + 30);
  const std::uint16_t comment_len = le16(p + 32);
  const std::uint16_t disk = le16(p + 34);
  c.entry.local = le32(p + 42);
  c.length = kCentralBytes + c.name_len + extra_len + comment_len;
  if (c.length > left) refuse();
  c.name = p + kCentralBytes;
  const unsigned char* comment = c.name + c.name_len + extra_len;
  if ((c.entry.flags & kFlagUtf8) &&
      (!flagged_text_ok(c.name, c.name_len, true) || !flagged_text_ok(comment, comment_len, false)))
    refuse();
  read_extra(c.name + c.name_len, extra_len, c, disk);
  if (c.entry.local > kMaxOffset) refuse();
  if (c.entry.method == kWinZipAes) unsure();
  return c;
}

// What a candidate end record says, checked as the general reader checks it.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  bool zip64 = false;
};

Directory read_end(std::string_view bytes, std::uint64_t eocd, std::uint64_t window_start) {
  const std::uint64_t len = bytes.size();
  const unsigned char* e = at(bytes, eocd);
  if (le32(e + 4) != 0) refuse();  // a part of a multi-part archive
  Directory d;
  if (le16(e + 8) != le16(e + 10)) refuse();
  d.entries = le16(e + 10);
  d.size = le32(e + 12);
  d.offset = le32(e + 16);
  if (eocd - window_start >= kLocatorBytes && std::memcmp(at(bytes, eocd - kLocatorBytes), "PK\x06\x07", 4) == 0) {
    d.zip64 = true;
    const std::uint64_t locator = eocd - kLocatorBytes;
    const unsigned char* l = at(bytes, locator);
    if (le16(l + 4) != 0 || le16(l + 6) != 0) unsure();
    const std::uint64_t e64 = le64(l + 8);
    if (e64 > kMaxOffset || e64 + kEocd64Bytes > locator) refuse();
    const unsigned char* z = at(bytes, e64);
    if (std::memcmp(z, "PK\x06\x06", 4) != 0) refuse();
    if (le64(z + 24) != le64(z + 32)) refuse();
    d.entries = le64(z + 32);
    d.size = le64(z + 40);
    d.offset = le64(z + 48);
    if (d.offset > kMaxOffset) refuse();
  }
  if (d.offset + d.size < d.offset || d.offset + d.size > eocd) refuse();
  if (len - eocd - kEocdBytes < le16(e + 20)) refuse();  // the comment runs past the end
  return d;
}

// More entries than the directory's bytes can hold: the general reader
// refuses such a directory as inconsistent, so this reader refuses it too,
// before walking it.
bool claims_too_many(const Directory& d) { return d.entries > d.size / kCentralBytes; }

}  // namespace

JarImage::JarImage(std::string_view bytes) : bytes_(bytes) {
  const std::uint64_t len = bytes.size();
  if (len < kEocdBytes) refuse();
  const std::uint64_t window = std::min(len, kTailBytes);
  const std::uint64_t window_start = len - window;
  const std::uint64_t from = window_start + (window >= kTailBytes ? kLocatorBytes : 0);
  // Every place the end record's signature appears where the general reader
  // tries one; it takes the first that reads, or weighs several.
  std::uint64_t eocd = 0;
  int candidates = 0;
  // Found by its last byte, which memchr finds far faster than a search for
  // all four: the window is most of a small jar.
  const std::uint64_t last = len - kEocdBytes + 3;  // where a last byte may be
  for (std::uint64_t p = from + 3; p <= last;) {
    const void* hit = std::memchr(bytes.data() + p, 0x06, static_cast<std::size_t>(last + 1 - p));
    if (hit == nullptr) break;
    const std::uint64_t end = static_cast<std::uint64_t>(static_cast<const char*>(hit) - bytes.data());
    if (std::memcmp(at(bytes, end - 3), "PK\x05\x06", 4) == 0 && ++candidates == 1) eocd = end - 3;
    p = end + 1;
  }
  if (candidates == 0) refuse();
  if (candidates > 1) {
    // Weighing them is the general reader's, unless one of them claims more
    // entries than its directory's bytes can hold.
    bool too_many = false;
    for (std::uint64_t p = from; p + kEocdBytes <= len; ++p) {
      if (std::memcmp(at(bytes, p), "PK\x05\x06", 4) != 0) continue;
      try {
        const Directory d = read_end(bytes, p, window_start);
        too_many = too_many || (d.zip64 && claims_too_many(d));
      } catch (const NotRead&) {
        // refused by the general reader before it makes room
      }
    }
    if (too_many) refuse();
    unsure();
  }
  const Directory d = read_end(bytes, eocd, window_start);
  // Fewer records than claimed fit: that reader refuses it once it has read them.
  if (claims_too_many(d)) refuse();
  // The whole directory, record by record, exactly filling its size.
  std::uint64_t offset = d.offset;
  std::uint64_t left = d.size;
  std::uint64_t seen = 0;
  while (left > 0) {
    if (seen == d.entries) {
      if (d.zip64 || left < kCentralBytes) break;
      unsure();  // more records than the count: how some tools count past 65,535
    }
    const Central c = read_central(at(bytes, offset), left);
    offset += c.length;
    left -= c.length;
    ++seen;
  }
  if (seen != d.entries || left > 0) refuse();
  cd_offset_ = d.offset;
  cd_size_ = d.size;
  entries_ = d.entries;
}

std::optional<JarImage::Entry> JarImage::find(std::string_view name) const {
  if (const auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  // The general reader matches some names only after turning them into
  // UTF-8 from an old code page; a plain ASCII name is never one of those.
  if (name.empty()) unsure();
  for (const char ch : name)
    if (!plain_byte(static_cast<unsigned char>(ch))) unsure();
  std::uint64_t offset = cd_offset_;
  std::uint64_t left = cd_size_;
  for (std::uint64_t i = 0; i < entries_; ++i) {
    const Central c = read_central(at(bytes_, offset), left);
    if (c.name_len == name.size()) {
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k) {
        const unsigned char stored = c.name[k] == 0 ? ' ' : c.name[k];
        same = stored == static_cast<unsigned char>(name[k]);
      }
      if (same) return c.entry;
    }
    offset += c.length;
    left -= c.length;
  }
  return std::nullopt;
}

std::string JarImage::read(const Entry& entry) const {
  if ((entry.flags & kFlagEncrypted) || (entry.method != kStored && entry.method != kDeflated)) unsure();
  const std::uint64_t len = bytes_.size();
  if (entry.local > len || len - entry.local < kLocalBytes) unsure();
  const unsigned char* local = at(bytes_, entry.local);
  const std::uint64_t start = entry.local + kLocalBytes + le16(local + 26) + le16(local + 28);
  if (start > len || entry.compressed > len - start) unsure();
  if (entry.size > len * 1032 + 1024) unsure();  // beyond what deflate can make of these bytes
  std::string out;
  if (entry.method == kStored) {
    if (entry.compressed != entry.size) unsure();
    out.assign(bytes_.data() + start, static_cast<std::size_t>(entry.size));
  } else {
    out.resize(static_cast<std::size_t>(entry.size));
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) unsure();
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(bytes_.data() + start));
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(entry.compressed, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int ret = inflate(&z, Z_FINISH);
    // A stream that needs no more output space ends at once; one that asks
    // for more makes more than it declares.
    if (ret == Z_BUF_ERROR && z.avail_out == 0 && z.avail_in > 0) {
      unsigned char probe[1];
      z.next_out = probe;
      z.avail_out = 1;
      ret = inflate(&z, Z_FINISH);
      if (ret != Z_STREAM_END || z.avail_out == 0) ret = Z_DATA_ERROR;
    }
    const bool whole = ret == Z_STREAM_END && z.total_out == entry.size;
    inflateEnd(&z);
    if (!whole) unsure();
  }
  const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size());
  if (crc != entry.crc) unsure();
  return out;
}

}  // namespace tw::content
