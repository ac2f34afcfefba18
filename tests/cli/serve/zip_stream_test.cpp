// The ZIP download of `ombrelt serve`: archives read back in odd pieces and
// checked by Python's zipfile, a ZIP64 one past 4 GiB, and files that are
// missing or change under it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "serve/zip_stream.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

struct FileSpec {
  const char *name;
  std::size_t size;
};

struct ZipCase {
  const char *what;
  std::vector<FileSpec> files;
  std::size_t piece;  // read_at's length for each read
  uint64_t zip64_from = 0xFFFFFFFFu;
};

void PrintTo(const ZipCase &c, std::ostream *os) { *os << c.what; }

const ZipCase CASES[] = {
    {"no files: an archive of its end record alone", {}, 5},
    {"an empty file and small ones with UTF-8 names, 7 bytes a read",
     {{"a_vocals.wav", 0}, {"My s\xC3\xB3ng_bass.wav", 1}, {"\xE6\xAD\x8C_drums.wav", 5000}},
     7},
    {"pieces that straddle headers, contents and the directory",
     {{"x_other.wav", 300001}, {"x_instrumental.wav", 70000}},
     65537},
    {"ZIP64 records for every size and offset",
     {{"a_vocals.wav", 0}, {"a_bass.wav", 10}, {"a_drums.wav", 5000}},
     13,
     0},
    {"ZIP64 records for some: a plain member, a large one, one at a large offset",
     {{"b_vocals.wav", 100}, {"b_bass.wav", 7000}, {"b_drums.wav", 10}},
     1000,
     6000},
};

void write_file(const std::string &path, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &b : bytes) b = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies the archive into path through read_at, `piece` bytes at a time; a
// piece of zeros is skipped (the file is sized first), so that a sparse
// archive stays sparse. With `only`, just the bytes in those ranges.
void copy_out(const ZipStream &zip, const std::string &path, std::size_t piece,
              const std::vector<std::pair<uint64_t, uint64_t>> &only = {}) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(zip.size())), 0);
  std::vector<std::pair<uint64_t, uint64_t>> ranges = only;
  if (ranges.empty()) ranges.push_back({0, zip.size()});
  std::string buffer(piece, '\0');
  for (auto [from, to] : ranges) {
    for (uint64_t at = from; at < to;) {
      std::size_t copied = 0;
      std::string error;
      ASSERT_TRUE(zip.read_at(at, buffer.data(), piece, copied, error)) << error;
      ASSERT_EQ(copied, std::min<uint64_t>(piece, zip.size() - at)) << "at " << at;
      if (buffer.find_first_not_of('\0', 0) < copied) {
        ASSERT_EQ(pwrite(fd, buffer.data(), copied, static_cast<off_t>(at)),
                  static_cast<ssize_t>(copied));
      }
      at += copied;
    }
  }
  close(fd);
}

std::string check_zip(const std::string &archive, const std::vector<ZipEntry> &entries,
                      const std::string &sizes_only = "") {
  std::string command = std::string(OMBRELT_PYTHON) + " -B " + CHECK_ZIP + " '" + archive + "'";
  for (const ZipEntry &e : entries) command += " '" + e.name + "=" + e.path + "'";
  if (!sizes_only.empty()) command += " --sizes-only '" + sizes_only + "'";
  return testing_support::output_of(command + " 2>&1");
}

class ZipCases : public testing::TestWithParam<ZipCase> {};

TEST_P(ZipCases, PythonReadsItBack) {
  const ZipCase &c = GetParam();
  TempDir dir;
  std::vector<ZipEntry> entries;
  unsigned seed = 1;
  for (const FileSpec &f : c.files) {
    entries.push_back({f.name, dir / ("file" + std::to_string(seed))});
    write_file(entries.back().path, f.size, seed++);
  }
  ZipStream zip;
  zip.set_zip64_from(c.zip64_from);
  std::string error;
  ASSERT_TRUE(zip.open(entries, error)) << error;
  copy_out(zip, dir / "all.zip", c.piece);
  EXPECT_EQ(check_zip(dir / "all.zip", entries), "ok\n");

  // Past the end nothing is copied; at the end only what is left.
  char buffer[16];
  std::size_t copied = 99;
  EXPECT_TRUE(zip.read_at(zip.size(), buffer, sizeof buffer, copied, error));
  EXPECT_EQ(copied, 0u);
  EXPECT_TRUE(zip.read_at(zip.size() - 3, buffer, sizeof buffer, copied, error));
  EXPECT_EQ(copied, 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipCases, testing::ValuesIn(CASES));

TEST(ZipStream, MissingFileIsNamedWithTheReason) {
  TempDir dir;
  write_file(dir / "there.wav", 10, 1);
  ZipStream zip;
  std::string error;
  EXPECT_FALSE(zip.open({{"a.wav", dir / "there.wav"}, {"b.wav", dir / "gone.wav"}}, error));
  EXPECT_EQ(error, "cannot read " + (dir / "gone.wav") + ": No such file or directory");
}

// A file that grew or shrank after open() would not match the lengths the
// archive announced: reading its part fails rather than sending other bytes.
TEST(ZipStream, FileThatChangedSizeFailsTheRead) {
  for (const std::size_t now : {std::size_t{99}, std::size_t{101}}) {
    TempDir dir;
    write_file(dir / "a.wav", 100, 1);
    ZipStream zip;
    std::string error;
    ASSERT_TRUE(zip.open({{"a.wav", dir / "a.wav"}}, error)) << error;
    write_file(dir / "a.wav", now, 2);
    std::string buffer(zip.size(), '\0');
    std::size_t copied = 0;
    EXPECT_FALSE(zip.read_at(0, buffer.data(), buffer.size(), copied, error));
    EXPECT_EQ(error, dir / "a.wav" + " changed size since the archive was made (100 bytes then, " +
                         std::to_string(now) + " now)");
  }
}

// A file of 0xFFFFFFFF bytes, the first length a 32-bit field cannot hold,
// and one after it whose offset passes 4 GiB: both go to ZIP64 records.
// Reading 4 GiB for the CRC takes from a few to ten seconds (holes of a
// sparse file are still read as zeros), so it runs only when asked for with
// --gtest_also_run_disabled_tests; the cases above check the same records
// on small files.
TEST(ZipStream, DISABLED_Zip64PastFourGiB) {
  TempDir dir;
  const uint64_t big = 0xFFFFFFFFull;
  {
    int fd = ::open((dir / "big.wav").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(big)), 0);  // sparse: no disk used
    ASSERT_EQ(pwrite(fd, "end", 3, static_cast<off_t>(big - 3)), 3);
    close(fd);
  }
  write_file(dir / "small.wav", 1000, 3);
  const std::vector<ZipEntry> entries = {{"big.wav", dir / "big.wav"},
                                         {"small.wav", dir / "small.wav"}};
  ZipStream zip;
  std::string error;
  ASSERT_TRUE(zip.open(entries, error)) << error;
  EXPECT_GT(zip.size(), big + 1000);
  // The first header, and everything from the big file's last bytes on;
  // the rest is the sparse file's zeros, left as a hole.
  copy_out(zip, dir / "all.zip", 4097, {{0, 4096}, {big - 4096, zip.size()}});
  EXPECT_EQ(check_zip(dir / "all.zip", entries, "big.wav"), "ok\n");
}

}  // namespace
