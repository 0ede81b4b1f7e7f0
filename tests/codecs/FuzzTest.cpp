// Feeds each decoder thousands of damaged inputs (mutated samples made here, and garbage) from
// fixed seeds. Every input must either decode or raise ECodecError. Inputs sit right before an
// inaccessible page, so a read past the end of a buffer crashes the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <cstdio>
#include <functional>
#include <random>
#include <zlib.h>

#include "CodecSamples.h"
#include "FuzzSupport.h"
#include "PictureCodecs.h"

namespace kivo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A namespace-scope object, so InstallCrashReport runs during static initialization, before gtest
// starts any test.
const struct TCrashReporter {
  TCrashReporter() { InstallCrashReport(); }
} crashReporter;

// Returns a damaged copy of sample after one to four edits drawn from rng, so a fixed seed always
// yields the same inputs. Rounds stop early once the buffer is empty, since most edits index into
// it.
Bytes Mutate(const Bytes& sample, std::mt19937& rng) {
  Bytes b = sample;
  // An index in [0, n); n == 0 gives 0, so no modulo by zero happens.
  auto pick = [&](std::size_t n) { return n ? std::size_t(rng() % n) : 0; };
  const int rounds = 1 + int(rng() % 4);
  for (int r = 0; r < rounds && !b.empty(); ++r) {
    // Eight edit kinds; the eighth goes to the default branch.
    switch (rng() % 8) {
      case 0:  // flip one bit
        b[pick(b.size())] ^= std::uint8_t(1u << (rng() % 8));
        break;
      case 1:  // random byte
        b[pick(b.size())] = std::uint8_t(rng());
        break;
      case 2: {  // extreme values into a run of bytes (sizes, counts, lengths)
        const std::size_t at = pick(b.size());
        const std::uint8_t v = (rng() & 1) ? 0xFF : 0x00;
        // Covers 1 to 4 bytes starting at at, clipped at the end: at = 10 with pick(4) = 2 sets
        // bytes 10, 11 and 12.
        for (std::size_t i = at; i < std::min(b.size(), at + 1 + pick(4)); ++i) b[i] = v;
        break;
      }
      case 3:  // truncate
        // pick gives 0 to size-1, so at least one byte is cut; the buffer may end up empty, which
        // ends the rounds.
        b.resize(pick(b.size()));
        break;
      case 4: {  // remove a span
        // n is at least 1 and never reaches past the end, so the erased range is always valid.
        const std::size_t at = pick(b.size()), n = std::min(b.size() - at, 1 + pick(64));
        b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
        break;
      }
      case 5: {  // duplicate a span
        const std::size_t at = pick(b.size()), n = std::min(b.size() - at, 1 + pick(64));
        // Copied out first because insert may reallocate b and invalidate the iterators into it.
        const Bytes span(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
        // The insertion point is 0 to size-1, so the copy never lands after the last byte.
        b.insert(b.begin() + std::ptrdiff_t(pick(b.size())), span.begin(), span.end());
        break;
      }
      case 6: {  // insert random bytes
        Bytes junk(1 + pick(32));
        for (auto& c : junk) c = std::uint8_t(rng());
        b.insert(b.begin() + std::ptrdiff_t(pick(b.size())), junk.begin(), junk.end());
        break;
      }
      default:  // header damage: the first 64 bytes hold most sizes and counts
        b[pick(std::min<std::size_t>(b.size(), 64))] = std::uint8_t(rng());
        break;
    }
  }
  return b;
}

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths.
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
// Writes v big-endian, most significant byte first.
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

// Gives every whole chunk of a PNG a correct checksum, so that damage reaches past the CRC check.
Bytes FixPngCrcs(Bytes b) {
  // Skips the 8-byte PNG signature. Each chunk is length(4), type(4), data, CRC(4), and the CRC
  // covers type and data. A 13-byte chunk at 8 has its CRC at 29, and the next chunk starts at 33.
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t length = Be32(&b[at]);
    // Stops at the first chunk whose declared length runs past the buffer and leaves the rest
    // untouched. The loop condition keeps the subtraction from going below zero.
    if (length > b.size() - at - 12) break;
    PutBe32(&b[at + 8 + length], std::uint32_t(crc32(0, &b[at + 4], uInt(length + 4))));
    at += 12 + length;
  }
  return b;
}

// Damages the uncompressed rows of a PNG (filter bytes, lengths) and packs them again.
Bytes MutatePngRows(const Bytes& png, std::mt19937& rng) {
  // Only the first IDAT chunk is rebuilt. Every other byte is copied as it stands.
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = Be32(&png[at]);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      // Inflates into at most 1 MiB. If that fails, for example because the rows are larger or the
      // chunk alone is not a complete zlib stream, the PNG comes back unchanged.
      Bytes raw(1 << 20);
      uLongf rawSize = uLongf(raw.size());
      if (uncompress(raw.data(), &rawSize, &png[at + 8], length) != Z_OK) return png;
      raw.resize(rawSize);
      // Mutate works on the inflated rows, so filter bytes and row lengths get damaged while the
      // zlib stream itself stays well-formed.
      const Bytes damaged = Mutate(raw, rng);
      // compressBound is the largest output compress can produce for this input.
      Bytes packed(compressBound(uLong(damaged.size())) + 16);
      uLongf packedSize = uLongf(packed.size());
      compress(packed.data(), &packedSize, damaged.data(), uLong(damaged.size()));
      packed.resize(packedSize);
      // Rebuilt in this order: the bytes before the chunk, the new length and type, the packed
      // data, four placeholder CRC bytes, then everything after the old chunk. FixPngCrcs then
      // fills in every CRC.
      Bytes out(png.begin(), png.begin() + std::ptrdiff_t(at));
      out.resize(out.size() + 8);
      PutBe32(&out[at], std::uint32_t(packed.size()));
      std::memcpy(&out[at + 4], "IDAT", 4);
      out.insert(out.end(), packed.begin(), packed.end());
      out.resize(out.size() + 4);
      out.insert(out.end(), png.begin() + std::ptrdiff_t(at + 12 + length), png.end());
      return FixPngCrcs(out);
    }
    at += 12 + length;
  }
  return png;
}

// One decoder under test: how to run it, the undamaged inputs it must accept, and how to damage
// them.
struct TFuzzTarget {
  const char* Name;
  // Must either return or throw ECodecError. It may also check its result with gtest assertions.
  std::function<void(const std::uint8_t*, std::size_t)> Decode;
  std::function<std::vector<Bytes>()> Samples;
  Bytes Signature;  // garbage inputs get it in front half of the time
  // Turns one sample into one damaged input using the test's generator. It defaults to the generic
  // Mutate.
  std::function<Bytes(const Bytes&, std::mt19937&)> Damage = Mutate;
};

// The picture must be non-empty, and its pixel storage must hold exactly Stride() times Height
// bytes. A failed ASSERT returns only from this function, so the test picks up the failure through
// HasFatalFailure.
void CheckPicture(const TPixelBuffer& p) {
  ASSERT_GT(p.Width, 0);
  ASSERT_GT(p.Height, 0);
  ASSERT_EQ(p.Bits.size(), p.Stride() * std::size_t(p.Height));
}

// Returns the five targets in the order of test parameters 0 to 4. Both the test body and the name
// generator index it, so the order must stay fixed.
std::vector<TFuzzTarget> Targets() {
  const TPixelBuffer small = PatternPicture(21, 14, 24);
  const TPixelBuffer alpha = PatternPicture(9, 11, 32);
  return {
      {"Bmp", [](const std::uint8_t* d, std::size_t n) { CheckPicture(DecodeBmp(d, n)); },
       [=] {
         std::vector<Bytes> s = {EncodeBmp(small)};
         // A hand-built 4-bit palette layout with negative height, meaning rows are stored
         // top-down, and one value per pixel: 7 × 5 = 35.
         TBmpLayout p;
         p.Width = 7;
         p.Height = -5;
         p.BitCount = 4;
         p.Palette.assign(16, 0x123456);
         for (int i = 0; i < 35; ++i) p.Values.push_back(std::uint32_t(i % 16));
         s.push_back(BuildBmp(p));
         // A 32-bit layout with compression 3 (bitfields), a 124-byte header and explicit masks,
         // with 6 × 4 = 24 pixel values.
         TBmpLayout q;
         q.Width = 6;
         q.Height = 4;
         q.BitCount = 32;
         q.Compression = 3;
         q.HeaderSize = 124;
         q.Masks[0] = 0xFF0000; q.Masks[1] = 0xFF00; q.Masks[2] = 0xFF; q.Masks[3] = 0xFF000000;
         for (int i = 0; i < 24; ++i) q.Values.push_back(std::uint32_t(i) * 0x01020304u);
         s.push_back(BuildBmp(q));
         return s;
       },
       Bytes{'B', 'M'}},
      {"Dib", [](const std::uint8_t* d, std::size_t n) { CheckPicture(DecodeDib(d, n)); },
       [=] {
         // Drops the 14-byte BMP file header, so the sample starts at the info header. The
         // signature below is that header's size, 40, stored little-endian.
         const Bytes bmp = EncodeBmp(small);
         return std::vector<Bytes>{Bytes(bmp.begin() + 14, bmp.end())};
       },
       Bytes{40, 0, 0, 0}},
      {"Jpeg", [](const std::uint8_t* d, std::size_t n) { CheckPicture(DecodeJpeg(d, n)); },
       [=] {
         // Four JPEG variants: quality 75, RGB with the third option set, greyscale, and CMYK made
         // from the alpha picture.
         return std::vector<Bytes>{EncodeJpeg(small, TJpegOptions{75}), EncodeJpeg(small, TJpegOptions{90, TJpegColour::Rgb, true}),
                                   EncodeJpeg(small, TJpegOptions{85, TJpegColour::Grey}),
                                   EncodeJpeg(alpha, TJpegOptions{85, TJpegColour::Cmyk})};
       },
       Bytes{0xFF, 0xD8, 0xFF}},
      {"Png", [](const std::uint8_t* d, std::size_t n) { CheckPicture(DecodePng(d, n)); },
       [=] {
         // PNG samples cover the alpha picture plus RGB, palette and grey layouts, each with
         // different option flags.
         return std::vector<Bytes>{EncodePng(alpha), EncodePng(small, TPngOptions{TPngLayout::Rgb, true, true}),
                                   EncodePng(PatternPicture(5, 5, 24), TPngOptions{TPngLayout::Palette, false, false}),
                                   EncodePng(small, TPngOptions{TPngLayout::Grey, false, true})};
       },
       Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
       [](const Bytes& png, std::mt19937& rng) {
         // Damage is split three ways: a raw mutation that can leave CRCs wrong, a mutation with
         // the CRCs repaired, and damage inside the compressed rows.
         switch (rng() % 3) {
           case 0: return Mutate(png, rng);
           case 1: return FixPngCrcs(Mutate(png, rng));
           default: return MutatePngRows(png, rng);
         }
       }},
      {"Gif",
       [](const std::uint8_t* d, std::size_t n) {
         // Each frame must carry one palette index per pixel, and the last frame must compose into
         // a valid picture.
         const TGifPicture g = DecodeGif(d, n);
         for (const TGifFrame& f : g.Frames) ASSERT_EQ(f.Indices.size(), std::size_t(f.Width) * std::size_t(f.Height));
         if (!g.Frames.empty()) CheckPicture(ComposeGifFrame(g, g.FrameCount() - 1));
       },
       [] {
         // A second sample with exactly two frames and LoopCount set to -1.
         TGifPicture two = SampleGif();
         two.Frames.resize(2);
         two.LoopCount = -1;
         return std::vector<Bytes>{EncodeGif(SampleGif()), EncodeGif(two)};
       },
       Bytes{'G', 'I', 'F', '8', '9', 'a'}},
  };
}

class Fuzz : public ::testing::TestWithParam<int> {};

TEST_P(Fuzz, EveryInputDecodesOrRaisesTheCodecError) {
  // A fresh target list, indexed by the test parameter.
  const TFuzzTarget target = Targets()[std::size_t(GetParam())];
  const std::vector<Bytes> samples = target.Samples();
  // Seeded per parameter, so each decoder gets its own sequence and a failing input comes back on
  // rerun.
  std::mt19937 rng(0xC0DEC + unsigned(GetParam()));
  int decoded = 0, refused = 0;
  // Runs one input. A return counts as decoded, and ECodecError with a message counts as refused.
  // Any other std::exception fails the test.
  auto feed = [&](const Bytes& input, const char* kind, int n) {
    // Places the input right before an unreadable page, so any read past its end faults.
    const TGuardedCopy copy(input);
    // Records which input is being decoded in gCurrentInput before the decoder runs; snprintf cuts
    // the text to the buffer.
    std::snprintf(gCurrentInput, sizeof(gCurrentInput), "%s %s input %d (%zu bytes)", target.Name, kind, n, input.size());
    try {
      target.Decode(copy.Data(), copy.Size());
      ++decoded;
    } catch (const ECodecError& e) {
      ASSERT_FALSE(e.Message().empty());
      ++refused;
    } catch (const std::exception& e) {
      FAIL() << kind << " input " << n << " raised another exception: " << e.what();
    }
  };
  {
    // asked of the memory manager, not by a read that faults: under QEMU's user-mode emulator Wine
    // takes a fault that SEH catches for an illegal instruction
    const TGuardedCopy probe(samples[0]);
    // The byte just after the input must be PAGE_NOACCESS. The region holding the first byte must
    // be read-write and reach at least to the last byte.
    MEMORY_BASIC_INFORMATION after{}, first{};
    ASSERT_EQ(::VirtualQuery(probe.Data() + probe.Size(), &after, sizeof(after)), sizeof(after));
    ASSERT_EQ(after.Protect, DWORD(PAGE_NOACCESS)) << "the byte after an input must be unreadable";
    ASSERT_EQ(::VirtualQuery(probe.Data(), &first, sizeof(first)), sizeof(first));
    ASSERT_EQ(first.Protect, DWORD(PAGE_READWRITE));
    ASSERT_GE(static_cast<const BYTE*>(first.BaseAddress) + first.RegionSize, probe.Data() + probe.Size())
        << "the whole input must be readable";
  }
  // Undamaged samples run first and must all decode; otherwise refusals of damaged ones would
  // prove little.
  for (const Bytes& s : samples) feed(s, "sample", 0);
  ASSERT_EQ(decoded, int(samples.size())) << "the undamaged samples must decode";
  // 2400 damaged inputs per decoder, split over its samples: 3 BMP samples give 800 each, and 4
  // PNG samples give 600 each.
  const int mutations = 2400 / int(samples.size());
  for (const Bytes& s : samples)
    for (int i = 0; i < mutations; ++i) {
      feed(target.Damage(s, rng), "mutated", i);
      // Stops at the first fatal failure, including one raised inside CheckPicture.
      if (HasFatalFailure()) return;
    }
  for (int i = 0; i < 300; ++i) {
    // Garbage of 0 to 2999 random bytes. Odd-numbered inputs get the format signature in front, so
    // they look like the format at first.
    Bytes junk(rng() % 3000);
    for (auto& c : junk) c = std::uint8_t(rng());
    if (i % 2) junk.insert(junk.begin(), target.Signature.begin(), target.Signature.end());
    feed(junk, "garbage", i);
    if (HasFatalFailure()) return;
  }
  // Both outcomes must have happened: otherwise the inputs did not exercise the decoder.
  EXPECT_GT(decoded, int(samples.size()));
  // More than 100 refusals are required out of the damaged and garbage inputs.
  EXPECT_GT(refused, 100);
  std::printf("%s: %d decoded, %d refused\n", target.Name, decoded, refused);
}

// Parameters 0 to 4 match the five targets, and each instance is named after its target's Name.
INSTANTIATE_TEST_SUITE_P(Decoders, Fuzz, ::testing::Range(0, 5),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(Targets()[std::size_t(i.param)].Name); });

}  // namespace
}  // namespace kivo::test
