// The batch engine's count of the bytes a run has read (pnmval's progress
// line shows it a second): in every way of reading, at one thread and at
// four, the files read to their end count each of their bytes once, small
// and large ones, whether the ring reads them, the library or the threads.
//
//   ctest -L batch        or        ./tests/engine_bytes_test
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/reader.hpp"
#include "temp_dir.hpp"

namespace {

// A valid P5 image of `size` bytes (a header and a row of samples).
std::string p5_of_size(std::size_t size) {
  for (std::size_t width = size; width > 0; --width) {
    std::string const header = "P5\n" + std::to_string(width) + " 1\n255\n";
    if (header.size() + width == size) {
      return header + std::string(width, '\x11');
    }
  }
  return {};
}

TEST(EngineBytes, EachByteOfEachFileCountedOnce) {
  TempDir const dir("engine-bytes");
  // Around the ring's first read (16 KiB and the byte after it) and the
  // library's block (128 KiB), and over the mebibyte from which a file's
  // bytes are counted as it is decided.
  std::vector<std::string> names;
  std::uint64_t want = 0;
  for (std::size_t size : {std::size_t{13}, std::size_t{16385}, std::size_t{16386}, std::size_t{131072},
                           std::size_t{300000}, std::size_t{3} << 20}) {
    std::string const image = size == 13 ? std::string("P2 1 1 255 7\n") : p5_of_size(size);
    ASSERT_EQ(image.size(), size);
    std::string const path = dir.write(std::to_string(size) + ".pgm", image);
    for (int copy = 0; copy < 5; ++copy) {
      names.push_back(path);
      want += size;
    }
  }
  for (const char* way : {"plain", "threads", "uring"}) {
    ::setenv("PNMVAL_READ", way, 1);
    engine::Settings settings;
    char why[512] = "";
    bool const chosen = engine::choose_read_way(&settings.way, why, sizeof why);
    ::unsetenv("PNMVAL_READ");
    if (!chosen) {
      ASSERT_STREQ(way, "uring") << why;  // io_uring refused here: the other ways are tested
      continue;
    }
    for (unsigned threads : {1U, 4U}) {
      SCOPED_TRACE(std::string("PNMVAL_READ=") + way + ", " + std::to_string(threads) + " threads");
      settings.threads = threads;
      engine::Engine run(settings);
      ASSERT_TRUE(run.ready());
      for (const std::string& name : names) {
        ASSERT_NE(run.next_slot(name, true, true), nullptr);
        run.added();
      }
      run.end_names();
      std::size_t valid = 0;
      pnmval_result results[64];
      while (!run.drained()) {
        std::size_t const got = run.take(results, 64, 30000);
        ASSERT_NE(got, 0U) << "no result within 30 s";
        for (std::size_t i = 0; i < got; ++i) {
          valid += results[i].valid != 0 ? 1 : 0;
        }
      }
      EXPECT_EQ(valid, names.size());
      EXPECT_EQ(run.bytes_read(), want);
    }
  }
}

}  // namespace
