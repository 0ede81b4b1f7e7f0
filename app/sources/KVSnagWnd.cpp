/*
 * Draws a capture-region frame on the desktop out of four borderless, topmost strips (TBorderForm)
 * laid around the rectangle that TSnagRectObject holds. A press on a strip starts a move, and a
 * press on a handle label starts a resize. Either press goes through BeginDrag, which hands the
 * mouse capture to a hidden message window. That window's WM_MOUSEMOVE, WM_LBUTTONUP and
 * WM_CAPTURECHANGED then drive MouseMoveTo and EndDrag, which change the rectangle, lay the strips
 * out again and fire OnBeginDrag, OnDrag and OnEndDrag. The mode bits decide whether moving or
 * resizing is allowed, and mouse-through lets clicks fall through the strips.
 */
#include "KVSnagWnd.h"

#include <windowsx.h>

#include <algorithm>

#include "KVProcs.h"
#include "KVShared.h"
#include "SysUtils.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TBorderForm)
KIVO_IMPLEMENT_CLASS(TSnagRectObject)

TSetLayeredAttributes SnagSetLayeredAttributes = &::SetLayeredWindowAttributes;

namespace {
constexpr int kHandleSize = 8;

// The cursor of each handle number.
constexpr TCursor kHandleCursors[8] = {crSizeNWSE, crSizeNS, crSizeNESW, crSizeWE,
                                       crSizeNWSE, crSizeNS, crSizeNESW, crSizeWE};

// A window's extended style from `now` to `want`; false when the system refuses it.
bool SetExStyle(HWND h, LONG_PTR now, LONG_PTR want) {
  if (want == now) return true;
  ::SetLastError(0);
  // SetWindowLongPtrW answers the old style, which can itself be 0. The last error, cleared
  // beforehand, tells a 0 old style (error still 0) apart from a failure.
  return ::SetWindowLongPtrW(h, GWL_EXSTYLE, want) != 0 || ::GetLastError() == 0;
}

TLabel* MakeHandle(TBorderForm* strip) {
  auto* l = new TLabel(strip);
  // The label is not auto-sized and has no caption, so it keeps its 8 x 8 square; the strip owns
  // it.
  l->SetAutoSize(false);
  l->SetCaption(L"");
  l->SetBounds(0, 0, kHandleSize, kHandleSize);
  l->SetParent(strip);
  return l;
}
}  // namespace

TBorderForm::TBorderForm(TComponent* owner, TSnagRectObject* frame) : TForm(owner), frame_(frame) {
  SetBorderStyle(TFormBorderStyle::bsNone);
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetAutoScroll(false);
  SetDoubleBuffered(true);
  SetVisible(false);
  SetBounds(0, 0, TSnagRectObject::BorderWidth, TSnagRectObject::BorderWidth);
  // The strip shows the frame's BorderColor, and its handles show HandleColor.
  SetColor(frame->BorderColor);
  HandleTopLeft = MakeHandle(this);
  HandleMiddle = MakeHandle(this);
  HandleBottomRight = MakeHandle(this);
  for (TLabel* l : {HandleTopLeft, HandleMiddle, HandleBottomRight}) l->SetColor(frame->HandleColor);
  // A size-all cursor suits the move mode; SetMode changes it.
  SetCursor(crSizeAll);
  LayoutHandles();
}

void TBorderForm::CreateParams(TCreateParams& p) {
  TForm::CreateParams(p);
  // a topmost tool window, a child of the desktop window: no owner, no task-bar button, no frame
  // (and no window manager's part in showing or hiding it)
  p.Style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  p.ExStyle |= WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  p.WndParent = ::GetDesktopWindow();
}

void TBorderForm::CreateWnd() {
  TForm::CreateWnd();
  // the child style drops the topmost bit at creation: set it on the window
  ::SetWindowPos(HandleIfAllocated(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Mouse-through may have been set before the handle existed, because SetMouseThrough applies it
  // only to an existing handle.
  ApplyMouseThrough();
}

void TBorderForm::SetMouseThrough(bool value) {
  if (value == mouseThrough_) return;
  mouseThrough_ = value;
  if (HandleAllocated()) ApplyMouseThrough();
}

void TBorderForm::ApplyMouseThrough() {
  // a layered window that is also transparent is left out of the mouse's hit test; drawn opaque. A
  // system that takes no layered child of the desktop window (before Windows 8 a layered window is a
  // top-level one) keeps a plain strip, which takes the mouse as a still frame's does.
  const HWND h = HandleIfAllocated();
  constexpr LONG_PTR kThrough = WS_EX_LAYERED | WS_EX_TRANSPARENT;
  const LONG_PTR ex = ::GetWindowLongPtrW(h, GWL_EXSTYLE);
  // The through path needs both bits and the alpha call to succeed. The alpha is 255, so the strip
  // stays fully opaque. In every other case both bits are cleared.
  if (mouseThrough_ && SetExStyle(h, ex, ex | kThrough) && SnagSetLayeredAttributes(h, 0, 255, LWA_ALPHA)) return;
  // a layered window without its attributes would not be drawn at all
  if (!SetExStyle(h, ::GetWindowLongPtrW(h, GWL_EXSTYLE), ex & ~kThrough)) RaiseLastOSError();
}

void TBorderForm::Resize() {
  // The handles follow the new size before the base's resize handling runs.
  LayoutHandles();
  TForm::Resize();
}

void TBorderForm::LayoutHandles() {
  if (!HandleTopLeft || !HandleMiddle || !HandleBottomRight) return;  // not made yet
  const int w = Width(), h = Height();
  HandleTopLeft->SetBounds(0, 0, kHandleSize, kHandleSize);
  // The middle handle is centred; for example, on a strip 336 wide and 8 high it sits at (164, 0).
  HandleMiddle->SetBounds((w - kHandleSize) / 2, (h - kHandleSize) / 2, kHandleSize, kHandleSize);
  // A horizontal strip has its handles at the left end, the middle and the right end; a vertical
  // strip has them at the top, the middle and the bottom.
  HandleBottomRight->SetBounds(w - kHandleSize, h - kHandleSize, kHandleSize, kHandleSize);
}

void TBorderForm::SetMode(std::int32_t mode) {
  SetCursor((mode & kFrameMove) ? crSizeAll : crDefault);
  for (TLabel* l : {HandleTopLeft, HandleMiddle, HandleBottomRight}) l->SetVisible((mode & kFrameResize) != 0);
}

TSnagRectObject::TSnagRectObject() {
  // Every message to this window goes to MessageProc; the window is the capture target during
  // drags.
  messageWindow_ = std::make_unique<TUtilWindow>([this](TMessage& m) { MessageProc(m); });
  TBorderForm** strips[4] = {&LeftStrip, &TopStrip, &RightStrip, &BottomStrip};
  for (TBorderForm** s : strips) {
    // The strips have no owner; the destructor frees them.
    TBorderForm* strip = *s = Create<TBorderForm>(nullptr, this);
    strip->OnMouseDown = [this, strip](TObject*, TMouseButton button, TShiftState, int x, int y) {
      // A strip press always means a move (kNoHandle), given in screen coordinates.
      if (button == TMouseButton::mbLeft) BeginDrag(kNoHandle, strip->ClientToScreen(POINT{x, y}));
    };
  }
  // handle number, strip, label
  struct TPlace {
    int Number;
    TBorderForm* Strip;
    TLabel* Label;
  };
  // Each corner number sits on the two strips that meet at that corner; for example, 0 is the left
  // strip's top end and the top strip's left end. Each middle number appears once, so there are 12
  // labels for 8 numbers.
  const TPlace places[] = {
      {0, LeftStrip, LeftStrip->HandleTopLeft},         {0, TopStrip, TopStrip->HandleTopLeft},
      {1, TopStrip, TopStrip->HandleMiddle},            {2, TopStrip, TopStrip->HandleBottomRight},
      {2, RightStrip, RightStrip->HandleTopLeft},       {3, RightStrip, RightStrip->HandleMiddle},
      {4, RightStrip, RightStrip->HandleBottomRight},   {4, BottomStrip, BottomStrip->HandleBottomRight},
      {5, BottomStrip, BottomStrip->HandleMiddle},      {6, BottomStrip, BottomStrip->HandleTopLeft},
      {6, LeftStrip, LeftStrip->HandleBottomRight},     {7, LeftStrip, LeftStrip->HandleMiddle},
  };
  for (const TPlace& p : places) {
    p.Label->SetTag(p.Number);
    p.Label->SetCursor(kHandleCursors[p.Number]);
    const int number = p.Number;
    TLabel* label = p.Label;
    label->OnMouseDown = [this, number, label](TObject*, TMouseButton button, TShiftState, int x, int y) {
      if (button == TMouseButton::mbLeft) BeginDrag(number, label->ClientToScreen(POINT{x, y}));
    };
  }
  // Each of these setters lays the strips out again at the held left and top.
  SetWidth(320);
  SetHeight(240);
}

TSnagRectObject::~TSnagRectObject() {
  if (Dragging() && messageWindow_ && ::GetCapture() == messageWindow_->Handle()) {
    // The flags are cleared first, so the WM_CAPTURECHANGED that ReleaseCapture brings finds no
    // drag, and OnEndDrag does not fire during destruction.
    moving_ = resizing_ = false;
    ::ReleaseCapture();
  }
  messageWindow_.reset();
  for (TBorderForm* s : Strips())
    if (s) s->Free();
  LeftStrip = TopStrip = RightStrip = BottomStrip = nullptr;
}

HWND TSnagRectObject::MessageWindow() const { return messageWindow_ ? messageWindow_->Handle() : nullptr; }

void TSnagRectObject::Layout() {
  const int b = BorderWidth;
  // The strips lie outside the rectangle, so the region captured never shows the frame. For
  // example, a region at (100, 50) of 320 x 240 with a border of 4 gives a left strip at (96, 46),
  // 4 x 248, a top strip 328 x 4, a right strip at x 420 and a bottom strip at y 290.
  LeftStrip->SetBounds(left_ - b, top_ - b, b, height_ + 2 * b);
  RightStrip->SetBounds(left_ + width_, top_ - b, b, height_ + 2 * b);
  TopStrip->SetBounds(left_ - b, top_ - b, width_ + 2 * b, b);
  BottomStrip->SetBounds(left_ - b, top_ + height_, width_ + 2 * b, b);
  Repaint();
}

void TSnagRectObject::Repaint() {
  for (TBorderForm* s : Strips()) s->Invalidate();
}

void TSnagRectObject::SetWidth(int value) {
  if (value == width_) return;
  width_ = value;
  Layout();
}

void TSnagRectObject::SetHeight(int value) {
  if (value == height_) return;
  height_ = value;
  Layout();
}

// Place moves and sizes the frame without touching visibility; SetBounds also shows the strips
// when the frame is meant to be visible.
void TSnagRectObject::Place(const RECT& r) {
  left_ = r.left;
  top_ = r.top;
  width_ = r.right - r.left;
  height_ = r.bottom - r.top;
  Layout();
}

void TSnagRectObject::SetBounds(const RECT& r) {
  Place(r);
  if (visibleFrame_) ShowStrips();
}

void TSnagRectObject::SetBoundsFromWindow(HWND window) {
  RECT r{};
  // With no window, or a failed GetWindowRect, the frame keeps its place.
  if (window && ::GetWindowRect(window, &r)) SetBounds(r);
}

void TSnagRectObject::ShowStrips() {
  for (TBorderForm* s : Strips()) s->SetVisible(true);
}

void TSnagRectObject::HideStrips() {
  for (TBorderForm* s : Strips()) s->SetVisible(false);
}

void TSnagRectObject::SetVisibleFrame(bool value) {
  if (value == visibleFrame_) return;
  visibleFrame_ = value;
  if (value) ShowStrips();
  else HideStrips();
}

void TSnagRectObject::SetMode(std::int32_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  for (TBorderForm* s : Strips()) s->SetMode(mode);
}

void TSnagRectObject::SetMouseThrough(bool value) {
  if (value == mouseThrough_) return;
  mouseThrough_ = value;
  for (TBorderForm* s : Strips()) s->SetMouseThrough(value);
}

void TSnagRectObject::MoveBy(int dx, int dy) {
  // A move is not limited, so the frame can be dragged off the screens.
  left_ += dx;
  top_ += dy;
  Layout();
}

void TSnagRectObject::ResizeBy(int dx, int dy, int handle) {
  const int W = OutputWidth.load(), H = OutputHeight.load();
  int l = left_, t = top_, r = left_ + width_, b = top_ + height_;
  const bool leftEdge = handle == 0 || handle == 6 || handle == 7;
  const bool topEdge = handle == 0 || handle == 1 || handle == 2;
  const bool rightEdge = handle == 2 || handle == 3 || handle == 4;
  const bool bottomEdge = handle == 4 || handle == 5 || handle == 6;
  // A dragged edge stops one output size away from the opposite edge. For example, with an output
  // of 320 x 240 and edges at 100 and 500, a left drag of +150 stops at min(250, 180) = 180,
  // leaving a width of 320.
  if (leftEdge) l = std::min(l + dx, r - W);
  if (topEdge) t = std::min(t + dy, b - H);
  if (rightEdge) r = std::max(r + dx, l + W);
  if (bottomEdge) b = std::max(b + dy, t + H);
  int h = b - t, w = r - l;
  // When the width is unchanged (a top or bottom handle), the width follows the height; otherwise
  // the height follows the width, and a moved top edge keeps the bottom fixed. Both are rounded
  // half up; for example, at 4:3 a width of 400 gives a height of 300.
  if (KeepAspect && AspectX > 0 && AspectY > 0) {
    if (w == width_) {
      w = RoundHalfUp(static_cast<double>(AspectX) * h / AspectY);
      if (l != left_) l = r - w;
    } else {
      h = RoundHalfUp(static_cast<double>(AspectY) * w / AspectX);
      if (t != top_) t = b - h;
    }
  }
  left_ = l;
  top_ = t;
  width_ = w;
  height_ = h;
  Layout();
}

bool TSnagRectObject::IsStrip(HWND window) const {
  if (!window) return false;
  for (TBorderForm* s : Strips())
    if (s->HandleAllocated() && s->HandleIfAllocated() == window) return true;
  return false;
}

void TSnagRectObject::BeginDrag(int handle, POINT at) {
  // A second press during a drag is ignored.
  if (Dragging()) return;
  const bool move = handle == kNoHandle;
  if (move && !(mode_ & kFrameMove)) return;
  if (!move && !(mode_ & kFrameResize)) return;
  last_ = at;
  moving_ = move;
  resizing_ = !move;
  handle_ = handle;
  // dragging already: what the event does (a capture paused) keeps the pressed strip on the screen
  if (OnBeginDrag) OnBeginDrag(this);
  // the strip or label that got the button gives up its capture to the message window
  ::SetCapture(messageWindow_->Handle());
}

void TSnagRectObject::MouseMoveTo(POINT p) {
  if (!Dragging()) return;
  // Only the change since the previous point is applied, so last_ must move on after every step.
  const int dx = p.x - last_.x, dy = p.y - last_.y;
  if (moving_) MoveBy(dx, dy);
  else ResizeBy(dx, dy, handle_);
  last_ = p;
  // OnDrag runs after the layout, so the handler sees the new bounds.
  if (OnDrag) OnDrag(this);
}

void TSnagRectObject::EndDrag() {
  if (!Dragging()) return;
  // The flags are cleared before ReleaseCapture, so the WM_CAPTURECHANGED it sends finds no drag
  // and does not run EndDrag a second time.
  moving_ = resizing_ = false;
  handle_ = kNoHandle;
  if (::GetCapture() == messageWindow_->Handle()) ::ReleaseCapture();
  Repaint();
  if (OnEndDrag) OnEndDrag(this);
}

void TSnagRectObject::MessageProc(TMessage& m) {
  const HWND wnd = messageWindow_ ? messageWindow_->Handle() : nullptr;
  // Every message gets the default result first; the drag handling below only adds to it.
  m.Result = ::DefWindowProcW(wnd, m.Msg, m.WParam, m.LParam);
  switch (m.Msg) {
    case WM_MOUSEMOVE: {
      // The signed macros keep negative positions, for screens left of or above the primary one.
      // ClientToScreen gives the same coordinates that BeginDrag received.
      POINT p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
      ::ClientToScreen(wnd, &p);
      MouseMoveTo(p);
      break;
    }
    case WM_LBUTTONUP:
      EndDrag();
      break;
    case WM_CAPTURECHANGED:
      // a drag whose capture was taken away (another window, a message box) ends here
      if (reinterpret_cast<HWND>(m.LParam) != wnd) EndDrag();
      break;
    default:
      break;
  }
}

}  // namespace kivo
