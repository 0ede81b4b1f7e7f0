// Push button, check box and radio button skinners.
#include <algorithm>

#include "SkinDraw.h"
#include "SkinPaint.h"
#include "Skinners.h"
#include "SysUtils.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TSkinButton)
KIVO_IMPLEMENT_CLASS(TSkinCheckBox)
KIVO_IMPLEMENT_CLASS(TSkinRadioButton)
KIVO_IMPLEMENT_CLASS(TSkinObjImage)

namespace {
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// False without skin data; otherwise tests the option's bit in the skin's option mask.
bool HasOption(TSkinData* data, TSkinOption option) { return data && (data->Options() & SkinBit(option)); }

// Reads WS_DISABLED straight from the window style, so it works for plain windows without a
// framework control.
bool WindowDisabled(HWND wnd) { return (::GetWindowLongPtrW(wnd, GWL_STYLE) & WS_DISABLED) != 0; }
}  // namespace

// ---- TSkinButton -----------------------------------------------------------------------------------

TSkinButton::TSkinButton(TComponent* owner) : TSkinControl(owner), Buffer(new TBitmap()) {}
TSkinButton::~TSkinButton() = default;

void TSkinButton::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool recolor, TCanvas* canvas) {
  TSkinControl::AttachControl(form, skinData, recolor, canvas);
  // Mode 1 marks controls whose lower-cased class name starts with trz or tel; BeforeMessage does
  // not forward the mouse press to them.
  Mode = 0;
  if (Control) {
    const std::wstring cls = LowerCase(Control->ClassName());
    if (cls.rfind(L"trz", 0) == 0 || cls.rfind(L"tel", 0) == 0) Mode = 1;
  }
  // Transparent comes from tag 5555 on the control or from the skin's xoTransparent option.
  Transparent = ((Control && Control->Tag() == 5555) || HasOption(SkinData, xoTransparent)) ? 1 : 0;
}

// Returns false for the messages handled here; all others take the base class's answer.
bool TSkinButton::BeforeMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_PAINT:
      SkinPaintMessage(this, m);
      return false;
    case WM_ERASEBKGND:
      m.Result = 1;
      return false;
    case WM_TIMER:
      ::KillTimer(Handle, 1);
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // A press focuses the button first, sets the pressed flag and repaints at once; only Mode 0
      // controls also get the press forwarded.
      if (::GetFocus() != Handle) ::SetFocus(Handle);
      StateFlags |= kSkinPressed;
      PaintFrame(nullptr);
      if (Mode == 0 && Control) ForwardMouseDown(m);
      return false;
    }
    default:
      return TSkinControl::BeforeMessage(m);
  }
}

void TSkinButton::AfterMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_SETTEXT:
      PaintFrame(nullptr);
      break;
    case WM_KEYDOWN:
      // Space press and release set and clear the pressed flag like the mouse does, for the
      // pressed frame.
      if (m.WParam == VK_SPACE) {
        StateFlags |= kSkinPressed;
        Repaint();
      }
      break;
    case WM_KEYUP:
      if (m.WParam == VK_SPACE) {
        StateFlags &= static_cast<std::uint8_t>(~kSkinPressed);
        Repaint();
      }
      break;
    case WM_MOUSEMOVE:
      // Hover is set on the first move over an enabled window, and a leave notification is
      // requested so WM_MOUSELEAVE can clear it.
      if (!WindowDisabled(Handle) && !(StateFlags & kSkinHover)) {
        StateFlags |= kSkinHover;
        Repaint();
      }
      if (Handle) SkinTrackMouseLeave(Handle);
      break;
    case WM_LBUTTONUP:
      // A click is raised on release only when the press was seen here. Framework controls get
      // Click, and plain windows get a WM_COMMAND posted to the parent with a high word of 0
      // (BN_CLICKED): id 0 for the tbutton class, the dialog id otherwise.
      if (StateFlags & kSkinPressed) {
        StateFlags &= static_cast<std::uint8_t>(~kSkinPressed);
        Repaint();
        if (Control) {
          Control->Click();
        } else {
          const bool tbutton = LowerCase(WindowClassName(Handle)) == L"tbutton";
          const WPARAM id = tbutton ? 0 : static_cast<WPARAM>(::GetDlgCtrlID(Handle));
          ::PostMessageW(::GetParent(Handle), WM_COMMAND, id, reinterpret_cast<LPARAM>(Handle));
        }
      }
      break;
    case WM_MOUSELEAVE:
      // Leaving clears both hover and pressed, so a release outside the button raises no click.
      StateFlags &= static_cast<std::uint8_t>(~(kSkinHover | kSkinPressed));
      Repaint();
      break;
    case CM_DIALOGKEY:
    case CM_FOCUSCHANGED:
      Repaint();
      break;
    default:
      TSkinControl::AfterMessage(m);
  }
}

int TSkinButton::CurrentFrame() {
  // Refreshes Focused and IsEnabled, which CaptionColor and DrawButtonCaption read, so this must
  // run before them.
  Focused = ::GetFocus() == Handle ? 1 : 0;
  IsEnabled = WindowDisabled(Handle) ? 0 : 1;
  // the default push button of the moment: the window's style, which follows the focus to the
  // focused push button and back to the Default one
  const bool isDefault = (::GetWindowLongPtrW(Handle, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  // Frames are 1 normal, 5 focused or default, 2 pressed, 4 hover and 3 disabled. Later tests
  // override earlier ones, so a focused hovered button shows 4 and disabled wins over everything.
  int frame = 1;
  if (Focused || isDefault) frame = 5;
  if (StateFlags & kSkinPressed)
    frame = 2;
  else if (StateFlags & kSkinHover)
    frame = 4;
  if (!IsEnabled) frame = 3;
  return frame;
}

TColor TSkinButton::CaptionColor(int frame, TColor start) {
  // Draw checks Buttons before calling. The given colour is replaced by the skin's normal colour
  // where one is defined, then by the mouse-over or pressed colour for frames 4 and 2; disabled
  // forces clBtnShadow.
  TDataSkinButton* b = SkinData->Buttons.get();
  TColor color = start;
  if (b->HasColour2[0]) color = b->NormalColour2;
  if (frame == 4 && b->HasColour2[1]) color = b->MouseOverColour2;
  if (frame == 2 && b->HasColour2[2]) color = b->PressedColour2;
  if (!IsEnabled) color = clBtnShadow;
  return color;
}

void TSkinButton::DrawButtonCaption(TCanvas* canvas, const RECT& r, const std::wstring& text) {
  HDC dc = canvas->Handle();
  TSelectObject font(dc, canvas->Font()->Handle());
  // Text colour and background mode are restored at the end, leaving the canvas as it was found.
  const COLORREF oldColor = ::SetTextColor(dc, ColorToRGB(canvas->Font()->Color()));
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  RECT tr = r;
  SkinDrawText(dc, text, tr, TextFlagsFor(this, DT_SINGLELINE | DT_VCENTER | DT_CENTER));
  ::SetBkMode(dc, OPAQUE);
  if (Focused && ShowsFocusCue(this)) {
    // around the whole face, inside the skin's margins
    RECT fr = r;
    ::InflateRect(&fr, -4, -4);
    // The inset is 4 pixels per side, so a face 8 pixels wide or less gets no focus rectangle.
    if (fr.right > fr.left && fr.bottom > fr.top) ::DrawFocusRect(dc, &fr);
  }
  ::SetTextColor(dc, oldColor);
  ::SetBkMode(dc, oldMode);
}

void TSkinButton::Draw(HDC dc, const RECT& r) {
  // Nothing is drawn without a skin button picture, and a failed PrepareBuffer skips the rest. The
  // face is composed in Buffer and shown with ShowBuffer.
  if (!SkinData || !SkinData->Buttons || !SkinData->Buttons->HasPicture()) return;
  const int frame = CurrentFrame();
  Text = Control ? Control->Caption() : WindowTextOf(Handle);
  if (!PrepareBuffer(r, frame, true, Control)) return;
  const RECT whole{0, 0, Width(r), Height(r)};
  TCanvas* c = Buffer->Canvas();
  if (Control) {
    c->Font()->Assign(Control->Font());
    c->Font()->SetColor(CaptionColor(frame, Control->Font()->Color()));
  } else {
    // A plain window's font is read through WM_GETFONT and copied via its LOGFONT; with no font
    // the buffer keeps its current one.
    HFONT f = reinterpret_cast<HFONT>(::SendMessageW(Handle, WM_GETFONT, 0, 0));
    if (f) {
      LOGFONTW lf{};
      if (::GetObjectW(f, sizeof(lf), &lf)) c->Font()->AssignLogFont(lf);
    }
    c->Font()->SetColor(CaptionColor(frame, SkinData->Color(scButtonText)));
  }
  DrawButtonCaption(c, whole, Text);
  ShowBuffer(dc, r);
}

// ---- TSkinCheckBox / TSkinRadioButton --------------------------------------------------------------

TBitmap* TSkinCheckBox::Strip() const {
  // nullptr without skin or button data, whereas StripCount expects both to exist.
  return SkinData && SkinData->Buttons ? SkinData->Buttons->CheckBitmap.get() : nullptr;
}
int TSkinCheckBox::StripCount() const { return SkinData->Buttons->CheckButtonFrame; }
TBitmap* TSkinRadioButton::Strip() const {
  return SkinData && SkinData->Buttons ? SkinData->Buttons->RadioBitmap.get() : nullptr;
}
int TSkinRadioButton::StripCount() const { return SkinData->Buttons->RadioButtonFrame; }

void TSkinCheckBox::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool recolor, TCanvas* canvas) {
  TSkinControl::AttachControl(form, skinData, recolor, canvas);
  // Each attach resets CheckedCache. Mode 1, meaning skin-painted, needs a framework control and a
  // non-empty strip; Transparent is updated only for framework controls.
  CheckedCache = 0;
  Mode = 0;
  if (Control) {
    TBitmap* strip = Strip();
    if (strip && !strip->Empty()) Mode = 1;
    Transparent = (Control->Tag() == 5555 || HasOption(SkinData, xoTransparent)) ? 1 : 0;
  }
}

void TSkinCheckBox::AttachWindow(HWND handle, TSkinData* skinData, TSkinnerHost* form, TCanvas* canvas) {
  // Ignored once attached, so a second call does not attach again.
  if (Attached) return;
  TSkinControl::AttachWindow(handle, skinData, form, canvas);
}

bool TSkinCheckBox::BeforeMessage(TMessage& m) {
  // The base class sees every message first, and its answer is returned unless this skinner paints
  // (Mode 1) or erases (Transparent) the message itself.
  const bool handOn = TSkinControl::BeforeMessage(m);
  switch (m.Msg) {
    case WM_PAINT:
    case WM_PRINTCLIENT:
      if (Mode == 1) {
        SkinPaintMessage(this, m);
        return false;
      }
      return handOn;
    case WM_ERASEBKGND:
      if (Transparent) {
        SkinEraseMessage(this, m);
        return false;
      }
      return handOn;
    default:
      return handOn;
  }
}

void TSkinCheckBox::AfterMessage(TMessage& m) {
  switch (m.Msg) {
    case BM_SETCHECK:
      // Check boxes remember the BM_SETCHECK state plus one (1 unchecked, 2 checked, 3
      // indeterminate) for CellIndex's DataField case; radio buttons share this code but skip it.
      if (!dynamic_cast<TSkinRadioButton*>(this)) CheckedCache = static_cast<int>(m.WParam) + 1;
      Repaint();
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case CM_EXIT:
    case CM_STATECHANGED:
      Repaint();
      break;
    default:
      TSkinControl::AfterMessage(m);
  }
}

int TSkinCheckBox::CellIndex() {
  const LRESULT state = ::SendMessageW(Handle, BM_GETSTATE, 0, 0);
  // Cells are numbered from 1: 1 unchecked, 2 checked, 4 grayed. A control's State or Checked
  // property overrides the button state.
  int index = (state & BST_CHECKED) ? 2 : 1;
  if (Control) {
    if (HasProp(Control, L"State")) {
      const std::wstring s = LowerCase(GetEnumPropByName(Control, L"State"));
      // "uncheck" is tested first because "unchecked" also contains "check".
      if (s.find(L"uncheck") != std::wstring::npos)
        index = 1;
      else if (s.find(L"check") != std::wstring::npos)
        index = 2;
      else if (s.find(L"gray") != std::wstring::npos)
        index = 4;
    } else if (HasProp(Control, L"Checked")) {
      index = LowerCase(GetEnumPropByName(Control, L"Checked")) == L"true" ? 2 : 1;
    }
    // DataField controls take the cached BM_SETCHECK state, mapping 3 to 4; DataBinding controls
    // show 1.
    if (HasProp(Control, L"DataField") && CheckedCache != 0) index = CheckedCache == 3 ? 4 : CheckedCache;
    if (HasProp(Control, L"DataBinding")) index = 1;
  }
  // Disabled adds 2, and an indeterminate state then overrides everything with 4.
  if (WindowDisabled(Handle)) index += 2;
  if (state & BST_INDETERMINATE) index = 4;
  // A 12-cell strip remaps 2 to 5, 3 to 4 and 4 to 8; an indeterminate box gets 9, or 12 when
  // disabled.
  if (StripCount() == 12) {
    if (index == 2)
      index = 5;
    else if (index == 3)
      index = 4;
    else if (index == 4)
      index = 8;
    if (state & BST_INDETERMINATE) index = WindowDisabled(Handle) ? 12 : 9;
  }
  // a checked and disabled box counts as cell 4 (2 + 2); more than 4 cells only with 12
  return index;
}

int TSkinRadioButton::CellIndex() {
  int index = (::SendMessageW(Handle, BM_GETCHECK, 0, 0) & BST_CHECKED) ? 2 : 1;
  // The framework control's Checked property replaces the window's check state.
  if (Control) index = LowerCase(GetEnumPropByName(Control, L"Checked")) == L"true" ? 2 : 1;
  if (WindowDisabled(Handle)) index += 2;
  // An 8-cell strip remaps as for check boxes; for example, a disabled checked radio gives 2 + 2 =
  // 4, which becomes 8.
  if (StripCount() == 8) {
    if (index == 2)
      index = 5;
    else if (index == 3)
      index = 4;
    else if (index == 4)
      index = 8;
  }
  return index;
}

void TSkinCheckBox::Draw(HDC dc, const RECT& r) { DrawBox(dc, r, false); }
void TSkinRadioButton::Draw(HDC dc, const RECT& r) { DrawBox(dc, r, true); }

void TSkinCheckBox::DrawBox(HDC dc, const RECT& r, bool radio) {
  TBitmap* strip = Strip();
  // A missing or empty strip drops back to Mode 0 and draws nothing.
  if (!strip || strip->Empty()) {
    Mode = 0;
    return;
  }
  const int n = std::max(1, StripCount());
  // Each cell is the strip width divided by the cell count, with at least one cell, and is centred
  // vertically in r.
  const int w = strip->Width() / n, h = strip->Height();
  const int index = CellIndex();
  const LONG_PTR style = ::GetWindowLongPtrW(Handle, GWL_STYLE);
  const bool rtl = TextFlagsFor(this, 0) & DT_RTLREADING;
  RECT glyph, text = r;
  UINT flags;
  glyph.top = r.top + (Height(r) - h) / 2;
  glyph.bottom = glyph.top + h;
  // With BS_LEFTTEXT the box sits at the right edge, one pixel in for radios, and the text ends 2
  // pixels before it; otherwise the box is at the left and the text starts 2 pixels after it.
  if (style & BS_LEFTTEXT) {
    const int right = radio ? r.right - 1 : r.right;
    glyph.left = right - w;
    glyph.right = right;
    text.right = glyph.left - 2;
    flags = rtl ? 0x20002 : 0;
  } else {
    glyph.left = r.left;
    glyph.right = r.left + w;
    text.left = r.left + w + 2;
    flags = rtl ? 0x20000 : 0;
  }
  flags |= DT_WORDBREAK | DT_EXPANDTABS;
  // The face is filled only when skin-painted and not transparent, and the caption is drawn only
  // in Mode 1 with a framework control.
  if (Mode == 1 && !Transparent) FillFace(this, dc, r);
  DrawStripFrame(this, dc, glyph, n, index, strip);
  if (Mode != 1 || !Control) return;
  Text = Control->Caption();
  TFont* font = Control->Font();
  TSelectObject selFont(dc, font->Handle());
  const COLORREF oldColor =
      ::SetTextColor(dc, ColorToRGB(Control->Enabled() && !WindowDisabled(Handle) ? font->Color() : clBtnShadow));
  const COLORREF oldBk = ::SetBkColor(dc, ColorToRGB(FaceColor()));
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  // The text is measured on a copy with DT_CALCRECT, then shifted by half the spare height; for
  // example, r 20 high with text 14 high moves it down 3.
  RECT measured = text;
  SkinDrawText(dc, Text, measured, flags | DT_CALCRECT | DT_NOCLIP);
  ::OffsetRect(&text, 0, (Height(r) - Height(measured)) / 2);
  TWinControl* wc = dynamic_cast<TWinControl*>(Control);
  // The focus rectangle is drawn before the text, and only for a focused windowed control with a
  // non-empty caption.
  if (wc && wc->Focused() && !Text.empty() && ShowsFocusCue(this)) DrawSkinFocusRect(this, dc, Text, flags, text);
  SkinDrawText(dc, Text, text, flags);
  ::SetBkMode(dc, oldMode);
  ::SetBkColor(dc, oldBk);
  ::SetTextColor(dc, oldColor);
}

// ---- TSkinObjImage ------------------------------------------------------------------------------------

void TSkinObjImage::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool, TCanvas* canvas) {
  // Attaches once: takes the owner as its control, uses the window handle only if it is already
  // allocated, registers with the form, then builds the glyphs.
  if (Attached) return;
  SkinData = skinData;
  Form = form;
  Canvas = canvas;
  Control = dynamic_cast<TControl*>(Owner());
  auto* wc = dynamic_cast<TWinControl*>(Control);
  Handle = wc ? wc->HandleIfAllocated() : nullptr;
  if (Form) Form->AddSkinner(this);
  BuildGlyphs();
  Attached = 1;
  State = kSkinnerAttached;
}

// Each skin change rebuilds the control's glyphs from the new strip.
void TSkinObjImage::SkinChanged() { BuildGlyphs(); }

void TSkinObjImage::Restore() {
  // Skipped while the control is being destroyed. Kinds 1 and 2 turn UseCustomGlyphs off, and
  // other kinds clear the Glyph of the control's Properties object.
  if (!Control || Control->IsDestroying()) return;
  if (Kind == 1 || Kind == 2) {
    SetPropByName(Control, L"UseCustomGlyphs", L"false");
  } else if (auto* glyph = dynamic_cast<TBitmap*>(
                 GetObjectPropByName(GetObjectPropByName(Control, L"Properties"), L"Glyph"))) {
    glyph->Assign(nullptr);
  }
}

void TSkinObjImage::BuildGlyphs() {
  // Builds the control's glyph strip from the skin's check or radio strip; a missing source, no
  // cells or a missing target property ends the build without changes.
  if (!SkinData || !SkinData->Buttons || !Control) return;
  const bool radio = Kind == 2;
  TBitmap* source = radio ? SkinData->Buttons->RadioBitmap.get() : SkinData->Buttons->CheckBitmap.get();
  const int n = radio ? SkinData->Buttons->RadioButtonFrame : SkinData->Buttons->CheckButtonFrame;
  if (!source || source->Empty() || n < 1) return;
  TBitmap* target = nullptr;
  // Kind 3 writes into Properties.Glyph, and other kinds into CustomGlyphs.
  if (Kind == 3)
    target = dynamic_cast<TBitmap*>(GetObjectPropByName(GetObjectPropByName(Control, L"Properties"), L"Glyph"));
  else
    target = dynamic_cast<TBitmap*>(GetObjectPropByName(Control, L"CustomGlyphs"));
  if (!target) return;
  struct TCopy {
    int cell;
    std::vector<int> positions;
  };
  // Each copy takes one 1-based skin cell and places it at the listed 1-based target positions.
  // For example, in Kind 1 skin cell 2 fills target cells 2 and 5 of a 9-cell strip.
  std::vector<TCopy> copies;
  // Kinds other than 1 use a 6-cell target, and Kind 2 fills all six positions with four skin
  // cells.
  int cells = 6;
  if (Kind == 1) {
    cells = 9;
    copies = {{1, {1, 4}}, {2, {2, 5}}, {3, {7}}, {4, {8}}, {5, {3, 6, 9}}};
  } else if (Kind == 2) {
    copies = {{1, {1, 3}}, {2, {2, 4}}, {3, {5}}, {4, {6}}};
  } else {
    copies = {{1, {1, 4}}, {2, {2, 5}}, {5, {3, 6}}};
  }
  const int w = source->Width() / n, h = source->Height();
  TBitmap strip;
  strip.SetPixelFormat(TPixelFormat::pf24bit);
  strip.SetSize(cells * w, h);
  for (const TCopy& copy : copies) {
    // the fifth cell only from a five-cell strip
    if (copy.cell > n || (copy.cell == 5 && n != 5)) continue;
    const RECT src{(copy.cell - 1) * w, 0, copy.cell * w, h};
    for (int p : copy.positions)
      strip.Canvas()->CopyRect(RECT{(p - 1) * w, 0, p * w, h}, source->Canvas(), src);
  }
  ::GdiFlush();
  target->Assign(&strip);
  // Kind 3 gets its transparent colour set directly on the bitmap, with transparency turned off.
  if (Kind == 3) {
    target->SetTransparentColor(static_cast<TColor>(0xFF00FF));
    target->SetTransparent(false);
    return;
  }
  // UseCustomGlyphs is set false and then true, so it ends true after passing through a change
  // even when it was already true.
  SetPropByName(Control, L"transparentcolor", L"16711935");
  SetPropByName(Control, L"UseCustomGlyphs", L"false");
  SetPropByName(Control, L"UseCustomGlyphs", L"true");
}

}  // namespace kivo
