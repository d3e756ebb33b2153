// The scene reader's file opening: a plain file, its gzip-compressed form on disk under the name
// with ".gz" added (a path too long for that ending is not retried), and modes other than "rb"
// passed through.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine3d/runengine.h"

namespace {

using namespace e3d;

// Each test writes its own files to a temporary directory, opens them through runengine_OpenFile
// and compares the bytes read back. The process id in the directory's name keeps test processes
// running at once apart, and teardown removes the directory with its contents.
class FileOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("e3d_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Closes `f` itself, so the caller must pass a non-null stream and not use it afterwards.
  static std::string read_all(FILE* f) {
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
  }

  // A failed ASSERT_NE returns from this helper only; the calling test carries on with the failure
  // recorded.
  static void write_gzip(const std::string& to, const std::string& text) {
    gzFile gz = gzopen(to.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, text.data(), unsigned(text.size()));
    gzclose(gz);
  }

  std::filesystem::path dir_;
};

TEST_F(FileOpen, PlainGzipAndGzipUnderTheLongerNameAllReadFromTheStart) {
  std::string big(5000, 'x');
  // 1024 % 26 is 10, so the second block starts at 'k', and a repeated or swapped block would
  // change the text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);  // several 1024-byte blocks
  { std::ofstream(path("plain.ase")) << "*3DSMAX_ASCIIEXPORT 200"; }
  write_gzip(path("packed.ase"), big);
  write_gzip(path("only.ase.gz"), "*SCENE {");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"plain.ase", "*3DSMAX_ASCIIEXPORT 200"}, {"packed.ase", big}, {"only.ase", "*SCENE {"}};
  for (const auto& c : cases) {
    FILE* f = runengine_OpenFile(path(c.name).c_str(), "rb");
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(read_all(f), c.text) << c.name;
  }
  EXPECT_EQ(runengine_OpenFile(path("none.ase").c_str(), "rb"), nullptr);
  EXPECT_EQ(runengine_OpenFile(path("none.ase").c_str(), "r"), nullptr) << "other modes: the plain open";
}

TEST_F(FileOpen, APathOf253CharactersOrMoreIsNotRetriedWithGz) {
  const std::string base = path("");
  // `base` ends with the separator, so a 40-character base gets 213 letters.
  std::string name(253 - base.size(), 'n');
  ASSERT_EQ((base + name).size(), 253u);
  ASSERT_LT((base + name).size() + 3, 260u);
  // The compressed file does exist, so the null below comes from the path's length.
  write_gzip(base + name + ".gz", "found");
  EXPECT_EQ(runengine_OpenFile((base + name).c_str(), "rb"), nullptr);
  // One letter fewer gives 252 characters, the longest path still retried.
  const std::string shorter = name.substr(1);
  write_gzip(base + shorter + ".gz", "found");
  FILE* f = runengine_OpenFile((base + shorter).c_str(), "rb");
  ASSERT_NE(f, nullptr) << "252 characters: retried";
  EXPECT_EQ(read_all(f), "found");
}

}  // namespace
