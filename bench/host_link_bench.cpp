// Cost of the host link's hot paths: checking a received frame, stamping a packet's checksum, and
// one jackpot share added exactly (the work of every bet on every level).
#include <benchmark/benchmark.h>

#include <vector>

#include "control/host_private.h"

namespace {

void BM_FrameCheck(benchmark::State& state) {
  // A transfer's host value frame for machine address 000000 (the zeroed working options).
  std::vector<u8> f(15, 0);
  f[0] = 2;
  f[1] = 0xE3;
  f[9] = 0x12;
  u8 x = control::packet_xor(f.data(), 1, 12);
  f[13] = x & 0x0F;
  f[14] = x & 0xF0;
  for (auto _ : state) {
    int length = 0;
    benchmark::DoNotOptimize(control::com_check_frame(f.data(), 15, 0, &length));
  }
}
BENCHMARK(BM_FrameCheck);

void BM_PacketChecksum(benchmark::State& state) {
  control::host_packet p{};
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<u8>(i * 7);
  for (auto _ : state) {
    control::packet_stamp_checksum(p.data());
    benchmark::DoNotOptimize(p[127]);
  }
}
BENCHMARK(BM_PacketChecksum);

void BM_JackpotShare(benchmark::State& state) {
  control::sap_value v{0, 0};
  u32 bet = 1;
  for (auto _ : state) {
    v = control::sap_add(v, control::sap_share(bet, 1537));
    bet = bet % 500 + 1;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_JackpotShare);

}  // namespace

BENCHMARK_MAIN();
