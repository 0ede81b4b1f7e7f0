/*
 * Drawing helpers shared by the control skinners. WM_PAINT and WM_ERASEBKGND handlers pass a
 * device context to the skinner's Draw or fill it directly. Picture helpers build a temporary
 * bitmap and copy it or draw it transparently: a nine-sliced frame from SliceBitmap, or a
 * stretched strip cell from StretchedCell. The text routines first prepare the canvas with
 * PrepareLabelCanvas and then open a TCanvasTextScope. The scope reads the canvas font and colour
 * at construction, so a disabled colour has to be set before it. They then measure with
 * DT_CALCRECT and offset the measured rectangle into place before the real DrawText.
 */
#include "SkinPaint.h"

#include <algorithm>

#include "SkinDraw.h"

namespace kivo {

namespace {

// An empty rectangle of zero width or height is not inverted and passes this test, so later steps
// check for an empty result.
bool Inverted(const RECT& r) { return r.right < r.left || r.bottom < r.top; }
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The canvas's font and colour on its DC, background transparent, for direct DrawText calls.
class TCanvasTextScope {
 public:
  // The members are initialised in declaration order, so dc_ is set before font_, color_ and mode_
  // use it. SetTextColor and SetBkMode return the previous values, and those are kept for the
  // destructor.
  explicit TCanvasTextScope(TCanvas* canvas)
      : dc_(canvas->Handle()),
        font_(dc_, canvas->Font()->Handle()),
        color_(::SetTextColor(dc_, ColorToRGB(canvas->Font()->Color()))),
        mode_(::SetBkMode(dc_, TRANSPARENT)) {}
  // The mode and colour are put back here; font_ has its own destructor, which runs after this
  // body.
  ~TCanvasTextScope() {
    ::SetBkMode(dc_, mode_);
    ::SetTextColor(dc_, color_);
  }
  HDC Dc() const { return dc_; }

 private:
  HDC dc_;
  TSelectObject font_;
  COLORREF color_;
  int mode_;
};

// Transparent background, clear brush, plain font: how every label is drawn.
void PrepareLabelCanvas(TCanvas* canvas, bool enabled) {
  // A clear brush keeps canvas text output from painting a box behind the label.
  canvas->Brush()->SetStyle(TBrushStyle::bsClear);
  canvas->Font()->SetStyle(0);
  // This must come before TCanvasTextScope, which reads the font colour once when it is built.
  if (!enabled) canvas->Font()->SetColor(clBtnShadow);
}

// DT_CALCRECT only measures, and the width of r still bounds wrapped text. The result is the
// measured width and height.
SIZE MeasureText(HDC dc, const std::wstring& text, const RECT& r, UINT flags) {
  RECT m = r;
  SkinDrawText(dc, text, m, flags | DT_CALCRECT | DT_NOCLIP);
  return SIZE{m.right - m.left, m.bottom - m.top};
}

// Cell i of n stretched into a new bitmap of r's size.
TObjectPtr<TBitmap> StretchedCell(const RECT& r, int n, int i, TBitmap* bitmap) {
  // A bitmap is always returned, but it stays empty when r has no area or the source is missing,
  // so callers test Empty().
  TObjectPtr<TBitmap> cell(new TBitmap());
  cell->SetPixelFormat(TPixelFormat::pf24bit);
  if (Width(r) <= 0 || Height(r) <= 0 || !bitmap || bitmap->Empty()) return cell;
  cell->SetSize(Width(r), Height(r));
  // SkinFrameRect gives the source rectangle of cell i of n, and CopyRect stretches it to the size
  // of r.
  const RECT src = SkinFrameRect(bitmap, false, n, i);
  cell->Canvas()->CopyRect(RECT{0, 0, Width(r), Height(r)}, bitmap->Canvas(), src);
  ::GdiFlush();
  return cell;
}

}  // namespace

void SkinPaintMessage(TSkinControl* skinner, TMessage& message) {
  // A non-null WParam is a device context given with the message. Without one, BeginPaint is used,
  // and TEndPaint calls EndPaint on leaving only in that case.
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  PAINTSTRUCT ps{};
  struct TEndPaint {
    HWND wnd = nullptr;
    PAINTSTRUCT* ps = nullptr;
    ~TEndPaint() {
      if (wnd) ::EndPaint(wnd, ps);
    }
  } end;
  if (!dc) {
    dc = ::BeginPaint(skinner->Handle, &ps);
    end.wnd = skinner->Handle;
    end.ps = &ps;
  }
  RECT r;
  // r becomes window-relative with its origin at 0,0 and covers the whole window, while WindowRect
  // keeps the screen position.
  if (dc && ::GetWindowRect(skinner->Handle, &r)) {
    skinner->WindowRect = r;
    ::OffsetRect(&r, -r.left, -r.top);
    skinner->Draw(dc, r);
  }
}

void SkinEraseMessage(TSkinControl* skinner, TMessage& message) {
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  if (skinner->Control) {
    PaintParentBackground(skinner->Control, dc);
  } else {
    RECT r;
    ::GetClientRect(skinner->Handle, &r);
    FillColor(dc, r, skinner->ParentColor(skinner->FaceColor()));
  }
  message.Result = 1;
}

void DrawSkinObject(TSkinControl*, HDC dc, const RECT& r, int n, int i, TDataSkinObject* object) {
  if (Inverted(r) || !object) return;
  // With Tile equal to 1 the middle of the frame is tiled. The opaque case blits the slice at its
  // own size at r's top-left corner.
  TObjectPtr<TBitmap> b = SliceBitmap(r, object->Bitmap.get(), object->Margins(), false, object->Tile == 1, n, i);
  if (b->Empty()) return;
  if (object->Trans == 1) {
    DrawTransparent(dc, r, b.get());
  } else {
    ::BitBlt(dc, r.left, r.top, b->Width(), b->Height(), b->Canvas()->Handle(), 0, 0, SRCCOPY);
  }
}

void DrawStripFrame(TSkinControl*, HDC dc, const RECT& r, int n, int i, TBitmap* bitmap) {
  if (Inverted(r)) return;
  TObjectPtr<TBitmap> cell = StretchedCell(r, n, i, bitmap);
  if (!cell->Empty()) DrawTransparent(dc, r, cell.get());
}

void DrawStripFrameCanvas(TSkinControl*, TCanvas* canvas, const RECT& r, int n, int i, TBitmap* bitmap) {
  if (Inverted(r)) return;
  TObjectPtr<TBitmap> cell = StretchedCell(r, n, i, bitmap);
  if (cell->Empty()) return;
  cell->SetTransparentColor(clFuchsia);
  cell->SetTransparent(true);
  canvas->Draw(r.left, r.top, cell.get());
}

void DrawStripFrameDC(TSkinControl* skinner, HDC dc, const RECT& r, int n, int i, TBitmap* bitmap) {
  // The temporary canvas is bound to dc only for the duration of this call.
  TCanvas canvas;
  TCanvasBinding binding(&canvas, dc);
  DrawStripFrameCanvas(skinner, &canvas, r, n, i, bitmap);
}

void FillColor(HDC dc, const RECT& r, TColor color) {
  // A brush is created on each call and released by TBrushOwner.
  TBrushOwner brush(::CreateSolidBrush(ColorToRGB(color)));
  ::FillRect(dc, &r, brush.Get());
}
void FillFace(TSkinControl* skinner, HDC dc, const RECT& r) { FillColor(dc, r, skinner->FaceColor()); }
void FillParentColor(TSkinControl* skinner, HDC dc, const RECT& r) {
  FillColor(dc, r, skinner->ParentColor(skinner->FaceColor()));
}

UINT TextFlagsFor(TSkinControl* skinner, UINT flags) {
  // BiDiMode is looked up by name and counts only when it is an enumeration property; a null
  // control counts as left to right. Either Control or RepaintTarget being right to left is
  // enough.
  auto rightToLeft = [](TControl* c) {
    if (!c) return false;
    const TPropInfo* p = GetPropInfo(c, L"BiDiMode");
    return p && p->Kind == TTypeKind::tkEnumeration && GetEnumProp(c, L"BiDiMode") == L"bdRightToLeft";
  };
  if (rightToLeft(skinner->Control) || rightToLeft(skinner->RepaintTarget)) flags |= DT_RTLREADING;
  return flags;
}

void DrawLabel(TSkinControl* skinner, TCanvas* canvas, const RECT& r, UINT alignment, bool enabled,
               const std::wstring& text) {
  const UINT flags = alignment | DT_EXPANDTABS;
  PrepareLabelCanvas(canvas, enabled);
  TCanvasTextScope scope(canvas);
  RECT m = r;
  // CALCRECT keeps m's left and top at r's and shrinks the right and bottom edges to the text.
  // Example: r is 100x20 and the text is 40x14; centred, m moves by (30, 2), since (20-14)/2-1 is
  // 2.
  SkinDrawText(scope.Dc(), text, m, flags | DT_CALCRECT | DT_NOCLIP);
  const int tw = m.right - m.left, th = m.bottom - m.top;
  if (alignment == DT_CENTER) {
    ::OffsetRect(&m, (Width(r) - tw) / 2, (Height(r) - th) / 2 - 1);
  } else {
    ::OffsetRect(&m, 0, (Height(r) - th) / 2 - 1);
    // For left or right alignment the rectangle is widened back to r, so DrawText itself aligns
    // the text horizontally.
    m.left = r.left;
    m.right = r.right;
  }
  SkinDrawText(scope.Dc(), text, m, TextFlagsFor(skinner, flags));
}

void DrawIconLabel(TSkinControl* skinner, TCanvas* canvas, const RECT& r, int alignment, const std::wstring& text,
                   int imageIndex, HIMAGELIST images) {
  const int W = Width(r), H = Height(r);
  int iconWidth = 0, iconHeight = 0;
  bool useIcon = false;
  // The icon is used only with an image list, an index other than -1, a readable icon size and an
  // icon narrower than r.
  if (images && imageIndex != -1 && ::ImageList_GetIconSize(images, &iconWidth, &iconHeight) && iconWidth < W)
    useIcon = true;
  if (!useIcon) iconWidth = 0;
  const UINT flags = DT_WORDBREAK | DT_EXPANDTABS | DT_END_ELLIPSIS;
  PrepareLabelCanvas(canvas, skinner->IsEnabled != 0);
  TCanvasTextScope scope(canvas);
  SIZE t{0, 0};
  if (!text.empty()) {
    RECT room = r;
    if (useIcon) room.right += iconWidth + 2;
    t = MeasureText(scope.Dc(), text, room, flags);
  }
  // Example with W 100, icon 16 and text 40: alignment 1 gives x = 22, alignment 2 gives 42, and
  // alignment 0 gives 3. Any x below 2 becomes 1.
  int x = alignment == 0 ? 3 : alignment == 1 ? (W - iconWidth - t.cx) / 2 : W - iconWidth - t.cx - 2;
  if (x < 2) x = 1;
  if (useIcon) ::ImageList_Draw(images, imageIndex, scope.Dc(), r.left + x, r.top + (H - iconWidth) / 2, ILD_TRANSPARENT);
  // The text box starts after the icon, is centred vertically on the measured height, and is
  // clipped to r's left and right edges.
  RECT tr{r.left + x + iconWidth, r.top + (H - t.cy) / 2, r.left + x + iconWidth + t.cx, r.top + (H - t.cy) / 2 + t.cy};
  tr.left = std::max(tr.left, r.left);
  tr.right = std::min(tr.right, r.right);
  SkinDrawText(scope.Dc(), text, tr, TextFlagsFor(skinner, flags));
}

void DrawCentredText(TCanvas* canvas, const RECT& r, const std::wstring& text, int alignment, bool enabled) {
  const UINT align = alignment == 1 ? DT_RIGHT : alignment == 2 ? DT_CENTER : DT_LEFT;
  const UINT flags = align | DT_EXPANDTABS | DT_SINGLELINE;
  PrepareLabelCanvas(canvas, enabled);
  TCanvasTextScope scope(canvas);
  RECT m = r;
  // The measured rectangle is centred in r in both directions. Example: r is 80x20 and the text is
  // 30x12, so it moves by (25, 4).
  SkinDrawText(scope.Dc(), text, m, flags | DT_CALCRECT | DT_NOCLIP);
  ::OffsetRect(&m, (Width(r) - (m.right - m.left)) / 2, (Height(r) - (m.bottom - m.top)) / 2);
  SkinDrawText(scope.Dc(), text, m, flags);
}

bool ShowsFocusCue(TSkinControl* skinner) {
  // With no window handle the cue is shown. Otherwise WM_QUERYUISTATE decides through
  // UISF_HIDEFOCUS.
  if (!skinner) return false;
  if (skinner->SkinData && (skinner->SkinData->Options() & SkinBit(xoNoFocusRect))) return false;
  return !skinner->Handle || !(::SendMessageW(skinner->Handle, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

void DrawSkinFocusRect(TSkinControl*, HDC dc, const std::wstring& text, UINT flags, const RECT& r) {
  RECT m = r;
  SkinDrawText(dc, text, m, flags | DT_CALCRECT | DT_NOCLIP);
  const int tw = m.right - m.left, th = m.bottom - m.top;
  // Centred text uses DrawLabel's geometry, including its one-pixel raise. Right-aligned text is
  // pushed to r's right edge, and left-aligned text stays at r's left and top.
  if (flags & DT_CENTER) {
    ::OffsetRect(&m, (Width(r) - tw) / 2, (Height(r) - th) / 2 - 1);
  } else if (flags & DT_RIGHT) {
    ::OffsetRect(&m, Width(r) - tw, 0);
  }
  ::InflateRect(&m, 2, 1);
  RECT clipped;
  // The rectangle is grown by 2 by 1 around the text and clipped to r. When nothing of it lies
  // inside r, no rectangle is drawn.
  if (!::IntersectRect(&clipped, &m, &r)) return;
  ::DrawFocusRect(dc, &clipped);
}

}  // namespace kivo
