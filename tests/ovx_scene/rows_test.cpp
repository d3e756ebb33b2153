// The scene and resource rows as a game reaches them: a stub address with the first four arguments
// in R4-R7 and the rest on the stack, objects passed as the handles the rows gave out.
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/row_call.h"
#include "emu/syscall_table.h"
#include "ovx/audio/sound.h"
#include "base/log.h"
#include <functional>
#include <set>
#include "ovx/test_seams.h"
#include "ovx_scene/scene_fixture.h"

namespace scenetest {
namespace {

using namespace ovx;

constexpr u32 kFail = 0xffffffffu;

// The movie files a game loads by name, outside any resource file.
struct LooseFiles {
  std::vector<u8> avi;
  u8* avi_copy = nullptr;
};
LooseFiles& loose() {
  static LooseFiles f;
  return f;
}

class SceneRows : public Scenes {
 protected:
  void SetUp() override {
    Scenes::SetUp();
    install_res_syscalls();
    install_scene_syscalls();
    ctx_.bases = emu::current_bases();
    stack_ = guest::heap_new_zeroed<u32>(kStackWords);
    loose().avi = read_bytes(data_path("movie.avi"));
    loose().avi_copy = static_cast<u8*>(guest::heap_calloc(loose().avi.size()));
    std::memcpy(loose().avi_copy, loose().avi.data(), loose().avi.size());
    ResServices s = res_services();
    s.find_media_file = [](const char* name, u64* readable) -> const u8* {
      if (strcasecmp(name, "scene.ovx") == 0) {
        *readable = files().size;
        return files().scene;
      }
      if (strcasecmp(name, "attract.avi") != 0) return nullptr;
      *readable = loose().avi.size();
      return loose().avi_copy;
    };
    test_seams().res_services = s;
  }
  void TearDown() override {
    for (void* p : texts_) guest::heap_free(p);
    guest::heap_free(stack_);
    Scenes::TearDown();
    guest::heap_free(loose().avi_copy);
    loose() = {};
  }
  // Arguments after the fourth go on the stack, as the game's compiler passes them.
  u32 call(const char* name, std::initializer_list<u32> args) {
    std::vector<u32> all(args);
    std::fill(stack_, stack_ + kStackWords, 0u);
    for (size_t i = 4; i < all.size(); ++i) stack_[i - 4] = all[i];
    ctx_.r[15] = guest::to_guest(stack_);
    if (all.size() > 4) all.resize(4);
    return emutest::call_row(ctx_, name, {all.size() > 0 ? all[0] : 0, all.size() > 1 ? all[1] : 0,
                                          all.size() > 2 ? all[2] : 0, all.size() > 3 ? all[3] : 0});
  }
  u32 text(const std::string& s) {
    auto* p = static_cast<char*>(guest::heap_calloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    texts_.push_back(p);
    return guest::to_guest(p);
  }
  u32 handle(const char* name, int type) { return call("_getobjecthandle", {text(name), u32(type)}); }
  std::array<i32, 4> area(u32 object, u32* result) {
    auto* r = guest::heap_new_zeroed<i32>(4);
    *result = call("_getobjectarea", {object, guest::to_guest(r)});
    std::array<i32, 4> out{r[0], r[1], r[2], r[3]};
    guest::heap_free(r);
    return out;
  }

  static constexpr size_t kStackWords = 16;
  u32* stack_ = nullptr;
  emu::Sh4Context ctx_;
  std::vector<void*> texts_;
};

// A count a game asks for, and whether it is granted.
struct CountCase {
  const char* what;
  u32 count;
  bool granted;
};

// A movie the game loads by its file name is an object like any other to the rows that take one,
// until the game unloads it.
TEST_F(SceneRows, AMovieLoadedByNameIsTakenByEveryRowThatTakesAnObject) {
  const u32 movie = call("_loadobject", {text("attract.avi")});
  ASSERT_NE(movie, 0u);
  u32 r = 0;
  EXPECT_EQ(area(movie, &r), (std::array<i32, 4>{0, 0, 80, 48}));
  EXPECT_EQ(r, 0u) << "_getobjectarea of the movie";
  const u32 id = call("_addscene", {movie, 30, 40, 0, 0, u32(-1)});
  EXPECT_NE(id, kFail) << "_addscene of the movie";
  EXPECT_GT(i32(id), 0);
  // As an entry of a scene object the game builds.
  const u32 temp = call("_createscene", {1, 0, 0, 0});
  ASSERT_NE(temp, 0u);
  EXPECT_EQ(call("_setsceneentry", {temp, 0, movie, 0, 200, 100, 1, 0, 0, 5}), 0u) << "_setsceneentry of the movie";
  const u32 tid = call("_addscene", {temp, 0, 0, 0, 0, 10});
  EXPECT_GT(i32(tid), 0);
  for (u32 scene : {id, tid}) EXPECT_EQ(call("_controlscene", {scene, u32(kSceneRemove)}), 0u);
  call("_destroyobject", {temp});
  EXPECT_EQ(call("_unloadobject", {movie}), 0u);
  EXPECT_EQ(call("_unloadobject", {movie}), kFail) << "a movie unloaded is no longer an object";
  EXPECT_EQ(call("_addscene", {movie, 0, 0, 0, 0, u32(-1)}), kFail);
}

// The objects a game makes at run time answer the object accessors as loaded ones do.
TEST_F(SceneRows, TemporaryObjectsAnswerTheirAreaAndBasePriority) {
  auto* out = guest::heap_new_zeroed<i32>(1);
  const u32 box = call("_createbox", {30, 20, 0xff00ff00});
  ASSERT_NE(box, 0u);
  u32 r = kFail;
  EXPECT_EQ(area(box, &r), (std::array<i32, 4>{0, 0, 30, 20}));
  EXPECT_EQ(r, 0u) << "_getobjectarea of a box";
  const u32 temp = call("_createscene", {2, 0, 0, 0});
  ASSERT_NE(temp, 0u);
  *out = 77;
  EXPECT_EQ(call("_getbasepriority", {temp, guest::to_guest(out)}), 0u) << "_getbasepriority of a temporary scene";
  EXPECT_EQ(*out, 0);
  area(temp, &r);
  EXPECT_EQ(r, 0u) << "_getobjectarea of a temporary scene";
  call("_destroyobject", {temp});
  call("_destroyobject", {box});
  EXPECT_EQ(call("_getbasepriority", {temp, guest::to_guest(out)}), kFail) << "destroyed: no longer an object";
  area(box, &r);
  EXPECT_EQ(r, kFail);
  guest::heap_free(out);
}

// Unloading the file while a scene still reaches one of its objects, however deep: the check names
// the first offender, prints the scene list and raises the panic, and the file stays loaded, so the
// passes after it read live records. Once the scene is gone the file unloads.
TEST_F(SceneRows, AFileStillInUseIsReportedAndKeptWhereverTheSceneReachesIt) {
  std::string log;
  std::mutex log_lock;
  base::set_log_sink([&](std::string_view text) {
    std::lock_guard hold(log_lock);
    log.append(text);
  });
  Flybacks flybacks;  // the waits of the unload count flybacks
  const u32 system = handle("SYSTEM", 3);
  struct Case {
    const char* what;
    std::function<u32()> build;  // the object to add as a scene
    const char* offender;        // with the scene id after it
  };
  const Case cases[] = {
      {"an image entry of a scene object the game built",
       [&] {
         const u32 temp = call("_createscene", {1, 0, 0, 0});
         call("_setsceneentry", {temp, 0, handle("RED", kImage), 0, 10, 10, 0, 0, 0, 1});
         return temp;
       },
       "Offending Image is entry 0 of scene "},
      {"a motion on an entry of a scene object the game built",
       [&] {
         const u32 temp = call("_createscene", {1, 0, 0, 0});
         call("_setsceneentry", {temp, 0, call("_createbox", {8, 8, 0xff00ff00}), handle("LOOP", kMotion), 0, 0, 0, 0, 0, 1});
         return temp;
       },
       "Offending Motion Sequence is attached to entry 0 of scene "},
      {"a frame of a sprite the game built",
       [&] {
         const u32 temp = call("_createscene", {2, 0, 0, 2});
         call("_setsceneentry", {temp, 0, handle("BLUE", kImage), 0, 0, 0, 30, 0, 0, 1});
         call("_setsceneentry", {temp, 1, handle("GREEN", kImage), 0, 0, 0, 30, 0, 0, 1});
         return temp;
       },
       "Offending Image is entry 0 of scene "},
      {"the font of a string the game made",
       [&] { return call("_createstring", {text("HI"), 0, system, 0xffffffff, 0xff000000, 0}); },
       "Offending Font is attached to scene "},
      {"an item of the file's scene object", [&] { return handle("SCN_OVERLAP", kScene); },
       "Offending Image is entry 0 of scene "},
      {"a symbol of the file's reel", [&] { return handle("REEL_JUMP", kReel); }, "Offender is reel scene "},
      {"the file's picture", [&] { return handle("RED", kImage); }, "Offending Image is scene "},
  };
  for (const Case& c : cases) {
    log.clear();
    panics_.clear();
    const u32 object = c.build();
    ASSERT_NE(object, 0u) << c.what;
    const i32 id = i32(call("_addscene", {object, 50, 60, 0, 0, 100}));
    ASSERT_GT(id, 0) << c.what;
    call("_controlscene", {u32(id), u32(kSceneStart)});
    run_to(pass_ + 2);
    EXPECT_EQ(call("_unloadmediafile", {0}), kFail) << c.what;
    EXPECT_TRUE(res_slot_loaded(0)) << c.what;
    ASSERT_EQ(panics_.size(), 1u) << c.what;
    EXPECT_NE(panics_[0].find("About to remove OVX file for resource in use"), std::string::npos) << panics_[0];
    EXPECT_NE(log.find(" About to remove OVX file for resource in use:\n" + std::string(c.offender) + std::to_string(id)),
              std::string::npos)
        << c.what << "\n" << log;
    const size_t list = log.find(" Scene List Contents:\n");
    EXPECT_NE(list, std::string::npos) << c.what;
    EXPECT_NE(log.find(" End of Scene List\n", list), std::string::npos) << c.what;
    run_to(pass_ + 2);  // the scene's records are still the file's
    EXPECT_EQ(call("_controlscene", {u32(id), u32(kSceneRemove)}), 0u) << c.what;
  }
  // A picture the game shows as an item of its own.
  log.clear();
  panics_.clear();
  const u32 item = call("_addasitemDM", {handle("BLUE", kImage), 10, 10, 0, 0, 60});
  ASSERT_NE(item, kFail);
  EXPECT_EQ(call("_unloadmediafile", {0}), kFail);
  EXPECT_NE(log.find("Offending Image is shown by display item " + std::to_string(item)), std::string::npos) << log;
  EXPECT_EQ(panics_.size(), 1u);
  EXPECT_EQ(call("_removeitemDM", {item}), 0u);
  log.clear();
  panics_.clear();
  EXPECT_EQ(call("_unloadmediafile", {0}), 0u) << "nothing uses the file now\n" << log;
  EXPECT_TRUE(panics_.empty());
  run_to(pass_ + 1);
  base::set_log_sink({});
}

// Pictures the file keeps undecoded until they are shown (entry flag 0x10): the first item that
// shows one decodes it, every item showing it counts, and the last one to let it go deletes its DCs.
TEST_F(SceneRows, APictureKeptUndecodedIsDecodedWhenShownAndFreedWhenNoItemShowsIt) {
  const u32 red = handle("LATE_RED", kImage), blue = handle("LATE_BLUE", kImage);
  ASSERT_NE(red, 0u);
  const auto* image = guest::host_as<ImageObj>(red);
  EXPECT_EQ(image->dc1.get(), nullptr) << "not decoded by the load";
  const u32 a = call("_addasitemDM", {red, 100, 100, 0, 0, 50});
  ASSERT_NE(a, kFail) << "_addasitemDM of a picture kept undecoded";
  const u32 b = call("_addasitemDM", {red, 140, 100, 0, 0, 51});
  ASSERT_NE(b, kFail);
  EXPECT_NE(image->dc1.get(), nullptr);
  EXPECT_EQ(image->use_count, 2u);
  call("_invalidateitemDM", {a});
  call("_invalidateitemDM", {b});
  run_to(pass_);
  EXPECT_EQ(pixel(105, 105), 0xff0000u);
  EXPECT_EQ(pixel(145, 105), 0xff0000u);
  EXPECT_EQ(call("_replaceimageDM", {b, blue}), 0u);
  run_to(pass_);
  EXPECT_EQ(pixel(145, 105), 0x0000ffu) << "the item shows the other picture";
  EXPECT_EQ(image->use_count, 1u);
  EXPECT_EQ(call("_removeitemDM", {a}), 0u);
  EXPECT_EQ(image->use_count, 0u);
  EXPECT_EQ(image->dc1.get(), nullptr) << "no item shows it: its DCs are gone";
  EXPECT_EQ(call("_removeitemDM", {b}), 0u);
  EXPECT_EQ(guest::host_as<ImageObj>(blue)->dc1.get(), nullptr);
  // Shown again later: decoded again.
  const u32 c = call("_addasitemDM", {red, 100, 100, 0, 0, 50});
  ASSERT_NE(c, kFail);
  call("_invalidateitemDM", {c});
  run_to(pass_);
  EXPECT_EQ(pixel(105, 105), 0xff0000u);
  call("_removeitemDM", {c});
  // A picture the load decoded keeps its DCs whoever shows it.
  const u32 solid = handle("GREEN", kImage);
  const u32 d = call("_addasitemDM", {solid, 0, 0, 0, 0, 50});
  call("_removeitemDM", {d});
  EXPECT_NE(guest::host_as<ImageObj>(solid)->dc1.get(), nullptr);
  EXPECT_TRUE(panics_.empty()) << panics_[0];
}

// Sprites, reels and transitions of such pictures through the scene rows.
TEST_F(SceneRows, ScenesShowPicturesKeptUndecoded) {
  const u32 sprite = call("_addscene", {handle("LATE_BLINK", kSprite), 20, 20, 0, 0, 100});
  ASSERT_GT(i32(sprite), 0) << "a sprite of pictures kept undecoded";
  call("_controlscene", {sprite, u32(kSceneStart)});
  std::set<u32> frames;
  for (int i = 0; i < 8; ++i) {
    run_to(pass_);
    frames.insert(pixel(25, 25));
  }
  EXPECT_EQ(frames, (std::set<u32>{0xff0000u, 0x0000ffu})) << "both frames of the sprite";
  const u32 reel = call("_addscene", {handle("REEL_LATE", kReel), 300, 100, 0, 0, 100});
  ASSERT_GT(i32(reel), 0) << "a reel of pictures kept undecoded";
  call("_controlscene", {reel, u32(kSceneStart)});
  std::set<u32> symbols;
  for (const char* sym : {"SYM0", "SYM1", "SYM2", "SYM3"}) symbols.insert(timelines_.symbols.at(sym));
  for (int i = 0; i < 6; ++i) {
    run_to(pass_);
    EXPECT_EQ(symbols.count(pixel(310, 105)), 1u) << "a symbol shows in the window";
  }
  const u32 green = handle("LATE_GREEN", kImage);
  // Black under the picture, so that what fades shows.
  const u32 black = call("_addscene", {call("_createbox", {640, 480, 0xff000000}), 0, 0, 0, 0, 1});
  call("_controlscene", {black, u32(kSceneStart)});
  const u32 picture = call("_addscene", {green, 500, 300, 0, 0, 100});
  ASSERT_GT(i32(picture), 0);
  call("_controlscene", {picture, u32(kSceneStart)});
  run_to(pass_);
  EXPECT_EQ(pixel(505, 305), 0x00ff00u);
  const u32 fade = call("_addtransition", {green, 500, 300, 3, 0, 200});
  ASSERT_GT(i32(fade), 0) << "a transition of a picture kept undecoded";
  call("_controlscene", {fade, u32(kSceneStartTransition)});
  bool fading = false;
  for (int i = 0; i < 6; ++i) {
    run_to(pass_);
    const u32 g = pixel(505, 305) >> 8 & 0xff;
    fading = fading || (g > 0 && g < 0xff);
  }
  EXPECT_TRUE(fading) << "the picture fades out";
  EXPECT_EQ(call("_controlscene", {fade, u32(kSceneResetTransition)}), 0u) << "drawn again from the picture";
  for (u32 id : {sprite, reel, fade, picture, black}) call("_controlscene", {id, u32(kSceneRemove)});
  run_to(pass_);
  for (const char* name : {"LATE_RED", "LATE_BLUE", "LATE_GREEN"}) {
    const auto* image = guest::host_as<ImageObj>(handle(name, kImage));
    EXPECT_EQ(image->dc1.get(), nullptr) << name << ": nothing shows it";
    EXPECT_EQ(image->use_count, 0u) << name;
  }
  EXPECT_TRUE(panics_.empty()) << panics_[0];
}

// Coordinates at the ends of the range: motions are laid out and scenes placed in 64 bits and cut
// to the range, never wrapped round onto the screen.
TEST_F(SceneRows, MotionsAndPlacementsAtTheEndsOfTheRangeDoNotWrap) {
  auto* total = guest::heap_new_zeroed<i32>(1);
  const u32 across = call("_createmotion", {u32(-2000000000), 0, 2000000000, 0, 100, 3, 1, guest::to_guest(total)});
  ASSERT_NE(across, 0u);
  const MotionStep* steps = guest::host_as<MotionObj>(across)->steps.get();
  EXPECT_EQ(steps[0].c, -2000000000);
  EXPECT_EQ(steps[1].c, 0) << "half-way between the ends";
  EXPECT_EQ(steps[2].c, 2000000000);
  // Two motions whose first steps lie at the far right, on a scene a little right of the left edge:
  // the sum is beyond the range, so the picture is not on the screen.
  const u32 far = call("_createmotion", {u32(INT32_MAX), 0, u32(INT32_MAX), 0, 100, 2, 1, 0});
  ASSERT_NE(far, 0u);
  const u32 black = call("_addscene", {call("_createbox", {640, 480, 0xff000000}), 0, 0, 0, 0, 1});
  call("_controlscene", {black, u32(kSceneStart)});
  const u32 id = call("_addscene", {handle("RED", kImage), 102, 10, far, far, 100});
  ASSERT_GT(i32(id), 0);
  call("_controlscene", {id, u32(kSceneStart)});
  call("_setsceneproperty", {id, u32(kPropZoom), 30000});
  for (int i = 0; i < 3; ++i) {
    run_to(pass_);
    EXPECT_EQ(pixel(105, 15), 0u) << "pass " << i;
    EXPECT_EQ(pixel(5, 15), 0u) << "pass " << i;
  }
  for (u32 scene : {id, black}) call("_controlscene", {scene, u32(kSceneRemove)});
  call("_destroyobject", {across});
  call("_destroyobject", {far});
  guest::heap_free(total);
}

// A motion's steps lie in one block of the library's heap: a count whose block would pass the
// 32-bit size is refused, however its byte count wraps, and a long motion that fits is laid out to
// its last step.
TEST_F(SceneRows, AMotionIsMadeOnlyOfAsManyStepsAsItsBlockHolds) {
  const CountCase cases[] = {{"a block that wraps to 24 bytes", 153391690, false},
                             {"the largest count", u32(INT32_MAX), false},
                             {"one step past the 32-bit block", u32(INT32_MAX / 28 + 1), false},
                             {"100,000 steps", 100000, true}};
  for (const auto& c : cases) {
    const u32 m = call("_createmotion", {0, 0, 99999, 0, 1000, c.count, 1, 0});
    if (!c.granted) {
      EXPECT_EQ(m, 0u) << c.what;
      continue;
    }
    ASSERT_NE(m, 0u) << c.what;
    const MotionObj* motion = guest::host_as<MotionObj>(m);
    ASSERT_EQ(motion->step_count, i32(c.count));
    EXPECT_EQ(motion->steps.get()[c.count - 1].c, 99999) << c.what << ": the last step at the far end";
    call("_destroyobject", {m});
  }
}

// A scene object's item and a positioned sprite's first frame at the lowest x, on a scene whose motion
// starts there too: the sum lies below the range, so the picture stays off the screen (wrapped, it
// would be at x 0), when it is built, moved, flipped and started again.
TEST_F(SceneRows, SceneItemsAndSpriteFramesAtTheLowEndOfTheRangeDoNotWrap) {
  const u32 far_left = call("_createmotion", {u32(INT32_MIN), 0, u32(INT32_MIN), 0, 100, 2, 1, 0});
  ASSERT_NE(far_left, 0u);
  const u32 black = call("_addscene", {call("_createbox", {640, 480, 0xff000000}), 0, 0, 0, 0, 1});
  call("_controlscene", {black, u32(kSceneStart)});
  const u32 red = handle("RED", kImage);
  const struct {
    const char* what;
    u32 kind;  // of _createscene: 0 a scene object, 2 a positioned sprite
  } cases[] = {{"a scene object's item", 0}, {"a positioned sprite's frame", 2}};
  for (const auto& c : cases) {
    const u32 temp = call("_createscene", {1, 0, 0, c.kind});
    ASSERT_NE(temp, 0u) << c.what;
    ASSERT_EQ(call("_setsceneentry", {temp, 0, red, 0, u32(INT32_MIN), 10, 30, 0, 0, 1}), 0u) << c.what;
    const u32 id = call("_addscene", {temp, 0, 0, far_left, 0, 100});
    ASSERT_GT(i32(id), 0) << c.what;
    call("_controlscene", {id, u32(kSceneStart)});
    if (c.kind == 0) call("_setsceneproperty", {id, u32(kPropFlips), u32(-1)});
    for (int i = 0; i < 4; ++i) {
      run_to(pass_);
      EXPECT_EQ(pixel(5, 15), 0u) << c.what << ", pass " << i;
    }
    call("_controlscene", {id, u32(kSceneStop)});
    call("_controlscene", {id, u32(kSceneStart)});
    run_to(pass_);
    EXPECT_EQ(pixel(5, 15), 0u) << c.what << ", started again";
    call("_controlscene", {id, u32(kSceneRemove)});
    call("_destroyobject", {temp});
  }
  call("_controlscene", {black, u32(kSceneRemove)});
  call("_destroyobject", {far_left});
}

// A scene object of the file without items is a scene like any other; a negative hold waits until
// it is changed, as -1 does, whatever the number of passes.
TEST_F(SceneRows, AnEmptySceneObjectAndANegativeHoldAreScenesLikeAnyOther) {
  const u32 empty = handle("SCN_EMPTY", kScene);
  ASSERT_NE(empty, 0u);
  const u32 id = call("_addscene", {empty, 10, 10, 0, 0, u32(-1)});
  ASSERT_GT(i32(id), 0);
  EXPECT_EQ(call("_controlscene", {id, u32(kSceneStart)}), 0u);
  EXPECT_EQ(call("_getscenestate", {id}), 1u);
  for (i32 hold : {INT32_MIN, -5}) {
    EXPECT_EQ(call("_setsceneproperty", {id, u32(kPropHold), u32(hold)}), 0u) << hold;
    for (int i = 0; i < 3; ++i) run_to(pass_);
    EXPECT_EQ(call("_getscenestate", {id}), 2u) << "held by " << hold;
  }
  EXPECT_EQ(call("_setsceneproperty", {id, u32(kPropHold), 2}), 0u);
  for (int i = 0; i < 3; ++i) run_to(pass_);
  EXPECT_EQ(call("_getscenestate", {id}), 1u) << "a positive hold counts down";
  EXPECT_EQ(call("_controlscene", {id, u32(kSceneRemove)}), 0u);
}

// The display manager names its items by 16-bit handles. A game's item count is granted up to what
// a handle holds, every item then getting a handle of its own; past it the start answers -1 with
// the panic, the scene calls after it refuse, and nothing is thrown out of the row.
TEST_F(SceneRows, TheSceneSystemStartsWithAsManyItemsAsAHandleNamesAndRefusesMore) {
  const CountCase cases[] = {{"one past what a handle names", 65537, false},
                             {"70,000", 70000, false},
                             {"the largest count", 0x7fffffff, false},
                             {"what a handle names", 65536, true}};
  ResObj* box = _createbox(2, 2, 0xff00ff00);
  ASSERT_NE(box, nullptr);
  const u32 box_handle = guest::to_guest(box);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panics_.clear();
    u32 r = 0;
    EXPECT_NO_THROW(r = call("_initscenesystem", {c.count}));
    if (!c.granted) {
      EXPECT_EQ(r, kFail);
      ASSERT_EQ(panics_.size(), 1u);
      EXPECT_NE(panics_[0].find("Could not initialize Display Manager"), std::string::npos) << panics_[0];
      EXPECT_EQ(call("_addscene", {box_handle, 0, 0, 0, 0, 10}), kFail) << "no scene without the display manager";
      EXPECT_EQ(call("_addasitemDM", {box_handle, 0, 0, 0, 0, 10}), kFail) << "no item without the display manager";
      continue;
    }
    ASSERT_EQ(r, 0u);
    EXPECT_TRUE(panics_.empty());
    std::set<i32> handles;
    ASSERT_EQ(_lockDM(), 0);  // the start's tasks are running
    struct Unlock {
      ~Unlock() { _unlockDM(); }
    } unlock;
    const i32 backgrounds = dm_items_in_use();
    for (i32 n = backgrounds; n < i32(c.count); ++n) {
      const i32 h = _addasitemDM(reinterpret_cast<ImageObj*>(box), n % 600, 10, 0, 0, n);
      ASSERT_GT(h, 0) << "item " << n << " of " << c.count << ": handle 0 is the background's";
      ASSERT_TRUE(handles.insert(h).second) << "item " << n << " got the handle " << h << " of another";
    }
    EXPECT_EQ(_addasitemDM(reinterpret_cast<ImageObj*>(box), 0, 0, 0, 0, 5), -1) << "all items in use";
    const i32 last = *handles.rbegin();
    EXPECT_EQ(_removeitemDM(last), 0);
    EXPECT_EQ(_removeitemDM(last), -1) << "removed, the handle names no item";
    EXPECT_EQ(dm_items_in_use(), i32(c.count) - 1);
  }
  scene_shutdown();
  audio::sound_shutdown();  // the start's sound, so that a second run starts as this one did
  _destroyobject(box);
}

}  // namespace
}  // namespace scenetest
