// Resource loading costs: the LZW decoder on a screen-sized picture (beside zlib inflating the same
// pixels), name lookups and builds of the perfect hash, and the gzip reader.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ovx/res/gzstream.h"
#include "ovx/res/name_dict.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/pict.h"
#include "ovx/res/res_services.h"
#include "ovx/res/text_draw.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "video/soft/sw_driver.h"
#include "../tests/ovx/mem_driver.h"
#include "../tests/ovx/ovx_builder.h"

namespace {

// Builds its inputs in memory with fixed seeds, so every run times the same bytes, and keeps that
// preparation outside the timed loops. One generated picture feeds the LZW, zlib and gzip
// benchmarks, which all report decoded bytes, so their rates compare directly. The text benchmarks
// share one driver function: it serves a generated font file through a replaced resource service,
// opens a memory or software screen, draws frames of text, and tears everything down in order.
constexpr u32 kWidth = 640, kHeight = 480;

// A picture with runs and noise, like the games' art after palette reduction.
std::vector<u8> picture() {
  // The fixed seed gives each caller the same pixels. One pixel in eight is noise below 64; the
  // rest come from 40 x 30 blocks, so x = 85, y = 65 gives (2 + 2) % 16 = 4.
  std::mt19937 rng(5);
  std::vector<u8> p(kWidth * kHeight);
  for (u32 y = 0; y < kHeight; ++y)
    for (u32 x = 0; x < kWidth; ++x) p[y * kWidth + x] = (rng() % 8 == 0) ? u8(rng() % 64) : u8((x / 40 + y / 30) % 16);
  return p;
}

// GIF-style LZW with a clear code whenever the table fills.
std::vector<u8> lzw_encode(const std::vector<u8>& data) {
  // Codes 0 to 255 are plain bytes, 256 clears the table and 257 ends the stream, so new entries
  // start at 258. The data must not be empty, as the first byte is read unconditionally.
  std::vector<u8> bytes;
  u32 acc = 0;
  int bits = 0, width = 9;
  auto emit = [&](u32 code) {
    // Codes are packed lowest bit first. At most 7 bits wait here before a code of up to 12 joins
    // them, so 32 bits are ample.
    acc |= code << bits;
    bits += width;
    while (bits >= 8) bytes.push_back(u8(acc)), acc >>= 8, bits -= 8;
  };
  // Maps a string's code plus the byte that follows it to the code of the longer string.
  std::map<std::pair<u32, u8>, u32> table;
  u32 next = 258;
  emit(256);
  u32 w = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    auto it = table.find({w, data[i]});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    emit(w);
    table[{w, data[i]}] = next++;
    // The decoder is one entry behind, since it needs the next code to complete an entry. So the
    // width grows only once entry 512 exists (next = 513), not when 511 fills the 9-bit range;
    // testing with >= would put the two out of step.
    if (next > (1u << width) && width < 12) ++width;
    if (next == 4096) {
      // The clear code still goes out at the old 12-bit width; only then do both sides restart at
      // 9 bits. The pending byte is kept below as the start of the next string.
      emit(256);
      table.clear();
      next = 258;
      width = 9;
    }
    w = data[i];
  }
  emit(w);
  // The decoder adds an entry on reading the last string, though none is stored here. Counting it
  // keeps the end code's width right: with next at 512, the end code takes 10 bits.
  if (++next > (1u << width) && width < 12) ++width;
  emit(257);
  if (bits) bytes.push_back(u8(acc));
  // The leading 8 is GIF's minimum code size, which puts the clear code at 1 << 8 = 256. The codes
  // follow in blocks of up to 255 bytes, each behind its length, and a zero length ends them.
  std::vector<u8> s{8};
  for (size_t i = 0; i < bytes.size(); i += 255) {
    size_t n = std::min<size_t>(255, bytes.size() - i);
    s.push_back(u8(n));
    s.insert(s.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
  }
  s.push_back(0);
  return s;
}

void BM_LzwDecode640x480(benchmark::State& state) {
  const std::vector<u8> stream = lzw_encode(picture());
  std::vector<u8> out(kWidth * kHeight);
  std::string error;
  for (auto _ : state) {
    bool ok = ovx::lzw_decode(ovx::ByteSpan{stream.data(), stream.size()}, kWidth, kHeight,
                              [&](u32 y, const u8* row) { std::memcpy(&out[y * kWidth], row, kWidth); }, error);
    if (!ok) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(i64(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_LzwDecode640x480);

void BM_ZlibInflate640x480(benchmark::State& state) {
  const std::vector<u8> pixels = picture();
  uLongf size = compressBound(uLong(pixels.size()));
  std::vector<u8> packed(size);
  // On entry size is the buffer's capacity; on return it is the packed length that the loop passes
  // on.
  compress2(packed.data(), &size, pixels.data(), uLong(pixels.size()), 6);
  std::vector<u8> out(pixels.size());
  for (auto _ : state) {
    // uncompress overwrites n with the length produced, so the capacity is set afresh each time.
    uLongf n = uLongf(out.size());
    uncompress(out.data(), &n, packed.data(), size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(i64(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_ZlibInflate640x480);

std::vector<std::string> names(int n) {
  std::vector<std::string> v;
  // The names share a long prefix and differ only in their final digits.
  for (int i = 0; i < n; ++i) v.push_back("SCN_REEL_SYMBOL_" + std::to_string(i * 7919));
  return v;
}

void BM_DictFind(benchmark::State& state) {
  const auto v = names(int(state.range(0)));
  ovx::NameDict* d = ovx::dict_create(int(v.size()));
  // The stored values point into v, which must therefore outlive the dictionary and not be
  // resized.
  for (auto& s : v) ovx::dict_add(d, s.data(), u32(s.size()), (void*)&s);
  ovx::dict_build(d);
  size_t i = 0;
  for (auto _ : state) {
    // Cycling through the names spreads lookups over the whole table, and each one is a hit.
    const std::string& s = v[i++ % v.size()];
    benchmark::DoNotOptimize(ovx::dict_find(d, s.data(), u32(s.size())));
  }
  ovx::dict_free(d);
}
BENCHMARK(BM_DictFind)->Arg(50)->Arg(5000);

void BM_DictBuild(benchmark::State& state) {
  const auto v = names(int(state.range(0)));
  for (auto _ : state) {
    ovx::NameDict* d = ovx::dict_create(int(v.size()));
    for (auto& s : v) ovx::dict_add(d, s.data(), u32(s.size()), (void*)&s);
    if (ovx::dict_build(d) != 0) state.SkipWithError("build failed");
    ovx::dict_free(d);
  }
}
BENCHMARK(BM_DictBuild)->Arg(50)->Arg(5000);

void BM_GzStreamRead(benchmark::State& state) {
  const std::vector<u8> pixels = picture();
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);  // gzip wrapper
  // Room for the whole result lets a single Z_FINISH call complete the stream; total_out then
  // gives its true length.
  std::vector<u8> gz(deflateBound(&z, uLong(pixels.size())) + 32);
  z.next_in = const_cast<Bytef*>(pixels.data());
  z.avail_in = uInt(pixels.size());
  z.next_out = gz.data();
  z.avail_out = uInt(gz.size());
  deflate(&z, Z_FINISH);
  gz.resize(z.total_out);
  deflateEnd(&z);
  std::vector<u8> out(pixels.size());
  for (auto _ : state) {
    ovx::GzStream* s = ovx::gzstream_openmem(gz.data(), gz.size());
    benchmark::DoNotOptimize(ovx::gzstream_read(s, out.data(), out.size()));
    ovx::gzstream_close(s);
  }
  state.SetBytesProcessed(i64(state.iterations()) * i64(pixels.size()));
}
BENCHMARK(BM_GzStreamRead);

// ---- Text output: 20 runs of 40 characters, the text of a typical frame ----

// A file with a plain font and a colour font with alpha over one 8-bit strip of 95 glyphs of 8 x 16.
std::vector<u8> font_file() {
  using restest::TestEntry;
  constexpr i32 kGlyphs = 95, kW = 8, kH = 16;
  TestEntry palette{"P", 1, {i32(ovx::fourcc("PALT")), 256}};
  // Entry i has i in its top byte over 0xffffff, so entry 128 is 0x80ffffff.
  for (u32 i = 0; i < 256; ++i) palette.words.push_back(i32(i << 24 | 0xffffff));
  TestEntry strip{"STRIP", 1, {i32(ovx::fourcc("PICT")), 0, 0, kGlyphs * kW, kH, 8, 0, -1, -1, 40}};
  std::mt19937 rng(3);
  std::vector<u8> bytes(size_t(kGlyphs) * kW * kH);
  // About a third of the pixels are 255, a sixth random and half 0, mixing solid, partial and
  // empty ones.
  for (u8& b : bytes) b = rng() % 3 == 0 ? 255 : rng() % 4 == 0 ? u8(rng()) : 0;
  // The strip's 760 x 16 = 12,160 bytes divide evenly into 3,040 words, so the last copy stays in
  // bounds.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    i32 w;
    std::memcpy(&w, &bytes[i], 4);
    strip.words.push_back(w);
  }
  auto font = [&](const char* name, u32 flags) {
    TestEntry f{name, 1, {i32(ovx::fourcc("FONT")), i32(flags), 0, 0, 32, kGlyphs, 0, 0, 40, -1}};
    // Each glyph's x in the strip: glyph 2 starts at 16.
    for (i32 i = 0; i < kGlyphs; ++i) f.words.push_back(i * kW);
    return f;
  };
  return restest::build_ovx({{ovx::kSecImages, {strip}},
                             {ovx::kSecFonts, {font("PLAIN", 0), font("COLOUR", ovx::kFontColour | ovx::kFontAlpha)}},
                             {ovx::kSecPalettes, {palette}}});
}

// The software driver's screen 1, its frame timer stopped (the benchmark draws frames itself).
bool open_software_video() {
  ovx::video_shutdown();
  frontend::set_command_line("game.ini SOFTWARE 1");
  // The lookup ignores the name asked for and hands back the software driver.
  ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
  if (ovx::_setvideomode(2, 0, 0) != 0) return false;
  video::sw::sw_stop_timer(0);
  return true;
}

void text_frame(benchmark::State& state, const char* font_name, bool software = false) {
  const std::vector<u8> file = font_file();
  auto* image = static_cast<u8*>(guest::heap_calloc(file.size()));
  std::memcpy(image, file.data(), file.size());
  // Statics let the service below reach the image without captures. They are assigned separately
  // because a static's initialiser would run only on the first call.
  static const u8* g_image;
  static u64 g_size;
  g_image = image;
  g_size = file.size();
  ovx::res_init();
  ovx::ResServices services = ovx::platform_res_services();
  services.find_media_file = [](const char*, u64* readable) {
    *readable = g_size;
    return g_image;
  };
  ovx::test_seams().res_services = services;
  if (!(software ? open_software_video() : restest::open_memory_video(1, 0)) || ovx::load_file_into_slot("zv5.ovx") != 0) {
    state.SkipWithError("no font file");
    return;
  }
  auto* font = reinterpret_cast<ovx::FontObj*>(ovx::_getobjecthandle(font_name, ovx::kLookupFont));
  video::DC* dc = ovx::_getscreenDC(nullptr);
  ovx::_setfontDC(dc, font);
  const char* line = "CREDIT 1234.56  BET 10  WIN 250  LINES 9";
  for (auto _ : state) {
    ovx::_lockDC(dc);
    // Runs are 22 lines apart, from y = 10 to y = 428.
    for (int run = 0; run < 20; ++run) ovx::_textlineDC(dc, 8, 10 + run * 22, line);
    ovx::_unlockDC(dc);
  }
  state.SetItemsProcessed(i64(state.iterations()) * 20 * 40);
  // Resources go first, then the video, and the image they were loaded from is freed last.
  ovx::res_shutdown();
  if (software) {
    ovx::video_shutdown();
    gos::gos_kill_all();
  } else {
    restest::close_memory_video();
  }
  guest::heap_free(image);
}

void BM_TextFramePlainGlyphs(benchmark::State& state) { text_frame(state, "PLAIN"); }
void BM_TextFrameColourGlyphsWithAlpha(benchmark::State& state) { text_frame(state, "COLOUR"); }
// On the software driver: plain glyphs as its device font, colour glyphs as its device text.
void BM_TextFrameSoftwareDeviceFont(benchmark::State& state) { text_frame(state, "PLAIN", true); }
void BM_TextFrameSoftwareDeviceText(benchmark::State& state) { text_frame(state, "COLOUR", true); }
BENCHMARK(BM_TextFramePlainGlyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFrameColourGlyphsWithAlpha)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFrameSoftwareDeviceFont)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFrameSoftwareDeviceText)->Unit(benchmark::kMicrosecond);

}  // namespace
