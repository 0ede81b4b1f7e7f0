// KivoApp drawn from kivoapp.skn: the program from a fresh copy of its folder (its frame and
// controls from the skin, the Tag-99 tool bar as without a skin, the effect forms in their tabs
// skinned), and without the skin file (every window as the system draws it).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "KivoAppFixture.h"

using namespace kivo::test;

namespace {

constexpr UINT kIsSkinned = 0x3523;
// kivoapp.skn's window frame, active and inactive (the left border's body, a pixel in from its edge)
constexpr COLORREF kFrameActive = RGB(36, 40, 47), kFrameIdle = RGB(72, 77, 86);
constexpr COLORREF kToolBar = RGB(0x00, 0x80, 0xC0);  // the tool bar's own colour 12615680

struct TSearch {
  std::vector<HWND> found;
};
BOOL CALLBACK Collect(HWND w, LPARAM l) {
  reinterpret_cast<TSearch*>(l)->found.push_back(w);
  return TRUE;
}
std::vector<HWND> Descendants(HWND parent) {
  TSearch s;
  ::EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&s));
  return s.found;
}
bool Skinned(HWND w) {
  DWORD_PTR answer = 0;
  return ::SendMessageTimeoutW(w, kIsSkinned, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer) && answer == 1;
}
bool InsideClass(HWND w, const std::wstring& cls) {
  for (HWND p = ::GetParent(w); p; p = ::GetParent(p))
    if (ClassOfWindow(p) == cls) return true;
  return false;
}
// A pixel of the screen at a point of a window (the window kept on top of every other).
COLORREF WindowPixel(HWND w, int x, int y) {
  RECT r;
  ::GetWindowRect(w, &r);
  HDC screen = ::GetDC(nullptr);
  const COLORREF c = ::GetPixel(screen, r.left + x, r.top + y);
  ::ReleaseDC(nullptr, screen);
  return c;
}
COLORREF ClientPixel(HWND w, int x, int y) {
  POINT p{x, y};
  ::ClientToScreen(w, &p);
  HDC screen = ::GetDC(nullptr);
  const COLORREF c = ::GetPixel(screen, p.x, p.y);
  ::ReleaseDC(nullptr, screen);
  return c;
}

}  // namespace

TEST(KivoAppSkin, WindowAndControlsAreDrawnFromItsSkinAndTheToolBarIsNot) {
  TProgramFolder folder;
  ASSERT_NE(::GetFileAttributesW(folder.File(L"kivoapp.skn").c_str()), INVALID_FILE_ATTRIBUTES);
  TKivoAppRun app(folder);
  ASSERT_TRUE(app.Started());
  HWND main = app.WaitMainWindow();
  ASSERT_TRUE(main);
  ASSERT_TRUE(WaitUntil([&] { return Skinned(main); }, 20000));
  // the controls of the window, and those of the effect forms embedded in the effect tabs
  int skinnedInTabs = 0, checkBoxesInTabs = 0;
  WaitUntil([&] {
    skinnedInTabs = checkBoxesInTabs = 0;
    for (HWND w : Descendants(main)) {
      if (!InsideClass(w, L"TTabSheet") || ClassOfWindow(w) != L"TCheckBox") continue;
      ++checkBoxesInTabs;
      if (Skinned(w)) ++skinnedInTabs;
    }
    return checkBoxesInTabs > 0 && skinnedInTabs == checkBoxesInTabs;
  }, 15000);
  EXPECT_GT(checkBoxesInTabs, 0);
  EXPECT_EQ(skinnedInTabs, checkBoxesInTabs);
  for (HWND w : Descendants(main))
    if (InsideClass(w, L"TTabSheet") && ClassOfWindow(w) == L"TCheckBox" && !Skinned(w))
      ADD_FAILURE() << "not skinned: " << TextOfWindow(w) << " in " << ClassOfWindow(::GetParent(w)) << " / "
                    << ClassOfWindow(::GetParent(::GetParent(w)));
  int pageControls = 0;
  for (HWND w : Descendants(main)) {
    if (ClassOfWindow(w) == L"TPageControl") {
      ++pageControls;
      EXPECT_TRUE(Skinned(w));
    }
  }
  EXPECT_GE(pageControls, 1);

  // the frame from the skin's pictures; the Tag-99 tool bar as without a skin
  ::SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ::Sleep(300);
  RECT r;
  ::GetWindowRect(main, &r);
  const COLORREF side = WindowPixel(main, 2, (r.bottom - r.top) / 2);
  EXPECT_TRUE(side == kFrameActive || side == kFrameIdle) << std::hex << side;
  HWND toolBar = app.ChildAt(190, 255);
  ASSERT_TRUE(toolBar);
  EXPECT_FALSE(Skinned(toolBar));
  EXPECT_EQ(ClientPixel(main, 190, 255), kToolBar);
  EXPECT_TRUE(app.Exit().has_value());
}

TEST(KivoAppSkin, WithoutTheSkinFileEveryWindowIsTheSystems) {
  TProgramFolder folder;
  folder.Remove(L"kivoapp.skn");
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindow();
  ASSERT_TRUE(main);
  ::Sleep(1500);  // longer than the skin's start-up delay
  EXPECT_FALSE(Skinned(main));
  for (HWND w : Descendants(main)) EXPECT_FALSE(Skinned(w)) << ClassOfWindow(w);
  EXPECT_TRUE(app.Exit().has_value());
}

// The skinned main window is moved by its title row: the window answers WM_NCHITTEST with the
// caption across that row (between the icon and the caption buttons) and with something else on
// its client area and on its side and bottom borders; and the display's own mouse, pressed on the
// title and dragged in steps, takes the window exactly as far as the pointer went.
TEST(KivoAppSkin, TheMainWindowIsDraggedByItsTitleRowWithTheDisplaysMouse) {
  TProgramFolder folder;
  TKivoAppRun app(folder);
  ASSERT_TRUE(app.Started());
  HWND main = app.WaitMainWindowShown();
  ASSERT_TRUE(main);
  ASSERT_TRUE(WaitUntil([&] { return Skinned(main); }, 20000));
  ::SetWindowPos(main, nullptr, 100, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT r{};
  ASSERT_TRUE(WaitUntil([&] { return ::GetWindowRect(main, &r) && r.left == 100 && r.top == 80; }, 5000));
  POINT client{0, 0};
  ::ClientToScreen(main, &client);
  const int titleHeight = client.y - r.top, width = r.right - r.left, height = r.bottom - r.top;
  const int left = client.x - r.left;
  ASSERT_GT(titleHeight, 10) << "no title row";
  auto hit = [&](int x, int y) {
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(main, WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y), SMTO_ABORTIFHUNG, 5000, &answer);
    return static_cast<LRESULT>(answer);
  };
  // the title row between the icon's place and the caption buttons
  for (int x = width / 4; x <= width / 2 + 20; x += 20)
    for (int y : {5, titleHeight / 2, titleHeight - 2})
      EXPECT_EQ(hit(x, y), HTCAPTION) << "window point " << x << "," << y;
  // the client area, and the side and bottom borders of the skinned frame
  EXPECT_EQ(hit(width / 2, titleHeight + 40), HTCLIENT);
  for (const POINT p : {POINT{left / 2, height / 2}, POINT{width - 1 - left / 2, height / 2}, POINT{width / 2, height - 2}})
    EXPECT_NE(hit(p.x, p.y), HTCAPTION) << "window point " << p.x << "," << p.y;

  // pressed low in the title row, below the caption the system itself would give the window
  const POINT grip{r.left + width / 3, r.top + titleHeight - 3};
  const std::string how = DisplayMouse(
      grip, "mousedown 1 sleep 0.2 mousemove_relative 10 10 sleep 0.1 mousemove_relative 30 20 sleep 0.1 "
            "mousemove_relative 30 20 sleep 0.2 mouseup 1");
  ASSERT_EQ(how, "");
  RECT moved{};
  EXPECT_TRUE(WaitUntil([&] { return ::GetWindowRect(main, &moved) && moved.left == 170 && moved.top == 130; }, 5000))
      << "dragged by 70,50 from 100,80 the window stands at " << moved.left << "," << moved.top;
  ParkRealCursor();
  EXPECT_TRUE(app.Exit().has_value());
}
