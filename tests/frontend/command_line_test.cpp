/*
 * Checks how the program's start-up settings are read from its arguments, how the INI file is
 * located, and how a folder is held by one instance at a time. The parsing and path tests only
 * compare returned values and touch no files. The remaining tests work on real files, each inside
 * a temporary folder of its own that is removed afterwards, so they can create files, links and
 * locks freely. The lock tests stand in for several program instances with several lock objects
 * inside one process.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/command_line.h"

using namespace frontend;

namespace {

// Positional arguments are INI, driver and screens; the expected text is those arguments joined by
// single spaces, with options and their values left out. An empty INI name falls back to the
// default but still takes its place in the text, so "" and QVB1LC give " QVB1LC" with a leading
// space.
TEST(CommandLine, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string ini, driver;
    // Leading digits count and the rest is dropped: "2x" gives 2, while "two" gives 0, and neither
    // is an error.
    int screens;
    std::string rom;
    bool help, error;
    std::string text;
  } cases[] = {
      {"empty", {}, "game.ini", "OPENGL", 0, "", false, false, ""},
      {"empty INI name", {"", "QVB1LC"}, "game.ini", "OPENGL", 0, "", false, false, " QVB1LC"},
      {"INI alone", {"my.ini"}, "my.ini", "OPENGL", 0, "", false, false, "my.ini"},
      {"all three", {"/games/a.ini", "QVB1LC", "2"}, "/games/a.ini", "QVB1LC", 2, "", false, false, "/games/a.ini QVB1LC 2"},
      {"screens not a number", {"a.ini", "OPENGL", "two"}, "a.ini", "OPENGL", 0, "", false, false, "a.ini OPENGL two"},
      {"screens with trailing text", {"a.ini", "OPENGL", "2x"}, "a.ini", "OPENGL", 2, "", false, false, "a.ini OPENGL 2x"},
      {"rom option", {"a.ini", "--rom", "/r/game.000"}, "a.ini", "OPENGL", 0, "/r/game.000", false, false, "a.ini"},
      {"rom option with =", {"--rom=/r/g.zip"}, "game.ini", "OPENGL", 0, "/r/g.zip", false, false, ""},
      {"rom without path", {"a.ini", "--rom"}, "a.ini", "OPENGL", 0, "", false, true, "a.ini"},
      {"empty rom path", {"--rom="}, "game.ini", "OPENGL", 0, "", false, true, ""},
      {"help", {"--help"}, "game.ini", "OPENGL", 0, "", true, false, ""},
      {"unknown option", {"--fast"}, "game.ini", "OPENGL", 0, "", false, true, ""},
      {"too many", {"a", "b", "1", "x"}, "a", "b", 1, "", false, true, "a b 1 x"},
      {"software driver", {"a.ini", "SOFTWARE"}, "a.ini", "SOFTWARE", 0, "", false, false, "a.ini SOFTWARE"},
      {"unknown driver", {"a.ini", "FOO"}, "a.ini", "FOO", 0, "", false, true, "a.ini FOO"},
      {"driver in lower case", {"a.ini", "software"}, "a.ini", "software", 0, "", false, true, "a.ini software"},
  };
  for (const Case& c : cases) {
    CommandLine cl = parse_command_line(c.args);
    EXPECT_EQ(cl.ini, c.ini) << c.name;
    EXPECT_EQ(cl.driver, c.driver) << c.name;
    EXPECT_EQ(cl.screens, c.screens) << c.name;
    EXPECT_EQ(cl.rom, c.rom) << c.name;
    EXPECT_EQ(cl.help, c.help) << c.name;
    // Only the presence of an error is compared here; the other fields are still checked on a
    // refused line, so "FOO" must remain in driver.
    EXPECT_EQ(!cl.error.empty(), c.error) << c.name << ": " << cl.error;
    EXPECT_EQ(cl.text, c.text) << c.name;
  }
}

// Driver names are case-sensitive, and the message quotes the name as it was typed.
TEST(CommandLine, AnUnknownDriverIsRefusedWithTheList) {
  CommandLine cl = parse_command_line({"game.ini", "software"});
  EXPECT_EQ(cl.error, "unknown video driver \"software\"; the drivers are OPENGL, SOFTWARE and QVB1LC");
}

// Only a name without any slash gets the "./" prefix; relative and absolute paths pass through
// unchanged.
TEST(CommandLine, BareIniNameIsTakenFromTheCurrentFolder) {
  EXPECT_EQ(resolve_ini_path("game.ini"), "./game.ini");
  EXPECT_EQ(resolve_ini_path("sub/game.ini"), "sub/game.ini");
  EXPECT_EQ(resolve_ini_path("/etc/game.ini"), "/etc/game.ini");
}

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zv5fe-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string dir;
};

TEST_F(HostFiles, IniCheckWantsAFileAndCreatesNothing) {
  std::string ini = dir + "/game.ini";
  EXPECT_FALSE(ini_file_exists(ini));
  EXPECT_NE(access(ini.c_str(), F_OK), 0) << "the check must not create the file";
  EXPECT_FALSE(ini_file_exists(dir)) << "a folder is no INI file";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next check.
  std::ofstream(ini) << "[General]\n";
  EXPECT_TRUE(ini_file_exists(ini));
  EXPECT_EQ(missing_ini_message("./x.ini"), "The INI file ./x.ini\ndoes not exist.");
}

TEST_F(HostFiles, OnlyOneHolderOfTheInstanceLock) {
  {
    // The inner scope ends the holder's life, so the third acquire below tests release by the
    // destructor.
    SingleInstance first;
    ASSERT_TRUE(first.acquire(dir));
    // Both objects live in one process, so the lock has to conflict between holders there too;
    // POSIX fcntl record locks, for one, would not.
    SingleInstance second;
    EXPECT_FALSE(second.acquire(dir)) << "a second instance must be refused";
  }
  SingleInstance third;
  EXPECT_TRUE(third.acquire(dir)) << "the lock must be free once its holder is gone";
}

TEST_F(HostFiles, TheLockIsTheFoldersWhateverPathReachesIt) {
  // A link to the folder, or the folder spelled another way, is the same machine folder.
  const std::string link = dir + "/link";
  ASSERT_EQ(mkdir((dir + "/machine").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir + "/machine").c_str(), link.c_str()), 0);
  SingleInstance first;
  ASSERT_TRUE(first.acquire(dir + "/machine"));
  for (const std::string& path : {link, dir + "/machine/.", dir + "/link/../machine/"}) {
    SingleInstance second;
    EXPECT_FALSE(second.acquire(path)) << path;
  }
  std::vector<std::string> made;
  // The first holder is still alive here, so a lock file placed in the folder would be listed.
  for (const auto& e : std::filesystem::directory_iterator(dir + "/machine")) made.push_back(e.path().string());
  EXPECT_TRUE(made.empty()) << "the lock makes nothing in the folder: " << (made.empty() ? "" : made[0]);
}

TEST_F(HostFiles, ALockThatCannotBeMadeSaysWhy) {
  std::string reason;
  SingleInstance s;
  EXPECT_FALSE(s.acquire(dir + "/missing", &reason));
  EXPECT_EQ(reason, "No such file or directory");
  std::ofstream(dir + "/file") << "x";
  EXPECT_FALSE(s.acquire(dir + "/file", &reason));
  EXPECT_EQ(reason, "Not a directory");
  SingleInstance first, second;
  ASSERT_TRUE(first.acquire(dir, &reason));
  // The reason was last set to "Not a directory", so finding it empty also shows that old text
  // does not survive into a plain refusal.
  EXPECT_FALSE(second.acquire(dir, &reason));
  EXPECT_EQ(reason, "") << "another instance holds it: no fault of the folder";
}

TEST_F(HostFiles, TheLockIsTheMachineFoldersOwnWhateverTheEnvironment) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // Read back from the system instead of using dir, because the current folder is reported with
  // symbolic links resolved.
  const std::string expected = std::filesystem::current_path().string();
  // The cast gives all three elements one type, which the braced list needs; null stands for the
  // variable being unset.
  for (const char* runtime : {"/run/user/1234", "", static_cast<const char*>(nullptr)}) {
    if (runtime) setenv("XDG_RUNTIME_DIR", runtime, 1);
    else unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(machine_folder(), expected) << "XDG_RUNTIME_DIR=" << (runtime ? runtime : "(none)");
  }
  // The current folder belongs to the whole process, and TearDown is about to delete this one.
  std::filesystem::current_path(before);
}

}  // namespace
