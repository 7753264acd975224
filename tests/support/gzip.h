// gzip streams for tests that serve compressed replies, compression bombs
// included, without holding the uncompressed text.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tolvarent::testing {

// The gzip stream of `count` copies of the byte `fill`.
inline std::string gzipRepeated(char fill, std::size_t count) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string in(1 << 20, fill);
  std::string out;
  char buf[1 << 16];
  std::size_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = left < in.size() ? left : in.size();
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace tolvarent::testing
