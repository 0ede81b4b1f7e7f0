// The screen-region source of KivoApp.exe end to end: windows painted by this test on the real
// screen, KivoApp started from a fresh program folder and driven with real messages and real mouse
// input, and a viewer of "Kivo Filter Source" in another process reading what it receives. The
// tests own the screen and the cursor, so they run alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KivoAppFixture.h"
#include "PaintedWindow.h"

using namespace kivo;
using namespace kivo::test;

namespace {

constexpr int kW = 320, kH = 240;
COLORREF At(const std::vector<BYTE>& frame, int x, int y) { return FramePixel(frame.data(), kW, kH, x, y); }
// A 16:9 picture of four bands as the viewer gets it: 320 x 180 between bars of 30 rows.
std::string CheckBandFrame(const std::vector<BYTE>& f, const COLORREF (&bands)[4]) {
  if (f.size() < FrameBytes(kW, kH)) return "no frame";
  std::string problems;
  for (int i = 0; i < 4; ++i)
    for (int y : {32, 120, 207}) {
      const int x = 40 + 80 * i;
      if (!NearColour(At(f, x, y), bands[i])) problems += "band " + std::to_string(i) + " at " + std::to_string(x) + "," +
                                                      std::to_string(y) + " is " + ColourHex(At(f, x, y)) + "; ";
    }
  for (int x : {0, 160, 319})
    for (int y : {0, 29, 210, 239})
      if (At(f, x, y) != RGB(0, 0, 0))
        problems += "bar at " + std::to_string(x) + "," + std::to_string(y) + " is " + ColourHex(At(f, x, y)) + "; ";
  return problems;
}

class SnagApp : public TKivoAppTest {
 protected:
  void Start(const std::string& snag) {
    ASSERT_TRUE(folder_.Write(L"KivoApp.ini", "[System]\r\nActiveSource=Snag\r\nCaptureSource=Snag\r\nCaptureActive=1\r\n"
                                              "[Snag]\r\n" + snag));
    ASSERT_NO_FATAL_FAILURE(Launch());
    // out of the way of the captured windows: without a window manager another process's window
    // can lie above a topmost one on the screen
    ::SetWindowPos(main_, nullptr, 690, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(viewer_.Open(), "ok");
    page_ = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (page_ = ChildOf(main_, L"TSnagSource")) != nullptr; }, 10000));
    // KivoApp's start, after the window shows, loads each source (the page's region among them) and
    // then brings up the page chosen last: the notebook's sheet that holds it
    ASSERT_TRUE(WaitUntil([&] { return (::GetWindowLongW(::GetParent(page_), GWL_STYLE) & WS_VISIBLE) != 0; }, 10000))
        << "KivoApp's start did not bring up the screen capture's page";
  }
  // A button of the page, clicked.
  void ClickButton(const wchar_t* text) {
    HWND b = ChildOf(page_, L"TButton", text);
    ASSERT_NE(b, nullptr) << Narrow(text);
    ::PostMessageW(b, BM_CLICK, 0, 0);
  }
  bool ButtonShown(const wchar_t* text) {
    HWND b = ChildOf(page_, L"TButton", text);
    return b && (::GetWindowLongW(b, GWL_STYLE) & WS_VISIBLE);
  }
  // KivoApp's frame strips (visible ones), in no particular order.
  std::vector<RECT> Strips() {
    std::vector<RECT> rects;
    for (HWND s : WindowsOf(app_->Pid(), L"TBorderForm")) {
      RECT r{};
      if (::IsWindowVisible(s) && ::GetWindowRect(s, &r)) rects.push_back(r);
    }
    return rects;
  }
  // The frame's rectangle from its visible strips (empty when they are not all shown).
  RECT FrameRect() {
    const std::vector<RECT> s = Strips();
    if (s.size() != 4) return RECT{0, 0, 0, 0};
    RECT u = s[0];
    for (const RECT& r : s) ::UnionRect(&u, &u, &r);
    return RECT{u.left + 3, u.top + 3, u.right - 3, u.bottom - 3};
  }
  void TearDown() override {
    ParkCursor();
    TKivoAppTest::TearDown();
  }

  HWND page_ = nullptr;
  TFrameViewer viewer_;
};

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

}  // namespace

TEST_F(SnagApp, ARegionReachesTheViewerFittedWithBars) {
  const COLORREF bands[4] = {kRed, kGreen, kBlue, kWhite};
  TPaintedWindow target(RECT{40, 60, 680, 420}, {kRed, kGreen, kBlue, kWhite});
  ParkCursor();
  Start("Type=Rect\r\nLeft=40\r\nTop=60\r\nWidth=640\r\nHeight=360\r\nTraceMouse=0\r\n");
  if (HasFatalFailure()) return;
  ClickButton(L"启动屏幕捕捉");
  std::string problems;
  std::vector<BYTE> plain;
  EXPECT_TRUE(PumpUntil([&] { plain = viewer_.Frame(); return (problems = CheckBandFrame(plain, bands)).empty(); }, 15000))
      << problems;
  EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"停止屏幕捕捉") && !ButtonShown(L"启动屏幕捕捉"); }, 5000));
  // the frame's strips around the region
  EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "40,60 640x360"; }, 5000)) << Describe(FrameRect());

  // stopped: the start button is back, the strips go, no more frames
  ClickButton(L"停止屏幕捕捉");
  EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"启动屏幕捕捉"); }, 5000));
  EXPECT_TRUE(PumpUntil([&] { return Strips().empty(); }, 5000));
  ParkCursor();
  target.Close();
  PumpFor(500);
  // the last captured frame stays (or the idle picture comes); the empty screen is never captured
  const std::vector<BYTE> idle = IdleFrameFromBmp(folder_.File(L"default.bmp"));
  const std::vector<BYTE> last = viewer_.Frame();
  problems = CheckBandFrame(last, bands);
  EXPECT_TRUE(problems.empty() || last == idle) << "frames still came after the stop: " << problems;
  EXPECT_EQ(IniValue(folder_.IniFile(), L"Snag", L"Width"), L"640");
  EXPECT_EQ(IniValue(folder_.IniFile(), L"Snag", L"Type"), L"Rect");
}


// Following the mouse, the frame lies under the pointer (the region's right and bottom edges end
// at the cursor): a click there reaches the button below. Not following, the frame's strips are
// dragged as before and move the region.
TEST_F(SnagApp, AFollowingFrameLetsTheClickThroughAndAStillFrameIsDragged) {
  ::SetCursorPos(5, 5);  // inside the region at the origin, up and left of the page's buttons
  Start("Type=Rect\r\nLeft=0\r\nTop=0\r\nWidth=320\r\nHeight=240\r\nTraceMouse=1\r\n");
  if (HasFatalFailure()) return;
  // the source area is folded away at the start: the page's tab unfolds it, as a user does
  RECT before{}, after{};
  ::GetClientRect(main_, &before);
  app_->ClickMainAt(3 * 80 + 40, 270 + 11);
  ASSERT_TRUE(PumpUntil([&] { return ::GetClientRect(main_, &after) && after.bottom > before.bottom; }, 10000))
      << "the tab did not unfold the source area";
  ClickButton(L"启动屏幕捕捉");
  ASSERT_TRUE(PumpUntil([&] { return ButtonShown(L"停止屏幕捕捉") && Strips().size() == 4; }, 10000));
  // the button well inside the screen, right of and below the region at the origin
  HWND stop = ChildOf(page_, L"TButton", L"停止屏幕捕捉");
  RECT b{}, m{};
  ASSERT_TRUE(::GetWindowRect(stop, &b) && ::GetWindowRect(main_, &m));
  ::SetWindowPos(main_, nullptr, m.left + 600 - (b.left + b.right) / 2, m.top + 450 - (b.top + b.bottom) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return ::GetWindowRect(stop, &b) && b.left < 600 && b.right > 600; }, 5000))
      << Describe(b);
  const POINT at{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  MouseInput(at.x, at.y, 0);
  auto stripUnderCursor = [&] {
    for (const RECT& r : Strips())
      if (::PtInRect(&r, at)) return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil(stripUnderCursor, 5000)) << "the frame did not follow the cursor: " << Describe(FrameRect());
  MouseInput(at.x, at.y, MOUSEEVENTF_LEFTDOWN);
  // a pressed push button takes the keyboard focus (a pressed strip would take the mouse instead)
  EXPECT_TRUE(PumpUntil([&] { return HoldsFocus(stop); }, 5000)) << "the press went to the frame, not to the button below it";
  MouseInput(at.x, at.y, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"启动屏幕捕捉") && !ButtonShown(L"停止屏幕捕捉") && Strips().empty(); },
                        5000))
      << "the click did not stop the capture";

  // not following: a strip's drag moves the region (and saves it)
  HWND follow = ChildOf(page_, L"TCheckBox", L"捕捉区域跟随鼠标移动");
  ASSERT_NE(follow, nullptr);
  ::SendMessageW(follow, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return IniValue(folder_.IniFile(), L"Snag", L"TraceMouse") == L"0"; }, 5000));
  ClickButton(L"启动屏幕捕捉");
  ASSERT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "0,0 320x240"; }, 10000)) << Describe(FrameRect());
  const POINT grip{321, 60};  // the right strip between its handles
  MouseInput(grip.x, grip.y, 0);
  PumpFor(200);
  MouseInput(grip.x, grip.y, MOUSEEVENTF_LEFTDOWN);
  // the drag stops the capture until the button is let go
  ASSERT_TRUE(PumpUntil([&] { return ButtonShown(L"启动屏幕捕捉"); }, 5000)) << "the press on the strip started no drag";
  MouseInput(grip.x + 20, grip.y + 15, 0);
  PumpFor(200);
  MouseInput(grip.x + 40, grip.y + 30, 0);
  PumpFor(200);
  MouseInput(grip.x + 40, grip.y + 30, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "40,30 320x240"; }, 10000)) << Describe(FrameRect());
  EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"停止屏幕捕捉"); }, 5000)) << "the capture did not resume after the drag";
  EXPECT_TRUE(PumpUntil([&] { return IniValue(folder_.IniFile(), L"Snag", L"Left") == L"40"; }, 5000));
  EXPECT_EQ(IniValue(folder_.IniFile(), L"Snag", L"Top"), L"30");
  ClickButton(L"停止屏幕捕捉");
  EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"启动屏幕捕捉"); }, 5000));
}

// A still frame follows the real pointer from the first movement of a drag: the point grabbed stays
// under the pointer however many moves the drag takes, when the top strip moves the frame and when
// the right strip's middle handle resizes it (at 4:3, the left and top edges staying). The frame is
// shown by the page's show button, with no capture running.
TEST_F(SnagApp, AStillFramesDragFollowsThePointerFromItsFirstMovement) {
  ParkCursor();
  Start("Type=Rect\r\nLeft=150\r\nTop=100\r\nWidth=400\r\nHeight=300\r\nTraceMouse=0\r\n");
  if (HasFatalFailure()) return;
  ClickButton(L"显示捕捉窗口");
  ASSERT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "150,100 400x300"; }, 10000)) << Describe(FrameRect());
  struct TCase {
    const char* What;
    bool Resize;  // by the right strip's middle handle; otherwise the top strip moves the frame
    int Dx, Dy, Moves;
  };
  for (const TCase& c : {TCase{"the top strip, four moves", false, -50, 45, 4},
                         TCase{"the top strip, ten moves", false, -50, 45, 10},
                         TCase{"the right strip's middle handle, ten moves", true, -34, 0, 10}}) {
    SCOPED_TRACE(c.What);
    const RECT before = FrameRect();
    // where the pointer moved by (dx, dy) leaves the frame
    auto expected = [&](int dx, int dy) {
      if (!c.Resize) return RECT{before.left + dx, before.top + dy, before.right + dx, before.bottom + dy};
      const int w = before.right - before.left + dx;
      return RECT{before.left, before.top, before.left + w, before.top + (w * 3 + 2) / 4};
    };
    const POINT grab = c.Resize ? POINT{before.right + 1, (before.top + before.bottom) / 2}
                                : POINT{before.left + 100, before.top - 2};
    MouseInput(grab.x, grab.y, 0);
    PumpFor(200);
    MouseInput(grab.x, grab.y, MOUSEEVENTF_LEFTDOWN);
    PumpFor(200);
    POINT at = grab;
    for (int i = 1; i <= c.Moves; ++i) {
      const int dx = (c.Dx * i * 2 + (c.Dx < 0 ? -c.Moves : c.Moves)) / (2 * c.Moves);  // rounded
      const int dy = (c.Dy * i * 2 + c.Moves) / (2 * c.Moves);
      at = POINT{grab.x + dx, grab.y + dy};
      MouseInput(at.x, at.y, 0);
      if (i > 1) {
        PumpFor(100);
        continue;
      }
      const RECT want = expected(dx, dy);
      EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == Describe(want); }, 5000))
          << "after the first move (the pointer " << dx << "," << dy << " from where it grabbed) the frame is "
          << Describe(FrameRect()) << ", not " << Describe(want);
    }
    MouseInput(at.x, at.y, MOUSEEVENTF_LEFTUP);
    const RECT want = expected(c.Dx, c.Dy);
    EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == Describe(want); }, 5000))
        << "the drag left the frame at " << Describe(FrameRect()) << ", not " << Describe(want);
    ParkCursor();
  }
}

namespace {
// The page's source area unfolded by its tab, as a user does (it is folded away at the start).
void Unfold(TKivoAppRun& app, HWND main) {
  RECT before{}, after{};
  ::GetClientRect(main, &before);
  app.ClickMainAt(3 * 80 + 40, 270 + 11);
  ASSERT_TRUE(PumpUntil([&] { return ::GetClientRect(main, &after) && after.bottom > before.bottom; }, 10000))
      << "the tab did not unfold the source area";
  // the whole window on the screen (its picture is read from the display), right of the test windows
  RECT r{};
  ::GetWindowRect(main, &r);
  const int top = std::max(0L, ::GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top));
  ::SetWindowPos(main, nullptr, r.left, std::min<int>(r.top, top), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PumpFor(300);
}
// The window picker's place on the page (client coordinates of the page).
constexpr RECT kPicker{92, 107, 92 + 31, 107 + 28};
}  // namespace

// In window mode the picker, dragged onto a window with the real mouse, frames that window; the
// page's hide button hides the frame and its show button shows it around the window again.
TEST_F(SnagApp, AWindowPickedWithThePickerIsFramedAndItsFrameHidesAndShowsAgain) {
  TPaintedWindow target(RECT{40, 60, 440, 360}, {kRed, kGreen, kBlue, kWhite});
  ParkCursor();
  Start("Type=Rect\r\nLeft=0\r\nTop=0\r\nWidth=320\r\nHeight=240\r\nTraceMouse=0\r\n");
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(Unfold(*app_, main_));
  HWND windowMode = ChildOf(page_, L"TRadioButton", L"捕捉窗口");
  ASSERT_NE(windowMode, nullptr);
  ::PostMessageW(windowMode, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return IniValue(folder_.IniFile(), L"Snag", L"Type") == L"Window"; }, 5000));

  // pressed on the picker, carried onto the window, let go there
  POINT picker{(kPicker.left + kPicker.right) / 2, (kPicker.top + kPicker.bottom) / 2};
  ::ClientToScreen(page_, &picker);
  const POINT onTarget{240, 210};
  MouseInput(picker.x, picker.y, 0);
  PumpFor(300);
  MouseInput(picker.x, picker.y, MOUSEEVENTF_LEFTDOWN);
  PumpFor(300);
  MouseInput((picker.x + onTarget.x) / 2, (picker.y + onTarget.y) / 2, 0);
  PumpFor(300);
  MouseInput(onTarget.x, onTarget.y, 0);
  EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "40,60 400x300"; }, 5000))
      << "the frame did not go onto the window under the picker: " << Describe(FrameRect());
  MouseInput(onTarget.x, onTarget.y, MOUSEEVENTF_LEFTUP);
  PumpFor(500);
  ParkCursor();
  EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "40,60 400x300"; }, 5000))
      << "the picked window is not framed: " << Describe(FrameRect());

  ClickButton(L"隐藏捕捉窗口");
  EXPECT_TRUE(PumpUntil([&] { return Strips().empty(); }, 5000)) << "the hide button left the frame";
  ClickButton(L"显示捕捉窗口");
  EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "40,60 400x300"; }, 5000))
      << "the show button did not show the frame around the window: " << Describe(FrameRect());
}

// The picker shows in window mode only: switched back to region mode, its place shows the page's
// own background at once.
TEST_F(SnagApp, BackInRegionModeThePickersPlaceShowsThePage) {
  ParkCursor();
  Start("Type=Rect\r\nLeft=0\r\nTop=0\r\nWidth=320\r\nHeight=240\r\nTraceMouse=0\r\n");
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(Unfold(*app_, main_));
  // the picker's place and the band of page above it (between the note and the radio button)
  RECT picker = kPicker;
  ::MapWindowPoints(page_, nullptr, reinterpret_cast<POINT*>(&picker), 2);
  RECT mainRect{};
  ::GetWindowRect(main_, &mainRect);
  const int x0 = picker.left - mainRect.left, y0 = picker.top - mainRect.top;
  const int w = kPicker.right - kPicker.left, h = kPicker.bottom - kPicker.top, groundY = y0 - 4;
  // the pixels of the picker's place that differ from the page's ground above them, in a picture of
  // the window ("" when none; why there is no picture otherwise)
  auto differing = [&](int& count) -> std::string {
    const TShot shot = ShotOf(main_);
    if (shot.Image.Empty()) return shot.Why.empty() ? "no picture" : shot.Why;
    count = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t ground = shot.Image.At(x0 + x, groundY), seen = shot.Image.At(x0 + x, y0 + y);
        if (!NearColour(RGB(seen >> 16, (seen >> 8) & 0xFF, seen & 0xFF),
                        RGB(ground >> 16, (ground >> 8) & 0xFF, ground & 0xFF)))
          ++count;
      }
    return "";
  };
  HWND windowMode = ChildOf(page_, L"TRadioButton", L"捕捉窗口");
  HWND regionMode = ChildOf(page_, L"TRadioButton", L"捕捉指定区域");
  ASSERT_NE(windowMode, nullptr);
  ASSERT_NE(regionMode, nullptr);
  int count = 0;
  ASSERT_EQ(differing(count), "");
  EXPECT_EQ(count, 0) << "the picker shows in region mode at the start";

  ::PostMessageW(windowMode, BM_CLICK, 0, 0);
  std::string why;
  EXPECT_TRUE(PumpUntil([&] { return (why = differing(count)).empty() && count > w * h / 4; }, 5000))
      << "the picker does not show in window mode (" << count << " pixels differ from the page) " << why;

  ::PostMessageW(regionMode, BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return (why = differing(count)).empty() && count == 0; }, 5000))
      << "back in region mode " << count << " pixels of the picker's place differ from the page " << why;
}

namespace {
RECT Moved(const RECT& r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// KivoApp on the region 600,100 400x300 (not following the mouse), its page unfolded and the main
// window at the screen's left edge, clear of the region and of its frame dragged about.
class SnagRegionApp : public SnagApp {
 protected:
  void StartLeftOfTheRegion() {
    ParkCursor();
    ASSERT_NO_FATAL_FAILURE(Start("Type=Rect\r\nLeft=600\r\nTop=100\r\nWidth=400\r\nHeight=300\r\nTraceMouse=0\r\n"));
    ASSERT_NO_FATAL_FAILURE(Unfold(*app_, main_));
    RECT m{};
    ASSERT_TRUE(::GetWindowRect(main_, &m));
    ASSERT_LT(m.right - m.left, 540) << "the main window is too wide for the region right of it";
    ::SetWindowPos(main_, nullptr, 0, m.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(PumpUntil([&] { return ::GetWindowRect(main_, &m) && m.left == 0; }, 5000));
  }
  // The page's edit at a point of the page (page coordinates), or nullptr.
  HWND EditAt(POINT p) {
    ::ClientToScreen(page_, &p);
    for (HWND e : ChildrenOf(page_, L"TEdit")) {
      RECT r{};
      if (::GetWindowRect(e, &r) && ::PtInRect(&r, p)) return e;
    }
    return nullptr;
  }
  // The edit clicked into with the display's mouse, its text replaced by `keys` (xdotool key names)
  // and ended with the key `end`: "" once typed, otherwise what went wrong.
  std::string TypeInto(HWND edit, const std::string& keys, const std::string& end) {
    RECT r{};
    if (!edit || !::GetWindowRect(edit, &r)) return "no edit to type into";
    return DisplayMouse(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2},
                        "sleep 0.2 click 1 sleep 0.3 key End shift+Home BackSpace " + keys + " " + end);
  }
  // The region saved in KivoApp.ini, as Describe writes a rectangle.
  std::string SavedRegion() {
    const std::wstring ini = folder_.IniFile();
    return Narrow(IniValue(ini, L"Snag", L"Left")) + "," + Narrow(IniValue(ini, L"Snag", L"Top")) + " " +
           Narrow(IniValue(ini, L"Snag", L"Width")) + "x" + Narrow(IniValue(ini, L"Snag", L"Height"));
  }
};

// The places of the page's four region edits (page coordinates).
constexpr POINT kLeftEdit{180, 40}, kTopEdit{280, 40}, kWidthEdit{180, 66}, kHeightEdit{280, 66};
}  // namespace

// While the screen is captured, the frame dragged by its top strip with the display's own mouse (as
// a user's reaches Wine, through the X window under the pointer) follows the pointer at every step
// as a still frame does: the capture pauses for the drag without taking the pressed strip away, and
// resumes on the release with the new place saved. Two drags in a row; then a click on the 捕捉窗口
// option chooses it and moves nothing.
TEST_F(SnagRegionApp, ACapturingFramesDragFollowsTheDisplaysMouseAndTheNextClickDoesWhatItAimsAt) {
  StartLeftOfTheRegion();
  if (HasFatalFailure()) return;
  HWND windowMode = ChildOf(page_, L"TRadioButton", L"捕捉窗口");
  ASSERT_NE(windowMode, nullptr);
  RECT option{};
  ASSERT_TRUE(PumpUntil([&] { return ::GetWindowRect(windowMode, &option) && option.right < 540; }, 5000));

  ClickButton(L"显示捕捉窗口");
  ClickButton(L"启动屏幕捕捉");
  ASSERT_TRUE(PumpUntil([&] { return ButtonShown(L"停止屏幕捕捉") && Describe(FrameRect()) == "600,100 400x300"; }, 10000))
      << "the capture did not start around the region: " << Describe(FrameRect());

  struct TDrag {
    int Dx, Dy;
  };
  RECT before{600, 100, 1000, 400};
  for (const TDrag& d : {TDrag{40, 30}, TDrag{-40, -30}}) {
    SCOPED_TRACE("a drag by " + std::to_string(d.Dx) + "," + std::to_string(d.Dy));
    const POINT grab{before.left + 100, before.top - 2};  // the top strip, between its handles
    ASSERT_EQ(DisplayMouse(grab, "sleep 0.2 mousedown 1"), "");
    POINT at = grab;
    for (int i = 1; i <= 4; ++i) {
      const int dx = d.Dx * i / 4, dy = d.Dy * i / 4;
      at = POINT{grab.x + dx, grab.y + dy};
      ASSERT_EQ(DisplayMouse(at), "");
      const RECT want = Moved(before, dx, dy);
      EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == Describe(want); }, 5000))
          << "step " << i << " (the pointer " << dx << "," << dy << " from where it pressed): the frame is "
          << Describe(FrameRect()) << ", not " << Describe(want);
    }
    ASSERT_EQ(DisplayMouse(at, "mouseup 1"), "");
    const RECT want = Moved(before, d.Dx, d.Dy);
    EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"停止屏幕捕捉") && Describe(FrameRect()) == Describe(want); }, 10000))
        << "after the release the frame is " << Describe(FrameRect()) << " (not " << Describe(want) << "), "
        << (ButtonShown(L"停止屏幕捕捉") ? "capturing" : "the capture did not resume");
    EXPECT_TRUE(PumpUntil([&] {
      return IniValue(folder_.IniFile(), L"Snag", L"Left") == std::to_wstring(want.left) &&
             IniValue(folder_.IniFile(), L"Snag", L"Top") == std::to_wstring(want.top);
    }, 5000)) << "saved: " << Narrow(IniValue(folder_.IniFile(), L"Snag", L"Left")) << ","
              << Narrow(IniValue(folder_.IniFile(), L"Snag", L"Top"));
    before = want;
  }

  // the next click chooses the option it is aimed at and leaves the region where it was
  ASSERT_EQ(DisplayMouse(POINT{option.left + 8, (option.top + option.bottom) / 2}, "sleep 0.2 click 1"), "");
  EXPECT_TRUE(PumpUntil([&] { return ::SendMessageW(windowMode, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5000))
      << "the click did not choose 捕捉窗口";
  EXPECT_TRUE(PumpUntil([&] { return IniValue(folder_.IniFile(), L"Snag", L"Type") == L"Window"; }, 5000));
  EXPECT_EQ(IniValue(folder_.IniFile(), L"Snag", L"Left"), L"600") << "the click moved the region";
  EXPECT_EQ(IniValue(folder_.IniFile(), L"Snag", L"Top"), L"100");
  EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"启动屏幕捕捉"); }, 5000)) << "choosing the window mode left the capture running";
}

// The region's numbers typed with the display's own mouse and keyboard into the page's edits: a
// width beyond the screen, a height of 0 and a place off the screen are each refused with a warning
// box; the edit shows its number again and nothing of it is saved or framed. A width below the
// output size is taken as the output width.
TEST_F(SnagRegionApp, TypedRegionNumbersBeyondTheScreenAreRefusedAndNothingIsSavedFromThem) {
  StartLeftOfTheRegion();
  if (HasFatalFailure()) return;
  ClickButton(L"显示捕捉窗口");
  ASSERT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "600,100 400x300"; }, 10000)) << Describe(FrameRect());
  struct TCase {
    const char* What;
    POINT Place;  // in the page
    const wchar_t* Key;
    const char* Keys;  // typed (xdotool key names)
    bool Refused;
    const wchar_t* After;  // the edit's text and the saved number afterwards
    const char* Frame;     // the frame shown afterwards
  } cases[] = {
      {"a width beyond the screen", kWidthEdit, L"Width", "3 2 0 4 0 0", true, L"400", "600,100 400x300"},
      {"a height of 0", kHeightEdit, L"Height", "0", true, L"300", "600,100 400x300"},
      {"a place right of the screen", kLeftEdit, L"Left", "5 0 0 0", true, L"600", "600,100 400x300"},
      {"a width below the output size", kWidthEdit, L"Width", "2 0 0", false, L"320", "600,100 320x300"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    HWND edit = EditAt(c.Place);
    ASSERT_NE(edit, nullptr) << "no edit at " << c.Place.x << "," << c.Place.y;
    ASSERT_EQ(TypeInto(edit, c.Keys, "Return"), "");
    if (c.Refused) {
      HWND box = app_->WaitMessageBox(L"TMessageForm", 10000);
      EXPECT_NE(box, nullptr) << "no box refused it; the edit shows " << Narrow(EditText(edit));
      if (box) {
        // its caption and its one button, in the program's language
        EXPECT_EQ(BoxText(box), L"警告: 确定 | ");
        ::PostMessageW(box, WM_CLOSE, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return WindowsOf(app_->Pid(), L"TMessageForm").empty(); }, 10000));
      }
    }
    EXPECT_TRUE(PumpUntil([&] { return EditText(edit) == c.After; }, 5000)) << "the edit shows " << Narrow(EditText(edit));
    EXPECT_TRUE(PumpUntil([&] { return IniValue(folder_.IniFile(), L"Snag", c.Key) == c.After; }, 5000))
        << "saved: " << Narrow(IniValue(folder_.IniFile(), L"Snag", c.Key));
    EXPECT_TRUE(app_->MessageBoxTexts().empty()) << Narrow(app_->MessageBoxTexts().front());
    // the frame hidden and shown again: it shows the region applied
    ClickButton(L"隐藏捕捉窗口");
    ASSERT_TRUE(PumpUntil([&] { return Strips().empty(); }, 5000)) << "the hide button left the frame";
    ClickButton(L"显示捕捉窗口");
    EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == c.Frame; }, 5000)) << "the frame is " << Describe(FrameRect());
    for (const RECT& s : Strips())
      EXPECT_LE(std::max(s.right - s.left, s.bottom - s.top), 1030) << "a strip " << Describe(s) << " reaches beyond the screen";
  }
}

// With the capture stopped and the frame shown, numbers typed with the display's own keyboard and
// ended with Enter or Tab move and resize the frame on the screen at once; the frame dragged then
// with the display's own mouse starts from them, and the typed numbers moved by the drag are
// saved. A hidden frame stays hidden while numbers are typed and comes up at them when shown.
TEST_F(SnagRegionApp, TypedNumbersMoveTheStillFrameAndADragStartsFromThem) {
  StartLeftOfTheRegion();
  if (HasFatalFailure()) return;
  ClickButton(L"显示捕捉窗口");
  ASSERT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "600,100 400x300"; }, 10000)) << Describe(FrameRect());
  ASSERT_TRUE(ButtonShown(L"启动屏幕捕捉")) << "the capture runs";
  struct TTyped {
    const char* What;
    POINT Place;
    const char* Keys;
    const char* End;
    const char* Region;  // saved and framed afterwards
  };
  for (const TTyped& t : {TTyped{"左上(X) 500 and Enter", kLeftEdit, "5 0 0", "Return", "500,100 400x300"},
                          TTyped{"高度 270 and Tab", kHeightEdit, "2 7 0", "Tab", "500,100 400x270"}}) {
    SCOPED_TRACE(t.What);
    ASSERT_EQ(TypeInto(EditAt(t.Place), t.Keys, t.End), "");
    EXPECT_TRUE(PumpUntil([&] { return SavedRegion() == t.Region; }, 5000)) << "saved: " << SavedRegion();
    EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == t.Region; }, 5000))
        << "the frame on the screen is " << Describe(FrameRect()) << " while the numbers say " << t.Region;
  }

  // 20 px down by the top strip, in steps, and let go
  const POINT grab{500 + 100, 100 - 2};
  ASSERT_EQ(DisplayMouse(grab, "sleep 0.2 mousedown 1"), "");
  for (int dy : {5, 10, 15, 20}) ASSERT_EQ(DisplayMouse(POINT{grab.x, grab.y + dy}, "sleep 0.1"), "");
  ASSERT_EQ(DisplayMouse(POINT{grab.x, grab.y + 20}, "mouseup 1"), "");
  EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "500,120 400x270"; }, 5000))
      << "after the drag the frame is " << Describe(FrameRect());
  EXPECT_TRUE(PumpUntil([&] { return SavedRegion() == "500,120 400x270"; }, 5000))
      << "the drag saved " << SavedRegion() << " over the typed 500,100 400x270 moved 20 px down";
  std::string shown;
  EXPECT_TRUE(PumpUntil([&] {
    shown = Narrow(EditText(EditAt(kLeftEdit))) + "," + Narrow(EditText(EditAt(kTopEdit))) + " " +
            Narrow(EditText(EditAt(kWidthEdit))) + "x" + Narrow(EditText(EditAt(kHeightEdit)));
    return shown == "500,120 400x270";
  }, 5000)) << "the edits show " << shown;
  EXPECT_TRUE(ButtonShown(L"启动屏幕捕捉")) << "the drag of the still frame started the capture";

  // hidden, a typed number leaves it hidden; shown, it stands on the number
  ClickButton(L"隐藏捕捉窗口");
  ASSERT_TRUE(PumpUntil([&] { return Strips().empty(); }, 5000)) << "the hide button left the frame";
  ASSERT_EQ(TypeInto(EditAt(kTopEdit), "1 5 0", "Return"), "");
  EXPECT_TRUE(PumpUntil([&] { return SavedRegion() == "500,150 400x270"; }, 5000)) << "saved: " << SavedRegion();
  EXPECT_TRUE(Strips().empty()) << "a typed number showed the hidden frame at " << Describe(FrameRect());
  ClickButton(L"显示捕捉窗口");
  EXPECT_TRUE(PumpUntil([&] { return Describe(FrameRect()) == "500,150 400x270"; }, 5000))
      << "the frame came up at " << Describe(FrameRect());
}

// The arrow keys typed on the page with the display's own keyboard while the region is captured:
// on a push button they move no focus and choose nothing (Left three times from 显示捕捉窗口 once
// walked over the buttons onto 捕捉窗口, chose it and stopped the capture), nor on 捕捉指定区域, the
// one radio button of its group. Tab and Shift+Tab after them show where they left the focus.
TEST_F(SnagRegionApp, ArrowKeysOnThePageMoveNoFocusAndChooseNothingOutsideARadioGroup) {
  StartLeftOfTheRegion();
  if (HasFatalFailure()) return;
  HWND windowMode = ChildOf(page_, L"TRadioButton", L"捕捉窗口");
  HWND regionMode = ChildOf(page_, L"TRadioButton", L"捕捉指定区域");
  HWND follow = ChildOf(page_, L"TCheckBox", L"捕捉区域跟随鼠标移动");
  HWND show = ChildOf(page_, L"TButton", L"显示捕捉窗口");
  HWND hide = ChildOf(page_, L"TButton", L"隐藏捕捉窗口");
  ASSERT_TRUE(windowMode && regionMode && follow && show && hide);
  ClickButton(L"启动屏幕捕捉");
  ASSERT_TRUE(PumpUntil([&] { return ButtonShown(L"停止屏幕捕捉") && Describe(FrameRect()) == "600,100 400x300"; }, 10000))
      << "the capture did not start around the region: " << Describe(FrameRect());
  // the control that has the focus, for the messages
  auto focus = [&]() -> std::string {
    for (const wchar_t* cls : {L"TButton", L"TRadioButton", L"TCheckBox", L"TEdit"})
      for (HWND c : ChildrenOf(main_, cls))
        if (HoldsFocus(c)) return Narrow(ClassOfWindow(c) + (TextOfWindow(c).empty() ? L"" : L" " + TextOfWindow(c)));
    return "no button, check box or edit of the main window";
  };
  // a point of a control: `dx` from its left edge (its middle when 0), half-way down
  auto at = [](HWND w, int dx = 0) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return POINT{dx ? r.left + dx : (r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };
  struct TCase {
    const char* What;
    HWND Clicked;  // with the display's mouse, then the keys typed
    POINT At;
    const char* Keys;
    HWND Then;  // where the Tab after the arrows leaves the focus
  } const cases[] = {
      {"Left three times on 显示捕捉窗口, then Shift+Tab", show, at(show), "Left Left Left shift+Tab", hide},
      {"each arrow on 捕捉指定区域, then Tab", regionMode, at(regionMode, 8), "Right Down Left Up Tab", follow},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(DisplayMouse(c.At, "sleep 0.2 click 1"), "");
    ASSERT_TRUE(PumpUntil([&] { return HoldsFocus(c.Clicked); }, 5000)) << "the click left the focus on " << focus();
    ASSERT_EQ(DisplayMouse(c.At, std::string("key ") + c.Keys), "");
    EXPECT_TRUE(PumpUntil([&] { return HoldsFocus(c.Then); }, 10000))
        << "after the keys the focus is on " << focus() << ", not on " << Narrow(TextOfWindow(c.Then));
    EXPECT_EQ(::SendMessageW(windowMode, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "an arrow chose 捕捉窗口";
    EXPECT_EQ(::SendMessageW(regionMode, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(ButtonShown(L"停止屏幕捕捉") && !ButtonShown(L"启动屏幕捕捉")) << "an arrow stopped the capture";
    EXPECT_EQ(IniValue(folder_.IniFile(), L"Snag", L"Type"), L"Rect");
    EXPECT_EQ(Describe(FrameRect()), "600,100 400x300");
  }
  ClickButton(L"停止屏幕捕捉");
  EXPECT_TRUE(PumpUntil([&] { return ButtonShown(L"启动屏幕捕捉"); }, 5000));
}
