// Times libpnmval's checkers against the memory entry, in one process, on
// images it makes in memory:
//
//   feed_bench [--runs N] [--megabytes M] [--judge]
//
// - a plain P2 (max value 255, 70-byte lines) and a binary P5 (max value
//   200, so that every sample is compared) of about M MB (default 100),
//   each checked by pnmval_check_memory and fed to a checker in pieces of
//   64 KiB and of 4 KiB (goals: at least 0.9 and 0.7 times the memory
//   entry's speed);
// - 4,096 64 x 64 P5 images, each checked by pnmval_check_memory and by
//   one reused checker's memory entry (goal: the checker's time per image
//   at most 1.2 times the memory entry's), and fed to it whole (shown);
// - a P5 over a checker's values limit, fed its header and a raster: the
//   bytes of the piece that it used (goal: the header's alone).
//
// Each figure is the median of N rounds (default 7), the compared calls
// alternating, after one unmeasured round. With --judge the status is 1
// when a goal is missed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_rounds.hpp"
#include "pnmval.h"

namespace {

int runs = 7;
bench::goals goals;

using bench::median;
using bench::now;

void require_valid(pnmval_error error, const char* what) {
  if (error != PNMVAL_OK) {
    std::fprintf(stderr, "feed_bench: %s: not valid (%s)\n", what, pnmval_error_name(error));
    std::exit(2);
  }
}

// The median seconds of each of `calls`, alternating round by round.
std::vector<double> time_calls(const std::vector<std::function<void()>>& calls) {
  std::vector<std::vector<double>> seconds(calls.size());
  for (int round = 0; round <= runs; ++round) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      double const start = now();
      calls[i]();
      if (round > 0) {
        seconds[i].push_back(now() - start);
      }
    }
  }
  std::vector<double> medians;
  for (auto const& each : seconds) {
    medians.push_back(median(each));
  }
  return medians;
}

pnmval_error feed_all(pnmval_checker* checker, const std::string& image, std::size_t piece) {
  pnmval_result result;
  std::size_t used = 0;
  for (std::size_t at = 0; at < image.size(); at += piece) {
    std::size_t const size = std::min(piece, image.size() - at);
    if (pnmval_checker_feed(checker, image.data() + at, size, &used, &result) == PNMVAL_DECIDED) {
      return result.error;
    }
  }
  return pnmval_checker_finish(checker, &result);
}

std::string plain_image(std::size_t megabytes) {
  // 17 samples a line of 4 bytes ("255 " and the like) and a line feed.
  std::size_t const lines = megabytes * 1000000 / 68;
  std::string raster;
  raster.reserve(lines * 68);
  std::uint32_t seed = 1;
  for (std::size_t line = 0; line < lines; ++line) {
    for (int i = 0; i < 17; ++i) {
      seed = seed * 1103515245U + 12345U;
      char sample[8];
      std::snprintf(sample, sizeof sample, "%3u", (seed >> 16) % 256U);
      raster += sample;
      raster += i == 16 ? '\n' : ' ';
    }
  }
  return "P2\n17 " + std::to_string(lines) + "\n255\n" + raster;
}

std::string binary_image(std::size_t megabytes, int width, int height_or_zero) {
  int const height = height_or_zero != 0 ? height_or_zero : static_cast<int>(megabytes * 1000000 / 1000);
  std::string image = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n200\n";
  std::size_t const header = image.size();
  image.resize(header + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint32_t seed = 7;
  for (std::size_t i = header; i < image.size(); ++i) {
    seed = seed * 1103515245U + 12345U;
    image[i] = static_cast<char>((seed >> 16) % 201U);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 100;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
      megabytes = static_cast<std::size_t>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--judge") == 0) {
      goals.judge = true;
    } else {
      std::fprintf(stderr, "usage: feed_bench [--runs N] [--megabytes M] [--judge]\n");
      return 2;
    }
  }
  pnmval_checker* const checker = pnmval_checker_new(nullptr);
  if (checker == nullptr) {
    std::perror("feed_bench: pnmval_checker_new");
    return 2;
  }

  std::printf("%-22s %10s %10s %8s %5s\n", "large image, pieces", "mem GB/s", "fed GB/s", "fed/mem", "met");
  struct large {
    const char* name;
    std::string image;
  } const images[] = {{"P2 plain", plain_image(megabytes)}, {"P5 max 200", binary_image(megabytes, 1000, 0)}};
  for (large const& each : images) {
    require_valid(pnmval_check_memory(each.image.data(), each.image.size(), PNMVAL_RULES_STANDARD, nullptr), each.name);
    for (std::size_t const piece : {std::size_t{64} * 1024, std::size_t{4} * 1024}) {
      require_valid(feed_all(checker, each.image, piece), each.name);
      std::vector<double> const seconds = time_calls({
          [&] { pnmval_check_memory(each.image.data(), each.image.size(), PNMVAL_RULES_STANDARD, nullptr); },
          [&] { feed_all(checker, each.image, piece); },
      });
      double const size = static_cast<double>(each.image.size());
      double const ratio = seconds[0] / seconds[1];
      double const goal = piece >= 64 * 1024 ? 0.9 : 0.7;
      char label[64];
      std::snprintf(label, sizeof label, "%s, %zu KiB", each.name, piece / 1024);
      std::printf("%-22s %10.2f %10.2f %8.2f %5s\n", label, size / seconds[0] / 1e9, size / seconds[1] / 1e9, ratio,
                  goals.verdict(ratio >= goal));
    }
  }

  // Small images, each in a block of its own.
  std::vector<std::string> small;
  for (int i = 0; i < 4096; ++i) {
    small.push_back(binary_image(0, 64, 64));
  }
  auto const each_small = [&](const std::function<pnmval_error(const std::string&)>& check) {
    for (std::string const& image : small) {
      require_valid(check(image), "64 x 64");
    }
  };
  std::vector<double> const seconds = time_calls({
      [&] {
        each_small([](const std::string& image) {
          return pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, nullptr);
        });
      },
      [&] {
        each_small([&](const std::string& image) {
          return pnmval_checker_check_memory(checker, image.data(), image.size(), nullptr);
        });
      },
      [&] { each_small([&](const std::string& image) { return feed_all(checker, image, image.size()); }); },
  });
  double const per_image = 1e6 / static_cast<double>(small.size());
  std::printf("\n%-22s %10s %10s %10s %8s %8s %5s\n", "64 x 64 P5, us/image", "memory", "checker", "fed", "chk/mem",
              "fed/mem", "met");
  std::printf("%-22s %10.3f %10.3f %10.3f %8.2f %8.2f %5s\n", "4,096 images", seconds[0] * per_image,
              seconds[1] * per_image, seconds[2] * per_image, seconds[1] / seconds[0], seconds[2] / seconds[0],
              goals.verdict(seconds[1] / seconds[0] <= 1.2));

  // Over a limit: the header's bytes alone used.
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  options.max_values = 1000000;
  pnmval_checker* const limited = pnmval_checker_new(&options);
  std::string const over = binary_image(0, 2000, 2000);
  std::size_t const header = over.find("200\n") + 4;
  std::size_t used = 0;
  pnmval_result result;
  pnmval_feed_state const state = pnmval_checker_feed(limited, over.data(), over.size(), &used, &result);
  std::printf("\n%-22s %10s %10s %5s\n", "over a limit", "header", "used", "met");
  std::printf("%-22s %10zu %10zu %5s   %s\n", "2000 x 2000 P5", header, used,
              goals.verdict(state == PNMVAL_DECIDED && result.error == PNMVAL_ERROR_LIMIT && used == header),
              result.message);
  pnmval_checker_free(limited);
  pnmval_checker_free(checker);
  return goals.missed ? 1 : 0;
}
