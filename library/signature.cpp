// What a file that is not a Netpbm image looks like, from its first bytes:
// the signatures that other formats open with. A Netpbm image opens with
// "P" and a digit 1 to 6, which none of these is, so a name is only ever
// given for bytes that the checker refuses at their magic number or first
// line.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "pnmval.h"

using namespace std::string_view_literals;

namespace {

struct signature {
  std::string_view bytes;  // at the start of the file
  std::size_t offset;      // where `also` stands, when it is not empty
  std::string_view also;
  const char* name;
};

// The first that matches names the file: longer signatures that share a
// start with a shorter one come first.
constexpr signature signatures[] = {
    // PNG's first four: a check fed a piece at a time decides at the "\r"
    // that ends them as a token.
    {"\x89PNG"sv, 0, ""sv, "PNG"},
    {"\xff\xd8\xff"sv, 0, ""sv, "JPEG"},
    {"GIF87a"sv, 0, ""sv, "GIF"},
    {"GIF89a"sv, 0, ""sv, "GIF"},
    {"BM"sv, 0, ""sv, "BMP"},
    {"II*\0"sv, 0, ""sv, "TIFF"},
    {"MM\0*"sv, 0, ""sv, "TIFF"},
    {"RIFF"sv, 8, "WEBP"sv, "WebP"},
    {"\x1f\x8b"sv, 0, ""sv, "gzip"},
    {"PK\x03\x04"sv, 0, ""sv, "zip"},
    {"PK\x05\x06"sv, 0, ""sv, "zip"},
    {"%PDF-"sv, 0, ""sv, "PDF"},
    {"%!PS"sv, 0, ""sv, "PostScript"},
    {"BZh"sv, 0, ""sv, "bzip2"},
    {"\xfd"
     "7zXZ\0"sv,
     0, ""sv, "xz"},
    {"\x28\xb5\x2f\xfd"sv, 0, ""sv, "zstd"},
    {"qoif"sv, 0, ""sv, "QOI"},
    {"\xff\x0a"sv, 0, ""sv, "JPEG XL"},
    {"\0\0\0\x0cJXL \r\n\x87\n"sv, 0, ""sv, "JPEG XL"},
    {"\0\0\0\x0cjP  \r\n\x87\n"sv, 0, ""sv, "JPEG 2000"},
    // The Netpbm family's formats that are not PBM, PGM or PPM.
    {"P7\n"sv, 0, ""sv, "PAM"},
    {"PF\n"sv, 0, ""sv, "PFM"},
    {"Pf\n"sv, 0, ""sv, "PFM"},
};

bool starts_with(const unsigned char* data, std::size_t size, std::size_t offset, std::string_view bytes) {
  return offset <= size && size - offset >= bytes.size() && std::memcmp(data + offset, bytes.data(), bytes.size()) == 0;
}

}  // namespace

extern "C" {

const char* pnmval_signature_name(const void* data, size_t size) {
  if (data == nullptr) {
    return nullptr;
  }
  auto const* const bytes = static_cast<const unsigned char*>(data);
  for (signature const& known : signatures) {
    if (starts_with(bytes, size, 0, known.bytes) &&
        (known.also.empty() || starts_with(bytes, size, known.offset, known.also))) {
      return known.name;
    }
  }
  return nullptr;
}

}  // extern "C"
