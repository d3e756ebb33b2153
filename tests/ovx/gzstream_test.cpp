// The gzip reader against members written by Python's gzip module, by gzip(1) and by hand.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ovx/res/gzstream.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::data_path;
using restest::read_file;

std::vector<u8> drain(GzStream* s, size_t chunk) {
  std::vector<u8> out;
  std::vector<u8> buf(chunk);
  for (;;) {
    long n = gzstream_read(s, buf.data(), buf.size());
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

TEST(GzStream, MembersFromPythonGzipAndGzipToolDecodeToTheirPayload) {
  for (const char* name : {"plain", "named", "fields", "tool"}) {
    const std::string gz = data_path(std::string("gzip/") + name + ".gz");
    const std::vector<u8> expected = read_file(data_path(std::string("gzip/") + name + ".out"));
    for (size_t chunk : {size_t(1), size_t(4096), size_t(1 << 20)}) {
      GzStream* f = gzstream_open(gz.c_str(), "rb");
      ASSERT_NE(f, nullptr) << name;
      EXPECT_EQ(drain(f, chunk), expected) << name << " from the file, chunks of " << chunk;
      char c;
      EXPECT_EQ(gzstream_read(f, &c, 1), 0) << "past the end: 0 again";
      EXPECT_EQ(gzstream_close(f), 0);
      const std::vector<u8> bytes = read_file(gz);
      GzStream* m = gzstream_openmem(bytes.data(), bytes.size());
      ASSERT_NE(m, nullptr) << name;
      EXPECT_EQ(drain(m, chunk), expected) << name << " from memory, chunks of " << chunk;
      gzstream_close(m);
    }
  }
}

TEST(GzStream, EmptyPayloadAndZeroByteReads) {
  const std::vector<u8> bytes = read_file(data_path("gzip/empty.gz"));
  GzStream* s = gzstream_openmem(bytes.data(), bytes.size());
  ASSERT_NE(s, nullptr);
  char c;
  EXPECT_EQ(gzstream_read(s, &c, 0), 0);
  EXPECT_EQ(gzstream_read(s, &c, 1), 0);
  gzstream_close(s);
}

TEST(GzStream, HeadersThatAreRefused) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  };
  const std::vector<Case> cases = {
      {"method other than deflate", {31, 139, 7, 0, 0, 0, 0, 0, 0, 0, 3, 0}},
      {"reserved flag bit", {31, 139, 8, 0x20, 0, 0, 0, 0, 0, 0, 3, 0}},
      {"wrong magic", {31, 140, 8, 0, 0, 0, 0, 0, 0, 0, 3, 0}},
      {"ends inside the fixed header", {31, 139, 8, 0, 0, 0}},
      {"ends inside the extra field", {31, 139, 8, 4, 0, 0, 0, 0, 0, 0, 44, 1, 1, 2, 3}},
      {"ends inside the name", {31, 139, 8, 8, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
      {"nothing at all", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(gzstream_openmem(c.bytes.data(), c.bytes.size()), nullptr) << c.what;
  EXPECT_EQ(gzstream_open("/nonexistent/file.gz", "rb"), nullptr);
  errno = 0;
  EXPECT_EQ(gzstream_read(nullptr, nullptr, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(gzstream_close(nullptr), -1);
}

TEST(GzStream, TruncatedDeflateDataReportsZero) {
  std::vector<u8> bytes = read_file(data_path("gzip/plain.gz"));
  bytes.resize(bytes.size() / 2);
  GzStream* s = gzstream_openmem(bytes.data(), bytes.size());
  ASSERT_NE(s, nullptr);
  std::vector<u8> buf(1 << 20);
  EXPECT_EQ(gzstream_read(s, buf.data(), buf.size()), 0) << "the input ends before the deflate data";
  gzstream_close(s);
}

TEST(GzStream, HeaderReaderSkipsExactlyTheExtraField) {
  // FEXTRA of 300 bytes (length bytes 44, 1), then the first byte after the header.
  const u8 head[] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 0, 44, 1};
  std::vector<u8> h(sizeof head + 300 + 1, 0xEE);
  std::copy(std::begin(head), std::end(head), h.begin());
  h.back() = 0x5A;
  struct Reader {
    const std::vector<u8>* v;
    size_t at;
  } r{&h, 0};
  auto next = [](void* c) -> int {
    auto* rd = static_cast<Reader*>(c);
    return rd->at < rd->v->size() ? (*rd->v)[rd->at++] : -1;
  };
  ASSERT_EQ(gzstream_readheader(next, &r), 1);
  EXPECT_EQ(r.at, h.size() - 1);
}

// A member whose trailer is missing ends with its deflate data: the last bytes of input may hold
// more output than one read takes, and the reads after the input is used up still give it all.
TEST(GzStream, AMemberWithoutItsTrailerIsReadToItsEnd) {
  // Payloads of lengths whose last code ends in the member's last byte (found with zlib's own
  // inflate), and one whose does not.
  for (size_t length : {size_t(2011), size_t(2025), size_t(2144), size_t(6000)}) {
    std::vector<u8> payload(length);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = u8("long runs compress well "[i % 24] + (i / 2000));
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<u8> member = {31, 139, 8, 0, 0, 0, 0, 0, 0, 3};
    const size_t head = member.size();
    member.resize(head + deflateBound(&z, uLong(payload.size())));
    z.next_in = payload.data();
    z.avail_in = uInt(payload.size());
    z.next_out = member.data() + head;
    z.avail_out = uInt(member.size() - head);
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    member.resize(head + z.total_out);
    deflateEnd(&z);
    // Named per process: several test runs may share the machine's temporary folder.
    const std::string path = ::testing::TempDir() + "/no_trailer_" + std::to_string(getpid()) + ".gz";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(member.data()), std::streamsize(member.size()));
    }
    // Every read size up to a little over the longest match, so that some read ends inside the
    // last one.
    for (size_t chunk = 1; chunk <= 300; ++chunk) {
      GzStream* m = gzstream_openmem(member.data(), member.size());
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(drain(m, chunk), payload) << length << " bytes from memory, reads of " << chunk;
      gzstream_close(m);
      GzStream* f = gzstream_open(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(drain(f, chunk), payload) << length << " bytes from the file, reads of " << chunk;
      gzstream_close(f);
    }
    std::remove(path.c_str());
  }
}

}  // namespace
