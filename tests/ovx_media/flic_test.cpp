// The FLIC player against ffmpeg's FLIC decoder and against the frames our writer was given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "media_fixtures.h"
#include "ovx/media/flic.h"
#include "ovx/media/image_glue.h"

using namespace ovx::media;
using media_test::read_file;

namespace {

// Decodes FLIC movies frame by frame into bitmaps and compares the pixels with the frames the
// writer was given and, where a decode exists, with ffmpeg's. The list read by movies drives the
// FlicMovie tests, which play each movie whole and then in damaged copies. The remaining tests
// build tiny movies in memory, from the inside out: chunk data goes into chunk, chunks into frame,
// frames into container, and open then runs flic_info before flic_open. A handle carries the
// position in the movie, so the order of the flic_nextframe calls decides which frame is decoded.
struct Movie {
  std::string name;
  int width = 0, height = 0, frames = 0;
  bool ffmpeg = false;
};
// gtest finds this function by its name and prints the movie's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const Movie& m, std::ostream* os) { *os << m.name; }

// Runs while gtest builds its list of cases, before the tests themselves. One line of the list
// holds a name, width, height, frame count and a 0 or 1 for whether an ffmpeg decode exists.
std::vector<Movie> movies() {
  std::ifstream in(media_test::data_path("players/flic.txt"));
  std::vector<Movie> all;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Movie m;
    int ffmpeg = 0;
    s >> m.name >> m.width >> m.height >> m.frames >> ffmpeg;
    m.ffmpeg = ffmpeg != 0;
    all.push_back(m);
  }
  return all;
}

std::vector<u8> fixture(const std::string& name) { return read_file("players/" + name); }

// A small bitmap that frees itself.
struct Bitmap {
  // Owned by this struct and deleted in its destructor, so a Bitmap must not be copied: both
  // copies would delete the same b.
  SmallBitmap* b;
  Bitmap(int w, int h, int bpp) : b(smallbmp_create(w, h, bpp, 0)) {
    // Cleared so that tests can expect 0 wherever the decoder wrote nothing.
    if (b) std::memset(b->pixels.get(), 0, size_t(w) * h * (bpp / 8));
  }
  ~Bitmap() { smallbmp_delete(b); }
  const u8* pixels() const { return b->pixels.get(); }
};

std::vector<u32> palette_of(const std::vector<u8>& z5p) {
  std::vector<u32> p(256);
  // 256 entries of 4 bytes are 1024 bytes. A shorter file leaves the remaining entries 0, and a
  // longer one is cut off.
  std::memcpy(p.data(), z5p.data(), std::min<size_t>(z5p.size(), 1024));
  return p;
}

class FlicMovie : public testing::TestWithParam<Movie> {};

TEST_P(FlicMovie, FramesEqualTheWritersAndFfmpegs) {
  const Movie& m = GetParam();
  const std::vector<u8> data = fixture(m.name + ".z5f");
  const std::vector<u8> want = fixture(m.name + ".want.bgra");
  const std::vector<u32> palette = palette_of(fixture(m.name + ".z5p"));
  PlayerInfo info{};
  ASSERT_EQ(flic_info(data.data(), u32(data.size()), &info), 1);
  EXPECT_EQ(info.width, m.width);
  EXPECT_EQ(info.height, m.height);
  EXPECT_EQ(info.bits_per_pixel, 8);
  EXPECT_EQ(info.frame_count, m.frames);
  PlayerHandle h = flic_open(data.data(), u32(data.size()), &info);
  ASSERT_NE(h, nullptr);
  Bitmap out(m.width, m.height, 32);
  const size_t frame_bytes = size_t(m.width) * m.height * 4;
  // Checked before the loop, which walks these buffers with plain pointers and relies on their
  // full size.
  ASSERT_EQ(want.size(), frame_bytes * m.frames);
  std::vector<u8> ffmpeg;
  if (m.ffmpeg) {
    ffmpeg = fixture(m.name + ".ffmpeg.rgb");
    ASSERT_EQ(ffmpeg.size(), size_t(m.width) * m.height * 3 * m.frames);
  }
  // True for names that begin with "alpha". For the other movies the fourth byte is left out of
  // the comparison with the writer's frame.
  const bool has_alpha = m.name.rfind("alpha", 0) == 0;
  for (int f = 0; f < m.frames; ++f) {
    // The position is that of the frame the next call will decode, so it equals f before the call.
    EXPECT_EQ(flic_curframe(h), f);
    // The same bitmap goes into each call because delta chunks change only parts of the frame
    // before.
    ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1) << "frame " << f;
    // Bad pixels are counted and reported once per frame, as a check on each pixel would flood the
    // output.
    int writer_bad = 0, ffmpeg_bad = 0;
    for (int i = 0; i < m.width * m.height; ++i) {
      const u8* got = out.pixels() + 4 * i;
      const u8* w = want.data() + f * frame_bytes + 4 * i;
      if (got[0] != w[0] || got[1] != w[1] || got[2] != w[2] || (has_alpha && got[3] != w[3])) ++writer_bad;
      if (m.ffmpeg) {
        const u8* r = ffmpeg.data() + size_t(f) * m.width * m.height * 3 + 3 * i;
        // Our pixels are stored blue, green, red, and ffmpeg's red, green, blue, so the outer two
        // bytes swap places.
        if (got[0] != r[2] || got[1] != r[1] || got[2] != r[0]) ++ffmpeg_bad;
      }
    }
    EXPECT_EQ(writer_bad, 0) << "frame " << f << ": pixels unlike the frame written";
    EXPECT_EQ(ffmpeg_bad, 0) << "frame " << f << ": pixels unlike ffmpeg's decode";
  }
  // The movie has rewound; the next call decodes the first frame again.
  EXPECT_EQ(flic_curframe(h), 0);
  ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1);
  EXPECT_EQ(std::memcmp(out.pixels(), want.data(), frame_bytes), 0) << "the first frame after rewinding";
  EXPECT_EQ(flic_curframe(h), 1);
  EXPECT_EQ(flic_close(h), 1);
}

TEST_P(FlicMovie, CorruptedCopiesPlayWithoutFault) {
  const Movie& m = GetParam();
  const std::vector<u8> clean = fixture(m.name + ".z5f");
  const std::vector<u32> palette = palette_of(fixture(m.name + ".z5p"));
  // The fixed seed gives the same damage in each run, so a failing trial can be repeated.
  std::mt19937 rng(1234);
  Bitmap out32(m.width, m.height, 32), out8(m.width, m.height, 8);
  for (int trial = 0; trial < 150; ++trial) {
    const std::vector<u8> bad = media_test::corrupt(clean, trial, rng);
    PlayerInfo info{};
    // Refusing a damaged copy is a valid outcome, here and at flic_open. Only copies that open are
    // played.
    if (flic_info(bad.data(), u32(bad.size()), &info) != 1) continue;
    PlayerHandle h = flic_open(bad.data(), u32(bad.size()), &info);
    if (!h) continue;
    // Both calls in the body advance the same handle, so a movie of 10 frames gets 42 calls and
    // can go through its rewind. The results are ignored, as errors are expected; closing must
    // still succeed.
    for (int f = 0; f < 2 * m.frames + 1; ++f) {
      flic_nextframe(h, out32.b, palette.data());
      flic_nextframe(h, out8.b, palette.data());
    }
    EXPECT_EQ(flic_close(h), 1);
  }
}

// The movie's name becomes part of the test's name, so names in the list must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Movies, FlicMovie, testing::ValuesIn(movies()),
                         [](const auto& info) { return info.param.name; });

// ---- Hand-made containers for the rules one movie does not show ----------------------------------

struct Builder {
  std::vector<u8> bytes;
  void u16le(u32 v) {
    bytes.push_back(u8(v));
    bytes.push_back(u8(v >> 8));
  }
  // Low half first, so 0x12345678 is stored as 78 56 34 12.
  void u32le(u32 v) {
    u16le(v & 0xFFFF);
    u16le(v >> 16);
  }
};

std::vector<u8> chunk(u16 type, const std::vector<u8>& data) {
  Builder b;
  // The stored size includes the chunk's own 6-byte header: 10 bytes of data are stored as 16.
  b.u32le(u32(6 + data.size()));
  b.u16le(type);
  b.bytes.insert(b.bytes.end(), data.begin(), data.end());
  return b.bytes;
}

std::vector<u8> frame(const std::vector<std::vector<u8>>& chunks, u16 type = kFlicFrameType) {
  Builder b;
  size_t size = 16;
  for (const auto& c : chunks) size += c.size();
  b.u32le(u32(size));
  b.u16le(type);
  b.u16le(u16(chunks.size()));
  // Size, type and chunk count take 8 bytes; this fills the rest of the 16-byte header with zeros.
  b.bytes.resize(16);
  for (const auto& c : chunks) b.bytes.insert(b.bytes.end(), c.begin(), c.end());
  return b.bytes;
}

std::vector<u8> container(int w, int h, const std::vector<std::vector<u8>>& frames, i32 alpha_offset = -1) {
  Builder b;
  b.bytes = {'F', 'L', 'I', 'C'};
  // Nine words after the 4-byte tag make a header of 40 bytes, which is why the last word, the
  // offset of the first frame, is 40. The alpha offset lands at byte 28.
  for (u32 v : {0u, 10u, u32(w), u32(h), 0u, u32(-1), u32(alpha_offset), u32(frames.size()), 40u}) b.u32le(v);
  for (const auto& f : frames) b.bytes.insert(b.bytes.end(), f.begin(), f.end());
  return b.bytes;
}

std::vector<u8> palette_list(const std::vector<u32>& first_colours, int count) {
  Builder b;
  b.u16le(0);
  b.u16le(u16(count));
  // Offsets count from the start of the chunk's data: 4 bytes of head, one word per palette, then
  // 1024 bytes for each. Two palettes lie at 12 and 1036.
  for (int i = 0; i < std::max(count, 0); ++i) b.u32le(u32(4 + 4 * count + 1024 * i));
  for (int i = 0; i < std::max(count, 0); ++i)
    for (int c = 0; c < 256; ++c) b.u32le(first_colours[size_t(i)] + u32(c));
  return chunk(kFlicPaletteList, b.bytes);
}

// Null means that either flic_info or flic_open refused the bytes. Callers keep the container in a
// variable for as long as the handle is used.
PlayerHandle open(const std::vector<u8>& c) {
  PlayerInfo info{};
  if (flic_info(c.data(), u32(c.size()), &info) != 1) return nullptr;
  return flic_open(c.data(), u32(c.size()), &info);
}

TEST(Flic, TheLastPixelOpcodeWritesTheLineEndAndReadsACountNext) {
  // A 5-pixel line: 0x8000 | 0x77 sets pixel 4, then one packet copies a pair at column 0.
  std::vector<u8> delta = {1, 0, 0x77, 0x80, 1, 0, 0, 1, 0x11, 0x22};
  const auto c = container(5, 1, {frame({chunk(kFlicDelta, delta)})});
  PlayerHandle h = open(c);
  ASSERT_NE(h, nullptr);
  Bitmap out(5, 1, 8);
  std::vector<u32> palette(256, 0);
  ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1);
  // Columns 2 and 3 keep the 0 of the fresh bitmap, as neither the opcode nor the packet touches
  // them.
  EXPECT_EQ(std::vector<u8>(out.pixels(), out.pixels() + 5), (std::vector<u8>{0x11, 0x22, 0, 0, 0x77}));
  flic_close(h);
}

TEST(Flic, ContainerRules) {
  std::vector<u32> palette(256, 0xFF102030);
  Bitmap out32(4, 2, 32), out8(4, 2, 8);
  const std::vector<u8> copy_data = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    std::vector<u8> movie;
    bool opens;
  };
  const Case cases[] = {
      {"a palette list with a count of 0", container(4, 2, {frame({palette_list({}, 0)})}), false},
      {"a palette list of four palettes", container(4, 2, {frame({palette_list({0, 1, 2, 3}, 4)})}), false},
      {"a palette list of two", container(4, 2, {frame({palette_list({0x100, 0x200}, 2), chunk(kFlicCopy, copy_data)})}),
       true},
  };
  for (const Case& c : cases) {
    PlayerHandle h = open(c.movie);
    // The palette list in the first frame is already judged on opening, before any frame is
    // decoded.
    EXPECT_EQ(h != nullptr, c.opens) << c.name;
    if (h) flic_close(h);
  }
  // An alpha container of another width than the movie's.
  auto main = container(4, 2, {frame({chunk(kFlicCopy, copy_data)})});
  const auto alpha = container(3, 2, {frame({})});
  const u32 at = u32(main.size());
  // Patches the header's alpha offset to the end of the main movie, where the second container is
  // appended. The main part is 40 + 16 + 6 + 8 = 70 bytes, so two bytes are enough.
  main[28] = u8(at), main[29] = u8(at >> 8), main[30] = 0, main[31] = 0;
  main.insert(main.end(), alpha.begin(), alpha.end());
  EXPECT_EQ(open(main), nullptr) << "an alpha container of another width";

  // A frame that is not 0xF1FA answers -1 every time and does not advance.
  const auto wrong = container(4, 2, {frame({chunk(kFlicCopy, copy_data)}, 0xF100)});
  PlayerHandle h = open(wrong);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(flic_nextframe(h, out32.b, palette.data()), -1);
  EXPECT_EQ(flic_curframe(h), 0);
  flic_close(h);

  // Without a palette list or a palette argument there is nothing to map through.
  const auto plain = container(4, 2, {frame({chunk(kFlicCopy, copy_data)})});
  h = open(plain);
  EXPECT_EQ(flic_nextframe(h, out32.b, nullptr), -1);
  flic_close(h);

  // A clear chunk in a 32-bit movie clears whole rows, width x 4 bytes.
  std::memset(out32.b->pixels.get(), 0xAB, 4 * 2 * 4);
  const auto clear = container(4, 2, {frame({chunk(kFlicClear, {})})});
  h = open(clear);
  ASSERT_EQ(flic_nextframe(h, out32.b, palette.data()), 1);
  EXPECT_EQ(std::count(out32.pixels(), out32.pixels() + 32, 0), 32);
  flic_close(h);

  // Select-palette chunks are ignored in 8-bit output and switch the colours in 32-bit output.
  const auto listed = container(4, 2, {frame({palette_list({0x100, 0x200}, 2), chunk(kFlicSelectPalette, {1, 0}),
                                              chunk(kFlicCopy, copy_data)})});
  h = open(listed);
  ASSERT_EQ(flic_nextframe(h, out8.b, palette.data()), 1);
  // 8-bit output stores palette indices, so the first pixel is the 1 from copy_data whatever
  // palette is selected.
  EXPECT_EQ(out8.pixels()[0], 1);
  // The movie has one frame and has rewound, so this decodes that same frame again, now in 32
  // bits.
  ASSERT_EQ(flic_nextframe(h, out32.b, nullptr), 1) << "the palette list stands for the argument";
  u32 first;
  std::memcpy(&first, out32.pixels(), 4);
  EXPECT_EQ(first, 0x200u + 1) << "palette 1 of the list, entry 1";
  flic_close(h);
}

TEST(Flic, TenFramesRewindAfterTheTenth) {
  std::vector<std::vector<u8>> frames;
  // Each frame is filled with its own number. After the tenth the bitmap holds 9, so reading 0
  // proves that the first frame was decoded again.
  for (int i = 0; i < 10; ++i) frames.push_back(frame({chunk(kFlicCopy, {u8(i), u8(i)})}));
  const auto c = container(2, 1, frames);
  PlayerHandle h = open(c);
  Bitmap out(2, 1, 8);
  std::vector<u32> palette(256, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1);
  EXPECT_EQ(flic_curframe(h), 0);
  ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1);
  EXPECT_EQ(out.pixels()[0], 0) << "the eleventh call decodes the first frame";
  flic_close(h);
}

TEST(Flic, RunsPastTheLineOrTheChunkStopAtTheFault) {
  // A byte run whose count reaches past the 4-pixel line, and a delta whose literal ends early.
  const auto c = container(4, 2, {frame({chunk(kFlicByteRun, {0, 3, 9, 5, 1})}),
                                  frame({chunk(kFlicDelta, {1, 0, 1, 0, 0, 100, 1, 2})})});
  PlayerHandle h = open(c);
  Bitmap out(4, 2, 8);
  std::vector<u32> palette(256, 0);
  ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1);
  // The first run writes three 9s. The second would need five more pixels where one is left, so
  // none of it is written and the second line stays 0, yet the call still answers 1.
  EXPECT_EQ(std::vector<u8>(out.pixels(), out.pixels() + 8), (std::vector<u8>{9, 9, 9, 0, 0, 0, 0, 0}));
  ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1);
  // The packet announces 100 pairs, 200 bytes, but only two bytes follow. The pixel therefore
  // keeps the 9 of the frame before.
  EXPECT_EQ(out.pixels()[0], 9) << "nothing of the damaged packet is written";
  flic_close(h);
}

TEST(Flic, ATruncatedMovieStaysAtItsLastGoodFrame) {
  std::vector<std::vector<u8>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(frame({chunk(kFlicCopy, {u8(10 + i), u8(10 + i)})}));
  auto c = container(2, 1, frames);
  // Takes the last frame's two pixels and one byte of its chunk type. The header and the first
  // three frames stay whole, so the movie still opens.
  c.resize(c.size() - 3);  // the last frame ends early
  PlayerHandle h = open(c);
  Bitmap out(2, 1, 8);
  std::vector<u32> palette(256, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(flic_nextframe(h, out.b, palette.data()), 1);
  EXPECT_EQ(flic_nextframe(h, out.b, palette.data()), -1);
  // The frames hold 10, 11, 12 and 13, so 12 is the third. The failed call also leaves the
  // position at 3.
  EXPECT_EQ(out.pixels()[0], 12) << "the last good frame stays";
  EXPECT_EQ(flic_curframe(h), 3);
  flic_close(h);
}

TEST(Flic, DescriptionAndBadHandles) {
  PlayerDescription d;
  ASSERT_EQ(flic_describe(&d), 1);
  EXPECT_STREQ(d.name, "FLIC");
  EXPECT_STREQ(d.banner, "KTR flic player");
  EXPECT_EQ(d.pixel_format, 0x41524742u);
  EXPECT_EQ(flic_describe(nullptr), -1);
  // A real address with zeroed content, so the functions must recognise that it is not a player
  // and answer -1.
  u32 not_a_handle[8] = {};
  EXPECT_EQ(flic_curframe(not_a_handle), -1);
  EXPECT_EQ(flic_rewind(not_a_handle), -1);
  EXPECT_EQ(flic_close(nullptr), -1);
  PlayerInfo info{};
  // As long as the header that container writes, with a tag that differs in its last letter and
  // zeros after it.
  const u8 junk[40] = {'F', 'L', 'I', 'X'};
  EXPECT_EQ(flic_info(junk, sizeof junk, &info), -1);
}

}  // namespace
