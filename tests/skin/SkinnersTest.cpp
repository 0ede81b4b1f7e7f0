// The control skinners on real windows under Xvfb: the skinner base (hook, SKM_ENABLE, window
// destruction, a control freed first), and the drawing of buttons, check boxes, radio buttons,
// tabs, progress bars and up-downs with the test skin, read back from the windows' pixels.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "SkinnerTestUtil.h"
#include "Skinners.h"
#include "StdCtrls.h"
#include "SysUtils.h"

namespace kivo {
namespace {

using namespace kivo::test;
using testskin::ColorOf;

// A state a test brings a control into, and the frame of the skin picture it shows then.
struct TStateCase {
  const char* name;
  std::function<void()> make;
  int frame;
};

std::string NarrowName(const std::wstring& s) { return std::string(s.begin(), s.end()); }

class SkinnersTest : public TSkinnerFormTest {
 protected:
  SkinnersTest() : TSkinnerFormTest(L"skinners", 520, 420) {}
  template <class S>
  S* Skin(TControl* c, bool recolor = false) {
    S* s = new S(c);
    s->AttachControl(&host, skin, recolor, &host.canvas);
    Settle(form->Handle());
    return s;
  }
  COLORREF Pixel(TWinControl* c, int x, int y) {
    Settle(c->Handle());
    return TWindowShot(c->Handle()).At(x, y);
  }
};

// ---- the skinner base ------------------------------------------------------------------------------

// Records the messages that reach the control's own message method.
struct TProbe {
  explicit TProbe(TControl* c) : control(c), previous(c->WindowProc) {
    c->WindowProc = [this](TMessage& m) {
      seen.push_back(m.Msg);
      previous(m);
    };
  }
  bool Saw(UINT msg) const { return std::find(seen.begin(), seen.end(), msg) != seen.end(); }
  TControl* control;
  TWndMethod previous;
  std::vector<UINT> seen;
};

TEST_F(SkinnersTest, EnableMessageSwitchesSkinningOffAndOnWithoutReachingTheControl) {
  auto* button = Place<TButton>(10, 10, 90, 30);
  TProbe probe(button);
  auto* s = Skin<TSkinButton>(button);
  EXPECT_EQ(host.list, std::vector<TSkinControl*>{s});
  EXPECT_EQ(Pixel(button, 2, 2), SkinColor(testskin::pButtons, 1));

  probe.seen.clear();
  ::SendMessageW(button->Handle(), kSkinMsgEnable, 0, 0);
  EXPECT_FALSE(probe.Saw(kSkinMsgEnable));
  EXPECT_EQ(s->Enabled, 0);
  ::InvalidateRect(button->Handle(), nullptr, TRUE);
  EXPECT_NE(Pixel(button, 2, 2), SkinColor(testskin::pButtons, 1));  // the system's own button
  // messages reach the control unchanged, also those the skinner would swallow
  probe.seen.clear();
  ::SendMessageW(button->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(TWindowDC(button->Handle()).Get()), 0);
  EXPECT_TRUE(probe.Saw(WM_ERASEBKGND));
  EXPECT_EQ(::SendMessageW(button->Handle(), kSkinMsgIsSkinned, 0, 0), 0);

  probe.seen.clear();
  ::SendMessageW(button->Handle(), kSkinMsgEnable, 1, 0);
  EXPECT_FALSE(probe.Saw(kSkinMsgEnable));
  EXPECT_EQ(TWindowShot(button->Handle()).At(2, 2), SkinColor(testskin::pButtons, 1));  // repainted at once
  EXPECT_EQ(::SendMessageW(button->Handle(), kSkinMsgIsSkinned, 0, 0), 1);
  EXPECT_FALSE(probe.Saw(kSkinMsgIsSkinned));
  button->Free();  // before the probe goes
}

TEST_F(SkinnersTest, WindowDestructionReachesTheControlFirstThenRestoresAndWaitsForThePurge) {
  auto* panel = Place<TPanel>(10, 10, 100, 60);
  panel->SetColor(clRed);
  TProbe probe(panel);
  auto* s = Skin<TSkinGroupBox>(panel, true);
  EXPECT_EQ(panel->Color(), skin->Color(scButtonFace));
  bool controlSawIt = false;
  TWndMethod inner = probe.previous;
  probe.previous = [&](TMessage& m) {
    if (m.Msg == WM_NCDESTROY) controlSawIt = s->State != kSkinnerWindowGone && panel->Color() != clRed;
    inner(m);
  };
  ::DestroyWindow(panel->Handle());
  EXPECT_TRUE(controlSawIt);
  EXPECT_EQ(s->State, kSkinnerWindowGone);
  EXPECT_EQ(s->Enabled, 0);
  EXPECT_EQ(panel->Color(), clRed);  // given back
  EXPECT_EQ(host.list, std::vector<TSkinControl*>{s});  // still listed until the purge frees it
  s->Free();
  EXPECT_TRUE(host.list.empty());
  panel->Free();  // before the probe goes
}

TEST_F(SkinnersTest, ControlFreedBeforeItsSkinnerTakesTheSkinnerWithIt) {
  for (int kind = 0; kind < 3; ++kind) {
    TWinControl* c = kind == 0 ? static_cast<TWinControl*>(Place<TButton>(10, 10, 80, 24))
                   : kind == 1 ? static_cast<TWinControl*>(Place<TCheckBox>(10, 10, 80, 24))
                               : static_cast<TWinControl*>(Place<TPanel>(10, 10, 80, 24));
    if (kind == 0) Skin<TSkinButton>(c);
    if (kind == 1) Skin<TSkinCheckBox>(c);
    if (kind == 2) Skin<TSkinGroupBox>(c, true);
    ASSERT_EQ(host.list.size(), 1u);
    c->Free();
    EXPECT_TRUE(host.list.empty()) << kind;
    Settle(form->Handle());
  }
}

TEST_F(SkinnersTest, PlainWindowIsSubclassedRepaintedAndGivenItsProcedureBack) {
  HWND button = ::CreateWindowExW(0, L"BUTTON", L"plain", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 100, 90, 30,
                                  form->Handle(), reinterpret_cast<HMENU>(77), ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(button);
  const LONG_PTR original = ::GetWindowLongPtrW(button, GWLP_WNDPROC);
  Settle(button);
  auto* s = new TSkinButton(nullptr);
  s->AttachWindow(button, skin, &host, &host.canvas);
  EXPECT_NE(::GetWindowLongPtrW(button, GWLP_WNDPROC), original);
  EXPECT_EQ(s->Text, L"plain");
  RECT update;
  EXPECT_TRUE(::GetUpdateRect(button, &update, FALSE));  // invalidated at once
  Settle(button);
  EXPECT_EQ(TWindowShot(button).At(2, 2), SkinColor(testskin::pButtons, 1));
  EXPECT_EQ(::SendMessageW(button, kSkinMsgIsSkinned, 0, 0), 1);
  // a click comes to the parent as WM_COMMAND with the button's identifier
  UINT commands = 0;
  WPARAM commandId = 0;
  TWndMethod previous = form->WindowProc;
  form->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_COMMAND && reinterpret_cast<HWND>(m.LParam) == button) {
      ++commands;
      commandId = m.WParam;
    }
    previous(m);
  };
  ClickAt(button, 5, 5);
  Settle(button);
  EXPECT_EQ(commands, 1u);
  EXPECT_EQ(LOWORD(commandId), 77);
  form->WindowProc = previous;
  s->Free();
  EXPECT_EQ(::GetWindowLongPtrW(button, GWLP_WNDPROC), original);
  EXPECT_TRUE(host.list.empty());
  ::DestroyWindow(button);
}

TEST_F(SkinnersTest, PropertiesByNameAnswerMinusOneOrEmptyForMissingOrOtherKinds) {
  auto* box = Place<TCheckBox>(10, 10, 80, 20);
  EXPECT_EQ(GetOrdPropByName(box, L"Width"), 80);
  EXPECT_EQ(GetOrdPropByName(box, L"State"), -1);  // an enumeration
  EXPECT_EQ(GetOrdPropByName(box, L"NoSuchProperty"), -1);
  EXPECT_EQ(GetOrdPropByName(nullptr, L"Width"), -1);
  EXPECT_EQ(GetEnumPropByName(box, L"State"), L"cbUnchecked");
  EXPECT_EQ(GetEnumPropByName(box, L"Width"), L"");
  SetPropByName(box, L"State", L"cbChecked");
  EXPECT_TRUE(box->Checked());
  SetPropByName(box, L"Width", L"95");
  EXPECT_EQ(box->Width(), 95);
  EXPECT_THROW(SetPropByName(box, L"Width", L"9x"), EConvertError);
  SetPropByName(box, L"NoSuchProperty", L"1");  // nothing
}

TEST_F(SkinnersTest, ParentBackgroundIsSwitchedOffWhileRecolouredUnlessTheSkinSaysSo) {
  for (bool keep : {false, true}) {
    skin->SetOptions(keep ? SkinBit(xoParentBackGround) : 0);
    auto* panel = Place<TPanel>(10, 10, 100, 60);
    panel->SetParentBackground(true);
    panel->SetColor(clLime);
    auto* s = new TSkinBox(panel);
    s->AttachControl(&host, skin, true, &host.canvas);
    EXPECT_EQ(panel->ParentBackground(), keep) << keep;
    EXPECT_EQ(panel->Color(), skin->Color(scButtonFace));
    s->Restore();
    EXPECT_TRUE(panel->ParentBackground());
    EXPECT_EQ(panel->Color(), clLime);
    EXPECT_EQ(s->State, kSkinnerRestored);
    s->Free();
    panel->Free();
  }
}

// ---- buttons ---------------------------------------------------------------------------------------

TEST_F(SkinnersTest, PushButtonStatesShowTheirFrames) {
  auto* button = Place<TButton>(10, 10, 90, 30);
  button->SetCaption(L"OK");
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  auto* s = Skin<TSkinButton>(button);
  HWND h = button->Handle();
  const TStateCase cases[] = {
      {"normal", [] {}, 1},
      {"hot", [&] { ::SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)); }, 4},
      {"pressed", [&] { ::SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); }, 2},
      {"released, still hot", [&] { ::SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)); }, 4},
      {"focused", [&] { ::SendMessageW(h, WM_MOUSELEAVE, 0, 0); }, 5},
      {"focused and pressed by space", [&] { ::SendMessageW(h, WM_KEYDOWN, VK_SPACE, 0); }, 2},
      {"space released", [&] { ::SendMessageW(h, WM_KEYUP, VK_SPACE, 0); }, 5},
      {"focus elsewhere", [&] { other->SetFocus(); }, 1},
      {"default", [&] { button->SetDefault(true); button->Invalidate(); }, 5},
      {"disabled default", [&] { button->SetEnabled(false); }, 3},
      {"enabled default", [&] { button->SetEnabled(true); }, 5},
      {"hot default", [&] { ::SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)); }, 4},
      {"disabled while hot", [&] { button->SetEnabled(false); }, 3},
      {"enabled, still hot", [&] { button->SetEnabled(true); }, 4},
      {"pressed again", [&] { ::SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); }, 2},
      {"disabled while pressed", [&] { button->SetEnabled(false); }, 3},
  };
  for (const TStateCase& c : cases) {
    c.make();
    EXPECT_EQ(Pixel(button, 2, 2), SkinColor(testskin::pButtons, c.frame)) << c.name;
    EXPECT_EQ(s->CurrentFrame(), c.frame) << c.name;
  }
  // the release on the pressed button clicked it, and the space key reached the button itself
  EXPECT_EQ(clicks, 2);
}

TEST_F(SkinnersTest, CheckBoxAndRadioButtonShowTheirCells) {
  auto* check = Place<TCheckBox>(10, 10, 120, 20);
  check->SetCaption(L"Which check");
  auto* radio = Place<TRadioButton>(10, 40, 120, 20);
  radio->SetCaption(L"Which radio");
  // a caption colour of their own, neither the skin's nor the system's
  const COLORREF ink = RGB(150, 20, 60), grey = ColorToRGB(clBtnShadow);
  for (TFont* font : {check->Font(), radio->Font()}) {
    font->SetColor(static_cast<TColor>(ink));
    font->SetStyle(fsBold);  // strokes wide enough to hold whole pixels of the colour
  }
  Skin<TSkinCheckBox>(check);
  Skin<TSkinRadioButton>(radio);
  const int cell = skin->Buttons->CheckBitmap->Width() / skin->Buttons->CheckButtonFrame;
  ASSERT_EQ(cell, testskin::kPictures[testskin::pCheck].FrameWidth);
  const RECT glyph{0, 0, cell + 2, 20}, caption{cell + 2, 0, 120, 20};
  struct TCase {
    bool checked, enabled;
    int cell;
  };
  const TCase cases[] = {{false, true, 1}, {true, true, 2}, {false, false, 3}, {true, false, 4}};
  for (const TCase& c : cases) {
    check->SetChecked(c.checked);
    check->SetEnabled(c.enabled);
    radio->SetChecked(c.checked);
    radio->SetEnabled(c.enabled);
    // the glyph sits at the left, centred vertically; the rest is the skin's face
    EXPECT_EQ(Pixel(check, 6, 10), SkinColor(testskin::pCheck, c.cell)) << c.cell;
    EXPECT_EQ(Pixel(radio, 6, 10), SkinColor(testskin::pRadio, c.cell)) << c.cell;
    EXPECT_EQ(Pixel(check, 118, 1), skin->Color(scButtonFace));
    // the caption right of the glyph, in the font's colour while enabled, in the disabled colour while not
    const COLORREF want = c.enabled ? ink : grey, unwanted = c.enabled ? grey : ink;
    for (TWinControl* box : {static_cast<TWinControl*>(check), static_cast<TWinControl*>(radio)}) {
      Settle(box->Handle());
      const TWindowShot shot(box->Handle());
      const char* name = box == check ? "check box, cell " : "radio button, cell ";
      EXPECT_GT(shot.Count(caption, want), 40) << name << c.cell;
      EXPECT_EQ(shot.Count(caption, unwanted), 0) << name << c.cell;
      EXPECT_EQ(shot.Count(glyph, want), 0) << name << c.cell;
    }
  }
  // a grayed box shows cell 4 while enabled
  check->SetEnabled(true);
  check->SetAllowGrayed(true);
  check->SetState(TCheckBoxState::cbGrayed);
  EXPECT_EQ(Pixel(check, 6, 10), SkinColor(testskin::pCheck, 4));
}

// Pixels that differ between two pictures of one window.
int Differing(const TWindowShot& a, const TWindowShot& b) {
  int n = 0;
  for (int y = 0; y < std::min(a.Height(), b.Height()); ++y)
    for (int x = 0; x < std::min(a.Width(), b.Width()); ++x)
      if (a.At(x, y) != b.At(x, y)) ++n;
  return n;
}

// Focus cues as a dialog shows them: a focused check box, radio button or page control shows a
// focus rectangle (its caption's, its tab's), told apart by the pixels of each control with the
// focus and without it; none while the window's UI state hides focus cues, as the system has it
// until the keyboard is used. Wine keeps no UI state (WM_QUERYUISTATE answers 0 after any
// WM_CHANGEUISTATE or WM_UPDATEUISTATE, on top-level, owned and child windows alike): here the
// state is the test's, answered in front of each control and changed as the system changes it.
TEST_F(SkinnersTest, FocusedBoxesAndTabsShowAFocusRectangleUnlessTheUIStateHidesIt) {
  auto* check = Place<TCheckBox>(10, 10, 160, 20);
  check->SetCaption(L"Which check");
  auto* radio = Place<TRadioButton>(10, 40, 160, 20);
  radio->SetCaption(L"Which radio");
  auto* pages = Place<TPageControl>(10, 80, 300, 120);
  AddSheets(pages, {L"One", L"Two"});
  // the stand-in lives as long as the windows that ask it
  struct TUIState {
    LRESULT State = 0;
    std::vector<WPARAM> Changes;  // WM_CHANGEUISTATE that reached the form
    std::vector<TWinControl*> Controls;
  };
  auto ui = std::make_shared<TUIState>();
  ui->Controls = {check, radio, pages};
  for (TWinControl* c : std::vector<TWinControl*>{check, radio, pages, form}) {
    c->WindowProc = [ui, isForm = c == form, previous = c->WindowProc](TMessage& m) {
      if (m.Msg == WM_QUERYUISTATE) {
        m.Result = ui->State;
        return;
      }
      if (m.Msg == WM_CHANGEUISTATE && isForm) {
        // the system's part: the new state, and WM_UPDATEUISTATE to the windows
        ui->Changes.push_back(m.WParam);
        const LRESULT flags = HIWORD(m.WParam);
        ui->State = LOWORD(m.WParam) == UIS_SET ? ui->State | flags : ui->State & ~flags;
        for (TWinControl* w : ui->Controls) ::SendMessageW(w->Handle(), WM_UPDATEUISTATE, m.WParam, 0);
        return;
      }
      previous(m);
    };
  }
  Skin<TSkinCheckBox>(check);
  Skin<TSkinRadioButton>(radio);
  Skin<TSkinTab>(pages);
  auto shot = [&](TWinControl* c) {
    c->Invalidate();
    Settle(c->Handle());
    return TWindowShot(c->Handle());
  };
  for (TWinControl* c : ui->Controls) {
    const std::string name = NarrowName(c->ClassName());
    ui->State = 0;
    other->SetFocus();
    const TWindowShot plain = shot(c);
    c->SetFocus();
    ASSERT_EQ(::GetFocus(), c->Handle()) << name;
    EXPECT_GE(Differing(plain, shot(c)), 20) << name << ": focused, no focus rectangle";
    ui->State = UISF_HIDEFOCUS;
    EXPECT_EQ(Differing(plain, shot(c)), 0) << name << ": focus cues hidden, a focus rectangle all the same";
  }
  // Tab typed in the form moves the focus on and has the cues shown
  ui->State = UISF_HIDEFOCUS;
  other->SetFocus();
  const TWindowShot plain = shot(check);
  ::PostMessageW(other->Handle(), WM_KEYDOWN, VK_TAB, 0);
  Application()->ProcessMessages();
  ASSERT_EQ(::GetFocus(), check->Handle()) << "Tab from the edit did not reach the check box";
  EXPECT_EQ(ui->Changes, std::vector<WPARAM>{MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS)}) << "Tab did not have the focus cues shown";
  Settle(check->Handle());
  EXPECT_GE(Differing(plain, TWindowShot(check->Handle())), 20) << "after Tab, no focus rectangle";
}

// A skinned push button shows the focused and default frame (5) while its window is the default
// push button, which moves with the focus to the focused push button and back.
TEST_F(SkinnersTest, PushButtonsShowTheDefaultFrameWhereTheFocusPutsIt) {
  auto* ok = Place<TButton>(10, 10, 90, 30);
  ok->SetCaption(L"OK");
  ok->SetDefault(true);
  auto* cancel = Place<TButton>(110, 10, 90, 30);
  cancel->SetCaption(L"Cancel");
  Skin<TSkinButton>(ok);
  Skin<TSkinButton>(cancel);
  struct {
    TWinControl* focus;
    int okFrame, cancelFrame;
  } const cases[] = {{other, 5, 1}, {cancel, 1, 5}, {ok, 5, 1}, {other, 5, 1}};
  for (const auto& c : cases) {
    c.focus->SetFocus();
    const std::string on = "focus on " + NarrowName(c.focus->ClassName()) + (c.focus == ok ? " OK" : "");
    EXPECT_EQ(Pixel(ok, 2, 2), SkinColor(testskin::pButtons, c.okFrame)) << on;
    EXPECT_EQ(Pixel(cancel, 2, 2), SkinColor(testskin::pButtons, c.cancelFrame)) << on;
  }
}

// ---- tabs, progress, up-down -----------------------------------------------------------------------

TEST_F(SkinnersTest, BottomTabsAreDrawnBelowThePaneWithTheFocusedTabInFrameTwo) {
  auto* pages = Place<TPageControl>(10, 10, 300, 200);
  pages->SetTabPosition(TTabPosition::tpBottom);
  AddSheets(pages, {L"One", L"Two", L"Three"});
  pages->SetActivePageIndex(1);
  Skin<TSkinTab>(pages);
  HWND h = pages->Handle();
  const int focus = static_cast<int>(::SendMessageW(h, TCM_GETCURFOCUS, 0, 0));
  ASSERT_EQ(focus, 1);
  TWindowShot shot(h);
  for (int i = 0; i < 3; ++i) {
    RECT item;
    ASSERT_TRUE(::SendMessageW(h, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&item)));
    EXPECT_GT(item.top, 100) << "tabs at the bottom";
    // inside the tab, off its label: frame 2 for the focused tab, 1 for the others
    EXPECT_EQ(shot.At(item.left + 3, (item.top + item.bottom) / 2), SkinColor(testskin::pTabs, i == focus ? 2 : 1))
        << i;
  }
  // the pane's border picture above the strip
  RECT pane{0, 0, 300, 200};
  ::SendMessageW(h, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&pane));
  EXPECT_EQ(shot.At(pane.left - 2, 50), SkinColor(testskin::pTabBorder, 1));
}

// The focused tab's caption in the [Tabs] hot colour, the others' in its normal colour, also where
// the strip is composed sideways and turned.
TEST_F(SkinnersTest, TabCaptionsAreInTheColourOfTheirTabOnEverySide) {
  const COLORREF normal = testskin::kTabText, focused = testskin::kTabTextFocused;
  for (TTabPosition side : {TTabPosition::tpTop, TTabPosition::tpBottom, TTabPosition::tpLeft, TTabPosition::tpRight}) {
    auto* pages = Place<TPageControl>(10, 10, 300, 200);
    pages->SetTabPosition(side);
    pages->Font()->SetSize(14);  // strokes wide enough to hold whole pixels of the colour
    AddSheets(pages, {L"Mhmm", L"Whom", L"Mmmh"});
    pages->SetActivePageIndex(1);
    Skin<TSkinTab>(pages);
    HWND h = pages->Handle();
    const int focus = static_cast<int>(::SendMessageW(h, TCM_GETCURFOCUS, 0, 0));
    ASSERT_EQ(focus, 1);
    Settle(h);
    const TWindowShot shot(h);
    for (int i = 0; i < 3; ++i) {
      RECT item;
      ASSERT_TRUE(::SendMessageW(h, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&item)));
      const COLORREF want = i == focus ? focused : normal, unwanted = i == focus ? normal : focused;
      EXPECT_GT(shot.Count(item, want), 40) << "side " << static_cast<int>(side) << ", tab " << i;
      EXPECT_EQ(shot.Count(item, unwanted), 0) << "side " << static_cast<int>(side) << ", tab " << i;
    }
    pages->Free();
  }
}

TEST_F(SkinnersTest, ProgressFillsItsShareOfTheRange) {
  auto* bar = Place<TProgressBar>(10, 10, 100, 16);
  bar->SetMax(200);
  bar->SetPosition(50);
  Skin<TSkinProgress>(bar);
  TWindowShot shot(bar->Handle());
  const COLORREF track = SkinColor(testskin::pProgress, 1), fill = SkinColor(testskin::pProgress, 2);
  EXPECT_EQ(shot.At(0, 8), fill);
  EXPECT_EQ(shot.At(24, 8), fill);
  EXPECT_EQ(shot.At(25, 8), track);
  EXPECT_EQ(shot.At(99, 8), track);
  EXPECT_EQ(shot.Count(RECT{0, 8, 100, 9}, fill), 25);
  // range 100..200 at 150 fills half; position 0 leaves only the track
  bar->SetMin(100);
  bar->SetPosition(150);
  Settle(bar->Handle());
  EXPECT_EQ(TWindowShot(bar->Handle()).Count(RECT{0, 8, 100, 9}, fill), 50);
  bar->SetMin(0);
  bar->SetPosition(0);
  Settle(bar->Handle());
  EXPECT_EQ(TWindowShot(bar->Handle()).Count(RECT{0, 0, 100, 16}, fill), 0);
}

TEST_F(SkinnersTest, UpDownShowsThePressedHalfInItsCell) {
  auto* spin = Place<TUpDown>(10, 10, 17, 40);
  auto* s = Skin<TSkinUpDown>(spin);
  HWND h = spin->Handle();
  const COLORREF normalUp = SkinColor(testskin::pUpDownVert, 1), normalDown = SkinColor(testskin::pUpDownVert, 5);
  const COLORREF pressedDown = SkinColor(testskin::pUpDownVert, 6);
  const COLORREF glyphUp = SkinColor(testskin::pUpDownVertGlyph, 1);
  TWindowShot idle(h);
  EXPECT_EQ(idle.At(1, 1), normalUp);
  EXPECT_EQ(idle.At(1, 38), normalDown);
  EXPECT_EQ(idle.At(8, 10), glyphUp);  // the glyph centred on the button
  // the lower half held down (the cursor over it): cell 6 there, cell 1 above
  POINT p{8, 30};
  ::ClientToScreen(h, &p);
  ::SetCursorPos(p.x, p.y);
  s->StateFlags |= kSkinPressed;
  s->PaintFrame(nullptr);
  TWindowShot pressed(h);
  ParkCursor();
  EXPECT_EQ(pressed.At(1, 38), pressedDown);
  EXPECT_EQ(pressed.At(1, 1), normalUp);
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {
using namespace kivo::test;

// ---- scroll bars -----------------------------------------------------------------------------------

RECT ScreenRectOf(HWND wnd) {
  RECT r;
  ::GetWindowRect(wnd, &r);
  return r;
}

TEST_F(SkinnersTest, MemoScrollBarOverlaySitsOnTheBarScrollsAndShowsHover) {
  auto* memo = Place<TMemo>(10, 10, 200, 120);
  memo->SetScrollBars(TScrollStyle::ssVertical);
  for (int i = 0; i < 100; ++i) memo->Lines()->Add(L"line " + IntToStr(i));
  auto* s = new TSkinScrollbar(memo);
  s->AttachControl(&host, skin, false, &host.canvas);
  Settle(form->Handle());
  ASSERT_TRUE(s->VertBar);
  ASSERT_TRUE(s->VertBar->Shown);
  EXPECT_FALSE(s->HorzBar->Shown);
  HWND bar = s->VertBar->Handle();
  EXPECT_TRUE(::IsWindowVisible(bar));
  SCROLLBARINFO info;
  ASSERT_TRUE(ReadScrollBarInfo(memo->Handle(), 1, info));
  const RECT placed = ScreenRectOf(bar);
  EXPECT_TRUE(::EqualRect(&placed, &info.rcScrollBar));
  // above the memo in the z-order
  EXPECT_EQ(::GetWindow(bar, GW_HWNDNEXT), memo->Handle());

  const int w = placed.right - placed.left, h = placed.bottom - placed.top;
  const int arrow = ::GetSystemMetrics(SM_CXHSCROLL);
  TWindowShot idle(bar);
  EXPECT_EQ(idle.At(w / 2, 2), SkinColor(testskin::pScrollbar, 9));        // up arrow
  EXPECT_EQ(idle.At(w / 2, h - 2), SkinColor(testskin::pScrollbar, 13));   // down arrow
  EXPECT_EQ(idle.At(w / 2, h - arrow - 3), SkinColor(testskin::pVertScroll, 1));  // the track
  EXPECT_EQ(idle.At(w / 2, info.xyThumbTop + 1), SkinColor(testskin::pVertThumb, 1));
  // the two-pixel border around the memo
  TWindowShot frame(memo->Handle());
  EXPECT_EQ(frame.At(0, 50), skin->Color(scButtonShadow));
  EXPECT_EQ(frame.At(1, 50), skin->Color(scButtonFace));

  // hover over the down arrow: its hot cell
  ::SendMessageW(bar, WM_MOUSEMOVE, 0, MAKELPARAM(w / 2, h - 3));
  Settle(bar);
  EXPECT_EQ(s->VertBar->HotPart, 1);
  EXPECT_EQ(TWindowShot(bar).At(w / 2, h - 2), SkinColor(testskin::pScrollbar, 16));

  // a click on the down arrow goes to the system's bar underneath, which scrolls one line
  EXPECT_EQ(::SendMessageW(memo->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  ::PostMessageW(memo->Handle(), WM_LBUTTONUP, 0, 0);  // ends the system's tracking
  ::SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(w / 2, h - 3));
  Settle(memo->Handle());
  EXPECT_EQ(::SendMessageW(memo->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0), 1);
  EXPECT_EQ(s->VertBar->Pressed, 0);
  ParkCursor();

  // hiding the memo hides the panel; switching the skinner off and freeing it takes the panels away
  memo->SetVisible(false);
  Settle(form->Handle());
  EXPECT_FALSE(::IsWindowVisible(bar));
  memo->SetVisible(true);
  Settle(form->Handle());
  EXPECT_TRUE(::IsWindowVisible(s->VertBar->Handle()));
  s->Restore();
  EXPECT_EQ(s->VertBar, nullptr);
  s->Free();
  EXPECT_FALSE(::IsWindow(bar));
}

// What a scroll-bar panel shows along its middle: the first and the second arrow, the channel off
// the thumb, the thumb off its grip, and the grip at the thumb's middle.
struct TBarLook {
  COLORREF first, second, channel, thumb, grip;
};
// Where along a panel a part lies: the arrows' middles, the thumb's middle, and the channel off the
// thumb (before it when there is room, else after it).
int PartAt(const TWScrollbar* bar, int part, int length) {
  const int arrow = bar->ArrowSize;
  switch (part) {
    case 0: return arrow / 2;
    case 1: return length - arrow / 2 - 1;
    case 5: return (bar->ThumbTop + bar->ThumbBottom) / 2;
    default: return bar->ThumbTop - arrow > 4 ? (arrow + bar->ThumbTop) / 2 : (bar->ThumbBottom + length - arrow) / 2;
  }
}
TBarLook LookAtBar(TWScrollbar* bar) {
  HWND h = bar->Handle();
  ::UpdateWindow(h);
  const TWindowShot shot(h);
  const bool vertical = bar->Kind == 1;
  const int length = vertical ? shot.Height() : shot.Width(), across = 8;
  auto at = [&](int along) { return vertical ? shot.At(across, along) : shot.At(along, across); };
  return {at(2), at(length - 3), at(PartAt(bar, 2, length)), at(bar->ThumbTop + 1), at(PartAt(bar, 5, length))};
}

// Both bars of a memo, each part idle, under the mouse and held down: the arrow at the start and
// the one at the end in their own cells (raised by 3 when hot, by 1 while pressed), the channel in
// its first frame whatever happens, the thumb in frame 1, 3 when hot, 2 while pressed, and its
// grip in its cell raised by 2 when hot and by 1 while pressed. A press is read while the system's
// tracking of the bar underneath runs (its modal loop runs a thread timer that reads, then lets go).
TEST_F(SkinnersTest, MemoScrollBarsShowEachPartInTheCellOfItsState) {
  auto* memo = Place<TMemo>(10, 10, 220, 150);
  memo->SetWordWrap(false);
  memo->SetScrollBars(TScrollStyle::ssBoth);
  for (int i = 0; i < 16; ++i) memo->Lines()->Add(L"line " + IntToStr(i) + L" " + std::wstring(60, L'm'));
  auto* s = new TSkinScrollbar(memo);
  s->AttachControl(&host, skin, false, &host.canvas);
  Settle(form->Handle());
  using namespace testskin;
  struct TCase {
    const char* name;
    int part;  // -1 none
    bool press;
    int arrowRaise[2], thumbFrame, gripRaise;
  };
  const TCase cases[] = {
      {"idle", -1, false, {0, 0}, 1, 0},
      {"first arrow hot", 0, false, {3, 0}, 1, 0},
      {"second arrow hot", 1, false, {0, 3}, 1, 0},
      {"thumb hot", 5, false, {0, 0}, 3, 2},
      {"first arrow pressed", 0, true, {1, 0}, 1, 0},
      {"second arrow pressed", 1, true, {0, 1}, 1, 0},
      {"thumb pressed", 5, true, {0, 0}, 2, 1},
      {"channel pressed", 3, true, {0, 0}, 1, 0},
  };
  for (TWScrollbar* bar : {s->HorzBar, s->VertBar}) {
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->Shown);
    const bool vertical = bar->Kind == 1;
    SCOPED_TRACE(vertical ? "vertical bar" : "horizontal bar");
    const int firstCell = vertical ? 9 : 1, secondCell = vertical ? 13 : 5, gripCell = vertical ? 20 : 17;
    const int thumbPicture = vertical ? pVertThumb : pHorzThumb, channelPicture = vertical ? pVertScroll : pHorzScroll;
    HWND h = bar->Handle();
    LookAtBar(bar);
    // long enough for a grip with the thumb's own picture on both sides of it
    ASSERT_GE(bar->ThumbBottom - bar->ThumbTop, kPictures[pScrollbar].FrameHeight + 4);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.name);
      ::SendMessageW(h, WM_MOUSELEAVE, 0, 0);
      LookAtBar(bar);  // the thumb where it is now
      const RECT r = ScreenRectOf(h);
      const int length = vertical ? r.bottom - r.top : r.right - r.left;
      const int along = c.part < 0 ? 0 : PartAt(bar, c.part, length);
      const POINT p = vertical ? POINT{8, along} : POINT{along, 8};
      TBarLook look{};
      if (c.part < 0) {
        ParkCursor();
        look = LookAtBar(bar);
      } else {
        ::SetCursorPos(r.left + p.x, r.top + p.y);
        ::SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
        if (!c.press) {
          look = LookAtBar(bar);
        } else {
          bool held = false;
          int waits = 0;
          TSteps steps({[&] {
            if (!bar->Pressed && ++waits < 20) return false;
            held = bar->Pressed != 0;
            look = LookAtBar(bar);
            ::PostMessageW(memo->Handle(), WM_LBUTTONUP, 0, 0);  // ends the system's tracking
            return true;
          }});
          ::SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
          EXPECT_TRUE(steps.Completed());
          EXPECT_TRUE(held);
          EXPECT_EQ(bar->Pressed, 0);
        }
      }
      EXPECT_EQ(look.first, SkinColor(pScrollbar, firstCell + c.arrowRaise[0]));
      EXPECT_EQ(look.second, SkinColor(pScrollbar, secondCell + c.arrowRaise[1]));
      EXPECT_EQ(look.channel, SkinColor(channelPicture, 1));
      EXPECT_EQ(look.thumb, SkinColor(thumbPicture, c.thumbFrame));
      EXPECT_EQ(look.grip, SkinColor(pScrollbar, gripCell + c.gripRaise));
    }
  }
  ParkCursor();
}

// The test skin's combo box picture, frame k: the sunken edge's frame k all round, a button column
// SM_CXHSCROLL + 2 wide at the right in the combo button's frame k with the extra images' frame k
// centred on it as the arrow, and the text part between left to the combo box.
TEST_F(SkinnersTest, ComboBoxShowsItsEdgeAndButtonInTheFrameOfItsState) {
  auto* combo = Place<TComboBox>(10, 10, 150, 24);
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  combo->Items()->Add(L"item");
  combo->SetItemIndex(0);
  auto* s = Skin<TSkinComBox>(combo);
  HWND h = combo->Handle();
  COMBOBOXINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(::GetComboBoxInfo(h, &info));
  const POINT button{(info.rcButton.left + info.rcButton.right) / 2, (info.rcButton.top + info.rcButton.bottom) / 2};
  const POINT text{info.rcItem.left + 4, (info.rcItem.top + info.rcItem.bottom) / 2};
  auto move = [&](POINT p) { ::SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y)); };
  const TStateCase cases[] = {
      {"normal", [] {}, 1},
      {"mouse over the text part", [&] { move(text); }, 1},
      {"mouse over the button", [&] { move(button); }, 4},
      {"mouse on to the text part", [&] { move(text); }, 1},
      {"mouse back over the button", [&] { move(button); }, 4},
      {"disabled under the mouse", [&] { combo->SetEnabled(false); }, 3},
      {"enabled, still under the mouse", [&] { combo->SetEnabled(true); }, 4},
      {"mouse gone", [&] { ::SendMessageW(h, CM_MOUSELEAVE, 0, 0); }, 1},
      {"held down", [&] { s->StateFlags |= kSkinPressed; s->Repaint(); }, 2},
      {"let go", [&] { s->StateFlags &= static_cast<std::uint8_t>(~kSkinPressed); s->Repaint(); }, 1},
      {"focused", [&] { combo->SetFocus(); combo->Invalidate(); }, 4},
      {"focus elsewhere", [&] { other->SetFocus(); combo->Invalidate(); }, 1},
      {"disabled", [&] { combo->SetEnabled(false); }, 3},
      {"disabled, mouse over the button", [&] { move(button); }, 3},
      {"enabled again: the disabled box took no hover", [&] { combo->SetEnabled(true); }, 1},
  };
  const int b = ::GetSystemMetrics(SM_CXHSCROLL) + 2;
  const int glyph = testskin::kPictures[testskin::pExtra].FrameWidth;
  const int arrowX = (b - glyph) / 2 + glyph / 2;  // from the button's left side
  for (const TStateCase& c : cases) {
    c.make();
    Settle(h);
    const TWindowShot shot(h);
    const int w = shot.Width(), y = shot.Height() / 2;
    const COLORREF edge = SkinColor(testskin::pSunkEdge, c.frame), cell = SkinColor(testskin::pComboButton, c.frame);
    EXPECT_EQ(shot.At(0, y), edge) << c.name;
    EXPECT_EQ(shot.At(w / 2, 0), edge) << c.name;
    EXPECT_EQ(shot.At(w / 2, shot.Height() - 1), edge) << c.name;
    EXPECT_EQ(shot.At(w - b - 1, y), edge) << c.name << ": the edge between text and button";
    EXPECT_EQ(shot.At(w - b, y), cell) << c.name;
    EXPECT_EQ(shot.At(w - 1, y), cell) << c.name;
    EXPECT_EQ(shot.At(w - 1, 0), cell) << c.name;
    EXPECT_EQ(shot.At(w - b + arrowX, y), SkinColor(testskin::pExtra, c.frame)) << c.name;
    EXPECT_NE(shot.At(w / 2, y), edge) << c.name << ": the text part is the combo box's own";
  }
  // a button at the left: the mirrored picture, frame for frame
  ::SetWindowLongPtrW(h, GWL_EXSTYLE, ::GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_LEFTSCROLLBAR);
  for (int frame : {1, 3}) {
    combo->SetEnabled(frame != 3);
    combo->Invalidate();
    Settle(h);
    const TWindowShot shot(h);
    const int y = shot.Height() / 2;
    const COLORREF edge = SkinColor(testskin::pSunkEdge, frame), cell = SkinColor(testskin::pComboButton, frame);
    EXPECT_EQ(shot.At(0, y), cell) << frame;
    EXPECT_EQ(shot.At(b - 1, y), cell) << frame;
    EXPECT_EQ(shot.At(b - 1 - arrowX, y), SkinColor(testskin::pExtra, frame)) << frame;
    EXPECT_EQ(shot.At(b, y), edge) << frame;
    EXPECT_EQ(shot.At(shot.Width() - 1, y), edge) << frame;
  }
}

TEST_F(SkinnersTest, DraggingTheComboListThumbToTheEndShowsTheLastPage) {
  auto* combo = Place<TComboBox>(10, 10, 150, 24);
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  combo->SetDropDownCount(8);
  for (int i = 0; i < 100; ++i) combo->Items()->Add(L"item " + IntToStr(i));
  auto* s = new TSkinComBox(combo);
  s->AttachControl(&host, skin, false, &host.canvas);
  ASSERT_TRUE(s->ListScroll);
  HWND list = s->ListScroll->Handle;
  ::SendMessageW(combo->Handle(), CB_SHOWDROPDOWN, TRUE, 0);
  Settle(list, 100);
  ASSERT_TRUE(::IsWindowVisible(list));
  SCROLLBARINFO info;
  ASSERT_TRUE(ReadScrollBarInfo(list, 1, info));
  // the list's bar is drawn from the skin into the list's frame
  RECT lr = ScreenRectOf(list);
  TWindowShot shot(list);
  const int bx = (info.rcScrollBar.left + info.rcScrollBar.right) / 2 - lr.left;
  EXPECT_EQ(shot.At(bx, info.rcScrollBar.top - lr.top + 2), SkinColor(testskin::pScrollbar, 9));
  EXPECT_EQ(shot.At(bx, info.rcScrollBar.top - lr.top + info.xyThumbTop + 1), SkinColor(testskin::pVertThumb, 1));
  // the arrow at the end in its own cell, and the channel between the thumb and that arrow
  EXPECT_EQ(shot.At(bx, info.rcScrollBar.bottom - lr.top - 3), SkinColor(testskin::pScrollbar, 13));
  const int arrow = ::GetSystemMetrics(SM_CXHSCROLL);
  ASSERT_GT(info.rcScrollBar.bottom - info.rcScrollBar.top - arrow, info.xyThumbBottom + 4);
  EXPECT_EQ(shot.At(bx, info.rcScrollBar.top - lr.top + (info.xyThumbBottom + info.rcScrollBar.bottom -
                                                         info.rcScrollBar.top - arrow) / 2),
            SkinColor(testskin::pVertScroll, 1));

  // press on the thumb, move far below the bar, release
  const POINT start{(info.rcScrollBar.left + info.rcScrollBar.right) / 2,
                    info.rcScrollBar.top + (info.xyThumbTop + info.xyThumbBottom) / 2};
  ::SetCursorPos(start.x, start.y);
  const UINT moveCursor = WM_APP + 17;
  TWndMethod previous = form->WindowProc;
  form->WindowProc = [&](TMessage& m) {
    if (m.Msg == moveCursor) ::SetCursorPos(start.x, start.y + 400);
    previous(m);
  };
  ::PostMessageW(form->Handle(), moveCursor, 0, 0);
  ::PostMessageW(list, WM_MOUSEMOVE, 0, 0);
  ::PostMessageW(list, WM_LBUTTONUP, 0, 0);
  ::SendMessageW(list, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(start.x, start.y));
  form->WindowProc = previous;
  ParkCursor();
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_ALL;
  ASSERT_TRUE(::GetScrollInfo(list, SB_VERT, &si));
  EXPECT_EQ(si.nPos, si.nMax - static_cast<int>(si.nPage) + 1);
  EXPECT_EQ(::SendMessageW(list, LB_GETTOPINDEX, 0, 0), 100 - static_cast<int>(si.nPage));
  EXPECT_NE(::GetCapture(), list);
  ::SendMessageW(combo->Handle(), CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(SkinnersTest, ComboListPressOffTheThumbIsLeftToTheSystem) {
  auto* combo = Place<TComboBox>(10, 10, 150, 24);
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  for (int i = 0; i < 50; ++i) combo->Items()->Add(L"item " + IntToStr(i));
  auto* s = new TSkinComBox(combo);
  s->AttachControl(&host, skin, false, &host.canvas);
  ASSERT_TRUE(s->ListScroll);
  HWND list = s->ListScroll->Handle;
  SCROLLBARINFO info;
  ::SendMessageW(combo->Handle(), CB_SHOWDROPDOWN, TRUE, 0);
  Settle(list, 50);
  ASSERT_TRUE(ReadScrollBarInfo(list, 1, info));
  // the up arrow is not the thumb
  TMessage press{WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(info.rcScrollBar.left + 2, info.rcScrollBar.top + 2), 0};
  EXPECT_FALSE(s->ListScroll->DragThumb(press));
  TMessage other{WM_NCLBUTTONDOWN, HTCAPTION, 0, 0};
  EXPECT_FALSE(s->ListScroll->DragThumb(other));
  ::SendMessageW(combo->Handle(), CB_SHOWDROPDOWN, FALSE, 0);
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {
using namespace kivo::test;

TEST_F(SkinnersTest, ScrollBarControlIsCoveredByTheSkinnedBarThatFollowsItsVisibility) {
  auto* bar = Place<TScrollBar>(300, 10, 17, 150);
  bar->SetKind(TScrollBarKind::sbVertical);  // turns the bar round
  bar->SetBounds(300, 10, 17, 150);
  bar->SetParams(0, 0, 100);
  auto* s = new TSkinScControl(bar);
  s->AttachControl(&host, skin, false, &host.canvas);
  Settle(form->Handle());
  ASSERT_TRUE(s->Overlay);
  HWND overlay = s->Overlay->Handle();
  ASSERT_TRUE(::IsWindowVisible(overlay));
  const RECT covered = ScreenRectOf(bar->Handle()), placed = ScreenRectOf(overlay);
  EXPECT_TRUE(::EqualRect(&covered, &placed));
  TWindowShot shot(overlay);
  ASSERT_EQ(shot.Height(), 150);
  EXPECT_EQ(shot.At(8, 2), SkinColor(testskin::pScrollbar, 9));
  EXPECT_EQ(shot.At(8, 147), SkinColor(testskin::pScrollbar, 13));
  // a click on the lower arrow reaches the control, which moves by a line
  ::PostMessageW(bar->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(8, 147));
  ::SendMessageW(overlay, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 147));
  Settle(form->Handle());
  EXPECT_EQ(bar->Position(), 1);
  ParkCursor();
  bar->SetVisible(false);
  Settle(form->Handle());
  EXPECT_FALSE(::IsWindowVisible(overlay));
  bar->SetVisible(true);
  Settle(form->Handle());
  EXPECT_TRUE(::IsWindowVisible(overlay));
}

TEST_F(SkinnersTest, GroupBoxEditAndTrackBarDrawTheirSkinParts) {
  auto* group = Place<TGroupBox>(10, 10, 150, 80);
  group->SetCaption(L"Group");
  auto* edit = Place<TEdit>(10, 100, 120, 24);
  auto* track = Place<TTrackBar>(10, 140, 200, 40);
  Skin<TSkinGroupBox>(group, true);
  Skin<TSkinEdit>(edit);
  Skin<TSkinTrackBar>(track);
  const COLORREF face = skin->Color(scButtonFace), shadow = skin->Color(scButtonShadow);
  // group box: face inside, a one-pixel shadow line instead of the system's frame
  TWindowShot g(group->Handle());
  EXPECT_EQ(g.At(1, 60), shadow);
  EXPECT_EQ(g.At(2, 60), face);
  EXPECT_EQ(g.At(75, 60), face);
  EXPECT_EQ(g.At(148, 60), shadow);
  // edit: a shadow frame, then two white ones
  TWindowShot e(edit->Handle());
  EXPECT_EQ(e.At(0, 12), shadow);
  EXPECT_EQ(e.At(1, 12), RGB(255, 255, 255));
  EXPECT_EQ(e.At(2, 12), RGB(255, 255, 255));
  // track bar: a grey frame round the channel, a grey thumb
  RECT channel{}, thumb{};
  ::SendMessageW(track->Handle(), TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  ::SendMessageW(track->Handle(), TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  TWindowShot t(track->Handle());
  RECT wr = ScreenRectOf(track->Handle());
  POINT origin{0, 0};
  ::ClientToScreen(track->Handle(), &origin);
  const int dx = origin.x - wr.left, dy = origin.y - wr.top;
  EXPECT_EQ(t.At(dx + channel.right - 1, dy + channel.bottom - 1), RGB(0xA8, 0xA8, 0xA8));  // the thumb is at the left
  EXPECT_EQ(t.At(dx + (thumb.left + thumb.right) / 2, dy + (thumb.top + thumb.bottom) / 2), RGB(0xA8, 0xA8, 0xA8));
}

// The frame: a one-pixel shadow rectangle from half the height of "0" down, inset by one pixel,
// on the face; the caption on the face 8 pixels in from the left (the right with WS_EX_RIGHT),
// hiding the top line under it. A plain group box window keeps its own inside and text colour.
TEST_F(SkinnersTest, GroupBoxFrameSidesAndCaptionAreInTheirPlaces) {
  const COLORREF face = testskin::kButtonFace, shadow = testskin::kButtonShadow;
  const COLORREF ink = RGB(150, 20, 60);
  const int W = 160, H = 90;
  const std::wstring caption = L"Mmm Group";
  struct TCase {
    const char* name;
    bool plain, right;
  };
  const TCase cases[] = {{"group box", false, false}, {"right-aligned group box", false, true},
                         {"plain group box window", true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TGroupBox* group = nullptr;
    TSkinGroupBox* s = nullptr;
    HWND h = nullptr;
    TFont bold;  // strokes wide enough to hold whole pixels of the text colour
    bold.SetStyle(fsBold);
    HFONT font = bold.Handle();
    if (c.plain) {
      h = ::CreateWindowExW(0, L"BUTTON", caption.c_str(), WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, W, H,
                            form->Handle(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
      ASSERT_TRUE(h);
      ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      s = new TSkinGroupBox(nullptr);
      s->AttachWindow(h, skin, &host, &host.canvas);
    } else {
      group = Place<TGroupBox>(10, 10, W, H);
      group->SetCaption(caption);
      group->Font()->SetColor(static_cast<TColor>(ink));
      group->Font()->SetStyle(fsBold);
      h = group->Handle();
      if (c.right) ::SetWindowLongPtrW(h, GWL_EXSTYLE, ::GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_RIGHT);
      s = Skin<TSkinGroupBox>(group, true);
      font = group->Font()->Handle();
    }
    ::InvalidateRect(h, nullptr, TRUE);
    Settle(h);
    SIZE zero{}, text{};
    {
      TMemDCOwner dc(::CreateCompatibleDC(nullptr));
      TSelectObject selected(dc.Get(), font);
      ::GetTextExtentPoint32W(dc.Get(), L"0", 1, &zero);
      ::GetTextExtentPoint32W(dc.Get(), caption.c_str(), static_cast<int>(caption.size()), &text);
    }
    const int top = zero.cy / 2 - 1;
    const int left = c.right ? W - 8 - text.cx : 8;
    const RECT cell{left, 0, left + text.cx, text.cy};
    const TWindowShot shot(h);
    ASSERT_EQ(shot.Width(), W);
    // the four sides, with the face outside them
    EXPECT_EQ(shot.At(1, H / 2), shadow);
    EXPECT_EQ(shot.At(W - 2, H / 2), shadow);
    EXPECT_EQ(shot.At(W / 2, H - 2), shadow);
    EXPECT_EQ(shot.At(0, H / 2), face);
    EXPECT_EQ(shot.At(W - 1, H / 2), face);
    EXPECT_EQ(shot.At(W / 2, H - 1), face);
    EXPECT_EQ(shot.At(1, top + 1), shadow);
    // the top line on both sides of the caption, and not under it
    EXPECT_EQ(shot.At(2, top), shadow);
    EXPECT_EQ(shot.At(cell.left - 1, top), shadow);
    EXPECT_EQ(shot.At(cell.right, top), shadow);
    EXPECT_EQ(shot.At(W - 3, top), shadow);
    EXPECT_EQ(shot.Count(RECT{cell.left, top, cell.right, top + 1}, shadow), 0);
    // the caption in its cell
    const COLORREF textColor = c.plain ? RGB(0, 0, 0) : ink;  // a plain window: the DC's own
    EXPECT_GT(shot.Count(cell, textColor), 40);
    EXPECT_EQ(shot.Count(RECT{0, 0, W, top}, shadow), 0) << "nothing of the frame above its top line";
    if (!c.plain) {
      // the face inside the frame, and no text outside its cell
      EXPECT_EQ(shot.At(2, H / 2), face);
      EXPECT_EQ(shot.At(W - 3, H / 2), face);
      EXPECT_EQ(shot.At(W / 2, H - 3), face);
      EXPECT_EQ(shot.Count(RECT{0, 0, W, H}, ink), shot.Count(cell, ink));
      group->Free();
    } else {
      s->Free();
      ::DestroyWindow(h);
    }
    Settle(form->Handle());
  }
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {
using namespace kivo::test;

TEST_F(SkinnersTest, ListViewHeaderIsDrawnFromTheHeaderPictureWithItsHotItem) {
  auto* view = Place<TListView>(10, 10, 240, 120);
  view->SetViewStyle(TViewStyle::vsReport);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH | LVCF_TEXT;
  column.cx = 60;
  column.pszText = const_cast<wchar_t*>(L"Name");
  ASSERT_EQ(::SendMessageW(view->Handle(), LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)), 0);
  auto* s = new TSkinListView(view);
  s->AttachControl(&host, skin, false, &host.canvas);
  ASSERT_TRUE(s->Header);
  HWND header = s->Header->Handle;
  ::InvalidateRect(header, nullptr, TRUE);
  Settle(header);
  RECT item;
  ASSERT_TRUE(::SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)));
  const int y = (item.top + item.bottom) / 2;
  TWindowShot idle(header);
  EXPECT_EQ(idle.At(item.left + 1, y), SkinColor(testskin::pHeader, 1));
  // the strip right of the last item: frame 1 of the header picture
  EXPECT_EQ(idle.At(item.right + 40, y), SkinColor(testskin::pHeader, 1));
  ::SendMessageW(header, WM_MOUSEMOVE, 0, MAKELPARAM(item.left + 10, y));
  Settle(header);
  EXPECT_EQ(s->Header->HotItem, 0);
  EXPECT_EQ(TWindowShot(header).At(item.left + 1, y), SkinColor(testskin::pHeader, 2));
  ::SendMessageW(header, WM_MOUSELEAVE, 0, 0);
  Settle(header);
  EXPECT_EQ(TWindowShot(header).At(item.left + 1, y), SkinColor(testskin::pHeader, 1));
}

}  // namespace
}  // namespace kivo
