// Tab control and tab sheet skinners.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "ComCtrls.h"
#include "Strings.h"
#include "SkinBitmaps.h"
#include "SkinDraw.h"
#include "SkinPaint.h"
#include "Skinners.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TSkinTab)
KIVO_IMPLEMENT_CLASS(TSkinTabSheet)
KIVO_IMPLEMENT_CLASS(TSkinTabBtn)
KIVO_IMPLEMENT_CLASS(TSkinTab31)
KIVO_IMPLEMENT_CLASS(TSkinAdvPage)

namespace {
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
bool HasPicture(const TDataSkinObject* o) { return o && o->HasPicture(); }

// A tab's text and image, asked with TCM_GETITEMW of a Unicode window or TCM_GETITEMA of another.
std::wstring TabItemText(HWND tabs, int index, bool unicode, int& image) {
  // image stays -1 when the item cannot be read. The 80-character buffers cut off longer captions.
  image = -1;
  if (unicode) {
    wchar_t buffer[80] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_STATE;
    item.pszText = buffer;
    item.cchTextMax = 80;
    if (!::SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item))) return {};
    image = item.iImage;
    return WideLeft(buffer, -1);
  }
  char buffer[80] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_STATE;
  item.pszText = buffer;
  item.cchTextMax = 80;
  if (!::SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item))) return {};
  image = item.iImage;
  // The last byte is forced to zero so the conversion always finds a terminator.
  buffer[79] = 0;
  // With -1 as the source length, the count includes the terminator, so 1 or less means an empty
  // caption or a failed conversion. The resize below drops that terminator.
  const int length = ::MultiByteToWideChar(CP_ACP, 0, buffer, -1, nullptr, 0);
  if (length <= 1) return {};
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, buffer, -1, text.data(), length);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

// The window's font on the canvas.
void UseWindowFont(HWND wnd, TCanvas* canvas) {
  // When WM_GETFONT returns no font, the canvas keeps its current font.
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(wnd, WM_GETFONT, 0, 0));
  if (!font) return;
  LOGFONTW lf{};
  if (::GetObjectW(font, sizeof(lf), &lf)) canvas->Font()->AssignLogFont(lf);
}

// The pane rectangle of a tab control at the top: TCM_ADJUSTRECT of r, inflated by 4, one pixel
// toward the tabs.
RECT TopPane(HWND tabs, const RECT& r) {
  // Example: if TCM_ADJUSTRECT yields {4, 28, 196, 146}, the pane becomes {0, 25, 200, 150}.
  RECT p = r;
  ::SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&p));
  ::InflateRect(&p, 4, 4);
  p.top += 1;
  return p;
}

// The skin's up-down skinner on the control's "msctls_updown32" child, once.
bool SkinArrows(TSkinControl* skinner, TSkinUpDown*& upDown) {
  // The TSkinUpDown is created once, with the skinner's owner as its owner, and later calls reuse
  // it. True is returned only while the arrows exist and are visible.
  HWND arrows = ::FindWindowExW(skinner->Handle, nullptr, L"msctls_updown32", nullptr);
  if (arrows && !upDown) {
    upDown = new TSkinUpDown(skinner->Owner());
    upDown->AttachWindow(arrows, skinner->SkinData, skinner->Form, skinner->Canvas);
  }
  return arrows && (::GetWindowLongPtrW(arrows, GWL_STYLE) & WS_VISIBLE);
}
}  // namespace

TSkinTab::TSkinTab(TComponent* owner)
    : TSkinControl(owner), TabPicture(new TBitmap()), PanePicture(new TBitmap()), StripBuffer(new TBitmap()) {
  StripBuffer->SetPixelFormat(TPixelFormat::pf24bit);
}
TSkinTab::~TSkinTab() = default;

void TSkinTab::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool recolor, TCanvas* canvas) {
  TSkinControl::AttachControl(form, skinData, recolor, canvas);
  IsEnabled = (::GetWindowLongPtrW(Handle, GWL_STYLE) & WS_DISABLED) ? 0 : 1;
  auto* pages = dynamic_cast<TPageControl*>(Control);
  // Close boxes are enabled only for a TPageControl whose Tag is 7777 and whose tabs sit at the
  // top.
  CloseBoxes = pages && Control->Tag() == 7777 && pages->TabPosition() == TTabPosition::tpTop ? 1 : 0;
  Prepare();
  FindUpDown();
  Enabled = 1;
  // TabUnicode picks TCM_GETITEMW or TCM_GETITEMA when Draw reads the captions.
  TabUnicode = ::IsWindowUnicode(Handle) ? 1 : 0;
}

void TSkinTab::AttachWindow(HWND handle, TSkinData* skinData, TSkinnerHost* form, TCanvas* canvas) {
  if (Attached) return;
  TSkinControl::AttachWindow(handle, skinData, form, canvas);
  Focused = ::GetFocus() == Handle ? 1 : 0;
  IsEnabled = (::GetWindowLongPtrW(Handle, GWL_STYLE) & WS_DISABLED) ? 0 : 1;
  Text = WindowTextOf(Handle);
  Prepare();
  FindUpDown();
  Enabled = 1;
  TabUnicode = ::IsWindowUnicode(Handle) ? 1 : 0;
}

void TSkinTab::SkinChanged() {
  TSkinControl::SkinChanged();
  Prepare();
}

void TSkinTab::Prepare() {
  const LONG_PTR style = ::GetWindowLongPtrW(Handle, GWL_STYLE);
  // Orientation values are 0 for top, 1 for bottom, 2 for vertical tabs without TCS_RIGHT, and 3
  // for vertical tabs with TCS_RIGHT.
  if (!(style & TCS_VERTICAL))
    Orientation = (style & TCS_BOTTOM) ? 1 : 0;
  else
    Orientation = (style & TCS_RIGHT) ? 3 : 2;
  // Both pictures are emptied first, so skin parts that are missing leave them empty and Draw
  // skips them.
  TabPicture->SetSize(0, 0);
  PanePicture->SetSize(0, 0);
  TDataSkinBorder* tabs = SkinData ? SkinData->Tabs.get() : nullptr;
  if (!tabs) return;
  if (tabs->HasPicture()) CopyBitmap(tabs->Bitmap.get(), TabPicture.get());
  // Style 0 takes the pane from the tab border's second bitmap; any other style takes it from the
  // TabPane object.
  if (tabs->Style == 0) {
    if (!tabs->Bitmap2->Empty()) CopyBitmap(tabs->Bitmap2.get(), PanePicture.get());
  } else if (HasPicture(SkinData->TabPane.get())) {
    CopyBitmap(SkinData->TabPane->Bitmap.get(), PanePicture.get());
  }
  if (!TabPicture->Empty()) TabPicture->SetPixelFormat(TPixelFormat::pf24bit);
  if (!PanePicture->Empty()) PanePicture->SetPixelFormat(TPixelFormat::pf24bit);
  // Bottom tabs flip both pictures. Sideways layouts rotate only the pane, because tabs are drawn
  // into an upright strip that Draw rotates afterwards.
  switch (Orientation) {
    case 1:
      if (!TabPicture->Empty()) FlipBitmap(TabPicture.get());
      if (!PanePicture->Empty()) FlipBitmap(PanePicture.get());
      break;
    case 2:
      if (!PanePicture->Empty()) RotateBitmapLeft(PanePicture.get());
      break;
    case 3:
      if (!PanePicture->Empty()) RotateBitmapRight(PanePicture.get());
      break;
    default:
      break;
  }
}

bool TSkinTab::FindUpDown() { return SkinArrows(this, UpDown); }

bool TSkinTab::BeforeMessage(TMessage& m) {
  if (m.Msg == WM_PAINT) {
    // Returning false means the message is not passed on to the control.
    SkinPaintMessage(this, m);
    return false;
  }
  // A click on a close box is answered with Result 0 and not passed on.
  if (m.Msg == WM_LBUTTONDOWN && CloseBoxes && HitCloseBox(m)) {
    m.Result = 0;
    return false;
  }
  return TSkinControl::BeforeMessage(m);
}

bool TSkinTab::HitCloseBox(TMessage& m) {
  // The coordinates go through short so that negative positions keep their sign.
  const POINT p{static_cast<short>(LOWORD(m.LParam)), static_cast<short>(HIWORD(m.LParam))};
  auto* pages = dynamic_cast<TPageControl*>(Control);
  HWND host = Form ? Form->SkinnedWindow() : nullptr;
  bool hit = false;
  // Indices run from last to first, so freeing page i does not shift the indices of pages still to
  // be checked.
  for (int i = static_cast<int>(CloseRects.size()) - 1; i >= 0; --i) {
    if (!::PtInRect(&CloseRects[static_cast<std::size_t>(i)], p)) continue;
    hit = true;
    const LRESULT answer =
        host ? ::SendMessageW(host, kSkinMsgCloseTab, reinterpret_cast<WPARAM>(Handle), static_cast<LPARAM>(i)) : 0;
    // A host answer of 0, or having no host at all, frees the page; any non-zero answer keeps it.
    if (answer == 0 && pages && i < pages->PageCount()) pages->Pages(i)->Free();
  }
  return hit;
}

void TSkinTab::DrawCloseBox(TCanvas* canvas, const RECT& tab, int index) {
  const int R = tab.right, T = tab.top;
  // This is a 6x6 square 2 pixels in from the tab's top-right corner. The polyline closes the
  // square and adds one diagonal, and the second diagonal is drawn next.
  const POINT box[] = {{R - 8, T + 2}, {R - 2, T + 2}, {R - 2, T + 8}, {R - 8, T + 8}, {R - 8, T + 2}, {R - 2, T + 8}};
  canvas->Polyline(box, 6);
  canvas->MoveTo(R - 2, T + 2);
  canvas->LineTo(R - 8, T + 8);
  // This records the box as the rectangle HitCloseBox tests clicks against.
  CloseRects[static_cast<std::size_t>(index)] = RECT{R - 8, T + 2, R - 2, T + 8};
}

void TSkinTab::Draw(HDC dc, const RECT& r) {
  TDataSkinBorder* tabs = SkinData ? SkinData->Tabs.get() : nullptr;
  if (!tabs) return;
  RECT P = r;
  ::SendMessageW(Handle, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&P));
  ::InflateRect(&P, 4, 4);
  // The pane edge nearest the tabs moves one pixel toward them, depending on the orientation.
  switch (Orientation) {
    case 0: P.top += 1; break;
    case 1: P.bottom -= 1; break;
    case 2: P.left += 1; break;
    default: P.right -= 1; break;
  }
  const int count = static_cast<int>(::SendMessageW(Handle, TCM_GETITEMCOUNT, 0, 0));
  const int focus = static_cast<int>(::SendMessageW(Handle, TCM_GETCURFOCUS, 0, 0));
  HIMAGELIST images = reinterpret_cast<HIMAGELIST>(::SendMessageW(Handle, TCM_GETIMAGELIST, 0, 0));
  // The rectangles are reset on every paint, so a tab that is skipped leaves an empty rectangle
  // that no click can hit.
  CloseRects.assign(static_cast<std::size_t>(std::max(count, 0)), RECT{});
  IsEnabled = (::GetWindowLongPtrW(Handle, GWL_STYLE) & WS_DISABLED) ? 0 : 1;
  Focused = ::GetFocus() == Handle ? 1 : 0;
  const bool focusCue = Focused && ShowsFocusCue(this);
  if (!TabPicture->Empty()) {
    RECT S;
    switch (Orientation) {
      // S is the tab strip between the window edge and the pane.
      case 0: S = RECT{r.left, r.top, r.right, P.top}; break;
      case 1: S = RECT{r.left, P.bottom, r.right, r.bottom}; break;
      case 2: S = RECT{r.left, r.top, P.left, r.bottom}; break;
      default: S = RECT{P.right, r.top, r.right, r.bottom}; break;
    }
    const bool sideways = Orientation >= 2;
    // Sideways strips are drawn as a horizontal buffer with width and height swapped, then rotated
    // into place after the loop.
    const int sw = sideways ? Height(S) : Width(S), sh = sideways ? Width(S) : Height(S);
    if (sw > 0 && sh > 0) {
      StripBuffer->SetPixelFormat(TPixelFormat::pf24bit);
      StripBuffer->SetSize(sw, sh);
      TCanvas* c = StripBuffer->Canvas();
      FillParentColor(this, c->Handle(), RECT{0, 0, sw, sh});
      UseWindowFont(Handle, c);
      for (int i = 0; i < count; ++i) {
        int image = -1;
        const std::wstring text = TabItemText(Handle, i, TabUnicode != 0, image);
        RECT I;
        if (!::SendMessageW(Handle, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&I))) continue;
        switch (Orientation) {
          case 0: ::OffsetRect(&I, 0, 1); break;
          case 1: ::OffsetRect(&I, 0, -(P.bottom + 1)); break;
          // Left and right item rectangles are mapped into the unrotated buffer. The rotation then
          // brings them back to their window position.
          case 2: I = RECT{sw - I.bottom, I.left, sw - I.top, I.right}; break;
          default: I = RECT{I.top - 1, r.right - I.right, I.bottom - 1, r.right - I.left}; break;
        }
        // The tab with keyboard focus uses frame 2 and every other tab uses frame 1. The frame
        // count is at least 1.
        const int frame = i == focus ? 2 : 1;
        DrawSliced(c->Handle(), I, TabPicture.get(), false, tabs->Tile != 0, tabs->Trans != 0, std::max(1, tabs->Frame),
                   frame, tabs->Margins());
        if (CloseBoxes) DrawCloseBox(c, I, i);
        c->Font()->SetColor(frame == 1 ? tabs->NormalColour2 : tabs->MouseOverColour2);
        DrawIconLabel(this, c, I, 1, text, image, images);
        if (focusCue && i == focus) {
          // the keyboard is on the tab strip: the focused tab's focus rectangle, as the system draws it
          RECT fr = I;
          ::InflateRect(&fr, -3, -3);
          if (fr.right > fr.left && fr.bottom > fr.top) c->DrawFocusRect(fr);
        }
      }
      if (Orientation == 3) RotateBitmapRight(StripBuffer.get());
      if (Orientation == 2) RotateBitmapLeft(StripBuffer.get());
      ::GdiFlush();
      HDC sdc = StripBuffer->Canvas()->Handle();
      HWND arrows = ::FindWindowExW(Handle, nullptr, L"msctls_updown32", nullptr);
      // The up-down child is excluded from clipping so the strip blit does not paint over the
      // arrows. SaveDC and RestoreDC then remove that clip again.
      if (FindUpDown() && arrows) {
        RECT ar;
        ::GetWindowRect(arrows, &ar);
        RECT wr;
        ::GetWindowRect(Handle, &wr);
        ::OffsetRect(&ar, -wr.left, -wr.top);
        const int saved = ::SaveDC(dc);
        ::ExcludeClipRect(dc, ar.left, ar.top, ar.right, ar.bottom);
        ::BitBlt(dc, S.left, S.top, Width(S), Height(S), sdc, 0, 0, SRCCOPY);
        ::RestoreDC(dc, saved);
      } else {
        ::BitBlt(dc, S.left, S.top, Width(S), Height(S), sdc, 0, 0, SRCCOPY);
      }
    }
  }
  if (!PanePicture->Empty()) {
    try {
      if (tabs->Style != 0) {
        // A missing TabPane object gives zero margins.
        const RECT margins = SkinData->TabPane ? SkinData->TabPane->Margins() : RECT{};
        DrawSliced(dc, P, PanePicture.get(), false, false, false, 1, 1, margins);
      } else {
        // Style 0 slices the pane with fixed margins of 4, 5, 4 and 4.
        DrawSliced(dc, P, PanePicture.get(), false, false, false, 1, 1, RECT{4, 5, 4, 4});
      }
    } catch (const std::exception&) {
      // a broken pane picture leaves the pane as the control drew it
    }
  }
  // In mode 2 the child graphic controls are painted onto the same device context after the skin.
  if (Mode == 2)
    if (auto* wc = dynamic_cast<TWinControl*>(Control)) wc->PaintControls(dc, nullptr);
}

// ---- TSkinTabSheet ----------------------------------------------------------------------------------

bool TSkinTabSheet::BeforeMessage(TMessage& m) {
  // The base handler always runs first. Outside mode 0 its answer is returned unchanged.
  const bool handOn = TSkinControl::BeforeMessage(m);
  if (Mode != 0) return handOn;
  switch (m.Msg) {
    case WM_PAINT:
    case WM_PRINTCLIENT:
      SkinPaintMessage(this, m);
      return false;
    case WM_ERASEBKGND: {
      RECT cr;
      ::GetClientRect(Handle, &cr);
      // Result is 1 even without SkinData, so the control's own erase never runs in mode 0.
      if (SkinData) ::FillRect(reinterpret_cast<HDC>(m.WParam), &cr, SkinData->FaceBrush.Get());
      m.Result = 1;
      return false;
    }
    default:
      return handOn;
  }
}

void TSkinTabSheet::Draw(HDC dc, const RECT& r) {
  // The whole sheet is filled with the face colour, then the child graphic controls are painted
  // over it.
  FillColor(dc, r, FaceColor());
  if (auto* wc = dynamic_cast<TWinControl*>(Control)) wc->PaintControls(dc, nullptr);
}

// ---- TSkinTabBtn ------------------------------------------------------------------------------------

bool TSkinTabBtn::BeforeMessage(TMessage& m) {
  if (m.Msg == WM_PAINT) {
    SkinPaintMessage(this, m);
    return false;
  }
  return TSkinControl::BeforeMessage(m);
}

void TSkinTabBtn::Draw(HDC dc, const RECT& r) {
  TDataSkinButton* buttons = SkinData ? SkinData->Buttons.get() : nullptr;
  if (!HasPicture(buttons)) return;
  IsEnabled = Control ? (Control->Enabled() ? 1 : 0) : 1;
  // Only a top strip is drawn, using TopPane's geometry and the skin's button picture instead of a
  // tab picture.
  const RECT P = TopPane(Handle, r);
  const RECT S{r.left, r.top, r.right, P.top};
  if (Width(S) <= 0 || Height(S) <= 0) return;
  TBitmap strip;
  strip.SetPixelFormat(TPixelFormat::pf24bit);
  strip.SetSize(Width(S), Height(S));
  TCanvas* c = strip.Canvas();
  FillFace(this, c->Handle(), RECT{0, 0, Width(S), Height(S)});
  UseWindowFont(Handle, c);
  // Tabs are labelled in black unless the skin gives a second colour for that tab's frame.
  c->Font()->SetColor(clBlack);
  const int count = static_cast<int>(::SendMessageW(Handle, TCM_GETITEMCOUNT, 0, 0));
  const int focus = static_cast<int>(::SendMessageW(Handle, TCM_GETCURFOCUS, 0, 0));
  HIMAGELIST images = reinterpret_cast<HIMAGELIST>(::SendMessageW(Handle, TCM_GETIMAGELIST, 0, 0));
  for (int i = 0; i < count; ++i) {
    int image = -1;
    const std::wstring text = TabItemText(Handle, i, Unicode != 0, image);
    RECT I;
    if (!::SendMessageW(Handle, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&I))) continue;
    ::OffsetRect(&I, 0, 1);
    const int frame = i == focus ? 2 : 1;
    DrawSliced(c->Handle(), I, buttons->Bitmap.get(), false, buttons->Tile != 0, buttons->Trans != 0,
               std::max(1, buttons->Frame), frame, buttons->Margins());
    if (frame == 1 && buttons->HasColour2[0]) c->Font()->SetColor(buttons->NormalColour2);
    if (frame == 2 && buttons->HasColour2[2]) c->Font()->SetColor(buttons->PressedColour2);
    DrawIconLabel(this, c, I, 1, text, image, images);
  }
  ::GdiFlush();
  ::BitBlt(dc, S.left, S.top, Width(S), Height(S), c->Handle(), 0, 0, SRCCOPY);
}

// ---- TSkinTab31 -------------------------------------------------------------------------------------

TSkinTab31::TSkinTab31(TComponent* owner) : TSkinControl(owner), Picture(new TBitmap()) {}
TSkinTab31::~TSkinTab31() = default;

void TSkinTab31::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool, TCanvas* canvas) {
  if (Attached) return;
  // The skinned control is taken from the owner, and anything that is not a TWinControl is left
  // unskinned.
  Control = dynamic_cast<TControl*>(Owner());
  auto* wc = dynamic_cast<TWinControl*>(Control);
  if (!wc) return;
  Handle = wc->Handle();
  // subclassed at window level, not through WindowProc
  AttachWindow(Handle, skinData, form, canvas);
  PreparePicture();
}

void TSkinTab31::PreparePicture() {
  Picture->SetSize(0, 0);
  TDataSkinBorder* tabs = SkinData ? SkinData->Tabs.get() : nullptr;
  if (!HasPicture(tabs)) return;
  CopyBitmap(tabs->Bitmap.get(), Picture.get());
  // The tab picture is flipped once here, so Draw slices it without further changes.
  FlipBitmap(Picture.get());
}

void TSkinTab31::SkinChanged() {
  TSkinControl::SkinChanged();
  PreparePicture();
}

bool TSkinTab31::BeforeMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_PAINT:
      SkinPaintMessage(this, m);
      return true;  // the tab set paints too, and the skin is drawn again after it
    case WM_ERASEBKGND:
      // The erase is swallowed, because the next paint covers the whole window from a buffer.
      m.Result = 1;
      return false;
    default:
      return TSkinControl::BeforeMessage(m);
  }
}

void TSkinTab31::Draw(HDC dc, const RECT& r) {
  TDataSkinBorder* tabs = SkinData ? SkinData->Tabs.get() : nullptr;
  if (!HasPicture(tabs) || Picture->Empty() || !Control || Width(r) <= 0 || Height(r) <= 0) return;
  TBitmap buffer;
  buffer.SetPixelFormat(TPixelFormat::pf24bit);
  buffer.SetSize(Width(r), Height(r));
  TCanvas* c = buffer.Canvas();
  FillFace(this, c->Handle(), RECT{0, 0, Width(r), Height(r)});
  c->Font()->Assign(Control->Font());
  // The tab set is read through published properties by name. Negative margins and a negative
  // first index are raised to 0.
  auto* list = dynamic_cast<TStrings*>(GetObjectPropByName(Control, L"Tabs"));
  const long long selected = GetOrdPropByName(Control, L"TabIndex");
  const long long startMargin = std::max(0LL, GetOrdPropByName(Control, L"StartMargin"));
  const long long endMargin = std::max(0LL, GetOrdPropByName(Control, L"EndMargin"));
  const long long first = std::max(0LL, GetOrdPropByName(Control, L"FirstIndex"));
  if (list) {
    int x = static_cast<int>(startMargin);
    const int limit = Width(r) - static_cast<int>(endMargin);
    for (int i = static_cast<int>(first); i < list->Count(); ++i) {
      const std::wstring text = list->Strings(i);
      // Each tab is 9 pixels wider than its caption. Example: with StartMargin 5 and captions 30
      // wide, tabs span 5 to 44, then 44 to 83.
      const int tabWidth = c->TextWidth(text) + 9;
      if (x + tabWidth > limit) continue;  // a later, shorter tab may still fit
      const RECT tab{x, 0, x + tabWidth, Height(r)};
      const int frame = i == selected ? 2 : 1;
      DrawSliced(c->Handle(), tab, Picture.get(), false, tabs->Tile != 0, tabs->Trans != 0, std::max(1, tabs->Frame),
                 frame, tabs->Margins());
      c->Font()->SetColor(frame == 1 ? tabs->NormalColour2 : tabs->MouseOverColour2);
      DrawLabel(this, c, tab, DT_CENTER, true, text);
      x += tabWidth;
    }
  }
  ::GdiFlush();
  ::BitBlt(dc, r.left, r.top, Width(r), Height(r), c->Handle(), 0, 0, SRCCOPY);
}

// ---- TSkinAdvPage -----------------------------------------------------------------------------------

void TSkinAdvPage::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool recolor, TCanvas* canvas) {
  if (Attached) return;
  TSkinControl::AttachControl(form, skinData, recolor, canvas);
  if (Kind == 4) RenderTabs();
  // Attached and State are set here explicitly after the base attach.
  Attached = 1;
  State = kSkinnerAttached;
}

void TSkinAdvPage::SkinChanged() {
  TSkinControl::SkinChanged();
  if (Kind == 4) RenderTabs();
}

void TSkinAdvPage::Restore() {
  if (!Control || Control->IsDestroying()) return;
  // only the tab pictures are taken back; the control keeps the skin's colour
  for (const wchar_t* name : {L"TabBackGround", L"TabBackGroundActive"})
    if (auto* b = dynamic_cast<TBitmap*>(GetObjectPropByName(Control, name))) b->Assign(nullptr);
}

void TSkinAdvPage::RenderTabs() {
  TDataSkinBorder* tabs = SkinData ? SkinData->Tabs.get() : nullptr;
  if (!HasPicture(tabs) || !Control) return;
  // Both tab backgrounds are rendered at a fixed 100x21. TabBackGround gets frame 1 and
  // TabBackGroundActive gets frame 2.
  const RECT size{0, 0, 100, 21};
  const struct {
    const wchar_t* property;
    int frame;
  } targets[] = {{L"TabBackGround", 1}, {L"TabBackGroundActive", 2}};
  for (const auto& t : targets) {
    auto* b = dynamic_cast<TBitmap*>(GetObjectPropByName(Control, t.property));
    if (!b) continue;
    TObjectPtr<TBitmap> slice = SliceBitmap(size, tabs->Bitmap.get(), tabs->Margins(), false, tabs->Trans != 0,
                                            std::max(1, tabs->Frame), t.frame);
    b->Assign(slice.get());
  }
}

// Draw paints nothing. It only keeps an up-down child skinned once one appears.
void TSkinAdvPage::Draw(HDC, const RECT&) { SkinArrows(this, UpDown); }

}  // namespace kivo
