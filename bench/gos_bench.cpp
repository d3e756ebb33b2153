// GOS kernel costs: semaphore ping-pong and port round trips between the benchmark thread and a
// GOS task, tracked-memory pairs, and a std::binary_semaphore ping-pong (a bare futex) to compare.
#include <benchmark/benchmark.h>

#include <atomic>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/gos.h"

namespace {

using namespace gos;

// Answers every `ping` with a `pong` until killed.
void semaphore_partner(int ping, int pong) {
  // The lambda copies both semaphore ids because the task keeps running after this function has
  // returned.
  gos_pid pid = gos_create(
      [ping, pong] {
        for (;;) {
          // A result other than 1 ends the task instead of being answered with a signal.
          if (gos_wait(ping) != 1) return;
          gos_signal(pong);
        }
      },
      "pong");
  gos_resume(pid);
}

void BM_SemaphorePingPong(benchmark::State& state) {
  int ping = gos_screate(0), pong = gos_screate(0);
  semaphore_partner(ping, pong);
  // One iteration is a full round trip: the partner consumes the ping and this thread the pong, so
  // both counts are back at 0 for the next one.
  for (auto _ : state) {
    gos_signal(ping);
    gos_wait(pong);
  }
  gos_kill_all();
  gos_sdelete(ping);
  gos_sdelete(pong);
  state.SetItemsProcessed(state.iterations());
}
// Real time decides the iteration count, since this thread sleeps while the partner answers and
// its CPU time would leave that out.
BENCHMARK(BM_SemaphorePingPong)->UseRealTime();

void BM_FutexPingPong(benchmark::State& state) {
  std::binary_semaphore ping(0), pong(0);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.acquire();
      if (stop) return;
      pong.release();
    }
  });
  for (auto _ : state) {
    ping.release();
    pong.acquire();
  }
  // Set before the last release, so the woken partner sees it and returns. The other way round it
  // could read false, answer, and block in acquire again, and join would never return.
  stop = true;
  ping.release();
  partner.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FutexPingPong)->UseRealTime();

void BM_PortRoundTrip(benchmark::State& state) {
  int request = gos_pcreate(16), reply = gos_pcreate(16);
  gos_pid pid = gos_create(
      [request, reply] {
        for (;;) {
          u32 m = gos_preceive(request);
          if (m == 0xFFFFFFFFu) return;
          gos_psend(reply, m + 1);
        }
      },
      "echo");
  gos_resume(pid);
  u32 n = 0;
  for (auto _ : state) {
    gos_psend(request, n);
    // Each reply becomes the next request (0 is answered with 1, then 1 with 2), so a trip cannot
    // start before the last one ended. The values must stay below 0xFFFFFFFF, which ends the echo
    // task.
    benchmark::DoNotOptimize(n = gos_preceive(reply));
  }
  gos_kill_all();
  gos_pdelete(request, nullptr);
  gos_pdelete(reply, nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortRoundTrip)->UseRealTime();

// Uncontended: what a GOS call adds when nobody has to sleep.
void BM_SemaphoreSignalWaitUncontended(benchmark::State& state) {
  int sem = gos_screate(0);
  // The signal comes first, taking the count from 0 to 1, so the wait finds it and returns at
  // once. Waiting first would block with no other task to signal.
  for (auto _ : state) {
    gos_signal(sem);
    gos_wait(sem);
  }
  gos_sdelete(sem);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SemaphoreSignalWaitUncontended);

void BM_PortSendReceiveUncontended(benchmark::State& state) {
  int port = gos_pcreate(16);
  for (auto _ : state) {
    gos_psend(port, 1);
    benchmark::DoNotOptimize(gos_preceive(port));
  }
  gos_pdelete(port, nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortSendReceiveUncontended);

void BM_GetmemFreemem(benchmark::State& state) {
  u32 size = u32(state.range(0));
  for (auto _ : state) {
    void* p = gos_getmem(size);
    benchmark::DoNotOptimize(p);
    gos_freemem(p, size);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetmemFreemem)->Arg(64)->Arg(1024)->Threads(1)->Threads(4);

// Frees among many live blocks: the lookup must not grow with the number of blocks.
void BM_GetmemFreememWith40kLive(benchmark::State& state) {
  std::vector<void*> live;
  for (int i = 0; i < 40000; ++i) live.push_back(gos_getmem(16));
  for (auto _ : state) {
    void* p = gos_getmem(64);
    benchmark::DoNotOptimize(p);
    gos_freemem(p, 64);
  }
  for (void* p : live) gos_freemem(p, 16);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetmemFreememWith40kLive);

void BM_PoolGetFree(benchmark::State& state) {
  // The library may call this function several times while settling the iteration count; being
  // static, the pool is made once and shared by those calls.
  static int pool = gos_mkpool(256, 100);
  for (auto _ : state) {
    void* b = gos_getbuf(pool);
    benchmark::DoNotOptimize(b);
    gos_freebuf(b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolGetFree);

}  // namespace

BENCHMARK_MAIN();
