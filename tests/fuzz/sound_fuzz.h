// What the sound harnesses share: a fresh sequencer per input and a small bank built here.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ovx/audio/sequencer.h"
#include "ovx/audio/sound.h"
#include "platform/gos_private.h"

namespace soundfuzz {

// Appends the low byte first, the order RIFF files use whatever the host's own order.
inline void put32(std::vector<u8>& v, u32 x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
}
// Keeps only the low 16 bits of `x`, so negative values have to be cast to u16 by the caller.
inline void put16(std::vector<u8>& v, u32 x) {
  v.push_back(static_cast<u8>(x));
  v.push_back(static_cast<u8>(x >> 8));
}
// The size field counts the body without its pad byte: a 3-byte body is stored with size 3 but
// takes 12 bytes in all, so the next chunk starts on an even offset.
inline std::vector<u8> chunk(const char* id, const std::vector<u8>& body) {
  std::vector<u8> c(id, id + 4);
  put32(c, static_cast<u32>(body.size()));
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() & 1) c.push_back(0);
  return c;
}
// The four type characters belong to the body, so the LIST size includes them.
inline std::vector<u8> list(const char* type, const std::vector<std::vector<u8>>& chunks) {
  std::vector<u8> body(type, type + 4);
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return chunk("LIST", body);
}
// Copies at most 19 characters, so the fixed 20-byte field always ends in a zero.
inline std::vector<u8> name20(const char* n) {
  std::vector<u8> v(20, 0);
  std::memcpy(v.data(), n, std::min<size_t>(std::strlen(n), 19));
  return v;
}

// One looped tone (instrument 0, with an attack and a release) under preset 0:0 and 128:0.
inline std::vector<u8> tiny_bank() {
  // A ramp from -16000 to 15000 that repeats every 32 samples, then the 46 zero samples SoundFont
  // wants after each sample.
  std::vector<u8> smpl;
  for (int i = 0; i < 256 + 46; ++i) put16(smpl, i < 256 ? static_cast<u16>(static_cast<i16>((i % 32) * 1000 - 16000)) : 0);
  std::vector<u8> phdr, pbag, pgen, inst, ibag, igen, shdr, mod(10, 0);
  // Each preset has one zone holding one generator, 41 (instrument) with index 0, so both presets
  // share the instrument.
  for (int p = 0; p < 2; ++p) {
    auto n = name20("tone");
    phdr.insert(phdr.end(), n.begin(), n.end());
    put16(phdr, 0), put16(phdr, p ? 128 : 0), put16(phdr, p);
    put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
    put16(pbag, p), put16(pbag, 0);
    put16(pgen, 41), put16(pgen, 0);
  }
  // Each table ends in a terminal record whose index closes the range of the entry before it; here
  // bag 2 ends preset 1.
  auto eop = name20("EOP");
  phdr.insert(phdr.end(), eop.begin(), eop.end());
  put16(phdr, 0), put16(phdr, 0), put16(phdr, 2), put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
  put16(pbag, 2), put16(pbag, 0);
  put16(pgen, 0), put16(pgen, 0);
  auto in = name20("tone"), eoi = name20("EOI");
  inst.insert(inst.end(), in.begin(), in.end());
  put16(inst, 0);
  inst.insert(inst.end(), eoi.begin(), eoi.end());
  put16(inst, 1);
  // The 5 is the number of entries in `gens` and must change with it.
  put16(ibag, 0), put16(ibag, 0), put16(ibag, 5), put16(ibag, 0);
  // Times are in timecents: -6000 is 2^-5 s, about 31 ms of attack. The sample index (53) must
  // stay last, since a zone ignores generators after it.
  const u16 gens[][2] = {{34, static_cast<u16>(-6000)}, {38, static_cast<u16>(-4000)}, {54, 1}, {7, 50}, {53, 0}};
  for (const auto& g : gens) put16(igen, g[0]), put16(igen, g[1]);
  put16(igen, 0), put16(igen, 0);
  auto sn = name20("tone"), eos = name20("EOS");
  shdr.insert(shdr.end(), sn.begin(), sn.end());
  // The loop from 64 to 256 spans 192 samples, six whole ramps, so it repeats without a jump.
  put32(shdr, 0), put32(shdr, 256), put32(shdr, 64), put32(shdr, 256), put32(shdr, 22050);
  shdr.push_back(60), shdr.push_back(0), put16(shdr, 0), put16(shdr, 1);
  shdr.insert(shdr.end(), eos.begin(), eos.end());
  // With the 20-byte name this fills the 46-byte sample header.
  for (int i = 0; i < 26; ++i) shdr.push_back(0);
  std::vector<u8> body = {'s', 'f', 'b', 'k'};
  for (const auto& l : {list("INFO", {chunk("ifil", {2, 0, 1, 0})}), list("sdta", {chunk("smpl", smpl)}),
                        list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", mod), chunk("pgen", pgen),
                                      chunk("inst", inst), chunk("ibag", ibag), chunk("imod", mod),
                                      chunk("igen", igen), chunk("shdr", shdr)})})
    body.insert(body.end(), l.begin(), l.end());
  return chunk("RIFF", body);
}

// Plays `sound` on a fresh sequencer for a while (with the bank given, if any), then ends it.
inline void play(const uint8_t* data, size_t size, const std::vector<u8>* bank, int pulls) {
  using namespace ovx::audio;
  sound_context_create(Backend::kSequencer);
  if (bank) sequencer_load_soundfont({bank->data(), bank->size()}, nullptr);
  SoundRequest r;
  r.repeat = 1;
  const SoundHandle h = sound_play({data, size}, r);
  std::vector<i32> out(716);
  // A refused sound (negative handle) skips the pulls, but the shutdown below still runs.
  for (int i = 0; i < pulls && h >= 0; ++i) sound_fill(out.data(), static_cast<int>(out.size()), 2);
  sound_shutdown();
  gos::semaphores_run_record().renew();
}

}  // namespace soundfuzz
