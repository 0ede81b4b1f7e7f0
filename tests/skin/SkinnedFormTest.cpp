// Skinned windows under Xvfb with the test skin (every picture frame one solid colour): the
// manager's choice of windows, attachment and detachment, the frame's pixels and region, caption
// buttons, the system menu, popup menus and the menu bar.
#include <gtest/gtest.h>

#include <windows.h>
#include <windowsx.h>

#include <functional>
#include <string>
#include <vector>

#include "../gui/GuiTestUtil.h"
#include "Forms.h"
#include "Menus.h"
#include "SkinData.h"
#include "SkinDispatch.h"
#include "SkinDraw.h"
#include "SkinManager.h"
#include "SkinMenu.h"
#include "SkinMessages.h"
#include "SkinTestUtil.h"
#include "SkinnerTestUtil.h"
#include "SkinnedForm.h"
#include "TestSkinLayout.h"

namespace kivo::test {
namespace {

using namespace kivo::testskin;

// A pixel of the window as drawn (window coordinates: 0,0 is the window's top-left corner).
std::uint32_t WindowPixel(HWND wnd, int x, int y) {
  HDC dc = ::GetWindowDC(wnd);
  const COLORREF c = ::GetPixel(dc, x, y);
  ::ReleaseDC(wnd, dc);
  return static_cast<std::uint32_t>(c);
}

SIZE WindowSize(HWND wnd) {
  RECT r{};
  ::GetWindowRect(wnd, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// A form that counts the skin's notices and reflected notifications it receives.
class TProbeForm : public TForm {
  KIVO_CLASS(TProbeForm, TForm)
  explicit TProbeForm(TComponent* owner) : TForm(owner) {
    SetBounds(60, 60, 300, 200);
    OnCloseQuery = [this](TObject*, bool& canClose) {
      ++CloseAsked;
      canClose = false;
    };
  }
  void WndProc(TMessage& m) override {
    if (IsSkinnedNotice(m.Msg, m.LParam)) ++Notices;
    if (m.Msg == WM_SYSCOMMAND) SysCommands.push_back(m.WParam & 0xFFF0);
    TForm::WndProc(m);
  }
  int Notices = 0;
  int CloseAsked = 0;
  std::vector<WPARAM> SysCommands;
};
KIVO_IMPLEMENT_CLASS(TProbeForm)

class TMenuProbeForm : public TProbeForm {
  KIVO_CLASS(TMenuProbeForm, TProbeForm)
  explicit TMenuProbeForm(TComponent* owner) : TProbeForm(owner) {
    Main = new TMainMenu(this);
    File = Item(Main->Items(), L"&File");
    Open = Item(File, L"&Open");
    Item(File, L"-");
    Item(File, L"E&xit");
    Edit = Item(Main->Items(), L"&Edit");
    Copy = Item(Edit, L"&Copy");
    Item(Edit, L"&Paste");
    Main->SetForm(this);
    Tray = new TPopupMenu(this);
    for (const wchar_t* c : {L"Show", L"Feedback", L"Quit"}) TrayItems.push_back(Item(Tray->Items(), c));
  }
  TMenuItem* Item(TMenuItem* parent, const wchar_t* caption) {
    auto* i = new TMenuItem(this);
    i->SetCaption(caption);
    parent->Add(i);
    return i;
  }
  TMainMenu* Main;
  TMenuItem *File, *Open, *Edit, *Copy;
  TPopupMenu* Tray;
  std::vector<TMenuItem*> TrayItems;
};
KIVO_IMPLEMENT_CLASS(TMenuProbeForm)

// The visible popup-menu window of this thread, or nullptr.
HWND OpenPopupMenu() {
  for (HWND w = ::GetTopWindow(nullptr); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
    if (::GetWindowThreadProcessId(w, nullptr) != ::GetCurrentThreadId()) continue;
    if (::IsWindowVisible(w) && WindowClassName(w) == L"#32768") return w;
  }
  return nullptr;
}

void PostKey(HWND wnd, WORD key) {
  ::PostMessageW(wnd, WM_KEYDOWN, key, 1);
  ::PostMessageW(wnd, WM_KEYUP, key, 0xC0000001);
}

class SkinnedFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeSkinManager();
    data = new TSkinData(nullptr);
    data->SetSkinFile(TestFile(L"kivotest.skn"));
    ASSERT_FALSE(data->NoSkin);
    data->SetActive(true);
    ASSERT_NE(SkinManager(), nullptr);
  }
  void TearDown() override {
    for (TForm* f : forms) f->Free();
    forms.clear();
    FreeSkinManager();
    data->Free();
    DoneApplication();
  }
  template <class T = TProbeForm>
  T* ShowForm(intptr_t tag = 0) {
    T* f = Create<T>(Application());
    forms.push_back(f);
    f->SetTag(tag);
    f->Show();
    ::SetForegroundWindow(f->Handle());
    return f;
  }
  static bool Skinned(HWND wnd) { return ::SendMessageW(wnd, SKM_ISSKINNED, 0, 0) == 1; }
  // Skinned and through its first pass.
  bool WaitSkinned(TProbeForm* f) {
    return PumpUntil([&] {
      TSkinnedForm* s = SkinManager()->FindWindow(f->Handle());
      return s && s->State == kFormSkinned && f->Notices > 0;
    }, 10000);
  }
  TSkinnedForm* SkinOf(TForm* f) { return SkinManager()->FindWindow(f->Handle()); }

  TSkinData* data = nullptr;
  std::vector<TForm*> forms;
};

TEST_F(SkinnedFormTest, ShownFormIsSkinnedAndNotifiedTagNinetyNineIsNot) {
  // switched on before any window was activated: no timer, only the switch; windows are skinned
  // as they are activated
  EXPECT_TRUE(SkinManager()->Skinning);
  EXPECT_FALSE(SkinManager()->TimerPending());
  TProbeForm* plain = ShowForm();
  ASSERT_TRUE(WaitSkinned(plain));
  EXPECT_TRUE(Skinned(plain->Handle()));
  EXPECT_GE(plain->Notices, 1);
  // a second activation is ignored: still one window object for it
  const std::size_t count = SkinManager()->Windows.size();
  ::SendMessageW(plain->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_FALSE(SkinManager()->SkinWindow(plain->Handle()));
  EXPECT_EQ(SkinManager()->Windows.size(), count);

  // the disable tag is 99 whatever the skin data's DisableTag says
  data->SetDisableTag(5);
  TProbeForm* tagged = ShowForm(99);
  PumpFor(400);
  EXPECT_FALSE(Skinned(tagged->Handle()));
  EXPECT_EQ(SkinOf(tagged), nullptr);
  EXPECT_EQ(tagged->Notices, 0);
}

TEST_F(SkinnedFormTest, ZeroSizeWindowsAndFilteredClassesStayUnskinned) {
  TProbeForm* f = Create<TProbeForm>(Application());
  forms.push_back(f);
  f->SetBorderStyle(TFormBorderStyle::bsNone);
  f->SetBounds(10, 10, 0, 0);
  f->HandleNeeded();
  ASSERT_EQ(WindowSize(f->Handle()).cx, 0);
  EXPECT_FALSE(SkinManager()->SkinWindow(f->Handle()));
  // the filter: a class with "preview" in any case is left alone without xoPreview
  data->SetOptions(data->Options() & ~SkinBit(xoPreview));
  EXPECT_FALSE(SkinManager()->FilterWindow(f->Handle(), L"TPrintPreViewForm"));
  EXPECT_TRUE(SkinManager()->FilterWindow(f->Handle(), L"TForm"));
  data->SetOptions(data->Options() | SkinBit(xoPreview));
  EXPECT_TRUE(SkinManager()->FilterWindow(f->Handle(), L"TPrintPreViewForm"));
  EXPECT_FALSE(SkinManager()->FilterWindow(f->Handle(), L"TPopupDBTreeView"));
}

TEST_F(SkinnedFormTest, TheSkinNoticeAndAReflectedNotifyAreToldApart) {
  NMHDR hdr{};
  EXPECT_TRUE(IsSkinnedNotice(SKM_SKINNED, kSkinSignature));
  EXPECT_FALSE(IsReflectedNotify(SKM_SKINNED, kSkinSignature));
  EXPECT_TRUE(IsReflectedNotify(CN_NOTIFY, reinterpret_cast<LPARAM>(&hdr)));
  EXPECT_FALSE(IsSkinnedNotice(CN_NOTIFY, reinterpret_cast<LPARAM>(&hdr)));
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  // asking again posts the notice again
  const int before = f->Notices;
  EXPECT_EQ(::SendMessageW(f->Handle(), SKM_ISSKINNED, 0, 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return f->Notices > before; }, 2000));
  // a reflected WM_NOTIFY of the same number is no notice
  const int notices = f->Notices;
  ::SendMessageW(f->Handle(), CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr));
  EXPECT_EQ(f->Notices, notices);
  // SKM_QUERY through the form's message method
  EXPECT_EQ(::SendMessageW(f->Handle(), SKM_QUERY, 0, kSkinSignature), kSkinSignature);
  EXPECT_EQ(::SendMessageW(f->Handle(), SKM_QUERY, 0, 7), 1);
}

TEST_F(SkinnedFormTest, SwitchingOffGivesBackProcedureClientSizeAndRegion) {
  TProbeForm* f = Create<TProbeForm>(Application());
  forms.push_back(f);
  f->HandleNeeded();
  const LONG_PTR proc = ::GetWindowLongPtrW(f->Handle(), GWLP_WNDPROC);
  RECT client{};
  ::GetClientRect(f->Handle(), &client);
  HRGN probe = ::CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(::GetWindowRgn(f->Handle(), probe), ERROR);  // no region yet
  f->Show();
  ::SetForegroundWindow(f->Handle());
  ASSERT_TRUE(WaitSkinned(f));
  EXPECT_NE(::GetWindowLongPtrW(f->Handle(), GWLP_WNDPROC), proc);
  EXPECT_NE(::GetWindowRgn(f->Handle(), probe), ERROR);

  data->SetActive(false);
  // (asking SKM_ISSKINNED while skinned posts a notice each time: poll the list, not the window)
  ASSERT_TRUE(PumpUntil([&] { return SkinOf(f) == nullptr; }, 10000));
  EXPECT_FALSE(Skinned(f->Handle()));
  EXPECT_EQ(SkinManager()->Windows.size(), 0u);
  EXPECT_EQ(::GetWindowLongPtrW(f->Handle(), GWLP_WNDPROC), proc);
  RECT after{};
  ::GetClientRect(f->Handle(), &after);
  EXPECT_EQ(after.right, client.right);
  EXPECT_EQ(after.bottom, client.bottom);
  EXPECT_EQ(::GetWindowRgn(f->Handle(), probe), ERROR);
  ::DeleteObject(probe);

  // and on again: the window is skinned from the timer
  data->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return SkinOf(f) != nullptr; }, 10000));
  EXPECT_TRUE(Skinned(f->Handle()));
  // off and on again within the delay: only the last request runs
  TSkinnedForm* s = SkinOf(f);
  data->SetActive(false);
  data->SetActive(true);
  PumpUntil([&] { return !SkinManager()->TimerPending(); }, 5000);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(SkinOf(f), s);
}

TEST_F(SkinnedFormTest, FrameIsDrawnFromTheBordersAndCutByTheRegion) {
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  ASSERT_NE(s, nullptr);
  const int left = kPictures[pLeft].FrameWidth, right = kPictures[pRight].FrameWidth;
  const int top = kPictures[pTop].FrameHeight, bottom = kPictures[pBottom].FrameHeight;
  EXPECT_EQ(s->BorderLeft, left);
  EXPECT_EQ(s->BorderTop, top);
  EXPECT_EQ(s->BorderRight, right);
  EXPECT_EQ(s->BorderBottom, bottom);
  const SIZE size = WindowSize(f->Handle());
  RECT client{};
  ::GetClientRect(f->Handle(), &client);
  EXPECT_EQ(client.right, size.cx - left - right);
  EXPECT_EQ(client.bottom, size.cy - top - bottom);
  // the client area kept the form's size
  EXPECT_EQ(client.right, 300 - s->NCExtent.cx);
  POINT origin{0, 0};
  ::ClientToScreen(f->Handle(), &origin);
  RECT wr{};
  ::GetWindowRect(f->Handle(), &wr);
  EXPECT_EQ(origin.x - wr.left, left);
  EXPECT_EQ(origin.y - wr.top, top);

  ::RedrawWindow(f->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  const int midY = size.cy / 2;
  EXPECT_EQ(WindowPixel(f->Handle(), 1, midY), ColorOf(pLeft, 1));
  EXPECT_EQ(WindowPixel(f->Handle(), size.cx - 2, midY), ColorOf(pRight, 1));
  EXPECT_EQ(WindowPixel(f->Handle(), size.cx / 2, size.cy - 2), ColorOf(pBottom, 1));

  // deactivated: the second frame
  ::SendMessageW(f->Handle(), WM_NCACTIVATE, FALSE, 0);
  EXPECT_EQ(s->Active, 0);
  EXPECT_EQ(WindowPixel(f->Handle(), 1, midY), ColorOf(pLeft, 2));
  EXPECT_EQ(WindowPixel(f->Handle(), size.cx - 2, midY), ColorOf(pRight, 2));
  ::SendMessageW(f->Handle(), WM_NCACTIVATE, TRUE, 0);
  EXPECT_EQ(WindowPixel(f->Handle(), 1, midY), ColorOf(pLeft, 1));

  // the top border's magenta corner is outside the region, its middle inside
  HRGN rgn = ::CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(::GetWindowRgn(f->Handle(), rgn), ERROR);
  EXPECT_FALSE(::PtInRegion(rgn, left, 0));
  EXPECT_FALSE(::PtInRegion(rgn, size.cx - right - 1, 0));
  EXPECT_TRUE(::PtInRegion(rgn, left + kTopCornerSize, kTopCornerSize));
  EXPECT_TRUE(::PtInRegion(rgn, size.cx / 2, 0));
  EXPECT_TRUE(::PtInRegion(rgn, 0, 0));  // the left side is opaque
  ::DeleteObject(rgn);
  // WS_SYSMENU is taken away so that the system draws no buttons of its own
  EXPECT_FALSE(::GetWindowLongPtrW(f->Handle(), GWL_STYLE) & WS_SYSMENU);
}

TEST_F(SkinnedFormTest, CloseButtonHoverPressAndReleaseSendsClose) {
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  ::RedrawWindow(f->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  TWinSysButton* close = nullptr;
  for (auto& b : s->SysButtons)
    if (b->Definition->Action == 0 && b->Visible) close = b.get();
  ASSERT_NE(close, nullptr);
  const SIZE size = WindowSize(f->Handle());
  // BUTTON1: Align 1, Xcoord 22, Ycoord 5
  EXPECT_EQ(close->Rect.left, size.cx - 22);
  EXPECT_EQ(close->Rect.top, 5);
  const int cx = (close->Rect.left + close->Rect.right) / 2, cy = (close->Rect.top + close->Rect.bottom) / 2;
  EXPECT_EQ(WindowPixel(f->Handle(), cx, cy), ColorOf(pClose, 1));
  RECT wr{};
  ::GetWindowRect(f->Handle(), &wr);
  const LPARAM at = MAKELPARAM(wr.left + cx, wr.top + cy);
  ::SetCursorPos(wr.left + cx, wr.top + cy);
  ::SendMessageW(f->Handle(), WM_NCMOUSEMOVE, HTCAPTION, at);
  EXPECT_EQ(close->State, kNCHover);
  EXPECT_EQ(WindowPixel(f->Handle(), cx, cy), ColorOf(pClose, 3));
  ::SendMessageW(f->Handle(), WM_NCLBUTTONDOWN, HTCAPTION, at);
  EXPECT_EQ(close->State, kNCPressed);
  EXPECT_EQ(WindowPixel(f->Handle(), cx, cy), ColorOf(pClose, 2));
  EXPECT_EQ(f->CloseAsked, 0);
  ::SendMessageW(f->Handle(), WM_NCLBUTTONUP, HTCAPTION, at);
  EXPECT_EQ(WindowPixel(f->Handle(), cx, cy), ColorOf(pClose, 3));
  ASSERT_TRUE(PumpUntil([&] { return f->CloseAsked > 0; }, 2000));

  // pressed, released elsewhere: no action
  const int asked = f->CloseAsked;
  ::SendMessageW(f->Handle(), WM_NCLBUTTONDOWN, HTCAPTION, at);
  ::SendMessageW(f->Handle(), WM_NCLBUTTONUP, HTCAPTION, MAKELPARAM(wr.left + size.cx / 2, wr.top + 12));
  PumpFor(200);
  EXPECT_EQ(f->CloseAsked, asked);
}

// The skinned title row is where the window is dragged from: WM_NCHITTEST answers HTCAPTION across
// it (below its top edge, between the side borders), and not on the client area nor outside the window.
TEST_F(SkinnedFormTest, TheTitleRowAnswersTheCaptionAndNoPointOutsideTheWindowDoes) {
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  ASSERT_GT(s->BorderTop, 8);
  ASSERT_GT(s->BorderBottom, 0);
  RECT wr{};
  ::GetWindowRect(f->Handle(), &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  auto hit = [&](int x, int y) { return ::SendMessageW(f->Handle(), WM_NCHITTEST, 0, MAKELPARAM(wr.left + x, wr.top + y)); };
  for (int y : {4, s->BorderTop / 2, s->BorderTop - 1})
    for (int x : {s->BorderLeft + 2, w / 4, w / 2})
      EXPECT_EQ(hit(x, y), HTCAPTION) << "window point " << x << "," << y;
  EXPECT_EQ(hit(w / 2, s->BorderTop + 10), HTCLIENT);
  EXPECT_EQ(hit(w / 2, h - s->BorderBottom - 1), HTCLIENT);
  for (const POINT p : {POINT{w + 5, h / 2}, POINT{w / 2, h + 5}, POINT{-5, s->BorderTop / 2}, POINT{w / 2, -5}})
    EXPECT_EQ(hit(p.x, p.y), HTNOWHERE) << "window point " << p.x << "," << p.y;
}

// Maximise, restore and minimise: the caption button of each shows its own picture, in frame 1
// idle, 3 under the mouse and 2 held down, and releasing it on the button asks for what it shows.
// (With no window manager on the display Wine takes a maximised window back to its normal size
// soon after: the restore case maximises the window and reads it before any message runs.)
TEST_F(SkinnedFormTest, CaptionButtonsShowTheirOwnPictureInEachLookAndDoWhatTheyShow) {
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  HWND h = f->Handle();
  struct TCase {
    const char* name;
    int show;  // the window's state first
    int action, picture;
    WPARAM command;
    std::function<bool()> done;
  };
  const TCase cases[] = {
      {"maximise", SW_RESTORE, 1, pMax, SC_MAXIMIZE, [&] { return ::IsZoomed(h) != FALSE; }},
      {"restore", SW_MAXIMIZE, 1, pRestore, SC_RESTORE, [&] { return !::IsZoomed(h) && !::IsIconic(h); }},
      {"minimise", SW_RESTORE, 2, pMin, SC_MINIMIZE, [&] { return ::IsIconic(h) != FALSE; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::SetForegroundWindow(h);
    ::ShowWindow(h, SW_RESTORE);
    ASSERT_TRUE(PumpUntil([&] { return !::IsZoomed(h) && !::IsIconic(h); }, 5000));
    ::ShowWindow(h, c.show);
    ::RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    TWinSysButton* button = nullptr;
    for (auto& b : s->SysButtons)
      if (b->Definition->Action == c.action && b->Visible) button = b.get();
    ASSERT_NE(button, nullptr);
    const int cx = (button->Rect.left + button->Rect.right) / 2, cy = (button->Rect.top + button->Rect.bottom) / 2;
    EXPECT_EQ(WindowPixel(h, cx, cy), ColorOf(c.picture, 1)) << "idle";
    RECT wr{};
    ::GetWindowRect(h, &wr);
    const LPARAM at = MAKELPARAM(wr.left + cx, wr.top + cy);
    ::SetCursorPos(wr.left + cx, wr.top + cy);
    ::SendMessageW(h, WM_NCMOUSEMOVE, HTCAPTION, at);
    EXPECT_EQ(WindowPixel(h, cx, cy), ColorOf(c.picture, 3)) << "under the mouse";
    ::SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, at);
    EXPECT_EQ(WindowPixel(h, cx, cy), ColorOf(c.picture, 2)) << "held down";
    f->SysCommands.clear();
    ::SendMessageW(h, WM_NCLBUTTONUP, HTCAPTION, at);
    ParkCursor();
    EXPECT_TRUE(PumpUntil([&] { return !f->SysCommands.empty(); }, 5000));
    EXPECT_EQ(f->SysCommands, std::vector<WPARAM>{c.command});
    EXPECT_TRUE(PumpUntil(c.done, 5000)) << "did not " << c.name;
  }
  ::ShowWindow(h, SW_RESTORE);
  PumpUntil([&] { return !::IsIconic(h); }, 5000);
}

TEST_F(SkinnedFormTest, DoubleClickOnTheIconCloses) {
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  ::RedrawWindow(f->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  TWinSysButton* icon = nullptr;
  for (auto& b : s->SysButtons)
    if (b->IsIcon() && b->Visible) icon = b.get();
  ASSERT_NE(icon, nullptr);
  RECT wr{};
  ::GetWindowRect(f->Handle(), &wr);
  const LPARAM at = MAKELPARAM(wr.left + icon->Rect.left + 2, wr.top + icon->Rect.top + 2);
  ::SendMessageW(f->Handle(), WM_NCLBUTTONDBLCLK, HTCAPTION, at);
  ASSERT_TRUE(PumpUntil([&] { return f->CloseAsked > 0; }, 2000));
  // a double click on the caption of a sizeable window maximises it
  ::SendMessageW(f->Handle(), WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(wr.left + 150, wr.top + 12));
  ASSERT_TRUE(PumpUntil([&] { return ::IsZoomed(f->Handle()) != FALSE; }, 3000));
  EXPECT_EQ(s->WindowState, 1);
}

TEST_F(SkinnedFormTest, AltSpaceOpensTheOwnerDrawnSystemMenu) {
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  HWND popup = nullptr;
  bool skinned = false;
  std::uint32_t itemColor = 0;
  int kind = -1;
  TSteps steps({[&] {
                  popup = OpenPopupMenu();
                  return popup != nullptr;
                },
                [&] {
                  skinned = ::SendMessageW(popup, SKM_ISSKINNED, 0, 0) == 1;
                  kind = SkinManager()->MenuKind;
                  // an item drawn by the skin's menu painter: MenuItem frame 1 near its right end
                  RECT r{};
                  ::GetClientRect(popup, &r);
                  itemColor = WindowPixel(popup, r.right - 6, 6);
                  PostKey(popup, VK_ESCAPE);
                  return true;
                }});
  ::SendMessageW(f->Handle(), WM_SYSCOMMAND, SC_KEYMENU, L' ');
  PumpUntil([&] { return steps.Done(); }, 6000);
  ASSERT_TRUE(steps.Completed());
  EXPECT_TRUE(skinned);
  EXPECT_EQ(kind, 2);
  TSkinnedForm* s = SkinOf(f);
  ASSERT_NE(s->SysMenuPopup, nullptr);
  EXPECT_TRUE(s->SysMenuPopup->OwnerDraw());
  EXPECT_EQ(s->SysMenuPopup->Tag(), 33333);
  EXPECT_GT(s->SysMenuPopup->Items()->Count(), 0);
  EXPECT_EQ(itemColor, ColorOf(pMenuItem, 1));
  PumpUntil([] { return OpenPopupMenu() == nullptr; }, 2000);
  // the popup closed: the menu kind is back to a context popup's
  EXPECT_EQ(SkinManager()->MenuKind, 0);
}

// Item i's rectangle of an open popup menu, in the popup window's coordinates.
RECT PopupItemRect(HWND popup, HMENU menu, int i) {
  RECT r{};
  ::GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &r);
  RECT wr{};
  ::GetWindowRect(popup, &wr);
  ::OffsetRect(&r, -wr.left, -wr.top);
  return r;
}

// The test skin's menu text colours: "MenuText" for an item, "HilightText" for the selected one,
// "MenuBarText" on the bar; "ButtonHilight" frames the bar's open item.
constexpr COLORREF kMenuText = RGB(6, 6, 6), kSelectedText = RGB(250, 250, 250), kBarText = RGB(5, 5, 5);
constexpr COLORREF kBarItemFrame = RGB(255, 255, 255);

// Pixels of the item text colour and of the selected item text colour in a rectangle of a window.
struct TInk {
  int normal = -1, selected = -1;
};
TInk InkIn(const TWindowShot& shot, const RECT& r) { return {shot.Count(r, kMenuText), shot.Count(r, kSelectedText)}; }

// The menu font bold and large while it lives, so that the text's strokes hold whole pixels of its
// colour.
class TBoldMenuFont {
 public:
  TBoldMenuFont() {
    saved_.Assign(Screen()->MenuFont());
    Screen()->MenuFont()->SetStyle(fsBold);
    Screen()->MenuFont()->SetSize(14);
  }
  ~TBoldMenuFont() { Screen()->MenuFont()->Assign(&saved_); }

 private:
  TFont saved_;
};

TEST_F(SkinnedFormTest, TrayPopupDrawsTheSelectedItemInFrameFour) {
  TBoldMenuFont font;
  TMenuProbeForm* f = ShowForm<TMenuProbeForm>();
  ASSERT_TRUE(WaitSkinned(f));
  ASSERT_TRUE(f->Tray->OwnerDraw());
  HWND popup = nullptr;
  std::vector<std::uint32_t> colors;
  std::vector<TInk> inks;
  TSteps steps({[&] {
                  popup = OpenPopupMenu();
                  if (popup) PostKey(popup, VK_DOWN);
                  return popup != nullptr;
                },
                [&] {
                  const TWindowShot shot(popup);
                  for (int i = 0; i < 3; ++i) {
                    const RECT r = PopupItemRect(popup, f->Tray->Handle(), i);
                    colors.push_back(WindowPixel(popup, r.right - 6, (r.top + r.bottom) / 2));
                    inks.push_back(InkIn(shot, r));
                  }
                  PostKey(popup, VK_ESCAPE);
                  return true;
                }});
  f->Tray->Popup(200, 200);
  PumpUntil([&] { return steps.Done(); }, 6000);
  ASSERT_TRUE(steps.Completed());
  ASSERT_EQ(colors.size(), 3u);
  EXPECT_EQ(colors[0], ColorOf(pMenuItem, 4));
  EXPECT_EQ(colors[1], ColorOf(pMenuItem, 1));
  EXPECT_EQ(colors[2], ColorOf(pMenuItem, 1));
  // the selected item's text in the selected colour, the others' in the item colour
  ASSERT_EQ(inks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const int want = i == 0 ? inks[i].selected : inks[i].normal, unwanted = i == 0 ? inks[i].normal : inks[i].selected;
    EXPECT_GT(want, 8) << "item " << i;
    EXPECT_EQ(unwanted, 0) << "item " << i;
  }
}

TEST_F(SkinnedFormTest, MenuBarOpensFileOnAltFAndRightArrowMovesOn) {
  TBoldMenuFont font;
  TMenuProbeForm* f = ShowForm<TMenuProbeForm>();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  ASSERT_NE(s->MenuBar, nullptr);
  ASSERT_EQ(s->MenuBar->Count(), 2);
  EXPECT_EQ(::GetMenu(f->Handle()), nullptr);  // the system's bar is gone
  EXPECT_EQ(s->MenuHeight, ::GetSystemMetrics(SM_CYMENU));
  // the bar is painted inside the frame, below the caption
  ::RedrawWindow(f->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  const RECT file = s->MenuBar->Items[0]->Rect;
  EXPECT_EQ(file.top, s->BorderTop);
  EXPECT_EQ(WindowPixel(f->Handle(), s->BorderLeft + 1, s->BorderTop + s->MenuHeight / 2), ColorOf(pMenuBar, 1));

  HWND popup = nullptr;
  HMENU firstTracked = nullptr, secondTracked = nullptr;
  std::uint32_t firstItem = 0, secondItem = 0;
  TInk firstInk, secondInk;
  TSteps steps({[&] {
                  popup = OpenPopupMenu();
                  return popup != nullptr && s->TrackedMenu != nullptr;
                },
                [&] {
                  firstTracked = s->TrackedMenu;
                  const RECT r0 = PopupItemRect(popup, f->File->Handle(), 0);
                  const RECT r1 = PopupItemRect(popup, f->File->Handle(), 2);
                  firstItem = WindowPixel(popup, r0.right - 6, (r0.top + r0.bottom) / 2);
                  secondItem = WindowPixel(popup, r1.right - 6, (r1.top + r1.bottom) / 2);
                  const TWindowShot shot(popup);
                  firstInk = InkIn(shot, r0);
                  secondInk = InkIn(shot, r1);
                  PostKey(popup, VK_RIGHT);
                  return true;
                },
                [&] {
                  if (s->TrackedMenu == firstTracked || !s->TrackedMenu) return false;
                  secondTracked = s->TrackedMenu;
                  if (HWND p = OpenPopupMenu()) PostKey(p, VK_ESCAPE);
                  return true;
                }});
  ::SendMessageW(f->Handle(), WM_SYSCOMMAND, SC_KEYMENU, L'f');
  PumpUntil([&] { return steps.Done(); }, 8000);
  ASSERT_TRUE(steps.Completed());
  EXPECT_EQ(firstTracked, f->File->Handle());
  EXPECT_EQ(firstItem, ColorOf(pMenuItem, 4));  // the first item is selected
  EXPECT_EQ(secondItem, ColorOf(pMenuItem, 1));
  EXPECT_EQ(secondTracked, f->Edit->Handle());
  // the popup's selected item's text in the selected colour, the next item's in the item colour
  EXPECT_GT(firstInk.selected, 8);
  EXPECT_EQ(firstInk.normal, 0);
  EXPECT_GT(secondInk.normal, 8);
  EXPECT_EQ(secondInk.selected, 0);
  PumpUntil([&] { return OpenPopupMenu() == nullptr && !s->MenuTracking; }, 3000);
  EXPECT_FALSE(s->MenuTracking);
}

// The bar's captions in the bar's text colour; the item under the mouse, and the item whose popup
// a click opened, framed in "ButtonHilight" (its whole left side), the others not.
TEST_F(SkinnedFormTest, MenuBarItemUnderTheMouseOrOpenedByAClickIsFramed) {
  TBoldMenuFont font;
  TMenuProbeForm* f = ShowForm<TMenuProbeForm>();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  ASSERT_NE(s->MenuBar, nullptr);
  ASSERT_EQ(s->MenuBar->Count(), 2);
  HWND h = f->Handle();
  ::RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  struct TBarLook {
    int text[2] = {-1, -1}, framed[2] = {-1, -1}, edge[2] = {-1, -1};
  };
  auto lookAtBar = [&] {
    TBarLook look;
    const TWindowShot shot(h);
    for (int i = 0; i < 2; ++i) {
      const RECT r = s->MenuBar->Items[i]->Rect;
      look.text[i] = shot.Count(r, kBarText);
      look.framed[i] = shot.Count(r, kBarItemFrame);
      look.edge[i] = shot.Count(RECT{r.left, r.top, r.left + 1, r.bottom}, kBarItemFrame);
    }
    return look;
  };
  auto check = [&](const TBarLook& look, int framed, const char* name) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(name) + ", bar item " + std::to_string(i));
      EXPECT_GT(look.text[i], 8);
      const RECT r = s->MenuBar->Items[i]->Rect;
      if (i == framed) {
        EXPECT_EQ(look.edge[i], r.bottom - r.top);
      } else {
        EXPECT_EQ(look.framed[i], 0);
      }
    }
  };
  check(lookAtBar(), -1, "idle");
  RECT wr{};
  ::GetWindowRect(h, &wr);
  auto screenOf = [&](int i) {
    const RECT r = s->MenuBar->Items[i]->Rect;
    return MAKELPARAM(wr.left + (r.left + r.right) / 2, wr.top + (r.top + r.bottom) / 2);
  };
  const LPARAM edit = screenOf(1);
  ::SetCursorPos(GET_X_LPARAM(edit), GET_Y_LPARAM(edit));
  ::SendMessageW(h, WM_NCMOUSEMOVE, HTMENU, edit);
  check(lookAtBar(), 1, "Edit under the mouse");
  // a click on File opens its popup: File framed while it is open
  ParkCursor();
  TBarLook open;
  bool opened = false;
  TSteps steps({[&] {
    HWND popup = OpenPopupMenu();
    if (!popup) return false;
    opened = true;
    open = lookAtBar();
    PostKey(popup, VK_ESCAPE);
    return true;
  }});
  ::SendMessageW(h, WM_NCLBUTTONDOWN, HTMENU, screenOf(0));
  PumpUntil([&] { return steps.Done(); }, 6000);
  ASSERT_TRUE(steps.Completed());
  ASSERT_TRUE(opened);
  check(open, 0, "File open");
  PumpUntil([&] { return OpenPopupMenu() == nullptr && !s->MenuTracking; }, 3000);
}

TEST_F(SkinnedFormTest, AMenuGivenAfterSkinningGetsASkinnedBar) {
  TProbeForm* f = ShowForm();
  ASSERT_TRUE(WaitSkinned(f));
  TSkinnedForm* s = SkinOf(f);
  ASSERT_EQ(s->MenuBar, nullptr);
  RECT before{};
  ::GetClientRect(f->Handle(), &before);
  auto* menu = new TMainMenu(f);
  auto* file = new TMenuItem(f);
  file->SetCaption(L"&File");
  menu->Items()->Add(file);
  auto* open = new TMenuItem(f);
  open->SetCaption(L"&Open");
  file->Add(open);
  menu->SetForm(f);
  ASSERT_NE(s->MenuBar, nullptr);
  EXPECT_EQ(s->MenuBar->Count(), 1);
  EXPECT_EQ(::GetMenu(f->Handle()), nullptr);
  EXPECT_EQ(s->MenuHeight, ::GetSystemMetrics(SM_CYMENU));
  PumpFor(100);
  RECT after{};
  ::GetClientRect(f->Handle(), &after);
  EXPECT_EQ(after.bottom, before.bottom);  // the window grew by the bar
  ::RedrawWindow(f->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(WindowPixel(f->Handle(), s->BorderLeft + 1, s->BorderTop + s->MenuHeight / 2), ColorOf(pMenuBar, 1));
}

TEST_F(SkinnedFormTest, AcceleratorsOfTheBar) {
  EXPECT_TRUE(IsAccel(L'f', L"&File"));
  EXPECT_TRUE(IsAccel(L'F', L"&file"));
  EXPECT_FALSE(IsAccel(L'i', L"&File"));
  EXPECT_FALSE(IsAccel(L'x', L"A&&x"));
  EXPECT_TRUE(IsAccel(L'y', L"A&&x&y"));
  EXPECT_FALSE(IsAccel(L'f', L"File&"));
}

}  // namespace
}  // namespace kivo::test
