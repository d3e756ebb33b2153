/*
 * Checks the ways of reading an input file: the whole file under a limit, its first bytes, its
 * size, and parts at offsets through an open handle. The tests write small files into a folder of
 * their own and compare the bytes, the reported length and the kind and text of the error. A whole
 * read refuses a file over its limit, whereas a head read cuts it off and still tells the full
 * length.
 */
#include "base/input_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "odd_files.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using base::InputFault;
using base::InputFileError;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test_folder("zv5_input_file");
    // Clears what a run that ended before its TearDown may have left, so that each test starts
    // with an empty folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Replaces a file of the same name. The stream is a temporary, so the file is flushed and closed
  // before the path is returned for reading.
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path folder_;
};

TEST_F(InputFileTest, ReadsAWholeFileOfAtMostTheLimit) {
  const struct {
    const char* name;
    size_t length;
    size_t limit;
    InputFault fault;
  } rows[] = {
      {"empty", 0, 16, InputFault::kNone},
      {"shorter", 10, 16, InputFault::kNone},
      {"exactly the limit", 16, 16, InputFault::kNone},
      {"one byte more", 17, 16, InputFault::kTooLarge},
      {"limit 0, empty", 0, 0, InputFault::kNone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes(row.length, '\0');
    // A repeating a to z, so that bytes lost or out of order show up as well as a wrong length.
    for (size_t i = 0; i < row.length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const fs::path path = write("f", bytes);
    InputFileError error;
    auto got = base::read_input_file(path, row.limit, &error);
    EXPECT_EQ(error.fault, row.fault);
    if (row.fault == InputFault::kNone) {
      ASSERT_TRUE(got);
      EXPECT_EQ(std::string(got->begin(), got->end()), bytes);
    } else {
      EXPECT_FALSE(got);
      // The fixed 16 fits because the one row that fails has that limit.
      EXPECT_EQ(error.text, "larger than 16 bytes");
    }
  }
}

// The bytes are kept in no more memory than the limit allows, also for a file read in many steps.
TEST_F(InputFileTest, WhatAReadKeepsNeverPassesItsLimit) {
  const size_t length = (size_t(3) << 20) + 5;
  const fs::path path = write("f", std::string(length, 'x'));
  for (size_t limit : {length, length + 10, length + (size_t(1) << 20)}) {
    SCOPED_TRACE(limit);
    auto whole = base::read_input_file(path, limit);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), length);
    // A whole read may reserve one byte more than its limit; the head read below may not.
    EXPECT_LE(whole->capacity(), limit + 1);
    auto head = base::read_input_file_head(path, limit);
    ASSERT_TRUE(head);
    EXPECT_LE(head->capacity(), limit);
  }
}

TEST_F(InputFileTest, AHeadReadTakesTheFirstBytesAndTellsTheLength) {
  const fs::path path = write("f", "0123456789");
  u64 length = 0;
  auto head = base::read_input_file_head(path, 4, &length);
  ASSERT_TRUE(head);
  EXPECT_EQ(std::string(head->begin(), head->end()), "0123");
  // The length is that of the file, 10, although only 4 bytes were read.
  EXPECT_EQ(length, 10u);
  auto all = base::read_input_file_head(path, 100, &length);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 10u);
}

TEST_F(InputFileTest, MissingFilesAreToldFromOtherFaults) {
  InputFileError error;
  EXPECT_FALSE(base::read_input_file(folder_ / "none", 100, &error));
  EXPECT_EQ(error.fault, InputFault::kMissing);
  // The link itself exists, but its target does not, and that counts as missing too.
  fs::create_symlink(folder_ / "none", folder_ / "dangling");
  EXPECT_FALSE(base::read_input_file(folder_ / "dangling", 100, &error));
  EXPECT_EQ(error.fault, InputFault::kMissing);
  write("plain", "x");
  EXPECT_FALSE(base::read_input_file(folder_ / "plain" / "below", 100, &error)) << "a file taken for a folder";
  EXPECT_EQ(error.fault, InputFault::kMissing);
}

// Whatever stands under the name, the read returns at once, takes no memory the file claims, and
// says what it found.
TEST_F(InputFileTest, OddFilesAreRefusedOrReadNoFurtherThanTheLimit) {
  for (const odd_files::Row& row : odd_files::kRows) {
    SCOPED_TRACE(row.name);
    const fs::path path = folder_ / "odd";
    odd_files::make(path, row.kind, "head");
    // Taken once the file is made, so that the cost of making it is not charged to the reads. The
    // two may then raise the peak by less than 16 MiB together.
    const u64 before = odd_files::peak_resident_bytes();
    std::optional<std::vector<u8>> whole, head;
    InputFileError whole_error, head_error;
    u64 length = 0;
    ASSERT_TRUE(odd_files::returns_within(5, path, [&] {
      whole = base::read_input_file(path, 1 << 16, &whole_error);
      head = base::read_input_file_head(path, 1 << 16, &length, &head_error);
    })) << "the read waited";
    EXPECT_LT(odd_files::peak_resident_bytes(), before + (u64(16) << 20));
    EXPECT_FALSE(whole);
    InputFileError size_error;
    const std::optional<u64> size = base::input_file_size(path, &size_error);
    // The sparse file is the one kind accepted as a regular file: its size is told and its head is
    // read up to 1 << 16 = 65536 bytes, and only the whole read fails, for length. The other kinds
    // are refused by all three calls.
    if (row.kind == odd_files::Kind::kSparse) {
      EXPECT_EQ(size, odd_files::kSparseLength);
      EXPECT_EQ(whole_error.fault, InputFault::kTooLarge);
      EXPECT_EQ(whole_error.text, "larger than 65536 bytes");
      ASSERT_TRUE(head);
      EXPECT_EQ(head->size(), size_t(1) << 16);
      EXPECT_EQ(std::string(head->begin(), head->begin() + 4), "head");
      EXPECT_EQ(length, odd_files::kSparseLength);
    } else {
      EXPECT_EQ(whole_error.fault, InputFault::kNotRegular);
      EXPECT_NE(whole_error.text.find(row.reason), std::string::npos) << whole_error.text;
      EXPECT_NE(whole_error.text.find("not a regular file"), std::string::npos) << whole_error.text;
      EXPECT_FALSE(head);
      EXPECT_EQ(head_error.fault, InputFault::kNotRegular);
      EXPECT_FALSE(size);
      EXPECT_EQ(size_error.text, whole_error.text);
    }
    // The next kind is made under the same name.
    fs::remove(path);
  }
}

TEST_F(InputFileTest, PartsAtOffsets) {
  const fs::path path = write("f", "0123456789");
  auto file = base::InputFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  char out[8] = {};
  // 6 + 4 = 10 ends exactly at the end of the file, the last range that can be read in full.
  EXPECT_TRUE(file->read_exact(6, out, 4));
  EXPECT_EQ(std::string(out, 4), "6789");
  InputFileError error;
  // 8 + 4 = 12 passes the 10 bytes. read_exact treats that as a fault, while read_some below gives
  // the 2 bytes there are.
  EXPECT_FALSE(file->read_exact(8, out, 4, &error)) << "past the end";
  EXPECT_EQ(error.fault, InputFault::kUnreadable);
  auto some = file->read_some(8, out, 4);
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, 2u);
  // The open file goes with the move, and the new owner can read from the start again.
  base::InputFile moved = std::move(*file);
  EXPECT_TRUE(moved.read_exact(0, out, 1));
  EXPECT_EQ(out[0], '0');
}

}  // namespace
