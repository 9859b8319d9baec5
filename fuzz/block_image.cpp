// The block fuzzer's block from its input: a base and patches over it.
// Built without coverage tracing: its loops write up to 35 KB per input and
// would otherwise trace every byte.
#include <cstring>

#include "harness.h"

namespace fuzz {

void ReadBlock(Reader& in, const uint8_t* live, uint8_t* image) {
  using velmora::kBlockSize;
  const uint8_t base = in.Byte();
  switch (base) {
    case 0: std::memset(image, 0, kBlockSize); break;
    case 1: std::memcpy(image, live, kBlockSize); break;
    case 2: std::memset(image, 0xFF, kBlockSize); break;
    default: {
      uint64_t x = in.U64() | 1;  // xorshift64, never 0
      for (size_t i = 0; i < static_cast<size_t>(kBlockSize); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(image + i, &x, 8);
      }
    }
  }
  for (int patches = in.Byte(); patches > 0 && !in.AtEnd(); --patches) {
    size_t at = (in.Byte() | static_cast<size_t>(in.Byte()) << 8) % kBlockSize;
    const uint8_t control = in.Byte();
    if (control < 0x80) {
      for (int n = control % 32 + 1; n > 0 && at < static_cast<size_t>(kBlockSize); --n) image[at++] = in.Byte();
    } else if (control < 0xC0) {
      const uint8_t fill = in.Byte();
      const size_t n = static_cast<size_t>((control & 0x3F) + 1) * 16;
      const size_t end = at + n < static_cast<size_t>(kBlockSize) ? at + n : kBlockSize;
      std::memset(image + at, fill, end - at);
    } else {
      uint8_t pattern[8];
      for (uint8_t& b : pattern) b = in.Byte();
      const size_t n = static_cast<size_t>((control & 0x3F) + 1) * 64;
      for (size_t k = 0; k < n && at < static_cast<size_t>(kBlockSize); ++k) image[at++] = pattern[k % 8];
    }
  }
}

}  // namespace fuzz
