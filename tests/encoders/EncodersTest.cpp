// The encoder files as a user's program meets them: lame.ax registered with the real regsvr32, the
// Xvid compressor installed into the system folder with its registry values, both found the way
// the recorders find them, and what they make played back by Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <vfw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "AviWriter.h"
#include "EncoderGraphs.h"
#include "LameEnc.h"
#include "TestSupport.h"
#include "XvidVfw.h"

using namespace kivo;
using namespace kivo::test;

namespace {

// The program folder the encoder files are delivered in.
std::wstring ProgramDir() { return ModuleDir() + L"program\\"; }

// The suite registers lame.ax and installs the Xvid codec once for all its tests. SetUp then stops
// each test at its first assertion when either step failed, so a failed install reads as one named
// cause instead of scattered failures further on.
class Encoders : public ::testing::Test {
 protected:
  // COM is set up multithreaded before anything is registered or bound, and it stays set up until
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Regsvr32Register answers 0 on success, the same value the tests below compare with 0u.
    RegisterOk = Regsvr32Register(LamePath()) == 0;
    // Clears what an earlier run may have left in the system folder and registry, so InstallXvid
    // always starts from nothing.
    RemoveXvid();
    InstallError = InstallXvid(ProgramDir());
  }
  // Undoes both installs. The registration test unregisters lame.ax and registers it again, so it
  // is present here as SetUpTestSuite left it.
  static void TearDownTestSuite() {
    Regsvr32Unregister(LamePath());
    RemoveXvid();
    ::CoUninitialize();
  }
  // An ASSERT that fails in SetUp skips the test body.
  void SetUp() override {
    ASSERT_TRUE(RegisterOk) << "regsvr32 lame.ax";
    ASSERT_EQ(InstallError, "") << "installing the Xvid codec";
  }
  static std::wstring LamePath() { return ProgramDir() + L"lame.ax"; }
  // Static so that the static suite hooks and every test's SetUp share the two results.
  static inline bool RegisterOk = false;
  static inline std::string InstallError;
};

// Checks the server keys, the audio compressor category and the recorders' moniker. It then shows
// that a real regsvr32 unregistration removes all three, and registers the file again.
TEST_F(Encoders, LameIsRegisteredAsTheAudioCompressorTheRecordersName) {
  EXPECT_EQ(CheckServerKeys(CLSID_LameAudioEncoder, kLameFilterName, LamePath()), "");
  auto listed = FindListedFilter(CLSID_AudioCompressorCategory, CLSID_LameAudioEncoder);
  ASSERT_TRUE(listed) << "listed among the audio compressors";
  EXPECT_EQ(listed->Name, kLameFilterName);
  // The recorders keep the filter as this display name.
  TComPtr<IBaseFilter> filter = BindLame();
  ASSERT_TRUE(filter) << "the recorders' moniker binds";
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_LameAudioEncoder);
  // Releases the bound filter before its server is unregistered.
  filter.Reset();

  ASSERT_EQ(Regsvr32Unregister(LamePath()), 0u);
  EXPECT_FALSE(KeyExists(L"CLSID\\" + GuidText(CLSID_LameAudioEncoder)));
  EXPECT_FALSE(FindListedFilter(CLSID_AudioCompressorCategory, CLSID_LameAudioEncoder));
  EXPECT_FALSE(BindLame()) << "gone with its registration";
  // Registers again so the later tests and TearDownTestSuite find lame.ax as the suite set it up.
  ASSERT_EQ(Regsvr32Register(LamePath()), 0u);
  EXPECT_TRUE(BindLame());
}

// QueryAccept is expected to pass 8 to 96 kHz, one or two channels, 8 or 16 bits, also in an
// extensible format block. It is expected to refuse 24 bits, three channels, 4000 Hz and 384000
// Hz.
TEST_F(Encoders, LameTakesPcmItCanEncodeOnly) {
  TComPtr<IBaseFilter> filter = BindLame();
  ASSERT_TRUE(filter);
  TComPtr<IPin> input = FindPinOf(filter.Get(), PINDIR_INPUT);
  ASSERT_TRUE(input);
  struct TCase {
    TToneFormat Format;
    bool Extensible;
    bool Accepted;
  } cases[] = {
      {{44100, 2, 16}, false, true}, {{48000, 1, 16}, false, true}, {{8000, 1, 8}, false, true},
      {{96000, 2, 16}, false, true}, {{22050, 2, 16}, true, true},  {{44100, 2, 24}, false, false},
      {{44100, 3, 16}, false, false}, {{4000, 1, 16}, false, false}, {{384000, 2, 16}, false, false},
  };
  // The result is compared as a bool, so any answer other than S_OK counts as a refusal.
  for (const TCase& c : cases) {
    TBCMediaType type;
    MakePcmType(type.Type, c.Format, c.Extensible);
    EXPECT_EQ(input->QueryAccept(&type.Type) == S_OK, c.Accepted)
        << c.Format.Rate << " Hz, " << c.Format.Channels << " channels, " << c.Format.Bits << " bits";
  }
  TBCMediaType floatType;
  MakePcmType(floatType.Type, {44100, 2, 32});
  // The format block is a WAVEFORMATEX, so changing only the tag turns the 32-bit PCM type into
  // floating-point sound with the same layout.
  reinterpret_cast<WAVEFORMATEX*>(floatType.Type.pbFormat)->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  EXPECT_NE(input->QueryAccept(&floatType.Type), S_OK) << "floating-point sound";
  TBCMediaType shortFormat;
  MakePcmType(shortFormat.Type, {44100, 2, 16});
  // Eight bytes reach only through nSamplesPerSec, so the filter has to refuse the type rather
  // than read the fields after it.
  shortFormat.Type.cbFormat = 8;
  EXPECT_NE(input->QueryAccept(&shortFormat.Type), S_OK) << "a format block too short to read";
}

// MpegVersion holds the header's version bits: 3 (MPEG-1) at 44.1 kHz and at 96 kHz input, 2 at
// 22050 Hz, and 0 (MPEG-2.5) at 8000 Hz. 96 kHz input is expected to come back at 48000 Hz. Kbps
// is the constant rate used to time the file from its size.
TEST_F(Encoders, LameTurnsAToneIntoAnMp3FileThatPlaysBackAsThatTone) {
  struct TCase {
    TToneFormat Format;
    double Hz;
    int MpegVersion;
    DWORD OutRate;
    DWORD Kbps;
  } cases[] = {
      {{44100, 2, 16}, 1000, 3, 44100, 128},
      {{22050, 1, 16}, 440, 2, 22050, 32},
      {{8000, 1, 8}, 300, 0, 8000, 16},
      {{96000, 2, 16}, 2000, 3, 48000, 128},
  };
  const double seconds = 2.0;
  for (const TCase& c : cases) {
    // Labels every failure inside the loop with the case's format.
    SCOPED_TRACE(std::to_string(c.Format.Rate) + " Hz " + std::to_string(c.Format.Channels) + " channels " +
                 std::to_string(c.Format.Bits) + " bits");
    const std::wstring path = TempFilePath(L"tone" + std::to_wstring(c.Format.Rate), L".mp3");
    ::DeleteFileW(path.c_str());
    {
      // The recording lives in an inner scope that ends before the file is read back.
      TMp3Recording rec(MakeToneSource(c.Format, c.Hz, seconds), path);
      ASSERT_EQ(rec.Error, "");
      ASSERT_EQ(RunToCompletion(rec.G, 30000), "");
    }
    const std::vector<BYTE> file = ReadFileBytes(path);
    EXPECT_EQ(Mp3Version(file), c.MpegVersion) << "the file starts with a Layer III frame of the right version";
    // A constant bit rate: the size says the length (give or take the encoder's delay and last frame).
    const double fileSeconds = double(file.size()) * 8 / (c.Kbps * 1000);
    EXPECT_NEAR(fileSeconds, seconds, 0.25) << file.size() << " bytes";

    TDecoded decoded = Decode(path, false, true);
    ASSERT_EQ(decoded.Error, "");
    EXPECT_EQ(decoded.Rate, c.OutRate);
    EXPECT_EQ(decoded.Channels, c.Format.Channels);
    ASSERT_GT(decoded.Rate, 0u);
    // Sound holds only the first channel, so its size over Rate gives seconds whatever the channel
    // count. For example, 44100 samples at 22050 Hz give 2.0 seconds.
    EXPECT_NEAR(double(decoded.Sound.size()) / decoded.Rate, seconds, 0.25);
    // The tolerance is 2% of the tone, so the 1000 Hz case passes from 980 to 1020 Hz.
    EXPECT_NEAR(ToneFrequency(decoded.Sound, decoded.Rate), c.Hz, c.Hz * 0.02);
    ::DeleteFileW(path.c_str());
  }
}

// The recorder stops its graph without an end of stream, and a graph may run again: each recording
// is a file of whole frames from its first byte.
TEST_F(Encoders, LameRecordingsStoppedOrRunAgainArePlayableFromTheirStart) {
  // Both recordings write to the same path, so the stopped one replaces the first one's file.
  const std::wstring path = TempFilePath(L"again", L".mp3");
  {
    TMp3Recording rec(MakeToneSource({44100, 2, 16}, 1000, 1.0), path);
    ASSERT_EQ(rec.Error, "");
    ASSERT_EQ(RunToCompletion(rec.G, 30000), "");
    const std::vector<BYTE> first = ReadFileBytes(path);
    ASSERT_EQ(Mp3Version(first), 3);
    // Runs the same graph a second time after it has completed once.
    ASSERT_EQ(RunToCompletion(rec.G, 30000), "");
    // Identical bytes show that the second run rewrites the file from its first byte instead of
    // appending to it.
    EXPECT_EQ(ReadFileBytes(path), first) << "the second run writes the same file again";
  }
  {
    // A 60-second tone from a live source that is stopped long before its end.
    TMp3Recording rec(MakeToneSource({44100, 2, 16}, 1000, 60.0, true), path);
    ASSERT_EQ(rec.Error, "");
    ASSERT_EQ(rec.G.Control->Run(), S_OK);
    // the live source's sound is encoded as it comes: under an emulator more slowly than it comes
    ::Sleep(Slackened(1500));
    // Stop without an end of stream, as the recorder stops.
    ASSERT_EQ(rec.G.Control->Stop(), S_OK);
  }
  const std::vector<BYTE> stopped = ReadFileBytes(path);
  EXPECT_EQ(Mp3Version(stopped), 3);
  TDecoded decoded = Decode(path, false, true);
  ASSERT_EQ(decoded.Error, "");
  ASSERT_EQ(decoded.Rate, 44100u);
  // More than Rate / 2, that is 22050 samples or half a second.
  EXPECT_GT(decoded.Sound.size(), decoded.Rate / 2) << "the sound until the stop";
  EXPECT_NEAR(ToneFrequency(decoded.Sound, decoded.Rate), 1000, 20);
  ::DeleteFileW(path.c_str());
}

TEST_F(Encoders, XvidIsAVideoCompressorOfTheSystemNamedXvid) {
  auto listed = FindXvidCompressor();
  ASSERT_TRUE(listed) << "a video compressor named ...xvid...";
  EXPECT_EQ(listed->Name, kXvidDescription);

  // Opens the compressor by its FOURCC, through the registry values that InstallXvid wrote.
  HIC hic = ::ICOpen(ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  ICINFO info{};
  // ICGetInfo answers the number of bytes it filled in, here the whole ICINFO.
  EXPECT_EQ(::ICGetInfo(hic, &info, sizeof(info)), LRESULT(sizeof(info)));
  EXPECT_STREQ(info.szDescription, kXvidDescription);
  EXPECT_EQ(info.fccHandler, mmioFOURCC('X', 'V', 'I', 'D'));

  // Accepted: 24- or 32-bit RGB at 320 x 240 or 640 x 480, also top-down (negative height).
  // Refused: an odd width or height, 16 or 8 bits, 8 x 8, a width of 8192, and input that is
  // already compressed.
  struct TCase {
    LONG Width, Height;
    WORD Bits;
    DWORD Compression;
    bool Accepted;
  } cases[] = {
      {320, 240, 24, BI_RGB, true},   {640, 480, 32, BI_RGB, true},  {320, -240, 24, BI_RGB, true},
      {321, 240, 24, BI_RGB, false},  {320, 241, 24, BI_RGB, false}, {320, 240, 16, BI_RGB, false},
      {320, 240, 8, BI_RGB, false},   {8, 8, 24, BI_RGB, false},     {8192, 240, 24, BI_RGB, false},
      {320, 240, 24, mmioFOURCC('X', 'V', 'I', 'D'), false},
  };
  for (const TCase& c : cases) {
    BITMAPINFO in{};
    in.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    in.bmiHeader.biWidth = c.Width;
    in.bmiHeader.biHeight = c.Height;
    in.bmiHeader.biPlanes = 1;
    in.bmiHeader.biBitCount = c.Bits;
    in.bmiHeader.biCompression = c.Compression;
    // A null output format asks only whether the input can be compressed at all.
    EXPECT_EQ(ICCompressQuery(hic, &in, nullptr) == ICERR_OK, c.Accepted)
        << c.Width << " x " << c.Height << ", " << c.Bits << " bits";
  }

  BITMAPINFO in{};
  in.bmiHeader = {sizeof(BITMAPINFOHEADER), 320, 240, 1, 24, BI_RGB, 320 * 240 * 3, 0, 0, 0, 0};
  // An answer of just a BITMAPINFOHEADER means no extra format bytes, so the BITMAPINFO on the
  // stack can hold the output format.
  EXPECT_EQ(ICCompressGetFormatSize(hic, &in), LRESULT(sizeof(BITMAPINFOHEADER)));
  BITMAPINFO out{};
  ASSERT_EQ(ICCompressGetFormat(hic, &in, &out), ICERR_OK);
  EXPECT_EQ(out.bmiHeader.biCompression, mmioFOURCC('X', 'V', 'I', 'D'));
  EXPECT_EQ(out.bmiHeader.biWidth, 320);
  EXPECT_EQ(out.bmiHeader.biHeight, 240);
  // The worst-case frame size is at least the raw frame, 320 * 240 * 3 = 230400 bytes.
  EXPECT_GE(DWORD(ICCompressGetSize(hic, &in, &out)), DWORD(320 * 240 * 3));
  EXPECT_EQ(ICCompressQuery(hic, &in, &out), ICERR_OK);
  BITMAPINFO other = out;
  other.bmiHeader.biWidth = 160;
  EXPECT_NE(ICCompressQuery(hic, &in, &other), ICERR_OK) << "an output of another size";
  // The handle compresses only, so it refuses to decompress even its own output.
  EXPECT_NE(ICDecompressQuery(hic, &out, nullptr), ICERR_OK) << "a compressor only";

  DWORD dwICValue = 0;
  EXPECT_EQ(ICGetDefaultQuality(hic), kXvidDefaultQuality);
  EXPECT_EQ(ICGetDefaultKeyFrameRate(hic), kXvidDefaultKeyInterval);
  DWORD quality = 0;
  // Qualities range from 0 to 10000, so 10001 is refused.
  EXPECT_EQ(::ICSendMessage(hic, ICM_SETQUALITY, 5000, 0), ICERR_OK);
  EXPECT_EQ(::ICSendMessage(hic, ICM_GETQUALITY, DWORD_PTR(&quality), 0), ICERR_OK);
  EXPECT_EQ(quality, 5000u);
  EXPECT_NE(::ICSendMessage(hic, ICM_SETQUALITY, 10001, 0), ICERR_OK);
  // The settings go out as a state block and come back.
  const LRESULT stateSize = ICGetStateSize(hic);
  ASSERT_GT(stateSize, 0);
  std::vector<BYTE> state(static_cast<std::size_t>(stateSize));
  EXPECT_EQ(ICGetState(hic, state.data(), DWORD(state.size())), ICERR_OK);
  EXPECT_EQ(::ICSendMessage(hic, ICM_SETQUALITY, 7000, 0), ICERR_OK);
  EXPECT_EQ(ICSetState(hic, state.data(), DWORD(state.size())), stateSize);
  EXPECT_EQ(::ICSendMessage(hic, ICM_GETQUALITY, DWORD_PTR(&quality), 0), ICERR_OK);
  EXPECT_EQ(quality, 5000u);
  std::vector<BYTE> garbage(state.size(), 0xEE);
  EXPECT_EQ(ICSetState(hic, garbage.data(), DWORD(garbage.size())), 0) << "a block that is not ours";
  EXPECT_EQ(::ICClose(hic), ICERR_OK);
}

// Compresses pictures through the compression manager the way a capture program does, key frames
// where asked.
TEST_F(Encoders, XvidCompressesFramesWithKeyFramesWhereAsked) {
  HIC hic = ::ICOpen(ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  const int w = 320, h = 240;
  BITMAPINFO in{};
  // FrameBytes gives the padded 24-bit frame. A row of 320 * 3 = 960 bytes needs no padding, so
  // the frame is 230400 bytes.
  in.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, DWORD(FrameBytes(w, h)), 0, 0, 0, 0};
  BITMAPINFO out{};
  ASSERT_EQ(ICCompressGetFormat(hic, &in, &out), ICERR_OK);
  // The output buffer is sized for the worst case that ICCompressGetSize reports.
  std::vector<BYTE> compressed(std::size_t(ICCompressGetSize(hic, &in, &out)));
  ASSERT_EQ(ICCompressBegin(hic, &in, &out), ICERR_OK);
  std::vector<BYTE> picture(FrameBytes(w, h));
  std::vector<bool> keys;
  std::vector<DWORD> sizes;
  for (int frame = 0; frame < 12; ++frame) {
    DrawTestPicture(picture.data(), w, h, frame);
    DWORD flags = 0, ckid = 0;
    // A key frame is asked for on frame 7 only. The expected pattern has key frames just at 0 and
    // 7.
    const DWORD askKey = frame == 7 ? ICCOMPRESS_KEYFRAME : 0;
    // ICCompress writes the frame's byte count into out.bmiHeader.biSizeImage and its key-frame
    // mark into flags.
    ASSERT_EQ(ICCompress(hic, askKey, &out.bmiHeader, compressed.data(), &in.bmiHeader, picture.data(), &ckid, &flags,
                         frame, 0, 0, nullptr, nullptr),
              ICERR_OK);
    keys.push_back((flags & AVIIF_KEYFRAME) != 0);
    sizes.push_back(out.bmiHeader.biSizeImage);
    EXPECT_GT(out.bmiHeader.biSizeImage, 0u);
    EXPECT_LT(out.bmiHeader.biSizeImage, compressed.size());
  }
  EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, false, false, false, true, false, false, false, false}));
  EXPECT_LT(sizes[1], sizes[0]) << "a predicted frame is smaller than the key frame before it";

  // A new begin starts with a key frame again, and keeps the key frame rate a program sets.
  ICCOMPRESSFRAMES frames{};
  // 25 frames a second with a key rate of 3 should give key frames at 0, 3 and 6 after the next
  // begin.
  frames.dwRate = 25;
  frames.dwScale = 1;
  frames.lKeyRate = 3;
  frames.lQuality = -1;
  ASSERT_EQ(::ICSendMessage(hic, ICM_COMPRESS_FRAMES_INFO, DWORD_PTR(&frames), sizeof(frames)), ICERR_OK);
  ASSERT_EQ(ICCompressBegin(hic, &in, &out), ICERR_OK);
  DWORD flags = 0;
  keys.clear();
  for (int frame = 0; frame < 7; ++frame) {
    // Every frame is the same last picture, so the key frames follow from the key rate alone and
    // not from changes in the content.
    ASSERT_EQ(ICCompress(hic, 0, &out.bmiHeader, compressed.data(), &in.bmiHeader, picture.data(), nullptr, &flags,
                         frame, 0, 0, nullptr, nullptr),
              ICERR_OK);
    keys.push_back((flags & AVIIF_KEYFRAME) != 0);
  }
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, false, true}));

  // The quality a frame asks for: 0 is what callers that know nothing of quality pass (Wine's AVI
  // Compressor does), so it gets the compressor's own quality, like ICQUALITY_DEFAULT.
  auto keyFrameBytes = [&](DWORD quality) {
    // Each call forces a key frame of the same picture, so the only difference between the sizes
    // is the quality argument.
    EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, &out.bmiHeader, compressed.data(), &in.bmiHeader, picture.data(),
                         nullptr, &flags, 1, 0, quality, nullptr, nullptr),
              ICERR_OK);
    return out.bmiHeader.biSizeImage;
  };
  // ICQUALITY_DEFAULT is -1, passed here as a DWORD.
  const DWORD unset = keyFrameBytes(0), byDefault = keyFrameBytes(DWORD(ICQUALITY_DEFAULT));
  const DWORD coarse = keyFrameBytes(1), fine = keyFrameBytes(10000);
  EXPECT_EQ(unset, byDefault);
  EXPECT_LT(coarse * 2, byDefault) << "the coarsest quality takes far fewer bytes";
  EXPECT_GT(fine, byDefault) << "the finest takes more";
  EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
  EXPECT_EQ(::ICClose(hic), ICERR_OK);
}

// MP3 for a multiplexer: the audio type with its wave format, and times in 100 ns units that run on
// without gaps. (Wine's AVI multiplexer takes no sound at all, so the grabber stands in for it.)
TEST_F(Encoders, LameGivesAMultiplexerMp3AudioWithItsTimes) {
  const double seconds = 1.5;
  TGraph g;
  // 48 kHz stereo is expected to be encoded as MPEG-1 at 128 kbit/s.
  TComPtr<IBaseFilter> tone = MakeToneSource({48000, 2, 16}, 1000, seconds), lame = BindLame(), grabber, null;
  ASSERT_TRUE(tone && lame);
  struct TSink : TGrabberCallback {
    struct TPiece {
      std::vector<BYTE> Bytes;
      REFERENCE_TIME Start = -1, Stop = -1;
    };
    TRecordLog<TPiece> Pieces;
    // Copies each sample's payload along with its start and stop times, so the pieces can be
    // checked after the run.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
      BYTE* data = nullptr;
      TPiece p;
      if (SUCCEEDED(sample->GetPointer(&data))) p.Bytes.assign(data, data + sample->GetActualDataLength());
      sample->GetTime(&p.Start, &p.Stop);
      Pieces.Add(std::move(p));
      return S_OK;
    }
  } sink;
  // The grabber takes the MP3 subtype, so LAME has to connect with its compressed output.
  ASSERT_EQ(MakeAudioGrabber(grabber, null, &sink, kSubtypeMp3), S_OK);
  TComPtr<ISampleGrabber> sg;
  ASSERT_EQ(grabber->QueryInterface(IID_ISampleGrabber, sg.PutVoid()), S_OK);
  ASSERT_EQ(g.Add(tone.Get(), L"tone"), S_OK);
  ASSERT_EQ(g.Add(lame.Get(), L"lame"), S_OK);
  ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
  ASSERT_EQ(g.Add(null.Get(), L"null"), S_OK);
  ASSERT_EQ(g.Link(tone.Get(), lame.Get()), S_OK);
  ASSERT_EQ(g.Link(lame.Get(), grabber.Get()), S_OK);
  ASSERT_EQ(g.Link(grabber.Get(), null.Get()), S_OK);

  AM_MEDIA_TYPE type{};
  // GetConnectedMediaType allocates the format block. It is copied out and then freed with
  // FreeMediaType.
  ASSERT_EQ(sg->GetConnectedMediaType(&type), S_OK);
  ASSERT_EQ(type.formattype, FORMAT_WaveFormatEx);
  // Checked before the memcpy, so the copy never reads past the block.
  ASSERT_GE(type.cbFormat, sizeof(MPEGLAYER3WAVEFORMAT));
  MPEGLAYER3WAVEFORMAT wf;
  std::memcpy(&wf, type.pbFormat, sizeof(wf));
  FreeMediaType(type);
  EXPECT_EQ(wf.wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
  EXPECT_EQ(wf.wfx.nChannels, 2);
  EXPECT_EQ(wf.wfx.nSamplesPerSec, 48000u);
  // 16000 bytes a second is 128 kbit/s divided by 8.
  EXPECT_EQ(wf.wfx.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(wf.wfx.nBlockAlign, 1);
  EXPECT_EQ(wf.wfx.cbSize, MPEGLAYER3_WFX_EXTRA_BYTES);
  EXPECT_EQ(wf.wID, MPEGLAYER3_ID_MPEG);
  // An MPEG-1 Layer III frame takes 144 * 128000 / 48000 = 384 bytes.
  EXPECT_EQ(wf.nBlockSize, 384) << "bytes of a 128 kbit/s frame at 48 kHz";

  ASSERT_EQ(RunToCompletion(g, 30000), "");
  const auto pieces = sink.Pieces.All();
  ASSERT_FALSE(pieces.empty());
  std::size_t bytes = 0;
  REFERENCE_TIME expectStart = 0;
  // Each stop is the byte total so far at 16000 bytes a second. After 384 bytes it is 384 *
  // 10000000 / 16000 = 240000, or 24 ms. Each start must equal the previous stop, so the times run
  // on without gaps.
  for (const auto& p : pieces) {
    EXPECT_EQ(p.Start, expectStart) << "piece " << (&p - pieces.data());
    EXPECT_EQ(p.Stop, REFERENCE_TIME(bytes + p.Bytes.size()) * 10000000 / 16000);
    bytes += p.Bytes.size();
    expectStart = p.Stop;
  }
  // 0xFF begins a frame's sync word. A first piece shorter than two bytes yields 0, so the check
  // fails.
  EXPECT_EQ(pieces[0].Bytes.size() >= 2 ? pieces[0].Bytes[0] : 0, 0xFF) << "the stream starts with a frame";
  // 1.5 seconds at 16000 bytes a second is about 24000 bytes.
  EXPECT_NEAR(double(bytes) / 16000, seconds, 0.2);
}

TEST_F(Encoders, XvidMakesAnAviThatWinePlaysBackWithItsFrames) {
  const int w = 320, h = 240, frames = 50;
  const std::wstring path = TempFilePath(L"recording", L".avi");
  ::DeleteFileW(path.c_str());
  {
    TAviRecording rec(MakePictureSource(w, h, frames), path);
    ASSERT_EQ(rec.Error, "");
    ASSERT_EQ(RunToCompletion(rec.G, 60000), "");
  }
  TDecoded decoded = Decode(path, true, false);
  ASSERT_EQ(decoded.Error, "");
  EXPECT_EQ(decoded.Width, w);
  EXPECT_EQ(decoded.Height, h);
  // Exactly 50 frames: the file has neither dropped nor repeated frames.
  ASSERT_EQ(decoded.Frames.size(), std::size_t(frames)) << "every frame, no more";
  std::vector<BYTE> original(FrameBytes(w, h)), next(FrameBytes(w, h));
  double worst = 1000, best = 0;
  for (int i = 0; i < frames; ++i) {
    const auto& f = decoded.Frames[std::size_t(i)];
    // Each frame is 400000 units, or 40 ms, after the one before it, with 1 ms of tolerance. Frame
    // 10 is expected at 4000000.
    EXPECT_NEAR(double(f.Start), i * 400000.0, 10000.0) << "frame " << i;
    ASSERT_EQ(f.Bits.size(), original.size()) << "frame " << i;
    DrawTestPicture(original.data(), w, h, i);
    const double psnr = Psnr(f.Bits.data(), original.data(), original.size());
    worst = std::min(worst, psnr);
    // Also measures the frame against the next picture. A frame that matched its successor better
    // would show that the stream is shifted by one.
    DrawTestPicture(next.data(), w, h, i + 1);
    best = std::max(best, Psnr(f.Bits.data(), next.data(), next.size()));
  }
  // At the default quality the worst frame here measures 34 dB; an encoder that loses the odd rows
  // (the band of one-pixel lines) gives 26.
  EXPECT_GT(worst, 32.0) << "decoded frames close to their originals";
  // The best match against a neighbouring picture must stay below the worst match against a
  // frame's own picture.
  EXPECT_LT(best, worst) << "and each closer to its own original than to the next picture";
  ::DeleteFileW(path.c_str());
}

}  // namespace
