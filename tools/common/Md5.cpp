/*
 * Computes an MD5 digest of byte data in pieces. Init sets the starting state. Update queues input
 * in buffer_ and runs Transform on each full 64-byte block, keeping a running bit count in bits_.
 * Final pads the data, appends that count and writes the 16 digest bytes. Text renders them as
 * hex, and Of hashes one buffer in a single call.
 */
#include "Md5.h"

#include <cstring>

namespace kivo {

namespace {

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Every n passed in comes from kShift, which holds values from 4 to 23, so neither shift reaches
// 32, where shifting a 32-bit value is undefined.
inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void CMd5::Init() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bits_ = 0;
  std::memset(buffer_, 0, sizeof(buffer_));
  std::memset(digest_, 0, sizeof(digest_));
}

void CMd5::Transform(const std::uint8_t block[64]) {
  std::uint32_t m[16];
  // Reads the block as 16 little-endian words: bytes 01 02 03 04 give 0x04030201.
  for (int i = 0; i < 16; ++i)
    m[i] = std::uint32_t(block[i * 4]) | (std::uint32_t(block[i * 4 + 1]) << 8) |
           (std::uint32_t(block[i * 4 + 2]) << 16) | (std::uint32_t(block[i * 4 + 3]) << 24);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Each quarter of the 64 steps has its own mix function and word order; for example, step 17
  // reads word (5*17+1)%16 = 6 and step 33 reads (3*33+5)%16 = 8.
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void CMd5::Update(const void* data, std::size_t length) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  // The bytes already waiting in buffer_ follow from the bit count: after 200 bytes bits_ is 1600,
  // and 1600/8 mod 64 gives 8.
  std::size_t used = static_cast<std::size_t>((bits_ >> 3) & 63);
  bits_ += static_cast<std::uint64_t>(length) << 3;
  while (length > 0) {
    const std::size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(buffer_ + used, p, take);
    used += take;
    p += take;
    length -= take;
    if (used == 64) {
      Transform(buffer_);
      used = 0;
    }
  }
}

void CMd5::Final() {
  std::uint8_t length[8];
  // The length is captured before padding because the Updates below add to bits_; it is written as
  // eight little-endian bytes.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits_ >> (8 * i));
  const std::size_t used = static_cast<std::size_t>((bits_ >> 3) & 63);
  static const std::uint8_t kPadding[64] = {0x80};
  // Pads so the data ends 8 bytes short of a block boundary: with 55 bytes waiting, one 0x80 byte
  // is added; with 56, a full 64 bytes (0x80 then zeros); the length then fills the last block.
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  Update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest_[i * 4 + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
}

std::string CMd5::Text() const {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // High nibble first, so byte 0x3c gives "3c" and the text is always 32 characters.
  for (std::uint8_t b : digest_) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string CMd5::Of(const void* data, std::size_t length) {
  CMd5 md5;
  md5.Update(data, length);
  md5.Final();
  return md5.Text();
}

}  // namespace kivo
