// The recorder windows of KivoApp.exe end to end: KivoApp started from a fresh program folder in the
// test prefix (its start registers lame.ax and installs the Xvid codec), the recorders shown with
// the main window's record buttons and driven with real messages, the test microphones of the
// prefix recorded, and what was recorded played back through Wine's own parsers and decoders.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AlbumPictureUtil.h"
#include "AviWriter.h"
#include "EncoderGraphs.h"
#include "EncoderMedia.h"
#include "GuiTestUtil.h"
#include "KivoAppFixture.h"
#include "PatternFrame.h"
#include "TestDevices.h"

using namespace kivo;
using namespace kivo::test;
using namespace kivo::testdev;

namespace {

constexpr int kW = 320, kH = 240;
// Tool bar buttons on pnlToolBar (main client y 240): x of their centres.
constexpr int kVideoRecX = 32 + 15, kAudioRecX = 63 + 15, kToolBarY = 240 + 15;
const wchar_t kLameServer[] = L"CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}\\InprocServer32";

std::uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return 0;
  return (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((folder + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return names;
}

// "<folder><10 or more upper-case hex digits><extension>"
bool IsTimeStemName(const std::wstring& name, const std::wstring& folder, const std::wstring& extension) {
  if (name.size() < folder.size() + 10 + extension.size()) return false;
  if (_wcsicmp(name.substr(0, folder.size()).c_str(), folder.c_str()) != 0) return false;
  if (name.substr(name.size() - extension.size()) != extension) return false;
  const std::wstring stem = name.substr(folder.size(), name.size() - folder.size() - extension.size());
  return stem.size() >= 10 &&
         std::all_of(stem.begin(), stem.end(), [](wchar_t c) { return std::iswdigit(c) || (c >= L'A' && c <= L'F'); });
}

void UnregisterEncoders() {
  std::wstring path;
  if (ReadString(kLameServer, nullptr, path)) Regsvr32Unregister(path);
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}");
  RemoveXvid();
}

// Devices unplugged for a scope, plugged in again when it ends; with `broadcast`, each change is
// told to the windows as Windows tells it.
struct TUnplugged {
  std::vector<TDeviceEntry> Devices;
  bool Broadcast;
  explicit TUnplugged(std::vector<TDeviceEntry> devices, bool broadcast = false)
      : Devices(std::move(devices)), Broadcast(broadcast) {
    for (const auto& d : Devices) RemoveDevice(d);
    if (Broadcast) BroadcastDeviceChange();
  }
  ~TUnplugged() {
    for (const auto& d : Devices) AddDevice(d);
    if (Broadcast) BroadcastDeviceChange();
  }
  TUnplugged(const TUnplugged&) = delete;
  TUnplugged& operator=(const TUnplugged&) = delete;
};

// One recorder window of the running program.
struct TRecorder {
  HWND Form = nullptr;
  HWND Devices() const { return Combo(0); }
  HWND Lines() const { return Combo(1); }
  HWND Combo(int which) const {
    // the device list is the left one
    auto combos = ChildrenOf(Form, L"TComboBox");
    std::sort(combos.begin(), combos.end(), [](HWND a, HWND b) {
      RECT ra, rb;
      ::GetWindowRect(a, &ra);
      ::GetWindowRect(b, &rb);
      return ra.left < rb.left;
    });
    return which < int(combos.size()) ? combos[which] : nullptr;
  }
  HWND FileName() const { return ChildOf(Form, L"TEdit"); }
  HWND Button(const std::wstring& caption) const { return ChildOf(Form, L"TButton", caption); }
  bool Shows(const std::wstring& caption) const {
    HWND b = Button(caption);
    return b && ::IsWindowVisible(b);
  }
  // A click as the button reports it to its parent (posted: a message box may follow).
  void Click(const std::wstring& caption) const {
    HWND b = Button(caption);
    ::PostMessageW(::GetParent(b), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
  }
  // The text of a combo box's chosen item (empty for none).
  static std::wstring Chosen(HWND combo) {
    const std::vector<std::wstring> items = ComboItems(combo);
    const int i = ComboIndex(combo);
    return i >= 0 && i < int(items.size()) ? items[std::size_t(i)] : std::wstring();
  }
  void Choose(HWND combo, int i) const {
    ::SendMessageW(combo, CB_SETCURSEL, i, 0);
    ::SendMessageW(::GetParent(combo), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
  }
};

class RecordersApp : public TKivoAppTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(TestDevicesInstalled(&why)) << why;
    com_ = std::make_unique<TComInit>();
  }
  void TearDown() override {
    if (app_) app_->Exit();
    app_.reset();
    UnregisterEncoders();
  }
  void Start() {
    ASSERT_TRUE(folder_.Write(L"KivoApp.ini", "[System]\r\nCaptureActive=1\r\n"));
    ASSERT_NO_FATAL_FAILURE(Launch());
  }
  // Starts KivoApp and waits until the viewer shows the idle picture (the idle picture is then what
  // "Kivo Filter Source" shows); the picture goes to `picture` when given.
  void StartShowingTheIdlePicture(TFrameViewer& viewer, std::vector<BYTE>* picture = nullptr) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::vector<BYTE> idle = IdleFrameFromBmp(folder_.File(L"default.bmp"));
    ASSERT_EQ(idle.size(), std::size_t(kW) * kH * 3);
    ASSERT_EQ(viewer.Open(), "ok");
    ASSERT_TRUE(viewer.WaitForFrame(idle, 15000)) << "the viewer never got the idle picture";
    if (picture) *picture = idle;
  }
  // The tool bar's button at x, clicked.
  void ClickToolBar(int x) { app_->ClickMainAt(x, kToolBarY); }
  TRecorder Show(bool video) {
    ClickToolBar(video ? kVideoRecX : kAudioRecX);
    TRecorder r;
    WaitUntil(
        [&] {
          r.Form = FindWindowOf(app_->Pid(), video ? L"TVideoRecForm" : L"TAudioRecForm");
          return r.Form && ::IsWindowVisible(r.Form);
        },
        10000);
    return r;
  }
  // The shown recorder hidden again by its record button.
  void Hide(const TRecorder& r, bool video) {
    ClickToolBar(video ? kVideoRecX : kAudioRecX);
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(r.Form); }, 10000)) << "the recorder still shows";
  }
  std::wstring Caption() const { return TextOfWindow(main_); }
  // A message box of KivoApp's, its texts; empty when none came in time.
  std::wstring WaitMessageBox(DWORD timeoutMs) {
    HWND box = app_->WaitMessageBox(L"#32770", timeoutMs);
    if (!box) return L"";
    const std::wstring text = BoxText(box);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    WaitUntil([&] { return !::IsWindow(box); }, 5000);
    return text;
  }
  // Records until `enough` holds (bounded), then stops; the file recorded.
  std::wstring RecordFor(const TRecorder& r, const std::wstring& start, DWORD ms) {
    const std::wstring file = EditText(r.FileName());
    r.Click(start);
    EXPECT_TRUE(WaitUntil([&] { return r.Shows(L"暂停"); }, 15000)) << "the recording did not start";
    ::Sleep(ms);
    r.Click(L"停止");
    EXPECT_TRUE(WaitUntil([&] { return r.Shows(start); }, 15000)) << "the recording did not stop";
    return file;
  }

  std::unique_ptr<TComInit> com_;
};

TEST_F(RecordersApp, AudioRecorderRecordsTheChosenLineIntoOneGrowingMp3AcrossAPause) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TRecorder rec = Show(false);
  ASSERT_NE(rec.Form, nullptr) << "no audio recorder";

  // docked over the bottom of the preview; the other record button is off while it shows
  RECT form, client;
  ::GetWindowRect(rec.Form, &form);
  ::GetClientRect(main_, &client);
  ::MapWindowPoints(main_, nullptr, reinterpret_cast<POINT*>(&client), 2);
  EXPECT_EQ(form.left, client.left);
  EXPECT_EQ(form.bottom, client.top + kH);
  EXPECT_EQ(form.right - form.left, kW);

  // the test microphones, the stereo mix first; its lines
  const std::vector<std::wstring> devices = ComboItems(rec.Devices());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], L"麦克风 (Kivo Test Audio)");
  EXPECT_EQ(devices[1], L"立体声混音 (Kivo Test Audio)");
  EXPECT_EQ(ComboIndex(rec.Devices()), 1);
  EXPECT_EQ(ComboItems(rec.Lines()), (std::vector<std::wstring>{L"Line 1", L"Line 2", L"Line 3"}));
  EXPECT_EQ(ComboIndex(rec.Lines()), 0);

  const std::wstring file = EditText(rec.FileName());
  EXPECT_TRUE(IsTimeStemName(file, folder_.File(L"AudioRec\\"), L".mp3"))
      << Narrow(file) << " in " << Narrow(folder_.File(L"AudioRec\\"));
  EXPECT_TRUE(rec.Shows(L"录音"));
  EXPECT_FALSE(rec.Shows(L"暂停"));
  EXPECT_FALSE(rec.Shows(L"继续"));

  // the stereo mix's line 2: twice its 1000 Hz
  rec.Choose(rec.Lines(), 1);
  rec.Click(L"录音");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
  EXPECT_FALSE(rec.Shows(L"录音"));
  std::uint64_t size = 0;
  EXPECT_TRUE(WaitUntil([&] { return (size = FileSize(file)) > 0; }, 10000)) << "nothing written";
  EXPECT_TRUE(WaitUntil([&] { return FileSize(file) > size; }, 10000)) << "the file does not grow";
  EXPECT_TRUE(WaitUntil([&] { return Caption().rfind(L"YelkKivo        录音 00:00:0", 0) == 0 &&
                                     Caption() != L"YelkKivo        录音 00:00:00"; },
                        10000))
      << Narrow(Caption());

  rec.Click(L"暂停");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"继续"); }, 10000));
  EXPECT_FALSE(rec.Shows(L"暂停"));
  const std::wstring pausedCaption = Caption();
  // the caption goes on counting during the pause
  EXPECT_TRUE(WaitUntil([&] { return Caption() != pausedCaption; }, 5000)) << Narrow(pausedCaption);
  rec.Click(L"继续");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 10000));
  size = FileSize(file);
  EXPECT_TRUE(WaitUntil([&] { return FileSize(file) > size; }, 10000)) << "the file does not grow after the pause";
  ::Sleep(1000);

  rec.Click(L"停止");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"录音"); }, 15000));
  EXPECT_EQ(Caption(), L"YelkKivo");
  const std::wstring next = EditText(rec.FileName());
  EXPECT_TRUE(IsTimeStemName(next, folder_.File(L"AudioRec\\"), L".mp3")) << Narrow(next);

  // one file, the tone of line 2
  EXPECT_EQ(FilesIn(folder_.File(L"AudioRec\\")).size(), 1u);
  const std::vector<BYTE> bytes = ReadFileBytes(file);
  EXPECT_EQ(Mp3Version(bytes), 3) << "not an MPEG-1 Layer III file";
  TDecoded sound = Decode(file, false, true);
  ASSERT_EQ(sound.Error, "");
  EXPECT_EQ(sound.Rate, 48000u);
  EXPECT_EQ(sound.Channels, 2);
  EXPECT_GT(sound.Sound.size(), std::size_t(sound.Rate) * 3 / 2);
  EXPECT_NEAR(ToneFrequency(sound.Sound, sound.Rate), 2000, 40);
}

// The frames recorded: as many as 25 a second of the time recorded, 40 ms apart, each the picture.
void ExpectFramesOf(const TDecoded& video, const std::vector<BYTE>& picture, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(video.Width, kW);
  EXPECT_EQ(video.Height, kH);
  ASSERT_GE(video.Frames.size(), 50u) << "at least two seconds of frames";
  EXPECT_LE(video.Frames.size(), 25u * 30) << "no more than the time recorded";
  double worst = 1000;
  int badTimes = 0;
  for (std::size_t i = 0; i < video.Frames.size(); ++i) {
    const auto& f = video.Frames[i];
    ASSERT_EQ(f.Bits.size(), picture.size()) << "frame " << i;
    worst = std::min(worst, Psnr(f.Bits.data(), picture.data(), picture.size()));
    if (i > 0 && f.Start - video.Frames[i - 1].Start != 400000) ++badTimes;
  }
  EXPECT_GT(worst, 30.0) << "the worst frame against the picture (dB)";
  EXPECT_EQ(badTimes, 0) << "frames not 40 ms apart";
}

TEST_F(RecordersApp, VideoRecorderRecordsWhatTheCameraShowsWithTheChosenSoundAndWithout) {
  TFrameViewer viewer;
  std::vector<BYTE> picture;
  ASSERT_NO_FATAL_FAILURE(StartShowingTheIdlePicture(viewer, &picture));

  TRecorder rec = Show(true);
  ASSERT_NE(rec.Form, nullptr) << "no video recorder";
  const std::vector<std::wstring> devices = ComboItems(rec.Devices());
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[2], L"无");
  EXPECT_EQ(ComboIndex(rec.Devices()), 1) << "the stereo mix";
  EXPECT_TRUE(rec.Shows(L"录像"));

  // with the microphone's line 2: twice its 440 Hz
  rec.Choose(rec.Devices(), 0);
  rec.Choose(rec.Lines(), 1);
  const std::wstring sounding = EditText(rec.FileName());
  EXPECT_TRUE(IsTimeStemName(sounding, folder_.File(L"VideoRec\\"), L".avi")) << Narrow(sounding);
  rec.Click(L"录像");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
  EXPECT_TRUE(WaitUntil([&] { return Caption().rfind(L"YelkKivo        录像 00:00:0", 0) == 0; }, 5000))
      << Narrow(Caption());
  ::Sleep(3000);
  rec.Click(L"停止");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"录像"); }, 15000));
  EXPECT_EQ(Caption(), L"YelkKivo");
  {
    TDecoded video = Decode(sounding, true, false);
    ASSERT_EQ(video.Error, "");
    ExpectFramesOf(video, picture, "with sound");
    TDecoded sound = Decode(sounding, false, true);
    ASSERT_EQ(sound.Error, "");
    EXPECT_GT(sound.Sound.size(), std::size_t(sound.Rate) * 2) << "at least two seconds of sound";
    EXPECT_NEAR(ToneFrequency(sound.Sound, sound.Rate), 880, 18);
  }

  // without sound
  rec.Choose(rec.Devices(), 2);
  const std::wstring silent = EditText(rec.FileName());
  EXPECT_TRUE(IsTimeStemName(silent, folder_.File(L"VideoRec\\"), L".avi")) << Narrow(silent);
  EXPECT_NE(silent, sounding);
  rec.Click(L"录像");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
  ::Sleep(3000);
  rec.Click(L"停止");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"录像"); }, 15000));
  {
    TDecoded video = Decode(silent, true, false);
    ASSERT_EQ(video.Error, "");
    ExpectFramesOf(video, picture, "without sound");
    EXPECT_NE(Decode(silent, false, true).Error, "") << "a sound stream in a recording without sound";
  }

  EXPECT_EQ(FilesIn(folder_.File(L"VideoRec\\")).size(), 2u);
}

// A minute's video recording with sound: the picture lasts as long as the sound, so neither runs
// ahead of the other (the camera delivers what its time stamps say, 25 frames a second on the
// graph's stream time, by which the microphone times its sound too). The sound path holds some
// sound in flight (the microphone's buffer, the encoder's frame): it comes into the file that much
// later than the picture of the same moment, and what is in flight when the graph stops is lost.
// So the durations differ by that much, as the file's chunks show it from the start; a camera
// falling 1.4 % behind would add 0.84 s a minute to it.
TEST_F(RecordersApp, AMinutesVideoRecordingWithSoundKeepsPictureAndSoundTogether) {
  {
    // the writer has found the camera's section and written the idle picture; the recorder is then
    // the camera's only reader
    TFrameViewer viewer;
    ASSERT_NO_FATAL_FAILURE(StartShowingTheIdlePicture(viewer));
  }
  TRecorder rec = Show(true);
  ASSERT_NE(rec.Form, nullptr) << "no video recorder";
  rec.Choose(rec.Devices(), 0);
  const std::wstring file = RecordFor(rec, L"录像", 60000);
  const std::vector<BYTE> bytes = ReadFileBytes(file);
  const std::vector<TAviStream> streams = AviStreams(bytes);
  ASSERT_EQ(streams.size(), 2u) << "a video and a sound stream";
  const int v = streams[0].Type == "vids" ? 0 : 1, a = 1 - v;
  ASSERT_EQ(streams[v].Type, "vids");
  ASSERT_EQ(streams[a].Type, "auds");
  EXPECT_GT(streams[a].Seconds, 55.0);
  // How far the picture in the file is ahead of the sound, chunk by chunk: the sound in flight,
  // taken as the median over seconds 2 to 5 of the sound.
  std::vector<double> ahead;
  double written[2] = {0, 0};
  for (const TAviChunk& c : AviIndex(bytes)) {
    if (c.Stream != 0 && c.Stream != 1) continue;
    written[c.Stream] += streams[std::size_t(c.Stream)].ChunkSeconds(c.Bytes);
    if (written[a] >= 2.0 && written[a] < 5.0) ahead.push_back(written[v] - written[a]);
  }
  ASSERT_GE(ahead.size(), 50u);
  std::nth_element(ahead.begin(), ahead.begin() + ahead.size() / 2, ahead.end());
  const double inFlight = ahead[ahead.size() / 2];
  EXPECT_LT(std::abs(inFlight), 0.25) << "sound in flight (s)";
  const double difference = streams[v].Seconds - streams[a].Seconds;
  EXPECT_LT(std::abs(difference - inFlight), 0.08)
      << "picture " << streams[v].Seconds << " s (" << streams[v].Length << " frames), sound " << streams[a].Seconds
      << " s, of which " << inFlight << " s in flight";
}

// A video recording with sound paused for a while and resumed: the camera, like the microphone,
// delivers nothing while the recording stands paused, so the file's picture lasts as long as its
// sound instead of holding the pause as well.
TEST_F(RecordersApp, APausedVideoRecordingHoldsPictureAndSoundOfTheSameLength) {
  {
    TFrameViewer viewer;
    ASSERT_NO_FATAL_FAILURE(StartShowingTheIdlePicture(viewer));
  }
  TRecorder rec = Show(true);
  ASSERT_NE(rec.Form, nullptr) << "no video recorder";
  rec.Choose(rec.Devices(), 0);
  const std::wstring file = EditText(rec.FileName());
  rec.Click(L"录像");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
  ::Sleep(3000);
  rec.Click(L"暂停");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"继续"); }, 10000)) << "the recording did not pause";
  ::Sleep(4000);
  rec.Click(L"继续");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 10000)) << "the recording did not resume";
  ::Sleep(3000);
  rec.Click(L"停止");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"录像"); }, 15000)) << "the recording did not stop";
  const std::vector<TAviStream> streams = AviStreams(ReadFileBytes(file));
  ASSERT_EQ(streams.size(), 2u) << "a video and a sound stream";
  const int v = streams[0].Type == "vids" ? 0 : 1, a = 1 - v;
  ASSERT_EQ(streams[v].Type, "vids");
  ASSERT_EQ(streams[a].Type, "auds");
  EXPECT_GT(streams[a].Seconds, 4.0) << "the sound of both stretches";
  // The sound in flight when the graph stops is lost (a quarter of a second at most).
  EXPECT_LT(std::abs(streams[v].Seconds - streams[a].Seconds), 0.5)
      << "picture " << streams[v].Seconds << " s (" << streams[v].Length << " frames), sound " << streams[a].Seconds
      << " s";
}

TEST_F(RecordersApp, WithoutTheCompressorTheVideoRecorderSaysSoAndRecordsNothing) {
  UnregisterEncoders();
  folder_.Remove(L"xvidvfw.dll");
  folder_.Remove(L"xvidcore.dll");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_FALSE(FindXvidCompressor()) << "a compressor named xvid after all";
  TRecorder rec = Show(true);
  ASSERT_NE(rec.Form, nullptr);
  rec.Choose(rec.Devices(), 2);
  rec.Click(L"录像");
  const std::wstring box = WaitMessageBox(15000);
  EXPECT_NE(box.find(L"找不到视频压缩器"), std::wstring::npos) << Narrow(box);
  EXPECT_TRUE(rec.Shows(L"录像"));
  EXPECT_FALSE(rec.Shows(L"暂停"));
  EXPECT_EQ(Caption(), L"YelkKivo");
  EXPECT_TRUE(FilesIn(folder_.File(L"VideoRec\\")).empty());
}

TEST_F(RecordersApp, WithoutAudioDevicesTheAudioRecorderSaysSoAndRecordsNothing) {
  // the microphones unplugged for this test (and plugged in again after it)
  const TUnplugged unplugged(ListDevices(CLSID_AudioInputDeviceCategory));
  ASSERT_EQ(unplugged.Devices.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(Start());
  TRecorder rec = Show(false);
  ASSERT_NE(rec.Form, nullptr);
  EXPECT_TRUE(ComboItems(rec.Devices()).empty());
  rec.Click(L"录音");
  const std::wstring box = WaitMessageBox(15000);
  EXPECT_NE(box.find(L"找不到录音设备"), std::wstring::npos) << Narrow(box);
  EXPECT_TRUE(rec.Shows(L"录音"));
  EXPECT_EQ(Caption(), L"YelkKivo");
  EXPECT_TRUE(FilesIn(folder_.File(L"AudioRec\\")).empty());
}

// Hiding a recorder does not stop its recording, and the other record button stays off meanwhile;
// the program's exit stops the recording so that its file is complete.
TEST_F(RecordersApp, AHiddenAudioRecorderGoesOnRecordingUntilTheProgramEnds) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TRecorder rec = Show(false);
  ASSERT_NE(rec.Form, nullptr) << "no audio recorder";
  const std::wstring file = EditText(rec.FileName());
  rec.Click(L"录音");
  ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
  ASSERT_TRUE(WaitUntil([&] { return FileSize(file) > 0; }, 10000)) << "nothing written";

  // the record button again: the recorder hides
  ClickToolBar(kAudioRecX);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(rec.Form); }, 10000)) << "the recorder still shows";
  const std::uint64_t size = FileSize(file);
  EXPECT_TRUE(WaitUntil([&] { return FileSize(file) > size; }, 10000)) << "the hidden recorder stopped recording";
  // the elapsed time is shown from the first tick of the recorder's one-second timer on, which on
  // a quiet machine can come after all of the above
  std::wstring caption;
  EXPECT_TRUE(WaitUntil([&] { return (caption = Caption()).rfind(L"YelkKivo        录音 00:00:", 0) == 0; }, 5000))
      << Narrow(caption);
  EXPECT_TRUE(WaitUntil([&] { return Caption() != caption; }, 5000)) << "the caption stopped counting";
  // shown again it is still recording and the caption goes on; then hidden again
  ClickToolBar(kAudioRecX);
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(rec.Form) != FALSE; }, 10000)) << "the recorder did not come back";
  EXPECT_TRUE(rec.Shows(L"暂停"));
  caption = Caption();
  EXPECT_TRUE(caption.rfind(L"YelkKivo        录音 00:00:", 0) == 0) << Narrow(caption);
  EXPECT_TRUE(WaitUntil([&] { return Caption() != caption; }, 5000)) << "the caption stopped counting";
  ClickToolBar(kAudioRecX);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(rec.Form); }, 10000)) << "the recorder still shows";
  // the video recorder's button stays off while the sound is recorded
  ClickToolBar(kVideoRecX);
  EXPECT_FALSE(WaitUntil(
      [&] {
        HWND video = FindWindowOf(app_->Pid(), L"TVideoRecForm");
        return video && ::IsWindowVisible(video);
      },
      5000))
      << "the video recorder came up during a recording";

  // the program ends: the recording is stopped and its file complete
  EXPECT_EQ(app_->Exit(), std::optional<DWORD>(0)) << "KivoApp did not end in time";
  app_.reset();
  EXPECT_EQ(FilesIn(folder_.File(L"AudioRec\\")).size(), 1u);
  TDecoded sound = Decode(file, false, true);
  ASSERT_EQ(sound.Error, "");
  EXPECT_GT(sound.Sound.size(), std::size_t(sound.Rate) * 2) << "the time hidden is in the file";
  EXPECT_NEAR(ToneFrequency(sound.Sound, sound.Rate), 1000, 20) << "the stereo mix's line 1";
}

// A recorder that shows when the main window is closed to the tray comes back with it, above it,
// and stays above when the main window is clicked: its buttons take real clicks. Back from the tray
// the main window lies in the top-most band under Wine (an owned window's HWND_NOTOPMOST is not
// carried out while a top-most window, the stay-on-top recorder, lies above its owner), where a
// recorder placed after it would lie below it.
TEST_F(RecordersApp, AShownRecorderComesBackFromTheTrayAboveTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TRecorder rec = Show(false);
  ASSERT_NE(rec.Form, nullptr) << "no audio recorder";
  ::PostMessageW(main_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main_) && !::IsWindowVisible(rec.Form); }, 10000))
      << "the main window and the recorder did not go to the tray";
  app_->Tray(WM_LBUTTONDBLCLK);
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main_) && ::IsWindowVisible(rec.Form); }, 10000))
      << "the main window and the recorder did not come back";
  // the case this is about: both windows in the top-most band
  ASSERT_TRUE(WaitUntil([&] { return (::GetWindowLongW(main_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }, 5000))
      << "the main window came back out of the top-most band";
  auto above = [&] { return LiesAbove(rec.Form, main_); };
  EXPECT_TRUE(WaitUntil(above, 5000)) << "the recorder lies below the main window";

  HWND start = rec.Button(L"录音");
  ASSERT_NE(start, nullptr);
  RECT b{};
  ::GetWindowRect(start, &b);
  const POINT at{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  MouseInput(at.x, at.y, 0);
  EXPECT_TRUE(WaitUntil([&] { return ::WindowFromPoint(at) == start; }, 5000))
      << "under the start button lies a " << Narrow(ClassOfWindow(::WindowFromPoint(at))) << " of a "
      << Narrow(ClassOfWindow(::GetAncestor(::WindowFromPoint(at), GA_ROOT)));
  MouseInput(at.x, at.y, MOUSEEVENTF_LEFTDOWN);
  MouseInput(at.x, at.y, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << "the click did not start the recording";
  // the main window clicked (its caption) comes up, and the recorder stays above it
  RECT m{};
  ::GetWindowRect(main_, &m);
  MouseInput(m.left + 100, m.top + 12, 0);
  MouseInput(m.left + 100, m.top + 12, MOUSEEVENTF_LEFTDOWN);
  MouseInput(m.left + 100, m.top + 12, MOUSEEVENTF_LEFTUP);
  ::Sleep(1000);
  EXPECT_TRUE(WaitUntil(above, 5000)) << "the recorder lies below the main window after a click on it";
  HWND stop = rec.Button(L"停止");
  ASSERT_NE(stop, nullptr);
  ::GetWindowRect(stop, &b);
  const POINT stopAt{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  MouseInput(stopAt.x, stopAt.y, 0);
  EXPECT_TRUE(WaitUntil([&] { return ::WindowFromPoint(stopAt) == stop; }, 5000))
      << "under the stop button lies a " << Narrow(ClassOfWindow(::WindowFromPoint(stopAt)));
  MouseInput(stopAt.x, stopAt.y, MOUSEEVENTF_LEFTDOWN);
  MouseInput(stopAt.x, stopAt.y, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(WaitUntil([&] { return rec.Shows(L"录音"); }, 15000)) << "the stop button's click did not stop";
  ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 2, ::GetSystemMetrics(SM_CYSCREEN) - 2);
  if (rec.Shows(L"暂停")) {
    rec.Click(L"停止");
    EXPECT_TRUE(WaitUntil([&] { return rec.Shows(L"录音"); }, 15000)) << "the recording did not stop";
  }
}

// A shown recorder lies over the main window's preview and stays above the main window whenever the
// main window comes up: by a click on it coming from another program's window; by the tray icon's
// double click while it shows (which puts it at the top of the top-most band, and out of that
// band); by a click again; by another program that pins the clicked window on top (HWND_TOPMOST,
// as an always-on-top tool does: above every window, the stay-on-top recorder too); and by a click
// on the pinned window, which Windows puts at the top of the top-most band (here the test does it:
// Wine without a window manager moves no window in the z-order for a click). Each time the
// recorder's 录音, clicked next, starts the recording. The main window has come back from the tray,
// which leaves it in the top-most band with the stay-on-top recorder under Wine
// (RecorderBackFromTheTray). The clicks are the display's own mouse, which reaches the window the
// display shows there: the display raises a window only when it goes to the top, and keeps it
// there after a later move down, so the recorder must go to the top itself.
TEST_F(RecordersApp, AShownRecordersButtonTakesTheClickAfterTheMainWindowIsBroughtUp) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const TRecorder rec{RecorderBackFromTheTray()};
  ASSERT_NE(rec.Form, nullptr) << "no audio recorder";
  HWND start = rec.Button(L"录音");
  ASSERT_NE(start, nullptr);
  RECT b{}, m{};
  ::GetWindowRect(start, &b);
  ::GetWindowRect(main_, &m);
  const POINT onStart{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  ASSERT_TRUE(::PtInRect(&m, onStart)) << "the recorder's 录音 does not lie over the main window";
  // the tray's show done (a window made before it would keep the main window out of the band)
  ASSERT_TRUE(WaitUntil([&] { return (::GetWindowLongW(main_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }, 5000))
      << "the main window came back out of the top-most band";
  // another program's window beside the main window
  WNDCLASSW wc{};
  wc.lpfnWndProc = &::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"KivoTestOtherProgram";
  ::RegisterClassW(&wc);
  const TWindowOwner otherWindow(::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, m.right + 40, m.top,
                                                   200, 150, nullptr, nullptr, wc.hInstance, nullptr));
  ASSERT_TRUE(otherWindow);
  PumpFor(300);
  auto clickTheMainWindow = [&] {
    ASSERT_EQ(DisplayMouse(POINT{m.right + 140, m.top + 75}, "sleep 0.2 click 1"), "");
    EXPECT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == otherWindow.Get(); }, 5000))
        << "the other program's window did not become the active window";
    // where the recorder does not cover it: its caption
    ASSERT_EQ(DisplayMouse(POINT{m.left + 100, m.top + 12}, "sleep 0.2 click 1"), "");
  };
  // the clicked main window placed by another program
  auto clickTheMainWindowAndPlaceIt = [&](HWND after) {
    ASSERT_NO_FATAL_FAILURE(clickTheMainWindow());
    PumpFor(500);
    ASSERT_TRUE(::SetWindowPos(main_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  };
  struct TCase {
    const char* What;
    std::function<void()> BringUp;
  };
  for (const TCase& c :
       {TCase{"a click on the main window", clickTheMainWindow},
        TCase{"the tray icon's double click", [&] { app_->Tray(WM_LBUTTONDBLCLK); }},
        TCase{"a click on the main window again", clickTheMainWindow},
        TCase{"a click on the main window, pinned on top by another program",
              [&] { clickTheMainWindowAndPlaceIt(HWND_TOPMOST); }},
        TCase{"a click on the pinned main window, put at the top of its band",
              [&] {
                ASSERT_NE(::GetWindowLongW(main_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "the main window is not pinned";
                clickTheMainWindowAndPlaceIt(HWND_TOP);
              }}}) {
    SCOPED_TRACE(c.What);
    ASSERT_NO_FATAL_FAILURE(c.BringUp());
    PumpFor(1500);
    ASSERT_EQ(DisplayMouse(onStart, "sleep 0.3 click 1"), "");
    EXPECT_TRUE(PumpUntil([&] { return rec.Shows(L"暂停"); }, 15000))
        << "the click on the recorder's 录音 did not start the recording (the recorder lies "
        << (LiesAbove(rec.Form, main_) ? "above" : "below") << " the main window)";
    ParkRealCursor();
    if (!rec.Shows(L"暂停")) continue;
    rec.Click(L"停止");
    ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"录音"); }, 15000)) << "the recording did not stop";
  }
}

// The tray icon's double click (the real one, on Wine's tray) while the main window is still going
// to the tray (hiding takes seconds under Wine without a window manager) brings it back with the
// recorder shown above it.
TEST_F(RecordersApp, ARecorderComesBackWhenTheTrayBringsTheWindowBackWhileItIsStillGoing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TRecorder rec = Show(true);
  ASSERT_NE(rec.Form, nullptr) << "no video recorder";
  // the window as a user has it: clicked (its caption), so that it is the display's active window
  RECT m{};
  ::GetWindowRect(main_, &m);
  MouseInput(m.left + 100, m.top + 12, 0);
  MouseInput(m.left + 100, m.top + 12, MOUSEEVENTF_LEFTDOWN);
  MouseInput(m.left + 100, m.top + 12, MOUSEEVENTF_LEFTUP);
  ::Sleep(1000);
  ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 2, ::GetSystemMetrics(SM_CYSCREEN) - 2);
  // Wine's tray window (its icons side by side, 20 pixels each: KivoApp's is the only one)
  HWND tray = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
  ASSERT_NE(tray, nullptr);
  POINT icon{10, 10};
  ::ClientToScreen(tray, &icon);
  // the icon double-clicked once the program's taskbar window goes too: the last steps of going to
  // the tray are still to come
  HWND taskbar = FindWindowOf(app_->Pid(), L"TApplication");
  ASSERT_NE(taskbar, nullptr);
  ::PostMessageW(main_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main_) && !::IsWindowVisible(taskbar); }, 15000))
      << "the main window did not go";
  for (int i = 0; i < 2; ++i) {
    MouseInput(icon.x, icon.y, MOUSEEVENTF_LEFTDOWN);
    MouseInput(icon.x, icon.y, MOUSEEVENTF_LEFTUP);
  }
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main_) != FALSE; }, 10000)) << "the main window did not come back";
  ::Sleep(6000);  // longer than the hiding takes
  EXPECT_TRUE(::IsWindowVisible(main_)) << "the main window went again";
  EXPECT_TRUE(::IsWindowVisible(rec.Form)) << "the recorder stayed in the tray";
  bool above = false;
  for (HWND w = ::GetTopWindow(nullptr); w && !above; w = ::GetWindow(w, GW_HWNDNEXT)) {
    if (w == main_) break;
    above = w == rec.Form;
  }
  EXPECT_TRUE(above) << "the recorder lies below the main window";
}

// A video recording running when KivoApp's process is ended from outside is a whole file: when
// Windows ends the session (the session-end messages to every top-level window of KivoApp, then the
// process ended) and when the update client shows its dialog (the update watcher ends the process).
TEST_F(RecordersApp, AVideoRecordingIsWholeWhenTheProcessIsEndedFromOutside) {
  struct TCase {
    const char* what;
    bool sessionEnds;  // else the update client's dialog
  };
  const TCase cases[] = {{"the session ends", true}, {"the update client shows its dialog", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.sessionEnds) {
      ASSERT_TRUE(folder_.Put(HelperPath(L"kivo_update_stub"), L"tolva.exe"));
      ASSERT_TRUE(folder_.Write(L"tolva-wait", "1"));  // its dialog comes when the test asks for it
    }
    TFrameViewer viewer;
    std::vector<BYTE> picture;
    ASSERT_NO_FATAL_FAILURE(StartShowingTheIdlePicture(viewer, &picture));
    TRecorder rec = Show(true);
    ASSERT_NE(rec.Form, nullptr) << "no video recorder";
    rec.Choose(rec.Devices(), 2);  // no sound
    const std::wstring file = EditText(rec.FileName());
    rec.Click(L"录像");
    ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
    ::Sleep(3000);
    if (c.sessionEnds) {
      ASSERT_FALSE(WindowsOf(app_->Pid(), L"").empty());
      app_->EndSession();
    } else {
      ASSERT_TRUE(folder_.Write(L"tolva-dialog", "1"));
      const std::optional<DWORD> code = app_->WaitExit(60000);
      EndUpdateStubDialogs();
      ASSERT_TRUE(code.has_value()) << "KivoApp did not end at the client's dialog";
    }
    app_.reset();
    TDecoded video = Decode(file, true, false);
    ASSERT_EQ(video.Error, "") << "the recording is not a whole file";
    ExpectFramesOf(video, picture, c.what);
  }
}

// A recording whose microphone is unplugged stops as its stop button does (a whole file, the caption
// and the buttons back) and says why in one message: the audio recorder, and the video recorder
// recording with sound. The microphones plugged in again, the same recorder records again into a
// new file, and a second loss ends that recording in the same way.
TEST_F(RecordersApp, ARecordingWhoseMicrophoneIsUnpluggedStopsAndSaysWhyEachTime) {
  TFrameViewer viewer;
  std::vector<BYTE> picture;
  ASSERT_NO_FATAL_FAILURE(StartShowingTheIdlePicture(viewer, &picture));
  struct TCase {
    const char* what;
    bool video;
    const wchar_t* start;  // the start button's caption
  };
  const TCase cases[] = {{"audio", false, L"录音"}, {"video with sound", true, L"录像"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRecorder rec = Show(c.video);
    ASSERT_NE(rec.Form, nullptr) << "no recorder";
    std::vector<std::wstring> files;
    for (int loss = 1; loss <= 2; ++loss) {
      SCOPED_TRACE("loss " + std::to_string(loss));
      if (c.video) rec.Choose(rec.Devices(), 0);  // the microphone
      const std::wstring file = EditText(rec.FileName());
      for (const std::wstring& before : files) EXPECT_NE(file, before) << "the recording's file name again";
      files.push_back(file);
      rec.Click(c.start);
      ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
      ASSERT_TRUE(WaitUntil([&] { return FileSize(file) > 0; }, 10000)) << "nothing written";
      ::Sleep(3000);
      {
        const TUnplugged unplugged(ListDevices(CLSID_AudioInputDeviceCategory));
        ASSERT_EQ(unplugged.Devices.size(), 2u);
        const std::wstring box = WaitMessageBox(20000);
        EXPECT_NE(box.find(L"录音设备已断开"), std::wstring::npos) << "no word of the device: " << Narrow(box);
        EXPECT_TRUE(rec.Shows(c.start));
        EXPECT_FALSE(rec.Shows(L"暂停"));
        EXPECT_EQ(Caption(), L"YelkKivo");
        // one message only (a second one would come within this time)
        ::Sleep(3000);
        const std::vector<std::wstring> more = app_->MessageBoxTexts();
        EXPECT_TRUE(more.empty()) << "a second message: " << Narrow(more.front());
      }
    }
    // both recordings are whole files
    for (const std::wstring& file : files) {
      SCOPED_TRACE(Narrow(file));
      if (c.video) {
        TDecoded video = Decode(file, true, false);
        ASSERT_EQ(video.Error, "");
        ExpectFramesOf(video, picture, c.what);
      } else {
        TDecoded sound = Decode(file, false, true);
        ASSERT_EQ(sound.Error, "");
        EXPECT_GT(sound.Sound.size(), std::size_t(sound.Rate) * 2) << "the time recorded is in the file";
      }
    }
    Hide(rec, c.video);
  }
}

// A headset plugged in while KivoApp runs, listed by the system before the devices the recorders
// listed when they were made: after the device change both recorders list it and keep the device and
// line chosen in them, and record from that device (its tone in the file). One unplugged during a
// recording leaves the list once the recording has stopped.
TEST_F(RecordersApp, AMicrophonePluggedInLaterIsListedAndTheChosenOneStillRecords) {
  TFrameViewer viewer;
  std::vector<BYTE> picture;
  ASSERT_NO_FATAL_FAILURE(StartShowingTheIdlePicture(viewer, &picture));
  const std::wstring microphone = L"麦克风 (Kivo Test Audio)", stereoMix = L"立体声混音 (Kivo Test Audio)";
  const std::wstring headsetName = L"耳机 (Kivo Test Headset)";

  // both recorders made before the headset comes: the video one with the microphone's line 2 (880
  // Hz), the audio one with the stereo mix's line 2 (2000 Hz)
  TRecorder video = Show(true);
  ASSERT_NE(video.Form, nullptr) << "no video recorder";
  video.Choose(video.Devices(), 0);
  video.Choose(video.Lines(), 1);
  Hide(video, true);
  TRecorder audio = Show(false);
  ASSERT_NE(audio.Form, nullptr) << "no audio recorder";
  ASSERT_EQ(ComboItems(audio.Devices()), (std::vector<std::wstring>{microphone, stereoMix}));
  ASSERT_EQ(ComboIndex(audio.Devices()), 1);
  audio.Choose(audio.Lines(), 1);

  // "mic0300": listed first
  TScopedDevice headset(MakeMicrophone(300, headsetName));
  ASSERT_EQ(headset.Result(), S_OK);
  const std::vector<std::wstring> withHeadset{headsetName, microphone, stereoMix};
  std::vector<std::wstring> items;
  EXPECT_TRUE(WaitUntil([&] { return (items = ComboItems(audio.Devices())) == withHeadset; }, 10000))
      << "the audio recorder lists " << items.size() << " devices";
  EXPECT_EQ(ComboIndex(audio.Devices()), 2) << "the stereo mix is no longer the one chosen";
  EXPECT_EQ(ComboIndex(audio.Lines()), 1) << "the line chosen was lost";
  {
    const std::wstring file = RecordFor(audio, L"录音", 3000);
    TDecoded sound = Decode(file, false, true);
    ASSERT_EQ(sound.Error, "") << Narrow(WaitMessageBox(3000));
    EXPECT_NEAR(ToneFrequency(sound.Sound, sound.Rate), 2000, 40) << "not the stereo mix's line 2";
  }
  Hide(audio, false);

  video = Show(true);
  ASSERT_NE(video.Form, nullptr);
  items = ComboItems(video.Devices());
  EXPECT_EQ(items, (std::vector<std::wstring>{headsetName, microphone, stereoMix, L"无"}))
      << "the video recorder lists " << items.size() << " items";
  EXPECT_EQ(ComboIndex(video.Devices()), 1) << "the microphone is no longer the one chosen";
  EXPECT_EQ(ComboIndex(video.Lines()), 1) << "the line chosen was lost";
  {
    const std::wstring file = RecordFor(video, L"录像", 3000);
    TDecoded sound = Decode(file, false, true);
    ASSERT_EQ(sound.Error, "") << Narrow(WaitMessageBox(3000));
    EXPECT_NEAR(ToneFrequency(sound.Sound, sound.Rate), 880, 18) << "not the microphone's line 2";
    TDecoded frames = Decode(file, true, false);
    ASSERT_EQ(frames.Error, "");
    ExpectFramesOf(frames, picture, "with the microphone");
  }
  Hide(video, true);

  // the headset unplugged while the stereo mix records: listed no more once the recording stopped
  audio = Show(false);
  ASSERT_NE(audio.Form, nullptr);
  const std::wstring file = EditText(audio.FileName());
  audio.Click(L"录音");
  ASSERT_TRUE(WaitUntil([&] { return audio.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
  ASSERT_EQ(headset.Remove(), S_OK);
  ::Sleep(3000);
  EXPECT_TRUE(audio.Shows(L"暂停")) << "the recording stopped with the headset";
  audio.Click(L"停止");
  ASSERT_TRUE(WaitUntil([&] { return audio.Shows(L"录音"); }, 15000)) << "the recording did not stop";
  EXPECT_TRUE(WaitUntil([&] { return (items = ComboItems(audio.Devices())) == std::vector<std::wstring>{microphone, stereoMix}; },
                        10000))
      << "the audio recorder lists " << items.size() << " devices";
  EXPECT_EQ(ComboIndex(audio.Devices()), 1) << "the stereo mix is no longer the one chosen";
  TDecoded sound = Decode(file, false, true);
  ASSERT_EQ(sound.Error, "");
  EXPECT_NEAR(ToneFrequency(sound.Sound, sound.Rate), 2000, 40);
}

// The chosen microphone unplugged for a moment while the recorder is not recording: the recorder
// keeps it as the one chosen and its list shows it gone; a start meanwhile says that the device is
// missing and records nothing (not the stereo mix in its place). Plugged in again, it is the one
// chosen, and the recording holds its 440 Hz, not the stereo mix's 1000 Hz. In both recorders.
TEST_F(RecordersApp, AChosenMicrophoneUnpluggedForAMomentIsTheOneChosenWhenItComesBack) {
  TFrameViewer viewer;
  ASSERT_NO_FATAL_FAILURE(StartShowingTheIdlePicture(viewer));
  const std::wstring microphone = L"麦克风 (Kivo Test Audio)", stereoMix = L"立体声混音 (Kivo Test Audio)";
  std::vector<TDeviceEntry> unplug;
  for (const TDeviceEntry& d : ListDevices(CLSID_AudioInputDeviceCategory))
    if (d.FriendlyName == microphone) unplug.push_back(d);
  ASSERT_EQ(unplug.size(), 1u) << "no test microphone";
  struct TCase {
    const char* what;
    bool video;
    const wchar_t* start;
  };
  const TCase cases[] = {{"audio", false, L"录音"}, {"video with sound", true, L"录像"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRecorder rec = Show(c.video);
    ASSERT_NE(rec.Form, nullptr) << "no recorder";
    rec.Choose(rec.Devices(), 0);
    rec.Choose(rec.Lines(), 0);
    ASSERT_EQ(TRecorder::Chosen(rec.Devices()), microphone);
    {
      const TUnplugged unplugged(unplug, true);
      // listed again without the microphone as a device
      std::vector<std::wstring> items;
      EXPECT_TRUE(WaitUntil(
          [&] {
            items = ComboItems(rec.Devices());
            return std::find(items.begin(), items.end(), microphone) == items.end();
          },
          10000))
          << "the recorder still lists the microphone";
      EXPECT_EQ(TRecorder::Chosen(rec.Devices()), L"（已断开）" + microphone)
          << "the recorder shows " << Narrow(TRecorder::Chosen(rec.Devices())) << " as chosen";
      // a start says so and records nothing
      const std::wstring file = EditText(rec.FileName());
      rec.Click(c.start);
      const std::wstring box = WaitMessageBox(15000);
      EXPECT_NE(box.find(L"找不到录音设备：" + microphone), std::wstring::npos)
          << "no word of the missing microphone: " << Narrow(box);
      if (rec.Shows(L"暂停")) {
        rec.Click(L"停止");
        EXPECT_TRUE(WaitUntil([&] { return rec.Shows(c.start); }, 15000)) << "the recording did not stop";
        const TDecoded sound = Decode(file, false, true);
        ADD_FAILURE() << "the recorder recorded without the microphone: "
                      << (sound.Error.empty() ? std::to_string(ToneFrequency(sound.Sound, sound.Rate)) + " Hz"
                                              : sound.Error);
      }
      EXPECT_TRUE(rec.Shows(c.start));
      EXPECT_EQ(Caption(), L"YelkKivo");
      EXPECT_EQ(FileSize(file), 0u) << "a file was recorded";
    }
    // plugged in again: chosen again
    EXPECT_TRUE(WaitUntil([&] { return TRecorder::Chosen(rec.Devices()) == microphone; }, 10000))
        << "the recorder shows " << Narrow(TRecorder::Chosen(rec.Devices())) << " as chosen";
    std::vector<std::wstring> listed{microphone, stereoMix};
    if (c.video) listed.push_back(L"无");
    EXPECT_EQ(ComboItems(rec.Devices()), listed);
    const std::wstring file = RecordFor(rec, c.start, 3000);
    const TDecoded sound = Decode(file, false, true);
    ASSERT_EQ(sound.Error, "") << Narrow(WaitMessageBox(3000));
    EXPECT_NEAR(ToneFrequency(sound.Sound, sound.Rate), 440, 9) << "not the microphone's line 1";
    Hide(rec, c.video);
  }
}

// Windows ends the session as the restart manager does (the process is not ended afterwards):
// while the recorder shows the box of a recording that ended by itself (its microphone unplugged),
// and while a recording runs. KivoApp saves what a session end saves, ends the recording with a
// whole file, and goes on running: the recorder is not destroyed beneath its box, whose call runs in
// the recorder's window procedure, and stays to record again.
TEST_F(RecordersApp, ASessionEndThatLeavesKivoAppRunningEndsTheRecordingAndKeepsTheRecorder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto answers = [&] {
    DWORD_PTR r = 0;
    return ::SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &r) != 0;
  };
  TRecorder rec = Show(false);
  ASSERT_NE(rec.Form, nullptr) << "no audio recorder";
  struct TCase {
    const char* what;
    bool boxShows;  // else the recording runs
  };
  const TCase cases[] = {{"the recording-ended box shows", true}, {"a recording runs", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.Remove(L"KivoApp.ini");
    const std::wstring file = EditText(rec.FileName());
    rec.Click(L"录音");
    ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
    ASSERT_TRUE(WaitUntil([&] { return FileSize(file) > 0; }, 10000)) << "nothing written";
    ::Sleep(2000);
    HWND box = nullptr;
    if (c.boxShows) {
      const TUnplugged unplugged(ListDevices(CLSID_AudioInputDeviceCategory));
      box = app_->WaitMessageBox(L"#32770", 20000);
      ASSERT_NE(box, nullptr) << "no box of the recording's end";
      ASSERT_NE(BoxText(box).find(L"录音设备已断开"), std::wstring::npos) << Narrow(BoxText(box));
    }
    EXPECT_EQ(IniValue(folder_.IniFile(), L"System", L"AutoStart"), L"") << "the settings were saved before";

    EXPECT_TRUE(app_->SendSessionEnd(ENDSESSION_CLOSEAPP)) << "a window did not answer the session's end";
    EXPECT_FALSE(app_->WaitExit(3000).has_value()) << "KivoApp ended at the session's end";
    EXPECT_TRUE(answers()) << "KivoApp does not answer after the session's end";
    EXPECT_EQ(IniValue(folder_.IniFile(), L"System", L"AutoStart"), L"0") << "the settings were not saved";
    EXPECT_TRUE(::IsWindow(rec.Form)) << "the recorder was destroyed at the session's end";
    EXPECT_TRUE(rec.Shows(L"录音")) << "the recording did not end";
    EXPECT_EQ(Caption(), L"YelkKivo");
    EXPECT_EQ(Decode(file, false, true).Error, "") << "the recording is not a whole file";
    if (c.boxShows) {
      // the box stays for the user to read; answered, KivoApp goes on
      ASSERT_TRUE(::IsWindow(box)) << "the box went at the session's end";
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(box); }, 5000)) << "the box did not close";
      EXPECT_FALSE(app_->WaitExit(3000).has_value()) << "KivoApp ended once the box was answered";
      EXPECT_TRUE(answers()) << "KivoApp does not answer after the box";
    }
    // the recorder records again
    const std::wstring next = EditText(rec.FileName());
    EXPECT_NE(next, file);
    const std::wstring again = RecordFor(rec, L"录音", 2000);
    EXPECT_EQ(Decode(again, false, true).Error, "") << Narrow(again);
  }
  EXPECT_EQ(app_->Exit(), std::optional<DWORD>(0)) << "KivoApp did not end normally";
  app_.reset();
}

// A recording folder removed while KivoApp runs is made again by the next recording.
TEST_F(RecordersApp, ARecordingFolderRemovedWhileKivoAppRunsIsMadeAgain) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct TCase {
    bool video;
    const wchar_t* folder;
    const wchar_t* start;
  };
  const TCase cases[] = {{false, L"AudioRec\\", L"录音"}, {true, L"VideoRec\\", L"录像"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.folder));
    ASSERT_TRUE(::RemoveDirectoryW(folder_.File(c.folder).c_str())) << "the folder is not there to remove";
    TRecorder rec = Show(c.video);
    ASSERT_NE(rec.Form, nullptr) << "no recorder";
    if (c.video) rec.Choose(rec.Devices(), 2);  // no sound
    const std::wstring file = EditText(rec.FileName());
    rec.Click(c.start);
    ASSERT_TRUE(WaitUntil([&] { return rec.Shows(L"暂停"); }, 15000)) << Narrow(WaitMessageBox(3000));
    ::Sleep(2000);
    rec.Click(L"停止");
    ASSERT_TRUE(WaitUntil([&] { return rec.Shows(c.start); }, 15000)) << "the recording did not stop";
    EXPECT_EQ(FilesIn(folder_.File(c.folder)).size(), 1u);
    EXPECT_EQ(Decode(file, c.video, !c.video).Error, "") << Narrow(file);
    Hide(rec, c.video);
  }
}

}  // namespace

namespace {

// A picture of one colour at the output's size (24-bit bottom-up rows), and the album picture file.
constexpr COLORREF kAlbumColour = RGB(0, 140, 200);
std::vector<BYTE> SolidFrame(COLORREF c) {
  std::vector<BYTE> frame(FrameBytes(kW, kH));
  for (std::size_t i = 0; i + 2 < frame.size(); i += 3) {
    frame[i] = GetBValue(c);
    frame[i + 1] = GetGValue(c);
    frame[i + 2] = GetRValue(c);
  }
  return frame;
}

// What a frame shows: "album" (the album's picture), "movie" (a frame of the movie, the test picture
// of camera 11) or "other" (black, a transition step, nothing).
std::string Shows(const std::vector<BYTE>& frame) {
  static const std::vector<BYTE> album = SolidFrame(kAlbumColour);
  if (frame.size() != album.size()) return "other";
  if (Psnr(frame.data(), album.data(), album.size()) > 30) return "album";
  const TPatternReading r = ReadPattern(frame.data(), kW, kH);
  return r.Found && r.Camera == 11 ? "movie" : "other";
}

}  // namespace

// A new capture source and a new recording begin with the picture it shows now. The album plays
// (one picture, the next a minute away), the movie is started and takes the camera over, then the
// album's tab makes the album the capture source again: a recording started then shows the album's
// picture from its first frame, never the movie's last one; so do the viewers that watched all along
// and one opened after the change. Without any viewer before the recording the frames wait in
// KivoApp until the recording's camera makes the section.
class RecordersAppSourceChange : public RecordersApp, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordersAppSourceChange, ANewSourceAndARecordingBeginWithThePictureShownNow) {
  const bool viewers = GetParam();
  ASSERT_TRUE(folder_.Write(L"a.bmp", BmpBytes(kW, kH, [](int, int) { return kAlbumColour; })));
  ASSERT_TRUE(folder_.Write(L"curalbum.dat", "[Items]\r\n0=" + Narrow(folder_.File(L"a.bmp")) + "\r\n"));
  WritePatternAvi(folder_.File(L"m.avi"), kW, kH, 11, 50);
  ASSERT_TRUE(folder_.Write(L"curmovies.dat", "[Movies]\r\n0=" + Narrow(folder_.File(L"m.avi")) + "\r\n"));
  ASSERT_TRUE(folder_.Write(L"KivoApp.ini",
                            "[System]\r\nActiveSource=Album\r\nCaptureSource=Album\r\nCaptureActive=1\r\n"
                            "[Album]\r\nImageView=7\r\nChangeInterval=60\r\nEffectIndex=4\r\nEffectChangeMode=2\r\n"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::unique_ptr<TFrameViewer> viewer;
  if (viewers) {
    viewer = std::make_unique<TFrameViewer>();
    ASSERT_EQ(viewer->Open(), "ok");
  }
  // A source window's strip shows while it does not play: its play button, and the strip going away.
  auto play = [&](const std::wstring& windowCls) {
    auto strip = [&] { return ChildOf(main_, L"TPanel", L"", windowCls); };
    ASSERT_TRUE(WaitUntil([&] { return strip() && ::IsWindowVisible(strip()); }, 10000))
        << "no strip over " << Narrow(windowCls);
    TKivoAppRun::ClickAt(strip(), 13, 13);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(strip()); }, 15000)) << Narrow(windowCls) << " does not play";
  };
  // Until the viewer shows `what`; without a viewer, a while for the frames to be written.
  auto shown = [&](TFrameViewer* v, const std::string& what) {
    if (v) return WaitUntil([&] { return Shows(v->Frame()) == what; }, 15000);
    ::Sleep(3000);
    return true;
  };
  constexpr int kSourceTabY = 270 + 11;

  ASSERT_NO_FATAL_FAILURE(play(L"TAlbumWindow"));
  ASSERT_TRUE(shown(viewer.get(), "album")) << "the album's picture never came: " << Shows(viewer->Frame());
  app_->ClickMainAt(1 * 80 + 40, kSourceTabY);  // the movie page
  ASSERT_NO_FATAL_FAILURE(play(L"TMovieWindow"));
  ASSERT_TRUE(shown(viewer.get(), "movie")) << "the movie never came: " << Shows(viewer->Frame());
  app_->ClickMainAt(2 * 80 + 40, kSourceTabY);  // the album page, its show still playing

  if (viewers) {
    EXPECT_TRUE(shown(viewer.get(), "album")) << "the album became the source, the viewer shows: "
                                              << Shows(viewer->Frame());
    TFrameViewer later;
    ASSERT_EQ(later.Open(), "ok");
    EXPECT_TRUE(shown(&later, "album"));
    const std::vector<std::vector<BYTE>> pictures = later.Pictures();
    for (std::size_t k = 0; k < pictures.size(); ++k)
      EXPECT_NE(Shows(pictures[k]), "movie") << "picture " << k << " of a viewer opened after the change";
  }

  TRecorder rec = Show(true);
  ASSERT_NE(rec.Form, nullptr) << "no video recorder";
  rec.Choose(rec.Devices(), int(ComboItems(rec.Devices()).size()) - 1);  // 无: no sound
  const std::wstring file = RecordFor(rec, L"录像", 2000);
  const TDecoded video = Decode(file, true, false);
  ASSERT_EQ(video.Error, "");
  ASSERT_GE(video.Frames.size(), 25u);
  std::string seen, last;  // what the frames show in turn, repeats once, and how many frames
  int run = 0;
  for (std::size_t i = 0; i <= video.Frames.size(); ++i) {
    const std::string s = i < video.Frames.size() ? Shows(video.Frames[i].Bits) : "";
    if (s == last) {
      ++run;
      continue;
    }
    if (run) seen += (seen.empty() ? "" : ", ") + last + " x" + std::to_string(run);
    last = s;
    run = 1;
  }
  EXPECT_EQ(seen, "album x" + std::to_string(video.Frames.size())) << "what the recording shows, frame after frame";
}

INSTANTIATE_TEST_SUITE_P(Watched, RecordersAppSourceChange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithViewers") : std::string("WithoutAViewer");
                         });
