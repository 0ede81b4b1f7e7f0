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

// The tray menu with kivoapp.skn, read from its own X window: the selected (first) item on the
// skin's selected-item picture with its text in "HilightText", the others on the menu's white
// background with their text in "MenuText".
TEST(KivoAppSkin, TrayMenuShowsTheSelectedItemAndTheOthersInTheSkinsColours) {
  constexpr std::uint32_t kMenuText = 0x21252B, kSelectedText = 0xFFFFFF;  // 0xRRGGBB
  constexpr std::uint32_t kSelectedGround = 0xD6E6FF, kMenuGround = 0xFFFFFF;
  TProgramFolder folder;
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindow();
  ASSERT_TRUE(main);
  ASSERT_TRUE(WaitUntil([&] { return Skinned(main); }, 20000));
  app.Tray(WM_RBUTTONDOWN);
  HWND menu = app.WaitPopupMenu();
  ASSERT_NE(menu, nullptr) << "no tray menu";
  ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageW(menu, WM_KEYUP, VK_DOWN, 0xC0000001);
  const unsigned long xid = XWindowOf(menu);
  ASSERT_NE(xid, 0u);
  RECT wr{}, c{};
  ::GetWindowRect(menu, &wr);
  ::GetClientRect(menu, &c);
  POINT origin{0, 0};
  ::ClientToScreen(menu, &origin);
  const int cx = origin.x - wr.left, cy = origin.y - wr.top, rowH = c.bottom / 3;
  // per item: the ground near its right end, and pixels of each text colour inside it
  struct TRow {
    std::uint32_t ground = 0;
    int menuText = -1, selectedText = -1;
  };
  std::vector<TRow> rows;
  std::string why;
  WaitUntil([&] {
    const TXImage image = ReadXImage(xid, why);
    rows.clear();
    if (image.Empty() || image.Width != wr.right - wr.left || image.Height != wr.bottom - wr.top) return false;
    for (int i = 0; i < 3; ++i) {
      TRow row;
      const int top = cy + i * rowH, bottom = top + rowH;
      row.ground = image.At(cx + c.right - 8, (top + bottom) / 2);
      row.menuText = row.selectedText = 0;
      for (int y = top + 4; y < bottom - 4; ++y)
        for (int x = cx + 6; x < cx + c.right - 6; ++x) {
          row.menuText += image.At(x, y) == kMenuText;
          row.selectedText += image.At(x, y) == kSelectedText;
        }
      rows.push_back(row);
    }
    return rows[0].ground == kSelectedGround;
  }, 10000);
  ASSERT_EQ(rows.size(), 3u) << why;
  EXPECT_EQ(rows[0].ground, kSelectedGround);
  EXPECT_GT(rows[0].selectedText, 8);
  EXPECT_EQ(rows[0].menuText, 0);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(rows[i].ground, kMenuGround) << "item " << i;
    EXPECT_GT(rows[i].menuText, 8) << "item " << i;
  }
  ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  ::PostMessageW(menu, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(menu); }, 5000)) << "the menu stays";
  EXPECT_TRUE(app.Exit().has_value());
}
