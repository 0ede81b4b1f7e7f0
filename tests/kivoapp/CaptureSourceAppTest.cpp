// The capture source's picture in KivoApp.exe end to end: a source made the capture source while it
// stands still (paused or stopped), and the output switched back on, reach a viewer of "Kivo Filter
// Source" in another process at once with the picture the source shows now. KivoApp is started
// from a fresh program folder with the test cameras of the prefix, a movie of the test picture
// (PatternFrame.h), album pictures of one colour each and a window painted on the screen, and is
// driven with real messages; the strips of playing windows show under the real cursor, so the
// tests run alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AviWriter.h"
#include "KivoAppFixture.h"
#include "PaintedWindow.h"
#include "PatternFrame.h"
#include "TestDevices.h"

using namespace kivo;
using namespace kivo::test;
using namespace kivo::testdev;

namespace {

constexpr int kW = 320, kH = 240;
// The album's pictures, one colour each.
constexpr COLORREF kAlbumA = RGB(0, 140, 200), kAlbumB = RGB(230, 120, 20);
// The bands of the window the screen region captures (the region is the window, 320 x 240).
const std::vector<COLORREF> kBands = {kRed, kGreen, kBlue, kWhite};
constexpr RECT kSnagTarget{40, 60, 40 + kW, 60 + kH};
// The source tabs at the top of the function area (main window client y 270), 80 wide each; a tab's
// check glyph lies at 4, 4 inside it.
constexpr int kTabY = 270;
constexpr int kCamera = 0, kMovie = 1, kAlbum = 2, kSnag = 3;
const char* const kPages[] = {"Camera", "Movie", "Album", "Snag"};
const wchar_t* const kWindowClasses[] = {L"TCameraWindow", L"TMovieWindow", L"TAlbumWindow", L"TSnagWindow"};

bool Solid(const std::vector<BYTE>& f, COLORREF c) {
  if (f.size() != FrameBytes(kW, kH)) return false;
  for (int y = 10; y < kH; y += 20)
    for (int x = 10; x < kW; x += 20)
      if (!NearColour(FramePixel(f.data(), kW, kH, x, y), c)) return false;
  return true;
}
// The album's picture come in, its transition ended or not: a step whose last frames a loaded machine
// dropped stays in the viewer, since the album writes only when its picture changes.
bool Entered(const std::vector<BYTE>& f, COLORREF c) {
  return f.size() == FrameBytes(kW, kH) && NearColour(FramePixel(f.data(), kW, kH, kW / 2, kH / 2), c);
}
bool Black(const std::vector<BYTE>& f) { return f.size() == FrameBytes(kW, kH) && AllZero(f.data(), f.size()); }
// The painted window's four bands filling the frame.
bool Bands(const std::vector<BYTE>& f) {
  if (f.size() != FrameBytes(kW, kH)) return false;
  for (int i = 0; i < 4; ++i)
    for (int y : {10, 120, 230})
      if (!NearColour(FramePixel(f.data(), kW, kH, 40 + 80 * i, y), kBands[i])) return false;
  return true;
}
TPatternReading Reading(const std::vector<BYTE>& f) {
  return f.size() == FrameBytes(kW, kH) ? ReadPattern(f.data(), kW, kH) : TPatternReading{};
}
// What a frame shows, for the messages.
std::string Describe(const std::vector<BYTE>& f) {
  if (f.empty()) return "no frame";
  if (Black(f)) return "black";
  if (Solid(f, kAlbumA)) return "the album's picture A";
  if (Solid(f, kAlbumB)) return "the album's picture B";
  if (Bands(f)) return "the screen region's bands";
  const TPatternReading r = Reading(f);
  if (r.Found) return "the test picture of " + r.Describe();
  std::string at;
  for (int x : {40, 120, 200, 280}) at += " " + ColourHex(FramePixel(f.data(), kW, kH, x, 120));
  return "something else, across its middle" + at;
}
bool Near(double a, double b, double tolerance) { return a > b - tolerance && a < b + tolerance; }
// Camera `camera`'s whole picture of srcW x srcH filling the frame, upside down when flipped.
bool Fills(const TPatternReading& r, int camera, int srcW, int srcH, bool flipped) {
  return r.Found && !r.Mixed() && r.Camera == camera && r.SourceWidth == srcW && r.SourceHeight == srcH &&
         Near(r.ScaleX, double(kW) / srcW, 0.0005) && Near(r.ScaleY, (flipped ? -1.0 : 1.0) * kH / srcH, 0.0005);
}

class CaptureSourceApp : public TKivoAppTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(TestDevicesInstalled(&why)) << why;
  }
  void TearDown() override {
    ParkCursor();
    TKivoAppTest::TearDown();
  }
  // The program folder with the album's pictures (listed in this order), a movie of 4 s and the
  // settings: the page shown and the capture source; the album turns once a minute unless told.
  void Prepare(const std::vector<COLORREF>& album, int shown, int capture, int albumSeconds = 60) {
    std::string list = "[Items]\r\n";
    for (std::size_t i = 0; i < album.size(); ++i) {
      const std::wstring name = L"album" + std::to_wstring(i) + L".bmp";
      const COLORREF c = album[i];
      ASSERT_TRUE(folder_.Write(name, BmpBytes(kW, kH, [c](int, int) { return c; })));
      list += std::to_string(i) + "=" + Narrow(folder_.File(name)) + "\r\n";
    }
    ASSERT_TRUE(folder_.Write(L"curalbum.dat", list));
    WritePatternAvi(folder_.File(L"movie.avi"), kW, kH, 11, 100);  // 4 s, the test picture of camera 11
    ASSERT_TRUE(folder_.Write(L"curmovies.dat", "[Movies]\r\n0=" + Narrow(folder_.File(L"movie.avi")) + "\r\n"));
    ASSERT_TRUE(folder_.Write(L"KivoApp.ini",
                              std::string("[System]\r\nActiveSource=") + kPages[shown] + "\r\nCaptureSource=" +
                                  kPages[capture] + "\r\nCaptureActive=1\r\n"
                                  "[Album]\r\nImageView=7\r\nChangeInterval=" + std::to_string(albumSeconds) +
                                  "\r\nEffectIndex=4\r\nEffectChangeMode=2\r\n"
                                  "[Snag]\r\nType=Rect\r\nLeft=40\r\nTop=60\r\nWidth=320\r\nHeight=240\r\n"
                                  "TraceMouse=0\r\n"));
  }
  void Start() {
    ParkCursor();
    ASSERT_NO_FATAL_FAILURE(Launch());
    // a click on a tab or a strip before that would be undone as the pages read their settings
    ASSERT_NO_FATAL_FAILURE(WaitPagesLoaded());
    // out of the way of the window the screen region captures
    ::SetWindowPos(main_, nullptr, 690, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(viewer_.Open(), "ok");
  }
  // Until the viewer's frame satisfies ok (bounded); the last frame either way. The waits run this
  // thread's messages: the painted window keeps its picture.
  std::vector<BYTE> WaitFrame(const std::function<bool(const std::vector<BYTE>&)>& ok, DWORD timeoutMs) {
    std::vector<BYTE> f;
    PumpUntil([&] { return ok(f = viewer_.Frame()); }, timeoutMs);
    return f;
  }
  // The viewer's picture once no new frame has come for a second (bounded).
  std::vector<BYTE> StandingFrame() {
    std::vector<BYTE> last = viewer_.Frame();
    PumpUntil(
        [&] {
          PumpFor(1000);
          const std::vector<BYTE> now = viewer_.Frame();
          const bool still = now == last;
          last = now;
          return still;
        },
        15000);
    return last;
  }
  // A source's tab clicked: its page shown.
  void ShowPage(int source) { app_->ClickMainAt(source * 80 + 40, kTabY + 11); }
  // A source's tab's check glyph clicked: the source made the capture source.
  void Tick(int source) { app_->ClickMainAt(source * 80 + 8, kTabY + 8); }
  // The output switch of the tool bar (停止输出), down or up.
  void OutputSwitch() { app_->ClickMainAt(1 + 15, 240 + 15); }
  // A button of a source window's strip, at x: the real pointer rests on the strip (which shows
  // there while the window plays; a window that does not play always shows it), then is parked.
  // The main window looks for the pointer twice a second; a pointer that rested there unseen for
  // seconds (seen on a loaded machine) is moved off and back, as a user does.
  void ClickStrip(int source, int x) {
    HWND window = ChildOf(main_, kWindowClasses[source]);
    HWND strip = ChildOf(main_, L"TPanel", L"", kWindowClasses[source]);
    ASSERT_TRUE(window && strip) << "no strip over " << Narrow(kWindowClasses[source]);
    RECT r{};
    ::GetWindowRect(window, &r);
    const POINT at{r.left + x, r.bottom - 13}, off{r.left + x, r.top + 40};
    bool shown = false;
    for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
      RealMouse(off, 0);
      PumpFor(600);
      RealMouse(at, 0);
      shown = PumpUntil([&] { return ::IsWindowVisible(strip) != FALSE; }, 5000);
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    if (shown) TKivoAppRun::ClickAt(strip, x, 13);
    ParkCursor();
    ASSERT_TRUE(shown) << "the strip over " << Narrow(kWindowClasses[source]) << " did not show with the pointer at "
                       << cursor.x << "," << cursor.y << " over " << Narrow(ClassOfWindow(::WindowFromPoint(at)));
  }
  // The album, shown, started with its strip's play button: it takes the camera.
  void PlayAlbum(COLORREF shows) {
    ShowPage(kAlbum);
    ASSERT_NO_FATAL_FAILURE(ClickStrip(kAlbum, 13));
    const std::vector<BYTE> f = WaitFrame([shows](const std::vector<BYTE>& v) { return Entered(v, shows); }, 20000);
    ASSERT_TRUE(Entered(f, shows)) << "the album did not take the camera; the viewer shows " << Describe(f);
  }
  // Camera 3 (640 x 480 only, its frames stretched to the output) chosen on the camera page: it
  // starts, as the capture source.
  void PlayCamera3(bool flipped) {
    HWND combo = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (combo = ChildOf(main_, L"TComboBox", L"", L"TCameraSource")) &&
                                       ::SendMessageW(combo, CB_GETCOUNT, 0, 0) == 3; }, 10000));
    TKivoAppRun::ChooseItem(combo, 2);
    const std::vector<BYTE> f =
        WaitFrame([=](const std::vector<BYTE>& v) { return Fills(Reading(v), 3, 640, 480, flipped); }, 20000);
    ASSERT_TRUE(Fills(Reading(f), 3, 640, 480, flipped)) << "camera 3 does not play: " << Describe(f);
  }
  // A button of the screen-region page.
  void ClickSnagButton(const wchar_t* text) {
    HWND page = ChildOf(main_, L"TSnagSource");
    HWND b = page ? ChildOf(page, L"TButton", text) : nullptr;
    ASSERT_NE(b, nullptr) << Narrow(text);
    ::PostMessageW(b, BM_CLICK, 0, 0);
  }
  // The colour of the preview area's point at client x, y of the main window, read from the screen.
  COLORREF PreviewPixel(int x, int y) {
    POINT p{x, y};
    ::ClientToScreen(main_, &p);
    HDC screen = ::GetDC(nullptr);
    const COLORREF c = ::GetPixel(screen, p.x, p.y);
    ::ReleaseDC(nullptr, screen);
    return c;
  }

  TFrameViewer viewer_;
};

// How the source stands when its tab's check glyph makes it the capture source.
enum class TStand {
  MoviePaused, MovieStopped, CameraPaused, CameraStopped, CameraNeverStarted, SnagStopped, SnagNeverStarted
};
struct TStandCase {
  const char* Name;
  TStand Stand;
  bool Flip;  // the colour effect's flip on from the start
};
void PrintTo(const TStandCase& c, std::ostream* os) { *os << c.Name; }

int SourceOf(TStand s) {
  switch (s) {
    case TStand::MoviePaused:
    case TStand::MovieStopped: return kMovie;
    case TStand::CameraPaused:
    case TStand::CameraStopped:
    case TStand::CameraNeverStarted: return kCamera;
    default: return kSnag;
  }
}

class StandingSourceTicked : public CaptureSourceApp, public ::testing::WithParamInterface<TStandCase> {};

}  // namespace

// The album plays and is the capture source; another source stands still: paused on a picture, or
// stopped (a stopped camera or movie shows the black of its video area, a stopped screen region the
// last capture in its preview, black before the first). Its tab's check glyph makes it the capture
// source: the viewer shows that picture within seconds, not the album's, with the image effects
// applied as to the frames the source writes while it plays (the screen region's pass none).
TEST_P(StandingSourceTicked, TheViewerShowsThePictureTheSourceStandsOn) {
  const TStandCase& c = GetParam();
  const int source = SourceOf(c.Stand);
  // the paused camera: one of 640 x 480 only, its frames stretched to the output
  std::unique_ptr<TScopedDevice> third;
  if (c.Stand == TStand::CameraPaused) {
    third = std::make_unique<TScopedDevice>(MakeCamera(3, L"Kivo Test Camera 3", L"YUY2 640x480"));
    ASSERT_EQ(third->Result(), S_OK);
  }
  ASSERT_NO_FATAL_FAILURE(Prepare({kAlbumA}, source, kAlbum));
  ASSERT_NO_FATAL_FAILURE(Start());
  // the window the screen region captures, where the main window no longer lies
  std::unique_ptr<TPaintedWindow> target;
  if (c.Stand == TStand::SnagStopped) target = std::make_unique<TPaintedWindow>(kSnagTarget, kBands);
  if (c.Flip) {
    ASSERT_NE(app_->FlipWithColourEffect(), nullptr) << "no colour effect form with its flip";
  }

  // The source brought to stand; `picture` tells the frame it stands on.
  std::function<bool(const std::vector<BYTE>&)> picture = Black;
  auto standsOn = [&](int camera, int w, int h) {
    // paused: the viewer keeps the last frame the source wrote while it was the capture source
    const std::vector<BYTE> f = StandingFrame();
    const TPatternReading stood = Reading(f);
    ASSERT_TRUE(Fills(stood, camera, w, h, c.Flip)) << "not paused on its picture: " << Describe(f);
    picture = [=](const std::vector<BYTE>& v) {
      const TPatternReading r = Reading(v);
      return Fills(r, camera, w, h, c.Flip) && r.Counter >= stood.Counter && r.Counter <= stood.Counter + 2;
    };
  };
  switch (c.Stand) {
    case TStand::MoviePaused: {
      ASSERT_NO_FATAL_FAILURE(ClickStrip(kMovie, 13));  // play
      const std::vector<BYTE> f = WaitFrame([&](const std::vector<BYTE>& v) { return Fills(Reading(v), 11, kW, kH, c.Flip); }, 20000);
      ASSERT_TRUE(Fills(Reading(f), 11, kW, kH, c.Flip)) << "the movie does not play: " << Describe(f);
      ASSERT_NO_FATAL_FAILURE(ClickStrip(kMovie, 13));  // pause
      ASSERT_NO_FATAL_FAILURE(standsOn(11, kW, kH));
      break;
    }
    case TStand::CameraPaused: {
      ASSERT_NO_FATAL_FAILURE(PlayCamera3(c.Flip));
      ASSERT_NO_FATAL_FAILURE(ClickStrip(kCamera, 13));  // pause
      ASSERT_NO_FATAL_FAILURE(standsOn(3, 640, 480));
      break;
    }
    case TStand::MovieStopped:
    case TStand::CameraStopped: {
      // camera 1, or the movie of the test picture of camera 11
      const int camera = source == kMovie ? 11 : 1;
      ASSERT_NO_FATAL_FAILURE(ClickStrip(source, 13));  // play
      const std::vector<BYTE> f = WaitFrame([&](const std::vector<BYTE>& v) { return Fills(Reading(v), camera, kW, kH, c.Flip); }, 20000);
      ASSERT_TRUE(Fills(Reading(f), camera, kW, kH, c.Flip)) << kPages[source] << " does not play: " << Describe(f);
      ASSERT_NO_FATAL_FAILURE(ClickStrip(source, 27 + 12));  // stop
      const std::vector<BYTE> last = StandingFrame();
      ASSERT_EQ(Reading(last).Camera, camera) << "the stopped source's last frame: " << Describe(last);
      break;
    }
    case TStand::SnagStopped: {
      ClickSnagButton(L"启动屏幕捕捉");
      std::vector<BYTE> f = WaitFrame(Bands, 20000);
      ASSERT_TRUE(Bands(f)) << "the region does not reach the viewer: " << Describe(f);
      // the preview shows the capture too (from the tick after the start on) before it stops
      const bool previewed = PumpUntil(
          [&] {
            for (int i = 0; i < 4; ++i)
              if (!NearColour(PreviewPixel(40 + 80 * i, 100), kBands[i])) return false;
            return true;
          },
          10000);
      ASSERT_TRUE(previewed) << "the preview does not show the region";
      ClickSnagButton(L"停止屏幕捕捉");
      f = StandingFrame();
      ASSERT_TRUE(Bands(f)) << "the stopped region's last frame: " << Describe(f);
      picture = Bands;
      break;
    }
    case TStand::CameraNeverStarted:
    case TStand::SnagNeverStarted:
      break;
  }

  ASSERT_NO_FATAL_FAILURE(PlayAlbum(kAlbumA));
  Tick(source);
  const std::vector<BYTE> f = WaitFrame(picture, 10000);
  EXPECT_TRUE(picture(f)) << kPages[source] << " made the capture source, the viewer shows " << Describe(f);
}

INSTANTIATE_TEST_SUITE_P(CaptureSource, StandingSourceTicked,
                         ::testing::Values(TStandCase{"PausedMovieFlipped", TStand::MoviePaused, true},
                                           TStandCase{"PausedCameraStretched", TStand::CameraPaused, false},
                                           TStandCase{"StoppedMovie", TStand::MovieStopped, false},
                                           TStandCase{"StoppedCamera", TStand::CameraStopped, false},
                                           TStandCase{"CameraNeverStarted", TStand::CameraNeverStarted, false},
                                           TStandCase{"StoppedScreenRegion", TStand::SnagStopped, false},
                                           TStandCase{"ScreenRegionNeverStarted", TStand::SnagNeverStarted, false}),
                         [](const ::testing::TestParamInfo<TStandCase>& info) { return std::string(info.param.Name); });

namespace {

// What changes while the output is off.
enum class TTurn { AlbumTurns, MoviePauses };
const char* NameOf(TTurn t) { return t == TTurn::AlbumTurns ? "AlbumTurned" : "MoviePaused"; }
void PrintTo(TTurn t, std::ostream* os) { *os << NameOf(t); }
class OutputSwitchedBackOn : public CaptureSourceApp, public ::testing::WithParamInterface<TTurn> {};

}  // namespace

// The capture source shows one picture; 停止输出 is pressed, the source turns to another picture
// (the album to its next, a playing movie on and then paused), and 停止输出 is released: the viewer
// shows the picture on show now within seconds, not the one from before the output went off.
TEST_P(OutputSwitchedBackOn, TheViewerShowsThePictureOnShowNow) {
  const TTurn turn = GetParam();
  const int source = turn == TTurn::AlbumTurns ? kAlbum : kMovie;
  ASSERT_NO_FATAL_FAILURE(Prepare({kAlbumA, kAlbumB}, source, source));
  ASSERT_NO_FATAL_FAILURE(Start());
  std::function<bool(const std::vector<BYTE>&)> now;
  if (turn == TTurn::AlbumTurns) {
    ASSERT_NO_FATAL_FAILURE(PlayAlbum(kAlbumB));  // nothing chosen in the list: the show begins with the last
    OutputSwitch();
    ASSERT_NO_FATAL_FAILURE(ClickStrip(kAlbum, 53 + 16));  // next: picture A, wrapping round
    // the preview ends its transition on A
    const bool turned = WaitUntil(
        [&] {
          for (int x : {10, 160, 310})
            if (!NearColour(PreviewPixel(x, 100), kAlbumA)) return false;
          return true;
        },
        15000);
    ASSERT_TRUE(turned) << "the album did not turn to A";
    const std::vector<BYTE> off = viewer_.Frame();
    ASSERT_TRUE(Entered(off, kAlbumB)) << "with the output off the viewer shows " << Describe(off);
    now = [](const std::vector<BYTE>& v) { return Solid(v, kAlbumA); };
  } else {
    ASSERT_NO_FATAL_FAILURE(ClickStrip(kMovie, 13));  // play
    TPatternReading r;
    ASSERT_TRUE(WaitUntil([&] { return Fills(r = Reading(viewer_.Frame()), 11, kW, kH, false) && r.Counter >= 5 &&
                                       r.Counter <= 40; }, 20000))
        << "the movie does not play early in its turn: " << r.Describe();
    OutputSwitch();
    const TPatternReading off = Reading(StandingFrame());
    ASSERT_TRUE(Fills(off, 11, kW, kH, false)) << "with the output off the viewer shows " << off.Describe();
    ::Sleep(1000);  // the movie goes on
    ASSERT_NO_FATAL_FAILURE(ClickStrip(kMovie, 13));  // pause
    now = [off](const std::vector<BYTE>& v) {
      const TPatternReading p = Reading(v);
      return Fills(p, 11, kW, kH, false) && p.Counter != off.Counter;
    };
  }
  OutputSwitch();
  const std::vector<BYTE> f = WaitFrame(now, 10000);
  EXPECT_TRUE(now(f)) << "the output back on, the viewer shows " << Describe(f);
}

INSTANTIATE_TEST_SUITE_P(CaptureSource, OutputSwitchedBackOn, ::testing::Values(TTurn::AlbumTurns, TTurn::MoviePauses),
                         [](const ::testing::TestParamInfo<TTurn>& info) { return std::string(NameOf(info.param)); });

namespace {

// The source whose frames keep coming while the capture source moves to the paused movie and back.
enum class TFlowing { AlbumTurning, CameraPlaying };
const char* NameOf(TFlowing f) { return f == TFlowing::AlbumTurning ? "AlbumTurning" : "StretchedCameraPlaying"; }
void PrintTo(TFlowing f, std::ostream* os) { *os << NameOf(f); }
class CaptureSourceMovedToAPausedMovie : public CaptureSourceApp, public ::testing::WithParamInterface<TFlowing> {};

}  // namespace

// The movie stands paused on its picture; another source writes frame after frame (the album turning
// a picture a second, each coming in through a transition, or camera 3 of 640 x 480 playing,
// stretched to the output) and is the capture source. The capture source is moved to the movie and
// back with the tabs' check glyphs, again and again: after every move to the movie the viewer shows
// the movie's picture and keeps it. A frame of the other source that was on its way when the movie
// took the camera must not reach it: the paused movie writes nothing more that would cover it.
TEST_P(CaptureSourceMovedToAPausedMovie, NoFrameOfTheSourceBeforeComesAfterTheMoviesPicture) {
  const TFlowing flowing = GetParam();
  const int other = flowing == TFlowing::AlbumTurning ? kAlbum : kCamera;
  std::unique_ptr<TScopedDevice> third;
  if (flowing == TFlowing::CameraPlaying) {
    third = std::make_unique<TScopedDevice>(MakeCamera(3, L"Kivo Test Camera 3", L"YUY2 640x480"));
    ASSERT_EQ(third->Result(), S_OK);
  }
  ASSERT_NO_FATAL_FAILURE(Prepare({kAlbumA, kAlbumB}, kMovie, kMovie, 1));
  ASSERT_NO_FATAL_FAILURE(Start());
  // two more viewers: the writer waits for the section more often while a reader copies, and a
  // frame on its way waits behind the new source's write
  TFrameViewer others[2];
  for (TFrameViewer& v : others) ASSERT_EQ(v.Open(), "ok");

  ASSERT_NO_FATAL_FAILURE(ClickStrip(kMovie, 13));  // play
  std::vector<BYTE> f = WaitFrame([](const std::vector<BYTE>& v) { return Fills(Reading(v), 11, kW, kH, false); }, 20000);
  ASSERT_TRUE(Fills(Reading(f), 11, kW, kH, false)) << "the movie does not play: " << Describe(f);
  ASSERT_NO_FATAL_FAILURE(ClickStrip(kMovie, 13));  // pause
  f = StandingFrame();
  const TPatternReading stood = Reading(f);
  ASSERT_TRUE(Fills(stood, 11, kW, kH, false)) << "not paused on its picture: " << Describe(f);
  auto paused = [stood](const std::vector<BYTE>& v) {
    const TPatternReading r = Reading(v);
    return Fills(r, 11, kW, kH, false) && r.Counter >= stood.Counter && r.Counter <= stood.Counter + 2;
  };
  auto notPaused = [&](const std::vector<BYTE>& v) { return !v.empty() && !paused(v); };

  if (flowing == TFlowing::AlbumTurning) {
    ASSERT_NO_FATAL_FAILURE(PlayAlbum(kAlbumB));
  } else {
    ShowPage(kCamera);
    ASSERT_NO_FATAL_FAILURE(PlayCamera3(false));
  }

  // A late frame lands within milliseconds of the movie's picture; the viewer gets the section's
  // picture 25 times a second. Each move is at another point of the other source's frames. Before the
  // writer checked the source, the camera's frames reached the viewer after the movie's picture
  // within 19 to 38 moves, the album's within 4 to 179. The moves stop early where the machine is
  // slow, within the test's time.
  constexpr int kMoves = 400;
  constexpr double kMovingMs = 150000;
  const double start = NowMs();
  int move = 1;
  for (; move <= kMoves && NowMs() - start < kMovingMs; ++move) {
    Tick(kMovie);
    f = WaitFrame(paused, 10000);
    ASSERT_TRUE(paused(f)) << "move " << move << " to the paused movie: the viewer shows " << Describe(f);
    PumpFor(100);
    f = viewer_.Frame();
    ASSERT_TRUE(paused(f)) << "move " << move << " to the paused movie: after its picture the viewer shows "
                           << Describe(f);
    Tick(other);
    f = WaitFrame(notPaused, 10000);
    ASSERT_TRUE(notPaused(f)) << "move " << move << ": " << kPages[other] << " did not take the camera back";
    PumpFor(static_cast<DWORD>(move * 7 % 40));
  }
  std::cout << "[          ] " << move - 1 << " moves to the paused movie\n";
}

INSTANTIATE_TEST_SUITE_P(CaptureSource, CaptureSourceMovedToAPausedMovie,
                         ::testing::Values(TFlowing::AlbumTurning, TFlowing::CameraPlaying),
                         [](const ::testing::TestParamInfo<TFlowing>& info) { return std::string(NameOf(info.param)); });
