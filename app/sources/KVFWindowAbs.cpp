/*
 * Builds the shared base of the source preview windows and settings pages. The constructor lays a
 * hidden strip of glyph buttons along the window's bottom edge and routes each click to a virtual
 * (PlayOrResume, Stop, Pause and so on) that a concrete source overrides. UpdateButtons reads the
 * virtual State() to choose whether play or pause shows, a 500 ms timer started by ActivateWindow
 * repeats that, and WM_SIZE keeps the strip at the bottom. A start by the user asks the main
 * window to make this source the capture source before the subclass captures anything.
 */
#include "KVFWindowAbs.h"

#include "KVShared.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TSourceWindowAbs)
KIVO_IMPLEMENT_CLASS(TSourceAbs)

namespace {
constexpr TColor kStripColor = 2829099;  // 0x2B2B2B
constexpr intptr_t kSkinDisableTag = 99;

// A glyph button of the strip, with its glyph in its plain, hot and pressed looks.
TwButton* StripButton(TSourceWindowAbs* owner, TPanel* strip, const wchar_t* name, int x, int width,
                      const wchar_t* glyph) {
  // The window owns the button (it is freed with it), but the strip is its parent, so the button
  // moves and hides with the strip.
  auto* b = new TwButton(owner);
  b->SetName(name);
  b->SetTag(kSkinDisableTag);
  b->SetTransparent(true);
  b->SetBorderStyle(TwBorderStyle::bsNone);
  LoadButtonGlyphs(b, glyph);
  b->SetBounds(x, 1, width, 24);
  b->SetParent(strip);
  return b;
}
}  // namespace

TSourceWindowAbs::TSourceWindowAbs(TComponent* owner) : TFrame(owner) {
  SetBounds(0, 0, 320, 240);
  SetColor(clBlack);
  pnlPlayControl = new TPanel(this);
  pnlPlayControl->SetName(L"pnlPlayControl");
  // The strip is 26 high and sits at the bottom of the 320 x 240 frame, at y 214; WM_SIZE places
  // it again for any later size.
  pnlPlayControl->SetBounds(0, 240 - 26, 320, 26);
  pnlPlayControl->SetAnchors(akLeft | akTop | akRight);
  pnlPlayControl->SetBevelOuter(TBevelCut::bvNone);
  pnlPlayControl->SetColor(kStripColor);
  pnlPlayControl->SetTag(kSkinDisableTag);
  // The strip stays hidden until HoverPlayControls shows it.
  pnlPlayControl->SetVisible(false);
  pnlPlayControl->SetParent(this);
  btnPlay = StripButton(this, pnlPlayControl, L"btnPlay", 1, 24, L"KV_PLAY");
  btnStop = StripButton(this, pnlPlayControl, L"btnStop", 27, 24, L"KV_STOP");
  btnNext = StripButton(this, pnlPlayControl, L"btnNext", 53, 32, L"KV_NEXT");
  btnNext->SetVisible(false);
  btnPrev = StripButton(this, pnlPlayControl, L"btnPrev", 87, 32, L"KV_PREV");
  btnPrev->SetVisible(false);
  btnFullScreen = StripButton(this, pnlPlayControl, L"btnFullScreen", 121, 24, L"KV_FULLSCREEN");
  // btnFullScreenClick reads this button's Down state, and UpdateButtons sets that state from
  // IsFullScreen().
  btnFullScreen->SetGroupIndex(100);
  btnPause = StripButton(this, pnlPlayControl, L"btnPause", 210, 24, L"KV_PAUSE");
  btnPause->SetVisible(false);
  for (TwButton* b : {btnPlay, btnStop, btnNext, btnPrev, btnFullScreen, btnPause}) {
    b->SetColor(kStripColor);
    b->SetColorFocused(kStripColor);
  }
  btnPlay->OnClick = Method(this, &TSourceWindowAbs::btnPlayClick);
  btnStop->OnClick = Method(this, &TSourceWindowAbs::btnStopClick);
  btnPause->OnClick = Method(this, &TSourceWindowAbs::btnPauseClick);
  btnFullScreen->OnClick = Method(this, &TSourceWindowAbs::btnFullScreenClick);
  btnNext->OnClick = Method(this, &TSourceWindowAbs::btnNextClick);
  btnPrev->OnClick = Method(this, &TSourceWindowAbs::btnPrevClick);
}

void TSourceWindowAbs::AfterConstruction() {
  TFrame::AfterConstruction();
  // the pause button shares the play button's place; the two show alternately
  btnPause->SetBoundsRect(btnPlay->BoundsRect());
  // This runs after construction, so the virtual State() and UpdateButtons of the derived window
  // are the ones called.
  UpdateButtons();
}

void TSourceWindowAbs::UpdateButtons() {
  const std::int32_t s = State();
  // Stop is not touched here; of play and pause, at most one shows, because they share a place.
  btnPlay->SetVisible(s == kStateNone || s == kStateStopped || s == kStatePaused);
  btnPause->SetVisible(s == kStatePlaying);
  btnFullScreen->SetDown(IsFullScreen());
}

void TSourceWindowAbs::ActivateWindow() {
  Active = true;
  ::SetTimer(Handle(), kPlayStripTimer, 500, nullptr);
}

void TSourceWindowAbs::DeactivateWindow() {
  Active = false;
  // HandleAllocated is checked first, so no timer is killed on a window that has no handle.
  if (HandleAllocated()) ::KillTimer(HandleIfAllocated(), kPlayStripTimer);
}

void TSourceWindowAbs::HoverPlayControls(POINT p, bool& allowed) {
  // Unless the window is playing, the strip always shows, and `allowed` is left as it was.
  if (State() != kStatePlaying) {
    pnlPlayControl->SetVisible(true);
    pnlPlayControl->BringToFront();
    return;
  }
  if (!Active) {
    pnlPlayControl->SetVisible(false);
    return;
  }
  RECT r;
  GetControlScreenRect(pnlPlayControl, r);
  // When the strip is shown, `allowed` turns false, so later windows that get the same flag keep
  // their strips hidden.
  const bool show = allowed && ::PtInRect(&r, p);
  pnlPlayControl->SetVisible(show);
  if (show) {
    pnlPlayControl->BringToFront();
    allowed = false;
    HoverWindow = pnlPlayControl->Handle();
  }
}

bool TSourceWindowAbs::Play(std::int32_t, bool automatic) {
  // Only a start by the user changes the capture source; the base answers false and leaves the
  // real result to the override.
  if (!automatic) MakeCaptureSource();
  return false;
}

bool TSourceWindowAbs::PlayOrResume(bool automatic) {
  const std::int32_t s = State();
  if (s == kStatePaused) return Resume(automatic);
  // A window that is already playing starts again with the current item; a state outside 0..3
  // answers false.
  if (s == kStateNone || s == kStateStopped || s == kStatePlaying) return Play(kPlayCurrent, automatic);
  return false;
}

bool TSourceWindowAbs::IsCaptureTarget() {
  return CaptureActive() && SysConfig.CaptureSourceIndex.load() == SourceIndex;
}

void TSourceWindowAbs::MakeCaptureSource() {
  // The message is sent only when the index differs, and SendMessageW waits until the main window
  // has handled it.
  if (SysConfig.CaptureSourceIndex.load() != SourceIndex)
    ::SendMessageW(MainWindowHandle, WM_SET_CAPTURE_SOURCE, 0, static_cast<LPARAM>(SourceIndex));
}

void TSourceWindowAbs::btnPlayClick(TObject*) { PlayOrResume(false); }
void TSourceWindowAbs::btnStopClick(TObject*) { Stop(); }
void TSourceWindowAbs::btnPauseClick(TObject*) { Pause(); }
void TSourceWindowAbs::btnResumeClick(TObject*) { Resume(false); }
void TSourceWindowAbs::btnFullScreenClick(TObject*) { SetFullScreen(btnFullScreen->Down()); }
void TSourceWindowAbs::btnNextClick(TObject*) { Next(false); }
void TSourceWindowAbs::btnPrevClick(TObject*) { Prev(false); }

void TSourceWindowAbs::WndProc(TMessage& m) {
  if (m.Msg == WM_SIZE) {
    // The base handles the size first, so Width() and Height() are the new ones. For example, at
    // 640 x 480 the 26-high strip moves to y 454 and becomes 640 wide.
    TFrame::WndProc(m);
    const int h = pnlPlayControl->Height();
    pnlPlayControl->SetBounds(0, Height() - h, Width(), h);
    return;
  }
  if (m.Msg == WM_TIMER) {
    TFrame::WndProc(m);
    // Any other timer passes to the base without a refresh of the buttons.
    if (m.WParam == kPlayStripTimer) UpdateButtons();
    return;
  }
  TFrame::WndProc(m);
}

TSourceAbs::TSourceAbs(TComponent* owner) : TFrame(owner) {
  SetBounds(0, 0, 320, 240);
  SetAutoScroll(false);
}

}  // namespace kivo
