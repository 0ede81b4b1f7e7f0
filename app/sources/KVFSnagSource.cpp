#include "KVFSnagSource.h"

#include <algorithm>
#include <string>

#include "Dialogs.h"
#include "IniFiles.h"
#include "KVFSnagWindow.h"
#include "KVMakeControl.h"
#include "KVShared.h"
#include "SysUtils.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TSnagSource)

namespace {
constexpr wchar_t kSection[] = L"Snag";
constexpr wchar_t kHintText[] = L"将右侧图标拖动到要捕捉的窗口";
constexpr std::size_t kRadioPrefix = 6;  // "rbSnag"
constexpr std::size_t kEditPrefix = 7;   // "edtSnag"

TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const wchar_t* name, int x, int y, const wchar_t* caption) {
  TLabel* l = MakeControl<TLabel>(owner, parent, name, x, y, 80, 14, caption);
  l->SetTransparent(true);
  return l;
}

// The names of the four numbers on the page, as its labels show them.
constexpr const wchar_t* kNumberNames[4] = {L"左上(X)", L"左上(Y)", L"宽度", L"高度"};

// The rectangle all the screens lie in.
RECT ScreensBounds(const std::vector<RECT>& screens) {
  if (screens.empty()) return RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  RECT b = screens.front();
  for (const RECT& s : screens) ::UnionRect(&b, &b, &s);
  return b;
}

// A region as edges, wide enough for any sum of two numbers of the page.
struct TEdges {
  long long Left, Top, Right, Bottom;
};

bool OnAScreen(const TEdges& r, const std::vector<RECT>& screens) {
  return std::any_of(screens.begin(), screens.end(), [&](const RECT& s) {
    return r.Left < s.right && r.Right > s.left && r.Top < s.bottom && r.Bottom > s.top;
  });
}

// The squared distance between a region and a screen (0 when they meet or touch).
long long DistanceSquared(const TEdges& r, const RECT& s) {
  const long long dx = std::max({0LL, s.left - r.Right, r.Left - s.right});
  const long long dy = std::max({0LL, s.top - r.Bottom, r.Top - s.bottom});
  return dx * dx + dy * dy;
}

// v moved the least that puts [v, v + size) inside [low, high), or at low when it cannot fit.
long long Inside(long long v, long long size, long long low, long long high) {
  return std::max(low, std::min(v, high - size));
}

BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT r, LPARAM list) {
  reinterpret_cast<std::vector<RECT>*>(list)->push_back(*r);
  return TRUE;
}
}  // namespace

std::vector<RECT> ScreenRects() {
  std::vector<RECT> screens;
  if (!::EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&screens))) screens.clear();
  if (screens.empty()) screens.push_back(ScreensBounds({}));
  return screens;
}

RECT FitRegionToScreens(long long left, long long top, long long width, long long height,
                        const std::vector<RECT>& screens) {
  if (screens.empty()) return FitRegionToScreens(left, top, width, height, {ScreensBounds({})});
  const RECT b = ScreensBounds(screens);
  const long long W = OutputWidth.load(), H = OutputHeight.load();
  // never below the output size, even on screens smaller than it
  const long long w = std::max(W, std::min<long long>(width, b.right - b.left));
  const long long h = std::max(H, std::min<long long>(height, b.bottom - b.top));
  TEdges r{std::max<long long>(left, b.left), std::max<long long>(top, b.top), 0, 0};
  r.Right = r.Left + w;
  r.Bottom = r.Top + h;
  if (!OnAScreen(r, screens)) {
    // onto the nearest screen, as much of the region as it holds
    const RECT& s = *std::min_element(screens.begin(), screens.end(), [&](const RECT& x, const RECT& y) {
      return DistanceSquared(r, x) < DistanceSquared(r, y);
    });
    r.Left = Inside(r.Left, w, s.left, s.right);
    r.Top = Inside(r.Top, h, s.top, s.bottom);
  }
  return RECT{static_cast<LONG>(r.Left), static_cast<LONG>(r.Top), static_cast<LONG>(r.Left + w),
              static_cast<LONG>(r.Top + h)};
}

std::wstring CheckTypedRegion(const std::array<std::wstring, 4>& texts, const std::vector<RECT>& screens,
                              RECT& region) {
  if (screens.empty()) return CheckTypedRegion(texts, {ScreensBounds({})}, region);
  long long v[4] = {};
  for (int i = 0; i < 4; ++i) {
    int n = 0;
    if (!TryStrToInt(Trim(texts[i]), n)) return std::wstring(L"“") + kNumberNames[i] + L"”必须是整数。";
    v[i] = n;
  }
  const RECT b = ScreensBounds(screens);
  const long long extent[2] = {b.right - b.left, b.bottom - b.top};
  const wchar_t* const extentNames[2] = {L"宽度", L"高度"};
  for (int i = 2; i < 4; ++i) {
    if (v[i] <= 0) return std::wstring(L"“") + kNumberNames[i] + L"”必须大于 0。";
    if (v[i] > extent[i - 2])
      return std::wstring(L"“") + kNumberNames[i] + L"”不能大于屏幕的" + extentNames[i - 2] + L" " +
             std::to_wstring(extent[i - 2]) + L"。";
  }
  // some part of a screen must be in it; one partly off the screens is taken as typed, as a drag
  // leaves it
  if (!OnAScreen(TEdges{v[0], v[1], v[0] + v[2], v[1] + v[3]}, screens))
    return L"这个位置不在任何屏幕上（屏幕的范围：" + std::to_wstring(b.left) + L", " + std::to_wstring(b.top) +
           L" 到 " + std::to_wstring(b.right) + L", " + std::to_wstring(b.bottom) + L"）。";
  // never below the output size, as the frame's handles keep it
  const long long w = std::max<long long>(v[2], OutputWidth.load());
  const long long h = std::max<long long>(v[3], OutputHeight.load());
  region = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + w),
                static_cast<LONG>(v[1] + h)};
  return L"";
}

TSnagSource::TSnagSource(TComponent* owner) : TSourceAbs(owner) {
  SetName(L"SnagSourceA");
  SetHeight(237);
  rbSnagRect = MakeControl<TRadioButton>(this, this, L"rbSnagRect", 8, 6, 110, 18, L"捕捉指定区域");
  rbSnagRect->SetChecked(true);
  chkTraceMouse = MakeControl<TCheckBox>(this, this, L"chkTraceMouse", 130, 6, 180, 18, L"捕捉区域跟随鼠标移动");
  lblStart = MakeLabel(this, this, L"lblStart", 24, 34, L"捕捉区域起始点");
  lblLeft = MakeLabel(this, this, L"lblLeft", 112, 34, L"左上(X)");
  lblLeft->SetWidth(44);
  edtSnagLeft = MakeControl<TEdit>(this, this, L"edtSnagLeft", 158, 30, 50, 20);
  lblTop = MakeLabel(this, this, L"lblTop", 214, 34, L"左上(Y)");
  lblTop->SetWidth(44);
  edtSnagTop = MakeControl<TEdit>(this, this, L"edtSnagTop", 260, 30, 50, 20);
  lblSize = MakeLabel(this, this, L"lblSize", 24, 60, L"捕捉区域大小");
  lblWidth = MakeLabel(this, this, L"lblWidth", 112, 60, L"宽度");
  lblWidth->SetWidth(44);
  edtSnagWidth = MakeControl<TEdit>(this, this, L"edtSnagWidth", 158, 56, 50, 20);
  lblHeight = MakeLabel(this, this, L"lblHeight", 214, 60, L"高度");
  lblHeight->SetWidth(44);
  edtSnagHeight = MakeControl<TEdit>(this, this, L"edtSnagHeight", 260, 56, 50, 20);
  lblNote = MakeLabel(this, this, L"lblNote", 24, 84, L"使用选择区域选择扑捉区域，或者手工输入以后点应用");
  lblNote->SetWidth(290);
  rbSnagWindow = MakeControl<TRadioButton>(this, this, L"rbSnagWindow", 8, 112, 80, 18, L"捕捉窗口");
  imgSnagWindow = MakeControl<TwButton>(this, this, L"imgSnagWindow", 92, 107, 31, 28);
  imgSnagWindow->SetGroupIndex(100);
  imgSnagWindow->SetAllowAllUp(true);
  imgSnagWindow->SetBorderStyle(TwBorderStyle::bsSingle);
  imgSnagWindow->SetVisible(false);
  {
    TBitmap glyph;
    if (LoadGlyphResource(glyph, L"KV_PICKER")) imgSnagWindow->SetGlyph(&glyph);
  }
  lblSnagHint = MakeLabel(this, this, L"lblSnagHint", 128, 114, kHintText);
  lblSnagHint->SetWidth(186);
  lblSnagHint->SetHint(kHintText);
  btnStartSnag = MakeControl<TButton>(this, this, L"btnStartSnag", 8, 150, 100, 24, L"启动屏幕捕捉");
  btnStopSnag = MakeControl<TButton>(this, this, L"btnStopSnag", 8, 180, 100, 24, L"停止屏幕捕捉");
  btnStopSnag->SetVisible(false);
  btnHideSnagRect = MakeControl<TButton>(this, this, L"btnHideSnagRect", 112, 150, 98, 24, L"隐藏捕捉窗口");
  btnShowSnagRect = MakeControl<TButton>(this, this, L"btnShowSnagRect", 214, 150, 98, 24, L"显示捕捉窗口");

  for (TRadioButton* rb : {rbSnagRect, rbSnagWindow}) rb->OnClick = Method(this, &TSnagSource::rbSnagTypeClick);
  chkTraceMouse->OnClick = Method(this, &TSnagSource::chkTraceMouseClick);
  for (TEdit* e : RegionEdits()) {
    e->OnExit = Method(this, &TSnagSource::RectEditExit);
    e->OnKeyDown = Method(this, &TSnagSource::RectEditKeyDown);
    e->OnKeyPress = Method(this, &TSnagSource::RectEditKeyPress);
  }
  imgSnagWindow->OnMouseDown = Method(this, &TSnagSource::imgSnagWindowMouseDown);
  btnStartSnag->OnClick = Method(this, &TSnagSource::btnStartSnagClick);
  btnStopSnag->OnClick = Method(this, &TSnagSource::btnStopSnagClick);
  btnHideSnagRect->OnClick = Method(this, &TSnagSource::btnHideSnagRectClick);
  btnShowSnagRect->OnClick = Method(this, &TSnagSource::btnShowSnagRectClick);
}

void TSnagSource::AfterConstruction() {
  TSourceAbs::AfterConstruction();
  // the stop button shares the start button's place
  btnStopSnag->SetBoundsRect(btnStartSnag->BoundsRect());
  SnagRect = Create<TSnagRectObject>();
  SnagRect->KeepAspect = true;
  SnagRect->OnBeginDrag = Method(this, &TSnagSource::PauseForDrag);
  SnagRect->OnDrag = Method(this, &TSnagSource::DragUpdate);
  SnagRect->OnEndDrag = Method(this, &TSnagSource::EndDrag);
  Screen()->SetCursors(kPickerCursor, ::LoadCursorW(HInstance(), MAKEINTRESOURCEW(kPickerCursorResource)));
  LoadSettings();
}

TSnagSource::~TSnagSource() {
  if (Picking && HandleAllocated()) ::KillTimer(HandleIfAllocated(), kPickTimer);
  if (Picking) Screen()->SetCursor(crDefault);
  if (SnagRect) SnagRect->Free();
  SnagRect = nullptr;
}

TSnagWindow* TSnagSource::SnagWindow() const { return dynamic_cast<TSnagWindow*>(Window); }

void TSnagSource::LoadSettings() {
  TObjectPtr<TIniFile> ini = CreateAppIniFile();
  const std::wstring type = ini->ReadString(kSection, L"Type", L"");
  if (!type.empty()) {
    if (auto* rb = dynamic_cast<TRadioButton*>(FindComponent(L"rbSnag" + type))) {
      rb->SetTag(1);
      struct TTagReset {
        TRadioButton* Button;
        ~TTagReset() { Button->SetTag(0); }
      } reset{rb};
      rb->SetChecked(true);
    }
  }
  // numbers saved by hand, or for a screen since taken away, are brought onto the screens
  const int W = OutputWidth.load(), H = OutputHeight.load();
  TakenRegion = FitRegionToScreens(ini->ReadInteger(kSection, L"Left", 0), ini->ReadInteger(kSection, L"Top", 0),
                                   ini->ReadInteger(kSection, L"Width", W), ini->ReadInteger(kSection, L"Height", H),
                                   ScreenRects());
  ShowRegionNumbers(TakenRegion);
  chkTraceMouse->SetChecked(ini->ReadBool(kSection, L"TraceMouse", true));
}

void TSnagSource::ShowRegionNumbers(const RECT& r) {
  const LONG numbers[4] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  const std::array<TEdit*, 4> edits = RegionEdits();
  for (int i = 0; i < 4; ++i) {
    const std::wstring text = std::to_wstring(numbers[i]);
    if (edits[i]->Text() != text) edits[i]->SetText(text);
    edits[i]->SetModified(false);
  }
}

bool TSnagSource::TakeEdits() {
  std::array<std::wstring, 4> texts;
  const std::array<TEdit*, 4> edits = RegionEdits();
  for (int i = 0; i < 4; ++i) texts[i] = edits[i]->Text();
  // nothing typed since the region was taken (a dragged frame's numbers are taken as they are)
  const RECT& t = TakenRegion;
  const std::array<std::wstring, 4> taken{std::to_wstring(t.left), std::to_wstring(t.top),
                                          std::to_wstring(t.right - t.left), std::to_wstring(t.bottom - t.top)};
  if (texts == taken) return true;
  RECT r{};
  const std::wstring refusal = CheckTypedRegion(texts, ScreenRects(), r);
  if (refusal.empty()) TakenRegion = r;
  // the edits show what holds before the box comes, so that nothing run meanwhile takes the refused
  // numbers
  ShowRegionNumbers(TakenRegion);
  if (refusal.empty()) return true;
  MessageDlg(refusal + L"\r\n\r\n已恢复原来的数值。", TMsgDlgType::mtWarning, MsgDlgButton(mbOK));
  return false;
}

void TSnagSource::SaveSettings() {
  TObjectPtr<TIniFile> ini = CreateAppIniFile();
  ini->BeginUpdate();
  const TRadioButton* checked = rbSnagWindow->Checked() ? rbSnagWindow : rbSnagRect;
  ini->WriteString(kSection, L"Type", checked->Name().substr(kRadioPrefix));
  // what the numbers give once checked, never a refused number
  TakeEdits();
  for (TEdit* e : RegionEdits()) ini->WriteString(kSection, e->Name().substr(kEditPrefix), e->Text());
  ini->WriteBool(kSection, L"TraceMouse", chkTraceMouse->Checked());
  ini->UpdateFile();
}

void TSnagSource::ApplySource(bool restart) {
  TSourceAbs::ApplySource(restart);
  TSnagWindow* w = SnagWindow();
  if (!w) return;
  if (rbSnagWindow->Checked()) w->SnagMode = kSnagWindow;
  else if (rbSnagRect->Checked()) w->SnagMode = kSnagRegion;
  w->TraceMouse = chkTraceMouse->Checked();
  w->TargetWindow = PickedWindow;
  TakeEdits();
  w->Region = TakenRegion;
  // the region's frame stands on the numbers in force whether or not the capture runs, shown or
  // hidden as it was: a shown one moves at once, a hidden one comes up there, a drag starts there
  // (a drag's own moves are the numbers' source meanwhile)
  if (rbSnagRect->Checked() && !SnagRect->Dragging()) SnagRect->Place(TakenRegion);
}

void TSnagSource::ApplyEdit(TEdit* edit) {
  if (!edit || !edit->Modified()) return;
  // a refused number is neither applied nor saved
  if (TakeEdits()) {
    ApplySource(false);
    SaveSettings();
  }
  edit->SetModified(false);
}

void TSnagSource::ShowFrame() {
  if (rbSnagRect->Checked()) ShowRegionFrame();
  else ShowWindowFrame();
}

void TSnagSource::ShowRegionFrame() {
  SnagRect->SetMode(kFrameMove | kFrameResize);
  if (TSnagWindow* w = SnagWindow()) {
    SnagRect->SetVisibleFrame(true);
    SnagRect->SetBounds(w->Region);
  }
}

void TSnagSource::ShowWindowFrame() {
  SnagRect->SetMode(0);
  if (PickedWindow && ::IsWindow(PickedWindow)) {
    SnagRect->SetBoundsFromWindow(PickedWindow);
    // shown again after the hide button, as the region's frame is
    SnagRect->SetVisibleFrame(true);
  } else {
    SnagRect->HideStrips();
  }
}

void TSnagSource::ShowStopButton() {
  btnStartSnag->SetVisible(false);
  btnStopSnag->SetVisible(true);
}

void TSnagSource::ShowStartButton() {
  btnStopSnag->SetVisible(false);
  btnStartSnag->SetVisible(true);
  // a capture paused for a drag keeps the strips: hiding the pressed one would end the pointer's grab
  // of its window, and the drag's moves and release would go elsewhere
  if (SnagRect && !SnagRect->Dragging()) SnagRect->HideStrips();
}

void TSnagSource::rbSnagTypeClick(TObject* sender) {
  if (IsLoading()) return;
  if (Window) Window->Stop();
  auto* rb = dynamic_cast<TRadioButton*>(sender);
  if (!rb || rb->Tag() != 1) SaveSettings();
  imgSnagWindow->SetVisible(sender == rbSnagWindow);
  ApplySource(false);
}

void TSnagSource::chkTraceMouseClick(TObject*) {
  if (IsLoading()) return;
  SaveSettings();
  ApplySource(false);
}

void TSnagSource::RectEditExit(TObject* sender) { ApplyEdit(dynamic_cast<TEdit*>(sender)); }

void TSnagSource::RectEditKeyDown(TObject* sender, WORD& key, TShiftState) {
  if (key == VK_RETURN) ApplyEdit(dynamic_cast<TEdit*>(sender));
}

void TSnagSource::RectEditKeyPress(TObject*, wchar_t& key) {
  if (key == L'\r') key = 0;
}

void TSnagSource::imgSnagWindowMouseDown(TObject*, TMouseButton, TShiftState, int, int) { StartPick(); }

void TSnagSource::btnStartSnagClick(TObject*) {
  SnagRect->SetVisibleFrame(true);
  if (Window) Window->Play(kPlayCurrent, false);
}

void TSnagSource::btnStopSnagClick(TObject*) {
  if (Window) Window->Stop();
}

void TSnagSource::btnHideSnagRectClick(TObject*) { SnagRect->SetVisibleFrame(false); }

void TSnagSource::btnShowSnagRectClick(TObject*) { ShowFrame(); }

void TSnagSource::PauseForDrag(TObject*) {
  if (Window && Window->State() == kStatePlaying) {
    ResumeAfterDrag = true;
    Window->Stop();
  } else {
    ResumeAfterDrag = false;
  }
}

void TSnagSource::DragUpdate(TObject*) {
  if (!rbSnagRect->Checked() || chkTraceMouse->Checked()) return;
  TakenRegion = SnagRect->BoundsRect();
  ShowRegionNumbers(TakenRegion);
}

void TSnagSource::EndDrag(TObject*) {
  if (rbSnagRect->Checked() && !chkTraceMouse->Checked()) {
    SaveSettings();
    ApplySource(false);
  }
  if (ResumeAfterDrag && Window) Window->Play(kPlayCurrent, true);
}

void TSnagSource::StartPick() {
  if (Picking) return;
  Picking = true;
  Screen()->SetCursor(kPickerCursor);
  LastPickRect = RECT{0, 0, 0, 0};
  imgSnagWindow->SetDown(true);
  ::SetTimer(Handle(), kPickTimer, kPickIntervalMs, nullptr);
}

void TSnagSource::PickStep() {
  if (!Picking) return;
  if (!(::GetAsyncKeyState(VK_LBUTTON) & 0x8000)) {
    EndPick(true);
    return;
  }
  POINT p{};
  if (!::GetCursorPos(&p)) return;
  const HWND w = ::WindowFromPoint(p);
  // the frame's own strips lie over the picked window's edge: they are never a target
  if (!w || SnagRect->IsStrip(w) || w == PickedWindow) return;
  PickedWindow = w;
  wchar_t title[256] = {};
  ::GetWindowTextW(w, title, 256);
  lblSnagHint->SetCaption(title);
  RECT r{};
  if (::GetWindowRect(w, &r) && !::EqualRect(&r, &LastPickRect)) {
    SnagRect->SetBounds(r);
    LastPickRect = r;
  }
}

void TSnagSource::EndPick(bool keep) {
  if (!Picking) return;
  if (HandleAllocated()) ::KillTimer(HandleIfAllocated(), kPickTimer);
  Screen()->SetCursor(crDefault);
  LastPickRect = RECT{0, 0, 0, 0};
  imgSnagWindow->SetDown(false);
  if (!keep) PickedWindow = nullptr;
  lblSnagHint->SetCaption(kHintText);
  Picking = false;
  ApplySource(false);
  ShowWindowFrame();
}

void TSnagSource::WndProc(TMessage& m) {
  if (m.Msg == WM_TIMER && m.WParam == kPickTimer) {
    PickStep();
    return;
  }
  TSourceAbs::WndProc(m);
}
}  // namespace kivo
