/*
 * Starts the machine's environment again and again on small game folders and checks what it made
 * of each file there: the two memory images, the device list, the hopper file, the media files and
 * the settings. Most tests follow one path: write the files, call env_init, where an empty string
 * means success and other text is the refusal, then look at the result through the getters. The
 * write-back tests go on to start the image store, change the image buffers in place and compare
 * the files on disk. Those buffers belong to the run, so getters are asked again after each
 * env_init and not after env_free_images. Cases that need another user or a process limit run the
 * ImageChild test in a process of its own and report back through its exit status.
 */
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "game_folder.h"
#include "odd_files.h"
#include "platform/image_store.h"
#include "platform/env.h"
#include "platform/test_seams.h"
#include "platform_drivers/wait.h"
#include "sample/machine_process.h"

namespace {

using namespace platform;

// Adds to the game folder fixture only the end of the image store, which runs by itself once
// started and would otherwise outlive a test that left early on a failed assertion.
class Env : public GameFolder {
 protected:
  // The store is stopped first, so it can no longer write to the folder when the base fixture
  // takes its own part down.
  void TearDown() override {
    platform::image_store_stop();
    GameFolder::TearDown();
  }
};

TEST_F(Env, StartsWithZeroFilledMemoriesWhenTheirFilesAreMissing) {
  write_minimal_game();
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  const u8* eeprom = env_get_eeprom_image();
  ASSERT_NE(eeprom, nullptr);
  EXPECT_TRUE(std::all_of(eeprom, eeprom + kEepromSize, [](u8 b) { return b == 0; }));
  EXPECT_EQ(env_sram_is_blank(), 1);
  EXPECT_EQ(env_get_market_image(), nullptr);
  // Exactly 11 bytes are compared, the length of "OVX primary", so the check does not count on a
  // terminator after the file's contents.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(env_get_rom_graph_start_add()), 11), "OVX primary");
  for (const u8* buffer : {env_get_eeprom_image(), env_get_sram_image(), env_get_rom_graph_start_add()}) {
    // The image store is not started here, so this pins down env_init alone: zero-filling a
    // missing image must not create its file.
    EXPECT_TRUE(guest::heap_owns(buffer)) << "image buffers must be guest memory";
  }
  // Nothing is ever written back.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "EEprom.bin"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Sramzv.bin"));
}

// Each step supplies one more piece, so each text belongs to the first thing still missing: no
// primary file, a folder under its name, then a primary file without the device list.
TEST_F(Env, ErrorTexts) {
  EXPECT_EQ(env_init("zv5.ini", "OPENGL"), "Could not create primary OVX image file");
  std::filesystem::create_directory(folder_ / "zv5.ovx");
  EXPECT_EQ(env_init("zv5.ini", "OPENGL"), "Could not create primary OVX image file") << "a folder is no file";
  std::filesystem::remove(folder_ / "zv5.ovx");
  write("zv5.ovx", "x");
  EXPECT_EQ(env_init("zv5.ini", "OPENGL"), "Could not get the RizEriz vars from ZV5.CFG file");
  EXPECT_EQ(env_read_device_list(folder_.c_str()), 0);
}

// The files' contents begin with different letters, so one byte tells which file was loaded. The
// device list has no getter for its text; the hopper's type 1 from "HOPPER[01,02" shows it was
// found.
TEST_F(Env, FindsMixedCaseNamesWithoutRegardToCase) {
  write("ZV5.OVX", "primary");
  write("Market.OVX", "market");
  write("ZV5.CFG", "HOPPER[01,02");
  write("eeprom.BIN", "E");
  write("SRAMZV.BIN", "S");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  EXPECT_EQ(env_get_market_image()[0], 'm');
  EXPECT_EQ(env_get_eeprom_image()[0], 'E');
  EXPECT_EQ(env_get_sram_image()[0], 'S');
  EXPECT_EQ(env_get_device_types(27), 1);
}

// The pattern's bytes run from 1 to 251 and are never 0, so file bytes and zero fill cannot be
// confused. Its period of 251 also keeps it out of step with powers of two: byte 256 is 6, not 1
// again, so a block copied to the wrong place shows.
TEST_F(Env, EepromImageIsAlwaysFullSize) {
  struct Row {
    size_t file_length;
  } rows[] = {{0}, {1}, {511}, {512}, {514}, {4096}};
  for (const Row& row : rows) {
    write_minimal_game();
    write_pattern("EEprom.bin", row.file_length);
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << row.file_length;
    const u8* image = env_get_eeprom_image();
    ASSERT_TRUE(guest::heap_owns(image));
    EXPECT_GE(guest::heap_block_size(image), kEepromSize) << "file of " << row.file_length;
    for (size_t i = 0; i < kEepromSize; ++i) {
      // In a 511-byte file, byte 510 is 1 + 510 % 251 = 9, and byte 511 is already past the end
      // and must be 0.
      u8 expected = i < row.file_length ? static_cast<u8>(1 + i % 251) : 0;
      ASSERT_EQ(image[i], expected) << "byte " << i << " of a " << row.file_length << "-byte file";
    }
  }
}

TEST_F(Env, StaticRamImageIsAlwaysFullSize) {
  struct Row {
    const char* name;
    size_t file_length;
  } rows[] = {{"short", 100}, {"exact", kSramSize}, {"long", kSramSize + 10}};
  for (const Row& row : rows) {
    write_minimal_game();
    write_pattern("Sramzv.bin", row.file_length);
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << row.name;
    EXPECT_GE(guest::heap_block_size(env_get_sram_image()), kSramSize) << row.name;
    EXPECT_EQ(env_sram_is_blank(), 0) << row.name;
    u32 first;
    // Copying the pattern's first four bytes gives the word in the host's own byte order, as
    // 0x04030201 on a little-endian machine, so no order is written into the test.
    std::memcpy(&first, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(env_read_sram_word(0), first) << row.name;
    // The short file ends long before the last word, so there the word must come from the zero
    // fill.
    u32 last = row.file_length >= kSramSize ? env_read_sram_word(kSramWords - 1) : 0;
    EXPECT_EQ(env_read_sram_word(kSramWords - 1), last) << row.name;
    // Writing the last word, after a file of 100 bytes too, shows that the whole image can be used
    // and not just the part the file filled.
    env_write_sram_word(kSramWords - 1, 0xcafef00d);
    EXPECT_EQ(env_read_sram_word(kSramWords - 1), 0xcafef00du) << row.name;
  }
}

// A stray file under an image's name is read no further than the image: one larger than the
// host would ever read whole still starts the machine with its first bytes.
TEST_F(Env, MachineMemoryImagesReadAtMostTheirSize) {
  // The getters are kept as functions and not as pointers to the images, because the buffers exist
  // only once the row's env_init has run.
  const struct {
    const char* file;
    size_t image_size;
    const u8* (*image)();
  } rows[] = {{"EEprom.bin", kEepromSize, [] { return static_cast<const u8*>(env_get_eeprom_image()); }},
              {"Sramzv.bin", kSramSize, [] { return static_cast<const u8*>(env_get_sram_image()); }}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    write_minimal_game();
    write_pattern(row.file, 4096);
    // The length becomes 2147487744 bytes, more than a signed 32-bit length can hold. The added
    // part is a hole that reads as zeros, which is why bytes from 4096 on are expected to be 0.
    std::filesystem::resize_file(folder_ / row.file, (u64(1) << 31) + 4096);  // a hole after the pattern
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
    const u8* image = row.image();
    ASSERT_NE(image, nullptr);
    EXPECT_GE(guest::heap_block_size(image), row.image_size);
    for (size_t i = 0; i < row.image_size; ++i) {
      ASSERT_EQ(image[i], i < 4096 ? static_cast<u8>(1 + i % 251) : 0) << "byte " << i;
    }
    // Without this the next row would start with the huge file of this one still in the folder.
    std::filesystem::remove(folder_ / row.file);
  }
}

// Whatever stands in a memory image's place, the hopper file's or the INI file's, the whole start
// (env_init, the INI file's write-back key and the image store's first look at the files) returns
// at once, takes no memory the file claims, starts the image zero-filled (the hopper empty), never
// writes over what stands there, and says what it found.
TEST_F(Env, OddFilesInTheMachineFolderAreReadNoFurtherThanTheStartNeeds) {
  struct Target {
    const char* file;
    const u8* (*image)();  // null for the text files
    size_t image_size;
  };
  const Target targets[] = {{"EEprom.bin", [] { return static_cast<const u8*>(env_get_eeprom_image()); }, kEepromSize},
                            {"Sramzv.bin", [] { return static_cast<const u8*>(env_get_sram_image()); }, kSramSize},
                            {kDefaultHopperFile, nullptr, 0},
                            {"zv5.ini", nullptr, 0}};
  const std::string ini = (folder_ / "zv5.ini").string();
  std::vector<std::string> lines;
  // The sink keeps a reference to the local lines, so it has to be taken out again before the test
  // returns.
  base::set_log_sink([&lines](std::string_view text) { lines.emplace_back(text); });
  for (const Target& target : targets) {
    for (const odd_files::Row& row : odd_files::kRows) {
      SCOPED_TRACE(std::string(target.file) + ", " + row.name);
      write_minimal_game();
      const std::filesystem::path path = folder_ / target.file;
      odd_files::make(path, row.kind);
      lines.clear();
      // The peak is compared and not the present size, so memory that the start took and gave back
      // again still counts.
      const u64 before = odd_files::peak_resident_bytes();
      std::string started = "not yet";
      // The start runs under a time limit, because opening or reading some of these files could
      // block for good. The store's long period keeps its timed write-back out of the way, which
      // leaves the flush below as the write being tested.
      ASSERT_TRUE(odd_files::returns_within(5, path, [&] {
        started = env_init(ini.c_str(), "OPENGL");
        image_store_start(image_store_write_back_enabled(ini), 60000);
      })) << "the start waited on the file";
      const u64 grown = odd_files::peak_resident_bytes() - before;
      // A write-back (here the orderly stop's) takes the image to a regular file only.
      const bool flushed = image_store_flush();
      image_store_stop();
      ASSERT_EQ(started, "");
      // The sparse file is left out because it is a regular file, and a write-back may put the
      // image in its place. The text files have no image to write.
      if (target.image && row.kind != odd_files::Kind::kSparse) {
        EXPECT_FALSE(flushed) << "the image has no file to go to";
        EXPECT_TRUE(odd_files::stands(path, row.kind)) << "what stood there was written over";
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));
        // A write that followed a link to the device would leave its new file beside the device
        // and not in the game folder.
        EXPECT_FALSE(std::filesystem::exists("/dev/zero.new"));
      }
      // The limit is 16 MiB, or 16777216 bytes.
      EXPECT_LT(grown, u64(16) << 20) << "bytes grown";
      if (target.image) {
        const u8* image = target.image();
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(std::all_of(image, image + target.image_size, [](u8 b) { return b == 0; })) << "a fresh image";
      } else if (target.file == kDefaultHopperFile) {
        EXPECT_EQ(env_get_hopper_coins(), 0u);
        EXPECT_EQ(env_hopper_file(), "") << "a hopper file that was not read is not written over";
      }
      // A sparse file gets a different line by its use: an image takes the bytes it needs and says
      // the rest was ignored, while a text file that is too large is not read at all. Other kinds
      // carry their own reason in the row.
      const std::string reason = row.kind == odd_files::Kind::kSparse ? (target.image ? "ignored" : "larger than") : row.reason;
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(target.file) != std::string::npos && line.find(reason) != std::string::npos;
      })) << "no line says why the file was not read (wanted \"" << reason << "\")";
      // Both the images and the odd file go before the next row, so that row starts from a blank
      // machine and can put its own kind of file under the name.
      env_free_images();
      std::filesystem::remove(path);
    }
  }
  base::set_log_sink(nullptr);
}

// A file that is missing or cannot be opened gives an empty string, not an error, so callers that
// poll or compare must check the size before they index into the text.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two memory images: their files and the texts a refused start begins with.
struct MemoryFile {
  const char* file;
  size_t size;
  const char* start_error;
};
// GoogleTest finds this by argument-dependent lookup and shows the file's name for a parameter
// where it would otherwise dump the structure's bytes.
void PrintTo(const MemoryFile& image, std::ostream* out) { *out << image.file; }
const MemoryFile kMemoryFiles[] = {{"EEprom.bin", kEepromSize, kErrorEeprom}, {"Sramzv.bin", kSramSize, kErrorSram}};

// The start as the machine makes it (env_init, then the write-back when that succeeded), run for
// many write-back periods and ended as an orderly stop ends it: what the start said, and the log.
struct Attempt {
  // Empty when the start went on, otherwise the text it was refused with.
  std::string started;
  std::vector<std::string> lines;
};
// The write-back starts only after a successful env_init, as a refused start has no memory worth
// saving. With a period of 20 ms, the 300 ms sleep leaves room for about 15 periods, so a blank
// image wrongly accepted would have reached the disk by the time this returns.
Attempt start_and_run_a_while(const std::string& ini) {
  Attempt attempt;
  base::set_log_sink([&attempt](std::string_view text) { attempt.lines.emplace_back(text); });
  attempt.started = env_init(ini.c_str(), "OPENGL");
  if (attempt.started.empty()) {
    image_store_start(image_store_write_back_enabled(ini), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    image_store_stop_periodic();
    image_store_flush();
  }
  // Stopping comes before the sink is removed, so lines logged by the stop are still collected.
  // The sink refers to the local attempt and must be gone before the return.
  image_store_stop();
  base::set_log_sink(nullptr);
  return attempt;
}

// Checks both places an operator may look: the returned text must begin with the image's own error
// and contain file and reason, and a single log line must name both together.
void expect_refused(const Attempt& attempt, const MemoryFile& image, const std::string& reason) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the result is 0 or npos.
  EXPECT_EQ(attempt.started.rfind(image.start_error, 0), 0u) << "the start went on: \"" << attempt.started << '"';
  EXPECT_NE(attempt.started.find(image.file), std::string::npos) << attempt.started;
  EXPECT_NE(attempt.started.find(reason), std::string::npos) << attempt.started;
  EXPECT_TRUE(std::any_of(attempt.lines.begin(), attempt.lines.end(), [&](const std::string& line) {
    return line.find(image.file) != std::string::npos && line.find(reason) != std::string::npos;
  })) << "no line names the file and says " << reason;
}

// Global because the function given to the seam captures nothing and reads the path from here.
std::string g_failing_file;  // the file the read-error seam fails

// The parts of the image tests that run in a process of their own: as another user, or under a
// file-size limit.
constexpr const char* kChildRole = "ZV5_IMAGE_CHILD";

// The child learns its part through environment variables alone, and all three are set for every
// role, the file possibly empty. The caller must check for -1 and then wait for the process.
pid_t start_child(const std::string& role, const std::filesystem::path& folder, const std::string& file = "") {
  return start_test_process("ImageChild.Runs", {std::string(kChildRole) + "=" + role, "ZV5_IMAGE_FOLDER=" + folder.string(),
                                                "ZV5_IMAGE_FILE=" + file});
}

// Takes a status from a plain waitpid, which returns for a child that has ended, so one that was
// not killed by a signal did exit and its exit status is valid.
std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// An image that is there but cannot be read holds the machine's credit and meters: the start is
// refused with a line that names the file and the reason, and the file keeps its bytes, its owner
// and its place however long the machine would have run; once it can be read, the start reads it.
class UnreadableImage : public Env, public ::testing::WithParamInterface<std::tuple<MemoryFile, odd_files::UnreadableRow>> {};

// Runs for each image with each cause. A read error is injected through the seam in this process;
// a missing permission is real, and under root it needs a child that has become another user. Both
// ways end in the same checks on the file, followed by a start with the cause removed.
TEST_P(UnreadableImage, IsNeitherStartedBlankNorWrittenOver) {
  const auto& [image, row] = GetParam();
  write_minimal_game();
  write_pattern(image.file, image.size);
  const std::filesystem::path path = folder_ / image.file;
  const std::string bytes = file_text(path);
  const std::string ini = (folder_ / "zv5.ini").string();
  if (row.how == odd_files::Unreadable::kNoPermission) std::filesystem::permissions(path, std::filesystem::perms::none);
  // Taken after the permissions were removed, so the mode recorded here is the one the file must
  // still have after the refused start.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  if (row.how == odd_files::Unreadable::kReadError) {
    g_failing_file = path.string();
    // The seam answers with an errno value: EIO for this one path, and 0 lets each other file be
    // read as usual.
    test_seams().file_read_error = [](const std::string& read) { return read == g_failing_file ? EIO : 0; };
    expect_refused(start_and_run_a_while(ini), image, row.reason);
    // Cleared before the last part of the test, whose start has to be able to read the file.
    test_seams().file_read_error = nullptr;
  } else {
    // Root reads a file whatever its mode says, so as root the refusal could not be seen in this
    // process.
    if (::geteuid() != 0) {
      expect_refused(start_and_run_a_while(ini), image, row.reason);
    } else {
      const std::optional<odd_files::User> user = odd_files::unprivileged_user();
      if (!user) GTEST_SKIP() << "no unprivileged user (\"nobody\") to meet a file root may read";
      // The folder is the user's: a write-back could replace the file; only its reading is kept out.
      ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
      // Only the folder changes owner; the file stays with root. The right to replace a file comes
      // from its folder, so the child is able to replace the image, and an unchanged file shows
      // that it did not try.
      ASSERT_EQ(::chown(folder_.c_str(), user->uid, user->gid), 0);
      const pid_t child = start_child("unreadable", folder_, image.file);
      ASSERT_NE(child, -1);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // The child's failed expectations reach this process only as a non-zero exit status; the
      // details are in the child's own output.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the start as another user: " << how_it_ended(status);
    }
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A write-back that put a new file under the name would change the inode number even if the
  // bytes were the same.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(after.st_uid, before.st_uid) << "the file was replaced by another's";
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Comes after the mode was compared, and is needed before the bytes can be read here and by the
  // start below.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(file_text(path), bytes) << "the file's bytes changed";
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));

  // The cause gone, the machine starts with the memory the file held.
  ASSERT_EQ(env_init(ini.c_str(), "OPENGL"), "");
  // The two images are told apart by their sizes.
  const u8* memory = image.size == kEepromSize ? env_get_eeprom_image() : env_get_sram_image();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory), image.size), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    BothImages, UnreadableImage, ::testing::Combine(::testing::ValuesIn(kMemoryFiles), ::testing::ValuesIn(odd_files::kUnreadableRows)),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "EEprom.bin" becomes
      // "EEprom_bin". The cast is there because isalnum is undefined for negative char values.
      std::string name = std::string(std::get<0>(info.param).file) + "_" + std::get<1>(info.param).name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A file-size limit on the process (ulimit -f) below the static RAM's size: the image's write
// fails and says why, the host lives on, the old file stands; with the limit lifted the write is
// made.
TEST_F(Env, AFileSizeLimitFailsTheImageWriteAndTheHostLivesOn) {
  // The limit is set in a child because it applies to a whole process and would hamper the other
  // tests. This side then checks what the child's second, successful write left on the disk.
  write_minimal_game();
  const pid_t child = start_child("size limit", folder_);
  ASSERT_NE(child, -1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how_it_ended(status);
  const std::string sram = file_text(folder_ / "Sramzv.bin");
  ASSERT_EQ(sram.size(), kSramSize);
  u32 word = 0;
  // Word 7 of the static RAM lies at byte 28 of the file, in the host's byte order; the child
  // wrote it.
  std::memcpy(&word, sram.data() + 7 * 4, 4);
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Sramzv.bin.new"));
}

// The child parts of the two tests above.
TEST(ImageChild, Runs) {
  // In an ordinary run of the tests the variable is not set and this test skips itself. When it is
  // set, start_child has set the folder and file variables as well, so reading them below gives no
  // null pointer.
  const char* role = std::getenv(kChildRole);
  if (!role) GTEST_SKIP() << "a process of the image tests";
  const std::string folder = std::getenv("ZV5_IMAGE_FOLDER");
  const std::string ini = folder + "/zv5.ini";
  // There is no fixture here, so the folder and the host port have to be set before env_init.
  env_set_directory(folder);
  set_host_port(nullptr);
  if (std::string(role) == "unreadable") {
    const std::optional<odd_files::User> user = odd_files::unprivileged_user();
    // The change of user must come before the start, or the file would be read with root's rights.
    ASSERT_TRUE(user && odd_files::become(*user));
    ::prctl(PR_SET_DUMPABLE, 1);  // as before the change of user, for the sanitizers' leak check
    const std::string file = std::getenv("ZV5_IMAGE_FILE");
    for (const MemoryFile& image : kMemoryFiles) {
      // The first row of the table has to be the missing permission, the only cause this role is
      // used for.
      if (file == image.file) expect_refused(start_and_run_a_while(ini), image, odd_files::kUnreadableRows[0].reason);
    }
  } else {
    ASSERT_EQ(env_init(ini.c_str(), "OPENGL"), "");
    // The long period leaves the writing to the explicit image_store_write_now calls, so none
    // happens before the limit is in place.
    image_store_start(true, 60000);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered. With the hard limit kept, the process may raise the soft one
    // again below without any privilege.
    const rlimit small{kSramSize / 2, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    env_write_sram_word(7, 0x12345678);
    env_get_eeprom_image()[3] = 0x5A;
    std::string log;
    base::set_log_sink([&log](std::string_view text) { log += text; });
    // Writing past the limit raises SIGXFSZ, which by default kills the process, so getting beyond
    // this line is itself part of the test. The call reports failure when one image fails, yet the
    // other one is still written.
    EXPECT_FALSE(image_store_write_now());
    // The failed image stays marked as unwritten, and that is what lets the second call write it.
    EXPECT_TRUE(image_store_unwritten());
    EXPECT_NE(log.find("Sramzv.bin: " + std::string(std::strerror(EFBIG))), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(folder + "/Sramzv.bin")) << "a part of the image took the name";
    EXPECT_FALSE(std::filesystem::exists(folder + "/Sramzv.bin.new"));
    EXPECT_EQ(file_text(folder + "/EEprom.bin").size(), kEepromSize) << "an image that fits is written";
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_TRUE(image_store_write_now());
    EXPECT_FALSE(image_store_unwritten());
    base::set_log_sink(nullptr);
  }
  image_store_stop();
  env_free_images();
}

// An image reached through a symbolic link (storage the operator chose elsewhere) is read through
// it and written to where it leads: the link stays a link, its target gets the new bytes, and the
// next start reads them back through it.
TEST_F(Env, ImagesReachedThroughLinksAreWrittenWhereTheLinksLead) {
  enum class Link { kRelative, kAbsolute, kChain, kToAMissingFile };
  const struct {
    const char* name;
    Link link;
  } rows[] = {{"relative", Link::kRelative},
              {"absolute", Link::kAbsolute},
              {"a link to a link", Link::kChain},
              {"to a missing file", Link::kToAMissingFile}};
  // The store lies beside the game folder, and a relative link is resolved from the folder that
  // holds the link, hence "../store" below.
  const std::filesystem::path store = root_ / "store";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_minimal_game();
    std::filesystem::create_directory(store);
    std::vector<std::filesystem::path> made;
    for (const MemoryFile& image : kMemoryFiles) {
      const std::filesystem::path target = store / image.file;
      // Without a target the link dangles: the image starts as zeros and the first write-back has
      // to create the file in the store. Otherwise the target is full of 0x11, which shows that
      // the start read it.
      if (row.link != Link::kToAMissingFile) std::ofstream(target, std::ios::binary) << std::string(image.size, '\x11');
      std::filesystem::path points_to = row.link == Link::kRelative ? std::filesystem::path("../store") / image.file : target;
      if (row.link == Link::kChain) {
        // The chain mixes both kinds: the game folder's relative link leads to a link in the
        // store, which leads on to the file by its full path.
        std::filesystem::create_symlink(target, store / (std::string(image.file) + ".link"));
        points_to = std::filesystem::path("../store") / (std::string(image.file) + ".link");
      }
      std::filesystem::create_symlink(points_to, folder_ / image.file);
      made.push_back(points_to);
    }
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
    const u8 was = row.link == Link::kToAMissingFile ? 0 : 0x11;
    EXPECT_EQ(env_get_eeprom_image()[0], was) << "read through the link";
    EXPECT_EQ(env_get_sram_image()[kSramSize - 1], was) << "read through the link";

    image_store_start(true, 20);
    // The changes are made in the live buffers after the store has started, so the periodic
    // write-back has to notice them without being told.
    env_get_eeprom_image()[3] = 0xA5;
    env_get_sram_image()[kSramSize - 1] = 0xC3;
    EXPECT_TRUE(wait_until([&] {
      const std::string eeprom = file_text(folder_ / "EEprom.bin"), sram = file_text(folder_ / "Sramzv.bin");
      // The sizes are tested first because a file not there yet reads as an empty string, where
      // index 3 and back() would be out of bounds.
      return eeprom.size() == kEepromSize && eeprom[3] == '\xA5' && sram.size() == kSramSize && sram.back() == '\xC3';
    }));
    // Stopped before the folder is examined, so that a ".new" file found below is a leftover and
    // not a write in progress.
    image_store_stop();
    for (size_t i = 0; i < std::size(kMemoryFiles); ++i) {
      const MemoryFile& image = kMemoryFiles[i];
      SCOPED_TRACE(image.file);
      const std::filesystem::path link = folder_ / image.file;
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced by a file";
      if (std::filesystem::is_symlink(link)) {
        // The link must hold the very text it was made with, relative or absolute, not merely lead
        // to the same file.
        EXPECT_EQ(std::filesystem::read_symlink(link), made[i]);
      }
      const std::string target = file_text(store / image.file);
      EXPECT_EQ(target.size(), image.size);
      EXPECT_EQ(target, file_text(link));
      EXPECT_FALSE(std::filesystem::exists(link.string() + ".new"));
      EXPECT_FALSE(std::filesystem::exists((store / image.file).string() + ".new"));
      if (row.link == Link::kChain) {
        EXPECT_TRUE(std::filesystem::is_symlink(store / (std::string(image.file) + ".link")));
      }
    }
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
    EXPECT_EQ(env_get_eeprom_image()[3], 0xA5);
    EXPECT_EQ(env_get_sram_image()[kSramSize - 1], 0xC3);
    env_free_images();
    // Removing a link leaves its target alone, so the store is deleted separately. The next row
    // needs both names free to create its own links.
    for (const MemoryFile& image : kMemoryFiles) std::filesystem::remove(folder_ / image.file);
    std::filesystem::remove_all(store);
  }
}

// The media files a run looked up go with the run's images: nothing of them stays in the guest
// heap, and the next start looks them up afresh.
TEST_F(Env, MediaBuffersGoWithTheImages) {
  write_minimal_game();
  for (int i = 0; i < 5; ++i) write(numbered("m", i), std::string(1000, 'x'));
  // Measured before the first start, so it includes neither images nor media buffers, and each
  // stop must bring the heap back to exactly this figure.
  const size_t in_use = guest::heap_bytes_in_use();
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << run;
    for (int i = 0; i < 5; ++i) ASSERT_NE(env_find_media_file(numbered("m", i).c_str(), nullptr), nullptr);
    env_free_images();
    EXPECT_EQ(guest::heap_bytes_in_use(), in_use) << "after run " << run;
  }
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  ASSERT_NE(env_find_media_file("m0", nullptr), nullptr);
  // The second start must release the first one's images and m0 itself; if it did not, the single
  // env_free_images below could not bring the heap back to the figure taken at the beginning.
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << "a start without a stop between";
  env_free_images();
  EXPECT_EQ(guest::heap_bytes_in_use(), in_use);
}

TEST_F(Env, StaticRamWordBounds) {
  write_minimal_game();
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  // Writes just outside either end are dropped. The memory still counting as blank shows that they
  // landed on no other word.
  env_write_sram_word(-1, 7);
  env_write_sram_word(kSramWords, 7);
  EXPECT_EQ(env_sram_is_blank(), 1);
  EXPECT_EQ(env_read_sram_word(-1), 0u);
  EXPECT_EQ(env_read_sram_word(kSramWords), 0u);
  u32 block[3] = {1, 2, 3};
  env_write_sram_block(kSramWords - 2, block, 3);  // the third word falls outside and is dropped
  // Filled with 9 so that the 0 expected in the third place must have been stored by the read; a
  // word outside the memory is set to 0, not skipped.
  u32 back[3] = {9, 9, 9};
  env_read_sram_block(kSramWords - 2, back, 3);
  EXPECT_EQ(back[0], 1u);
  EXPECT_EQ(back[1], 2u);
  EXPECT_EQ(back[2], 0u);
  // A block a game names at the last index: its words past it lie outside, never back at word 0.
  u32 wrapped[2] = {5, 6};
  env_write_sram_block(INT32_MAX, wrapped, 2);
  env_read_sram_block(INT32_MAX, wrapped, 2);
  EXPECT_EQ(wrapped[0], 0u);
  EXPECT_EQ(wrapped[1], 0u);
  env_free_images();
  EXPECT_EQ(env_read_sram_word(0), 0u) << "no image";
}

// The device is the number the getters are asked for. Types and flags are the two hexadecimal
// numbers after the key's bracket, and each is 0 where the text gives none that can be read.
struct DeviceListRow {
  const char* name;
  const char* text;
  int device;
  int types;
  int flags;
  u32 market_id;
};

TEST_F(Env, DeviceList) {
  // The line has 190 blanks, an X, 10 more blanks and then the key. A cut after 198 characters
  // falls among the later blanks, so the next piece holds the key whole and is read.
  const std::string long_line = std::string(190, ' ') + "X" + std::string(10, ' ') + "HOPPER[05,05";
  // Here the cut leaves "HOPPER[0" at the end of one piece and "5,05" as the next, and neither
  // gives a device.
  const std::string cut_line = std::string(190, ' ') + "HOPPER[05,05";  // 198 characters end inside the key
  const DeviceListRow rows[] = {
      {"hopper with a comment", "HOPPER[03,81 ; two makes\n", 27, 0x03, 0x81, 0},
      {"comment only", "   \t; COIN_ACCEPTOR[01,01\n", 40, 0, 0, 0},
      {"blank lines", "\n\n   \nBILL_ACCEPTOR[1,80\n", 41, 0x01, 0x80, 0},
      {"later lines override", "PRINTER[01,02\nPRINTER[04,08\n", 43, 0x04, 0x08, 0},
      {"unreadable numbers stay 0", "TOUCH_SCREEN[zz,01\n", 42, 0, 0, 0},
      {"missing second number", "TOUCH_SCREEN[05;06\n", 42, 0x05, 0, 0},
      {"three digits read two", "ALPHANUMERIC_DISPLAY[123,4\n", 44, 0x12, 0, 0},
      {"blank before numbers", "COIN_ACCEPTOR[ 2, 6\n", 40, 0x02, 0x06, 0},
      {"key anywhere in the line", "set COIN_ACCEPTOR[02,06 now\n", 40, 0x02, 0x06, 0},
      {"key case matters", "hopper[03,03\n", 27, 0, 0, 0},
      {"market id", "MARKET_ID[1a\n", 12, 0, 0, 0x1a},
      {"market id with prefix", "MARKET_ID[0x1F ; id\n", 12, 0, 0, 0x1f},
      {"market id unreadable", "MARKET_ID[1a\nMARKET_ID[q\n", 12, 0, 0, 0},
      {"windows line ends", "HOPPER[81,80\r\nMARKET_ID[2\r\n", 27, 0x81, 0x80, 2},
      {"the rest of a long line is read as the next line", long_line.c_str(), 27, 0x05, 0x05, 0},
      {"a key cut at the line length is not read", cut_line.c_str(), 27, 0, 0, 0},
      {"other devices", "COIN_ACCEPTOR[02,06\n", 12, 0, 0, 0},
  };
  // Each row starts afresh in the same process, so the rows also show that a new list clears the
  // old one: the first sets device 27, and the wrong-case key later must find it at 0.
  for (const DeviceListRow& row : rows) {
    write_minimal_game(row.text);
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "") << row.name;
    EXPECT_EQ(env_get_device_types(row.device), row.types) << row.name;
    EXPECT_EQ(env_get_device_flags(row.device), row.flags) << row.name;
    EXPECT_EQ(env_get_market_id(), row.market_id) << row.name;
  }
  EXPECT_EQ(env_read_device_list(""), 0);
  EXPECT_EQ(env_read_device_list("no-such.cfg"), 0);
}

TEST(EnvReadLine, CleansLines) {
  // Leading blanks and everything from the semicolon on are dropped, while the blank before the
  // semicolon stays. A line with nothing left comes back as an empty string, which differs from
  // the nullopt at the end of the input.
  std::istringstream in("  key ; note\n;comment\n\t\n" + std::string(300, 'a') + "\nlast");
  EXPECT_EQ(env_read_line(in), "key ");
  EXPECT_EQ(env_read_line(in), "");
  EXPECT_EQ(env_read_line(in), "");
  EXPECT_EQ(env_read_line(in), std::string(kDeviceListLineLength, 'a'));
  EXPECT_EQ(env_read_line(in), std::string(300 - kDeviceListLineLength, 'a')) << "the rest, as the next line";
  EXPECT_EQ(env_read_line(in), "last");
  EXPECT_EQ(env_read_line(in), std::nullopt);
}

TEST_F(Env, MediaFilesLoadOnceAndStayInTheGameFolder) {
  write_minimal_game();
  write("Sounds/Bell.BIN", "ding");
  // The file outside the folder really exists, so the refusals below cannot be put down to a
  // missing file.
  write("../secret.bin", "outside");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");

  i32 size = 123;
  u8* bell = env_find_media_file("sounds\\bell.bin", &size);
  ASSERT_NE(bell, nullptr);
  EXPECT_EQ(size, 4);
  EXPECT_TRUE(guest::heap_owns(bell));
  write("Sounds/Bell.BIN", "changed");
  // The same pointer and the old contents after the file changed on disk show that the name, in
  // whatever case, leads to the buffer already loaded.
  EXPECT_EQ(env_find_media_file("SOUNDS\\BELL.BIN", &size), bell) << "a second look-up must not load again";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bell), 4), "ding");
  EXPECT_EQ(env_find_media_file("./sounds//bell.bin", nullptr) != nullptr, true);

  // The primary file's name gives the image env_init already holds, with size 0 and not the file's
  // length.
  EXPECT_EQ(env_find_media_file("ZV5.OVX", &size), env_get_rom_graph_start_add());
  EXPECT_EQ(size, 0);

  const std::string outside = (root_ / "secret.bin").string();
  // Covers climbing out with either kind of slash, climbing from within a subfolder, full paths
  // and a drive letter. The size is set to 123 each time, so the 0 shows that a refused look-up
  // also resets it.
  const char* refused[] = {"../secret.bin", "..\\secret.bin", "sounds/../../secret.bin", outside.c_str(), "/etc/passwd", "\\etc\\passwd",
                           "C:\\secret.bin", "", "missing.bin"};
  for (const char* name : refused) {
    size = 123;
    EXPECT_EQ(env_find_media_file(name, &size), nullptr) << name;
    EXPECT_EQ(size, 0) << name;
  }
  EXPECT_EQ(env_find_media_file(nullptr, nullptr), nullptr);
}

TEST_F(Env, MediaTableHoldsAHundredAndTwentyEightFiles) {
  write_minimal_game();
  // The loop runs one past the table's size, so the look-up that fails below has a file on the
  // disk and fails only for want of a free record. Files already in the table are still found when
  // it is full.
  for (int i = 0; i <= kMediaRecords; ++i) write(numbered("m", i), "x");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  for (int i = 0; i < kMediaRecords; ++i) {
    ASSERT_NE(env_find_media_file((numbered("m", i)).c_str(), nullptr), nullptr) << i;
  }
  EXPECT_EQ(env_find_media_file(numbered("m", kMediaRecords).c_str(), nullptr), nullptr);
  EXPECT_NE(env_find_media_file("m0", nullptr), nullptr);
}

const u8 kRomOvx[] = "ROM OVX";
// Also answers for the market file, so the test can tell that env_init did not use this answer:
// its image starts with 'd' from the disk and not 'R'.
const u8* rom_lookup(const char* name) {
  return std::strcmp(name, "zv5.ovx") == 0 || std::strcmp(name, "extra.ovx") == 0 ||
                 std::strcmp(name, "market.ovx") == 0
             ? kRomOvx
             : nullptr;
}

TEST_F(Env, OvxFilesComeFromTheRomFileSystemFirst) {
  const HostPort port{rom_lookup};
  set_host_port(&port);
  // No zv5.ovx is written to the disk, so the start can succeed only with the one from the ROM.
  write("zv5.cfg", "");
  write("market.ovx", "disk market");
  write("extra.ovx", "disk extra");
  ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
  EXPECT_EQ(env_get_rom_graph_start_add(), kRomOvx);
  EXPECT_EQ(env_get_market_image()[0], 'd') << "the market file is never taken from the ROM";
  i32 size = 0;
  EXPECT_EQ(env_find_media_file("extra.ovx", &size), kRomOvx);
  // A ROM file's length is reported as -1, where a file loaded from the disk reports its number of
  // bytes.
  EXPECT_EQ(size, -1);
  env_free_images();  // must not free ROM data
  // The port is a local of this test, so the environment must let go of it before the test
  // returns.
  set_host_port(nullptr);
}

TEST(EnvSettings, FixedValues) {
  struct Row {
    const char* key;
    const char* value;
  } rows[] = {{"VgrFile", "zv5.ovx"},       {"VgrFile2", "market.ovx"}, {"EEpromFile", "EEprom.bin"},
              {"SramFile", "Sramzv.bin"},   {"RizErizCfg", "zv5.cfg"},  {"RfsRoot", ""}};
  for (const Row& row : rows) {
    // The preset text shows whether the call wrote anything: a known key replaces it, and an
    // unknown one must leave the buffer as it was.
    char out[64] = "unchanged";
    EXPECT_EQ(env_get_setting("General", row.key, out, sizeof out), 1);
    EXPECT_STREQ(out, row.value) << row.key;
  }
  char out[64] = "unchanged";
  env_get_setting("General", "NoSuchKey", out, sizeof out);
  EXPECT_STREQ(out, "unchanged");
  // Four bytes hold three characters and the terminator, so "EEprom.bin" is cut to "EEp".
  char small[4] = "abc";
  env_get_setting("General", "EEpromFile", small, sizeof small);
  EXPECT_STREQ(small, "EEp") << "the buffer size bounds the copy";
  EXPECT_EQ(pcw_options_id_a(), 0x1234);
  EXPECT_EQ(pcw_options_id_b(), 0x1234);
  EXPECT_EQ(pcw_options_id_c(), 0x1234);
}

// A count that is negative, missing or under a key in the wrong case gives nullopt, which is kept
// apart from a count of 0. The 20-digit number does not fit even in 64 bits and must end at the
// maximum, not wrap round to a small count.
TEST(EnvHopperFile, CoinCount) {
  struct Row {
    const char* text;
    std::optional<u32> coins;
  } rows[] = {
      {"Coins=1000\n", 1000u},
      {"; a comment\r\n  Coins= 25 ; a comment\r\n", 25u},
      {"Coins=7\nCoins=9\n", 9u},                      // the last line says
      {"Coins=99999999999999999999\n", kMaxHopperCoins},  // never past a full hopper
      {"Coins=-3\nCoins=\ncoins=4\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    std::istringstream in(row.text);
    EXPECT_EQ(env_parse_hopper_file(in), row.coins) << row.text;
  }
}

// Only the exact names "QVB1LC" and "SOFTWARE" choose their drivers; anything else, wrong case
// included, falls back to OpenGL. The name is still kept as it was given, so kind and name may
// disagree.
TEST_F(Env, VideoDriverChoice) {
  write_minimal_game();
  struct Row {
    const char* name;
    VideoDriverKind kind;
  } rows[] = {{"QVB1LC", VideoDriverKind::kQvb},       {"SOFTWARE", VideoDriverKind::kSoftware},
              {"OPENGL", VideoDriverKind::kOpenGL},    {"OPENGLQVB", VideoDriverKind::kOpenGL},
              {"software", VideoDriverKind::kOpenGL},  {"", VideoDriverKind::kOpenGL}};
  for (const Row& row : rows) {
    ASSERT_EQ(env_init("zv5.ini", row.name), "");
    EXPECT_EQ(env_get_video_driver_kind(), row.kind) << row.name;
    EXPECT_EQ(env_get_video_driver_name(), row.name);
  }
}

}  // namespace
