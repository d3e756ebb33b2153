/*
 * Reads a SoundFont 2 image into a SoundFontBank, turns a note into the voice templates that sound
 * for it, and holds the envelope and unit arithmetic. Reading goes in two stages: the nested chunk
 * walk only notes where each list lies, then the records are decoded and bags are resolved into
 * zones, as bags refer to lists found elsewhere in the image. A note is resolved by preset zone,
 * then instrument zone, then sample, with later stages checking the indexes they follow. Templates
 * point into the bank's sample vector, so the bank must stay alive and unchanged while they are
 * used.
 */
#include "ovx/audio/soundfont.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"

namespace ovx::audio {
namespace {

// Generator operators the synthesiser reads.
enum Gen : u16 {
  kStartOffset = 0, kEndOffset = 1, kStartCoarse = 4, kModEnvToPitch = 7, kEndCoarse = 12,
  // The two delay operators each open a run of six consecutive ones: delay, attack, hold, decay,
  // sustain, release. Only the first is named; the others are reached as an offset from it.
  kModEnvDelay = 25, kVolEnvDelay = 33, kInstrument = 41, kKeyRange = 43, kVelRange = 44,
  kAttenuation = 48, kCoarseTune = 51, kFineTune = 52, kSampleId = 53, kSampleModes = 54, kRootKey = 58,
};

// Record sizes as stored in the file. Fields are read at byte offsets rather than through structs,
// so neither alignment nor compiler padding matters, and an incomplete record at a list's end is
// dropped by the division.
constexpr size_t kPhdrSize = 38, kInstSize = 22, kShdrSize = 46, kBagSize = 4, kGenSize = 4;
// Zero samples kept behind the pool, so that reading up to eight samples past the last one stays
// inside the vector.
constexpr size_t kSamplePadding = 8;

u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift: as an int, a byte of 128 or more would be
// shifted into the sign bit.
u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
bool is_id(const u8* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The stored name may fill all 20 bytes without a terminator, hence the 21st.
void copy_name(char (&out)[21], const u8* p) {
  std::memcpy(out, p, 20);
  out[20] = 0;
}

// A view into the image, owning nothing. Visitors get it after its size has been checked against
// the parent, so they may read body up to size but must check for any minimum they need.
struct Chunk {
  const u8* id;
  const u8* body;
  u32 size;
};

// Walks the chunks inside [p, end); false when one claims more than its parent holds.
template <class Visit>
bool for_each_chunk(const u8* p, const u8* end, std::string* error, Visit visit) {
  // Fewer than 8 bytes left cannot hold a chunk header and are ignored. The signed difference also
  // ends the walk when the end lies before the start, as with a tiny RIFF size.
  while (end - p >= 8) {
    Chunk c{p, p + 8, le32(p + 4)};
    // Compared with the bytes left rather than by forming body + size, which could point beyond
    // the image.
    if (c.size > static_cast<size_t>(end - c.body)) {
      *error = "chunk '" + std::string(reinterpret_cast<const char*>(p), 4) + "' runs past its parent";
      return false;
    }
    if (!visit(c)) return false;
    // Chunks are padded to even length: a size of 5 advances by 6. The pad byte is skipped only if
    // the parent still holds it, so a last odd chunk without one is accepted.
    p = c.body + c.size + (c.size & 1 && c.size < static_cast<size_t>(end - c.body) ? 1 : 0);
  }
  return true;
}

// A list absent from the image keeps a null body and size 0, so loops over its records run zero
// times.
struct RawLists {
  Chunk phdr{}, pbag{}, pgen{}, inst{}, ibag{}, igen{}, shdr{};
};

std::vector<Sf2Generator> read_gens(const Chunk& c) {
  std::vector<Sf2Generator> g(c.size / kGenSize);
  for (size_t i = 0; i < g.size(); ++i) {
    g[i].op = le16(c.body + i * kGenSize);
    g[i].amount = static_cast<i16>(le16(c.body + i * kGenSize + 2));
  }
  return g;
}

// A bag record is two 16-bit indexes; only the first, the generator index, is kept.
std::vector<u16> read_bag_gen_indexes(const Chunk& c) {
  std::vector<u16> b(c.size / kBagSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = le16(c.body + i * kBagSize);
  return b;
}

// The zones of one preset or instrument: bags [first, next) with their generator ranges. False
// when an index lies outside its list (the building stops there).
bool build_zones(u16 first, u16 next, const std::vector<u16>& bags, const std::vector<Sf2Generator>& gens,
                 std::vector<Sf2Zone>* zones) {
  // The bag at next is read too, as the end of the last zone, so next itself must be a valid
  // index.
  if (first > next || next >= bags.size()) return false;
  for (u16 b = first; b < next; ++b) {
    // A zone ends where the following bag begins: bags {0, 3, 5} with first 0 and next 2 give
    // generators [0, 3) and [3, 5).
    u16 g0 = bags[b], g1 = bags[b + 1];
    if (g0 > g1 || g1 > gens.size()) return false;
    zones->push_back(Sf2Zone{std::vector<Sf2Generator>(gens.begin() + g0, gens.begin() + g1)});
  }
  return true;
}

bool read_pdta(const RawLists& raw, SoundFontBank* bank, std::string* error) {
  for (size_t i = 0; i < raw.phdr.size / kPhdrSize; ++i) {
    const u8* r = raw.phdr.body + i * kPhdrSize;
    Sf2Preset p;
    copy_name(p.name, r);
    p.preset = le16(r + 20);
    p.bank = le16(r + 22);
    p.first_bag = le16(r + 24);
    bank->presets.push_back(std::move(p));
  }
  for (size_t i = 0; i < raw.inst.size / kInstSize; ++i) {
    const u8* r = raw.inst.body + i * kInstSize;
    Sf2Instrument in;
    copy_name(in.name, r);
    in.first_bag = le16(r + 20);
    bank->instruments.push_back(std::move(in));
  }
  for (size_t i = 0; i < raw.shdr.size / kShdrSize; ++i) {
    const u8* r = raw.shdr.body + i * kShdrSize;
    Sf2Sample s;
    copy_name(s.name, r);
    s.start = le32(r + 20);
    s.end = le32(r + 24);
    s.loop_start = le32(r + 28);
    s.loop_end = le32(r + 32);
    s.rate = le32(r + 36);
    s.original_pitch = r[40];
    s.correction = static_cast<i8>(r[41]);
    s.link = le16(r + 42);
    s.type = le16(r + 44);
    bank->sample_headers.push_back(s);
  }
  // Without bags or generators the headers are kept but no preset gets zones, so a note finds its
  // preset and yields no templates.
  if (!raw.pbag.body || !raw.pgen.body || !raw.ibag.body || !raw.igen.body) return true;
  const auto pbags = read_bag_gen_indexes(raw.pbag), ibags = read_bag_gen_indexes(raw.ibag);
  const auto pgens = read_gens(raw.pgen), igens = read_gens(raw.igen);
  // The last record is a terminator that only supplies the end of the one before it, so it gets no
  // zones. The instrument loop follows the same rule.
  for (size_t i = 0; i + 1 < bank->presets.size(); ++i) {
    auto& p = bank->presets[i];
    if (!build_zones(p.first_bag, bank->presets[i + 1].first_bag, pbags, pgens, &p.zones)) {
      base::debug_printf("sound: SoundFont preset %zu has bags outside the bag list; presets from it on are empty\n", i);
      break;
    }
  }
  for (size_t i = 0; i + 1 < bank->instruments.size(); ++i) {
    auto& in = bank->instruments[i];
    if (!build_zones(in.first_bag, bank->instruments[i + 1].first_bag, ibags, igens, &in.zones)) {
      base::debug_printf("sound: SoundFont instrument %zu has bags outside the bag list; instruments from it on are empty\n", i);
      break;
    }
  }
  if (bank->presets.empty()) *error = "no preset headers";
  return !bank->presets.empty();
}

}  // namespace

bool soundfont_read(SoundBytes image, SoundFontBank* bank, std::string* error) {
  *bank = SoundFontBank{};
  // Callers may pass a null error; the code below can then write through it without testing.
  std::string local_error;
  if (!error) error = &local_error;
  const u8* p = image.data;
  if (!p || image.size < 12 || !is_id(p, "RIFF") || !is_id(p + 8, "sfbk")) {
    *error = "not a SoundFont 2 image";
    return false;
  }
  // The RIFF size leaves out its own 8-byte header. The smaller of declared and actual size bounds
  // the walk, so trailing bytes are ignored and a truncated image is never read past its end.
  const u8* end = p + std::min<size_t>(image.size, size_t{8} + le32(p + 4));
  RawLists raw;
  const u8* smpl = nullptr;
  u32 smpl_size = 0;
  bool ok = for_each_chunk(p + 12, end, error, [&](const Chunk& list) {
    if (!is_id(list.id, "LIST") || list.size < 4) return true;  // only LIST chunks are read
    const u8* body = list.body + 4;
    const u8* body_end = list.body + list.size;
    if (is_id(list.body, "INFO")) {
      return for_each_chunk(body, body_end, error, [&](const Chunk& c) {
        if (is_id(c.id, "ifil") && c.size >= 4) {
          bank->version_major = le16(c.body);
          bank->version_minor = le16(c.body + 2);
        } else if (is_id(c.id, "INAM")) {
          // The name is cut at its first zero or at the chunk's end, as a terminator cannot be
          // relied on.
          bank->name.assign(reinterpret_cast<const char*>(c.body), strnlen(reinterpret_cast<const char*>(c.body), c.size));
        }
        return true;
      });
    }
    if (is_id(list.body, "sdta")) {
      return for_each_chunk(body, body_end, error, [&](const Chunk& c) {
        if (is_id(c.id, "smpl")) smpl = c.body, smpl_size = c.size;
        return true;
      });
    }
    if (is_id(list.body, "pdta")) {
      return for_each_chunk(body, body_end, error, [&](const Chunk& c) {
        static constexpr struct {
          const char* id;
          Chunk RawLists::*field;
        } kLists[] = {{"phdr", &RawLists::phdr}, {"pbag", &RawLists::pbag}, {"pgen", &RawLists::pgen},
                      {"inst", &RawLists::inst}, {"ibag", &RawLists::ibag}, {"igen", &RawLists::igen},
                      {"shdr", &RawLists::shdr}};
        // If a list occurs twice, the later one replaces the earlier. Unknown ids match nothing
        // and are passed over.
        for (const auto& l : kLists)
          if (is_id(c.id, l.id)) raw.*l.field = c;
        return true;
      });
    }
    return true;
  });
  if (!ok) return false;
  bank->sample_count = smpl_size / 2;
  // An image without sample data still gets the padding, and its sample count of 0 makes
  // fill_template refuse every header.
  bank->samples.assign(bank->sample_count + kSamplePadding, 0);
  for (u32 i = 0; i < bank->sample_count; ++i) bank->samples[i] = static_cast<i16>(le16(smpl + 2 * i));
  if (!read_pdta(raw, bank, error)) {
    *bank = SoundFontBank{};
    return false;
  }
  int outside = 0;
  // Bad samples are only counted here, for one message per bank; fill_template repeats the test
  // for each voice. The terminating header is left out.
  for (size_t i = 0; i + 1 < bank->sample_headers.size(); ++i) {
    const Sf2Sample& s = bank->sample_headers[i];
    outside += s.start >= s.end || s.end > bank->sample_count;
  }
  if (outside)
    base::debug_printf("sound: SoundFont '%s': %d samples lie outside the sample data and are not played\n",
                       bank->name.c_str(), outside);
  return true;
}

// The first match wins when a bank and program pair occurs twice. The terminating record is
// excluded, so it can never be chosen; -1 means no match.
int soundfont_find_preset(const SoundFontBank& bank, int bank_number, int program) {
  for (size_t i = 0; i + 1 < bank.presets.size(); ++i)
    if (bank.presets[i].bank == bank_number && bank.presets[i].preset == program) return static_cast<int>(i);
  return -1;
}

namespace {

bool zone_matches(const Sf2Zone& z, int key, int velocity) {
  if (z.gens.empty() || z.gens[0].op != kKeyRange) return true;
  // Both bounds are inclusive, so a range of 60 to 60 admits key 60 alone.
  if (key < z.gens[0].lo() || key > z.gens[0].hi()) return false;
  if (z.gens.size() > 1 && z.gens[1].op == kVelRange)
    return velocity >= z.gens[1].lo() && velocity <= z.gens[1].hi();
  return true;
}

bool has_gen(const Sf2Zone& z, u16 op) {
  return std::any_of(z.gens.begin(), z.gens.end(), [op](const Sf2Generator& g) { return g.op == op; });
}

// Instrument-level values: set.
struct InstrumentValues {
  int start = 0, end = 0;
  int mod_env_to_pitch = 0;
  // Times are in timecents, where -12000 is 2^-10 second, about 1 ms. Index 4 is the sustain, a
  // reduction in level rather than a time, and 0 there means full level.
  int mod_env[6] = {-12000, -12000, -12000, -12000, 0, -12000};
  int vol_env[6] = {-12000, -12000, -12000, -12000, 0, -12000};
  int attenuation = 0, coarse = 0, fine = 0, sample_modes = 0, root_key = -1, sample = -1;
};

// Called first for the global zone and then for the linked one on a copy of the result. Start and
// end offsets add up over both calls, while the other values are replaced by the later zone.
// Coarse offsets count 32768 samples each: coarse 1 with fine 100 moves the start by 32868.
void set_instrument_gens(const Sf2Zone& z, InstrumentValues* v) {
  for (const auto& g : z.gens) {
    switch (g.op) {
      case kStartOffset: v->start += g.amount; break;
      case kStartCoarse: v->start += g.amount * 32768; break;
      case kEndOffset: v->end += g.amount; break;
      case kEndCoarse: v->end += g.amount * 32768; break;
      case kModEnvToPitch: v->mod_env_to_pitch = g.amount; break;
      case kAttenuation: v->attenuation = g.amount; break;
      case kCoarseTune: v->coarse = g.amount; break;
      case kFineTune: v->fine = g.amount; break;
      case kSampleModes: v->sample_modes = g.amount & 3; break;
      case kRootKey: v->root_key = g.amount; break;
      // Amounts are stored signed; the cast restores indexes from 32768 up, which would otherwise
      // look like the unset value -1.
      case kSampleId: v->sample = static_cast<u16>(g.amount); break;
      default:
        if (g.op >= kModEnvDelay && g.op < kModEnvDelay + 6) v->mod_env[g.op - kModEnvDelay] = g.amount;
        if (g.op >= kVolEnvDelay && g.op < kVolEnvDelay + 6) v->vol_env[g.op - kVolEnvDelay] = g.amount;
    }
  }
}

// Preset-level values: offsets added to the instrument's.
struct PresetValues {
  int vol_env[6] = {};
  int attenuation = 0, coarse = 0, fine = 0;
  int instrument = -1;
};

// Global and linked zone accumulate for the volume envelope and attenuation, but the later one
// replaces the tuning: attenuations 20 and 30 give 50, coarse tunes 2 and 3 give 3.
void add_preset_gens(const Sf2Zone& z, PresetValues* v) {
  for (const auto& g : z.gens) {
    if (g.op >= kVolEnvDelay && g.op < kVolEnvDelay + 6) v->vol_env[g.op - kVolEnvDelay] += g.amount;
    if (g.op == kAttenuation) v->attenuation += g.amount;
    if (g.op == kCoarseTune) v->coarse = g.amount;
    if (g.op == kFineTune) v->fine = g.amount;
    if (g.op == kInstrument) v->instrument = static_cast<u16>(g.amount);
  }
}

// One template from an instrument zone; false when its sample or ranges are unusable.
bool fill_template(const SoundFontBank& bank, const InstrumentValues& iv, const PresetValues& pv, VoiceTemplate* t) {
  // Rejects an unset sample and the terminating header as well as indexes outside the list.
  if (iv.sample < 0 || static_cast<size_t>(iv.sample) + 1 >= bank.sample_headers.size()) return false;
  const Sf2Sample& s = bank.sample_headers[iv.sample];
  if (s.start >= s.end || s.end > bank.sample_count) return false;  // reported when the bank was read
  *t = VoiceTemplate{};
  t->sample = bank.samples.data() + s.start;
  const i64 length = static_cast<i64>(s.end) - s.start;
  // Both values count from the sample's own start. For a sample of 2000 with a start offset of
  // 2500 and an end offset of -500, the start becomes 1999 and the length 2000, leaving one sample
  // to play. A positive end offset may reach past the sample, but not past the pool.
  t->start_offset = static_cast<i32>(std::clamp<i64>(iv.start, 0, length - 1));
  t->length = static_cast<i32>(std::clamp<i64>(length + iv.end, t->start_offset + 1, bank.sample_count - s.start));
  // The header's loop points are absolute positions in the pool and become relative to the sample.
  // They are tested against the adjusted length, so shortening a sample can also cost it its loop.
  const i64 ls = static_cast<i64>(s.loop_start) - s.start, le = static_cast<i64>(s.loop_end) - s.start;
  if (ls >= 0 && ls < le && le <= t->length) {
    t->loop_start = static_cast<i32>(ls);
    t->loop_end = static_cast<i32>(le);
    t->sample_mode = iv.sample_modes;
  }  // a loop outside the sample: played without one
  t->sample_rate = s.rate ? static_cast<i32>(std::min<u32>(s.rate, 1000000)) : 44100;
  t->root_key = iv.root_key >= 0 ? iv.root_key : s.original_pitch;
  t->correction = s.correction;
  t->coarse_tune = iv.coarse + pv.coarse;
  t->fine_tune = iv.fine + pv.fine;
  t->mod_env_to_pitch = iv.mod_env_to_pitch;
  std::copy(std::begin(iv.mod_env), std::end(iv.mod_env), t->mod_env);
  // Adding timecents multiplies times: a preset value of 1200 doubles the instrument's. The
  // modulation envelope above comes from the instrument alone.
  for (int i = 0; i < 6; ++i) t->vol_env[i] = iv.vol_env[i] + pv.vol_env[i];
  t->attenuation = iv.attenuation + pv.attenuation;
  return true;
}

// A first zone without the generator that links it onward (an instrument, a sample) is the global
// zone: its values apply to every other zone. Returns the index of the first linked zone.
template <class Values>
size_t read_global_zone(const std::vector<Sf2Zone>& zones, u16 link, Values* global,
                        void (*apply)(const Sf2Zone&, Values*)) {
  if (zones.empty() || has_gen(zones[0], link)) return 0;
  apply(zones[0], global);
  return 1;
}

}  // namespace

// Every matching pair of preset and instrument zone gives one template, so layered sounds return
// several. The result is the number filled; once capacity is reached, further layers are dropped.
int soundfont_note(const SoundFontBank& bank, VoiceTemplate* templates, int capacity, const NoteRequest& note) {
  const int preset = soundfont_find_preset(bank, note.bank, note.program);
  if (preset < 0) return 0;
  const auto& zones = bank.presets[preset].zones;
  int filled = 0;
  PresetValues global;
  const size_t first = read_global_zone(zones, kInstrument, &global, add_preset_gens);
  for (size_t zi = first; zi < zones.size() && filled < capacity; ++zi) {
    if (!zone_matches(zones[zi], note.key, note.velocity)) continue;
    // Each zone starts from a fresh copy of the global values, so nothing carries over from one
    // zone to the next.
    PresetValues pv = global;
    add_preset_gens(zones[zi], &pv);
    // A later zone without an instrument still has -1 here, since the global zone has none either,
    // and is skipped. The last instrument is the terminator.
    if (pv.instrument < 0 || static_cast<size_t>(pv.instrument) + 1 >= bank.instruments.size()) continue;
    const auto& izones = bank.instruments[pv.instrument].zones;
    InstrumentValues iglobal;
    const size_t ifirst = read_global_zone(izones, kSampleId, &iglobal, set_instrument_gens);
    for (size_t k = ifirst; k < izones.size() && filled < capacity; ++k) {
      if (!zone_matches(izones[k], note.key, note.velocity)) continue;
      InstrumentValues iv = iglobal;
      set_instrument_gens(izones[k], &iv);
      // A refused zone does not advance the count, so the next one reuses its slot.
      if (fill_template(bank, iv, pv, &templates[filled])) ++filled;
    }
  }
  return filled;
}

// ---- Envelopes ----

namespace {

// Samples to the end of a segment, as a count no larger than `n`.
int samples_until(float v, int n) {
  // Written as a negation so that NaN gives 0 too. Comparing with n before the cast keeps huge
  // values from overflowing the int.
  if (!(v > 0.0f)) return 0;
  return v >= static_cast<float>(n) ? n : static_cast<int>(v);
}

}  // namespace

// Advances by at most n samples and stops at a segment's end; the result says how many were
// covered, and the caller steps again for the rest. The counter holds samples left in delay and
// hold, but the level change per sample in attack, decay and release. With an attack of 128, level
// 0.5 and n 96, the result is 64, the level is 1 and hold begins.
int envelope_step(Envelope& e, int n) {
  if (n <= 0) return 0;
  for (;;) {
    int answer = n;
    switch (e.state) {
      case kEnvDelay:
      case kEnvHold:
        if (e.counter <= static_cast<float>(n)) {
          answer = samples_until(e.counter, n);
          if (e.state == kEnvDelay) {
            // An attack of 0 gets a slope of 1, which reaches full level within one sample and
            // avoids dividing by zero.
            e.counter = e.attack ? 1.0f / static_cast<float>(e.attack) : 1.0f;
            e.state = kEnvAttack;
          } else {
            // A counter of 0 marks that there is no decay to run; the next line reads it to choose
            // the state.
            e.counter = (e.sustain >= 1.0f || e.decay == 0) ? 0.0f : 1.0f / static_cast<float>(e.decay);
            e.state = e.counter == 0.0f ? kEnvSustain : kEnvDecay;
          }
        } else {
          e.counter -= static_cast<float>(n);
        }
        break;
      case kEnvAttack:
        if (e.level + static_cast<float>(n) * e.counter >= 1.0f) {
          answer = samples_until((1.0f - e.level) / e.counter, n);
          e.level = 1.0f;
          e.state = kEnvHold;
          e.counter = static_cast<float>(e.hold);
        } else {
          e.level += static_cast<float>(n) * e.counter;
        }
        break;
      case kEnvDecay:
        // The slope is that of a fall from 1 to 0, so decay to a higher sustain is shorter: a
        // decay of 1024 with sustain 0.5 lasts 512 samples.
        if (e.level <= static_cast<float>(n) * e.counter + e.sustain) {
          answer = samples_until((e.level - e.sustain) / e.counter, n);
          e.level = e.sustain;
          e.state = e.sustain == 0.0f ? kEnvFinished : kEnvSustain;
        } else {
          e.level -= static_cast<float>(n) * e.counter;
        }
        break;
      case kEnvRelease:
        if (e.level <= static_cast<float>(n) * e.counter) {
          answer = samples_until(e.level / e.counter, n);
          e.level = 0.0f;
          e.state = kEnvFinished;
        } else {
          e.level -= static_cast<float>(n) * e.counter;
        }
        break;
      default:  // sustain, finished
        return n;
    }
    // A segment of less than one sample covers nothing, so the next state is tried with the same
    // n. This ends because an answer of 0 comes only with a move to a later state, and the last
    // ones return n.
    if (answer > 0) return answer;
  }
}

// Release starts from the current level, whichever segment was running, at the slope of a full
// fall: from level 0.25 it takes a quarter of the release time. A finished envelope is left alone,
// so it cannot restart.
void envelope_release(Envelope& e) {
  if (e.state == kEnvFinished) return;
  if (e.release != 0) {
    e.state = kEnvRelease;
    e.counter = 1.0f / static_cast<float>(e.release);
  } else {
    e.level = 0.0f;
    e.state = kEnvFinished;
  }
}

// 0 timecents is one second and each 1200 doubles it. The cap keeps the result within 32 bits, and
// the mask rounds down to a multiple of 16, so 100 samples become 96 and fewer than 16 become 0.
i32 timecents_to_samples(int timecents) {
  const double samples = std::exp2(timecents / 1200.0) * kSynthRate;
  const i64 whole = samples >= 2e9 ? 2000000000 : static_cast<i64>(samples);
  return static_cast<i32>(whole & ~i64{15});
}

float centibels_to_level(int centibels) {
  if (centibels < 0) return 1.0f;
  // 960 centibels is the bottom of the range: a sustain there decays to nothing and ends the voice.
  if (centibels >= 960) return 0.0f;
  // Amplitude falls tenfold per 200 centibels, so 200 gives 0.1 and 60 about 0.5.
  return static_cast<float>(std::pow(10.0, -centibels / 200.0));
}

double absolute_cents_to_hz(double cents) {
  if (cents < 900) return 1.0;
  if (cents > 12900) return 28160.0;
  const double c = cents - 900;
  // Splits the pitch into a part within the octave and whole octaves: 2400 cents leaves c at 1500,
  // so 13.75 is multiplied by 2^0.25 and by 2, about 32.7 Hz. The split relies on c not being
  // negative, as fmod and floor would then disagree.
  return 13.75 * std::exp2(std::fmod(c, 1200.0) / 1200.0) * std::exp2(std::floor(c / 1200.0));
}

}  // namespace ovx::audio
