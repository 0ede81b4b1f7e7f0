// KivoApp's units in the test's own process: the shared helpers, the command lines it builds, the
// Run value, the glyph button and the tray icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ExtCtrls.h"
#include "Forms.h"
#include "GuiTestUtil.h"
#include "KVInstance.h"
#include "KVShared.h"
#include "KVSysConfig.h"
#include "KVUpgrade.h"
#include "Registry.h"
#include "TestSupport.h"
#include "wButton.h"
#include "wTray.h"

using namespace kivo;
using kivo::test::PumpUntil;
using kivo::test::PumpFor;
using kivo::test::TWindowShot;

namespace {

std::vector<std::wstring> Split(const std::wstring& text) {
  TStringList list;
  SplitList(text, &list);
  std::vector<std::wstring> r;
  for (int i = 0; i < list.Count(); ++i) r.push_back(list.Strings(i));
  return r;
}

}  // namespace

TEST(Helpers, ListsNamesAndFolders) {
  using V = std::vector<std::wstring>;
  EXPECT_EQ(Split(L"jpg; bmp;;png"), (V{L"jpg", L"bmp", L"png"}));
  EXPECT_EQ(Split(L"a;b"), (V{L"a", L"b"}));
  EXPECT_EQ(Split(L"; ;"), V{});
  EXPECT_EQ(Split(L"x"), V{L"x"});
  EXPECT_EQ(Split(L"\tx\r\n;"), V{L"x"});

  int pos = 1;
  EXPECT_EQ(NextListField(L" a ;b", pos), L"a");
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(NextListField(L" a ;b", pos), L"b");
  EXPECT_EQ(pos, 7);

  struct {
    const wchar_t* text;
    const wchar_t* name;
    const wchar_t* value;
  } pairs[] = {{L" 0 = C:\\a.jpg ", L"0", L"C:\\a.jpg"}, {L" abc ", L" abc ", L""}, {L"k=", L"k", L""},
               {L"=v=w", L"", L"v=w"}};
  for (const auto& p : pairs) {
    std::wstring n, v;
    SplitNameValue(p.text, n, v);
    EXPECT_EQ(n, p.name) << p.text;
    EXPECT_EQ(v, p.value) << p.text;
  }

  struct {
    const wchar_t* in;
    const wchar_t* out;
  } folders[] = {{L"", L""}, {L"C:", L"C:"}, {L"C:\\x", L"C:\\x\\"}, {L"C:\\x\\", L"C:\\x\\"}, {L"x", L"x\\"}};
  for (const auto& f : folders) EXPECT_EQ(WithTrailingBackslash(f.in), f.out) << f.in;
}

TEST(Helpers, FitSizeAndRounding) {
  struct {
    int bw, bh, w, h, ew, eh;
  } cases[] = {{320, 240, 640, 240, 320, 120}, {320, 240, 100, 300, 80, 240}, {320, 240, 640, 480, 320, 240},
               {320, 240, 32, 24, 320, 240},   {100, 100, 3, 2, 100, 67}};
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    FitSize(c.bw, c.bh, w, h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
  EXPECT_EQ(RoundHalfUp(0.5), 1);
  EXPECT_EQ(RoundHalfUp(1.49), 1);
  EXPECT_EQ(RoundHalfUp(2.5), 3);
}

TEST(Helpers, TimeStemCountsEighteenMillisecondTicksSince2004) {
  EXPECT_EQ(MakeTimeStemAt(37987.0), L"0000000000");
  // one day later: 86,400,000 / 18 = 4,800,000 ticks
  EXPECT_EQ(MakeTimeStemAt(37988.0), L"0000493E00");
  // 17 ms is still the same tick, 18 ms the next one
  EXPECT_EQ(MakeTimeStemAt(37988.0 + 17.0 / 86400000.0), L"0000493E00");
  EXPECT_EQ(MakeTimeStemAt(37988.0 + 18.5 / 86400000.0), L"0000493E01");
  const std::wstring now = MakeTimeStem();
  EXPECT_GE(now.size(), 10u);
  EXPECT_EQ(now.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
}

namespace {

// A panel whose window turns a second press into a double click when it handles it, as the video
// window does with the presses a renderer window without double clicks passes on.
class TPairingPanel : public TPanel {
  KIVO_CLASS(TPairingPanel, TPanel)
  using TPanel::TPanel;
  bool PairNextPress = false;
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_LBUTTONDOWN && PairNextPress) m.Msg = WM_LBUTTONDBLCLK;
    TPanel::WndProc(m);
  }
};
KIVO_IMPLEMENT_CLASS(TPairingPanel)

}  // namespace

// The wait after a click answers whether a double click follows: one already in the queue (left
// there), one that a window makes of a press while the wait hands it on, and no double click for a
// press that stays a press or an empty queue.
TEST(Helpers, WaitForDoubleClickSeesTheDoubleClicksThatFollowAClick) {
  TObjectPtr<TForm> form(Create<TForm>(Application()));
  form->SetBounds(0, 0, 200, 100);
  auto* panel = new TPairingPanel(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(0, 0, 100, 60);
  int doubles = 0, clicks = 0;
  panel->OnDblClick = [&](TObject*) { ++doubles; };
  panel->OnClick = [&](TObject*) { ++clicks; };
  form->Show();
  PumpFor(100);
  const HWND wnd = panel->Handle();
  const LPARAM at = MAKELPARAM(10, 10);

  EXPECT_FALSE(WaitForDoubleClick()) << "an empty queue";

  ::PostMessageW(wnd, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  EXPECT_TRUE(WaitForDoubleClick()) << "a double click in the queue";
  MSG msg;
  EXPECT_TRUE(::PeekMessageW(&msg, wnd, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK, PM_REMOVE)) << "it stays in the queue";
  EXPECT_EQ(doubles, 0);

  panel->PairNextPress = true;
  ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(wnd, WM_LBUTTONUP, 0, at);
  EXPECT_TRUE(WaitForDoubleClick()) << "a press the window makes a double click of";
  PumpFor(100);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(clicks, 0) << "the double click's release is no click";

  panel->PairNextPress = false;
  ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(wnd, WM_LBUTTONUP, 0, at);
  EXPECT_FALSE(WaitForDoubleClick()) << "a press that stays a press";
  PumpFor(100);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(clicks, 1);
}

namespace {

// The system's double-click time set for a scope (this process reads it as it is set), the one
// before given back when the scope ends.
struct TDoubleClickTime {
  UINT Before = ::GetDoubleClickTime();
  explicit TDoubleClickTime(UINT ms) { ::SetDoubleClickTime(ms); }
  ~TDoubleClickTime() { ::SetDoubleClickTime(Before); }
  TDoubleClickTime(const TDoubleClickTime&) = delete;
  TDoubleClickTime& operator=(const TDoubleClickTime&) = delete;
};

// A panel whose click waits for a double click, as the movie and album windows do; the answer is
// kept.
class TWaitingPanel : public TPanel {
  KIVO_CLASS(TWaitingPanel, TPanel)
  explicit TWaitingPanel(TComponent* owner) : TPanel(owner) {
    OnClick = [this](TObject*) {
      Answered = false;
      Answer = WaitForDoubleClick();
      Answered = true;
    };
  }
  static constexpr UINT kExitNow = WM_APP + 71;  // asks for the exit
  static constexpr UINT kProbe = WM_APP + 72;    // notes whether the click has been answered by then
  bool Answered = false;
  bool Answer = false;
  bool ProbeSeen = false;
  bool AnsweredAtProbe = false;
  void WndProc(TMessage& m) override {
    if (m.Msg == kExitNow) {
      ::PostQuitMessage(7);
      return;
    }
    if (m.Msg == kProbe) {
      ProbeSeen = true;
      AnsweredAtProbe = Answered;
      return;
    }
    TPanel::WndProc(m);
  }
};
KIVO_IMPLEMENT_CLASS(TWaitingPanel)

// A shown form holding a waiting panel.
struct TWaitingForm {
  TObjectPtr<TForm> Form{Create<TForm>(Application())};
  TWaitingPanel* Panel = new TWaitingPanel(Form.get());
  TWaitingForm() {
    Form->SetBounds(0, 0, 200, 100);
    Panel->SetParent(Form.get());
    Panel->SetBounds(0, 0, 100, 60);
    Form->Show();
    PumpFor(100);
  }
};

}  // namespace

// A click's wait lasts the system's double-click time from the click, also when nothing comes in
// for a while: a second press a little slow, still within that time, is a double click (the
// click's own action is then not taken). A time set longer by the user is waited for in full.
TEST(Helpers, WaitForDoubleClickWaitsTheSystemsDoubleClickTimeFromTheClick) {
  TWaitingForm form;
  TWaitingPanel* panel = form.Panel;
  const HWND wnd = panel->Handle();
  const LPARAM at = MAKELPARAM(10, 10);
  struct TCase {
    UINT DoubleClickTime;
    DWORD SecondPressAfter;  // ms after the click's release
  };
  for (const TCase& c : {TCase{500, 300}, TCase{500, 450}, TCase{900, 700}}) {
    SCOPED_TRACE("double-click time " + std::to_string(c.DoubleClickTime) + " ms, second press after " +
                 std::to_string(c.SecondPressAfter) + " ms");
    TDoubleClickTime time(c.DoubleClickTime);
    ASSERT_EQ(::GetDoubleClickTime(), c.DoubleClickTime);
    panel->Answered = false;
    ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(wnd, WM_LBUTTONUP, 0, at);
    // the second press as the system gives it, a double click, from another thread after a while
    std::thread second([&] {
      ::Sleep(c.SecondPressAfter);
      ::PostMessageW(wnd, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    });
    EXPECT_TRUE(PumpUntil([&] { return panel->Answered; }, 10000)) << "the click was never answered";
    second.join();
    EXPECT_TRUE(panel->Answer) << "the double click was taken for a click";
    MSG msg;
    EXPECT_TRUE(::PeekMessageW(&msg, wnd, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK, PM_REMOVE))
        << "the double click was not left in the queue";
  }
  // a click alone is a click once the time has passed
  panel->Answered = false;
  ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(wnd, WM_LBUTTONUP, 0, at);
  EXPECT_TRUE(PumpUntil([&] { return panel->Answered; }, 10000)) << "the click was never answered";
  EXPECT_FALSE(panel->Answer) << "a click alone was taken for a double click";
}

// A click handled late (its thread busy for a while after the click came) waits for a second press
// only what is left of the double-click time from the click's message: it is answered before a
// message that comes once that time is over, where a wait counted from its handling would still run.
TEST(Helpers, WaitForDoubleClickOfAClickHandledLateEndsTheDoubleClickTimeAfterTheClick) {
  TWaitingForm form;
  TWaitingPanel* panel = form.Panel;
  const HWND wnd = panel->Handle();
  const LPARAM at = MAKELPARAM(10, 10);
  // the click handled 2.5 s after it came; its wait ends 5 s after it came, 7.5 s counted from its
  // handling: the probe comes between the two
  const UINT doubleClickTime = 5000;
  const DWORD busy = 2500, probeAfter = 6250;
  TDoubleClickTime time(doubleClickTime);
  ASSERT_EQ(::GetDoubleClickTime(), doubleClickTime);
  panel->Answered = panel->ProbeSeen = false;
  ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(wnd, WM_LBUTTONUP, 0, at);
  std::thread probe([&] {
    ::Sleep(probeAfter);
    ::PostMessageW(wnd, TWaitingPanel::kProbe, 0, 0);
  });
  ::Sleep(busy);
  EXPECT_TRUE(PumpUntil([&] { return panel->Answered && panel->ProbeSeen; }, 20000))
      << "the click was never answered or the probe never came";
  probe.join();
  EXPECT_TRUE(panel->AnsweredAtProbe) << "the click handled " << busy << " ms late still waited for a second press "
                                      << probeAfter << " ms after it came (double-click time " << doubleClickTime << " ms)";
  EXPECT_FALSE(panel->Answer) << "a click alone was taken for a double click";
}

// An exit asked for while a click waits for a double click ends the wait and stays asked for: the
// message loop that follows ends.
TEST(Helpers, WaitForDoubleClickLeavesAQuitInTheQueue) {
  TWaitingForm form;
  TWaitingPanel* panel = form.Panel;
  const HWND wnd = panel->Handle();
  const LPARAM at = MAKELPARAM(10, 10);
  // the exit comes as a message handled during the wait (as the tray menu's exit item does)
  ::PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(wnd, WM_LBUTTONUP, 0, at);
  ::PostMessageW(wnd, TWaitingPanel::kExitNow, 0, 0);
  MSG msg{};
  bool quit = false;
  const DWORD start = ::GetTickCount();
  while (!quit && ::GetTickCount() - start < 10000) {
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      continue;
    }
    if (msg.message == WM_QUIT) quit = true;
    else {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  EXPECT_TRUE(panel->Answered) << "the click was never answered";
  EXPECT_FALSE(panel->Answer);
  EXPECT_TRUE(quit) << "the exit asked for during the wait was lost";
  EXPECT_EQ(msg.wParam, 7u);
}

TEST(Helpers, DriverFolderOfEachWindowsVersion) {
  struct {
    bool opened;
    const wchar_t* product;
    const wchar_t* version;
    bool bits64;
    const wchar_t* expected;
  } cases[] = {
      {true, L"Windows 7 Ultimate", L"6.1", true, L"Win7\\64"},
      {true, L"Windows Server 2008 R2", L"6.1", true, L"Win2008\\64"},
      {true, L"Windows Vista", L"6.0", false, L"Vista\\32"},
      {true, L"Windows Server 2008", L"6.0", false, L"Win2008\\32"},
      {true, L"Windows XP", L"5.1", false, L"WinXP\\32"},
      {true, L"Windows Server 2003", L"5.2", false, L"Win2003\\32"},
      {true, L"Windows XP x64", L"5.2", true, L"WinXP\\64"},
      {true, L"Windows 2000", L"5.0", false, L"Win2000\\32"},
      {true, L"Windows 8", L"6.2", true, L"\\64"},
      {true, L"Windows 10", L"10.0", false, L"\\32"},
      {true, L"odd", L"6", false, L"\\32"},
      {false, L"", L"", true, L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OsFolderNameFor(c.opened, c.product, c.version, c.bits64), c.expected) << c.product << " " << c.version;
  // this process is 64-bit code: its own answer ends in \64 (the emulation flag alone would say 32)
  const std::wstring own = GetOsFolderName();
  ASSERT_GE(own.size(), 3u);
  EXPECT_EQ(own.substr(own.size() - 3), L"\\64");
}

TEST(Helpers, CommandLinesQuoteTheProgramPath) {
  EXPECT_EQ(DriverToolCommandLine(L"C:\\Program Files\\Kivo\\Drivers\\Win7\\64\\", L"Remove"),
            L"\"C:\\Program Files\\Kivo\\Drivers\\Win7\\64\\pavlet.dll\" Remove");
  EXPECT_EQ(UpdateClientCommandLine(L"C:\\Kivo App\\", L"1.2.3.4"),
            L"\"C:\\Kivo App\\tolva.exe\"  -s  -c -onlydownshow -f 1.2.3.4  -t \"\\\"C:\\Kivo App\\KivoApp.exe\\\" -b\"");
}

TEST(Helpers, RunValueIsSetKeptInAnotherCaseAndRemoved) {
  const std::wstring name = L"KivoUnitsTestRun";
  const std::wstring path = L"C:\\Kivo\\KivoApp.exe";
  // where the value stands for both halves of the system
  TRegistry reg(KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(std::wstring(L"\\") + kRunKey, true));
  reg.DeleteValue(name);

  EXPECT_FALSE(SetRunValue(name, path, L"", true));  // written
  EXPECT_EQ(reg.ReadString(name), L"\"C:\\Kivo\\KivoApp.exe\" ");
  reg.WriteString(name, L"\"c:\\kivo\\kivoapp.EXE\" ");
  EXPECT_TRUE(SetRunValue(name, path, L"", true));  // the same in another letter case: kept
  EXPECT_EQ(reg.ReadString(name), L"\"c:\\kivo\\kivoapp.EXE\" ");
  EXPECT_TRUE(SetRunValue(name, path, L"", false));  // removed
  EXPECT_FALSE(reg.ValueExists(name));
  EXPECT_FALSE(SetRunValue(name, path, L"", false));  // nothing to remove
}

namespace {
std::optional<std::wstring> RunValueIn(REGSAM view, const std::wstring& name) {
  return test::ReadMachineString(kRunKey, name, view);
}
bool SetRunValueIn(REGSAM view, const std::wstring& name, const std::optional<std::wstring>& data) {
  return test::WriteMachineString(kRunKey, name, view, data);
}
}  // namespace

// Both halves' KivoApp (a 64-bit and a 32-bit one, from two folders) share one start-up choice:
// the Run value is set in the 64-bit view only, where Windows finds it whatever half set it, and a
// value the other half left in the 32-bit view goes; removed, it goes from both. So a single
// KivoApp starts at log-on, and turning start-up off in either leaves none.
TEST(Helpers, RunValueIsOneForBothHalvesOfTheSystem) {
  const std::wstring name = L"KivoUnitsTestBothRun";
  const std::wstring path = L"C:\\Kivo\\KivoApp.exe", ours = L"\"C:\\Kivo\\KivoApp.exe\" ";
  const std::wstring theirs = L"\"D:\\Kivo 32\\KivoApp.exe\" ";
  // the two views are two keys on this system (as on every 64-bit Windows)
  ASSERT_TRUE(SetRunValueIn(KEY_WOW64_64KEY, name, std::nullopt));
  ASSERT_TRUE(SetRunValueIn(KEY_WOW64_32KEY, name, theirs));
  ASSERT_FALSE(RunValueIn(KEY_WOW64_64KEY, name).has_value()) << "the 32-bit view is the 64-bit one here";
  struct TCase {
    const char* what;
    std::optional<std::wstring> in64, in32;  // before
    bool enable;
    bool answer;
    std::optional<std::wstring> after64;  // after; the 32-bit view holds none
  };
  const TCase cases[] = {
      {"off, left by both halves", theirs, theirs, false, true, {}},
      {"off, left by the 32-bit half", {}, theirs, false, true, {}},
      {"off, left by the 64-bit half", theirs, {}, false, true, {}},
      {"off, none", {}, {}, false, false, {}},
      {"on, none", {}, {}, true, false, ours},
      {"on, the 32-bit half's", {}, theirs, true, false, ours},
      {"on, the other folder's", theirs, theirs, true, false, ours},
      {"on, ours already", ours, {}, true, true, ours},
      {"on, ours already and the 32-bit half's", ours, theirs, true, true, ours},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetRunValueIn(KEY_WOW64_64KEY, name, c.in64));
    ASSERT_TRUE(SetRunValueIn(KEY_WOW64_32KEY, name, c.in32));
    EXPECT_EQ(SetRunValue(name, path, L"", c.enable), c.answer);
    EXPECT_EQ(RunValueIn(KEY_WOW64_64KEY, name), c.after64) << "in the 64-bit view";
    EXPECT_EQ(RunValueIn(KEY_WOW64_32KEY, name), std::nullopt) << "in the 32-bit view";
  }
  SetRunValueIn(KEY_WOW64_64KEY, name, std::nullopt);
  SetRunValueIn(KEY_WOW64_32KEY, name, std::nullopt);
}

// ---- Glyph buttons -------------------------------------------------------------------------------------
namespace {

struct TButtonForm {
  TObjectPtr<TForm> form{Create<TForm>(nullptr)};
  std::vector<TwButton*> buttons;
  std::vector<std::string> events;

  TwButton* Add(int group, int x, bool withCheck) {
    auto* b = new TwButton(form.get());
    b->SetBounds(x, 0, 60, 22);
    b->SetGroupIndex(group);
    b->SetParent(form.get());
    const int index = static_cast<int>(buttons.size());
    b->OnClick = [this, index](TObject*) { events.push_back("click" + std::to_string(index)); };
    b->OnCheckChanged = [this, index](TObject* s) {
      events.push_back("check" + std::to_string(index) + (static_cast<TwButton*>(s)->Checked() ? "+" : "-"));
    };
    if (withCheck) {
      TBitmap mark;
      mark.SetSize(10, 10);
      b->GlyphChecked()->SetGlyph(&mark);
      b->GlyphUnChecked()->SetGlyph(&mark);
      b->SetGlyphCheckedLeft(2);
      b->SetGlyphCheckedTop(2);
    }
    buttons.push_back(b);
    return b;
  }
  HWND Wnd() { return form->Handle(); }
  void Click(int index, int dx = 40) {
    TwButton* b = buttons[index];
    const LPARAM pos = MAKELPARAM(b->Left() + dx, b->Top() + 10);
    ::SendMessageW(Wnd(), WM_MOUSEMOVE, 0, pos);
    ::SendMessageW(Wnd(), WM_LBUTTONDOWN, MK_LBUTTON, pos);
    ::SendMessageW(Wnd(), WM_LBUTTONUP, 0, pos);
  }
  void ClickCheck(int index) { Click(index, 5); }
  std::string Downs() {
    std::string s;
    for (TwButton* b : buttons) s += b->Down() ? 'D' : '-';
    return s;
  }
  std::string Checks() {
    std::string s;
    for (TwButton* b : buttons) s += b->Checked() ? 'C' : '-';
    return s;
  }
  std::string Events() {
    std::string s;
    for (auto& e : events) s += (s.empty() ? "" : " ") + e;
    events.clear();
    return s;
  }
};

}  // namespace

TEST(GlyphButton, GroupDownAndExclusiveCheckMarks) {
  TButtonForm f;
  for (int i = 0; i < 3; ++i) f.Add(110, i * 70, true)->SetAllowAllUp(false);
  f.form->SetBounds(0, 0, 300, 80);
  f.form->Show();

  struct {
    const char* action;
    int index;
    const char* downs;
    const char* checks;
    const char* events;
  } steps[] = {
      {"click", 1, "-D-", "---", "click1"},
      {"click", 0, "D--", "---", "click0"},
      {"click", 0, "D--", "---", "click0"},  // AllowAllUp off: stays down
      {"check", 1, "D--", "-C-", "check1+"},
      {"check", 2, "D--", "--C", "check1- check2+"},  // the other checked one goes first
      {"check", 2, "D--", "--C", ""},                  // the only checked one stays checked
      {"click", 2, "--D", "--C", "click2"},            // a click beside the mark does not touch it
  };
  for (const auto& s : steps) {
    if (std::string(s.action) == "click") f.Click(s.index);
    else f.ClickCheck(s.index);
    EXPECT_EQ(f.Downs(), s.downs) << s.action << " " << s.index;
    EXPECT_EQ(f.Checks(), s.checks) << s.action << " " << s.index;
    EXPECT_EQ(f.Events(), s.events) << s.action << " " << s.index;
  }

  // with AllowAllUp a down button goes up again; a button without a group never goes down
  TButtonForm g;
  g.Add(5, 0, false)->SetAllowAllUp(true);
  g.Add(0, 70, false);
  g.form->Show();
  g.Click(0);
  EXPECT_EQ(g.Downs(), "D-");
  g.Click(0);
  EXPECT_EQ(g.Downs(), "--");
  g.Click(1);
  EXPECT_EQ(g.Downs(), "--");
  EXPECT_EQ(g.Events(), "click0 click0 click1");
  g.buttons[1]->SetChecked(true);
  g.buttons[1]->SetChecked(false);  // no group: unchecking is refused
  EXPECT_TRUE(g.buttons[1]->Checked());
}

// The caption in the font's colour, in the hover colour under the mouse and, disabled, embossed:
// the system's shadow colour in place over its highlight colour one pixel lower right. The ground is
// the button's colour in every state (the disabled colour follows it).
TEST(GlyphButton, CaptionIsInTheColourOfItsState) {
  TButtonForm f;
  TwButton* b = f.Add(0, 10, false);
  const int W = 130, H = 30;
  b->SetBounds(10, 10, W, H);
  const COLORREF ink = RGB(150, 20, 60), hot = RGB(20, 120, 40), face = RGB(200, 220, 240);
  const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW), light = ::GetSysColor(COLOR_BTNHIGHLIGHT);
  b->SetColor(static_cast<TColor>(face));
  b->SetCaption(L"Mmmmmmm");
  b->Font()->SetColor(static_cast<TColor>(ink));
  b->Font()->SetStyle(fsBold);  // strokes wide enough to hold whole pixels of the colour
  b->SetFontColorFocused(static_cast<TColor>(hot));
  f.form->SetBounds(60, 60, 220, 100);
  f.form->Show();
  // pixels of a colour inside the button's frame, and the ground by its top-left corner
  COLORREF ground = 0;
  auto count = [&](COLORREF c) {
    ::UpdateWindow(f.Wnd());
    PumpFor(30);
    const TWindowShot shot(f.Wnd());
    RECT wr;
    ::GetWindowRect(f.Wnd(), &wr);
    POINT o{0, 0};
    ::ClientToScreen(f.Wnd(), &o);
    const int x = o.x - wr.left + 10, y = o.y - wr.top + 10;
    ground = shot.At(x + 2, y + 2);
    return shot.Count(RECT{x + 2, y + 2, x + W - 2, y + H - 2}, c);
  };
  struct TState {
    const char* name;
    std::function<void()> make;
    std::vector<COLORREF> shown;
  };
  const TState states[] = {
      {"enabled", [] {}, {ink}},
      {"under the mouse", [&] {
         b->SetColorFocused(static_cast<TColor>(face));
         b->Perform(CM_MOUSEENTER);
       }, {hot}},
      {"mouse gone", [&] { b->Perform(CM_MOUSELEAVE); }, {ink}},
      {"disabled", [&] { b->SetEnabled(false); }, {shadow, light}},
      {"enabled again", [&] { b->SetEnabled(true); }, {ink}},
  };
  for (const TState& s : states) {
    s.make();
    for (COLORREF c : {ink, hot, shadow, light}) {
      const bool wanted = std::find(s.shown.begin(), s.shown.end(), c) != s.shown.end();
      if (wanted)
        EXPECT_GT(count(c), 8) << s.name << ": colour " << std::hex << c;  // the highlight shows at edges only
      else
        EXPECT_EQ(count(c), 0) << s.name << ": colour " << std::hex << c;
    }
    EXPECT_EQ(ground, face) << s.name;
  }
}

TEST(GlyphButton, RepeatsWhileHeldAndStopsWhenLeft) {
  TButtonForm f;
  TwButton* b = f.Add(0, 0, false);
  b->SetRepeatInterval(50);
  f.form->Show();
  // the real cursor goes where the messages say it is: the button asks the system where it is
  auto cursorTo = [&](int x, int y) {
    POINT p{x, y};
    ::ClientToScreen(f.Wnd(), &p);
    ::SetCursorPos(p.x, p.y);
  };
  const LPARAM pos = MAKELPARAM(20, 10);
  cursorTo(20, 10);
  ::SendMessageW(f.Wnd(), WM_MOUSEMOVE, 0, pos);
  ::SendMessageW(f.Wnd(), WM_LBUTTONDOWN, MK_LBUTTON, pos);
  PumpUntil([&] { return f.events.size() >= 4; }, 5000);
  EXPECT_GE(f.events.size(), 4u) << "no repeated clicks while held";
  // the cursor leaves: no more clicks
  cursorTo(250, 60);
  ::SendMessageW(f.Wnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(250, 60));
  const std::size_t atLeave = f.events.size();
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(f.events.size(), atLeave);
  // back on while still holding: it repeats again
  cursorTo(20, 10);
  ::SendMessageW(f.Wnd(), WM_MOUSEMOVE, MK_LBUTTON, pos);
  PumpUntil([&] { return f.events.size() >= atLeave + 2; }, 5000);
  EXPECT_GE(f.events.size(), atLeave + 2) << "no repeat after coming back";
  ::SendMessageW(f.Wnd(), WM_LBUTTONUP, 0, pos);
  const std::size_t atUp = f.events.size();
  PumpUntil([] { return false; }, 300);
  EXPECT_LE(f.events.size(), atUp + 1);  // the release's own click at most
}

// ---- Tray icon -----------------------------------------------------------------------------------------
namespace {
void CALLBACK EndMenuSoon(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  ::EndMenu();
}
}  // namespace

TEST(TrayIcon, CallbacksGiveTheEventOrdersAndTheIconComesBack) {
  TObjectPtr<TForm> form(Create<TForm>(nullptr));
  auto* tray = new TwTrayIcon(form.get());
  std::vector<std::string> events;
  tray->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState, int, int) {
    events.push_back(b == TMouseButton::mbLeft ? "ldown" : "rdown");
  };
  tray->OnMouseUp = [&](TObject*, TMouseButton b, TShiftState, int, int) {
    events.push_back(b == TMouseButton::mbLeft ? "lup" : "rup");
  };
  tray->OnClick = [&](TObject*) { events.push_back("click"); };
  tray->OnDblClick = [&](TObject*) { events.push_back("dbl"); };
  auto* menu = new TPopupMenu(form.get());
  auto* item = new TMenuItem(form.get());
  item->SetCaption(L"item");
  menu->Items()->Add(item);
  menu->OnPopup = [&](TObject*) {
    events.push_back("menu");
    // closes the menu from inside its tracking loop
    ::SetTimer(nullptr, 0, 50, &EndMenuSoon);
  };
  tray->SetPopupMenu(menu);
  tray->SetIconHandle(::LoadIconW(nullptr, IDI_APPLICATION));
  tray->SetIconVisible(true);
  std::string hint(140, 'h');
  tray->SetHint(std::wstring(hint.begin(), hint.end()));
  EXPECT_EQ(std::wstring(tray->NotifyData().szTip).size(), 127u);
  EXPECT_EQ(tray->NotifyData().cbSize, sizeof(NOTIFYICONDATAW));
  tray->SetShowHint(false);
  EXPECT_EQ(tray->NotifyData().szTip[0], L'\0');

  HWND w = tray->MessageWindow();
  auto send = [&](UINT mouse) {
    ::SendMessageW(w, WM_TRAY_CALLBACK, 0, mouse);
    std::string s;
    for (auto& e : events) s += (s.empty() ? "" : " ") + e;
    events.clear();
    return s;
  };
  EXPECT_EQ(send(WM_LBUTTONDOWN), "ldown");
  EXPECT_EQ(send(WM_LBUTTONUP), "click lup");
  EXPECT_EQ(send(WM_LBUTTONDBLCLK), "dbl");
  EXPECT_EQ(send(WM_RBUTTONDOWN), "rdown menu");
  EXPECT_EQ(send(WM_RBUTTONUP), "rup");

  // the icon is there, taken away (the shell lost it), and comes back on "TaskbarCreated"
  NOTIFYICONDATAW d = tray->NotifyData();
  ASSERT_TRUE(tray->IconVisible());
  EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &d));
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &d));
  ::SendMessageW(Application()->Handle(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &d)) << "the icon did not come back";
}

namespace {
// What a tray icon asked of the filter of messages from less trusted processes.
struct TFilterCalls {
  int Window = 0, Process = 0;  // calls of the window's filter, of the process's
  HWND To = nullptr;
  UINT Message = 0;
  DWORD Action = 0;
  BOOL Answer = TRUE;
};
TFilterCalls gFilter;
BOOL WINAPI RecordWindowFilter(HWND w, UINT message, DWORD action, PCHANGEFILTERSTRUCT) {
  ++gFilter.Window;
  gFilter.To = w;
  gFilter.Message = message;
  gFilter.Action = action;
  return gFilter.Answer;
}
BOOL WINAPI RecordProcessFilter(UINT message, DWORD action) {
  ++gFilter.Process;
  gFilter.Message = message;
  gFilter.Action = action;
  return gFilter.Answer;
}
FARPROC BothFilters(const char* name) {
  if (std::string(name) == "ChangeWindowMessageFilterEx") return reinterpret_cast<FARPROC>(&RecordWindowFilter);
  if (std::string(name) == "ChangeWindowMessageFilter") return reinterpret_cast<FARPROC>(&RecordProcessFilter);
  return nullptr;
}
FARPROC ProcessFilterOnly(const char* name) {
  return std::string(name) == "ChangeWindowMessageFilter" ? reinterpret_cast<FARPROC>(&RecordProcessFilter) : nullptr;
}
FARPROC NoFilter(const char*) { return nullptr; }
}  // namespace

// KivoApp runs elevated, and Explorer's "TaskbarCreated" reaches an elevated process only through
// the filter of messages from less trusted processes: the tray icon lets it through to the
// application window with the window's filter (Windows 7 on), else with the process's (Vista), and
// asks nothing where the system has no filter. The filter's answer is the icon's.
TEST(TrayIcon, TaskbarCreatedIsLetThroughTheFilterOfLessTrustedProcesses) {
  const UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  struct TCase {
    const char* what;
    TUser32Lookup lookup;
    BOOL answer;
    int window, process;  // the calls expected
    bool allowed;
  } cases[] = {
      {"the window's filter", &BothFilters, TRUE, 1, 0, true},
      {"the window's filter refuses", &BothFilters, FALSE, 1, 0, false},
      {"the process's filter only", &ProcessFilterOnly, TRUE, 0, 1, true},
      {"the process's filter refuses", &ProcessFilterOnly, FALSE, 0, 1, false},
      {"no filter", &NoFilter, FALSE, 0, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    gFilter = TFilterCalls{};
    gFilter.Answer = c.answer;
    TObjectPtr<TForm> form(Create<TForm>(nullptr));
    TwTrayIcon* tray = nullptr;
    {
      const test::TScopedValue<TUser32Lookup> lookup(TrayUser32Proc, c.lookup);
      tray = new TwTrayIcon(form.get());
    }
    EXPECT_EQ(gFilter.Window, c.window);
    EXPECT_EQ(gFilter.Process, c.process);
    if (c.window) {
      EXPECT_EQ(gFilter.To, Application()->Handle()) << "not the window that takes the message";
      EXPECT_EQ(gFilter.Action, static_cast<DWORD>(MSGFLT_ALLOW));
    }
    if (c.process) {
      EXPECT_EQ(gFilter.Action, static_cast<DWORD>(MSGFLT_ADD));
    }
    if (c.window || c.process) {
      EXPECT_EQ(gFilter.Message, taskbarCreated);
    }
    EXPECT_EQ(tray->TaskbarCreatedAllowed(), c.allowed);
  }
  // the system's own: Wine's user32 has the window's filter and, with no integrity levels, says yes
  EXPECT_NE(TrayUser32Proc("ChangeWindowMessageFilterEx"), nullptr);
  TObjectPtr<TForm> form(Create<TForm>(nullptr));
  auto* tray = new TwTrayIcon(form.get());
  EXPECT_TRUE(tray->TaskbarCreatedAllowed());
}

// The settings dialog: its three groups and its buttons lie within its page, and the last group's
// bottom edge and its second radio button are drawn in the page's window.
TEST(SettingsDialog, GroupsAndButtonsLieWithinThePageAndAreDrawn) {
  auto* dlg = Create<TKVSysConfigForm>(Application());
  dlg->Show();
  test::PumpFor(150);
  TTabSheet* page = dlg->tsBasic;
  ASSERT_TRUE(::IsWindowVisible(page->Handle()));
  const RECT client = page->ClientRect();
  for (TControl* c : std::vector<TControl*>{dlg->grpFormat, dlg->grpStart, dlg->grpExit, dlg->btnOK, dlg->btnCancel, dlg->btnApply}) {
    const std::wstring name = c->Name();
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    RECT r = c->BoundsRect();
    EXPECT_LE(r.bottom, client.bottom);
    EXPECT_LE(r.right, client.right);
    EXPECT_EQ(c->Parent(), page);
  }
  EXPECT_GT(dlg->btnOK->Top(), dlg->grpExit->Top() + dlg->grpExit->Height());
  RECT radio = dlg->rbCloseToTray->BoundsRect();
  EXPECT_LE(radio.bottom, dlg->grpExit->ClientHeight());

  // pixels of the page's window: the group's bottom edge is a drawn line across the group, in
  // another colour than the page beside it
  ::RedrawWindow(dlg->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  test::PumpFor(100);
  TWindowDC dc(page->Handle());
  const RECT g = dlg->grpExit->BoundsRect();
  const COLORREF background = ::GetPixel(dc.Get(), g.left / 2, g.bottom - 2);
  ASSERT_NE(background, CLR_INVALID);
  for (int x = g.left + 20; x < g.right - 20; x += 40) {
    const COLORREF edge = ::GetPixel(dc.Get(), x, g.bottom - 2);
    EXPECT_NE(edge, CLR_INVALID) << x;
    EXPECT_NE(edge, background) << x;
  }
  dlg->Free();
}
