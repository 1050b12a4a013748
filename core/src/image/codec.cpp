/*
 * Recognises, measures, decodes, converts, rescales and writes pictures held in memory. The
 * leading bytes choose the library: sniff names the format, read_header gets size and channels
 * from that format's parser, and decode holds them against the pixel limit before it allocates,
 * then parses the bytes again into one tightly packed buffer. with_channels gives the result the
 * sample count the caller asked for. The long jumps of libpng and libjpeg stay inside png_run and
 * jpeg_run, which return false with a Failure text that read_header and decode throw as an Error.
 * resize and fit_within answer nullopt instead when stb fails.
 */
#include "image/codec.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.hpp"

// Pictures from outside are decoded by the libraries made for each format
// (libpng, libjpeg-turbo, giflib, libwebp); stb serves only for rescaling
// and for writing the launcher's own pictures. One translation unit holds
// those; static, so they never clash with another copy in the program.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wduplicated-branches"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_resize.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <csetjmp>
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace tw::image {
namespace {

// stb's write callback: `context` is the encoder's output string. stb may deliver one picture in
// many pieces, so each is appended in order.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Everything but box maps to the triangle filter; a new Filter value needs its own case here.
stbir_filter filter_of(Filter f) { return f == Filter::box ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE; }

const std::uint8_t* raw_bytes(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

// Each factor is widened before the product: 40000 x 40000 x 4 is 6.4 billion samples, more than
// an int holds.
std::size_t sample_count(const Header& h) {
  return static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height) * static_cast<std::size_t>(h.channels);
}

// Why a decoder gave up, in its own words.
struct Failure {
  // A plain array rather than a std::string, because the error callbacks fill it just before a
  // long jump; longer text is cut to fit.
  char reason[JMSG_LENGTH_MAX] = "";
  void set(const char* text) { std::snprintf(reason, sizeof reason, "%s", text); }
};

// ---- PNG (libpng) ----
//
// libpng reports errors by a long jump: the functions that set the jump
// point hold only plain C objects, so a jump skips no destructor.

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  // Stays at or below `size`: png_take subtracts it unsigned, and a larger value would look like a
  // huge remainder.
  std::size_t at;
};

void png_take(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // libpng's read callback cannot report a short count, so running out of bytes has to end in
  // png_error, which does not return.
  if (n > src->size - src->at) png_error(png, "the file ends early");
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
}

// libpng requires that its error handler does not return. The message goes into the Failure given
// to png_create_read_struct, then control lands in png_run's setjmp branch, which frees the
// structs.
void png_fail(png_structp png, png_const_charp message) {
  static_cast<Failure*>(png_get_error_ptr(png))->set(message);
  png_longjmp(png, 1);
}

// A warning does not end the read; without this callback libpng would by default print it to
// stderr.
void png_ignore(png_structp, png_const_charp) {}

// Reads the header into `h`; with `out` (sample_count(h) bytes), the
// picture too, 8 bits and the header's channels.
bool png_run(std::string_view bytes, Header& h, std::uint8_t* out, Failure& failure) {
  PngSource src{raw_bytes(bytes), bytes.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_ignore);
  if (png == nullptr) {
    failure.set("out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    failure.set("out of memory");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Errors raised from here on come back to this branch. `png` and `info` got their values before
  // the jump point and do not change before a jump, so both are still defined here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, png_take);
  // Text and colour-profile chunks are not the picture; none may cost more.
  png_set_chunk_malloc_max(png, 8u << 20);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  // A tRNS chunk comes before the image data, so png_read_info has already met it. Expanding it
  // adds an alpha sample: a palette picture then has 4 channels, a grey one 2.
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  int channels = 3;
  if (colour == PNG_COLOR_TYPE_GRAY) channels = transparency ? 2 : 1;
  if (colour == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE) channels = transparency ? 4 : 3;
  if (colour == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  // Checked before the narrowing casts below, which could turn a larger value negative.
  if (width > INT_MAX || height > INT_MAX) png_error(png, "the picture is too large");
  h = {static_cast<int>(width), static_cast<int>(height), channels};
  if (out != nullptr) {
    png_set_expand(png);  // palette, grey below 8 bits and tRNS to plain samples
    // Reduces 16-bit samples to 8 by scaling, so 65535 becomes 255. The transforms have to be
    // requested before png_read_update_info.
    png_set_scale_16(png);
    const int passes = png_set_interlace_handling(png);
    // Applies the requested transforms to `info`; only after this does png_get_rowbytes describe
    // the converted row.
    png_read_update_info(png, info);
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // The caller sized `out` from `h`, so a row must have exactly that length: 10 RGB pixels make
    // 30 bytes. A longer one would be written past its place.
    if (png_get_rowbytes(png, info) != row) png_error(png, "unexpected row layout");
    // An interlaced picture takes seven passes over the same rows, each adding pixels to what the
    // earlier ones left in `out`; any other takes one.
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out + y * row, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- JPEG (libjpeg-turbo) ----

// libjpeg-turbo's own bound for progressive files in its TurboJPEG
// interface: thousands of tiny scans cost minutes of work and prove nothing.
constexpr int kMaxJpegScans = 500;

// `mgr` must stay the first member: libjpeg knows only the jpeg_error_mgr, and the callbacks cast
// its address back to this struct.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  Failure* failure;
};

// libjpeg's fatal error handler must not return. The text is formatted first, from the code and
// parameters still held in c->err; the jump then lands in jpeg_run, which destroys the
// decompressor.
void jpeg_fail(j_common_ptr c) {
  auto* errors = reinterpret_cast<JpegErrors*>(c->err);
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  errors->failure->set(text);
  std::longjmp(errors->jump, 1);
}

// libjpeg goes on after a stream that ends early (filling the rest with
// grey) or a progression out of order (decoding coefficients it never got):
// both are files that are not whole, refused. Other warnings, such as stray
// bytes before a marker, are benign in real pictures.
void jpeg_warning(j_common_ptr c, int level) {
  // Level -1 marks a warning; zero and above are trace messages.
  if (level >= 0) return;
  const int code = c->err->msg_code;
  if (code != JWRN_JPEG_EOF && code != JWRN_BOGUS_PROGRESSION) return;
  jpeg_fail(c);
}

// libjpeg calls its progress monitor again and again while it works through a file, which gives a
// place to stop it. Scan 500 still passes, scan 501 ends the run.
void jpeg_count_scans(j_common_ptr c) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number <= kMaxJpegScans) return;
  auto* errors = reinterpret_cast<JpegErrors*>(c->err);
  errors->failure->set("too many scans");
  std::longjmp(errors->jump, 1);
}

// Multiplies two samples taken as fractions of 255, rounded to the nearest: 200 and 128 give
// (25600 + 127) / 255 = 100, and 255 leaves the other value unchanged.
std::uint8_t times(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

// For faults that jpeg_run finds itself, outside libjpeg's callbacks: the same clean-up as its
// jump branch. The false is there for the caller to return directly.
bool jpeg_give_up(jpeg_decompress_struct& cinfo, Failure& failure, const char* reason) {
  failure.set(reason);
  jpeg_destroy_decompress(&cinfo);
  return false;
}

// The marker walk of a JPEG before anything is decoded or allocated: its
// scans counted, a progression checked (an AC scan of a component needs that
// component's DC scan first) and its data followed to the end of the
// picture. Nothing when it is sound, else the reason.
const char* jpeg_structure_fault(std::string_view bytes) {
  constexpr const char* kEndsEarly = "Premature end of JPEG file";
  const std::uint8_t* b = raw_bytes(bytes);
  const std::size_t size = bytes.size();
  // Relies on sniff having matched FF D8 FF, so at least three bytes exist. From here on `at`
  // never passes `size`, which keeps every unsigned `size - at` below meaningful.
  std::size_t at = 2;  // past SOI
  bool progressive = false;
  int scans = 0;
  // Indexed by component id, which is one byte in the file, so 256 entries cover every possible
  // value.
  std::array<bool, 256> dc_seen{};
  for (;;) {
    // Stray bytes before a marker are skipped, as libjpeg does.
    while (at < size && b[at] != 0xFF) ++at;
    while (at < size && b[at] == 0xFF) ++at;
    if (at >= size) return kEndsEarly;
    const std::uint8_t marker = b[at++];
    if (marker == 0xD9) return nullptr;  // EOI: the picture is whole
    // SOI, TEM and the restart markers carry no length field; reading one would take unrelated
    // bytes for a length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (size - at < 2) return kEndsEarly;
    // Big-endian, and it counts its own two bytes: 00 11 means 17, so 15 bytes of content follow.
    // That is why a value below 2 is refused.
    const std::size_t length = static_cast<std::size_t>(b[at]) << 8 | b[at + 1];
    if (length < 2 || length > size - at) return kEndsEarly;
    const std::size_t body = at + 2;
    const std::size_t end = at + length;
    // The walk moves past the segment at once; `body` and `end` still mark its content for the
    // scan checks.
    at = end;
    // The frame headers lie between C0 and CF, but C4, C8 and CC in that range are not frames. Of
    // the rest, C2, C6, CA and CE are the progressive kinds.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      continue;
    }
    if (marker != 0xDA) continue;
    if (++scans > kMaxJpegScans) return "too many scans";
    if (end - body < 1) return "Bogus marker length";
    const std::size_t components = b[body];
    // A scan header is a count, two bytes per component and three closing bytes: 3 components need
    // 1 + 6 + 3 = 10. Checked before the reads below, which rely on it.
    if (end - body < 1 + 2 * components + 3) return "Bogus marker length";
    const std::uint8_t spectral_start = b[body + 1 + 2 * components];
    // A spectral start of 0 marks a DC scan, which records its components; a later start needs
    // them recorded already. Files that are not progressive skip the loop.
    for (std::size_t i = 0; progressive && i < components; ++i) {
      const std::uint8_t id = b[body + 1 + 2 * i];
      if (spectral_start == 0) dc_seen[id] = true;
      else if (!dc_seen[id]) return "Inconsistent progression sequence";
    }
    // The entropy-coded data runs to the next marker that is neither a
    // stuffed byte nor a restart.
    for (;;) {
      while (at < size && b[at] != 0xFF) ++at;
      // Scan data that runs out before another marker means that no end-of-image marker was
      // reached.
      if (size - at < 2) return kEndsEarly;
      const std::uint8_t next = b[at + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at += 2;
      } else if (next == 0xFF) {
        // Fill byte: moving by one lets the second FF be tried as the start of a marker.
        ++at;
      } else {
        // `at` stays on the FF, where the outer loop picks up the marker.
        break;
      }
    }
  }
}

// Reads the header into `h`; with `out` (sample_count(h) bytes), the
// picture too: grey stays grey, everything else comes out as RGB (CMYK,
// as Adobe's programs store it, inverted, converted here).
bool jpeg_run(std::string_view bytes, Header& h, std::uint8_t* out, Failure& failure) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  jpeg_progress_mgr progress;
  // The error manager is set before jpeg_create_decompress, which already reports its own failures
  // through it.
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_warning;
  errors.failure = &failure;
  progress.progress_monitor = jpeg_count_scans;
  // jpeg_fail and jpeg_count_scans land here. This function must keep to plain C objects, since
  // the jump runs no destructors.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Must follow jpeg_create_decompress, which zeroes the struct except for its error manager and
  // client data.
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, raw_bytes(bytes), static_cast<unsigned long>(bytes.size()));
  // TRUE makes a stream with tables but no picture an error, so that case ends in jpeg_fail.
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width > INT_MAX || cinfo.image_height > INT_MAX) return jpeg_give_up(cinfo, failure, "the picture is too large");
  const bool grey = cinfo.num_components == 1;
  h = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), grey ? 1 : 3};
  if (out != nullptr) {
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so both kinds are read
    // as four samples and converted below.
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const auto components = static_cast<JDIMENSION>(cmyk ? 4 : h.channels);
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        static_cast<JDIMENSION>(cinfo.output_components) != components)
      return jpeg_give_up(cinfo, failure, "unexpected output layout");
    const JDIMENSION width = cinfo.output_width;
    // Freed with the decompressor, on the jump too.
    JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 width * components, 1);
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(h.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
      std::uint8_t* to = out + static_cast<std::size_t>(cinfo.output_scanline) * row;
      // Grey and RGB lines are decoded straight into `out`. A CMYK line goes through the side
      // buffer, since its four samples per pixel would overrun the three reserved there.
      JSAMPROW into = cmyk ? line[0] : to;
      if (jpeg_read_scanlines(&cinfo, &into, 1) != 1) return jpeg_give_up(cinfo, failure, "the file ends early");
      if (!cmyk) continue;
      for (JDIMENSION x = 0; x < width; ++x) {
        const JSAMPLE* px = line[0] + x * 4;
        const bool inverted = cinfo.saw_Adobe_marker;
        // Either way 255 now means no ink: files with the Adobe marker are read as stored that
        // way, others are flipped. Each colour is then darkened by black: 200 with `k` at 128
        // gives 100.
        const std::uint8_t k = inverted ? px[3] : static_cast<std::uint8_t>(255 - px[3]);
        for (int c = 0; c < 3; ++c)
          to[x * 3 + static_cast<JDIMENSION>(c)] =
              times(inverted ? px[c] : static_cast<std::uint8_t>(255 - px[c]), k);
      }
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- GIF (giflib): the first frame on the logical screen ----

struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

// A short count is allowed here, unlike in png_take: giflib compares it with what it asked for and
// raises its own read error. A negative `n` counts as zero.
int gif_take(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t take = std::min(static_cast<std::size_t>(std::max(n, 0)), src->size - src->at);
  std::memcpy(out, src->data + src->at, take);
  src->at += take;
  return static_cast<int>(take);
}

// Owns one giflib handle and turns giflib's error codes into exceptions. giflib reads forwards
// only, so a reader can give its header and then its first frame, but the frame's lines can be
// drawn just once.
class GifReader {
 public:
  explicit GifReader(std::string_view bytes) : src_{raw_bytes(bytes), bytes.size(), 0} {
    int error = 0;
    gif_ = DGifOpen(&src_, gif_take, &error);
    // The destructor does not run after a throw from the constructor; with a null handle there is
    // nothing to close.
    if (gif_ == nullptr) fail(error);
  }
  ~GifReader() {
    int ignored = 0;
    if (gif_ != nullptr) DGifCloseFile(gif_, &ignored);
  }
  // giflib keeps the address of `src_`, and the destructor closes the handle: a copy would read
  // through the other object's source and close the handle twice.
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  // The part of the screen the first frame covers, RGBA: a picture is
  // bounded by what it draws, never by the screen it claims (a 1 x 1 frame
  // on a 65535 x 976 screen is one pixel). Reads up to the frame's
  // descriptor; none of its pixels.
  Header header() {
    seek_first_frame();
    return {area_.right - area_.left, area_.bottom - area_.top, 4};
  }

  // That part drawn, `rgba` holding its pixels; the frame's transparent
  // colour stays transparent black.
  void first_frame(std::uint8_t* rgba, std::uint64_t max_pixels) {
    seek_first_frame();
    draw(rgba, max_pixels);
  }

 private:
  // In screen coordinates and half-open: `right` and `bottom` lie one past the last pixel, so a
  // difference is directly a width or height.
  struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
  };

  void seek_first_frame() {
    // Makes the search safe to repeat: header() and first_frame() both call it, and giflib cannot
    // go back to a descriptor already read.
    if (found_) return;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      check(DGifGetRecordType(gif_, &type));
      if (type == TERMINATE_RECORD_TYPE) throw Error("the GIF holds no picture", ErrorKind::parse);
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        // This gives the first sub-block. The loop below reads the remaining ones, because the
        // next record starts only after the last of them.
        check(DGifGetExtension(gif_, &code, &block));
        // Byte 0 is the block's length, bit 0 of byte 1 says whether a transparent colour is set,
        // and byte 4 is its index. A block shorter than 4 has no such index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0)
          transparent_ = block[4];
        while (block != nullptr) check(DGifGetExtensionNext(gif_, &block));
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      check(DGifGetImageDesc(gif_));
      break;
    }
    found_ = true;
    const GifImageDesc& frame = gif_->Image;
    // Cuts the frame to the screen: left 10 and width 20 on a screen 16 wide give columns 10 up to
    // 16, so 6 pixels. A frame wholly outside leaves an empty area, refused below.
    const auto clamp = [](long v, int high) { return static_cast<int>(std::clamp<long>(v, 0, high)); };
    area_.left = clamp(frame.Left, gif_->SWidth);
    area_.top = clamp(frame.Top, gif_->SHeight);
    area_.right = clamp(static_cast<long>(frame.Left) + frame.Width, gif_->SWidth);
    area_.bottom = clamp(static_cast<long>(frame.Top) + frame.Height, gif_->SHeight);
    if (area_.right <= area_.left || area_.bottom <= area_.top)
      throw Error("the GIF holds no picture", ErrorKind::parse);
  }

  // GifErrorString returns null for a code it does not know, hence the fallback text.
  [[noreturn]] static void fail(int error) {
    const char* reason = GifErrorString(error);
    throw Error(reason != nullptr ? reason : "corrupt GIF", ErrorKind::parse);
  }
  void check(int result) const {
    if (result == GIF_ERROR) fail(gif_->Error);
  }

  // Transparent and cut-off pixels are not written, so `rgba` must arrive zeroed, as decode
  // prepares it.
  void draw(std::uint8_t* rgba, std::uint64_t max_pixels) {
    const int transparent = transparent_;
    const auto width = static_cast<std::size_t>(area_.right - area_.left);
    const GifImageDesc& frame = gif_->Image;
    // The frame's own colour table takes precedence over the one shared by the screen.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
    if (colours == nullptr) throw Error("the GIF has no colour table", ErrorKind::parse);
    // The visible area passed decode's limit, but every frame line is decoded whole, even off the
    // screen. A tiny area can belong to a huge frame, so the frame's own size is bounded too.
    if (frame.Width <= 0 || frame.Height <= 0 ||
        static_cast<std::uint64_t>(frame.Width) * static_cast<std::uint64_t>(frame.Height) > max_pixels)
      throw Error(fmt::format("a picture of {} x {} pixels is too large", frame.Width, frame.Height),
                  ErrorKind::parse);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced lines arrive in four passes. With a height of 10 they are rows 0 and 8, then 4,
    // then 2 and 6, then 1, 3, 5, 7 and 9.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = frame.Interlace ? kStart[pass] : 0; y < frame.Height; y += frame.Interlace ? kStep[pass] : 1) {
        check(DGifGetLine(gif_, line.data(), frame.Width));
        const int sy = frame.Top + y;
        // Skipped only after DGifGetLine: lines come in file order, so one off the screen must
        // still be consumed.
        if (sy < area_.top || sy >= area_.bottom) continue;
        for (int x = 0; x < frame.Width; ++x) {
          const int sx = frame.Left + x;
          const int index = line[static_cast<std::size_t>(x)];
          // An index beyond the colour table is treated like a transparent one, which keeps the
          // lookup below in range.
          if (sx < area_.left || sx >= area_.right || index == transparent || index >= colours->ColorCount) continue;
          const GifColorType& c = colours->Colors[index];
          std::uint8_t* to = rgba + (static_cast<std::size_t>(sy - area_.top) * width +
                                     static_cast<std::size_t>(sx - area_.left)) * 4;
          to[0] = c.Red;
          to[1] = c.Green;
          to[2] = c.Blue;
          to[3] = 255;
        }
      }
    }
  }

  GifSource src_;
  GifFileType* gif_ = nullptr;
  bool found_ = false;
  // -1 matches no pixel, since the indexes read from a line run from 0 to 255.
  int transparent_ = -1;
  Area area_;
};

// ---- WebP (libwebp) ----

Header read_webp_header(std::string_view bytes) {
  // For an animation these are the canvas's sizes, which decode_webp_into compares with what the
  // demuxer reports.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(raw_bytes(bytes), bytes.size(), &features) != VP8_STATUS_OK)
    throw Error("corrupt WebP", ErrorKind::parse);
  return {features.width, features.height, features.has_alpha ? 4 : 3};
}

// The picture, or an animation's first frame on its canvas, decoded
// straight into `out` (the header's size and channels): libwebp's own
// buffers hold no second copy. What the frame leaves uncovered stays
// transparent black.
void decode_webp_into(std::string_view bytes, Pixels& out) {
  const WebPData data{raw_bytes(bytes), bytes.size()};
  // Demux and Frame release libwebp's objects on every way out, throws included. Locals die in
  // reverse order, so the iterator goes before the demuxer it came from.
  struct Demux {
    WebPDemuxer* d;
    ~Demux() { WebPDemuxDelete(d); }
  } demux{WebPDemux(&data)};
  if (demux.d == nullptr) throw Error("corrupt WebP", ErrorKind::parse);
  // `out` was sized from WebPGetFeatures; a demuxer that reads another canvas from the same bytes
  // would make the offsets below wrong.
  if (static_cast<int>(WebPDemuxGetI(demux.d, WEBP_FF_CANVAS_WIDTH)) != out.width ||
      static_cast<int>(WebPDemuxGetI(demux.d, WEBP_FF_CANVAS_HEIGHT)) != out.height)
    throw Error("corrupt WebP", ErrorKind::parse);
  struct Frame {
    WebPIterator it{};
    ~Frame() { WebPDemuxReleaseIterator(&it); }
  } frame;
  // Frames count from 1, and 0 would ask for the last one. A still picture is its own single
  // frame.
  if (!WebPDemuxGetFrame(demux.d, 1, &frame.it)) throw Error("corrupt WebP", ErrorKind::parse);
  const WebPIterator& f = frame.it;
  // libwebp will write through a raw pointer into `out`, so the whole frame has to lie within the
  // canvas.
  if (f.x_offset < 0 || f.y_offset < 0 || f.width <= 0 || f.height <= 0 || f.x_offset + f.width > out.width ||
      f.y_offset + f.height > out.height)
    throw Error("corrupt WebP", ErrorKind::parse);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw Error("corrupt WebP", ErrorKind::parse);
  const auto channels = static_cast<std::size_t>(out.channels);
  const std::size_t stride = static_cast<std::size_t>(out.width) * channels;
  // Byte offset of the frame's top left pixel: at x 10, y 5 on an RGBA canvas 100 wide, 5 * 400 +
  // 40 = 2040. The stride stays the canvas's, so each row lands below the last.
  const std::size_t first = static_cast<std::size_t>(f.y_offset) * stride + static_cast<std::size_t>(f.x_offset) * channels;
  config.output.colorspace = out.channels == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.data.data() + first;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  // Only the bytes from that first pixel on; libwebp refuses an output too small for the frame.
  config.output.u.RGBA.size = out.data.size() - first;
  const VP8StatusCode status = WebPDecode(f.fragment.bytes, f.fragment.size, &config);
  // Leaves external memory alone, so the pixels in `out` survive this call.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) throw Error("corrupt WebP", ErrorKind::parse);
}

// ---- channels ----

// The picture with `channels` samples per pixel: grey is taken with stb's
// weights, a missing alpha is opaque.
Pixels with_channels(Pixels from, int channels) {
  if (from.channels == channels) return from;
  Pixels out{from.width, from.height, channels, {}};
  const std::size_t count = static_cast<std::size_t>(from.width) * static_cast<std::size_t>(from.height);
  const auto n = static_cast<std::size_t>(from.channels);
  const auto m = static_cast<std::size_t>(channels);
  out.data.resize(count * m);
  // Alpha is the last sample of 2 and 4 channel pictures. A target without alpha simply drops it:
  // colours are not blended over a background.
  const bool alpha_in = from.channels == 2 || from.channels == 4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* px = from.data.data() + i * n;
    std::uint8_t* to = out.data.data() + i * m;
    const std::uint8_t alpha = alpha_in ? px[n - 1] : 255;
    if (m >= 3) {
      for (std::size_t c = 0; c < 3; ++c) to[c] = n >= 3 ? px[c] : px[0];
      if (m == 4) to[3] = alpha;
    } else {
      // The weights add up to 256, so the shift by 8 keeps white at 255; pure red gives 255 * 77
      // >> 8 = 76.
      to[0] = n >= 3 ? static_cast<std::uint8_t>((px[0] * 77 + px[1] * 150 + px[2] * 29) >> 8) : px[0];
      if (m == 2) to[1] = alpha;
    }
  }
  return out;
}

}  // namespace

// Compares signatures only, so a match says nothing about the bytes after it; identify also parses
// the header.
std::optional<Format> sniff(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return Format::png;
  if (bytes.starts_with(std::string_view("\xff\xd8\xff", 3))) return Format::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Format::gif;
  // Bytes 4 to 7 hold the RIFF size and are not compared. The length test comes first because
  // substr throws when its start lies past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return Format::webp;
  return std::nullopt;
}

std::string_view mime_type(Format format) {
  switch (format) {
    case Format::png: return "image/png";
    case Format::jpeg: return "image/jpeg";
    case Format::gif: return "image/gif";
    case Format::webp: return "image/webp";
  }
  return "image/png";
}

// Takes the extension without its dot: "PNG" gives png, ".png" gives nothing. Only ASCII letters
// are lowered, so the locale plays no part.
std::optional<Format> format_of_extension(std::string_view ext) {
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "png") return Format::png;
  if (lower == "jpg" || lower == "jpeg") return Format::jpeg;
  if (lower == "gif") return Format::gif;
  if (lower == "webp") return Format::webp;
  return std::nullopt;
}

std::string_view format_name(Format format) {
  switch (format) {
    case Format::png: return "PNG";
    case Format::jpeg: return "JPEG";
    case Format::gif: return "GIF";
    case Format::webp: return "WebP";
  }
  return "PNG";
}

// Header checks only: the pixels are not decoded, so decode can still fail on a picture accepted
// here.
std::optional<Format> identify(std::string_view bytes) {
  const std::optional<Format> format = sniff(bytes);
  if (!format) return std::nullopt;
  try {
    const Header h = read_header(bytes);
    if (h.width <= 0 || h.height <= 0) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  return format;
}

// Sets no pixel limit of its own; decode applies one. The size is a GIF's visible first-frame area
// or a WebP's canvas, and the channels are those decoded before any conversion.
Header read_header(std::string_view bytes) {
  const std::optional<Format> format = sniff(bytes);
  if (!format) throw Error("unknown image type", ErrorKind::parse);
  Header h;
  Failure failure;
  switch (*format) {
    case Format::webp:
      return read_webp_header(bytes);
    case Format::gif:
      return GifReader(bytes).header();
    case Format::png:
      if (!png_run(bytes, h, nullptr, failure)) throw Error(failure.reason, ErrorKind::parse);
      return h;
    case Format::jpeg:
      if (!jpeg_run(bytes, h, nullptr, failure)) throw Error(failure.reason, ErrorKind::parse);
      return h;
  }
  throw Error("unknown image type", ErrorKind::parse);
}

Pixels decode(std::string_view bytes, int channels, std::uint64_t max_pixels) {
  const Header h = read_header(bytes);
  // Tested before the pixel buffer is allocated. Both sides are positive ints by then, so their
  // product fits in 64 bits.
  if (h.width <= 0 || h.height <= 0 ||
      static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) > max_pixels)
    throw Error(fmt::format("a picture of {} x {} pixels is too large", h.width, h.height), ErrorKind::parse);
  Pixels own{h.width, h.height, h.channels, {}};
  Failure failure;
  Header again;
  switch (*sniff(bytes)) {
    case Format::webp:
      // Zeroed because the frame may cover only part of the canvas, and the rest is not written.
      own.data.assign(sample_count(h), 0);
      decode_webp_into(bytes, own);
      break;
    case Format::gif: {
      own.data.assign(sample_count(h), 0);
      GifReader(bytes).first_frame(own.data.data(), max_pixels);
      break;
    }
    case Format::png:
      own.data.resize(sample_count(h));
      // Parses the same bytes a second time, so `again` repeats `h` and the buffer sized from `h`
      // fits.
      if (!png_run(bytes, again, own.data.data(), failure)) throw Error(failure.reason, ErrorKind::parse);
      break;
    case Format::jpeg:
      // Comes before the buffer is allocated, so a file cut short or with too many scans costs
      // only a walk over its bytes.
      if (const char* fault = jpeg_structure_fault(bytes)) throw Error(fault, ErrorKind::parse);
      own.data.resize(sample_count(h));
      if (!jpeg_run(bytes, again, own.data.data(), failure)) throw Error(failure.reason, ErrorKind::parse);
      break;
  }
  // 0 keeps the channels the picture came with.
  return with_channels(std::move(own), channels == 0 ? h.channels : channels);
}

// s0, t0, s1 and t1 choose the source region as fractions: 0, 0, 1, 1 is the whole picture, and s1
// = 0.5 its left half. `width` and `height` must be positive, since they are cast to size_t.
std::optional<Pixels> resize(const Pixels& from, int width, int height, Filter horizontal, Filter vertical, float s0,
                             float t0, float s1, float t1) {
  Pixels out{width, height, from.channels, {}};
  out.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                  static_cast<std::size_t>(from.channels));
  // Naming the alpha sample lets stb weight colours by it, so the hidden colour of transparent
  // pixels does not bleed into their neighbours.
  const int alpha = from.channels == 2 ? 1 : from.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
  if (!stbir_resize_region(from.data.data(), from.width, from.height, 0, out.data.data(), width, height, 0,
                           STBIR_TYPE_UINT8, from.channels, alpha, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                           filter_of(horizontal), filter_of(vertical), STBIR_COLORSPACE_LINEAR, nullptr, s0, t0, s1,
                           t1))
    return std::nullopt;
  return out;
}

// Shrinks but never enlarges, keeping the proportions. 4000 x 1000 with a limit of 512 gives f =
// 0.128 and so 512 x 128; 3000 x 2 would round to a height of 0, which the clamp lifts to 1.
std::optional<Pixels> fit_within(Pixels from, int max_side) {
  if (from.width <= max_side && from.height <= max_side) return from;
  const double f = static_cast<double>(max_side) / std::max(from.width, from.height);
  const int w = std::clamp(static_cast<int>(std::lround(from.width * f)), 1, max_side);
  const int h = std::clamp(static_cast<int>(std::lround(from.height * f)), 1, max_side);
  return resize(from, w, h, Filter::box, Filter::box);
}

// `data` must hold width * channels bytes per row without padding, as that product is the stride
// passed on.
std::string encode_png(const std::uint8_t* data, int width, int height, int channels) {
  std::string out;
  if (width <= 0 || height <= 0 ||
      !stbi_write_png_to_func(append_bytes, &out, width, height, channels, data, width * channels) || out.empty())
    throw Error("PNG encode failed");
  return out;
}

// JPEG has no alpha, so stb ignores that sample; `quality` runs from 1 to 100.
std::string encode_jpeg(const std::uint8_t* data, int width, int height, int channels, int quality) {
  std::string out;
  if (width <= 0 || height <= 0 || !stbi_write_jpg_to_func(append_bytes, &out, width, height, channels, data, quality) ||
      out.empty())
    throw Error("JPEG encode failed");
  return out;
}

}  // namespace tw::image
