// Shared set-up of the sound tests: a fresh sound module per test, fixtures from the build, and a
// record of end callbacks in the order they ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ovx/audio/sound.h"
#include "ovx/test_seams.h"
#include "platform/gos.h"
#include "platform/host_port.h"
#include "platform/gos_private.h"

namespace soundtest {

inline std::string fixture_path(const std::string& name) {
  const char* root = std::getenv("ZV5_TEST_DATA");
  return std::string(root ? root : "data") + "/" + name;
}

inline std::vector<u8> read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

template <class T>
std::vector<T> read_values(const std::string& name) {
  const auto bytes = read_fixture(name);
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// End callbacks as they ran: the user value of each.
struct Ended {
  std::mutex m;
  std::vector<u32> users;
  static Ended& get() {
    static Ended e;
    return e;
  }
  static u32 callback(u32 user, u32, u32, u32) {
    std::lock_guard lock(get().m);
    get().users.push_back(user);
    return 0;
  }
  static std::vector<u32> take() {
    std::lock_guard lock(get().m);
    auto v = std::move(get().users);
    get().users.clear();
    return v;
  }
};

inline ovx::audio::SoundBytes bytes_of(const std::vector<u8>& v) { return {v.data(), v.size()}; }

inline ovx::audio::SoundRequest request(i32 priority = 0, u32 user = 0, i32 repeat = 0, float gain = 1.0f,
                                        u32 flags = 0) {
  ovx::audio::SoundRequest r;
  r.repeat = repeat;
  r.flags = flags;
  r.priority = priority;
  r.gain = gain;
  r.end = &Ended::callback;
  r.user = user;
  return r;
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host sound output pulls the mixer, as through the machine's host port.
    static constexpr platform::HostPort kPort{.sound_fill = &ovx::audio::sound_fill};
    platform::set_host_port(&kPort);
  }
  void TearDown() override {
    platform::set_host_port(nullptr);
    ovx::audio::sound_shutdown();
    ovx::test_seams().sound_resources.reset();
    gos::gos_kill_all(std::chrono::milliseconds(500));
    gos::semaphores_run_record().renew();
    Ended::take();
  }
};

}  // namespace soundtest

namespace soundtest {

// Plays `count` samples of the installed back end in host-sized pulls, as floats.
inline std::vector<float> render(int count, int pull = 716) {
  std::vector<float> out;
  std::vector<i32> buf(pull);
  while (static_cast<int>(out.size()) < count) {
    ovx::audio::sound_fill(buf.data(), pull, 2);
    out.insert(out.end(), buf.begin(), buf.end());
  }
  out.resize(count);
  return out;
}

}  // namespace soundtest
