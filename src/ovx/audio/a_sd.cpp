// The sequencer back end: every started sound is a sequence (a standard MIDI file, or a mono WAV
// file played as one note); its notes take voices that render into the sequence's own buffer,
// and the sequences' buffers are summed into the output.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "ovx/audio/sequencer.h"
#include "ovx/audio/sound_private.h"

namespace ovx::audio {
namespace {

constexpr int kSequences = 8;
constexpr int kVoices = 24;
// The same array holds a file's tracks and the state of its MIDI channels, so it must never be
// smaller than kChannels; midi_parse_header refuses files with more tracks than this.
constexpr int kMaxTracks = 48;
constexpr int kChannels = 16;
constexpr int kPercussionChannel = 9;
constexpr int kMixFrames = 4096;
// The shortest piece a step or an envelope chunk is cut to, unless less than that remains to be
// rendered.
constexpr int kMinChunk = 16;
constexpr u32 kDefaultTempo = 500000;  // microseconds per quarter note
constexpr u16 kDefaultDivision = 480;
// Wave streams play through a ring whose loop runs over [kRingLoopStart, kRingLoopEnd).
constexpr int kRingSize = 8192;
constexpr int kRingLoopStart = 8;
constexpr int kRingLoopEnd = 8184;
// 8176 samples: absolute stream sample n lives in ring slot 8 + n % 8176, so sample 8176 lands on
// slot 8 again.
constexpr int kRingLoop = kRingLoopEnd - kRingLoopStart;
// The wave note's key and its template's root key are both this, so they cancel and the playing
// speed follows from the file's sample rate.
constexpr int kWaveKey = 60;
constexpr int kWaveVelocity = 64;
constexpr u32 kMaxFmtSize = 50;

enum SeqType { kMidi = 0, kPcmWav = 1, kAdpcmWav = 2, kUnplayable = 3 };
enum SeqState { kSeqIdle = 0, kSeqRunning = 1, kSeqPaused = 2, kSeqEnding = 9 };
// The values are bits 4 to 6 of a MIDI status byte, so read_event can cast nothing and compare
// directly: 0x90 gives 1, 0xB0 gives 3, 0xC0 gives 4.
enum EventKind { kNoteOff = 0, kNoteOn = 1, kController = 3, kProgram = 4, kChannelPressure = 5 };
enum LoopMode { kNoLoop = 0, kLoopAlways = 1, kLoopUntilRelease = 2 };

// How far a 4-bit code moves the index into kImaStep. Bit 3 is the sign of the difference and does
// not affect the step size, so the second half repeats the first.
constexpr int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
// The top byte is widened to u32 before the shift, so a value of 0x80 or more does not go through
// the sign bit of an int.
u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u32 be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
bool is_id(const u8* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

struct Event {
  int kind = 0, channel = 0, a = 0, b = 0;
};

// Plays two roles: cursor, end, running, active and tick belong to the file's track of this index,
// while bank, program and volume belong to the MIDI channel of this index. A track's events may
// address a channel with another index.
struct Track {
  const u8* cursor = nullptr;
  const u8* end = nullptr;
  u8 running = 0;
  bool active = false;
  // Absolute tick of the event that the cursor stands on.
  i64 tick = 0;
  int bank = 0;
  int program = 0;
  float volume = 1.0f;
};

// One slot for a playing sound. A slot with in_use set and its index in Sequencer::active is
// playing; finish clears both together. The handle survives repeats, because a repeat parses the
// same slot again.
struct Sequence {
  bool in_use = false;
  SoundHandle handle = 0;
  int type = kUnplayable;
  i32 priority = 0;
  // Passes still to come after the current one. Starting from -1 it is lowered further away from
  // zero, so the sound goes on repeating.
  i32 repeats = 0;
  float gain = 1.0f;
  // Track cursors and wav.data point into these bytes, so they must stay valid until the sequence
  // ends.
  SoundBytes data;
  std::array<Track, kMaxTracks> tracks;
  int track_count = 0;
  WavInfo wav;
  u16 division = kDefaultDivision;
  float ticks_per_sample = 0.0f;
  // Song position in whole ticks; tick_fraction carries the rest between steps, so that rounding
  // does not slow the song.
  i64 tick = 0;
  float tick_fraction = 0.0f;
  // Voices add into this from index 0 in each step; run_step clears the part used once it is
  // mixed.
  std::array<float, kMixFrames> buffer{};
  int state = kSeqIdle;
  // Voices rendered in the current step; zero lets run_step skip mixing and clearing the buffer.
  int rendered = 0;
  emu::GameCallbackThunk end = nullptr;
  u32 user = 0;
  bool event_queued = false;
  Event event;
  // The wave stream of a WAV sequence.
  std::unique_ptr<WavDecoder> decoder;
  std::array<i16, kRingSize> ring{};
  // Absolute count of samples decoded over all passes, not a ring index.
  i64 written = 0;
  bool exhausted = false;
  bool pass_started = false;
};

// One sounding sample. Its data points either into the bank, which is why loading a bank frees the
// voices first, or into the ring of its own sequence.
struct Voice {
  bool in_use = false;
  Event event;
  const i16* data = nullptr;
  i32 end = 0, loop_start = 0, loop_end = 0;
  int loop_mode = kNoLoop;
  // Sample positions to move per output sample: 2.0 plays an octave up.
  float step = 1.0f;
  double position = 0.0;
  i64 began = 0;
  int sequence = -1;
  bool stream = false;
  // Times a stream voice has gone round the ring; with the position it gives the absolute sample
  // reached, which is compared with Sequence::written.
  i64 stream_wraps = 0;
  Envelope volume, modulation;
  float gain = 0.0f;
  int pitch_cents = 0;
  bool released = false;
};

struct Sequencer {
  std::array<Sequence, kSequences> sequences;
  std::vector<int> active;  // sequence indexes in the order they started
  std::array<Voice, kVoices> voices;
  std::vector<int> active_voices;
  std::array<float, kMixFrames> mix{};
  int silent_budget = 0;
  SoundHandle handles = 0;
  // Priority of the exclusive sound that is playing, or 0 for none; a_sd_play raises exclusive
  // priorities to at least 1 to keep the two apart.
  i32 exclusive = 0;
  // Output samples produced since the context was made: the one clock on which notes of different
  // sequences compare their ages (a sequence's own count starts with it and stops while paused).
  i64 clock = 0;
};

std::unique_ptr<Sequencer> g_sd;
std::unique_ptr<SoundFontBank> g_bank;

// Gives an empty bank when none is loaded, so that note and preset lookups need no null check.
const SoundFontBank& bank() {
  static const SoundFontBank empty;
  return g_bank ? *g_bank : empty;
}

// ---- MIDI reading ----

bool read_vlq(const u8*& p, const u8* end, u32* value) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    const u8 b = *p++;
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;  // a fifth byte: not a MIDI number
}

void set_tempo(Sequence& q, u32 tempo) {
  // Ticks per second divided by samples per second. With 480 ticks per quarter note and a tempo of
  // 500000 that is 960 ticks per second over kSynthRate. The tempo must not be 0.
  q.ticks_per_sample = static_cast<float>(q.division * 1000000.0 / (static_cast<double>(tempo) * kSynthRate));
}

// ---- Voices ----

void free_voice(Sequencer& s, int v) {
  s.voices[v].in_use = false;
  s.active_voices.erase(std::find(s.active_voices.begin(), s.active_voices.end(), v));
}

void release_voices_of(Sequencer& s, int seq) {
  // Runs backwards because free_voice shifts the entries behind the erased one. The voices are cut
  // off at once, without a release phase.
  for (size_t i = s.active_voices.size(); i-- > 0;)
    if (s.voices[s.active_voices[i]].sequence == seq) free_voice(s, s.active_voices[i]);
}

int voices_of(const Sequencer& s, int seq) {
  return static_cast<int>(std::count_if(s.active_voices.begin(), s.active_voices.end(),
                                        [&](int v) { return s.voices[v].sequence == seq; }));
}

// A free voice, else the oldest voice of a sequence of lower priority (or of equal priority while
// in release); -1 when none may be taken. A voice that began in this very step may be taken too.
int take_voice(Sequencer& s, int seq) {
  for (int i = 0; i < kVoices; ++i)
    if (!s.voices[i].in_use) {
      // The index is listed before in_use is set; start_voice must set it right after, or the same
      // voice would be handed out and listed twice.
      s.active_voices.push_back(i);
      return i;
    }
  const Sequence& q = s.sequences[seq];
  int candidate = -1;
  i32 priority = q.priority;
  i64 began = s.clock;
  for (int v : s.active_voices) {
    const Voice& voice = s.voices[v];
    const i32 p = s.sequences[voice.sequence].priority;
    // Each accepted candidate tightens both tests: a later voice replaces it if it began no later
    // and has a lower priority, or the same priority while in release.
    if (voice.began <= began && (p < priority || (p == priority && voice.volume.state == kEnvRelease))) {
      candidate = v;
      priority = p;
      began = voice.began;
    }
  }
  if (candidate < 0) return -1;
  free_voice(s, candidate);
  s.active_voices.push_back(candidate);
  return candidate;
}

// Takes delay, attack, hold, decay, sustain and release in this order: the times in timecents, the
// sustain as centibels of attenuation.
void start_envelope(Envelope& e, const int (&values)[6]) {
  e = Envelope{};
  e.delay = timecents_to_samples(values[0]);
  e.attack = timecents_to_samples(values[1]);
  e.hold = timecents_to_samples(values[2]);
  e.decay = timecents_to_samples(values[3]);
  e.sustain = centibels_to_level(values[4]);
  e.release = timecents_to_samples(values[5]);
  e.state = kEnvDelay;
  e.counter = static_cast<float>(e.delay);
}

void start_voice(Sequencer& s, int seq, const Event& ev, const VoiceTemplate& t, bool stream) {
  const int vi = take_voice(s, seq);
  if (vi < 0) return;
  Voice& v = s.voices[vi];
  v = Voice{};
  v.in_use = true;
  v.event = ev;
  v.sequence = seq;
  v.stream = stream;
  v.data = t.sample;
  v.end = t.length;
  v.loop_start = t.loop_start;
  v.loop_end = t.loop_end;
  v.loop_mode = t.sample_mode == 1 ? kLoopAlways : t.sample_mode == 3 ? kLoopUntilRelease : kNoLoop;
  // render_samples wraps positions with a remainder by the loop's length, which a length of zero
  // would turn into NaN.
  if (v.loop_end - v.loop_start < 1) v.loop_mode = kNoLoop;
  const double target = absolute_cents_to_hz(100.0 * (ev.a + t.coarse_tune) + t.fine_tune);
  // A sample's pitch correction is what playing must add to sound right, so the root it stands
  // for is that much lower.
  const double root = absolute_cents_to_hz(100.0 * t.root_key - t.correction);
  // Pitch ratio times rate ratio. A sample recorded at half of kSynthRate and played at its root
  // key steps by 0.5; an octave above the root it steps by 1.0.
  v.step = static_cast<float>(target / (root * (static_cast<double>(kSynthRate) / t.sample_rate)));
  start_envelope(v.volume, t.vol_env);
  v.gain = centibels_to_level(t.attenuation) * static_cast<float>(ev.b) / 127.0f;
  // Quieter notes get a shorter release: at a gain of 0.5 the release lasts half as many samples.
  v.volume.release = static_cast<i32>(static_cast<float>(v.volume.release) * v.gain);
  v.position = t.start_offset;
  v.pitch_cents = t.mod_env_to_pitch;
  if (v.pitch_cents != 0) {
    Envelope& m = v.modulation;
    start_envelope(m, t.mod_env);
    const int sustain = t.mod_env[4];
    if (sustain > 0) {
      // start_envelope has read this value as centibels, but here it is a drop from full level in
      // tenths of a percent: 250 gives 0.75. With no drop the envelope stays at full level and
      // needs no decay.
      m.sustain = std::max(0.0f, static_cast<float>(1000 - sustain) / 1000.0f);
    } else {
      m.decay = 0;
      m.sustain = 1.0f;
    }
    // The product is formed in 64 bits and capped, as a long release times a large pitch shift can
    // exceed 32 bits.
    m.release = static_cast<i32>(std::min<i64>(static_cast<i64>(m.release) * std::abs(v.pitch_cents), INT32_MAX));
  }
  v.began = s.clock;
}

void start_note(Sequencer& s, int seq, const Event& ev) {
  Sequence& q = s.sequences[seq];
  VoiceTemplate templates[kTemplatesPerNote];
  if (q.type == kMidi) {
    const Track& ch = q.tracks[ev.channel];
    // A note may yield several templates; each takes a voice of its own, so some layers may sound
    // while others find no voice.
    const int n = soundfont_note(bank(), templates, kTemplatesPerNote, {ev.a, ev.b, ch.bank, ch.program});
    for (int i = 0; i < n; ++i) start_voice(s, seq, ev, templates[i], false);
    return;
  }
  // A wave file is played as an instrument whose sample is the ring, looped forever; render_voice
  // refills the ring ahead of the reading position and ends the voice when the data runs out.
  VoiceTemplate& t = templates[0];
  t.sample = q.ring.data();
  t.length = kRingSize;
  t.loop_start = kRingLoopStart;
  t.loop_end = kRingLoopEnd;
  t.sample_mode = 1;
  t.root_key = kWaveKey;
  t.sample_rate = static_cast<i32>(q.wav.sample_rate);
  t.start_offset = kRingLoopStart;
  start_voice(s, seq, ev, t, true);
}

void note_off(Sequencer& s, int seq, int channel, int key) {
  for (int vi : s.active_voices) {
    Voice& v = s.voices[vi];
    // Releases all voices of the key, including those of a key struck twice. Voices already
    // released are passed over, so a second note-off does not restart their release.
    if (v.sequence != seq || v.event.channel != channel || v.event.a != key || v.released) continue;
    v.released = true;
    envelope_release(v.volume);
    // Without its loop the sample plays on past the loop end to its last sample, or until the
    // envelope finishes.
    if (v.loop_mode == kLoopUntilRelease) v.loop_mode = kNoLoop;
  }
}

void dispatch(Sequencer& s, int seq, const Event& ev) {
  Sequence& q = s.sequences[seq];
  // Channel state lives in the track slot with the channel's number; parse_midi keeps at least 16
  // slots set up so that any channel is valid here.
  Track& ch = q.tracks[ev.channel];
  switch (ev.kind) {
    case kNoteOff:
      note_off(s, seq, ev.channel, ev.a);
      break;
    case kNoteOn:
      // A note-on with velocity 0 is MIDI's other form of note-off.
      if (ev.b == 0)
        note_off(s, seq, ev.channel, ev.a);
      else
        start_note(s, seq, ev);
      break;
    case kController:
      // The volume is not copied into voices; render_voice reads it on each call, so a change also
      // reaches notes that already sound.
      if (ev.a == 7) ch.volume = static_cast<float>(ev.b) / 127.0f;
      break;
    case kProgram:
      ch.program = ev.a;
      if (ev.channel == kPercussionChannel) {
        ch.bank |= kPercussionBank;
        // A percussion kit that the bank lacks is replaced by kit 0, so that the drums still have
        // a preset to look for.
        if (soundfont_find_preset(bank(), ch.bank, ch.program) < 0) ch.program = 0;
      }
      break;
    default:
      break;
  }
}

// One event of a track; false when the track ends (its end-of-track event, or bad data).
bool read_event(Sequencer& s, int seq, Track& t) {
  Sequence& q = s.sequences[seq];
  if (t.cursor >= t.end) return false;
  u8 status = *t.cursor;
  if (status & 0x80) {
    ++t.cursor;
    // Running status: a later event may leave out its status byte and begin with data. The cursor
    // then stays on that byte, which is the event's first argument. Meta and system exclusive
    // events do not replace the remembered status.
    if (status < 0xF0) t.running = status;
  } else if (t.running) {
    status = t.running;
  } else {
    base::debug_printf("sound: a MIDI track has data without a status; the track ends\n");
    return false;
  }
  if (status == 0xFF) {
    if (t.cursor >= t.end) return false;
    const u8 type = *t.cursor++;
    u32 size;
    // The size is checked against the bytes left before the cursor moves, so a damaged length
    // cannot carry it past the track.
    if (!read_vlq(t.cursor, t.end, &size) || size > static_cast<size_t>(t.end - t.cursor)) return false;
    const u8* data = t.cursor;
    t.cursor += size;
    if (type == 0x2F) return false;
    if (type == 0x51 && size >= 3) {
      // Microseconds per quarter note in three bytes, highest first: 07 A1 20 is 500000. The new
      // tempo holds for the whole sequence, whichever track carries it.
      const u32 tempo = static_cast<u32>(data[0]) << 16 | data[1] << 8 | data[2];
      if (tempo)
        set_tempo(q, tempo);
      else
        base::debug_printf("sound: a MIDI tempo of 0 is ignored\n");
    }
    return true;
  }
  // System exclusive data is stepped over by its length; nothing in it is used.
  if (status >= 0xF0) {
    u32 size;
    if (!read_vlq(t.cursor, t.end, &size) || size > static_cast<size_t>(t.end - t.cursor)) return false;
    t.cursor += size;
    return true;
  }
  const int kind = (status >> 4) & 7;
  const int bytes = kind == kProgram || kind == kChannelPressure ? 1 : 2;
  if (t.end - t.cursor < bytes) return false;
  Event ev{kind, status & 0x0F, t.cursor[0] & 0x7F, bytes > 1 ? t.cursor[1] & 0x7F : 0};
  t.cursor += bytes;
  dispatch(s, seq, ev);
  return true;
}

// Reads the events that are due and shortens the step to end at the track's next event.
void read_track(Sequencer& s, int seq, Track& t, int* step) {
  Sequence& q = s.sequences[seq];
  // Strictly earlier, so an event is read in the first step that starts after its tick. Events
  // with a delta of 0 are taken in the same round, because the tick does not move.
  while (t.active && t.tick < q.tick) {
    u32 delta;
    if (!read_event(s, seq, t) || !read_vlq(t.cursor, t.end, &delta)) {
      t.active = false;
      break;
    }
    t.tick += delta;
  }
  // A step under 32 samples cannot be cut into two parts of at least kMinChunk, so it is left
  // whole and the event waits for the next step.
  if (!t.active || *step <= 31) return;
  const double ahead = static_cast<double>(t.tick - q.tick) - q.tick_fraction;
  if (ahead >= static_cast<double>(q.ticks_per_sample) * *step) return;
  int d = static_cast<int>(ahead / q.ticks_per_sample);
  // Both parts of the cut stay at least 16 samples long. In a step of 4096, an event 100 samples
  // ahead cuts at 100, one 5 ahead at 16, and one 4090 ahead at 4080.
  d = std::min(std::max(d, kMinChunk), *step - kMinChunk);
  if (d < *step) *step = d;
}

bool parse_midi(Sequence& q, std::string* error) {
  MidiInfo info;
  if (!midi_parse_header(q.data, &info, error)) return false;
  q.division = info.division;
  // At least 16 slots are reset even for a file with one track, because they also hold the
  // channels; slots beyond the file's tracks stay inactive.
  q.track_count = std::max<int>(info.tracks, kChannels);
  const u8* p = q.data.data + 14;  // the header has checked every track's length
  for (int i = 0; i < q.track_count; ++i) {
    Track& t = q.tracks[i];
    t = Track{};
    if (i >= info.tracks) continue;
    const u32 length = be32(p + 4);
    t.cursor = p + 8;
    t.end = t.cursor + length;
    p = t.end;
    u32 first;
    if (!read_vlq(t.cursor, t.end, &first)) continue;  // an empty track
    t.tick = first;
    t.active = true;
  }
  // Must follow the loop, which resets every slot including this one.
  q.tracks[kPercussionChannel].bank |= kPercussionBank;
  q.tick = 0;
  q.tick_fraction = 0.0f;
  set_tempo(q, kDefaultTempo);
  q.state = kSeqRunning;
  return true;
}

bool parse_wav(Sequence& q, std::string* error) {
  if (!wav_parse(q.data, &q.wav, error)) return false;
  q.type = q.wav.format == kWavPcm ? kPcmWav : kAdpcmWav;
  q.decoder = std::make_unique<WavDecoder>(q.wav);
  q.ring.fill(0);
  q.written = 0;
  q.exhausted = false;
  q.pass_started = false;
  q.event_queued = true;
  q.event = Event{kNoteOn, 0, kWaveKey, kWaveVelocity};
  // Counts the first pass as a repeat, and stream_fill takes it back when decoding starts. A
  // request for 2 repeats becomes 3 here and 2 at the first fill, leaving two rewinds. If the note
  // got no voice, the count is still nonzero and run_step starts the sequence again.
  if (q.repeats != -1) ++q.repeats;
  q.state = kSeqRunning;
  return true;
}

bool parse(Sequence& q) {
  std::string error;
  // Tells the format from the leading bytes, checking the size before each look. It runs again for
  // a repeat, so everything a pass changes has to be reset below here; on false the caller gives
  // the slot back.
  const SoundBytes d = q.data;
  bool ok = false;
  if (d.data && d.size >= 4 && is_id(d.data, "MThd")) {
    q.type = kMidi;
    ok = parse_midi(q, &error);
  } else if (d.data && d.size >= 12 && is_id(d.data, "RIFF") && is_id(d.data + 8, "WAVE")) {
    ok = parse_wav(q, &error);
  } else {
    q.type = kUnplayable;
    error = "neither a MIDI nor a WAV file";
  }
  if (!ok) base::debug_printf("sound: a sound is refused: %s\n", error.c_str());
  return ok;
}

void finish(Sequencer& s, int seq) {
  Sequence& q = s.sequences[seq];
  release_voices_of(s, seq);
  // With repeats left the sound is not over: neither the callback nor the end of exclusivity may
  // come before the last pass has ended.
  if (q.repeats == 0) {
    defer_end_callback(q.end, q.user);
    s.exclusive = 0;
  }
  q.state = kSeqIdle;
  q.in_use = false;
  q.decoder.reset();
  // The sequence must be active, as the result of find is not checked; callers walking s.active
  // need a copy or must take the front anew.
  s.active.erase(std::find(s.active.begin(), s.active.end(), seq));
}

// Ends a sequence for good, before its repeats: its end callback (if it still has one) runs.
void end_sequence(Sequencer& s, int seq) {
  s.sequences[seq].repeats = 0;
  finish(s, seq);
}

// ---- Wave streams ----

// Decodes into the ring until it holds sample `needed` (absolute), or the data ends.
void stream_fill(Sequence& q, i64 needed) {
  if (!q.pass_started) {  // the first pass takes its repeat too
    q.pass_started = true;
    if (q.repeats != 0) --q.repeats;
  }
  while (q.written <= needed && !q.exhausted) {
    i16 v;
    if (!q.decoder->next(&v)) {
      if (q.repeats != 0) {
        --q.repeats;
        // The repeat is decoded straight behind the last sample, within the same voice, so it
        // joins without a gap. If even the first sample fails after the rewind, the stream ends,
        // as otherwise this loop would not finish.
        q.decoder->rewind();
        if (!q.decoder->next(&v)) q.exhausted = true;
      } else {
        q.exhausted = true;
      }
      if (q.exhausted) {
        q.ring[kRingLoopStart + q.written % kRingLoop] = 0;  // interpolation past the end reads silence
        break;
      }
    }
    q.ring[kRingLoopStart + q.written % kRingLoop] = v;
    ++q.written;
  }
}

// ---- Rendering ----

// Adds `n` samples of the voice to `out`, the gain moving from g0 by dg per sample. Returns the
// samples rendered: fewer than n when a voice without a loop reaches its end.
int render_samples(Voice& v, float* out, int n, float step, float g0, float dg, bool looping) {
  const i16* d = v.data;
  double pos = v.position;
  int i = 0;
  while (i < n) {
    // Without a loop the limit is one short of the end, because interpolation also reads the
    // following sample.
    const double limit = looping ? v.loop_end : v.end - 1;
    if (pos >= limit) {
      if (!looping) break;
      const double over = pos - v.loop_end;
      // Keeps the overshoot so that the pitch does not drift, and copes with a step longer than
      // the loop. For a loop over 100 to 110, position 123 is 13 over, becomes 103 and counts 2
      // wraps.
      pos = v.loop_start + std::fmod(over, static_cast<double>(v.loop_end - v.loop_start));
      if (v.stream) v.stream_wraps += 1 + static_cast<i64>(over / (v.loop_end - v.loop_start));
      continue;
    }
    const double ahead = (limit - pos) / step;
    // The run is chosen so that every position in it starts below the limit, which spares the
    // inner loop that test. At least one sample is taken, so a fraction of a step still makes
    // progress.
    const int run = ahead >= n - i ? n - i : std::max(1, static_cast<int>(ahead));
    for (int r = 0; r < run; ++r, ++i) {
      const i32 ip = static_cast<i32>(pos);
      const float frac = static_cast<float>(pos - ip);
      const float a = d[ip];
      const float b = looping && ip + 1 >= v.loop_end ? d[v.loop_start + (ip + 1 - v.loop_end)] : d[ip + 1];
      out[i] += (a + frac * (b - a)) * (g0 + dg * static_cast<float>(i));
      pos += step;
    }
  }
  v.position = pos;
  return i;
}

// Renders the voice over `n` samples of its sequence's buffer; false when it has ended.
bool render_voice(Sequencer& s, Voice& v, int n) {
  Sequence& q = s.sequences[v.sequence];
  const Track* channel = q.type == kMidi ? &q.tracks[v.event.channel] : nullptr;
  const float base_gain = v.gain * (channel ? channel->volume : 1.0f);
  int done = 0;
  while (done < n) {
    if (v.volume.state == kEnvFinished) return false;
    int left = n - done;
    // A stream decodes ahead by at most half its ring per chunk.
    if (v.stream) left = std::min(left, std::max(kMinChunk, static_cast<int>(kRingLoop / 4 / std::max(v.step, 0.01f))));
    const float level0 = v.volume.level;
    int chunk = envelope_step(v.volume, left);
    // Several short envelope stages are gathered until the chunk has 16 samples, or all that is
    // left; the gain then moves in a straight line across them.
    const int least = std::min(kMinChunk, left);
    while (chunk < least) chunk += envelope_step(v.volume, least - chunk);
    const float level1 = v.volume.level;
    float step = v.step;
    if (v.pitch_cents != 0) {
      // The envelope's level at the start of the chunk sets the pitch for all of it: 1200 cents at
      // level 0.5 is 600 cents, a step about 1.414 times as large. The envelope is then advanced
      // by the chunk's length.
      const int cents = static_cast<int>(static_cast<float>(v.pitch_cents) * v.modulation.level);
      step *= std::exp2(static_cast<float>(cents) / 1200.0f);
      for (int m = chunk; m > 0;) m -= envelope_step(v.modulation, m);
    }
    const bool looping = v.loop_mode == kLoopAlways || (v.loop_mode == kLoopUntilRelease && !v.released);
    int count = chunk;
    if (v.stream) {
      // Absolute number of stream samples passed, on the same scale as written.
      const double consumed = static_cast<double>(v.stream_wraps) * kRingLoop + (v.position - kRingLoopStart);
      // The extra 2 covers the rounding down and the neighbour that interpolation reads. Because
      // the chunk is limited above, filling this far does not overwrite samples still to be read.
      stream_fill(q, static_cast<i64>(consumed + chunk * static_cast<double>(step)) + 2);
      // Positions before `written` hold decoded samples; after the last one the voice ends.
      const double available = static_cast<double>(q.written) - consumed;
      if (q.exhausted && available < chunk * static_cast<double>(step)) {
        // Output samples that still start on decoded data: with 100 available and a step of 1.5
        // that is 67, the last at position 99.
        count = available > 0 ? static_cast<int>(std::min<double>(chunk, std::ceil(available / step))) : 0;
        if (count == 0) return false;
      }
    }
    const float g0 = base_gain * level0;
    // Divided by the chunk and not by the count, so a stream that ends early keeps the envelope's
    // slope.
    const float dg = (level1 - level0) * base_gain / static_cast<float>(chunk);
    const int rendered = render_samples(v, q.buffer.data() + done, count, step, g0, dg, looping);
    if (rendered < chunk) return false;
    done += chunk;
  }
  return v.volume.state != kEnvFinished;
}

// One step of `len` samples at `offset` into the mix buffer, possibly shortened by MIDI events.
int run_step(Sequencer& s, int offset, int len, int* renders) {
  int step = len;
  // A copy, because finish and the restart below change s.active during the loop.
  const std::vector<int> sequences = s.active;
  // All events are read before any voice renders, since each track may still shorten the step that
  // every sequence shares.
  for (int seq : sequences) {
    Sequence& q = s.sequences[seq];
    if (q.state == kSeqRunning) {
      if (q.type == kMidi) {
        bool running = false;
        for (int i = 0; i < q.track_count; ++i) {
          Track& t = q.tracks[i];
          if (!t.active) continue;
          read_track(s, seq, t, &step);
          running |= t.active;
        }
        if (!running) q.state = kSeqEnding;
      } else {
        if (q.event_queued) start_note(s, seq, q.event);
        // Cleared so that the note starts once per pass, even when a_sd_resume sets the state back
        // to running.
        q.event_queued = false;
        q.state = kSeqEnding;
      }
    }
    // An ending sequence waits here until its last voice has died away.
    if (q.state == kSeqEnding && voices_of(s, seq) == 0) {
      const bool again = q.repeats != 0;
      finish(s, seq);
      if (again) {
        // Lowered after finish, which must still see the repeat; otherwise the end callback would
        // run as the last repeat begins.
        --q.repeats;
        q.in_use = true;
        if (parse(q)) {
          s.active.push_back(seq);
        } else {
          q.in_use = false;
        }
      }
    }
  }
  // The index stays put after free_voice, because the next voice has moved into this place.
  for (size_t i = 0; i < s.active_voices.size();) {
    const int vi = s.active_voices[i];
    Voice& v = s.voices[vi];
    Sequence& q = s.sequences[v.sequence];
    if (q.state == kSeqPaused) {
      ++i;
      continue;
    }
    // Counted before rendering, as a voice that ends in this step may already have added samples
    // to the buffer.
    ++q.rendered;
    ++*renders;
    if (!render_voice(s, v, step)) {
      free_voice(s, vi);
      continue;
    }
    ++i;
  }
  for (int seq : s.active) {
    Sequence& q = s.sequences[seq];
    if (q.state == kSeqPaused) continue;
    // With 0.02 ticks per sample, 100 samples and 0.5 carried over, the sum is 2.5: the song moves
    // 2 ticks and carries 0.5. Paused sequences are skipped, so their song time stands still.
    const double ticks = static_cast<double>(q.ticks_per_sample) * step + q.tick_fraction;
    const i64 whole = static_cast<i64>(ticks);
    q.tick += whole;
    q.tick_fraction = static_cast<float>(ticks - static_cast<double>(whole));
    if (q.rendered > 0) {
      float* mix = s.mix.data() + offset;
      for (int i = 0; i < step; ++i) mix[i] += q.buffer[i] * q.gain;
      std::fill(q.buffer.begin(), q.buffer.begin() + step, 0.0f);
    }
    q.rendered = 0;
  }
  s.clock += step;
  return step;
}

// Searches the active list and not the slots, since an ended slot keeps its old handle.
int find_active(const Sequencer& s, SoundHandle handle) {
  for (int seq : s.active)
    if (s.sequences[seq].handle == handle) return seq;
  return -1;
}

}  // namespace

// ---- WAV files ----

bool wav_parse(SoundBytes file, WavInfo* info, std::string* error) {
  *info = WavInfo{};
  const u8* d = file.data;
  const size_t size = file.size;
  if (!d || size < 28 || !is_id(d, "RIFF") || !is_id(d + 8, "WAVE") || !is_id(d + 12, "fmt ")) {
    *error = "not a WAV file with its format first";
    return false;
  }
  const u32 fmt = le32(d + 16);
  // Ensures that the format fields read below and the header of the next chunk lie inside the
  // file.
  if (fmt > kMaxFmtSize || fmt < 16 || size < 20 + static_cast<size_t>(fmt) + 8) {
    *error = "a WAV format chunk of " + std::to_string(fmt) + " bytes";
    return false;
  }
  const u32 tag = le16(d + 20), channels = le16(d + 22), bits = le16(d + 34);
  info->sample_rate = le32(d + 24);
  info->block_size = le16(d + 32);
  if (channels != 1) {
    *error = "a WAV file with " + std::to_string(channels) + " channels";
    return false;
  }
  if (info->sample_rate == 0 || info->sample_rate > 1000000) {
    *error = "a WAV sample rate of " + std::to_string(info->sample_rate);
    return false;
  }
  if (tag == kWavPcm) {
    if (bits != 16) {
      *error = "a WAV file of " + std::to_string(bits) + "-bit samples";
      return false;
    }
  } else if (tag == kWavImaAdpcm) {
    // The chunk's size is tested before the extension at offset 36 is read; its 2 bytes give the
    // samples per block.
    if (bits != 4 || fmt < 20 || le16(d + 36) != 2) {
      *error = "an IMA ADPCM format that is not 4-bit mono";
      return false;
    }
    info->samples_per_block = le16(d + 38);
    // A block's 4-byte header holds one sample and each further byte two: 256 bytes hold at most 1
    // + 252 * 2 = 505.
    if (info->block_size <= 4 || info->samples_per_block == 0 ||
        info->samples_per_block > 1 + (info->block_size - 4) * 2) {
      *error = "IMA ADPCM blocks of " + std::to_string(info->block_size) + " bytes holding " +
               std::to_string(info->samples_per_block) + " samples";
      return false;
    }
  } else {
    *error = "a WAV file of format " + std::to_string(tag);
    return false;
  }
  // Tools put other chunks (a LIST of metadata, most often) between the format and the data; they
  // are passed over. A chunk of odd length is followed by a pad byte.
  size_t at = 20 + fmt + (fmt & 1);
  bool counted = false;
  u32 length = 0;
  for (;;) {
    // The first test guards the subtraction, which is unsigned and would wrap if a pad byte had
    // moved past the end.
    if (at > size || size - at < 8) {
      *error = "a WAV file without its data after the format";
      return false;
    }
    length = le32(d + at + 4);
    const bool data = is_id(d + at, "data");
    at += 8;
    if (length > size - at) {
      *error = std::string(data ? "a WAV data chunk" : "a WAV chunk before the data") + " longer than the file";
      return false;
    }
    if (data) break;
    // The count must stand before the data, where this search stops. It is needed because the last
    // block may hold codes beyond the end of the sound.
    if (tag == kWavImaAdpcm && is_id(d + at - 8, "fact")) {
      if (length != 4) {
        *error = "an IMA ADPCM file without its sample count";
        return false;
      }
      info->sample_count = le32(d + at);
      counted = true;
    }
    at += length + (length & 1);
  }
  if (tag == kWavImaAdpcm && !counted) {
    *error = "an IMA ADPCM file without its sample count";
    return false;
  }
  info->data = d + at;
  info->data_size = length;
  if (tag == kWavPcm) info->sample_count = length / 2;
  if (info->sample_count > kMaxWavSamples) {
    *error = "a WAV file of " + std::to_string(info->sample_count) + " samples";
    return false;
  }
  // Set last, so the info of a refused file keeps its default format.
  info->format = tag;
  return true;
}

void WavDecoder::rewind() {
  produced_ = 0;
  byte_ = 0;
  // An empty block makes next() decode the first block again.
  block_.clear();
  block_pos_ = 0;
}

bool WavDecoder::decode_block() {
  const u32 bs = info_.block_size;
  if (byte_ >= info_.data_size) return false;
  const u8* b = info_.data + byte_;
  // The last block may be cut short; the codes that are there are still decoded, but fewer than 4
  // bytes lack the header and end the data.
  const u32 avail = std::min(bs, info_.data_size - byte_);
  byte_ += bs;
  if (avail < 4) return false;
  block_.clear();
  block_pos_ = 0;
  // The header restarts the predictor and the step index, so a block decodes without the ones
  // before it. The index byte is capped to stay inside kImaStep.
  int predictor = static_cast<i16>(le16(b));
  int index = std::min<int>(b[2], 88);
  block_.push_back(static_cast<i16>(predictor));
  const u32 codes = std::min(info_.samples_per_block - 1, (avail - 4) * 2);
  for (u32 k = 0; k < codes; ++k) {
    // The low half of each byte comes first.
    const int code = (b[4 + k / 2] >> (4 * (k & 1))) & 0xF;
    const int step = kImaStep[index];
    // Adds up the step's parts by the code's lower bits: at step 16, code 5 gives 2 + 4 + 16 = 22
    // and code 13 gives -22. The index then moves from 8 to 12.
    int diff = step >> 3;
    if (code & 1) diff += step >> 2;
    if (code & 2) diff += step >> 1;
    if (code & 4) diff += step;
    predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
    index = std::clamp(index + kImaIndex[code], 0, 88);
    block_.push_back(static_cast<i16>(predictor));
  }
  return true;
}

// Stops at the stated sample count or at the end of the data, whichever comes first; on false the
// sample is left untouched.
bool WavDecoder::next(i16* sample) {
  if (produced_ >= info_.sample_count) return false;
  if (info_.format == kWavPcm) {
    if (info_.data_size - byte_ < 2) return false;
    *sample = static_cast<i16>(le16(info_.data + byte_));
    byte_ += 2;
  } else {
    if (block_pos_ >= block_.size() && !decode_block()) return false;
    *sample = block_[block_pos_++];
  }
  ++produced_;
  return true;
}

std::vector<i16> wav_decode(const WavInfo& info) {
  std::vector<i16> out;
  WavDecoder d(info);
  for (i16 v; d.next(&v);) out.push_back(v);
  return out;
}

// ---- MIDI files ----

bool midi_parse_header(SoundBytes file, MidiInfo* info, std::string* error) {
  const u8* d = file.data;
  if (!d || file.size < 14 || !is_id(d, "MThd") || be32(d + 4) != 6) {
    *error = "not a standard MIDI file header";
    return false;
  }
  info->format = be16(d + 8);
  info->tracks = be16(d + 10);
  info->division = be16(d + 12);
  if (info->format > 2 || info->tracks > kMaxTracks) {
    *error = "a MIDI file of format " + std::to_string(info->format) + " with " + std::to_string(info->tracks) + " tracks";
    return false;
  }
  // A set top bit means time in frames of a second instead of ticks per quarter note, which
  // set_tempo cannot use.
  if (info->division == 0 || (info->division & 0x8000)) {
    *error = "a MIDI file without ticks per quarter note";
    return false;
  }
  size_t at = 14;
  // Walks all the track chunks in advance, so that parse_midi can step from one to the next
  // without checks.
  for (int i = 0; i < info->tracks; ++i) {
    if (file.size - at < 8 || !is_id(d + at, "MTrk")) {
      *error = "MIDI track " + std::to_string(i) + " is missing";
      return false;
    }
    const u32 length = be32(d + at + 4);
    if (length > file.size - at - 8) {
      *error = "MIDI track " + std::to_string(i) + " runs past the end of the file";
      return false;
    }
    at += 8 + static_cast<size_t>(length);
  }
  return true;
}

// ---- The bank ----

bool sequencer_load_soundfont(SoundBytes image, std::string* error) {
  // The image is read before the lock is taken, so playback is not held up meanwhile. If it fails,
  // the old bank is dropped as well.
  auto fresh = std::make_unique<SoundFontBank>();
  const bool ok = soundfont_read(image, fresh.get(), error);
  SoundLock lock;
  // Voices read the bank's samples: none may outlive it.
  if (g_sd)
    while (!g_sd->active_voices.empty()) free_voice(*g_sd, g_sd->active_voices.back());
  g_bank = ok ? std::move(fresh) : nullptr;
  return ok;
}

const SoundFontBank& sequencer_soundfont() { return bank(); }

// ---- The back end's entry points ----

bool soundfont_load(const char* resource_name) {
  SoundBytes image;
  const auto& r = sound_resources();
  const bool found = r.find_sound && r.find_sound(resource_name, &image);
  // Stays the reported reason when the resource is not found, as the loader is then given no place
  // for an error.
  std::string error = "there is no such sound";
  // Without the resource the bank is emptied: nothing usable is loaded.
  if (sequencer_load_soundfont(found ? image : SoundBytes{}, found ? &error : nullptr)) return true;
  if (r.find_sound) base::debug_printf("sound: the SoundFont '%s' is not usable: %s\n", resource_name, error.c_str());
  return false;
}

void a_sd_reset() {
  // Sequences still playing are dropped with the old object, without their end callbacks.
  g_sd = std::make_unique<Sequencer>();
  g_sd->active.reserve(kSequences);
  g_sd->active_voices.reserve(kVoices);
  soundfont_load(kSystemSoundFont);
}

void a_sd_clear() {
  // Goes before the bank, because voices point into its samples.
  g_sd.reset();
  g_bank.reset();
}

SoundHandle a_sd_play(SoundBytes sound, const SoundRequest& request) {
  SoundLock lock;
  if (!g_sd) return kSoundRefused;
  Sequencer& s = *g_sd;
  const i32 previous_exclusive = s.exclusive;
  if (request.flags & kSoundExclusive) {
    const i32 priority = std::max(1, request.priority);
    // An exclusive sound gives way only to one of higher priority; equal priority is refused.
    if (priority <= s.exclusive) return kSoundRefused;
    while (!s.active.empty()) end_sequence(s, s.active.front());
    s.exclusive = priority;
  } else if (s.exclusive != 0) {
    return kSoundRefused;
  }
  int seq = -1;
  for (int i = 0; i < kSequences && seq < 0; ++i)
    if (!s.sequences[i].in_use) seq = i;
  if (seq < 0) {
    // With all slots taken, the sequence of lowest priority gives way, the earliest started among
    // equals, and only if it is below the request.
    for (int a : s.active)
      if (s.sequences[a].priority < request.priority && (seq < 0 || s.sequences[a].priority < s.sequences[seq].priority))
        seq = a;
    if (seq < 0) return kSoundRefused;
    end_sequence(s, seq);
  }
  Sequence& q = s.sequences[seq];
  q.in_use = true;
  q.data = sound;
  q.priority = request.priority;
  q.gain = request.gain;
  q.repeats = request.repeat;
  q.end = request.end;
  q.user = request.user;
  q.state = kSeqIdle;
  q.rendered = 0;
  q.event_queued = false;
  q.handle = ++s.handles;
  if (!parse(q)) {
    q.in_use = false;
    q.decoder.reset();
    // A refused exclusive sound leaves nothing playing that could end its exclusivity.
    if (request.flags & kSoundExclusive) s.exclusive = s.active.empty() ? 0 : previous_exclusive;
    return kSoundRefused;
  }
  s.active.push_back(seq);
  return q.handle;
}

int a_sd_stop(SoundHandle handle, int notify) {
  SoundLock lock;
  if (!g_sd) return kNoSuchSound;
  const int seq = find_active(*g_sd, handle);
  if (seq < 0) return kNoSuchSound;
  Sequence& q = g_sd->sequences[seq];
  if (!notify) q.end = nullptr;
  // A stopped sound does not come back for its repeats, and so always gives up its exclusivity.
  end_sequence(*g_sd, seq);
  return 0;
}

int a_sd_pause(SoundHandle handle) {
  SoundLock lock;
  if (!g_sd) return kNotPlaying;
  const int seq = find_active(*g_sd, handle);
  if (seq < 0) return kNotPlaying;
  // Also replaces the ending state; run_step then neither advances the sequence nor renders its
  // voices, which keep their places and positions.
  g_sd->sequences[seq].state = kSeqPaused;
  return 0;
}

int a_sd_resume(SoundHandle handle, u32) {
  SoundLock lock;
  if (!g_sd) return kNotPaused;
  const int seq = find_active(*g_sd, handle);
  if (seq < 0) return kNotPaused;
  // Running is right even for a sequence paused while ending: run_step finds no active track or
  // queued note and puts it back to ending.
  g_sd->sequences[seq].state = kSeqRunning;
  return 0;
}

int a_sd_fill(i32* buffer, int count, int silent_limit) {
  SoundLock lock;
  if (count <= 0) return 0;
  if (!g_sd) {
    std::fill(buffer, buffer + count, 0);
    return 0;
  }
  Sequencer& s = *g_sd;
  int renders = 0;
  // Works in pieces that fit the mix buffer; within a piece, run_step reports how far it got,
  // since events may shorten its steps.
  for (int piece = 0; piece < count; piece += kMixFrames) {
    const int len = std::min(kMixFrames, count - piece);
    int before = renders;
    for (int offset = 0; offset < len;) offset += run_step(s, offset, len - offset, &renders);
    if (renders > before) {
      for (int i = 0; i < len; ++i) buffer[piece + i] = saturate_i32(s.mix[i]);
      std::fill(s.mix.begin(), s.mix.begin() + len, 0.0f);
    } else {
      std::fill(buffer + piece, buffer + piece + len, 0);
    }
  }
  if (renders > 0) {
    // After the last sound the next silent_limit calls still return 1, as if something played:
    // with a limit of 3, the fourth silent call is the first to return 0.
    s.silent_budget = silent_limit;
    return renders;
  }
  if (s.silent_budget > 0) {
    --s.silent_budget;
    return 1;
  }
  return 0;
}

}  // namespace ovx::audio
