#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include <nlohmann/json.hpp>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include "music/cover.hpp"
#include "music/library.hpp"
#include "music/player.hpp"
#include "music/spotify.hpp"
#include "base/base64.hpp"
#include "http/client.hpp"
#include "image/codec.hpp"
#include "record/record.hpp"
#include "support/clock.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::music {
namespace {
namespace fs = std::filesystem;

// RGB samples of the picture; `c` gets the channels the file itself stores.
std::vector<unsigned char> decode_image(const std::string& bytes, int& w, int& h, int& c) {
  try {
    c = image::read_header(bytes).channels;
    image::Pixels p = image::decode(bytes, 3, UINT64_MAX);
    w = p.width;
    h = p.height;
    return std::move(p.data);
  } catch (const std::exception&) {
    return {};
  }
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A minimal MPEG-1 Layer III stream: 40 silent 128 kbit/s frames at 44.1 kHz.
std::string mp3_frames() {
  std::string frame(417, '\0');
  frame[0] = '\xff';
  frame[1] = '\xfb';
  frame[2] = '\x90';
  frame[3] = '\x64';
  std::string out;
  for (int i = 0; i < 40; ++i) out += frame;
  return out;
}

void tag_title(const fs::path& p, const std::string& title, const std::string& artist) {
  TagLib::FileRef ref(p.c_str());
  ASSERT_FALSE(ref.isNull());
  ref.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
  ref.tag()->setArtist(TagLib::String(artist, TagLib::String::UTF8));
  ASSERT_TRUE(ref.save());
}

TEST(MusicLibrary, WalkKeepsAudioNamesAndDepthAndSkipsFifo) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  write_file(dir / "Song.MP3", mp3_frames());
  write_file(dir / "a.b.Flac", "not audio");
  write_file(dir / ".mp3", "x");
  write_file(dir / "x.mp3.bak", "x");
  write_file(dir / "song", "x");
  fs::path deep = dir.path();
  for (int i = 1; i <= 9; ++i) {
    deep /= "d" + std::to_string(i);
    write_file(deep / ("level" + std::to_string(i) + ".mp3"), "x");
  }
  ASSERT_EQ(::mkfifo((dir / "x.mp3").c_str(), 0600), 0);

  auto fut = std::async(std::launch::async, [&] { return scan_folders({root}); });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto lib = fut.get();
  std::set<std::string> names;
  for (const auto& t : lib.tracks) names.insert(fs::path(t.path).filename().string());
  EXPECT_TRUE(names.count("Song.MP3"));
  EXPECT_TRUE(names.count("a.b.Flac"));
  EXPECT_TRUE(names.count("level8.mp3"));
  EXPECT_FALSE(names.count("level9.mp3"));
  EXPECT_FALSE(names.count(".mp3"));
  EXPECT_FALSE(names.count("x.mp3.bak"));
  EXPECT_FALSE(names.count("song"));
  for (const auto& t : lib.tracks) {
    EXPECT_EQ(t.folder, root);
    if (fs::path(t.path).filename() == "a.b.Flac") {
      EXPECT_EQ(t.title, "a.b");
      EXPECT_EQ(t.duration_ms, 0u);
    }
  }
}

// A folder tree without end is read only so far: the scan stops at the
// first limit it reaches and lists what it read, in order, with a note.
TEST(MusicLibrary, AScanStopsAtItsLimitsAndSaysSo) {
  test::TempDir dir;
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  for (int i = 0; i < 20; ++i) {
    write_file(dir / "a" / ("s" + std::to_string(i) + ".mp3"), "x");
    write_file(dir / "a" / "sub" / ("t" + std::to_string(i) + ".ogg"), "x");
    write_file(dir / "b" / ("u" + std::to_string(i) + ".flac"), "x");
  }
  // 20 + 1 + 20 entries in a, 20 in b.
  const std::size_t all_entries = 61;

  const MusicLibrary whole = scan_folders({a, b});
  EXPECT_EQ(whole.tracks.size(), 60u);
  EXPECT_FALSE(whole.note);
  EXPECT_EQ(serialize_music_library(whole).find("note"), std::string::npos);
  EXPECT_EQ(scan_folders({a, b}, {.entries = all_entries}), whole) << "a tree of exactly the cap is read whole";

  const MusicLibrary cut = scan_folders({a, b}, {.entries = 30});
  EXPECT_EQ(cut.folders, (std::vector<std::string>{a, b}));
  EXPECT_LE(cut.tracks.size(), 30u);
  EXPECT_GE(cut.tracks.size(), 29u);  // the sub-folder's own entry may be one of the 30
  for (const auto& t : cut.tracks) EXPECT_EQ(t.folder, a);  // b is never reached
  EXPECT_TRUE(std::is_sorted(cut.tracks.begin(), cut.tracks.end(), compare_tracks));
  EXPECT_EQ(cut.note,
            "Only part of your music folders was read: they hold more than 30 files and folders. The songs found among "
            "the first 30 are listed.");
  EXPECT_NE(serialize_music_library(cut).find(R"(,"note":"Only part of your music folders was read: )"),
            std::string::npos);
  EXPECT_EQ(music_library_value(cut)["note"], *cut.note);

  const MusicLibrary late = scan_folders({a, b}, {.time = std::chrono::milliseconds(0)});
  EXPECT_TRUE(late.tracks.empty());
  ASSERT_TRUE(late.note);
  EXPECT_TRUE(late.note->starts_with("Only part of your music folders was read: reading them took longer than "))
      << *late.note;
}

// A whole disk chosen as a music folder ends within the time limit, and
// answers with what it read.
TEST(MusicLibrary, AWholeDiskIsReadWithinTheTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const MusicLibrary lib = scan_folders({"/"}, {.time = std::chrono::milliseconds(500)});
  const auto took = std::chrono::steady_clock::now() - start;
  // A track being read when the time runs out is finished first.
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(lib.folders, std::vector<std::string>{"/"});
  EXPECT_TRUE(lib.note) << "the whole disk was read in " << std::chrono::duration<double>(took).count() << " s";
}

// The whole disk chosen alone or beside another folder stays in the list:
// a chosen folder is never dropped without a word.
TEST(MusicLibrary, TheWholeDiskStaysAChosenFolder) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  EXPECT_EQ(existing_folders({"/"}), std::vector<std::string>{"/"});
  EXPECT_EQ(existing_folders({root, "/", "/"}), (std::vector<std::string>{root, "/"}));
  EXPECT_EQ(existing_folders({"//", "/.", "/..", ""}), std::vector<std::string>{});
}

// "<folder>\0/x" would test as <folder>: such texts are dropped untested,
// and a hand-edited list holding one grants and walks nothing for it.
TEST(MusicLibrary, FolderTextsWithControlCharactersAreDropped) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  write_file(dir / "a.mp3", "x");
  const std::string nul = root + std::string("\0/../../etc", 11);
  EXPECT_EQ(existing_folders({nul, root + "\t", root, root}), std::vector<std::string>{root});
  EXPECT_EQ(grantable_folders({nul, root}), std::vector<fs::path>{root});
  const MusicLibrary lib = scan_folders({nul});
  EXPECT_TRUE(lib.tracks.empty());
  EXPECT_EQ(lib.folders, std::vector<std::string>{nul});
}

TEST(MusicLibrary, TitleOfSpacesGivesStemAndTagsAreRead) {
  test::TempDir dir;
  write_file(dir / "blank.mp3", mp3_frames());
  write_file(dir / "named.mp3", mp3_frames());
  tag_title(dir / "blank.mp3", "   ", "");
  tag_title(dir / "named.mp3", "  Night Drive ", "Someone");
  auto blank = read_track(dir / "blank.mp3", "r");
  auto named = read_track(dir / "named.mp3", "r");
  EXPECT_EQ(blank.title, "blank");
  EXPECT_EQ(blank.artist, "");
  EXPECT_EQ(named.title, "Night Drive");
  EXPECT_EQ(named.artist, "Someone");
  EXPECT_GT(named.duration_ms, 0u);
}

std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::string syncsafe(std::uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (7 * i)) & 0x7F));
  return out;
}

// A FLAC file as metaflac leaves it: STREAMINFO (44.1 kHz stereo, 16 bits,
// no frames) and one Vorbis comment block holding `comments` in order.
std::string flac_with_comments(const std::vector<std::string>& comments) {
  std::string info;
  info += std::string("\x10\x00\x10\x00", 4);  // block sizes
  info += std::string(6, '\0');                  // frame sizes unknown
  const std::uint64_t packed = (44100ull << 44) | (1ull << 41) | (15ull << 36);
  for (int i = 7; i >= 0; --i) info.push_back(static_cast<char>((packed >> (8 * i)) & 0xFF));
  info += std::string(16, '\0');  // MD5
  std::string vorbis = le32(32) + "reference libFLAC 1.4.2 20221022" + le32(static_cast<std::uint32_t>(comments.size()));
  for (const auto& c : comments) vorbis += le32(static_cast<std::uint32_t>(c.size())) + c;
  auto header = [](unsigned char type, std::size_t size) {
    return std::string{static_cast<char>(type), static_cast<char>((size >> 16) & 0xFF),
                       static_cast<char>((size >> 8) & 0xFF), static_cast<char>(size & 0xFF)};
  };
  return "fLaC" + header(0, info.size()) + info + header(0x84, vorbis.size()) + vorbis;
}

// An ID3v2.4 tag as taggers write several values: one text frame, UTF-8,
// the values separated by NUL.
std::string id3v24(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string body;
  for (const auto& [id, values] : frames) body += id + syncsafe(static_cast<std::uint32_t>(values.size() + 1)) +
                                                  std::string("\0\0\x03", 3) + values;
  return std::string("ID3\x04\x00\x00", 6) + syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(MusicLibrary, SeveralValuesOfATagGiveTheFirst) {
  test::TempDir dir;
  write_file(dir / "two.flac", flac_with_comments({"TITLE=Night Drive", "ARTIST=First Artist", "ARTIST=Second Artist",
                                                   "ALBUM=Roads", "ALBUM=Other Roads"}));
  const MusicTrack flac = read_track(dir / "two.flac", "r");
  EXPECT_EQ(flac.title, "Night Drive");
  EXPECT_EQ(flac.artist, "First Artist");
  EXPECT_EQ(flac.album, "Roads");

  using namespace std::string_literals;
  write_file(dir / "two.mp3", id3v24({{"TIT2", "Title A\0Title B"s}, {"TPE1", " First \0Second"s}, {"TALB", "Album"}}) +
                                  mp3_frames());
  const MusicTrack mp3 = read_track(dir / "two.mp3", "r");
  EXPECT_EQ(mp3.title, "Title A");
  EXPECT_EQ(mp3.artist, "First");
  EXPECT_EQ(mp3.album, "Album");
  EXPECT_GT(mp3.duration_ms, 0u);

  // A first value of blanks is no title, whatever follows it.
  write_file(dir / "blank-first.mp3", id3v24({{"TIT2", "  \0Second"s}}) + mp3_frames());
  EXPECT_EQ(read_track(dir / "blank-first.mp3", "r").title, "blank-first");
}

TEST(MusicLibrary, OrderIsFolderBytesThenLowerCasePath) {
  std::vector<MusicTrack> t = {{"a/x/Beta.mp3", "", "", "", 0, "a/x"},
                               {"a/x/alpha.mp3", "", "", "", 0, "a/x"},
                               {"B/x/z.mp3", "", "", "", 0, "B/x"}};
  std::stable_sort(t.begin(), t.end(), compare_tracks);
  EXPECT_EQ(t[0].folder, "B/x");
  EXPECT_EQ(t[1].path, "a/x/alpha.mp3");
  EXPECT_EQ(t[2].path, "a/x/Beta.mp3");
  EXPECT_EQ(serialize_music_library({}), R"({"folders":[],"tracks":[]})");
}

TEST(MusicCover, EmbeddedPictureWinsOverCoverJpg) {
  test::TempDir dir;
  write_file(dir / "t.mp3", mp3_frames());
  const std::string embedded = test::png_bytes(3, 3, test::Rgba{255, 0, 0, 255});
  {
    TagLib::MPEG::File file((dir / "t.mp3").c_str());
    ASSERT_TRUE(file.isValid());
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/jpg");  // a tag's type is free text; the bytes say PNG
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(embedded.data(), static_cast<unsigned int>(embedded.size())));
    file.ID3v2Tag(true)->addFrame(frame);
    ASSERT_TRUE(file.save());
  }
  write_file(dir / "cover.jpg", test::jpeg_bytes(5, 5));
  auto art = find_cover_art(dir / "t.mp3");
  ASSERT_TRUE(art);
  EXPECT_EQ(art->mime, "image/png");
  EXPECT_EQ(art->bytes, embedded);

  // Without the embedded picture the folder's image is used.
  write_file(dir / "plain.mp3", mp3_frames());
  auto folder = find_cover_art(dir / "plain.mp3");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->bytes, test::read_file(dir / "cover.jpg"));
  EXPECT_EQ(folder->mime, "image/jpeg");
}

// A folder picture is a picture of the format its name says, or it is
// passed over: cover.jpg may be a link to a key.
TEST(MusicCover, ANonPictureUnderAPictureNameIsPassedOver) {
  test::TempDir dir;
  write_file(dir / "t.mp3", mp3_frames());
  write_file(dir / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  std::filesystem::create_symlink(dir / "id_rsa", dir / "cover.jpg");
  write_file(dir / "cover.png", test::jpeg_bytes(4, 4));  // the wrong format for its name
  write_file(dir / "folder.jpg", std::string("\xff\xd8\xff\xe0", 4) + "accounts");
  EXPECT_FALSE(find_cover_art(dir / "t.mp3"));
  EXPECT_EQ(cover_art_data_url(dir / "t.mp3", std::nullopt), std::nullopt);
  EXPECT_EQ(cover_art_data_url(dir / "t.mp3", 64), std::nullopt);

  const std::string png = test::png_bytes(2, 2, test::Rgba{});
  write_file(dir / "folder.png", png);
  EXPECT_EQ(cover_art_data_url(dir / "t.mp3", std::nullopt), "data:image/png;base64," + base64::encode(png));
}

// The found picture's type and bytes; two empty texts for none.
std::pair<std::string, std::string> art_at(const fs::path& file) {
  const auto art = find_cover_art(file);
  return art ? std::pair{art->mime, art->bytes} : std::pair<std::string, std::string>{};
}

TEST(MusicCover, FolderImagesMatchWithoutRegardToCase) {
  test::TempDir dir;
  // Real pictures, each of its own size so the bytes tell them apart.
  const std::string folder_png = test::png_bytes(2, 2, test::Rgba{});
  const std::string upper_jpg = test::jpeg_bytes(3, 3);
  const std::string exact_jpg = test::jpeg_bytes(5, 5);
  using Art = std::pair<std::string, std::string>;
  write_file(dir / "t.mp3", mp3_frames());
  write_file(dir / "FOLDER.PNG", folder_png);
  EXPECT_EQ(art_at(dir / "t.mp3"), (Art{"image/png", folder_png}));
  write_file(dir / "Cover.JPG", upper_jpg);
  EXPECT_EQ(art_at(dir / "t.mp3"), (Art{"image/jpeg", upper_jpg}));
  write_file(dir / "cover.jpg", exact_jpg);  // both can exist here: the exact name first
  EXPECT_EQ(art_at(dir / "t.mp3"), (Art{"image/jpeg", exact_jpg}));
  fs::remove(dir / "cover.jpg");
  fs::remove(dir / "Cover.JPG");
  fs::create_directories(dir / "Cover.jpg");  // a folder is no picture
  EXPECT_EQ(art_at(dir / "t.mp3"), (Art{"image/png", folder_png}));
}

// Taggers record the picture's type in many spellings, or wrongly: the
// cover reads as the format its bytes are.
TEST(MusicCover, TheEmbeddedPicturesTypeReadsAsTheFormatOfItsBytes) {
  test::TempDir dir;
  const std::string jpeg = test::jpeg_bytes(4, 4);
  const std::string png = test::png_bytes(4, 4, {1, 2, 3, 255});
  const std::string gif = test::gif_bytes();
  struct Case {
    const char* recorded;
    const std::string* bytes;
    const char* shown;
  };
  const Case cases[] = {{"image/jpg", &jpeg, "image/jpeg"},  {"image/JPEG", &jpeg, "image/jpeg"},
                        {"JPG", &jpeg, "image/jpeg"},        {"image/pjpeg", &jpeg, "image/jpeg"},
                        {"", &jpeg, "image/jpeg"},           {"image/x-png", &png, "image/png"},
                        {"PNG", &png, "image/png"},          {"image/jpeg", &png, "image/png"},
                        {"image/gif", &gif, "image/gif"}};
  for (const auto& [recorded, bytes, shown] : cases) {
    write_file(dir / "t.mp3", mp3_frames());
    TagLib::MPEG::File file((dir / "t.mp3").c_str());
    ASSERT_TRUE(file.isValid());
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(recorded);
    frame->setPicture(TagLib::ByteVector(bytes->data(), static_cast<unsigned>(bytes->size())));
    file.ID3v2Tag(true)->addFrame(frame);
    ASSERT_TRUE(file.save());
    const auto art = find_cover_art(dir / "t.mp3");
    ASSERT_TRUE(art) << recorded;
    EXPECT_EQ(art->mime, shown) << recorded;
    EXPECT_TRUE(art->bytes == *bytes) << recorded;
  }
}

TEST(MusicCover, FolderImagesSizeLimitAndCrop) {
  test::TempDir dir;
  write_file(dir / "t.mp3", mp3_frames());
  write_file(dir / "folder.png", test::png_bytes(4, 4, test::Rgba{1, 2, 3, 255}));
  const std::string big = test::png_bytes(2, 2, test::Rgba{});
  write_file(dir / "cover.png", big + std::string(kMaxCoverBytes - big.size(), '\0'));  // exactly 8 MiB: passed over
  auto art = find_cover_art(dir / "t.mp3");
  ASSERT_TRUE(art);
  EXPECT_EQ(art->mime, "image/png");
  EXPECT_EQ(art->bytes.size() < 1000, true);

  // Three bands of 100 pixels: the 64 by 64 square of the 192 by 64 scaled
  // picture starts 64 pixels from the left, inside the green band.
  auto band = test::png_bytes(300, 100, [](int x, int) {
    return x < 100 ? test::Rgba{255, 0, 0, 255} : x < 200 ? test::Rgba{0, 255, 0, 255} : test::Rgba{0, 0, 255, 255};
  });
  auto jpeg = cover_thumbnail_jpeg(band, 64);
  ASSERT_TRUE(jpeg);
  int w = 0, h = 0, c = 0;
  // The thumbnail's size and its centre colour, through the fixtures' decoder.
  auto pixels = decode_image(*jpeg, w, h, c);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 64);
  auto at = [&](int x, int y) { return &pixels[static_cast<std::size_t>((y * w + x) * 3)]; };
  EXPECT_GT(at(32, 32)[1], 200);
  EXPECT_LT(at(32, 32)[0], 60);
  EXPECT_LT(at(2, 32)[0], 60);  // the red band is cut away

  auto small = cover_thumbnail_jpeg(test::png_bytes(20, 20, test::Rgba{}), 8);
  ASSERT_TRUE(small);
  decode_image(*small, w, h, c);
  EXPECT_EQ(w, 16);

  auto thin = test::png_bytes(1, 100000, test::Rgba{9, 9, 9, 255});
  auto t0 = cover_thumbnail_jpeg(thin, 512);
  ASSERT_TRUE(t0);
  decode_image(*t0, w, h, c);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(cover_art_data_url(dir / "empty" / "missing.mp3", 64), std::nullopt);
}

TEST(MusicPlayer, ReadersTakeTheStrictForms) {
  struct Case {
    std::string json;
    bool ok;
    std::string error;
  };
  const std::string head = R"({"path":"/p","title":"t","artist":"a","album":"b",)";
  const std::vector<Case> cases = {
      {head + R"("playing":true,"position_ms":1234.5,"duration_ms":1})", false,
       "invalid type: floating point `1234.5`, expected u64"},
      {head + R"("playing":true,"position_ms":1234.0,"duration_ms":1})", false,
       "invalid type: floating point `1234.0`, expected u64"},
      {head + R"("playing":true,"position_ms":-1,"duration_ms":1})", false,
       "invalid value: integer `-1`, expected u64"},
      {head + R"("playing":true,"position_ms":1})", false, "missing field `duration_ms`"},
      {head + R"("playing":true,"playing":false,"position_ms":1,"duration_ms":1})", false,
       "duplicate field `playing`"},
      {R"(["/p","t","a","b",true,5,6])", true, ""},
      {R"(["/p","t","a","b",true,5])", false, "invalid length 6, expected struct OwnPlayer with 7 elements"},
      {R"(["/p","t","a","b",true,5,6,7])", false, "invalid length 8, expected fewer elements in array"},
      {head + R"("playing":false,"position_ms":5,"duration_ms":6,"cover":1})", true, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      record::read_json<OwnPlayer>(c.json, {.positions = false});
    } catch (const Error& e) {
      error = e.text();
    }
    EXPECT_EQ(error, c.error) << c.json;
    EXPECT_EQ(error.empty(), c.ok) << c.json;
  }
  std::string long_prefs;
  try {
    record::read_json<PlayerPrefs>(R"([1,false,"one",4])", {.positions = false});
  } catch (const Error& e) {
    long_prefs = e.text();
  }
  EXPECT_EQ(long_prefs, "invalid length 4, expected fewer elements in array");
  auto prefs = record::read_json<PlayerPrefs>(R"({"volume":1,"shuffle":false,"repeat":"sometimes"})");
  EXPECT_EQ(prefs.volume, 1.0);
  EXPECT_EQ(prefs.repeat, "sometimes");
}

// What plays, as the page's player reports it and as another application's
// session is told: the same bytes on the wire, in both directions.
TEST(MusicPlayer, TheNowPlayingRecordsKeepTheirWireForm) {
  OwnPlayer own;
  own.path = files::PagePath("/m/a \"1\".flac");
  own.title = "Song";
  own.artist = "Artist";
  own.album = "Album";
  own.playing = true;
  own.position_ms = 61'500;
  own.duration_ms = 18'446'744'073'709'551'615u;
  const std::string own_wire =
      R"({"path":"/m/a \"1\".flac","title":"Song","artist":"Artist","album":"Album","playing":true,)"
      R"("position_ms":61500,"duration_ms":18446744073709551615})";
  EXPECT_EQ(record::write_json(own), own_wire);
  EXPECT_EQ(record::read_json<OwnPlayer>(own_wire), own);
  EXPECT_EQ(record::read_json<OwnPlayer>(R"(["/m/a \"1\".flac","Song","Artist","Album",true,61500,18446744073709551615])"),
            own);

  MediaNow now;
  now.app = "VLC";
  now.title = "Song";
  now.artist = "";
  now.album = "Album";
  now.playing = false;
  now.position_ms = 5;
  now.duration_ms = 10;
  now.can_seek = true;
  now.can_next = false;
  now.can_previous = true;
  const std::string now_wire =
      R"({"app":"VLC","title":"Song","artist":"","album":"Album","playing":false,"position_ms":5,)"
      R"("duration_ms":10,"can_seek":true,"can_next":false,"can_previous":true})";
  EXPECT_EQ(record::write_json(now), now_wire);
  EXPECT_EQ(record::read_json<MediaNow>(now_wire), now);
  std::string missing;
  try {
    record::read_json<MediaNow>(R"({"app":"VLC","title":"t","artist":"a","album":"b","playing":true})", {.positions = false});
  } catch (const Error& e) {
    missing = e.text();
  }
  EXPECT_EQ(missing, "missing field `position_ms`");
  std::string short_array;
  try {
    record::read_json<MediaNow>(R"(["VLC","t","a","b",true,1,2,true,true])", {.positions = false});
  } catch (const Error& e) {
    short_array = e.text();
  }
  EXPECT_EQ(short_array, "invalid length 9, expected struct MediaNow with 10 elements");
}

TEST(MusicPlayer, PositionsAdvanceWithTheClockAndSaturate) {
  test::ManualClock clock;
  PlayerCells cells(clock);
  cells.report(OwnPlayer{{"A", "B", "C", true, 10'000, 200'000}, files::PagePath("/m/a.flac")}, std::nullopt);
  clock.advance(std::chrono::milliseconds(3500));
  auto own = std::get<OwnPlayer>(cells.now_playing_state({}).what);
  EXPECT_EQ(own.position_ms, 13'500u);
  clock.advance(std::chrono::seconds(300));
  EXPECT_EQ(std::get<OwnPlayer>(cells.now_playing_state({}).what).position_ms, 200'000u);
  EXPECT_EQ(advanced_position(5000, 0, std::chrono::hours(5)), 5000u);
  EXPECT_EQ(advanced_position(UINT64_MAX - 1, UINT64_MAX, std::chrono::hours(5)), UINT64_MAX);
  EXPECT_TRUE(cells.player_prefs_snapshot().is_null());

  auto snap = now_playing_snapshot(cells, {});
  EXPECT_EQ(snap["source"], "Tarnwick");
  EXPECT_EQ(snap["key"], "own|/m/a.flac");
  EXPECT_EQ(snap["volume"], true);

  cells.report(OwnPlayer{{"A", "B", "C", false, 7, 9}, files::PagePath("/m/a.flac")}, PlayerPrefs{0.5, true, "all"});
  SessionReader session = [] {
    return std::optional<MediaNow>(MediaNow{{.title = "T", .artist = "R"}, "mpv"});
  };
  auto pc = now_playing_snapshot(cells, session);
  EXPECT_EQ(pc["key"], "pc|T|R|");
  EXPECT_EQ(pc["source"], "mpv");
  EXPECT_EQ(pc["volume"], false);
  cells.report(std::nullopt, std::nullopt);
  EXPECT_TRUE(now_playing_snapshot(cells, {}).is_null());
  EXPECT_EQ(cells.player_prefs_snapshot()["repeat"], "all");
}

TEST(MusicSpotify, ParsesLinks) {
  const std::string id22 = "4uLU6hMCjMI75M1A2tKUQC";
  struct Case {
    std::string link;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> cases = {
      {"  https://open.spotify.com/intl-de/track/" + id22 + "?si=x ", std::make_pair("track", id22)},
      {"spotify:album:" + id22, std::make_pair("album", id22)},
      {"play.spotify.com/playlist/" + id22, std::make_pair("playlist", id22)},
      {"https://open.spotify.com/user/name/playlist/" + id22, std::nullopt},
      {"spotify:user:" + id22, std::nullopt},
      {"spotify:track:abcdefghi", std::nullopt},
      {"spotify:track:abcde-ghijk", std::nullopt},
      {"spotify:track:" + std::string(40, 'a'), std::make_pair("track", std::string(40, 'a'))},
      {"HTTPS://open.spotify.com/track/" + id22, std::nullopt},
      {"https://www.open.spotify.com/track/" + id22, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_spotify_link(c.link), c.want) << c.link;
}

TEST(MusicSpotify, ListRulesAndOpenAddresses) {
  std::vector<files::SpotifyLink> list;
  for (int i = 0; i < 100; ++i) add_spotify_entry(list, {"track", "id" + std::to_string(i), "t", std::nullopt});
  add_spotify_entry(list, {"track", "id5", "again", std::nullopt});
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().title, "again");
  add_spotify_entry(list, {"album", "new", "t", std::nullopt});
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list.back().id, "id1");  // the oldest, id0, left
  EXPECT_EQ(spotify_open_address("album", "abc123defG", true), "spotify:album:abc123defG");
  EXPECT_EQ(spotify_open_address("album", "abc123defG", false), "https://open.spotify.com/album/abc123defG");
  EXPECT_THROW(spotify_open_address("podcast", "abc123defG", true), Error);
  EXPECT_EQ(spotify_open_address("album", std::string(40, 'x'), false),
            "https://open.spotify.com/album/" + std::string(40, 'x'));
}

// Opening takes exactly the ids a saved link may hold: one rule for both.
TEST(MusicSpotify, OpeningTakesTheIdsALinkMayHold) {
  const std::string id22 = "4uLU6hMCjMI75M1A2tKUQC";
  const std::vector<std::string> ids = {
      "", "a", "abc123", "abcdefghi", "abcdefghij", id22, std::string(40, 'x'), std::string(41, 'x'),
      "abcde-ghijk", "abcde\nfghij", "abcdefgh\xc3\xa9", std::string("abcdefghij\0", 11), "ABCDEFGHIJ"};
  for (const auto& id : ids) {
    const bool in_a_link = parse_spotify_link("spotify:album:" + id).has_value();
    EXPECT_EQ(is_spotify_id(id), in_a_link) << id;
    std::optional<std::string> opened;
    try {
      opened = spotify_open_address("album", id, true);
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Not a Spotify link.") << id;
    }
    EXPECT_EQ(opened.has_value(), in_a_link) << id;
  }
  EXPECT_FALSE(is_spotify_id(""));
  EXPECT_FALSE(is_spotify_id("abcdefghi"));
  EXPECT_TRUE(is_spotify_id("abcdefghij"));
}

// A look-up takes 1 to 40 letters and digits, for the three kinds that
// have details; anything else is refused before a path is made.
TEST(MusicSpotify, ALookUpTakesShortIdsAndNothingThatChangesTheQuery) {
  const std::string id22 = "4uLU6hMCjMI75M1A2tKUQC";
  for (const std::string kind : {"album", "artist", "playlist"}) {
    EXPECT_EQ(spotify_item_path(kind, id22), "/v1/spotify/item?kind=" + kind + "&id=" + id22);
    for (const std::string& id : std::initializer_list<std::string>{"", "a", "abc123", "abcdefghi", "abcdefghij", "abcde-ghijk", "abcde&x=yz",
                                 std::string(40, 'a'), std::string(41, 'a')}) {
      std::string said;
      try {
        EXPECT_EQ(spotify_item_path(kind, id), "/v1/spotify/item?kind=" + kind + "&id=" + id);
        said = "path";
      } catch (const Error& e) {
        said = e.what();
      }
      const bool taken = !id.empty() && id.size() <= 40 && id.find_first_of("-&=") == std::string::npos;
      EXPECT_EQ(said, taken ? "path" : "That is not a Spotify album, artist or playlist.") << id;
    }
  }
  for (const std::string kind : {"track", "show", "episode", "Album", ""}) {
    EXPECT_THROW(spotify_item_path(kind, id22), Error) << kind;
  }
  EXPECT_EQ(spotify_search_path("  lo fi "), "/v1/spotify/search?q=lo+fi");
  EXPECT_EQ(spotify_search_path("a&b=c"), "/v1/spotify/search?q=a%26b%3Dc");
  EXPECT_EQ(spotify_search_path(" "), "/v1/spotify/search?q=");
}

TEST(MusicSpotify, EmbedServiceTitleImageAndFallbacks) {
  using namespace std::chrono_literals;
  test::FakeHttpServer server;
  auto client = http::http_client();
  const std::string id = "abcdefghij1234567890AB";
  auto entry = [&](std::chrono::milliseconds limit = kSpotifyEmbedLimit) {
    return test::run_awaitable(spotify_embed_entry(client, server.base_url(), "album", id, limit));
  };
  auto answer = [&](nlohmann::json reply) { server.route("GET", "/oembed", test::Reply::text(reply.dump())); };

  // Titles are cut by characters, not bytes.
  std::string long_title;
  for (int i = 0; i < 130; ++i) long_title += "\u00e9";
  answer({{"title", long_title}, {"thumbnail_url", "https://i.scdn.co/image/x"}});
  auto cut = entry();
  std::string want;
  for (int i = 0; i < 120; ++i) want += "\u00e9";
  EXPECT_EQ(cut.title, want);
  EXPECT_EQ(cut.image, std::optional<std::string>("https://i.scdn.co/image/x"));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target,
            "/oembed?url=https%3A%2F%2Fopen.spotify.com%2Falbum%2F" + id);

  answer({{"title", "Plain"}, {"thumbnail_url", "http://i.scdn.co/image/x"}});
  auto plain = entry();
  EXPECT_EQ(plain.title, "Plain");
  EXPECT_EQ(plain.image, std::nullopt);

  const auto fallback = [&](const char* what, std::chrono::milliseconds limit = kSpotifyEmbedLimit) {
    auto e = entry(limit);
    EXPECT_EQ(e.title, "Spotify album") << what;
    EXPECT_EQ(e.image, std::nullopt) << what;
    EXPECT_EQ(e.kind, "album") << what;
    EXPECT_EQ(e.id, id) << what;
  };
  server.route("GET", "/oembed", test::Reply::text("{\"title\":\"Lost\"}", 404));
  fallback("404");
  server.route("GET", "/oembed", test::Reply::text("<html>not json</html>"));
  fallback("not JSON");

  answer({{"title", "Too late"}});
  server.fault("GET", "/oembed", test::Fault::delay(3s));
  const auto start = std::chrono::steady_clock::now();
  fallback("slow", 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST(MusicSpotify, EmbedEntryAsTheHundredAndFirstDropsTheLast) {
  test::FakeHttpServer server;
  server.route("GET", "/oembed", test::Reply::text(R"({"title":"Newest"})"));
  auto client = http::http_client();
  std::vector<files::SpotifyLink> list;
  for (int i = 0; i < 100; ++i) add_spotify_entry(list, {"track", "id" + std::to_string(i), "t", std::nullopt});
  add_spotify_entry(list, test::run_awaitable(spotify_embed_entry(client, server.base_url(), "track", "abcdefghij")));
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().title, "Newest");
  EXPECT_EQ(list.front().id, "abcdefghij");
  EXPECT_EQ(list[1].id, "id99");
  EXPECT_EQ(list.back().id, "id1");
}

TEST(MusicCover, InGameCoverIsA64By64PngOfAnyProportions) {
  int w = 0, h = 0, c = 0;
  // Left half red, right half blue: squeezed, each half keeps its colour.
  auto wide = test::png_bytes(500, 300, [](int x, int) {
    return x < 250 ? test::Rgba{255, 0, 0, 255} : test::Rgba{0, 0, 255, 255};
  });
  auto png = cover_png_64(wide);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->substr(0, 4), "\x89PNG");
  auto pixels = decode_image(*png, w, h, c);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 64);
  EXPECT_EQ(c, 4);  // the picture's own layout, alpha kept
  EXPECT_GT(pixels[static_cast<std::size_t>((32 * 64 + 4) * 3)], 240);
  EXPECT_GT(pixels[static_cast<std::size_t>((32 * 64 + 60) * 3) + 2], 240);

  auto small = cover_png_64(test::png_bytes(32, 32, test::Rgba{10, 200, 30, 255}));
  ASSERT_TRUE(small);
  pixels = decode_image(*small, w, h, c);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(pixels[1], 200);

  auto jpeg = cover_thumbnail_jpeg(test::png_bytes(100, 100, test::Rgba{}), 128);
  ASSERT_TRUE(jpeg);
  auto from_jpeg = cover_png_64(*jpeg);
  ASSERT_TRUE(from_jpeg);
  decode_image(*from_jpeg, w, h, c);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(c, 3);

  EXPECT_FALSE(cover_png_64("GIF89a\x01\x00\x01\x00"));
  EXPECT_FALSE(cover_png_64(""));
  // Above 64 megapixels by its header: refused before decoding.
  auto huge = test::png_bytes(1, 1, test::Rgba{});
  huge.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x27\x10", 8));
  EXPECT_FALSE(cover_png_64(huge));
}

}  // namespace
}  // namespace tw::music
