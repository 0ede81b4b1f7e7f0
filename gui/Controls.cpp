/*
 * Routes Win32 window messages to a tree of control objects. Windowed controls (TWinControl) own a
 * window whose class is registered with StdWndProc; StdWndProc finds the object through a window
 * property and hands the message to its WindowProc. Graphic controls have no window: their
 * windowed parent passes them mouse messages for the point under the mouse and paints them into
 * its own DC with a shifted origin. Layout runs through Realign and AlignControls, which stack
 * aligned children into strips and move anchored ones by how much the parent grew since their
 * anchor rule was taken. GUI-thread globals hold the capture control, the control under the mouse,
 * canvases holding a window DC (released after each message) and the control whose window is being
 * made.
 */
#include "Controls.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <mutex>

#include "Forms.h"
#include "Threads.h"

// Sign-extended through short, so a point left of or above the window (possible under capture)
// comes out negative: a LOWORD of 0xFFFE gives -2, not 65534.
#define GET_X_LPARAM_(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM_(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

namespace kivo {

KIVO_IMPLEMENT_CLASS_PUBLISHED(TControl)
KIVO_IMPLEMENT_CLASS(TWinControl)
KIVO_IMPLEMENT_CLASS(TGraphicControl)
KIVO_IMPLEMENT_CLASS(TCustomControl)
KIVO_IMPLEMENT_CLASS(TControlCanvas)

// ---- Process-wide state of the GUI thread -----------------------------------------------------
namespace {
// Set by CreateWnd just before CreateWindowExW and taken by StdWndProc on the first message for a
// window that has no property yet, since CreateWindowExW sends messages before it returns;
// thread_local so that each thread has its own.
thread_local TWinControl* tCreating = nullptr;
// The control that took the capture through SetMouseCapture; for a graphic control the capture
// sits on its parent's window. GetCaptureControl checks it against GetCapture before trusting it.
TControl* gCaptureControl = nullptr;
// The control last sent CM_MOUSEENTER; cleared when that control is destroyed, removed from its
// parent, or when its window or its parent's window is destroyed or left by the mouse.
TControl* gMouseControl = nullptr;
// Counts the double clicks given to controls with csDoubleClicks, read through DoubleClicksGiven.
unsigned gDoubleClicks = 0;
// Canvases that took a cached DC with GetDCEx; FreeDeviceContexts releases them after each
// message, and FreeWindowDC takes a canvas out again.
std::vector<TControlCanvas*> gCanvasesWithDC;
// Next child-window id, used as the HMENU of a child window; wraps back to 100 once it passes
// 0x7FFF.
int gNextId = 100;

// For each class registered here, the procedure unhandled messages go to: a system class's own
// procedure when the class copies one, else DefWindowProcW.
struct TClassEntry {
  WNDPROC defProc;
};
// A function-local static, so the map exists on first use whatever order static objects are made
// in. Keys are lower-cased, as window class names compare without case.
std::map<std::wstring, TClassEntry>& Classes() {
  static std::map<std::wstring, TClassEntry> m;
  return m;
}
// GetClassNameW gives 0 on failure, which makes an empty name that is not found; any class not
// registered here falls back to DefWindowProcW.
WNDPROC DefProcOf(HWND wnd) {
  wchar_t name[256];
  int n = ::GetClassNameW(wnd, name, 256);
  auto it = Classes().find(LowerCase(std::wstring(name, n > 0 ? n : 0)));
  return it == Classes().end() ? ::DefWindowProcW : it->second.defProc;
}
}  // namespace

// ---- Object instances -------------------------------------------------------------------------
namespace {
// One object instance: the method a slot's window procedure calls, and whether the slot is handed
// out.
struct TInstanceSlot {
  TWndMethod method;
  bool used = false;
};
// Slot i is served by the procedure kSlotProcs[i].
TInstanceSlot gSlots[kMaxObjectInstances];

// A slot freed or never bound answers with DefWindowProcW. An exception from the method goes to
// the application's handler with no control, and the result is whatever the method left in the
// message (0 when it set nothing).
LRESULT CallSlot(int n, HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  TInstanceSlot& slot = gSlots[n];
  if (!slot.used || !slot.method) return ::DefWindowProcW(wnd, msg, w, l);
  TWndMethod method = slot.method;  // the method may free its own instance
  TMessage m{msg, w, l, 0};
  try {
    method(m);
  } catch (...) {
    Application()->HandleException(nullptr);
  }
  return m.Result;
}
// One distinct function per slot number, so that a plain WNDPROC, which carries no data, still
// tells CallSlot which slot it stands for.
template <int N>
LRESULT CALLBACK SlotProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  return CallSlot(N, wnd, msg, w, l);
}
// Expands 0..N-1 into the addresses of SlotProc<0>..SlotProc<N-1>: with three slots it gives
// {SlotProc<0>, SlotProc<1>, SlotProc<2>}.
template <int... N>
constexpr std::array<WNDPROC, sizeof...(N)> MakeSlotProcs(std::integer_sequence<int, N...>) {
  return {&SlotProc<N>...};
}
const std::array<WNDPROC, kMaxObjectInstances> kSlotProcs = MakeSlotProcs(std::make_integer_sequence<int, kMaxObjectInstances>{});
}  // namespace

// Takes the first free slot from index 0 and returns its fixed procedure; once every slot is taken
// it throws EOutOfResources.
WNDPROC MakeObjectInstance(TWndMethod method) {
  for (int i = 0; i < kMaxObjectInstances; ++i)
    if (!gSlots[i].used) {
      gSlots[i].used = true;
      gSlots[i].method = std::move(method);
      return kSlotProcs[i];
    }
  throw EOutOfResources(L"Out of object instances");
}
// Looks the procedure up among the slot procedures; one not found changes nothing. The procedure
// itself stays callable after freeing and then answers through DefWindowProcW.
void FreeObjectInstance(WNDPROC instance) {
  for (int i = 0; i < kMaxObjectInstances; ++i)
    if (kSlotProcs[i] == instance) {
      gSlots[i].used = false;
      gSlots[i].method = nullptr;
      return;
    }
}

// Empty unless assigned; WndProc asks PopupMenuHandler on WM_CONTEXTMENU and MenuMessageHandler on
// menu and owner-draw menu messages, a true answer meaning handled.
TPopupHandler PopupMenuHandler;
TMenuMessageHandler MenuMessageHandler;

// Built once: the low 32 bits of the module handle and the main thread's id, eight hex digits
// each, so that the property name differs with module and thread.
std::wstring ControlAtomString() {
  static const std::wstring s = Format(L"ControlOfs%.8X%.8X", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(HInstance()) & 0xFFFFFFFFu),
                                       static_cast<unsigned>(MainThreadID()));
  return s;
}
// Added once on first use; the atom is the key of the window property that ties a window to its
// control.
ATOM ControlAtom() {
  static const ATOM atom = ::GlobalAddAtomW(ControlAtomString().c_str());
  return atom;
}
// Reads back the pointer AttachHandle stored; a null handle, a window of another library, or a
// detached window gives null.
TWinControl* FindControl(HWND wnd) {
  if (!wnd) return nullptr;
  return static_cast<TWinControl*>(::GetPropW(wnd, MAKEINTATOM(ControlAtom())));
}
unsigned DoubleClicksGiven() { return gDoubleClicks; }

// The recorded control counts only while the system capture still sits on its window (its own, or
// its parent's for a graphic control); if another window took the capture the record is dropped
// and the answer is whichever control owns the capture window, if any.
TControl* GetCaptureControl() {
  if (gCaptureControl) {
    auto* w = dynamic_cast<TWinControl*>(gCaptureControl);
    HWND h = w ? w->HandleIfAllocated() : (gCaptureControl->Parent() ? gCaptureControl->Parent()->HandleIfAllocated() : nullptr);
    if (h && ::GetCapture() == h) return gCaptureControl;
    gCaptureControl = nullptr;
  }
  return FindControl(::GetCapture());
}
// Climbs to the top of the parent chain; the result is null when the topmost control is not a
// form.
TCustomForm* GetParentForm(const TControl* c) {
  const TControl* top = c;
  while (top && top->Parent()) top = top->Parent();
  return const_cast<TCustomForm*>(dynamic_cast<const TCustomForm*>(top));
}
// Walks a copy, since FreeWindowDC removes each canvas from the global list while it runs.
void FreeDeviceContexts() {
  auto list = gCanvasesWithDC;
  for (TControlCanvas* c : list) c->FreeWindowDC();
}

// The mouse message's MK_ flags carry no Alt state, so Alt is read with GetKeyState, whose
// negative value means the key is down.
TShiftState KeysToShiftState(WPARAM keys) {
  TShiftState s = 0;
  if (keys & MK_SHIFT) s |= ssShift;
  if (keys & MK_CONTROL) s |= ssCtrl;
  if (keys & MK_LBUTTON) s |= ssLeft;
  if (keys & MK_RBUTTON) s |= ssRight;
  if (keys & MK_MBUTTON) s |= ssMiddle;
  if (::GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}
// Bit 29 of a key message's lParam is set while Alt is held; Shift and Ctrl come from GetKeyState.
TShiftState KeyDataToShiftState(LPARAM keyData) {
  TShiftState s = 0;
  if (::GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (::GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (keyData & 0x20000000) s |= ssAlt;
  return s;
}

// The procedure of every class registered here. A window without the property gets its class's
// default procedure, unless a window of this thread is being made: then this is that window's
// first message and the window is attached to the waiting control. Exceptions go to the
// application's handler with the control. DCs taken by canvases while handling are released before
// the result goes back, so no cached DC outlives a message.
LRESULT CALLBACK StdWndProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  TWinControl* c = FindControl(wnd);
  if (!c) {
    if (!tCreating) return ::CallWindowProcW(DefProcOf(wnd), wnd, msg, w, l);
    c = tCreating;
    tCreating = nullptr;
    c->AttachHandle(wnd);
  }
  TMessage m{msg, w, l, 0};
  try {
    c->WindowProc(m);
  } catch (...) {
    Application()->HandleException(c);
  }
  FreeDeviceContexts();
  return m.Result;
}

// ---- TControl ---------------------------------------------------------------------------------
void TControl::Publish(TPublisher<TControl>& p) {
  // Registers the published properties by name with their getter and setter.
  p.Integer(L"Left", &TControl::Left, &TControl::SetLeft);
  p.Integer(L"Top", &TControl::Top, &TControl::SetTop);
  p.Integer(L"Width", &TControl::Width, &TControl::SetWidth);
  p.Integer(L"Height", &TControl::Height, &TControl::SetHeight);
  p.Integer(L"Cursor", &TControl::Cursor, &TControl::SetCursor);
  p.String(L"Hint", &TControl::Hint, &TControl::SetHint);
}

// WindowProc calls WndProc through a replaceable function, so another object can put its own
// handler in front; font changes reach FontChanged.
TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {
  WindowProc = [this](TMessage& m) { WndProc(m); };
  font_->OnChange = [this](TObject*) { FontChanged(); };
}

// alive_ is cleared first, so code holding a copy of the token (HandleMouseUp,
// TWinControl::WndProc) sees the control freed. Capture held by it is released, the mouse control
// record dropped, the form told to drop its focus, and the parent lets go of it.
TControl::~TControl() {
  *alive_ = false;
  // Font changes during the rest of the teardown would otherwise Perform on a control that is
  // going.
  font_->OnChange = nullptr;
  if (gCaptureControl == this) {
    gCaptureControl = nullptr;
    ::ReleaseCapture();
  }
  if (gMouseControl == this) gMouseControl = nullptr;
  if (TCustomForm* f = GetParentForm(this)) f->DefocusControl(this, true);
  if (parent_) parent_->RemoveControl(this);
}

// While following its parent and having one, the parent's answer wins, up the chain; otherwise its
// own setting.
bool TControl::ShowHint() const { return parentShowHint_ && parent_ ? parent_->ShowHint() : showHint_; }
// Setting the value directly stops following the parent.
void TControl::SetShowHint(bool v) {
  showHint_ = v;
  parentShowHint_ = false;
}

// Synchronous, straight through WindowProc and not through any window, so it works on a control
// without a window.
LRESULT TControl::Perform(UINT msg, WPARAM w, LPARAM l) {
  TMessage m{msg, w, l, 0};
  WindowProc(m);
  return m.Result;
}

// The same parent changes nothing; the control as its own parent throws. The old parent lets go
// first. A control following its parent's color or font copies them at once; settingParentFont_
// keeps FontChanged, should the font report the copy, from ending the following.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent == this) throw EInvalidOperation(L"A control cannot have itself as its parent");
  if (parent_) parent_->RemoveControl(this);
  if (parent) {
    parent->InsertControl(this);
    if (parentColor_) {
      color_ = parent->Color();
      Perform(CM_COLORCHANGED);
    }
    if (parentFont_) {
      settingParentFont_ = true;
      font_->Assign(parent->Font());
      settingParentFont_ = false;
    }
    // The anchor rule is measured against the new parent's client size.
    UpdateAnchorRules();
  }
}

// A graphic control's client area is its own size from 0,0; TWinControl overrides this with its
// window's.
RECT TControl::ClientRect() const { return RECT{0, 0, width_, height_}; }
int TControl::ClientWidth() const {
  RECT r = ClientRect();
  return r.right - r.left;
}
int TControl::ClientHeight() const {
  RECT r = ClientRect();
  return r.bottom - r.top;
}
// Keeps the difference between outer and client size: a width of 120 with a client width of 100,
// asked for 200, becomes 220.
void TControl::SetClientSize(int w, int h) { SetBounds(left_, top_, width_ - ClientWidth() + w, height_ - ClientHeight() + h); }
void TControl::SetClientWidth(int v) { SetClientSize(v, ClientHeight()); }
void TControl::SetClientHeight(int v) { SetClientSize(ClientWidth(), v); }
// Screen point of the client area's 0,0: the parent's client origin plus this control's position;
// without a parent, its own left and top.
POINT TControl::ClientOrigin() const {
  if (!parent_) return POINT{left_, top_};
  POINT o = parent_->ClientOrigin();
  return POINT{o.x + left_, o.y + top_};
}
POINT TControl::ClientToScreen(POINT p) const {
  POINT o = ClientOrigin();
  return POINT{p.x + o.x, p.y + o.y};
}
POINT TControl::ScreenToClient(POINT p) const {
  POINT o = ClientOrigin();
  return POINT{p.x - o.x, p.y - o.y};
}

// Stores the bounds and, when visible on a parent with a window, repaints both the old area in the
// parent and the new one. SizeChanged runs only when width or height changed, not on a move.
void TControl::ApplyBounds(int left, int top, int width, int height) {
  bool sized = width != width_ || height != height_;
  RECT old = BoundsRect();
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (parent_ && parent_->HandleAllocated() && visible_) {
    ::InvalidateRect(parent_->HandleIfAllocated(), &old, TRUE);
    Invalidate();
  }
  if (sized) SizeChanged();
}
void TControl::SizeChanged() { Resize(); }
// Negative sizes are clamped to 0, and equal bounds do nothing. When the parent is not in the
// middle of aligning (so this was not called from AlignControls), the anchor rule is taken again
// from the new bounds and the parent asked to lay out.
void TControl::SetBounds(int left, int top, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  ApplyBounds(left, top, width, height);
  if (parent_ && !parent_->aligning_) {
    UpdateAnchorRules();
    RequestAlign();
  }
}
// The call AlignControls uses: like SetBounds but it leaves the anchor rule and the parent's
// alignment alone, so that alignment does not feed back into itself.
void TControl::SetAlignedBounds(int left, int top, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  ApplyBounds(left, top, width, height);
}
// Records the bounds and the parent's client size; AlignControls later moves the control by how
// much the parent grew since. Not taken while the parent aligns.
void TControl::UpdateAnchorRules() {
  if (!parent_ || parent_->aligning_) return;
  RECT pr = parent_->ClientRect();
  // A parent with no area yet (a page not laid out, a hidden notebook page) has squeezed its
  // anchored controls: measured against it they would keep the squeezed size for good.
  if (anchorValid_ && (pr.right <= pr.left || pr.bottom <= pr.top)) return;
  // With a rule of left 10 and width 50 in a parent 200 wide, anchored left and right, the parent
  // grown to 260 makes the width 110.
  anchorBounds_ = BoundsRect();
  anchorParent_ = SIZE{pr.right - pr.left, pr.bottom - pr.top};
  anchorValid_ = true;
}
// Only a control with an alignment, or anchors other than left and top, makes its parent lay out
// again.
void TControl::RequestAlign() {
  if (parent_ && (align_ != TAlign::alNone || anchors_ != (akLeft | akTop))) parent_->Realign();
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}
void TControl::Loaded() {
  TComponent::Loaded();
  // the rule taken when the control was placed stays: the parent may have been resized since,
  // while its alignment waited for the end of loading
  if (!anchorValid_) UpdateAnchorRules();
  // A Realign asked for during loading only marks the parent, so an aligned control asks again
  // once it is loaded.
  if (parent_ && align_ != TAlign::alNone) parent_->Realign();
}

// An aligned control that appears or goes gives up or takes its strip, so the parent lays out
// again; the repaint comes from CM_VISIBLECHANGED.
void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Perform(CM_VISIBLECHANGED, v ? 1 : 0);
  if (parent_ && align_ != TAlign::alNone) parent_->Realign();
}
// A graphic control shows only while its parent shows; TWinControl asks its window instead.
bool TControl::Showing() const { return visible_ && parent_ && parent_->Showing(); }
void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Perform(CM_ENABLEDCHANGED);
}
// Even setting the color it already has ends following the parent's color.
void TControl::SetColor(TColor c) {
  if (c == color_) {
    parentColor_ = false;
    return;
  }
  color_ = c;
  parentColor_ = false;
  Perform(CM_COLORCHANGED);
}
// Turning following on copies the parent's color now through the message; turning it off keeps the
// current one.
void TControl::SetParentColor(bool v) {
  if (v == parentColor_) return;
  parentColor_ = v;
  if (v && parent_) Perform(CM_PARENTCOLORCHANGED);
}
// As with the color: on, the parent's font is copied now; off, the current font stays.
void TControl::SetParentFont(bool v) {
  if (v == parentFont_) return;
  parentFont_ = v;
  if (v && parent_) Perform(CM_PARENTFONTCHANGED);
}
// A font change that is not the copy from the parent gives the control a font of its own.
void TControl::FontChanged() {
  if (!settingParentFont_) parentFont_ = false;
  Perform(CM_FONTCHANGED);
}
std::wstring TControl::GetText() const { return text_; }
void TControl::SetText(const std::wstring& s) {
  if (s == text_) return;
  text_ = s;
  Perform(CM_TEXTCHANGED);
}
// Going back to no alignment takes a fresh anchor rule from where alignment left the control.
void TControl::SetAlign(TAlign a) {
  if (a == align_) return;
  TAlign old = align_;
  align_ = a;
  if (parent_) {
    if (a == TAlign::alNone && old != TAlign::alNone) UpdateAnchorRules();
    parent_->Realign();
  }
}
void TControl::SetAnchors(TAnchors a) {
  if (a == anchors_) return;
  anchors_ = a;
  UpdateAnchorRules();
}
void TControl::SetCursor(TCursor c) {
  if (c == cursor_) return;
  cursor_ = c;
  Perform(CM_CURSORCHANGED);
}
// Asks the menu for a free notification so that Notification clears the pointer when the menu is
// freed.
void TControl::SetPopupMenu(TComponent* menu) {
  if (menu == popupMenu_) return;
  if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = menu;
  if (menu) menu->FreeNotification(this);
}
void TControl::Notification(TComponent* c, TOperation op) {
  TComponent::Notification(c, op);
  if (op == TOperation::opRemove && c == popupMenu_) popupMenu_ = nullptr;
}

// Goes through GetCaptureControl, so a capture lost to another window counts as not held.
bool TControl::MouseCapture() const { return GetCaptureControl() == this; }
// A graphic control captures through its parent's window; Handle() makes a window if none exists
// yet. A graphic control with no parent has no window to capture through and returns.
void TControl::SetMouseCapture(bool v) {
  if (v == MouseCapture()) return;
  if (v) {
    HWND h = nullptr;
    if (auto* w = dynamic_cast<TWinControl*>(this)) h = w->Handle();
    else if (parent_) h = parent_->Handle();
    if (!h) return;
    gCaptureControl = this;
    ::SetCapture(h);
  } else {
    gCaptureControl = nullptr;
    ::ReleaseCapture();
  }
}

// A graphic control repaints its rectangle in the parent's window, with the background erased
// unless it is csOpaque.
void TControl::Invalidate() {
  if (parent_ && parent_->HandleAllocated()) {
    RECT r = BoundsRect();
    ::InvalidateRect(parent_->HandleIfAllocated(), &r, !(controlStyle_ & csOpaque));
  }
}
// A graphic control has no window of its own; the parent's window is brought up to date.
void TControl::Update() {
  if (parent_) parent_->Update();
}
void TControl::Repaint() {
  Invalidate();
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    if (w->HandleAllocated()) ::UpdateWindow(w->HandleIfAllocated());
  } else if (parent_ && parent_->HandleAllocated()) {
    ::UpdateWindow(parent_->HandleIfAllocated());
  }
}
// The order of controls_ is the painting order and, read backwards by ControlAtPos, the hit-test
// order: the last control paints last and is found first.
void TControl::BringToFront() {
  if (!parent_) return;
  auto& l = parent_->controls_;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
  l.push_back(this);
  Invalidate();
}
// First in controls_ means painted first, under the others, and found last.
void TControl::SendToBack() {
  if (!parent_) return;
  auto& l = parent_->controls_;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
  l.insert(l.begin(), this);
  Invalidate();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, b, s, x, y);
}
void TControl::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, b, s, x, y);
}
void TControl::MouseMove(TShiftState s, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, s, x, y);
}

// Left presses capture the mouse for csCaptureMouse controls and start a click candidate for
// csClickEvents; ssDouble adds to the shift state taken from the message.
void TControl::HandleMouseDown(TMessage& m, TMouseButton button, TShiftState extra) {
  if ((controlStyle_ & csCaptureMouse) && button == TMouseButton::mbLeft) SetMouseCapture(true);
  // the release that ends a double click is no click: the double click was the gesture's second
  if ((controlStyle_ & csClickEvents) && button == TMouseButton::mbLeft && !(extra & ssDouble))
    controlState_ |= csClicked;
  if (button == TMouseButton::mbLeft) controlState_ |= csLButtonDown;
  MouseDown(button, KeysToShiftState(m.WParam) | extra, GET_X_LPARAM_(m.LParam), GET_Y_LPARAM_(m.LParam));
}
// A click needs the left button, a pending candidate and a release inside the client area; the
// press state and a capture this control took are dropped on any left release.
void TControl::HandleMouseUp(TMessage& m, TMouseButton button) {
  int x = GET_X_LPARAM_(m.LParam), y = GET_Y_LPARAM_(m.LParam);
  bool clicked = button == TMouseButton::mbLeft && (controlState_ & csClicked);
  if (button == TMouseButton::mbLeft) {
    controlState_ &= ~(csClicked | csLButtonDown);
    // only a capture this layer took: a system control releases its own
    if (gCaptureControl == this) SetMouseCapture(false);
  }
  if (clicked) {
    RECT r = ClientRect();
    POINT p{x, y};
    // A copy of the token is read after Click, since the handler may free this control.
    auto alive = alive_;
    if (::PtInRect(&r, p)) Click();
    if (!*alive) return;  // the click handler freed this control
  }
  MouseUp(button, KeysToShiftState(m.WParam), x, y);
}

// Turns mouse messages into events. A double click on a control without csDoubleClicks counts as a
// plain press. Cases that break instead of returning end in DefaultHandler, which for a graphic
// control does nothing.
void TControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      HandleMouseDown(m, TMouseButton::mbLeft, 0);
      return;
    case WM_LBUTTONDBLCLK:
      if (controlStyle_ & csDoubleClicks) {
        HandleMouseDown(m, TMouseButton::mbLeft, ssDouble);
        // Counted before DblClick runs, whatever the handler does.
        ++gDoubleClicks;
        DblClick();
      } else {
        HandleMouseDown(m, TMouseButton::mbLeft, 0);
      }
      return;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      HandleMouseDown(m, TMouseButton::mbRight, m.Msg == WM_RBUTTONDBLCLK ? ssDouble : 0);
      return;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      HandleMouseDown(m, TMouseButton::mbMiddle, m.Msg == WM_MBUTTONDBLCLK ? ssDouble : 0);
      return;
    case WM_LBUTTONUP:
      HandleMouseUp(m, TMouseButton::mbLeft);
      return;
    case WM_RBUTTONUP:
      HandleMouseUp(m, TMouseButton::mbRight);
      return;
    case WM_MBUTTONUP:
      HandleMouseUp(m, TMouseButton::mbMiddle);
      return;
    case WM_MOUSEMOVE:
      MouseMove(KeysToShiftState(m.WParam), GET_X_LPARAM_(m.LParam), GET_Y_LPARAM_(m.LParam));
      return;
    // Another window took over (a menu, a dialog): the press and a capture of this control are
    // dropped, then default handling.
    case WM_CANCELMODE:
      controlState_ &= ~(csClicked | csLButtonDown);
      if (gCaptureControl == this) SetMouseCapture(false);
      break;
    case WM_CONTEXTMENU:
      if (popupMenu_ && PopupMenuHandler) {
        POINT p{GET_X_LPARAM_(m.LParam), GET_Y_LPARAM_(m.LParam)};
        if (p.x == -1 && p.y == -1) p = ClientToScreen(POINT{width_ / 2, height_ / 2});  // from the keyboard
        // A handler that showed the menu answers true; the result 1 tells TWinControl's
        // WM_CONTEXTMENU case to stop.
        if (PopupMenuHandler(this, popupMenu_, p)) {
          m.Result = 1;
          return;
        }
      }
      break;
    case CM_MOUSEENTER:
      if (OnMouseEnter) OnMouseEnter(this);
      return;
    case CM_MOUSELEAVE:
      if (OnMouseLeave) OnMouseLeave(this);
      return;
    case CM_VISIBLECHANGED:
      // Hidden, its place shows what lies below it, the parent's background too: an opaque control
      // that painted all of it no longer does.
      if (!visible_ && parent_ && parent_->HandleAllocated()) {
        RECT r = BoundsRect();
        ::InvalidateRect(parent_->HandleIfAllocated(), &r, TRUE);
        return;
      }
      Invalidate();
      return;
    // At this level these changes only repaint.
    case CM_ENABLEDCHANGED:
    case CM_COLORCHANGED:
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
      Invalidate();
      return;
    // The parent's color is copied again only while the control follows it; CM_COLORCHANGED then
    // passes it on down.
    case CM_PARENTCOLORCHANGED:
      if (parentColor_ && parent_) {
        color_ = parent_->Color();
        Perform(CM_COLORCHANGED);
      }
      return;
    case CM_PARENTFONTCHANGED:
      if (parentFont_ && parent_) {
        settingParentFont_ = true;
        font_->Assign(parent_->Font());
        settingParentFont_ = false;
      }
      return;
    // A graphic control answers from its stored text; a windowed one leaves it to its window.
    case WM_GETTEXTLENGTH:
      if (!dynamic_cast<TWinControl*>(this)) {
        m.Result = static_cast<LRESULT>(text_.size());
        return;
      }
      break;
    default:
      break;
  }
  DefaultHandler(m);
}
// A graphic control has no window procedure to fall back on.
void TControl::DefaultHandler(TMessage&) {}

// ---- TWinControl ------------------------------------------------------------------------------
TWinControl::TWinControl(TComponent* owner) : TControl(owner) {
  // Each windowed control gets the next child id; the counter wraps from past 0x7FFF back to 100.
  id_ = gNextId++;
  if (gNextId > 0x7FFF) gNextId = 100;
  brush_.SetColor(Color());
}

// The window is destroyed while the derived parts still stand, so messages during destruction
// reach their handlers.
void TWinControl::BeforeDestruction() {
  TControl::BeforeDestruction();
  // the whole object still exists: the window's last messages reach every class
  if (handle_) DestroyHandle();
}

TWinControl::~TWinControl() {
  // a WindowProc put in front by another object must not see a half-destroyed control
  WindowProc = [this](TMessage& m) { TWinControl::WndProc(m); };
  // Left over only when BeforeDestruction did not run.
  if (handle_) DestroyHandle();
  // Children are freed last first, each let go of before Free, so its own destructor finds no
  // parent to call back.
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    RemoveControl(c);
    c->Free();
  }
}

// Makes the window when there is none, parents first.
HWND TWinControl::Handle() {
  HandleNeeded();
  return handle_;
}
// The parent's window first, since CreateParams needs it as the parent window.
void TWinControl::HandleNeeded() {
  // nothing makes a new window for a control that is going
  if (handle_ || IsDestroying()) return;
  if (parent_) parent_->HandleNeeded();
  CreateHandle();
}
// Makes this window, then the windows of windowed children in controls_ order, then lays the
// children out in the new client area.
void TWinControl::CreateHandle() {
  if (handle_) return;
  // made with new at run time (not through Create<T>): its loading ends at the latest here
  if (IsLoading() && !(Owner() && Owner()->IsLoading())) EndLoading();
  // a component's Loaded may have asked for this window already: it is the one
  if (handle_) return;
  CreateWnd();
  // windowed children get their windows with the parent, in z-order
  std::vector<TControl*> list = controls_;
  for (TControl* c : list)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->HandleNeeded();
  Realign();
}

// Defaults for a child window of the control's own class; WS_CLIPCHILDREN only for a control that
// takes children. Overrides fill SysClassName to copy a system class.
void TWinControl::CreateParams(TCreateParams& p) {
  p.Caption = text_;
  p.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (controlStyle_ & csAcceptsControls) p.Style |= WS_CLIPCHILDREN;
  if (Visible()) p.Style |= WS_VISIBLE;
  if (!Enabled()) p.Style |= WS_DISABLED;
  if (tabStop_) p.Style |= WS_TABSTOP;
  p.X = Left();
  p.Y = Top();
  p.Width = Width();
  p.Height = Height();
  // Parent control's window (Handle makes it), or for a parentless control the outside window
  // given by SetParentWindow.
  p.WndParent = parent_ ? parent_->Handle() : parentWindow_;
  p.WinClassName = ClassName();
}

namespace {
// Registers the class once per name: a class already registered with StdWndProc and in the map is
// reused. A system class is copied with its cursor, brush and style, and its own procedure kept as
// the default that unhandled messages go to; otherwise the class gets an arrow cursor and the
// params' style and brush.
std::wstring RegisterControlClass(TCreateParams& p) {
  std::wstring key = LowerCase(p.WinClassName);
  HINSTANCE inst = HInstance();
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (::GetClassInfoExW(inst, p.WinClassName.c_str(), &existing) && existing.lpfnWndProc == StdWndProc &&
      Classes().count(key))
    return p.WinClassName;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  WNDPROC defProc = ::DefWindowProcW;
  if (!p.SysClassName.empty()) {
    if (!::GetClassInfoExW(nullptr, p.SysClassName.c_str(), &wc)) RaiseLastOSError();
    defProc = wc.lpfnWndProc;
    // cbSize is set again before the class is registered with these fields.
    wc.cbSize = sizeof(wc);
  } else {
    wc.style = p.ClassStyle;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = p.Background;
  }
  // a class of that name left by someone else with another procedure is replaced
  if (existing.lpfnWndProc && existing.lpfnWndProc != StdWndProc) ::UnregisterClassW(p.WinClassName.c_str(), inst);
  wc.lpfnWndProc = StdWndProc;
  wc.hInstance = inst;
  wc.lpszClassName = p.WinClassName.c_str();
  wc.hIconSm = nullptr;
  // A class that already exists is accepted; any other failure raises the OS error.
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastOSError();
  // The default procedure is recorded even when the class already existed, so DefProcOf and
  // CreateWnd find it.
  Classes()[key] = TClassEntry{defProc};
  return p.WinClassName;
}
}  // namespace

// A child style without a parent window throws. tCreating lets StdWndProc attach this control on
// the window's first message, and the error code is read at once after CreateWindowExW. A window
// that sent no message is attached here. System classes get the control's font; UpdateBounds reads
// back the bounds the window took.
void TWinControl::CreateWnd() {
  TCreateParams p;
  CreateParams(p);
  if ((p.Style & WS_CHILD) && !p.WndParent)
    throw EInvalidOperation(L"Control '" + Name() + L"' has no parent window");
  RegisterControlClass(p);
  defWndProc_ = Classes()[LowerCase(p.WinClassName)].defProc;
  tCreating = this;
  HWND h = ::CreateWindowExW(p.ExStyle, p.WinClassName.c_str(), p.Caption.c_str(), p.Style, p.X, p.Y, p.Width, p.Height,
                             p.WndParent, (p.Style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<intptr_t>(id_)) : nullptr,
                             HInstance(), p.Param);
  DWORD err = ::GetLastError();
  tCreating = nullptr;
  if (!h) {
    handle_ = nullptr;
    throw EOutOfResources(L"Error creating window: " + SysErrorMessage(err));
  }
  if (!handle_) AttachHandle(h);
  if (!p.SysClassName.empty()) ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Font()->Handle()), 0);
  UpdateBounds();
}

// The property stores this object; the default procedure comes from CreateWnd, or from the class
// map when the window was attached otherwise.
void TWinControl::AttachHandle(HWND h) {
  handle_ = h;
  if (!defWndProc_) defWndProc_ = DefProcOf(h);
  ::SetPropW(h, MAKEINTATOM(ControlAtom()), reinterpret_cast<HANDLE>(this));
}
// After this, FindControl no longer finds the control for the window.
void TWinControl::DetachHandle() {
  if (!handle_) return;
  ::RemovePropW(handle_, MAKEINTATOM(ControlAtom()));
  handle_ = nullptr;
}

void TWinControl::DestroyWnd() {
  // the text lives on in the object until the next window
  text_ = GetText();
  // DestroyWindow sends WM_NCDESTROY, whose handler detaches the window from the control.
  if (handle_) ::DestroyWindow(handle_);
}
// Children's windows go first, then this one; csDestroyingHandle is set while it runs.
// DetachHandle covers a window that did not detach itself in WM_NCDESTROY.
void TWinControl::DestroyHandle() {
  if (!handle_) return;
  IncludeControlState(csDestroyingHandle);
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  DestroyWnd();
  DetachHandle();
  ExcludeControlState(csDestroyingHandle);
}
// Through a message, so that overrides of WndProc can take part; without a window nothing happens.
void TWinControl::RecreateWnd() {
  if (handle_) Perform(CM_RECREATEWND);
}

// A window whose kind (child or top-level) would change, or that would be left with no parent at
// all, is destroyed and made again later; otherwise InsertControl moves it.
void TWinControl::SetParent(TWinControl* parent) {
  if (parent == Parent()) return;
  if (handle_) {
    bool child = (::GetWindowLongW(handle_, GWL_STYLE) & WS_CHILD) != 0;
    bool willBeChild = parent != nullptr || parentWindow_ != nullptr;
    // a child window cannot live without a parent window; a top-level one changes its kind
    if (child != willBeChild || (!parent && !parentWindow_)) DestroyHandle();
  }
  TControl::SetParent(parent);
}

// Only for a control without a parent control. A child window moves to the new window; a top-level
// window, or a child losing its parent window, is destroyed and made again on need.
void TWinControl::SetParentWindow(HWND w) {
  if (parent_ || w == parentWindow_) return;
  bool wasChild = handle_ && (::GetWindowLongW(handle_, GWL_STYLE) & WS_CHILD);
  parentWindow_ = w;
  if (handle_) {
    if (w && wasChild) ::SetParent(handle_, w);
    else DestroyHandle();
  }
}

// Appends the control (top of the z-order) and, if windowed, appends it to the tab order. A window
// that exists moves over under this parent's window; with no window here, a child's window is
// destroyed. Aligned controls lay the parent out again; CM_CONTROLLISTCHANGE with 1 tells of the
// insertion.
void TWinControl::InsertControl(TControl* c) {
  if (!c || c->parent_ == this) return;
  c->parent_ = this;
  controls_.push_back(c);
  if (auto* w = dynamic_cast<TWinControl*>(c)) {
    tabList_.push_back(w);
    if (handle_) {
      if (w->handle_) {
        // the same window moves over: it keeps its state
        ::SetParent(w->handle_, handle_);
        ::SetWindowPos(w->handle_, nullptr, w->Left(), w->Top(), w->Width(), w->Height(), SWP_NOZORDER | SWP_NOACTIVATE);
        if (w->Visible()) ::ShowWindow(w->handle_, SW_SHOWNA);
      } else {
        w->HandleNeeded();
      }
    } else if (w->handle_) {
      w->DestroyHandle();  // made again with this parent's window
    }
  } else {
    c->Invalidate();
  }
  if (c->Align() != TAlign::alNone) Realign();
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(c), 1);
}
// CM_CONTROLLISTCHANGE with 0 comes first, while the control is still a child. A graphic control's
// area is repainted; the parent skips laying out again while it is being destroyed.
void TWinControl::RemoveControl(TControl* c) {
  if (!c || c->parent_ != this) return;
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(c), 0);
  if (c == gMouseControl) gMouseControl = nullptr;
  if (auto* w = dynamic_cast<TWinControl*>(c)) {
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), w), tabList_.end());
  } else {
    c->Invalidate();
  }
  controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
  c->parent_ = nullptr;
  if (c->Align() != TAlign::alNone && !IsDestroying()) Realign();
}
// True for this control itself as well as any descendant.
bool TWinControl::ContainsControl(const TControl* c) const {
  for (; c; c = c->Parent())
    if (c == this) return true;
  return false;
}
// p is in this control's client coordinates. Searched topmost first; hidden controls never match,
// disabled ones only with allowDisabled, windowed ones only with allowWinControls.
TControl* TWinControl::ControlAtPos(POINT p, bool allowDisabled, bool allowWinControls) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    bool windowed = dynamic_cast<TWinControl*>(c) != nullptr;
    if (windowed && !allowWinControls) continue;
    if (!c->Visible() || (!c->Enabled() && !allowDisabled)) continue;
    RECT r = c->BoundsRect();
    if (::PtInRect(&r, p)) return c;
  }
  return nullptr;
}

// The control's index in its parent's tab list; -1 without a parent or when not listed.
int TWinControl::TabOrder() const {
  if (!parent_) return -1;
  auto& l = parent_->tabList_;
  auto it = std::find(l.begin(), l.end(), this);
  return it == l.end() ? -1 : static_cast<int>(it - l.begin());
}
// An order out of range puts the control last: with three others and order 7, it goes to index 3.
void TWinControl::SetTabOrder(int order) {
  if (!parent_) return;
  auto& l = parent_->tabList_;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
  if (order < 0 || order > static_cast<int>(l.size())) order = static_cast<int>(l.size());
  l.insert(l.begin() + order, this);
}
void TWinControl::SetTabStop(bool v) {
  if (v == tabStop_) return;
  tabStop_ = v;
  if (handle_) {
    LONG s = ::GetWindowLongW(handle_, GWL_STYLE);
    ::SetWindowLongW(handle_, GWL_STYLE, v ? (s | WS_TABSTOP) : (s & ~WS_TABSTOP));
  }
  Perform(CM_TABSTOPCHANGED);
}
// Depth first: each control followed by its own descendants in their tab order.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) const {
  for (TWinControl* w : tabList_) {
    list.push_back(w);
    w->GetTabOrderList(list);
  }
}
// Searches the flattened tab list cyclically from current; a current not in the list starts the
// search so that forward begins at index 0 and backward at the last. Stops on coming back to
// current; null when no control passes the tab-stop, parent and focus checks.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool forward, bool checkTabStop, bool checkParent) const {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  int n = static_cast<int>(list.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == current) start = i;
  if (start < 0) start = forward ? n - 1 : 0;
  int i = start;
  for (int k = 0; k < n; ++k) {
    i = forward ? (i + 1) % n : (i - 1 + n) % n;
    TWinControl* c = list[i];
    if (c == current) break;
    if ((!checkTabStop || c->TabStop()) && (!checkParent || c->Parent() == this) && c->CanFocus()) return c;
  }
  return nullptr;
}
void TWinControl::SelectNext(TWinControl* current, bool forward, bool checkTabStop) {
  if (TWinControl* c = FindNextControl(current, forward, checkTabStop, false)) c->SetFocus();
}

bool TWinControl::Focused() const { return handle_ && ::GetFocus() == handle_; }
// This control and every ancestor must be visible and enabled.
bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}
// Through the form's active control, so that the form keeps track; the form itself, or a control
// without a form, takes the focus directly.
void TWinControl::SetFocus() {
  if (TCustomForm* f = GetParentForm(this)) {
    if (f != this) f->SetActiveControl(this);
    else ::SetFocus(Handle());
  } else {
    ::SetFocus(Handle());
  }
}

// Nests: every DisableAlign needs its EnableAlign.
void TWinControl::DisableAlign() { ++alignDisabled_; }
// When the last disable is closed, alignment asked for meanwhile (csAlignmentNeeded) runs now.
void TWinControl::EnableAlign() {
  if (alignDisabled_ > 0 && --alignDisabled_ == 0 && (ControlState() & csAlignmentNeeded)) Realign();
}
// Deferred as csAlignmentNeeded while disabled or loading, and skipped while already aligning.
// aligning_ makes children's SetBounds leave their anchor rules and this parent alone. The counter
// and flag are restored before an exception goes on.
void TWinControl::Realign() {
  if (alignDisabled_ > 0 || IsLoading()) {
    IncludeControlState(csAlignmentNeeded);
    return;
  }
  if (aligning_) return;
  ExcludeControlState(csAlignmentNeeded);
  RECT r = ClientRect();
  DisableAlign();
  aligning_ = true;
  try {
    AlignControls(nullptr, r);
  } catch (...) {
    aligning_ = false;
    --alignDisabled_;
    throw;
  }
  aligning_ = false;
  --alignDisabled_;
}

// Aligned children take strips of rect in the order top, bottom, left, right, client. With a
// 300x200 client, a 30-high top control and a 50-wide left one, the top gets (0,0,300,30), the
// left (0,30,50,170), and a client control (50,30,250,170).
void TWinControl::AlignControls(TControl*, RECT& rect) {
  auto collect = [&](TAlign a) {
    std::vector<TControl*> l;
    for (TControl* c : controls_)
      if (c->Align() == a && c->Visible()) l.push_back(c);
    // Top controls ordered by their top, bottom ones by their bottom edge from lowest, left and
    // right likewise, so the one nearest the edge stays nearest; stable, so ties keep controls_
    // order.
    std::stable_sort(l.begin(), l.end(), [a](TControl* x, TControl* y) {
      switch (a) {
        case TAlign::alTop: return x->Top() < y->Top();
        case TAlign::alBottom: return x->Top() + x->Height() > y->Top() + y->Height();
        case TAlign::alLeft: return x->Left() < y->Left();
        case TAlign::alRight: return x->Left() + x->Width() > y->Left() + y->Width();
        default: return false;
      }
    });
    return l;
  };
  for (TControl* c : collect(TAlign::alTop)) {
    c->SetAlignedBounds(rect.left, rect.top, rect.right - rect.left, c->Height());
    rect.top += c->Height();
  }
  for (TControl* c : collect(TAlign::alBottom)) {
    c->SetAlignedBounds(rect.left, rect.bottom - c->Height(), rect.right - rect.left, c->Height());
    rect.bottom -= c->Height();
  }
  for (TControl* c : collect(TAlign::alLeft)) {
    c->SetAlignedBounds(rect.left, rect.top, c->Width(), rect.bottom - rect.top);
    rect.left += c->Width();
  }
  for (TControl* c : collect(TAlign::alRight)) {
    c->SetAlignedBounds(rect.right - c->Width(), rect.top, c->Width(), rect.bottom - rect.top);
    rect.right -= c->Width();
  }
  for (TControl* c : collect(TAlign::alClient))
    c->SetAlignedBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);

  // anchors of the free controls follow the client size
  RECT cr = ClientRect();
  int cw = cr.right - cr.left, ch = cr.bottom - cr.top;
  for (TControl* c : controls_) {
    // Skipped for aligned controls, controls without a rule, and plain left-and-top anchoring,
    // which never moves.
    if (c->Align() != TAlign::alNone || !c->anchorValid_ || c->Anchors() == (akLeft | akTop)) continue;
    TAnchors a = c->Anchors();
    const RECT& b = c->anchorBounds_;
    int dw = cw - c->anchorParent_.cx, dh = ch - c->anchorParent_.cy;
    int l = b.left, t = b.top, w = b.right - b.left, h = b.bottom - b.top;
    // dw is the parent's growth since the rule. Anchored right only, a rule left of 150 in a
    // parent grown from 200 to 260 becomes 210; with neither left nor right the control moves by
    // half, 30, and stays centred.
    if ((a & akLeft) && (a & akRight)) w += dw;
    else if (a & akRight) l += dw;
    else if (!(a & akLeft)) l += dw / 2;
    if ((a & akTop) && (a & akBottom)) h += dh;
    else if (a & akBottom) t += dh;
    else if (!(a & akTop)) t += dh / 2;
    // A parent shrunk below the rule clamps the size at 0.
    c->SetAlignedBounds(l, t, w < 0 ? 0 : w, h < 0 ? 0 : h);
  }
}

// With a window the bounds fields are not set here; they follow from the window's answer.
void TWinControl::ApplyBounds(int left, int top, int width, int height) {
  if (handle_) {
    // the window answers with WM_WINDOWPOSCHANGED, which reads the bounds back
    ::SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  TControl::ApplyBounds(left, top, width, height);
}
void TWinControl::SizeChanged() {
  // the children are laid out first, so that OnResize sees them at the new size
  Realign();
  Resize();
}
// The window's screen rectangle, mapped into the parent's client coordinates for a child window,
// becomes the bounds; a minimized window keeps the bounds it had.
void TWinControl::UpdateBounds() {
  if (!handle_) return;
  RECT r;
  ::GetWindowRect(handle_, &r);
  if (::IsIconic(handle_)) return;
  HWND parentWnd = ::GetParent(handle_);
  if ((::GetWindowLongW(handle_, GWL_STYLE) & WS_CHILD) && parentWnd) ::MapWindowPoints(nullptr, parentWnd, reinterpret_cast<POINT*>(&r), 2);
  TControl::ApplyBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Without a window a windowed control does not show; IsWindowVisible also takes the parent windows
// into account.
bool TWinControl::Showing() const {
  if (handle_) return ::IsWindowVisible(handle_) != FALSE;
  return false;
}
void TWinControl::Invalidate() {
  if (handle_) ::InvalidateRect(handle_, nullptr, !(controlStyle_ & csOpaque));
}
// Reads the window's text, with room for the terminator, and cuts the string to the count copied.
std::wstring TWinControl::GetText() const {
  if (!handle_) return text_;
  int n = static_cast<int>(::SendMessageW(handle_, WM_GETTEXTLENGTH, 0, 0));
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = static_cast<int>(::SendMessageW(handle_, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data())));
  s.resize(n > 0 ? n : 0);
  return s;
}
// Without a window the text is kept in the object; with one it goes to the window, and an
// unchanged text sends nothing.
void TWinControl::SetText(const std::wstring& s) {
  if (!handle_) {
    TControl::SetText(s);
    return;
  }
  if (s == GetText()) return;
  ::SendMessageW(handle_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.c_str()));
  Perform(CM_TEXTCHANGED);
}
// The window's client area, or the control's size while it has no window or is minimized.
RECT TWinControl::ClientRect() const {
  if (handle_ && !::IsIconic(handle_)) {
    RECT r;
    ::GetClientRect(handle_, &r);
    return r;
  }
  return TControl::ClientRect();
}
// Makes the window if needed and gives the screen point of its client area's 0,0.
POINT TWinControl::ClientOrigin() const {
  HWND h = const_cast<TWinControl*>(this)->Handle();
  POINT p{0, 0};
  ::ClientToScreen(h, &p);
  return p;
}
void TWinControl::BringToFront() {
  TControl::BringToFront();
  if (handle_) ::SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}
void TWinControl::SendToBack() {
  TControl::SendToBack();
  if (handle_) ::SetWindowPos(handle_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}
void TWinControl::SetParentBackground(bool v) {
  if (v == ParentBackground()) return;
  if (v) controlStyle_ |= csParentBackground;
  else controlStyle_ &= ~csParentBackground;
  Invalidate();
}

// The brush takes the control's color again on demand when they differ.
HBRUSH TWinControl::BackgroundBrush() {
  if (brush_.Color() != Color()) brush_.SetColor(Color());
  return brush_.Handle();
}

// Default painting through the window procedure, with the DC in WPARAM.
void TWinControl::PaintWindow(HDC dc) {
  TMessage m{WM_PAINT, reinterpret_cast<WPARAM>(dc), 0, 0};
  DefaultHandler(m);
}
// The control's own painting, then its graphic children over it.
void TWinControl::PaintHandler(HDC dc) {
  PaintWindow(dc);
  PaintControls(dc, nullptr);
}
// Paints the visible graphic children, in controls_ order, from first onwards (all when null). A
// child whose rectangle misses a non-empty clip box is skipped. The origin moves to the child's
// top left and the clip to its size, so the child paints in its own coordinates; SaveDC and
// RestoreDC undo both.
void TWinControl::PaintControls(HDC dc, TControl* first) {
  bool started = first == nullptr;
  for (TControl* c : controls_) {
    if (!started) {
      if (c != first) continue;
      started = true;
    }
    if (dynamic_cast<TWinControl*>(c) || !c->Visible()) continue;
    RECT r = c->BoundsRect(), clip, inter;
    if (::GetClipBox(dc, &clip) != NULLREGION && !::IntersectRect(&inter, &r, &clip)) continue;
    int saved = ::SaveDC(dc);
    POINT org;
    ::GetViewportOrgEx(dc, &org);
    ::SetViewportOrgEx(dc, org.x + c->Left(), org.y + c->Top(), nullptr);
    ::IntersectClipRect(dc, 0, 0, c->Width(), c->Height());
    c->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    ::RestoreDC(dc, saved);
  }
}
// Paints this control and its windowed descendants into dc at x,y: background, then WM_PAINT with
// the DC (the PaintHandler path), then each visible windowed child at its offset.
void TWinControl::PaintTo(HDC dc, int x, int y) {
  HandleNeeded();
  int saved = ::SaveDC(dc);
  POINT org;
  ::GetViewportOrgEx(dc, &org);
  ::SetViewportOrgEx(dc, org.x + x, org.y + y, nullptr);
  ::IntersectClipRect(dc, 0, 0, Width(), Height());
  Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dc));
  Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  ::RestoreDC(dc, saved);
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c))
      if (w->Visible()) w->PaintTo(dc, x + w->Left(), y + w->Top());
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}
// A form with KeyPreview sees the key first; true when the form took it or the handler zeroed the
// key. The handler may change the key, which the caller writes back into the message.
bool TWinControl::DoKeyDown(WORD& key, TShiftState shift) {
  TCustomForm* f = GetParentForm(this);
  if (f && f != this && f->KeyPreview() && f->DoKeyDown(key, shift)) return true;
  if (OnKeyDown) OnKeyDown(this, key, shift);
  return key == 0;
}
bool TWinControl::DoKeyUp(WORD& key, TShiftState shift) {
  TCustomForm* f = GetParentForm(this);
  if (f && f != this && f->KeyPreview() && f->DoKeyUp(key, shift)) return true;
  if (OnKeyUp) OnKeyUp(this, key, shift);
  return key == 0;
}
bool TWinControl::DoKeyPress(wchar_t& key) {
  TCustomForm* f = GetParentForm(this);
  if (f && f != this && f->KeyPreview() && f->DoKeyPress(key)) return true;
  if (OnKeyPress) OnKeyPress(this, key);
  return key == 0;
}

// A child's notification is sent to the child as CN_BASE plus the message, so that the child
// control handles its own; false for a window of no control here, or this control's own.
bool TWinControl::ReflectToChild(HWND child, TMessage& m) {
  TWinControl* c = FindControl(child);
  if (!c || c == this) return false;
  m.Result = c->Perform(CN_BASE + m.Msg, m.WParam, m.LParam);
  return true;
}

// The old control is told it was left before the new one is told it was entered; the application
// learns of the change first.
void TWinControl::SetMouseControl(TControl* c) {
  if (c == gMouseControl) return;
  TControl* old = gMouseControl;
  gMouseControl = c;
  Application()->HintMouseMessage(c);
  if (old) old->Perform(CM_MOUSELEAVE);
  if (c) c->Perform(CM_MOUSEENTER);
}

// While this window holds the capture for a graphic child, that child gets every mouse message;
// otherwise the enabled, visible graphic child under the point. The point is moved into the
// target's coordinates. A mouse move also starts leave tracking once, until WM_MOUSELEAVE resets
// the flag. With no target this control handles the message itself.
void TWinControl::RouteMouse(TMessage& m) {
  POINT p{GET_X_LPARAM_(m.LParam), GET_Y_LPARAM_(m.LParam)};
  TControl* target = nullptr;
  TControl* cap = gCaptureControl;
  if (cap && cap->Parent() == this && !dynamic_cast<TWinControl*>(cap) && ::GetCapture() == handle_) target = cap;
  else target = ControlAtPos(p, false);
  if (m.Msg == WM_MOUSEMOVE) {
    SetMouseControl(target ? target : this);
    if (!trackingLeave_) {
      TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, handle_, 0};
      trackingLeave_ = ::TrackMouseEvent(&t) != FALSE;
    }
  }
  if (target) {
    TMessage cm{m.Msg, m.WParam, MAKELPARAM(p.x - target->Left(), p.y - target->Top()), 0};
    target->WindowProc(cm);
    m.Result = cm.Result;
    return;
  }
  TControl::WndProc(m);
}

void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      if (handle_) {
        auto alive = AliveToken();
        RouteMouse(m);
        if (*alive && handle_) DefaultHandler(m);  // a click handler may have freed the control
        return;
      }
      break;
    case WM_CONTEXTMENU:
      // An lParam of -1 comes from the keyboard and goes on to this control; otherwise a graphic
      // child under the point gets it first.
      if (handle_ && m.LParam != -1) {
        POINT p{GET_X_LPARAM_(m.LParam), GET_Y_LPARAM_(m.LParam)};
        ::ScreenToClient(handle_, &p);
        if (TControl* c = ControlAtPos(p, false)) {
          c->WindowProc(m);
          if (m.Result) return;
        }
      }
      break;
    // The mouse left the window: a control under it (this one or a graphic child) is told it was
    // left.
    case WM_MOUSELEAVE:
      trackingLeave_ = false;
      if (gMouseControl && (gMouseControl == this || gMouseControl->Parent() == this)) SetMouseControl(nullptr);
      DefaultHandler(m);
      return;
    // A screen-wide cursor other than crDefault overrides everything. In the client area the
    // graphic child under the mouse picks the cursor, its crDefault falling back to this
    // control's; still crDefault, the default handling sets it.
    case WM_SETCURSOR:
      if (Screen()->Cursor() != crDefault) {
        ::SetCursor(Screen()->Cursors(Screen()->Cursor()));
        m.Result = 1;
        return;
      }
      if (reinterpret_cast<HWND>(m.WParam) == handle_ && LOWORD(m.LParam) == HTCLIENT) {
        POINT p;
        ::GetCursorPos(&p);
        ::ScreenToClient(handle_, &p);
        TControl* c = ControlAtPos(p, false);
        TCursor cur = c ? c->Cursor() : Cursor();
        if (cur == crDefault && c) cur = Cursor();
        if (cur != crDefault) {
          ::SetCursor(Screen()->Cursors(cur));
          m.Result = 1;
          return;
        }
      }
      break;
    case WM_PAINT: {
      // A DC in WPARAM means a paint asked for by code (PaintControls, PaintTo), outside
      // BeginPaint.
      HDC dc = reinterpret_cast<HDC>(m.WParam);
      if (dc) {
        PaintHandler(dc);
        return;
      }
      bool hasGraphic = std::any_of(controls_.begin(), controls_.end(), [](TControl* c) { return !dynamic_cast<TWinControl*>(c); });
      if (defWndProc_ != ::DefWindowProcW && !hasGraphic && !doubleBuffered_) break;  // a system control paints itself
      PAINTSTRUCT ps;
      HDC pdc = ::BeginPaint(handle_, &ps);
      // Double buffered: erase and paint into a bitmap of the client size (at least 1x1), then one
      // blit, so the screen sees no intermediate state.
      if (doubleBuffered_) {
        RECT cr;
        ::GetClientRect(handle_, &cr);
        TMemDCOwner mem(::CreateCompatibleDC(pdc));
        TBitmapOwner bmp(::CreateCompatibleBitmap(pdc, cr.right > 0 ? cr.right : 1, cr.bottom > 0 ? cr.bottom : 1));
        {
          // The bitmap is selected out again at the end of this block, before the bitmap and the
          // memory DC are destroyed.
          TSelectObject sel(mem.Get(), bmp.Get());
          Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem.Get()), reinterpret_cast<LPARAM>(mem.Get()));
          PaintHandler(mem.Get());
          ::BitBlt(pdc, 0, 0, cr.right, cr.bottom, mem.Get(), 0, 0, SRCCOPY);
        }
      } else {
        PaintHandler(pdc);
      }
      ::EndPaint(handle_, &ps);
      return;
    }
    case WM_ERASEBKGND:
      // Windows of this library's own classes fill their client area with the background brush and
      // answer 1; system controls erase as their class does.
      if (defWndProc_ == ::DefWindowProcW) {
        RECT r;
        ::GetClientRect(handle_, &r);
        if (HBRUSH b = BackgroundBrush()) ::FillRect(reinterpret_cast<HDC>(m.WParam), &r, b);
        m.Result = 1;
        return;
      }
      break;
    case WM_COMMAND:
      // An lParam names the control that sent the command; 0 means a menu or an accelerator.
      if (m.LParam && ReflectToChild(reinterpret_cast<HWND>(m.LParam), m)) return;
      if (!m.LParam && MenuMessageHandler && MenuMessageHandler(this, m)) return;
      break;
    case WM_INITMENUPOPUP:
    case WM_MENUSELECT:
    case WM_MENUCHAR:
      if (MenuMessageHandler && MenuMessageHandler(this, m)) return;
      break;
    case WM_SYSCHAR:
      // Alt+key: the form's controls (accelerators) first, then the window's menu
      if (TCustomForm* f = GetParentForm(this))
        if (f->Perform(CM_DIALOGCHAR, m.WParam, m.LParam)) {
          m.Result = 0;
          return;
        }
      break;
    case WM_NOTIFY:
      if (m.LParam && ReflectToChild(reinterpret_cast<NMHDR*>(m.LParam)->hwndFrom, m)) return;
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CHARTOITEM:
    case WM_VKEYTOITEM:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      if (m.LParam && ReflectToChild(reinterpret_cast<HWND>(m.LParam), m)) return;
      break;
    // Owner-drawn controls draw their own items through reflection; menu items go to the menu
    // handler.
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
      if (d && d->CtlType != ODT_MENU && ReflectToChild(d->hwndItem, m)) return;
      if (d && d->CtlType == ODT_MENU && MenuMessageHandler && MenuMessageHandler(this, m)) return;
      break;
    }
    case WM_COMPAREITEM: {
      auto* d = reinterpret_cast<COMPAREITEMSTRUCT*>(m.LParam);
      if (d && ReflectToChild(d->hwndItem, m)) return;
      break;
    }
    case WM_DELETEITEM: {
      auto* d = reinterpret_cast<DELETEITEMSTRUCT*>(m.LParam);
      if (d && ReflectToChild(d->hwndItem, m)) return;
      break;
    }
    // No window handle comes with it: the windowed child is found by the control id it was made
    // with.
    case WM_MEASUREITEM: {
      auto* d = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
      if (d && d->CtlType != ODT_MENU)
        for (TControl* c : controls_)
          if (auto* w = dynamic_cast<TWinControl*>(c))
            if (w->id_ == static_cast<int>(d->CtlID) && w->handle_ && ReflectToChild(w->handle_, m)) return;
      if (d && d->CtlType == ODT_MENU && MenuMessageHandler && MenuMessageHandler(this, m)) return;
      break;
    }
    // A reflected color request: the text in the font's color on the control's background, and the
    // background brush as result.
    case CN_CTLCOLORMSGBOX:
    case CN_CTLCOLOREDIT:
    case CN_CTLCOLORLISTBOX:
    case CN_CTLCOLORBTN:
    case CN_CTLCOLORDLG:
    case CN_CTLCOLORSCROLLBAR:
    case CN_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(m.WParam);
      ::SetTextColor(dc, ColorToRGB(Font()->Color()));
      ::SetBkColor(dc, ColorToRGB(Color()));
      m.Result = reinterpret_cast<LRESULT>(BackgroundBrush());
      return;
    }
    // Existing behaviour is kept after the bounds are read: default handling sends WM_SIZE and
    // WM_MOVE.
    case WM_WINDOWPOSCHANGED:
      // the bounds are current before the default handling sends WM_SIZE and WM_MOVE, so that
      // every size handler and OnResize reads the new size
      UpdateBounds();
      DefaultHandler(m);
      return;
    case WM_SIZE:
      // a WM_SIZE that came without WM_WINDOWPOSCHANGED (a first show, say)
      UpdateBounds();
      DefaultHandler(m);
      return;
    case WM_SETFOCUS:
      // The form learns which control took the focus before default handling.
      if (TCustomForm* f = GetParentForm(this)) f->FocusControlChanged(this);
      DefaultHandler(m);
      return;
    case CM_ENTER:
      DoEnter();
      return;
    case CM_EXIT:
      DoExit();
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      WORD key = static_cast<WORD>(m.WParam);
      // The handler's changed key goes on to default handling.
      if (DoKeyDown(key, KeyDataToShiftState(m.LParam))) return;
      m.WParam = key;
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      WORD key = static_cast<WORD>(m.WParam);
      if (DoKeyUp(key, KeyDataToShiftState(m.LParam))) return;
      m.WParam = key;
      break;
    }
    case WM_CHAR: {
      wchar_t key = static_cast<wchar_t>(m.WParam);
      if (DoKeyPress(key)) return;
      m.WParam = key;
      break;
    }
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN: {
      // dialog keys the control does not want go to its form
      WORD key = static_cast<WORD>(m.WParam);
      bool dialogKey = key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE || key == VK_LEFT || key == VK_RIGHT ||
                       key == VK_UP || key == VK_DOWN || key == VK_CANCEL;
      auto wants = [&](UINT code) {
        return (code & DLGC_WANTALLKEYS) || (key == VK_TAB && (code & DLGC_WANTTAB)) ||
               ((key >= VK_LEFT && key <= VK_DOWN) && (code & DLGC_WANTARROWS));
      };
      // A result of 1 means the form took the key, 0 that it goes on to the control.
      bool wanted = !dialogKey;
      if (!wanted && handle_) wanted = wants(static_cast<UINT>(::SendMessageW(handle_, WM_GETDLGCODE, m.WParam, 0)));
      if (!wanted && handle_) {
        // Asked again with the key's message: some controls want a key only in a state of theirs (a
        // dropped-down combo box takes Enter and Escape, answering DLGC_WANTMESSAGE). Not asked so
        // first: an edit asked with a message takes itself for a dialog's and, multi-line, closes
        // its parent on Escape.
        MSG msg{handle_, m.Msg - CN_BASE, m.WParam, m.LParam, static_cast<DWORD>(::GetMessageTime()), {}};
        // The message's screen position packs two signed 16-bit coordinates.
        const DWORD pos = ::GetMessagePos();
        msg.pt = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
        wanted = wants(static_cast<UINT>(::SendMessageW(handle_, WM_GETDLGCODE, m.WParam, reinterpret_cast<LPARAM>(&msg))));
      }
      if (!wanted)
        if (TCustomForm* f = GetParentForm(this))
          if (f->Perform(CM_DIALOGKEY, m.WParam, m.LParam)) {
            m.Result = 1;
            return;
          }
      m.Result = 0;
      return;
    }
    case CM_VISIBLECHANGED:
      // Shown without activating, so showing a control takes no focus.
      if (handle_) ::ShowWindow(handle_, Visible() ? SW_SHOWNA : SW_HIDE);
      return;
    case CM_ENABLEDCHANGED:
      if (handle_) ::EnableWindow(handle_, Enabled());
      return;
    case CM_COLORCHANGED:
      // The children following this color copy it; the loop runs over a copy, as their handlers
      // may change the list.
      brush_.SetColor(Color());
      Invalidate();
      for (TControl* c : std::vector<TControl*>(controls_)) c->Perform(CM_PARENTCOLORCHANGED);
      return;
    case CM_FONTCHANGED:
      // Only windows of system classes are told of the font; this library's own classes paint with
      // it directly.
      if (handle_ && defWndProc_ != ::DefWindowProcW)
        ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(Font()->Handle()), TRUE);
      Invalidate();
      for (TControl* c : std::vector<TControl*>(controls_)) c->Perform(CM_PARENTFONTCHANGED);
      return;
    case CM_FOCUSCHANGED:
      for (TControl* c : std::vector<TControl*>(controls_)) c->Perform(m.Msg, m.WParam, m.LParam);
      return;
    case CM_DIALOGCHAR:
    case CM_DIALOGKEY:
      // containers ask their children (accelerators, default and cancel buttons)
      for (TControl* c : std::vector<TControl*>(controls_))
        if ((m.Result = c->Perform(m.Msg, m.WParam, m.LParam)) != 0) return;
      m.Result = 0;
      return;
    case CM_RECREATEWND: {
      // The new window gets the focus back when the old one had it.
      bool focused = Focused();
      DestroyHandle();
      HandleNeeded();
      if (focused) ::SetFocus(handle_);
      return;
    }
    // The last message of the window: default handling first, then the mouse record and the
    // property go.
    case WM_NCDESTROY:
      DefaultHandler(m);
      if (gMouseControl && (gMouseControl == this || gMouseControl->Parent() == this)) gMouseControl = nullptr;
      DetachHandle();
      return;
    default:
      break;
  }
  TControl::WndProc(m);
}

// Messages go to the class's default procedure; without a window nothing is done and the result
// stays.
void TWinControl::DefaultHandler(TMessage& m) {
  if (!handle_) return;
  m.Result = ::CallWindowProcW(defWndProc_ ? defWndProc_ : ::DefWindowProcW, handle_, m.Msg, m.WParam, m.LParam);
}

// Alignment asked for during loading runs now.
void TWinControl::Loaded() {
  TControl::Loaded();
  if (ControlState() & csAlignmentNeeded) Realign();
}

// ---- TGraphicControl, TCustomControl ----------------------------------------------------------
TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), canvas_(std::make_unique<TControlCanvas>(this)) {}
TGraphicControl::~TGraphicControl() = default;
TCanvas* TGraphicControl::Canvas() const { return canvas_.get(); }
// A graphic control paints only when WM_PAINT carries a DC; the canvas is bound to that DC during
// Paint. WM_PAINT without a DC does nothing.
void TGraphicControl::WndProc(TMessage& m) {
  if (m.Msg == WM_PAINT) {
    HDC dc = reinterpret_cast<HDC>(m.WParam);
    if (dc) {
      TCanvasBinding bind(canvas_.get(), dc);
      Paint();
    }
    return;
  }
  TControl::WndProc(m);
}

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TControlCanvas>(this)) {}
TCustomControl::~TCustomControl() {
  // the window may still paint during the base destructor's DestroyHandle
  if (HandleAllocated()) DestroyHandle();
}
TCanvas* TCustomControl::Canvas() const { return canvas_.get(); }
// The canvas is bound to the paint DC while Paint runs.
void TCustomControl::PaintWindow(HDC dc) {
  TCanvasBinding bind(canvas_.get(), dc);
  Paint();
}

TControlCanvas::~TControlCanvas() { FreeWindowDC(); }
// A DC comes from the control's own window or its parent's; for a graphic control the origin moves
// to its top left and the clip to its size. The canvas is listed in gCanvasesWithDC, so the DC is
// released after the current message.
void TControlCanvas::CreateHandle() {
  TWinControl* w = dynamic_cast<TWinControl*>(control_);
  HWND wnd = w ? w->Handle() : (control_->Parent() ? control_->Parent()->Handle() : nullptr);
  if (!wnd) return;
  HDC dc = ::GetDCEx(wnd, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS);
  if (!dc) return;
  if (!w) {
    ::SetViewportOrgEx(dc, control_->Left(), control_->Top(), nullptr);
    ::IntersectClipRect(dc, 0, 0, control_->Width(), control_->Height());
  }
  dcWindow_ = wnd;
  ownsDC_ = true;
  dc_ = dc;
  gCanvasesWithDC.push_back(this);
}
void TControlCanvas::FreeHandle() { FreeWindowDC(); }
// Only a DC this canvas took is released; it also comes off the global list.
void TControlCanvas::FreeWindowDC() {
  if (!ownsDC_) return;
  HDC dc = dc_;
  dc_ = nullptr;
  ownsDC_ = false;
  ::ReleaseDC(dcWindow_, dc);
  dcWindow_ = nullptr;
  gCanvasesWithDC.erase(std::remove(gCanvasesWithDC.begin(), gCanvasesWithDC.end(), this), gCanvasesWithDC.end());
}

}  // namespace kivo
