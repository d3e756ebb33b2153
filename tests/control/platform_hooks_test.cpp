// What machine control gives the platform: the deck's captions from the game's key texts, and the
// meter reader of the operator's data screens.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "control_fixture.h"
#include "control/test_seams.h"
#include "machine/machine.h"
#include "platform/gos_start.h"
#include "platform/host_port.h"
#include "platform/sys_util.h"

namespace {

using namespace control;
using controltest::ControlTest;

constexpr u32 kButtonTableRequest = 31;

// A game of the newer interface: its key texts are by action id, and its physical button table
// maps driver ids (the deck's buttons) to action ids. It answers the button request with a record
// whose word 1 is that table and word 2 its audit-mode button map. Secondary key 17 belongs to
// button 0 and has no text.
class ActionGame : public GameApi {
 public:
  ActionGame() {
    table_ = guest::heap_new_zeroed<physical_button_row>(4);
    table_[0] = {1001, 0, 0, 0};
    table_[1] = {1009, 0, 0, 1};
    table_[2] = {1002, 0, 0, 0};  // a later row with the same driver id is not taken
    table_[3] = {-100, 0, 0, 0};
    audit_map_ = guest::heap_new_zeroed<button_map_entry>(1);
    audit_map_[0] = {-1, 0};
    record_ = guest::heap_new_zeroed<u32>(3);
    record_[1] = guest::to_guest(table_);
    record_[2] = guest::to_guest(audit_map_);
  }
  ~ActionGame() override {
    guest::heap_free(table_);
    guest::heap_free(audit_map_);
    guest::heap_free(record_);
  }
  bool has(GameFn fn) override {
    return fn == GameFn::get_key_text || fn == GameFn::kTog || fn == GameFn::gTok ||
           fn == GameFn::Get_Data_From_Game_sys2game;
  }
  u32 call(GameFn fn, u32 a0, u32, u32, u32, u32) override {
    if (fn == GameFn::kTog) return a0 == 17 ? 500 : 0;
    if (fn == GameFn::gTok) return a0 == 500 ? 0 : 0xFFFFFFFFu;
    return 0;
  }
  u32 data_request(u32 request, u32*, u32*) override {
    return request == kButtonTableRequest ? guest::to_guest(record_) : 0xFFFFFFFFu;
  }
  std::string key_text(u32 key) override {
    asked.push_back(key);
    if (key == 1001) return "Bet 1";
    if (key == 1009) return "Collect";
    return "";
  }
  std::vector<u32> asked;

  u32 audit_map() const { return guest::to_guest(audit_map_); }

 private:
  physical_button_row* table_;
  button_map_entry* audit_map_;
  u32* record_;
};

class PlatformHooks : public ControlTest {
 protected:
  void TearDown() override {
    set_new_game_interface(0);
    platform::set_host_port(nullptr);
    ControlTest::TearDown();
  }
};

TEST_F(PlatformHooks, NewerGamesCaptionTheDeckByActionId) {
  ActionGame game;
  control::test_seams().game = &game;
  set_new_game_interface(1);
  EXPECT_EQ(get_action_id(1), 1009);
  EXPECT_EQ(get_action_id(0), 1001) << "the first row with the driver id";
  EXPECT_EQ(get_driver_id(1009), 1);
  EXPECT_EQ(get_action_id(7), -1);
  EXPECT_EQ(audit_button_map(), std::optional<u32>(game.audit_map())) << "word 2 of the game's record";
  EXPECT_EQ(deck_key_text(0), "Bet 1");
  EXPECT_EQ(deck_key_text(1), "Collect");
  EXPECT_EQ(game.asked, (std::vector<u32>{1001, 1009})) << "the game was asked by action id";

  auto secondary = deck_secondary_key(17);
  ASSERT_TRUE(secondary.has_value()) << "a secondary key without text is kept";
  EXPECT_EQ(secondary->first, "");
  EXPECT_EQ(secondary->second, 0);

  platform::pcw_make_deck_labels(deck_key_texts());
  EXPECT_EQ(frontend::button_label(0), "Bet\n1\n") << "the empty secondary text still adds its line";
  EXPECT_EQ(frontend::button_label(1), "Collect");
}

TEST_F(PlatformHooks, OlderGamesCaptionTheDeckByButton) {
  ActionGame game;
  control::test_seams().game = &game;
  deck_key_text(1);
  EXPECT_EQ(game.asked, (std::vector<u32>{1}));
}

TEST_F(PlatformHooks, MeterTextWaitsForTheCriticalRegion) {
  machine::install();
  set_meter(M_CREDIT, 4321);
  std::atomic<bool> done{false};
  char text[16] = {};
  std::thread reader;
  {
    CriticalRegion region;
    reader = std::thread([&] {
      platform::sys_meter_text(M_CREDIT, text);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "the meter was read while another task held the region";
  }
  reader.join();
  EXPECT_TRUE(done.load());
  EXPECT_STREQ(text, "      4321");
}

}  // namespace
