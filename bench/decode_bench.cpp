// libpnmval's decoding against memcpy, its own check and the readers users
// pick instead, in one process, in memory: stb_image
// (stbi_load_from_memory, stbi_load_16_from_memory) and OpenCV's
// cv::imdecode (IMREAD_UNCHANGED), each where the build found it.
//
//   decode_bench [--megabytes N] [--runs N] [--judge] [--kernel NAME]
//
// Each image is made here, in memory: random samples, plain rasters in
// lines under 70 bytes (P1 as digits without separators). Large: about N MB
// (default 100) of raster per format; small: 64 x 64. Every figure is the
// median of the runs (default 3), after one unmeasured run; the calls
// alternate within a run. Columns: milliseconds (large) or nanoseconds
// (small) of memcpy over the image's bytes, of pnmval_check_memory, of
// pnmval_decode_memory into memory allocated and touched beforehand, and
// of each peer (into its own allocation, as it works); "dec/memcpy" is
// memcpy's time over the decoding's (goals: 0.8 for P5 and P6, 0.6 for
// 16-bit P5), "GB/s" the decoding's input bytes a second (goal for plain
// rasters: 2), "out GB/s" its output for P4 (goal: 4), "x peer" the fastest
// peer's time over the decoding's (goals: 4 on binary rasters, 7 on plain
// ones; on 64 x 64 binary images faster than stb_image). A peer that
// cannot read a format shows "-"; one the build left out is named first.
// With --judge a missed goal makes the status 1. With --kernel every check
// of the process uses the kernel of that name (use_kernel; avx2 for the
// figures of an AVX2 machine on an AVX-512 one), and the name is printed.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_rounds.hpp"
#include "kernels/kernel.hpp"
#include "pnmval.h"

#if PNMVAL_BENCH_STB
extern "C" {
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* channels_in_file,
                                     int desired_channels);
unsigned short* stbi_load_16_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* channels_in_file,
                                         int desired_channels);
void stbi_image_free(void* retval_from_stbi_load);
}
#endif
#if PNMVAL_BENCH_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

int runs = 3;
bench::goals goals;

struct format_case {
  const char* name;
  int format;
  int max_value;
};

const format_case formats[] = {
    {"P5", 5, 255}, {"P6", 6, 255}, {"P5 16-bit", 5, 65535}, {"P4", 4, 1}, {"P1", 1, 1}, {"P2", 2, 255}, {"P3", 3, 255},
};

// About the raster bytes of a row of `width` pixels.
std::size_t row_bytes_of(const format_case& kind, int width) {
  std::size_t const channels = kind.format == 3 || kind.format == 6 ? 3 : 1;
  auto const pixels = static_cast<std::size_t>(width);
  if (kind.format == 4) {
    return (pixels + 7) / 8;
  }
  if (kind.format >= 5) {
    return pixels * channels * (kind.max_value > 255 ? 2 : 1);
  }
  return kind.format == 1 ? pixels + pixels / 69 + 1 : pixels * channels * 4;  // "123 "
}

// An image of `width` x `height` random pixels.
std::string make_image(const format_case& kind, int width, int height, std::mt19937_64& random) {
  std::size_t const channels = kind.format == 3 || kind.format == 6 ? 3 : 1;
  std::size_t const sample_bytes = kind.max_value > 255 ? 2 : 1;
  std::size_t const row_bytes = row_bytes_of(kind, width);
  char header[64];
  if (kind.format == 1 || kind.format == 4) {
    std::snprintf(header, sizeof header, "P%d\n%d %d\n", kind.format, width, height);
  } else {
    std::snprintf(header, sizeof header, "P%d\n%d %d\n%d\n", kind.format, width, height, kind.max_value);
  }
  std::string image = header;
  std::uniform_int_distribution<int> value(0, kind.max_value);
  std::size_t const count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels;
  if (kind.format == 4) {
    for (std::size_t i = 0; i < row_bytes * static_cast<std::size_t>(height); ++i) {
      image += static_cast<char>(random());
    }
  } else if (kind.format >= 5) {
    for (std::size_t i = 0; i < count; ++i) {
      int const sample = value(random);
      if (sample_bytes == 2) {
        image += static_cast<char>(sample >> 8);
      }
      image += static_cast<char>(sample & 0xFF);
    }
  } else {
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
      std::string const token =
          kind.format == 1 ? std::string(1, random() & 1 ? '1' : '0') : std::to_string(value(random));
      std::size_t const separator = kind.format == 1 ? 0 : 1;
      if (line.size() + token.size() + separator + 1 > 70) {
        image += line + "\n";
        line.clear();
      }
      if (!line.empty() && separator != 0) {
        line += ' ';
      }
      line += token;
    }
    image += line + "\n";
  }
  return image;
}

struct timed {
  std::string name;
  std::function<bool()> call;  // false: the call failed
  std::vector<double> times = {};
};

// The medians of `calls`, alternating, after one unmeasured run; a failed
// call's median is negative.
std::vector<double> medians(std::vector<timed>& calls) {
  for (int run = 0; run <= runs; ++run) {
    for (timed& call : calls) {
      double const start = bench::now();
      bool const ok = call.call();
      double const took = bench::now() - start;
      if (run > 0) {
        call.times.push_back(ok ? took : -1);
      }
    }
  }
  std::vector<double> out;
  for (timed& call : calls) {
    out.push_back(*std::min_element(call.times.begin(), call.times.end()) < 0 ? -1 : bench::median(call.times));
  }
  return out;
}

std::string shown(double seconds, double scale) {
  if (seconds < 0) {
    return "-";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds * scale);
  return text;
}

// The rows of one size: large (milliseconds) or 64 x 64 (nanoseconds,
// each call repeated `repeat` times).
void bench_size(bool large, std::size_t megabytes) {
  std::mt19937_64 random(20270101);
  double const scale = large ? 1e3 : 1e9;
  int const repeat = large ? 1 : 20000;
  std::printf("\n%s images, %s per call\n", large ? (std::to_string(megabytes) + " MB").c_str() : "64 x 64",
              large ? "ms" : "ns");
  std::printf("%-10s %10s %9s %9s %9s %9s %9s %10s %7s %8s %7s %4s\n", "format", "bytes", "memcpy", "check", "decode",
              "stb", "opencv", "dec/memcpy", "GB/s", "out GB/s", "x peer", "met");
  for (format_case const& kind : formats) {
    int const width = large ? 10000 : 64;
    int const height = large ? static_cast<int>(megabytes * 1000000 / row_bytes_of(kind, width)) : 64;
    std::string const bytes = make_image(kind, width, height, random);
    pnmval_result result;
    if (pnmval_check_memory(bytes.data(), bytes.size(), PNMVAL_RULES_STANDARD, &result) != PNMVAL_OK) {
      std::fprintf(stderr, "decode_bench: the %s image is invalid: %s\n", kind.name, result.message);
      std::exit(2);
    }
    pnmval_output output;
    pnmval_output_init(&output, nullptr, 0, 0);
    output.prepare = [](pnmval_output*, const pnmval_image_info*) { return 0; };
    pnmval_decode_memory(bytes.data(), bytes.size(), PNMVAL_RULES_STANDARD, &output, &result);
    std::uint64_t const out_size = pnmval_image_size(&output.image, 0);
    std::vector<unsigned char> pixels(out_size, 1);
    std::vector<unsigned char> copy(bytes.size(), 1);
    pnmval_output_init(&output, pixels.data(), pixels.size(), 0);
    std::vector<timed> calls;
    calls.push_back({"memcpy", [&] {
                       for (int i = 0; i < repeat; ++i) {
                         std::memcpy(copy.data(), bytes.data(), bytes.size());
                         asm volatile("" ::"r"(copy.data()) : "memory");
                       }
                       return true;
                     }});
    calls.push_back({"check", [&] {
                       bool ok = true;
                       for (int i = 0; i < repeat; ++i) {
                         ok &= pnmval_check_memory(bytes.data(), bytes.size(), PNMVAL_RULES_STANDARD, &result) ==
                               PNMVAL_OK;
                       }
                       return ok;
                     }});
    calls.push_back({"decode", [&] {
                       bool ok = true;
                       for (int i = 0; i < repeat; ++i) {
                         ok &= pnmval_decode_memory(bytes.data(), bytes.size(), PNMVAL_RULES_STANDARD, &output,
                                                    &result) == PNMVAL_OK;
                       }
                       return ok;
                     }});
    auto const* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    int const size = static_cast<int>(bytes.size());
#if PNMVAL_BENCH_STB
    calls.push_back({"stb", [&] {
                       if (kind.format < 5) {
                         return false;  // stb_image reads no plain format and no P4
                       }
                       for (int i = 0; i < repeat; ++i) {
                         int x = 0;
                         int y = 0;
                         int n = 0;
                         void* const read =
                             kind.max_value > 255
                                 ? static_cast<void*>(stbi_load_16_from_memory(data, size, &x, &y, &n, 0))
                                 : stbi_load_from_memory(data, size, &x, &y, &n, 0);
                         if (read == nullptr) {
                           return false;
                         }
                         stbi_image_free(read);
                       }
                       return true;
                     }});
#else
    calls.push_back({"stb", [] { return false; }});
#endif
#if PNMVAL_BENCH_OPENCV
    calls.push_back({"opencv", [&] {
                       for (int i = 0; i < repeat; ++i) {
                         cv::Mat const read = cv::imdecode(cv::Mat(1, size, CV_8U, const_cast<unsigned char*>(data)),
                                                           cv::IMREAD_UNCHANGED);
                         if (read.empty()) {
                           return false;
                         }
                       }
                       return true;
                     }});
#else
    calls.push_back({"opencv", [] { return false; }});
#endif
    std::vector<double> t = medians(calls);
    for (double& each : t) {
      each = each < 0 ? each : each / repeat;
    }
    double const memcpy_time = t[0];
    double const decode_time = t[2];
    double best_peer = -1;
    for (double const peer : {t[3], t[4]}) {
      if (peer >= 0 && (best_peer < 0 || peer < best_peer)) {
        best_peer = peer;
      }
    }
    double const ratio = memcpy_time / decode_time;
    double const input_speed = static_cast<double>(bytes.size()) / decode_time / 1e9;
    double const output_speed = static_cast<double>(out_size) / decode_time / 1e9;
    double const over_peer = best_peer < 0 ? -1 : best_peer / decode_time;
    bool met = true;
    if (large) {
      bool const plain = kind.format <= 3;
      if (kind.format == 5 || kind.format == 6) {
        met &= ratio >= (kind.max_value > 255 ? 0.6 : 0.8);
      }
      if (kind.format == 4) {
        met &= output_speed >= 4;
      }
      if (plain) {
        met &= input_speed >= 2;
      }
      met &= over_peer < 0 || over_peer >= (plain ? 7 : 4);
    } else if (kind.format >= 4 && t[3] >= 0) {
      met &= decode_time < t[3];
    }
    char ratio_text[16];
    char speed_text[16];
    char out_text[16];
    char peer_text[16];
    std::snprintf(ratio_text, sizeof ratio_text, "%.2f", ratio);
    std::snprintf(speed_text, sizeof speed_text, "%.2f", input_speed);
    std::snprintf(out_text, sizeof out_text, "%.2f", output_speed);
    std::snprintf(peer_text, sizeof peer_text, over_peer < 0 ? "-" : "%.1f", over_peer);
    std::printf("%-10s %10zu %9s %9s %9s %9s %9s %10s %7s %8s %7s %4s\n", kind.name, bytes.size(),
                shown(t[0], scale).c_str(), shown(t[1], scale).c_str(), shown(t[2], scale).c_str(),
                shown(t[3], scale).c_str(), shown(t[4], scale).c_str(), ratio_text, speed_text, out_text, peer_text,
                goals.verdict(met));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 100;
  for (int i = 1; i < argc; ++i) {
    std::string const argument = argv[i];
    if (argument == "--megabytes" && i + 1 < argc) {
      megabytes = static_cast<std::size_t>(std::atoi(argv[++i]));
    } else if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--judge") {
      goals.judge = true;
    } else if (argument == "--kernel" && i + 1 < argc) {
      const pnmval_internal::kernel* const named = pnmval_internal::kernel_named(argv[++i]);
      if (named == nullptr || !pnmval_internal::use_kernel(*named)) {
        std::fprintf(stderr, "decode_bench: no kernel %s on this machine\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: decode_bench [--megabytes N] [--runs N] [--judge] [--kernel NAME]\n");
      return 2;
    }
  }
  std::printf("kernel: %s\n", pnmval_internal::kernel_in_use().name);
#if !PNMVAL_BENCH_STB
  std::printf("left out: stb_image (the build found no stb/stb_image.h: Debian's libstb-dev)\n");
#endif
#if !PNMVAL_BENCH_OPENCV
  std::printf("left out: OpenCV (the build found no imgcodecs: Debian's libopencv-imgcodecs-dev)\n");
#endif
  bench_size(true, megabytes);
  bench_size(false, megabytes);
  return goals.missed ? 1 : 0;
}
