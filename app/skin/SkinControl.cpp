/*
 * Attaches a skinner to a framework control or to a bare window by replacing its message
 * procedure, so that every message passes through MessageHook before and after the control's own
 * handling. AttachControl swaps the control's WindowProc member, while AttachWindow subclasses the
 * HWND through an object instance. MessageHook lets BeforeMessage answer or consume some messages
 * and forwards the rest through CallPrevious. AfterMessage then repaints or draws the frame. A
 * shared alive_ flag tells the hook whether the skinner was freed during the forwarded call.
 * Helpers for reading and writing published properties by name, fetching window text and copying
 * bitmaps follow.
 */
#include "SkinControl.h"

#include "SysUtils.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TSkinControl)

TSkinControl::TSkinControl(TComponent* owner) : TComponent(owner) {}

// The alive flag is cleared first so that any MessageHook still on the stack skips AfterMessage.
// Form is nulled before RemoveSkinner so that a re-entrant call sees no host.
TSkinControl::~TSkinControl() {
  *alive_ = false;
  UnhookControl();
  UnhookWindow();
  if (Form) {
    TSkinnerHost* form = Form;
    Form = nullptr;
    form->RemoveSkinner(this);
  }
}

bool TSkinControl::ControlDying() const { return Control && Control->IsDestroying(); }

void TSkinControl::HookControl() {
  // Returning when a procedure is already saved keeps a second call from saving the hook itself as
  // the previous procedure.
  if (!Control || SavedWindowProc) return;
  SavedWindowProc = Control->WindowProc;
  // The lambda captures this, so the hook must be removed before the skinner is freed, as the
  // destructor does.
  Control->WindowProc = [this](TMessage& m) { MessageHook(m); };
}

void TSkinControl::UnhookControl() {
  if (!SavedWindowProc) return;
  // A control being destroyed frees its skinner after its own members are gone: leave it alone.
  if (Control && !Control->IsDestroying()) Control->WindowProc = SavedWindowProc;
  SavedWindowProc = nullptr;
}

void TSkinControl::HookWindow() {
  // A non-null ObjectInstance means the window is already subclassed.
  if (!Handle || ObjectInstance) return;
  ObjectInstance = MakeObjectInstance([this](TMessage& m) { MessageHook(m); });
  // The W or A variant is chosen to match the window's own character set, so messages reach it
  // untranslated.
  if (Unicode) {
    OldWndProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(Handle, GWLP_WNDPROC));
    ::SetWindowLongPtrW(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ObjectInstance));
  } else {
    OldWndProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(Handle, GWLP_WNDPROC));
    ::SetWindowLongPtrA(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ObjectInstance));
  }
}

void TSkinControl::UnhookWindow() {
  if (!ObjectInstance) return;
  // The window may already be gone; the old procedure is restored only if it still exists, but the
  // instance is freed either way.
  if (Handle && ::IsWindow(Handle)) {
    if (Unicode)
      ::SetWindowLongPtrW(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OldWndProc));
    else
      ::SetWindowLongPtrA(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OldWndProc));
  }
  FreeObjectInstance(ObjectInstance);
  ObjectInstance = nullptr;
}

void TSkinControl::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool recolor, TCanvas* canvas) {
  // Repeated calls are ignored once attached. The control is the owner when that is a TControl,
  // and only windowed controls supply a handle.
  if (Attached) return;
  Recolor = recolor ? 1 : 0;
  SkinData = skinData;
  Form = form;
  Canvas = canvas;
  Control = dynamic_cast<TControl*>(Owner());
  if (auto* wc = dynamic_cast<TWinControl*>(Control)) Handle = wc->Handle();
  Unicode = Handle && ::IsWindowUnicode(Handle) ? 1 : 0;
  HookControl();
  if (Form) Form->AddSkinner(this);
  // The parent background is switched off before the colour is saved and replaced with the skin's
  // face colour. Mode becomes 1 only when ParentBackground had been on.
  if (Recolor && Control) {
    SwitchParentBackground(true);
    SavedColor = Control->Color();
    Control->SetColor(FaceColor());
    if (ParentBackgroundWasOn) Mode = 1;
  }
  if (Control) Control->Invalidate();
  Attached = 1;
  State = kSkinnerAttached;
}

// Used for bare windows: Recolor stays as it was and Attached is not checked, so each call adds
// the skinner to the host again.
void TSkinControl::AttachWindow(HWND handle, TSkinData* skinData, TSkinnerHost* form, TCanvas* canvas) {
  SkinData = skinData;
  Canvas = canvas;
  Form = form;
  Handle = handle;
  IsEnabled = 1;
  Mode = 0;
  if (Form) Form->AddSkinner(this);
  Unicode = handle && ::IsWindowUnicode(handle) ? 1 : 0;
  Text = WindowTextOf(handle);
  HookWindow();
  if (Handle) ::InvalidateRect(Handle, nullptr, TRUE);
  Attached = 1;
  State = kSkinnerAttached;
}

void TSkinControl::Restore() {
  // A control that is being destroyed is left untouched; otherwise ParentBackground and the saved
  // colour are put back.
  if (Recolor && Control && !Control->IsDestroying()) {
    SwitchParentBackground(false);
    Control->SetColor(SavedColor);
  }
}

void TSkinControl::SkinChanged() {
  if (Recolor && Control) Control->SetColor(FaceColor());
  Repaint();
}

void TSkinControl::MessageHook(TMessage& m) {
  // The private enable message is consumed here: a positive WParam enables the skinner and
  // repaints, and zero or negative disables it.
  if (m.Msg == kSkinMsgEnable) {
    Enabled = m.WParam > 0 ? 1 : 0;
    if (Enabled) Repaint();
    return;
  }
  // A disabled skinner passes every message straight through.
  if (!Enabled) {
    CallPrevious(m);
    return;
  }
  // The local copy keeps the shared flag alive even if this object is freed during CallPrevious.
  auto alive = alive_;
  // False means BeforeMessage has already forwarded or answered the message.
  if (!BeforeMessage(m)) return;
  CallPrevious(m);
  // the control's own handling may have freed this skinner
  if (*alive) AfterMessage(m);
}

void TSkinControl::CallPrevious(TMessage& m) {
  // The order is the control's saved WindowProc, then the subclassed window's old procedure, then
  // the default procedure. The copy is taken because the call may unhook and clear
  // SavedWindowProc.
  if (SavedWindowProc) {
    TWndMethod previous = SavedWindowProc;  // the call may unhook
    previous(m);
  } else if (OldWndProc) {
    m.Result = Unicode ? ::CallWindowProcW(OldWndProc, Handle, m.Msg, m.WParam, m.LParam)
                       : ::CallWindowProcA(OldWndProc, Handle, m.Msg, m.WParam, m.LParam);
  } else if (Handle) {
    m.Result = ::DefWindowProcW(Handle, m.Msg, m.WParam, m.LParam);
  }
}

bool TSkinControl::BeforeMessage(TMessage& m) {
  switch (m.Msg) {
    // The message is forwarded first so the window finishes its destruction. Afterwards the
    // skinner disables itself and restores the colours. Returning false keeps MessageHook from
    // forwarding it a second time.
    case WM_NCDESTROY: {
      auto alive = alive_;
      CallPrevious(m);
      if (!*alive) return false;
      Enabled = 0;
      State = kSkinnerWindowGone;
      Restore();
      return false;
    }
    // Answers the private query with 1 so that other code can tell the window is skinned.
    case kSkinMsgIsSkinned:
      m.Result = 1;
      return false;
    default:
      return true;
  }
}

void TSkinControl::AfterMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case CM_ENABLEDCHANGED:
    case WM_UPDATEUISTATE:  // focus cues shown or hidden (the system control may have drawn itself)
      Repaint();
      break;
    // WParam may carry a device context; zero makes PaintFrame take the window DC.
    case WM_PAINT:
      PaintFrame(reinterpret_cast<HDC>(m.WParam));
      break;
    default:
      break;
  }
}

// WindowRect keeps screen coordinates, while r is shifted to the window's own origin: a window at
// (100,50)-(300,150) draws into (0,0)-(200,100).
void TSkinControl::PaintFrame(HDC dc) {
  RECT r;
  if (!Handle || !::GetWindowRect(Handle, &r)) return;
  WindowRect = r;
  ::OffsetRect(&r, -r.left, -r.top);
  try {
    if (dc) {
      Draw(dc, r);
    } else {
      HDC windowDC = ::GetWindowDC(Handle);
      if (!windowDC) return;
      // The guard releases the window DC even when Draw throws.
      struct TRelease {
        HWND wnd;
        HDC dc;
        ~TRelease() { ::ReleaseDC(wnd, dc); }
      } release{Handle, windowDC};
      Draw(windowDC, r);
    }
  } catch (const std::exception&) {
    // a broken skin object never stops the control's messages
  }
}

// The base skinner draws nothing; the drawing comes from overrides of Draw.
void TSkinControl::Draw(HDC, const RECT&) {}

void TSkinControl::Repaint() {
  // An explicit repaint target is preferred; otherwise the window is invalidated and painted at
  // once with UpdateWindow.
  if (RepaintTarget) {
    RepaintTarget->Invalidate();
  } else if (Handle) {
    ::InvalidateRect(Handle, nullptr, TRUE);
    ::UpdateWindow(Handle);
  }
}

void TSkinControl::MouseLeave() {
  if (Handle) ::SendMessageW(Handle, CM_MOUSELEAVE, 0, 0);
}

void TSkinControl::SwitchParentBackground(bool on) {
  // Nothing happens without skin data, when the xoParentBackGround option is set, or when the
  // control has no ParentBackground property.
  if (!SkinData || (SkinData->Options() & SkinBit(xoParentBackGround)) || !Control) return;
  if (!HasProp(Control, L"ParentBackground")) return;
  if (on) {
    // The enum text is compared case-insensitively with "true", and the property is switched off
    // only when it was on. Switching back on later is done only when this recorded it on.
    ParentBackgroundWasOn = LowerCase(GetEnumPropByName(Control, L"ParentBackground")) == L"true" ? 1 : 0;
    if (ParentBackgroundWasOn) SetPropByName(Control, L"ParentBackground", L"False");
  } else if (ParentBackgroundWasOn) {
    SetPropByName(Control, L"ParentBackground", L"True");
  }
}

TColor TSkinControl::ParentColor(TColor def) const {
  // Falls back to def unless the parent has an integer Color property.
  if (!Control) return def;
  TWinControl* parent = Control->Parent();
  if (!parent) return def;
  const TPropInfo* p = GetPropInfo(parent, L"Color");
  if (!p || p->Kind != TTypeKind::tkInteger) return def;
  return static_cast<TColor>(GetOrdProp(parent, L"Color"));
}

void TSkinControl::ForwardMouseDown(const TMessage& m) {
  if (!Control || !Control->OnMouseDown) return;
  // Coordinates are read as signed 16-bit values so that positions left of or above the control
  // stay negative.
  POINT p{static_cast<short>(LOWORD(m.LParam)), static_cast<short>(HIWORD(m.LParam))};
  // A control wider or taller than 0x8000 pixels cannot be addressed by 16-bit coordinates, so the
  // cursor position is converted instead.
  if (Control->Width() > 0x8000 || Control->Height() > 0x8000) {
    ::GetCursorPos(&p);
    p = Control->ScreenToClient(p);
  }
  // The button is always reported as the left one.
  Control->OnMouseDown(Control, TMouseButton::mbLeft, KeysToShiftState(m.WParam), p.x, p.y);
}

LONG_PTR TSkinControl::WindowLong(HWND wnd, int index) const {
  return Unicode ? ::GetWindowLongPtrW(wnd, index) : ::GetWindowLongPtrA(wnd, index);
}

TColor TSkinControl::FaceColor() const { return SkinData ? SkinData->Color(scButtonFace) : clBtnFace; }

// ---- property access by name -------------------------------------------------------------------

bool HasProp(const TObject* obj, std::wstring_view name) { return obj && GetPropInfo(obj, name) != nullptr; }

// Returns -1 for a null object, a missing property or a non-integer property, which cannot be told
// apart from a stored -1.
long long GetOrdPropByName(const TObject* obj, std::wstring_view name) {
  if (!obj) return -1;
  const TPropInfo* p = GetPropInfo(obj, name);
  if (!p || p->Kind != TTypeKind::tkInteger) return -1;
  return GetOrdProp(obj, name);
}

std::wstring GetEnumPropByName(const TObject* obj, std::wstring_view name) {
  if (!obj) return {};
  const TPropInfo* p = GetPropInfo(obj, name);
  if (!p || p->Kind != TTypeKind::tkEnumeration) return {};
  return GetEnumProp(obj, name);
}

std::wstring GetStrPropByName(const TObject* obj, std::wstring_view name) {
  if (!obj) return {};
  const TPropInfo* p = GetPropInfo(obj, name);
  if (!p || p->Kind != TTypeKind::tkString) return {};
  return GetStrProp(obj, name);
}

TObject* GetObjectPropByName(const TObject* obj, std::wstring_view name, const TClassInfo* cls) {
  if (!obj) return nullptr;
  const TPropInfo* p = GetPropInfo(obj, name);
  if (!p || p->Kind != TTypeKind::tkClass) return nullptr;
  return GetObjectProp(obj, name, cls);
}

void SetPropByName(TObject* obj, std::wstring_view name, const std::wstring& value) {
  if (!obj) return;
  const TPropInfo* p = GetPropInfo(obj, name);
  // Read-only properties and kinds other than enumeration, integer and string are silently
  // skipped.
  if (!p || !p->Writable()) return;
  switch (p->Kind) {
    case TTypeKind::tkEnumeration:
      SetEnumProp(obj, name, value);
      break;
    case TTypeKind::tkInteger:
      SetOrdProp(obj, name, StrToInt(value));
      break;
    case TTypeKind::tkString:
      SetStrProp(obj, name, value);
      break;
    default:
      break;
  }
}

std::wstring WindowTextOf(HWND wnd) {
  if (!wnd) return {};
  const int length = ::GetWindowTextLengthW(wnd);
  if (length <= 0) return {};
  // One extra character is allocated for the terminator. The string is then cut to the count
  // actually copied, since the text may change between the two calls.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(wnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

bool IsPopupWindow(HWND wnd) {
  // A window counts as a popup when it has the WS_POPUP style or when its parent is the desktop
  // window.
  if ((::GetWindowLongPtrW(wnd, GWL_STYLE) & WS_POPUP) != 0) return true;
  // the desktop window's handle is not a constant: compare with the real one
  HWND parent = ::GetParent(wnd);
  return parent && parent == ::GetDesktopWindow();
}

void CopyBitmap(TBitmap* source, TBitmap* destination) {
  if (!source || !destination) return;
  // Format and size are copied even from an empty source; only the picture itself is skipped then.
  destination->SetPixelFormat(source->PixelFormat());
  destination->SetSize(source->Width(), source->Height());
  if (!source->Empty()) destination->Canvas()->Draw(0, 0, source);
}

}  // namespace kivo
