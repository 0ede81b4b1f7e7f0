// The camera and movie sources of KivoApp.exe end to end: KivoApp started from a fresh program
// folder in the test prefix with its test cameras, driven with real messages, and a viewer of
// "Kivo Filter Source" in another process reading the test pictures it receives (PatternFrame.h).
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <set>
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

// What the viewer shows now, read as a test picture.
TPatternReading Look(TFrameViewer& viewer) { return viewer.Reading(); }
// Waits (bounded) for a picture that satisfies ok; the last reading either way.
TPatternReading WaitPicture(TFrameViewer& viewer, const std::function<bool(const TPatternReading&)>& ok,
                            DWORD timeoutMs) {
  TPatternReading last;
  WaitUntil(
      [&] {
        last = Look(viewer);
        return ok(last);
      },
      timeoutMs);
  return last;
}
bool Whole(const TPatternReading& r) { return r.Found && !r.Mixed(); }
bool Near(double a, double b, double tolerance) { return a > b - tolerance && a < b + tolerance; }
// Camera `camera`'s whole picture filling the 320 x 240 frame (stretched from srcW x srcH). A
// stretch of the whole picture onto the whole frame puts the cells' edges on whole pixels and reads
// exactly; one column short (319 / 640 = 0.4984) is a scale off by 0.0016.
bool Fills(const TPatternReading& r, int camera, int srcW, int srcH, bool flipped = false) {
  return Whole(r) && r.Camera == camera && r.SourceWidth == srcW && r.SourceHeight == srcH &&
         Near(r.ScaleX, double(kW) / srcW, 0.0005) && Near(r.ScaleY, (flipped ? -1.0 : 1.0) * kH / srcH, 0.0005) &&
         Near(r.OffsetX, 0, 0.02) && Near(r.OffsetY, flipped ? kH : 0, 0.02);
}

// The threads of a process.
int ThreadCount(DWORD pid) {
  THandleOwner snap(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap.Valid()) return -1;
  THREADENTRY32 e{};
  e.dwSize = sizeof(e);
  int n = 0;
  for (BOOL ok = ::Thread32First(snap.Get(), &e); ok; ok = ::Thread32Next(snap.Get(), &e))
    if (e.th32OwnerProcessID == pid) ++n;
  return n;
}

class SourcesApp : public TKivoAppTest {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(TestDevicesInstalled(&why)) << why;
  }
  void Start(const std::string& activeSource) {
    ASSERT_TRUE(folder_.Write(L"KivoApp.ini", "[System]\r\nActiveSource=" + activeSource + "\r\nCaptureSource=" +
                                                  activeSource + "\r\nCaptureActive=1\r\n"));
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_EQ(viewer_.Open(), "ok");
  }
  HWND Cameras() { return ChildOf(main_, L"TComboBox", L"", L"TCameraSource"); }
  // Picks item i of the camera list as a user does: the list's selection, then its notification.
  void ChooseCamera(int i) {
    HWND combo = Cameras();
    ASSERT_NE(combo, nullptr);
    TKivoAppRun::ChooseItem(combo, i);
  }
  // A glyph button of a source window's strip, when the strip is shown.
  void ClickStrip(const std::wstring& windowCls, int x) {
    HWND strip = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (HWND w = ChildOf(main_, L"TPanel", L"", windowCls); w; w = nullptr) strip = w;
          return strip && ::IsWindowVisible(strip);
        },
        10000))
        << "no strip over " << Narrow(windowCls);
    TKivoAppRun::ClickAt(strip, x, 13);
  }
  // KivoApp on the camera page with the cursor parked, its first camera started from the strip and
  // seen playing.
  void StartPlayingCamera() {
    ParkCursor();
    ASSERT_NO_FATAL_FAILURE(Start("Camera"));
    ASSERT_NO_FATAL_FAILURE(ClickStrip(L"TCameraWindow", 13));
    const TPatternReading r =
        WaitPicture(viewer_, [](const TPatternReading& p) { return Whole(p) && p.Camera == 1; }, 20000);
    ASSERT_TRUE(Whole(r) && r.Camera == 1) << "the camera does not play: " << r.Describe();
  }
  // Double clicks with the real mouse on a playing movie, each second press `gap` ms after the
  // first click: each goes full screen or back, and the movie never pauses. The system's
  // double-click time is `doubleClickTime` (set before KivoApp starts).
  void SlowDoubleClicksOnAPlayingMovie(UINT doubleClickTime, const std::vector<DWORD>& gaps);

  // A movie of 4 s (test picture of camera 11) listed, KivoApp started on the movie page with the
  // cursor parked, and the movie started with its strip's play button until the viewer shows it.
  void StartPlayingMovie() {
    const std::wstring movie = folder_.File(L"movie.avi");
    WritePatternAvi(movie, 320, 240, 11, 100);  // 4 s, looping
    ASSERT_TRUE(folder_.Write(L"curmovies.dat", "[Movies]\r\n0=" + Narrow(movie) + "\r\n"));
    ParkCursor();
    ASSERT_NO_FATAL_FAILURE(Start("Movie"));
    ClickStrip(L"TMovieWindow", 13);
    ASSERT_TRUE(Plays(WaitPicture(viewer_, Plays, 20000))) << "the movie does not play";
  }
  static bool Plays(const TPatternReading& p) { return Whole(p) && p.Camera == 11; }
  // The frames come: three different frames of the movie within a few seconds (each turn of the
  // loop builds the movie's graph again, a pause between the turns).
  bool MovieFramesCome() {
    std::set<uint32_t> counters;
    WaitUntil(
        [&] {
          const TPatternReading r = Look(viewer_);
          if (Plays(r)) counters.insert(r.Counter);
          ::Sleep(200);
          return counters.size() >= 3;
        },
        4000);
    return counters.size() >= 3;
  }
  // Each turn of the loop has a renderer window of its own, and a click while the next one takes
  // over can be lost: a gesture on the playing movie starts early in a turn.
  bool EarlyInAMovieTurn() {
    TPatternReading r;
    return WaitUntil([&] { return Plays(r = Look(viewer_)) && r.Counter >= 5 && r.Counter <= 40; }, 8000);
  }
  // The movie's video window on the screen.
  RECT MovieVideoRect() {
    RECT r{};
    ::GetWindowRect(ChildOf(main_, L"TVideoWindow", L"", L"TMovieWindow"), &r);
    return r;
  }

  // The playing camera's preview double-clicked with the display's own mouse (DisplayMouse) into
  // full screen and back, the second press of the way back held until the full-screen window has
  // gone, then let go; past the wait for a second click.
  void FullScreenAndBackHoldingTheLastPress() {
    HWND videoWindow = ChildOf(main_, L"TVideoWindow", L"", L"TCameraWindow");
    ASSERT_NE(videoWindow, nullptr);
    auto fullScreen = [&] { return FullScreenWindowOf(app_->Pid()) != nullptr; };
    RECT preview{};
    ::GetWindowRect(videoWindow, &preview);
    const POINT onPreview{(preview.left + preview.right) / 2, (preview.top + preview.bottom) / 2};
    ASSERT_EQ(DisplayMouse(onPreview, "sleep 0.2 click --repeat 2 --delay 100 1"), "");
    ASSERT_TRUE(WaitUntil(fullScreen, 10000)) << "the double click on the preview did not go full screen";
    ::Sleep(1500);  // past the wait for a second click
    ASSERT_EQ(DisplayMouse(onPreview, "click 1 mousedown 1"), "");
    const bool back = WaitUntil([&] { return !fullScreen(); }, 10000);
    ASSERT_EQ(DisplayMouse(onPreview, "mouseup 1"), "");
    ASSERT_TRUE(back) << "the double click did not leave full screen";
    ::Sleep(1500);
  }

  TFrameViewer viewer_;
};

}  // namespace

TEST_F(SourcesApp, CameraFramesReachTheViewerStretchedFlippedSwitchedOffAndFromTheRemainingCamera) {
  // a camera that offers only 640 x 480, unplugged later in the test
  TScopedDevice third(MakeCamera(3, L"Kivo Test Camera 3", L"YUY2 640x480"));
  ASSERT_EQ(third.Result(), S_OK);
  Start("Camera");
  if (HasFatalFailure()) return;

  // the idle picture first
  const std::vector<BYTE> idle = IdleFrameFromBmp(folder_.File(L"default.bmp"));
  EXPECT_TRUE(viewer_.WaitForFrame(idle, 15000)) << "the viewer never got the idle picture";

  // the list: the hardware cameras, never the software devices (KivoSrc)
  HWND combo = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (combo = Cameras()) && ::SendMessageW(combo, CB_GETCOUNT, 0, 0) == 3; }, 10000));
  const std::vector<std::wstring> items = ComboItems(combo);
  EXPECT_EQ(items, (std::vector<std::wstring>{L"Kivo Test Camera 1 ID: kv01", L"Kivo Test Camera 2 ID: kv02",
                                               L"Kivo Test Camera 3 ID: kv03"}));
  EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0) << "the first camera is not preselected";
  ::Sleep(500);
  EXPECT_TRUE(viewer_.WaitForFrame(idle, 2000)) << "a preselected camera started by itself";

  // a camera plugged in ahead of the others without a notification: the list is as before, and the
  // chosen item still opens its own device, not the one now at its old enumeration place
  TDeviceEntry early = MakeCamera(9, L"Kivo Test Camera 9", L"RGB24 320x240");
  early.Key = L"camera000";
  TScopedDevice plugged(early, false);
  ASSERT_EQ(plugged.Result(), S_OK);

  // camera 3 chosen: its 640 x 480 frames stretched whole to 320 x 240, the counter rising at 25 a second
  ChooseCamera(2);
  TPatternReading r = WaitPicture(viewer_, [](const TPatternReading& p) { return Fills(p, 3, 640, 480); }, 20000);
  ASSERT_TRUE(Fills(r, 3, 640, 480)) << r.Describe();
  ASSERT_EQ(plugged.Remove(), S_OK);
  const double t0 = NowMs();
  const uint32_t c0 = r.Counter;
  ::Sleep(2000);
  r = WaitPicture(viewer_, [](const TPatternReading& p) { return Whole(p); }, 2000);
  const double rate = (r.Counter - c0) * 1000.0 / (NowMs() - t0);
  EXPECT_TRUE(Fills(r, 3, 640, 480)) << r.Describe();
  EXPECT_GT(rate, 15.0) << r.Describe();
  EXPECT_LT(rate, 35.0) << r.Describe();
  EXPECT_EQ(IniValue(folder_.IniFile(), L"Camera", L"ActiveID"), third.Device().DisplayName());

  // the colour effect's flip: the pane opened with the effect button, its check boxes clicked
  HWND bar = app_->ChildAt(5, 245);  // the tool bar: capture button at x 1, effect button at x 289
  ASSERT_EQ(ClassOfWindow(bar), L"TPanel");
  HWND enable = app_->FlipWithColourEffect();
  ASSERT_NE(enable, nullptr) << "no colour effect form with its flip";
  r = WaitPicture(viewer_, [](const TPatternReading& p) { return Fills(p, 3, 640, 480, true); }, 10000);
  EXPECT_TRUE(Fills(r, 3, 640, 480, true)) << "not upside down: " << r.Describe();

  // the capture button switches the output off (the counter stands) and on again
  TKivoAppRun::ClickAt(bar, 15, 15);
  ::Sleep(1000);
  const TPatternReading off1 = Look(viewer_);
  ::Sleep(1000);
  const TPatternReading off2 = Look(viewer_);
  ASSERT_TRUE(Whole(off1) && Whole(off2)) << off1.Describe() << " / " << off2.Describe();
  EXPECT_EQ(off1.Counter, off2.Counter) << "frames still come with capture off";
  TKivoAppRun::ClickAt(bar, 15, 15);
  r = WaitPicture(viewer_, [&](const TPatternReading& p) { return Whole(p) && p.Counter > off2.Counter + 10; }, 10000);
  EXPECT_GT(r.Counter, off2.Counter + 10) << "capture did not come back: " << r.Describe();
  // the flip off again
  ::PostMessageW(enable, BM_CLICK, 0, 0);
  r = WaitPicture(viewer_, [](const TPatternReading& p) { return Fills(p, 3, 640, 480); }, 10000);
  EXPECT_TRUE(Fills(r, 3, 640, 480)) << r.Describe();

  // camera 3 unplugged while it plays: its window stops, KivoApp stays, the list keeps cameras 1 and 2
  ASSERT_EQ(third.Remove(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(combo, CB_GETCOUNT, 0, 0) == 2; }, 10000));
  EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  ASSERT_TRUE(app_->Running());
  ::Sleep(1000);
  const TPatternReading stopped1 = Look(viewer_);
  ::Sleep(1000);
  const TPatternReading stopped2 = Look(viewer_);
  EXPECT_EQ(stopped1.Counter, stopped2.Counter) << stopped2.Describe();

  // camera 1 chosen: its 320 x 240 format is taken, frames pass unstretched
  ChooseCamera(0);
  r = WaitPicture(viewer_, [](const TPatternReading& p) { return Fills(p, 1, 320, 240); }, 20000);
  EXPECT_TRUE(Fills(r, 1, 320, 240)) << r.Describe();
  EXPECT_EQ(IniValue(folder_.IniFile(), L"Camera", L"ActiveID"), DefaultDevices()[0].DisplayName());
}

TEST_F(SourcesApp, MovieListPlaysInOrderScaledByKivoTransLoopsAndWrapsBackward) {
  const std::wstring small = folder_.File(L"small movie.avi"), large = folder_.File(L"large.avi");
  WritePatternAvi(small, 320, 240, 11, 75);  // 3 s
  WritePatternAvi(large, 640, 480, 12, 25);  // 1 s
  ASSERT_TRUE(folder_.Write(L"curmovies.dat", "[Movies]\r\n0=" + Narrow(small) + "\r\n1=" + Narrow(large) + "\r\n"));
  Start("Movie");
  if (HasFatalFailure()) return;

  // nothing chosen in the list: play starts at the last file
  ClickStrip(L"TMovieWindow", 13);
  auto fillsFile = [](const TPatternReading& p) {
    return p.Camera == 11 ? Fills(p, 11, 320, 240) : Fills(p, 12, 640, 480);
  };
  // the files in turn, each frame whole at its place, each file's frames in order, looping
  std::string order;
  std::string problems;
  uint32_t lastCounter = 0;
  const double deadline = NowMs() + 30000;
  while (NowMs() < deadline && order.find("BABA") == std::string::npos) {
    const TPatternReading r = Look(viewer_);
    if (r.Found && (r.Camera == 11 || r.Camera == 12)) {
      const char file = r.Camera == 11 ? 'A' : 'B';
      if (!fillsFile(r) && problems.size() < 400) problems += r.Describe() + "\n";
      if (order.empty() || order.back() != file) order += file;
      else if (r.Counter < lastCounter && problems.size() < 400) problems += "backwards: " + r.Describe() + "\n";
      lastCounter = r.Counter;
    }
    ::Sleep(20);
  }
  EXPECT_NE(order.find("BABA"), std::string::npos) << order;
  EXPECT_EQ(order.substr(0, 1), "B") << "with nothing chosen the first file played first: " << order;
  EXPECT_TRUE(problems.empty()) << problems;

  // early in the first file: a click pauses it, then the strip's previous button plays the last file
  TPatternReading r = WaitPicture(viewer_, [](const TPatternReading& p) { return p.Camera == 11 && p.Counter < 20; }, 15000);
  ASSERT_EQ(r.Camera, 11) << r.Describe();
  HWND video = ChildOf(main_, L"TVideoWindow", L"", L"TMovieWindow");
  ASSERT_NE(video, nullptr);
  TKivoAppRun::ClickAt(video, 100, 100);
  ::Sleep(2500);  // a single click is taken once no double click followed
  const TPatternReading paused1 = Look(viewer_);
  ::Sleep(500);
  const TPatternReading paused2 = Look(viewer_);
  EXPECT_EQ(paused1.Camera, 11) << paused1.Describe();
  EXPECT_EQ(paused1.Counter, paused2.Counter) << "the click did not pause";
  ClickStrip(L"TMovieWindow", 103);
  r = WaitPicture(viewer_, [](const TPatternReading& p) { return Fills(p, 12, 640, 480); }, 10000);
  EXPECT_TRUE(Fills(r, 12, 640, 480)) << "previous on the first file did not play the last: " << r.Describe();
}

namespace {
// The items of a list box, asked of the control with its messages.
std::vector<std::wstring> ListBoxItems(HWND list) {
  std::vector<std::wstring> items;
  const LRESULT n = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT len = ::SendMessageW(list, LB_GETTEXTLEN, i, 0);
    std::wstring s(len > 0 ? len + 1 : 1, L'\0');
    if (len > 0) ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
    s.resize(len > 0 ? len : 0);
    items.push_back(s);
  }
  return items;
}
}  // namespace

// The movie page's remove button with several movies chosen each time, neighbours and the last ones
// among them: exactly the chosen movies go, the others stay in their order, in the list and in the
// list file, which says the same once KivoApp has ended.
TEST_F(SourcesApp, RemovingChosenMoviesRemovesExactlyThemFromTheListAndItsFile) {
  std::vector<std::wstring> movies;  // what the list holds by now
  for (int i = 0; i < 12; ++i) movies.push_back(folder_.File(L"movie " + std::to_wstring(i) + L".avi"));
  std::string list = "[Movies]\r\n";
  for (size_t i = 0; i < movies.size(); ++i) list += std::to_string(i) + "=" + Narrow(movies[i]) + "\r\n";
  ASSERT_TRUE(folder_.Write(L"curmovies.dat", list));
  ASSERT_TRUE(folder_.Write(L"KivoApp.ini", "[System]\r\nActiveSource=Movie\r\nCaptureSource=Movie\r\n"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  // the movie page's tab unfolds the page
  app_->ClickMainAt(1 * 80 + 40, 270 + 11);
  HWND movieList = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (movieList = ChildOf(main_, L"TListBox", L"", L"TMovieSource")) &&
                                     ::IsWindowVisible(movieList); }, 10000))
      << "the movie page did not show";
  HWND remove = ChildOf(main_, L"TButton", L"移除文件");
  ASSERT_NE(remove, nullptr);
  // texts shown without the folder of the movies
  auto local = [&](std::vector<std::wstring> texts) {
    for (std::wstring& t : texts)
      if (const size_t at = t.find(folder_.Path()); at != std::wstring::npos) t.erase(at, folder_.Path().size());
    return texts;
  };
  auto items = [&] { return local(ListBoxItems(movieList)); };
  ASSERT_EQ(items(), local(movies));
  // the list file's section, line by line
  auto listFile = [&] {
    std::vector<std::wstring> lines;
    std::wstring section(32768, L'\0');
    const DWORD n = ::GetPrivateProfileSectionW(L"Movies", section.data(), static_cast<DWORD>(section.size()),
                                                folder_.File(L"curmovies.dat").c_str());
    for (size_t at = 0; at < n && section[at];) {
      const size_t end = section.find(L'\0', at);
      lines.push_back(section.substr(at, end - at));
      at = end + 1;
    }
    return local(lines);
  };
  auto numbered = [&](const std::vector<std::wstring>& paths) {
    std::vector<std::wstring> lines;
    for (size_t i = 0; i < paths.size(); ++i) lines.push_back(std::to_wstring(i) + L"=" + paths[i]);
    return local(lines);
  };

  struct Case {
    const char* what;
    std::vector<int> chosen;  // indexes in the list as it stands
  } const cases[] = {
      {"nothing chosen", {}},
      {"three neighbours in the middle", {2, 3, 4}},
      {"the last two", {7, 8}},
      {"the first, one alone and the last", {0, 3, 6}},
      {"the first two", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::SendMessageW(movieList, LB_SETSEL, FALSE, -1);
    for (int i : c.chosen) ASSERT_NE(::SendMessageW(movieList, LB_SETSEL, TRUE, i), LB_ERR) << i;
    ASSERT_EQ(::SendMessageW(movieList, LB_GETSELCOUNT, 0, 0), static_cast<LRESULT>(c.chosen.size()));
    // the button's click through its window, answered once the click is handled
    DWORD_PTR result = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(remove, BM_CLICK, 0, 0, SMTO_NORMAL, 15000, &result)) << "the click was not answered";
    for (auto i = c.chosen.rbegin(); i != c.chosen.rend(); ++i) movies.erase(movies.begin() + *i);
    EXPECT_EQ(items(), local(movies));
    EXPECT_EQ(listFile(), numbered(movies));
    if (HasFailure()) break;
  }
  for (const std::wstring& box : app_->MessageBoxTexts()) ADD_FAILURE() << "KivoApp showed a message box: " << Narrow(box);
  ASSERT_TRUE(app_->Exit().has_value()) << "the tray menu's exit did not end KivoApp";
  app_.reset();
  EXPECT_EQ(listFile(), numbered(movies)) << "after KivoApp ended";
}

// A movie list that starts a new file every second plays on while the user works elsewhere in
// KivoApp: the keyboard focus stays where the user put it, a dropped list stays open and every key
// typed into an edit box arrives.
TEST_F(SourcesApp, APlayingMovieLeavesTheFocusWithTheUser) {
  const std::wstring first = folder_.File(L"first.avi"), second = folder_.File(L"second.avi");
  WritePatternAvi(first, 320, 240, 11, 25);  // 1 s each
  WritePatternAvi(second, 320, 240, 12, 25);
  ASSERT_TRUE(folder_.Write(L"curmovies.dat", "[Movies]\r\n0=" + Narrow(first) + "\r\n1=" + Narrow(second) + "\r\n"));
  Start("Movie");
  if (HasFatalFailure()) return;
  ClickStrip(L"TMovieWindow", 13);
  auto movie = [](const TPatternReading& p) { return Whole(p) && (p.Camera == 11 || p.Camera == 12); };
  TPatternReading r = WaitPicture(viewer_, movie, 20000);
  ASSERT_TRUE(movie(r)) << "the movie does not play: " << r.Describe();
  // the movie plays on over a span: both files came by during it, in several turns
  auto playedOn = [&](const std::function<void()>& during) {
    std::string files;
    const double end = NowMs() + 5000;
    do {
      if (during) during();
      const TPatternReading p = Look(viewer_);
      if (movie(p) && (files.empty() || files.back() != char('A' + p.Camera - 11))) files += char('A' + p.Camera - 11);
      ::Sleep(50);
    } while (NowMs() < end);
    return files;
  };
  auto clickAtCentre = [](HWND w) {
    RECT c{};
    ::GetWindowRect(w, &c);
    MouseInput((c.left + c.right) / 2, (c.top + c.bottom) / 2, MOUSEEVENTF_LEFTDOWN);
    MouseInput((c.left + c.right) / 2, (c.top + c.bottom) / 2, MOUSEEVENTF_LEFTUP);
  };

  // the camera page's list, dropped with the mouse, stays open
  RECT before{}, after{};
  ::GetClientRect(main_, &before);
  app_->ClickMainAt(40, 270 + 11);
  ASSERT_TRUE(WaitUntil([&] { return ::GetClientRect(main_, &after) && after.bottom > before.bottom; }, 10000))
      << "the camera tab did not unfold the source area";
  HWND combo = Cameras();
  ASSERT_TRUE(WaitUntil([&] { return combo && ::IsWindowVisible(combo); }, 5000));
  clickAtCentre(combo);
  ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 5000))
      << "the camera list did not drop";
  bool closed = false;
  const std::string files = playedOn([&] { closed = closed || ::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) == 0; });
  EXPECT_FALSE(closed) << "the dropped list closed while the movie played (" << files << ")";
  EXPECT_GE(files.size(), 3u) << "the movie did not play on: " << files;
  ::PostMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) == 0; }, 5000));

  // keys typed one by one into the screen-region page's edit box all arrive
  app_->ClickMainAt(3 * 80 + 40, 270 + 11);
  HWND edit = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (edit = ChildOf(main_, L"TEdit", L"", L"TSnagSource")) && ::IsWindowVisible(edit); },
                        5000));
  clickAtCentre(edit);
  ASSERT_TRUE(WaitUntil([&] { return HoldsFocus(edit); }, 5000)) << "the click did not put the focus into the edit box";
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  const std::string typed = "1234567890";
  size_t next = 0;
  const std::string turns = playedOn([&] {
    if (next >= typed.size()) return;
    INPUT keys[2]{};
    for (INPUT& k : keys) {
      k.type = INPUT_KEYBOARD;
      k.ki.wVk = static_cast<WORD>(typed[next]);
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, keys, sizeof(INPUT));
    ++next;
    ::Sleep(400);
  });
  EXPECT_TRUE(WaitUntil([&] { return EditText(edit) == std::wstring(typed.begin(), typed.end()); }, 5000))
      << "typed " << typed << ", the edit box holds " << Narrow(EditText(edit)) << " (" << turns << ")";
}

// The real mouse on a playing movie's video: a double click goes full screen and back while the
// frames keep coming; two clicks further apart than the double-click time pause and resume it and
// never go full screen.
TEST_F(SourcesApp, OnAPlayingMovieADoubleClickGoesFullScreenAndTwoClicksApartPauseAndResume) {
  StartPlayingMovie();
  if (HasFatalFailure()) return;
  auto plays = Plays;
  auto framesCome = [&] { return MovieFramesCome(); };
  auto earlyInATurn = [&] { return EarlyInAMovieTurn(); };
  // the renderer's window lies over the video window and takes the clicks
  HWND videoWindow = ChildOf(main_, L"TVideoWindow", L"", L"TMovieWindow");
  ASSERT_NE(videoWindow, nullptr);
  RECT inForm{};
  ::GetWindowRect(videoWindow, &inForm);
  const POINT at{(inForm.left + inForm.right) / 2, inForm.top + 80};
  MouseInput(at.x, at.y, 0);
  // the window under the pointer is a renderer's (not the video window) and covers `want`
  auto covers = [&](const RECT& want) {
    HWND renderer = ::WindowFromPoint(at);
    RECT r{};
    return renderer && renderer != videoWindow && ::GetWindowRect(renderer, &r) && ::EqualRect(&r, &want);
  };
  ASSERT_TRUE(WaitUntil([&] { return covers(inForm); }, 5000)) << "the renderer's window is not over the video";
  const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  auto doubleClick = [&] {
    for (int i = 0; i < 2; ++i) {
      MouseInput(at.x, at.y, MOUSEEVENTF_LEFTDOWN);
      MouseInput(at.x, at.y, MOUSEEVENTF_LEFTUP);
    }
  };
  auto click = [&] {
    MouseInput(at.x, at.y, MOUSEEVENTF_LEFTDOWN);
    MouseInput(at.x, at.y, MOUSEEVENTF_LEFTUP);
  };
  // past the wait for a second click (the double-click time)
  const DWORD settle = 2500;

  ASSERT_TRUE(earlyInATurn());
  doubleClick();
  EXPECT_TRUE(WaitUntil([&] { return covers(screen); }, 10000)) << "the double click did not go full screen";
  ::Sleep(settle);
  EXPECT_TRUE(framesCome()) << "the movie stopped in full screen: " << Look(viewer_).Describe();
  ASSERT_TRUE(earlyInATurn());
  doubleClick();
  EXPECT_TRUE(WaitUntil([&] { return covers(inForm); }, 10000)) << "the double click did not come back";
  ::Sleep(settle);
  EXPECT_TRUE(framesCome()) << "the movie stopped after full screen: " << Look(viewer_).Describe();

  ASSERT_TRUE(earlyInATurn());
  click();
  ::Sleep(settle);
  const TPatternReading paused = Look(viewer_);
  ::Sleep(1000);
  EXPECT_TRUE(plays(paused)) << paused.Describe();
  EXPECT_EQ(Look(viewer_).Counter, paused.Counter) << "the first click did not pause";
  click();
  ::Sleep(settle);
  EXPECT_TRUE(framesCome()) << "the second click did not resume: " << Look(viewer_).Describe();
  EXPECT_TRUE(covers(inForm)) << "the clicks went full screen";
  ParkCursor();
}

void SourcesApp::SlowDoubleClicksOnAPlayingMovie(UINT doubleClickTime, const std::vector<DWORD>& gaps) {
  TSystemDoubleClickTime time(doubleClickTime);
  StartPlayingMovie();
  if (HasFatalFailure()) return;
  const RECT inForm = MovieVideoRect();
  const POINT at{(inForm.left + inForm.right) / 2, inForm.top + 80};
  bool full = false;
  for (DWORD gap : gaps) {
    SCOPED_TRACE("second press " + std::to_string(gap) + " ms after the first click, double-click time " +
                 std::to_string(doubleClickTime) + " ms");
    ASSERT_TRUE(EarlyInAMovieTurn());
    RealDoubleClick(at, gap);
    full = !full;
    EXPECT_TRUE(WaitUntil([&] { return (FullScreenWindowOf(app_->Pid()) != nullptr) == full; }, 10000))
        << "the double click did not " << (full ? "go full screen" : "leave full screen");
    ::Sleep(doubleClickTime + 1000);  // past the wait for a second click
    EXPECT_TRUE(MovieFramesCome()) << "the movie paused as it " << (full ? "went full screen" : "left full screen")
                                   << ": " << Look(viewer_).Describe();
  }
  ParkCursor();
}

TEST_F(SourcesApp, ASlowDoubleClickOnAPlayingMovieGoesFullScreenAndBackWithoutPausing) {
  SlowDoubleClicksOnAPlayingMovie(500, {300, 450});
}

TEST_F(SourcesApp, WithALongerDoubleClickTimeASlowDoubleClickOnAPlayingMovieDoesNotPauseIt) {
  SlowDoubleClicksOnAPlayingMovie(900, {700, 700});
}

// The share (0 to 1) of the points of a 12 x 9 grid over a screen rectangle that are not black, read
// back from the display.
double LitShare(const RECT& r) {
  HDC screen = ::GetDC(nullptr);
  if (!screen) return 0;
  int points = 0, lit = 0;
  for (int gy = 1; gy <= 9; ++gy)
    for (int gx = 1; gx <= 12; ++gx) {
      const COLORREF c = ::GetPixel(screen, r.left + (r.right - r.left) * gx / 13, r.top + (r.bottom - r.top) * gy / 10);
      ++points;
      if (GetRValue(c) + GetGValue(c) + GetBValue(c) > 60) ++lit;
    }
  ::ReleaseDC(nullptr, screen);
  return double(lit) / points;
}

// A paused movie shows its picture in full screen and, back in the main window, in the preview; the
// double clicks leave it paused.
TEST_F(SourcesApp, APausedMovieShowsItsPictureInFullScreenAndBackInThePreview) {
  StartPlayingMovie();
  if (HasFatalFailure()) return;
  auto plays = Plays;
  ASSERT_TRUE(EarlyInAMovieTurn());
  const RECT preview = MovieVideoRect();
  const POINT at{(preview.left + preview.right) / 2, preview.top + 80};
  const DWORD settle = ::GetDoubleClickTime() + 1500;  // past the wait for a second click
  RealClick(at);
  ::Sleep(settle);
  const TPatternReading paused = Look(viewer_);
  ::Sleep(1000);
  ASSERT_TRUE(plays(paused) && Look(viewer_).Counter == paused.Counter) << "the click did not pause the movie";
  // the strip that shows under the pointer over a paused movie is left out of the points
  RECT picture = preview;
  picture.bottom -= 30;
  const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  double share = 0;
  EXPECT_TRUE(WaitUntil([&] { return (share = LitShare(picture)) > 0.5; }, 5000))
      << "the paused preview is black at " << int(100 - share * 100) << "% of the points";

  RealDoubleClick(at);
  ASSERT_TRUE(WaitUntil([&] { return FullScreenWindowOf(app_->Pid()) != nullptr; }, 10000))
      << "the double click did not go full screen";
  EXPECT_TRUE(WaitUntil([&] { return (share = LitShare(screen)) > 0.5; }, 5000))
      << "the paused movie is black in full screen at " << int(100 - share * 100) << "% of the points";

  const POINT away{screen.right / 4, screen.bottom - 100};
  RealDoubleClick(away);
  ASSERT_TRUE(WaitUntil([&] { return FullScreenWindowOf(app_->Pid()) == nullptr; }, 10000))
      << "the double click did not leave full screen";
  ParkCursor();
  EXPECT_TRUE(WaitUntil([&] { return (share = LitShare(picture)) > 0.5; }, 5000))
      << "the paused preview is black after full screen at " << int(100 - share * 100) << "% of the points";
  // still paused: no new frames (the picture presented again may be a few frames on from the one
  // the camera had, where the graph's position stands)
  ::Sleep(settle);
  const TPatternReading after = Look(viewer_);
  ::Sleep(1000);
  EXPECT_TRUE(plays(after) && Look(viewer_).Counter == after.Counter) << "the double clicks resumed the movie";
  EXPECT_LE(after.Counter - paused.Counter, 5u) << "the paused picture moved on";
}

// The full-screen camera takes every double click on it, whatever was shown before: after the
// recorder came back from the tray (which leaves the main window in the top-most band under Wine)
// and hid again, and while the stay-on-top recorder shows. A double click where the main window or
// the recorder lies underneath leaves full screen as one elsewhere does.
TEST_F(SourcesApp, AFullScreenCameraTakesEveryDoubleClickAfterTheRecorderCameBackFromTheTray) {
  ASSERT_NO_FATAL_FAILURE(StartPlayingCamera());
  auto plays = [](const TPatternReading& p) { return Whole(p) && p.Camera == 1; };
  HWND recorder = RecorderBackFromTheTray();
  ASSERT_NE(recorder, nullptr);
  ClickAudioRecorderButton();
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(recorder); }, 10000)) << "录音 did not hide the recorder";

  HWND videoWindow = ChildOf(main_, L"TVideoWindow", L"", L"TCameraWindow");
  ASSERT_NE(videoWindow, nullptr);
  RECT preview{}, mainRect{};
  ::GetWindowRect(videoWindow, &preview);
  const POINT onPreview{(preview.left + preview.right) / 2, (preview.top + preview.bottom) / 2};
  HWND full = nullptr;
  auto fullScreen = [&] { return (full = FullScreenWindowOf(app_->Pid())) != nullptr; };
  // full screen from the preview, left with a double click at `at`
  auto roundTrip = [&](const char* where, POINT at, HWND above) {
    RealDoubleClick(onPreview);
    ASSERT_TRUE(WaitUntil(fullScreen, 10000)) << "the double click on the preview did not go full screen";
    EXPECT_TRUE(WaitUntil([&] { return LiesAbove(full, above); }, 5000))
        << "the full-screen window lies below the " << Narrow(ClassOfWindow(above));
    RealMouse(at, 0);
    EXPECT_TRUE(WaitUntil([&] { return ::WindowFromPoint(at) == full; }, 5000))
        << where << " the " << Narrow(ClassOfWindow(::WindowFromPoint(at))) << " of a "
        << Narrow(ClassOfWindow(::GetAncestor(::WindowFromPoint(at), GA_ROOT))) << " takes the clicks";
    RealDoubleClick(at);
    EXPECT_TRUE(WaitUntil([&] { return !fullScreen(); }, 10000)) << "a double click " << where << " did not leave full screen";
    ::Sleep(1500);  // past the wait for a second click
    EXPECT_TRUE(plays(WaitPicture(viewer_, plays, 5000))) << "the camera stopped " << where;
  };
  ::GetWindowRect(main_, &mainRect);
  roundTrip("inside the main window's place", POINT{mainRect.left + 40, mainRect.top + 60}, main_);
  roundTrip("outside the main window's place",
            POINT{::GetSystemMetrics(SM_CXSCREEN) - 100, ::GetSystemMetrics(SM_CYSCREEN) - 100}, main_);

  // with the recorder shown above the main window
  ClickAudioRecorderButton();
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(recorder) != FALSE; }, 10000)) << "录音 did not show the recorder";
  RECT recorderRect{};
  ::GetWindowRect(recorder, &recorderRect);
  roundTrip("on the recorder's place",
            POINT{(recorderRect.left + recorderRect.right) / 2, (recorderRect.top + recorderRect.bottom) / 2}, recorder);
  EXPECT_TRUE(WaitUntil([&] { return LiesAbove(recorder, main_); }, 5000))
      << "after full screen the recorder lies below the main window";
  ParkCursor();
}

// Back from full screen, the playing camera's strip shows again under the cursor above the video
// and its stop button stops the camera.
TEST_F(SourcesApp, BackFromFullScreenThePlayingCamerasStripShowsAboveTheVideoAndStopsIt) {
  ASSERT_NO_FATAL_FAILURE(StartPlayingCamera());
  HWND videoWindow = ChildOf(main_, L"TVideoWindow", L"", L"TCameraWindow");
  HWND strip = ChildOf(main_, L"TPanel", L"", L"TCameraWindow");
  ASSERT_TRUE(videoWindow && strip);
  RECT preview{};
  ::GetWindowRect(videoWindow, &preview);
  const POINT onPreview{(preview.left + preview.right) / 2, (preview.top + preview.bottom) / 2};
  RealDoubleClick(onPreview);
  ASSERT_TRUE(WaitUntil([&] { return FullScreenWindowOf(app_->Pid()) != nullptr; }, 10000))
      << "the double click on the preview did not go full screen";
  RealDoubleClick(onPreview);
  ASSERT_TRUE(WaitUntil([&] { return FullScreenWindowOf(app_->Pid()) == nullptr; }, 10000))
      << "the double click did not leave full screen";
  ::Sleep(1500);  // past the wait for a second click

  RECT stripRect{};
  ::GetWindowRect(strip, &stripRect);
  const POINT onStop{stripRect.left + 27 + 12, (stripRect.top + stripRect.bottom) / 2};
  RealMouse(onStop, 0);
  HWND under = nullptr;
  EXPECT_TRUE(WaitUntil(
      [&] {
        under = ::WindowFromPoint(onStop);
        return ::IsWindowVisible(strip) && (under == strip || ::IsChild(strip, under));
      },
      10000))
      << "over the strip's place the " << Narrow(ClassOfWindow(under)) << " takes the clicks (the strip is "
      << (::IsWindowVisible(strip) ? "shown" : "hidden") << ")";
  RealClick(onStop);
  ParkCursor();
  ::Sleep(1500);
  const TPatternReading a = Look(viewer_);
  ::Sleep(1000);
  EXPECT_EQ(Look(viewer_).Counter, a.Counter) << "the strip's stop did not stop the camera";
}

// Back from full screen, the first click of the display's own mouse (a user's, as Wine gets it from
// the X server) on the playing camera's strip stops the camera. The double click that leaves full
// screen holds its second press until the full-screen window has gone, as a user's press often
// outlasts it: the release then comes from an X window that is no more.
TEST_F(SourcesApp, BackFromFullScreenTheFirstClickOnTheStripStopsTheCamera) {
  ASSERT_NO_FATAL_FAILURE(StartPlayingCamera());
  ASSERT_NO_FATAL_FAILURE(FullScreenAndBackHoldingTheLastPress());
  HWND strip = ChildOf(main_, L"TPanel", L"", L"TCameraWindow");
  ASSERT_NE(strip, nullptr);
  RECT stripRect{};
  ::GetWindowRect(strip, &stripRect);
  const POINT onStop{stripRect.left + 27 + 12, (stripRect.top + stripRect.bottom) / 2};
  ASSERT_EQ(DisplayMouse(onStop), "");
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(strip) && ::WindowFromPoint(onStop) == strip; }, 10000))
      << "the strip does not show under the pointer";
  ASSERT_EQ(DisplayMouse(onStop, "sleep 0.2 click 1"), "");
  ParkCursor();
  ::Sleep(1500);
  const TPatternReading a = Look(viewer_);
  ::Sleep(1000);
  EXPECT_EQ(Look(viewer_).Counter, a.Counter) << "the first click on the strip's stop did not stop the camera";
}

// The same first click on the camera's tab unfolds the source area. It is made once the display
// shows the main window there: Wine leaves the full-screen picture's X window over the whole screen
// for up to two seconds after full screen is left (without a window manager, see DisplayShowsAt).
TEST_F(SourcesApp, BackFromFullScreenTheFirstClickOnTheCamerasTabUnfoldsTheSourceArea) {
  ASSERT_NO_FATAL_FAILURE(StartPlayingCamera());
  ASSERT_NO_FATAL_FAILURE(FullScreenAndBackHoldingTheLastPress());
  RECT before{}, after{};
  ::GetClientRect(main_, &before);
  POINT onTab{40, 270 + 11};
  ::ClientToScreen(main_, &onTab);
  ASSERT_TRUE(WaitUntil([&] { return DisplayShowsAt(main_, onTab); }, 10000))
      << "the display does not show the main window under the camera's tab";
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(main_, nullptr), &gui);
  ASSERT_EQ(DisplayMouse(onTab, "sleep 0.2 click 1"), "");
  EXPECT_TRUE(WaitUntil([&] { return ::GetClientRect(main_, &after) && after.bottom > before.bottom; }, 10000))
      << "the first click on the camera's tab did not unfold the source area (before it the capture was the "
      << Narrow(ClassOfWindow(gui.hwndCapture)) << "'s, the active window a " << Narrow(ClassOfWindow(gui.hwndActive))
      << ", under the pointer a " << Narrow(ClassOfWindow(::WindowFromPoint(onTab))) << ")";
}

TEST_F(SourcesApp, CameraGraphsAreReleasedOverRepeatedStartsAndStops) {
  Start("Camera");
  if (HasFatalFailure()) return;
  HWND combo = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (combo = Cameras()) && ::SendMessageW(combo, CB_GETCOUNT, 0, 0) >= 2; }, 10000));
  auto cycle = [&] {
    for (int camera : {2, 1}) {
      ChooseCamera(camera - 1);
      const TPatternReading r = WaitPicture(viewer_, [&](const TPatternReading& p) { return Whole(p) && p.Camera == camera; }, 20000);
      ASSERT_EQ(r.Camera, camera) << r.Describe();
    }
  };
  cycle();
  if (HasFatalFailure()) return;
  DWORD handles0 = 0;
  ::GetProcessHandleCount(app_->Process(), &handles0);
  const DWORD gdi0 = ::GetGuiResources(app_->Process(), GR_GDIOBJECTS);
  const int threads0 = ThreadCount(app_->Pid());
  for (int i = 0; i < 5; ++i) {
    cycle();
    if (HasFatalFailure()) return;
  }
  ::Sleep(1000);
  DWORD handles1 = 0;
  ::GetProcessHandleCount(app_->Process(), &handles1);
  const int threads1 = ThreadCount(app_->Pid());
  const DWORD gdi1 = ::GetGuiResources(app_->Process(), GR_GDIOBJECTS);
  EXPECT_LE(gdi1, gdi0 + 10) << gdi0 << " -> " << gdi1;
  EXPECT_LE(threads1, threads0 + 2) << threads0 << " -> " << threads1;
  EXPECT_LE(handles1, handles0 + 20) << handles0 << " -> " << handles1;
  ASSERT_TRUE(app_->Running());
}

// A viewer that dies while it holds the frame section's lock (ended halfway through its copy) stops
// no other viewer: KivoApp's next frame finds the holder gone and takes the lock over, and the
// camera's pictures go on, whole, at every other viewer.
TEST_F(SourcesApp, AViewerThatDiesHoldingTheSectionStopsNoOtherViewer) {
  Start("Camera");
  if (HasFatalFailure()) return;
  const auto camera1 = [](const TPatternReading& p) { return Fills(p, 1, 320, 240); };
  ASSERT_TRUE(WaitUntil([&] { return Cameras() && ::SendMessageW(Cameras(), CB_GETCOUNT, 0, 0) >= 2; }, 10000));
  ChooseCamera(0);
  TPatternReading r = WaitPicture(viewer_, camera1, 20000);
  ASSERT_TRUE(camera1(r)) << r.Describe();
  TFrameViewer second;
  ASSERT_EQ(second.Open(), "ok");
  r = WaitPicture(second, camera1, 20000);
  ASSERT_TRUE(camera1(r)) << r.Describe();

  TChildProcess dying(HelperPath(L"kivo_section_reader"));
  dying.Send("die");
  ASSERT_EQ(::WaitForSingleObject(dying.Process(), 15000), WAIT_OBJECT_0) << "it did not end: " << dying.Call("");
  DWORD code = 0;
  ::GetExitCodeProcess(dying.Process(), &code);
  ASSERT_EQ(code, 3u) << "it did not end inside its copy";
  const double died = NowMs();

  TFrameViewer* viewers[] = {&viewer_, &second};
  for (TFrameViewer* v : viewers) {
    const uint32_t atDeath = Look(*v).Counter;
    r = WaitPicture(*v, [&](const TPatternReading& p) { return camera1(p) && p.Counter > atDeath + 5; }, 10000);
    EXPECT_GT(r.Counter, atDeath + 5) << "the pictures stand still: " << r.Describe();
    std::cout << "[ measured ] the pictures flow again " << NowMs() - died << " ms after the death" << std::endl;
  }
  // and go on whole
  const double until = NowMs() + 2000;
  int looks = 0;
  while (NowMs() < until) {
    for (TFrameViewer* v : viewers) {
      r = Look(*v);
      ++looks;
      EXPECT_TRUE(camera1(r)) << "look " << looks << ": " << r.Describe();
    }
  }
}

namespace {
// The converter's server path replaced for a scope (the class then cannot be created).
class TBrokenConverter {
 public:
  TBrokenConverter() {
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, kKey, 0, KEY_READ | KEY_WRITE, &key_) != ERROR_SUCCESS) return;
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof(path);
    if (::RegQueryValueExW(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS) return;
    saved_ = path;
    Set(L"C:\\kivo-missing\\colour-converter.dll");
  }
  ~TBrokenConverter() {
    if (!saved_.empty()) Set(saved_);
    if (key_) ::RegCloseKey(key_);
  }
  bool Broken() const { return !saved_.empty(); }

 private:
  static constexpr wchar_t kKey[] = L"CLSID\\{1643E180-90F5-11CE-97D5-00AA0055595A}\\InprocServer32";
  void Set(const std::wstring& v) {
    ::RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                     static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  std::wstring saved_;
};
}  // namespace

TEST_F(SourcesApp, ACameraGraphThatCannotBeBuiltShowsTheCameraErrorBoxAndTheNextChoicePlays) {
  Start("Camera");
  if (HasFatalFailure()) return;
  HWND combo = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (combo = Cameras()) && ::SendMessageW(combo, CB_GETCOUNT, 0, 0) >= 2; }, 10000));
  {
    TBrokenConverter broken;
    ASSERT_TRUE(broken.Broken());
    ChooseCamera(1);
    HWND box = app_->WaitMessageBox(L"TMessageForm", 15000);
    ASSERT_NE(box, nullptr) << "no error box";
    ::PostMessageW(box, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return WindowsOf(app_->Pid(), L"TMessageForm").empty(); }, 10000));
  }
  ASSERT_TRUE(app_->Running());
  ChooseCamera(0);
  const TPatternReading r = WaitPicture(viewer_, [](const TPatternReading& p) { return Fills(p, 1, 320, 240); }, 20000);
  EXPECT_TRUE(Fills(r, 1, 320, 240)) << r.Describe();
}

TEST_F(SourcesApp, ACameraThatFailsToRunLeavesTheWindowStoppedAndTheCameraThatPlayedStartsAgain) {
  // a camera that is pulled out as soon as KivoApp binds it: its graph is built, and cannot run
  TDeviceEntry failing = MakeCamera(4, L"Kivo Test Camera 4", L"RGB24 320x240");
  failing.UnplugWhenBound = true;
  TScopedDevice fourth(failing);
  ASSERT_EQ(fourth.Result(), S_OK);
  Start("Camera");
  if (HasFatalFailure()) return;
  HWND combo = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (combo = Cameras()) && ::SendMessageW(combo, CB_GETCOUNT, 0, 0) == 3; }, 10000));

  // camera `camera`'s frames coming now: its picture with its counter moving on (the last frame of
  // a stopped camera stays in the viewer with its counter standing); r is the last reading
  TPatternReading r;
  auto plays = [&](int camera) {
    bool seen = false;
    uint32_t first = 0;
    return WaitUntil(
        [&] {
          r = Look(viewer_);
          if (!Fills(r, camera, 320, 240)) return false;
          if (!seen) {
            seen = true;
            first = r.Counter;
            return false;
          }
          return r.Counter != first;
        },
        20000);
  };
  // the failing camera chosen: the camera error box, answered
  auto failingStart = [&] {
    ASSERT_EQ(AddDevice(failing), S_OK);  // plugged in again, to go once more when bound
    ChooseCamera(2);
    HWND box = app_->WaitMessageBox(L"TMessageForm", 15000);
    ASSERT_NE(box, nullptr) << "no error box";
    ::PostMessageW(box, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return WindowsOf(app_->Pid(), L"TMessageForm").empty(); }, 10000));
    // the frames still on their way have come: the viewer keeps the last one
    TPatternReading last = Look(viewer_);
    ASSERT_TRUE(WaitUntil(
        [&] {
          ::Sleep(500);
          const TPatternReading now = Look(viewer_);
          const bool still = now.Camera == last.Camera && now.Counter == last.Counter;
          last = now;
          return still;
        },
        10000))
        << "frames still come after the failed start: " << last.Describe();
  };

  ChooseCamera(0);
  ASSERT_TRUE(plays(1)) << r.Describe();

  // camera 1 chosen again after the failed start plays again
  failingStart();
  if (HasFatalFailure()) return;
  ChooseCamera(0);
  EXPECT_TRUE(plays(1)) << "camera 1 did not play again: " << r.Describe();

  // after a failed start the strip's play button plays the chosen camera, now plugged in for good
  failingStart();
  if (HasFatalFailure()) return;
  failing.UnplugWhenBound = false;
  ASSERT_EQ(AddDevice(failing), S_OK);
  ClickStrip(L"TCameraWindow", 13);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(plays(4)) << "play after the failed start did not play: " << r.Describe();
  ASSERT_TRUE(app_->Running());
}

namespace {
// The lines a stand-in KivoMsg wrote into the program folder (UTF-8 kept as bytes).
std::vector<std::string> RecordedRequests(const std::wstring& file) {
  std::vector<std::string> lines;
  HANDLE f = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return lines;
  std::string all;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) all.append(buf, got);
  ::CloseHandle(f);
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(all.substr(start, nl - start));
  return lines;
}
}  // namespace

TEST_F(SourcesApp, CameraWindowHasTheBusyOverlayShownWhileItBuildsItsGraph) {
  // KivoMsg replaced by a recorder of the requests KivoApp sends it
  ASSERT_TRUE(folder_.Put(HelperPath(L"kivo_msg_recorder"), L"kivomsg.dll"));
  Start("Camera");
  if (HasFatalFailure()) return;
  HWND combo = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (combo = Cameras()) && ::SendMessageW(combo, CB_GETCOUNT, 0, 0) >= 2; }, 10000));
  ChooseCamera(1);
  const TPatternReading r = WaitPicture(viewer_, [](const TPatternReading& p) { return Whole(p) && p.Camera == 2; }, 20000);
  ASSERT_EQ(r.Camera, 2) << r.Describe();

  // every start of the camera: the overlay over the camera window's video, then its removal
  const std::string show = "show TVideoWindow 1 0 \xE6\xAD\xA3\xE5\x9C\xA8\xE5\xBC\x80\xE5\x90\xAF\xE8\xA7\x86\xE9\xA2\x91";
  std::vector<std::string> lines;
  EXPECT_TRUE(WaitUntil(
      [&] {
        lines = RecordedRequests(folder_.File(L"kivomsg.log"));
        return !lines.empty() && lines.back() == "hide";
      },
      10000));
  ASSERT_GE(lines.size(), 2u);
  ASSERT_EQ(lines.size() % 2, 0u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], show) << i;
    EXPECT_EQ(lines[i + 1], "hide") << i;
  }
}
