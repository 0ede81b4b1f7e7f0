// Buttons with glyphs: bit buttons, drop-down menu buttons and windowless speed buttons, and the
// glyph and caption layout they share.
#include <algorithm>

#include "ImgList.h"
#include "SkinDraw.h"
#include "SkinPaint.h"
#include "Skinners.h"
#include "SysUtils.h"

namespace kivo {

// Registers the three button skinners by name. TSkinBitButton and TSkinMenuButton draw windowed
// buttons, and TSkinSpeedButton hooks a windowless control's WindowProc.
KIVO_IMPLEMENT_CLASS(TSkinBitButton)
KIVO_IMPLEMENT_CLASS(TSkinMenuButton)
KIVO_IMPLEMENT_CLASS(TSkinSpeedButton)

namespace {
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
// False when there is no skin data, so callers need no null check.
bool HasOption(TSkinData* data, TSkinOption option) { return data && (data->Options() & SkinBit(option)); }
// Case-insensitive, so a missing or non-boolean property reads as false.
bool IsTrue(const TObject* o, const wchar_t* name) { return LowerCase(GetEnumPropByName(o, name)) == L"true"; }

TBitmap* GlyphOf(const TObject* o) { return dynamic_cast<TBitmap*>(GetObjectPropByName(o, L"Glyph")); }
TGraphic* GraphicOf(const TObject* o, const std::wstring& name) {
  return dynamic_cast<TGraphic*>(GetObjectPropByName(o, name));
}
// Clamped to at least 1 because callers divide glyph widths by it. For example, 0 or -3 becomes 1.
int NumGlyphsOf(const TObject* o) {
  const long long n = GetOrdPropByName(o, L"NumGlyphs");
  return n < 1 ? 1 : static_cast<int>(n);
}

// Text drawn in the buffer with a transparent background.
void DrawPlacedText(HDC dc, TFont* font, const std::wstring& text, RECT r, UINT flags) {
  // The font stays selected until sel leaves scope. The text colour and background mode are put
  // back after drawing so the buffer's DC keeps its state.
  TSelectObject sel(dc, font->Handle());
  const COLORREF oldColor = ::SetTextColor(dc, ColorToRGB(font->Color()));
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  SkinDrawText(dc, text, r, flags);
  ::SetBkMode(dc, oldMode);
  ::SetTextColor(dc, oldColor);
}
// The caption measured with the canvas's font and laid out with the glyph.
TButtonPlacement LayOut(TCanvas* c, SIZE client, SIZE glyph, const std::wstring& text, int layout, int margin,
                        int spacing, bool autoMargin, bool speedButton) {
  SIZE t;
  {
    // Scoped so the font is selected only while measuring, before the pure layout arithmetic.
    TSelectObject sel(c->Handle(), c->Font()->Handle());
    t = MeasureButtonText(c->Handle(), client, glyph, layout, text);
  }
  return ButtonLayout(client, glyph, t, layout, margin, spacing, autoMargin, speedButton);
}
}  // namespace

// ---- shared routines ------------------------------------------------------------------------------

std::wstring ReplaceFirst(const std::wstring& text, const std::wstring& pattern, const std::wstring& replacement) {
  // Without this guard, find would match an empty pattern at 0 and insert the replacement at the
  // front.
  if (pattern.empty()) return text;
  const std::size_t at = text.find(pattern);
  if (at == std::wstring::npos) return text;
  std::wstring result = text;
  // Only the first match is replaced, so "A||B||C" becomes "A, line break, B||C".
  result.replace(at, pattern.size(), replacement);
  return result;
}

// The codes are 0 for glyph left, 1 right, 2 top and 3 bottom. Values 0 and 1 mean a horizontal
// main axis in MeasureButtonText and ButtonLayout. Unknown names fall back to 0.
int LayoutOfName(const std::wstring& name) {
  const std::wstring n = LowerCase(name);
  if (n == L"blglyphright") return 1;
  if (n == L"blglyphtop") return 2;
  if (n == L"blglyphbottom") return 3;
  return 0;
}

// Returns 0 by 0 for an empty caption without touching the DC. Otherwise the caption is wrapped
// inside the client, less 2 pixels on each side and less the glyph plus 2 along the main axis. For
// example, a 75 by 25 client with a 16-pixel glyph to the left gives a room of x 2..55, so
// wrapping happens at 53 pixels.
SIZE MeasureButtonText(HDC dc, SIZE client, SIZE glyph, int layout, const std::wstring& text) {
  if (text.empty()) return SIZE{0, 0};
  RECT room{0, 0, client.cx, client.cy};
  ::InflateRect(&room, -2, -2);
  if (layout <= 1)
    room.right -= glyph.cx + 2;
  else
    room.bottom -= glyph.cy + 2;
  // With DT_CALCRECT the text is only measured, and room is read back as the wrapped caption's
  // size.
  SkinDrawText(dc, text, room, DT_CALCRECT | DT_WORDBREAK);
  return SIZE{room.right - room.left, room.bottom - room.top};
}

TButtonPlacement ButtonLayout(SIZE client, SIZE glyph, SIZE text, int layout, int margin, int spacing, bool autoMargin,
                              bool speedButton) {
  TButtonPlacement p;
  // Centres on the cross axis, with +1 rounding an odd remainder up. For example, client height 25
  // and glyph height 16 give y = (25-16+1)/2 = 5.
  const bool across = layout <= 1;  // the main axis is x
  if (across) {
    p.Glyph.y = (client.cy - glyph.cy + 1) / 2;
    p.Text.top = (client.cy - text.cy + 1) / 2;
  } else {
    p.Glyph.x = (client.cx - glyph.cx + 1) / 2;
    p.Text.left = (client.cx - text.cx + 1) / 2;
  }
  // A lone glyph or a lone caption gets no gap, so centring is not pushed off by spacing.
  if (text.cx == 0 || glyph.cx == 0) spacing = 0;
  const int c = across ? client.cx : client.cy, g = across ? glyph.cx : glyph.cy, t = across ? text.cx : text.cy;
  // A margin of -1 or autoMargin centres the pair and overrides any set margin. With c=75, g=16
  // and t=40: spacing -1 gives margin = spacing = 19/3 = 6; spacing 4 gives margin (75-60)/2 = 7,
  // or 8 for a speed button. A fixed margin 5 with spacing -1 gives spacing (75-5-16-40)/2 = 7.
  if (margin == -1 || autoMargin) {
    if (spacing == -1) {
      margin = (c - (g + t)) / 3;
      spacing = margin;
    } else {
      margin = (c - (g + spacing + t)) / 2 + (speedButton ? 1 : 0);
    }
  } else if (spacing == -1) {
    spacing = ((c - margin - g) - t) / 2;
  }
  p.Margin = margin;
  p.Spacing = spacing;
  p.Flags = DT_WORDBREAK;
  // Layouts 1 and 3 measure from the far edge, putting the glyph at the end and the text before
  // it. Layout 1 right-aligns the text and layouts 2 and 3 centre it.
  switch (layout) {
    case 1:
      p.Glyph.x = client.cx - margin - glyph.cx;
      p.Text.left = p.Glyph.x - spacing - text.cx;
      p.Flags |= DT_RIGHT;
      break;
    case 2:
      p.Glyph.y = margin;
      p.Text.top = p.Glyph.y + glyph.cy + spacing;
      p.Flags |= DT_CENTER;
      break;
    case 3:
      p.Glyph.y = client.cy - margin - glyph.cy;
      p.Text.top = p.Glyph.y - spacing - text.cy;
      p.Flags |= DT_CENTER;
      break;
    default:
      p.Glyph.x = margin;
      p.Text.left = p.Glyph.x + glyph.cx + spacing;
      break;
  }
  // The text rectangle is exactly the measured size at its computed corner.
  p.Text.right = p.Text.left + text.cx;
  p.Text.bottom = p.Text.top + text.cy;
  return p;
}

// Always returns a bitmap owned by the caller; it is empty for a null or empty glyph. The result
// is the glyph embossed on button face: a highlight copy one pixel down-right, then a shadow copy
// on top.
TObjectPtr<TBitmap> MakeDisabledGlyph(TBitmap* glyph) {
  TObjectPtr<TBitmap> result(new TBitmap());
  if (!glyph || glyph->Empty()) return result;
  const int w = glyph->Width(), h = glyph->Height();
  result->SetPixelFormat(TPixelFormat::pf24bit);
  result->SetSize(w, h);
  TCanvas* c = result->Canvas();
  c->Brush()->SetColor(clBtnFace);
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
  c->FillRect(RECT{0, 0, w, h});
  // black where the glyph is drawn, white where it is see-through
  TBitmap mask;
  mask.Assign(glyph);
  if (glyph->Monochrome()) {
    mask.Canvas()->Font()->SetColor(clWhite);
    mask.Canvas()->Brush()->SetColor(clWhite);
  }
  mask.Mask(glyph->TransparentColor());
  HDC dc = c->Handle();
  HDC mdc = mask.Canvas()->Handle();
  // white where the glyph is drawn: the brush goes there
  ::BitBlt(mdc, 0, 0, w, h, nullptr, 0, 0, DSTINVERT);
  // A monochrome source blitted into a colour DC takes these text and background colours, so the
  // mask's black and white pass through unchanged to the raster operation.
  const COLORREF oldText = ::SetTextColor(dc, RGB(0, 0, 0));
  const COLORREF oldBack = ::SetBkColor(dc, RGB(255, 255, 255));
  const struct {
    int offset;
    TColor color;
  } passes[] = {{1, clBtnHighlight}, {0, clBtnShadow}};
  // Highlight first and shadow second, so the highlight stays visible only along the bottom and
  // right edges of each shape.
  for (const auto& pass : passes) {
    TBrushOwner brush(::CreateSolidBrush(ColorToRGB(pass.color)));
    TSelectObject sel(dc, brush.Get());
    // where the source is white the brush, elsewhere the destination
    ::BitBlt(dc, pass.offset, pass.offset, w, h, mdc, 0, 0, 0xE20746);
  }
  ::SetBkColor(dc, oldBack);
  ::SetTextColor(dc, oldText);
  ::GdiFlush();
  return result;
}

// Cells lie side by side in the strip, numbered from 1. A cell out of range becomes 1. With a
// 64-pixel strip of 4 glyphs, cell 3 copies x 32..48. Cell 2 is drawn as the first cell embossed,
// but only when the strip has at least 2 cells.
void DrawGlyphCell(TCanvas* canvas, POINT p, int numGlyphs, int cell, TBitmap* glyph) {
  if (!canvas || !glyph || glyph->Empty()) return;
  numGlyphs = std::max(1, numGlyphs);
  if (cell > numGlyphs || cell < 1) cell = 1;
  const int w = glyph->Width() / numGlyphs, h = glyph->Height();
  // A strip narrower than numGlyphs gives a zero-width cell, and nothing is drawn.
  if (w <= 0 || h <= 0) return;
  // cut out the cell (the first one for the disabled look, which is embossed from it)
  TBitmap part;
  part.SetPixelFormat(TPixelFormat::pf24bit);
  part.SetSize(w, h);
  const int from = cell == 2 ? 0 : (cell - 1) * w;
  part.Canvas()->CopyRect(RECT{0, 0, w, h}, glyph->Canvas(), RECT{from, 0, from + w, h});
  ::GdiFlush();
  // Holds the embossed bitmap alive until canvas->Draw has used it.
  TObjectPtr<TBitmap> picture;
  TBitmap* shown = &part;
  if (cell == 2) {
    picture = MakeDisabledGlyph(&part);
    shown = picture.get();
  }
  shown->SetTransparentMode(TTransparentMode::tmAuto);
  shown->SetTransparent(true);
  canvas->Draw(p.x, p.y, shown);
}

// ---- TSkinButton: the buffer every button composes in ------------------------------------------------

bool TSkinButton::PrepareBuffer(const RECT& r, int frame, bool drawFrame, TControl* background) {
  // An empty rectangle returns false, and every caller stops drawing. Otherwise Buffer is resized
  // to the rectangle and filled with the parent's background when Transparent, or with the face
  // otherwise.
  if (Width(r) <= 0 || Height(r) <= 0) return false;
  Buffer->SetPixelFormat(TPixelFormat::pf24bit);
  Buffer->SetSize(Width(r), Height(r));
  const RECT whole{0, 0, Width(r), Height(r)};
  HDC bdc = Buffer->Canvas()->Handle();
  if (Transparent && background)
    PaintParentBackground(background, bdc);
  else
    FillFace(this, bdc, whole);
  // The skin's button frame object is drawn at index frame.
  if (drawFrame) DrawSkinObject(this, bdc, whole, SkinData->Buttons->Frame, frame, SkinData->Buttons.get());
  return true;
}

// The focus rectangle is drawn 2 pixels outside the text rectangle, so it hugs the caption rather
// than the button.
void TSkinButton::DrawLaidOutCaption(TCanvas* c, const RECT& r, UINT flags) {
  DrawPlacedText(c->Handle(), c->Font(), Text, r, TextFlagsFor(this, flags));
  if (Focused && ShowsFocusCue(this)) {
    RECT fr = r;
    ::InflateRect(&fr, 2, 2);
    ::DrawFocusRect(c->Handle(), &fr);
  }
}

// Copies the buffer's origin onto rectangle r of the target DC. The flush comes first so queued
// buffer drawing is complete.
void TSkinButton::ShowBuffer(HDC dc, const RECT& r) {
  ::GdiFlush();
  ::BitBlt(dc, r.left, r.top, Width(r), Height(r), Buffer->Canvas()->Handle(), 0, 0, SRCCOPY);
}

// ---- TSkinBitButton -------------------------------------------------------------------------------

TColor TSkinButton::GlyphCaptionColor(int frame, TColor start, bool normalOnlyInFrame1, bool enabled) {
  // Later checks override earlier ones: normal colour (only in frame 1 when normalOnlyInFrame1),
  // then hover in frame 4, then pressed in frame 2, then disabled, which always wins with
  // clBtnShadow.
  TDataSkinButton* b = SkinData->Buttons.get();
  TColor color = start;
  if (b->HasColour2[0] && (!normalOnlyInFrame1 || frame == 1)) color = b->NormalColour2;
  if (frame == 4 && b->HasColour2[1]) color = b->MouseOverColour2;
  if (frame == 2 && b->HasColour2[2]) color = b->PressedColour2;
  if (!enabled) color = clBtnShadow;
  return color;
}

void TSkinBitButton::Draw(HDC dc, const RECT& r) {
  // Nothing is drawn without a skin picture or a control. A named graphic property takes the
  // separate path.
  if (!SkinData || !SkinData->Buttons || !SkinData->Buttons->HasPicture() || !Control) return;
  if (!GraphicProperty.empty()) {
    DrawGraphicButton(dc, r);
    return;
  }
  const int frame = CurrentFrame();
  if (!PrepareBuffer(r, frame, true, Control)) return;
  TBitmap* glyph = GlyphOf(Control);
  auto* images = dynamic_cast<TImageList*>(GetObjectPropByName(Control, L"Images"));
  const int numGlyphs = NumGlyphsOf(Control);
  const long long imageIndex = GetOrdPropByName(Control, L"ImageIndex");
  const long long disabledIndex = GetOrdPropByName(Control, L"DisabledIndex");
  const int margin = static_cast<int>(GetOrdPropByName(Control, L"Margin"));
  const int spacing = static_cast<int>(GetOrdPropByName(Control, L"Spacing"));
  const int layout = LayoutOfName(GetEnumPropByName(Control, L"Layout"));
  const bool centred = LowerCase(GetEnumPropByName(Control, L"Alignment")) == L"tacenter";
  // Frame 3 (disabled) uses cell 2, frame 2 (pressed) uses cell 3, and every other frame uses cell
  // 1.
  const int cell = frame == 3 ? 2 : frame == 2 ? 3 : 1;
  SIZE g{0, 0};
  // A Glyph takes precedence. The image list sizes the glyph only when an index is set.
  if (glyph && !glyph->Empty())
    g = SIZE{glyph->Width() / numGlyphs, glyph->Height()};
  else if (images && imageIndex != -1)
    g = SIZE{images->Width(), images->Height()};
  Text = ReplaceFirst(Control->Caption(), L"||", L"\r\n");
  TCanvas* c = Buffer->Canvas();
  c->Font()->Assign(Control->Font());
  const TButtonPlacement p =
      LayOut(c, SIZE{Width(r), Height(r)}, g, Text, layout, margin, spacing, margin == -1 || centred, false);
  if (glyph && !glyph->Empty()) {
    DrawGlyphCell(c, p.Glyph, numGlyphs, cell, glyph);
  } else if (images) {
    // When enabled, only ImageIndex is drawn. When disabled, DisabledIndex is drawn normally if
    // set; otherwise ImageIndex is drawn with the enabled flag false.
    if (IsEnabled) {
      if (imageIndex != -1) images->Draw(*c, p.Glyph.x, p.Glyph.y, static_cast<int>(imageIndex), true);
    } else if (disabledIndex != -1) {
      images->Draw(*c, p.Glyph.x, p.Glyph.y, static_cast<int>(disabledIndex), true);
    } else if (imageIndex != -1) {
      images->Draw(*c, p.Glyph.x, p.Glyph.y, static_cast<int>(imageIndex), false);
    }
  }
  c->Font()->SetColor(CaptionColor(frame, Control->Font()->Color()));
  if (!Text.empty()) DrawLaidOutCaption(c, p.Text, p.Flags);
  ShowBuffer(dc, r);
}

void TSkinBitButton::DrawGraphicButton(HDC dc, const RECT& r) {
  const int frame = CurrentFrame();
  if (!PrepareBuffer(r, frame, true, Control)) return;
  TGraphic* graphic = GraphicOf(Control, GraphicProperty);
  const int margin = static_cast<int>(GetOrdPropByName(Control, L"Margin"));
  const int spacing = static_cast<int>(GetOrdPropByName(Control, L"Spacing"));
  const int layout = LayoutOfName(GetEnumPropByName(Control, L"Layout"));
  const bool centred = LowerCase(GetEnumPropByName(Control, L"Alignment")) == L"tacenter";
  const SIZE g = graphic && !graphic->Empty() ? SIZE{graphic->Width(), graphic->Height()} : SIZE{0, 0};
  Text = ReplaceFirst(Control->Caption(), L"||", L"\r\n");
  TCanvas* c = Buffer->Canvas();
  c->Font()->Assign(Control->Font());
  const TButtonPlacement p =
      LayOut(c, SIZE{Width(r), Height(r)}, g, Text, layout, margin, spacing, margin == -1 || centred, false);
  // The graphic is drawn whole; no cell is cut from it.
  if (g.cx > 0) c->Draw(p.Glyph.x, p.Glyph.y, graphic);
  c->Font()->SetColor(GlyphCaptionColor(frame, Control->Font()->Color(), true, IsEnabled != 0));
  if (!Text.empty()) DrawLaidOutCaption(c, p.Text, p.Flags);
  ShowBuffer(dc, r);
}

// ---- TSkinMenuButton ------------------------------------------------------------------------------

int TSkinMenuButton::MenuFrame() {
  // Focus and enabled state are read from the window itself, since this button works from its
  // handle. Disabled beats pressed, pressed beats hover, and a focused idle button shows the hover
  // frame 4.
  Focused = ::GetFocus() == Handle ? 1 : 0;
  IsEnabled = (::GetWindowLongPtrW(Handle, GWL_STYLE) & WS_DISABLED) ? 0 : 1;
  int frame = Focused ? 4 : 1;
  if (StateFlags & kSkinPressed)
    frame = 2;
  else if (StateFlags & kSkinHover)
    frame = 4;
  if (!IsEnabled) frame = 3;
  return frame;
}

void TSkinMenuButton::Draw(HDC dc, const RECT& r) {
  if (!SkinData || !SkinData->Buttons || !SkinData->Buttons->HasPicture()) return;
  const int frame = MenuFrame();
  if (!PrepareBuffer(r, frame, true, Control)) return;
  TCanvas* c = Buffer->Canvas();
  if (Control) c->Font()->Assign(Control->Font());
  // Without a control, the caption is read from the window text.
  Text = ReplaceFirst(Control ? Control->Caption() : WindowTextOf(Handle), L"||", L"\r\n");
  const int w = Width(r), h = Height(r);
  SIZE t{0, 0};
  if (!Text.empty()) {
    TSelectObject sel(c->Handle(), c->Font()->Handle());
    // 17 pixels on the right are kept for the arrow. For example, w=100 and a 40-pixel caption
    // give tx = (100-17-40)/2+2 = 23.
    RECT room{0, 0, w - 17, h};
    ::InflateRect(&room, -2, -2);
    SkinDrawText(c->Handle(), Text, room, DT_CALCRECT | DT_WORDBREAK);
    t = SIZE{room.right - room.left, room.bottom - room.top};
  }
  const int ty = (h - t.cy + 1) / 2, tx = (w - 17 - t.cx) / 2 + 2;
  TColor textColor = GlyphCaptionColor(frame, Control ? Control->Font()->Color() : clBtnText, true, true);
  TColor arrowColor = clWindowText;
  // Disabled turns both caption and arrow to the shadow colour, overriding the skin colour chosen
  // above.
  if (!IsEnabled) textColor = arrowColor = clBtnShadow;
  c->Font()->SetColor(textColor);
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
  c->Brush()->SetColor(arrowColor);
  c->Pen()->SetColor(arrowColor);
  // A downward triangle: base from w-15 to w-9 at h/2-1, apex at w-12, h/2+2. For h=24 that spans
  // y 11 to 14.
  const POINT arrow[] = {{w - 12, h / 2 + 2}, {w - 15, h / 2 - 1}, {w - 9, h / 2 - 1}};
  c->Polygon(arrow, 3);
  // Called even for an empty caption, so a focused button still gets its focus cue.
  DrawLaidOutCaption(c, RECT{tx, ty, tx + t.cx, ty + t.cy}, DT_WORDBREAK);
  ShowBuffer(dc, r);
}

// ---- TSkinSpeedButton -----------------------------------------------------------------------------

TSkinSpeedButton::~TSkinSpeedButton() { GiveBackWindowProc(); }

// Safe to call repeatedly, since SavedWindowProc is cleared. The procedure is handed back only to
// a target that is not being destroyed.
void TSkinSpeedButton::GiveBackWindowProc() {
  if (!SavedWindowProc) return;
  if (RepaintTarget && !RepaintTarget->IsDestroying()) RepaintTarget->WindowProc = SavedWindowProc;
  SavedWindowProc = nullptr;
}

// Runs once per skinner, and only when the owner is a control. The installed procedure captures
// this, so GiveBackWindowProc must run before the skinner is freed; the destructor does that.
// Control and Handle are cleared because painting goes through RepaintTarget. Transparency comes
// from a Tag of 5555 or the skin's transparent option.
void TSkinSpeedButton::Attach(TSkinnerHost* form, TSkinData* skinData, TCanvas* canvas) {
  if (Attached) return;
  auto* button = dynamic_cast<TControl*>(Owner());
  if (!button) return;
  SkinData = skinData;
  Canvas = canvas;
  Form = form;
  RepaintTarget = button;
  Control = nullptr;
  Handle = nullptr;
  SavedWindowProc = button->WindowProc;
  button->WindowProc = [this](TMessage& m) { MessageHook(m); };
  if (Form) Form->AddSkinner(this);
  Attached = 1;
  State = kSkinnerAttached;
  Transparent = (button->Tag() == 5555 || HasOption(SkinData, xoTransparent)) ? 1 : 0;
  button->Invalidate();
}

// The flag argument is ignored.
void TSkinSpeedButton::AttachControl(TSkinnerHost* form, TSkinData* skinData, bool, TCanvas* canvas) {
  Attach(form, skinData, canvas);
}

// Restores the base skinner first, then unhooks, then repaints the control in its own style.
void TSkinSpeedButton::Restore() {
  TSkinBitButton::Restore();
  GiveBackWindowProc();
  if (RepaintTarget && !RepaintTarget->IsDestroying()) RepaintTarget->Invalidate();
}

void TSkinSpeedButton::PaintMessage(TMessage& m) {
  // The DC arrives in WParam. It is bound to the control's canvas only for the paint. Result is 1
  // even when there was no DC to paint into.
  HDC dc = reinterpret_cast<HDC>(m.WParam);
  auto* button = dynamic_cast<TGraphicControl*>(RepaintTarget);
  if (dc && button) {
    TCanvasBinding bind(button->Canvas(), dc);
    PaintButton(button->Canvas(), RECT{0, 0, button->Width(), button->Height()});
  }
  m.Result = 1;
}

bool TSkinSpeedButton::BeforeMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_PAINT:
      PaintMessage(m);
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // The previous procedure sees the press first. If that call destroyed the skinner, the token
      // reads false and no field is touched afterwards.
      auto alive = AliveToken();
      CallPrevious(m);  // the button sees the press
      if (!*alive) return false;
      StateFlags |= kSkinPressed;
      PaintFrame(nullptr);
      return false;
    }
    case WM_LBUTTONUP:
      return true;
    default:
      return TSkinButton::BeforeMessage(m);
  }
}

void TSkinSpeedButton::AfterMessage(TMessage& m) {
  switch (m.Msg) {
    // Enable and focus changes cause no repaint here.
    case WM_ENABLE:
    case CM_FOCUSCHANGED:
    case CM_ENABLEDCHANGED:
      break;
    case WM_NCDESTROY:
    // The hook is removed when the window or control goes away, so no message reaches a dangling
    // procedure.
    case CM_RELEASE:
      GiveBackWindowProc();
      break;
    case WM_KEYDOWN:
      // Space presses the button like a mouse press. Its key-up, like a mouse-up, clears only the
      // pressed bit.
      if (m.WParam == VK_SPACE) {
        StateFlags |= kSkinPressed;
        PaintFrame(nullptr);
      }
      break;
    case WM_KEYUP:
    case WM_LBUTTONUP:
      if (m.Msg == WM_LBUTTONUP || m.WParam == VK_SPACE) {
        StateFlags &= static_cast<std::uint8_t>(~kSkinPressed);
        PaintFrame(nullptr);
      }
      break;
    case CM_MOUSEENTER:
      StateFlags |= kSkinHover;
      PaintFrame(nullptr);
      break;
    case CM_MOUSELEAVE:
      // Leaving clears both hover and pressed, and repaints only a visible control.
      StateFlags &= static_cast<std::uint8_t>(~(kSkinHover | kSkinPressed));
      if (RepaintTarget && RepaintTarget->Visible()) PaintFrame(nullptr);
      break;
    case WM_MOUSEMOVE:
      break;  // hover comes with the library's mouse-enter notification
    default:
      TSkinButton::AfterMessage(m);
  }
}

void TSkinSpeedButton::PaintFrame(HDC) {
  auto* button = dynamic_cast<TGraphicControl*>(RepaintTarget);
  // Painting is skipped for a control being destroyed or whose parent has no window handle. The DC
  // argument is ignored; the control's canvas is used.
  if (!button || button->IsDestroying() || !button->Parent() || !button->Parent()->HandleAllocated()) return;
  TCanvas* canvas = button->Canvas();
  // Lock and Unlock bracket the paint, and std::exception is caught so Unlock still runs after a
  // failed skin draw.
  canvas->Lock();
  try {
    PaintButton(canvas, RECT{0, 0, button->Width(), button->Height()});
  } catch (const std::exception&) {
    // a broken skin object never stops the button's messages
  }
  canvas->Unlock();
  // A control canvas releases the window DC it acquired for this paint.
  if (auto* cc = dynamic_cast<TControlCanvas*>(canvas)) cc->FreeWindowDC();
}

int TSkinSpeedButton::SpeedFrame(int* cell) {
  TControl* b = RepaintTarget;
  int frame = 1;
  if (StateFlags & kSkinPressed)
    frame = 2;
  else if (StateFlags & kSkinHover)
    frame = 4;
  // Down overrides everything, including disabled. For example, a disabled button that is not down
  // gives frame 3 and cell 2, while one that is down gives frame 2 and cell 4.
  if (!IsTrue(b, L"Enabled")) frame = 3;
  const bool down = IsTrue(b, L"Down");
  if (down) frame = 2;
  if (cell) {
    *cell = frame == 2 ? 3 : frame == 3 ? 2 : 1;
    if (down) *cell = 4;
  }
  return frame;
}

void TSkinSpeedButton::PaintButton(TCanvas* canvas, const RECT& r) {
  // Painting blocks re-entry while a paint is under way. The guard resets it on every return path,
  // exceptions included.
  if (!SkinData || !SkinData->Buttons || !SkinData->Buttons->HasPicture() || !RepaintTarget || Painting) return;
  struct TGuard {
    std::uint8_t& flag;
    ~TGuard() { flag = 0; }
  } guard{Painting};
  Painting = 1;
  TControl* b = RepaintTarget;
  int cell = 1;
  const int frame = SpeedFrame(&cell);
  IsEnabled = IsTrue(b, L"Enabled") ? 1 : 0;
  const bool graphicButton = !GraphicProperty.empty();
  TBitmap* glyph = graphicButton ? nullptr : GlyphOf(b);
  TGraphic* graphic = graphicButton ? GraphicOf(b, GraphicProperty) : nullptr;
  const int numGlyphs = NumGlyphsOf(b);
  const bool flat = IsTrue(b, L"Flat");
  const int margin = static_cast<int>(GetOrdPropByName(b, L"Margin"));
  const int spacing = static_cast<int>(GetOrdPropByName(b, L"Spacing"));
  const int layout = LayoutOfName(GetEnumPropByName(b, L"Layout"));
  if (Width(r) < 1 || Height(r) < 1) return;
  // A flat button shows its frame only when pressed or hovered.
  if (!PrepareBuffer(r, frame, frame == 2 || frame == 4 || !flat, b)) return;
  TCanvas* c = Buffer->Canvas();
  c->Font()->Assign(b->Font());
  Text = b->Caption();
  SIZE g{0, 0};
  // A named graphic takes precedence over Glyph for sizing and drawing.
  if (graphic && !graphic->Empty())
    g = SIZE{graphic->Width() / numGlyphs, graphic->Height()};
  else if (glyph && !glyph->Empty())
    g = SIZE{glyph->Width() / numGlyphs, glyph->Height()};
  const RECT whole{0, 0, Width(r), Height(r)};
  if (g.cx > 0 && g.cy > 0) {
    // Only a margin of -1 centres here, and the speed-button flag adds 1 to a centred margin.
    const TButtonPlacement p = LayOut(c, SIZE{Width(r), Height(r)}, g, Text, layout, margin, spacing, margin == -1, true);
    if (graphic)
      c->Draw(p.Glyph.x, p.Glyph.y, graphic);
    else
      DrawGlyphCell(c, p.Glyph, numGlyphs, cell, glyph);
    c->Font()->SetColor(GlyphCaptionColor(frame, b->Font()->Color(), true, IsEnabled != 0));
    // Unlike the other buttons, no focus rectangle is drawn.
    DrawPlacedText(c->Handle(), c->Font(), Text, p.Text, TextFlagsFor(this, p.Flags));
  } else {
    // Without a glyph, the caption is centred over the whole rectangle. Here the normal colour is
    // restricted to frame 1 only for graphic buttons.
    c->Font()->SetColor(GlyphCaptionColor(frame, b->Font()->Color(), graphicButton, IsEnabled != 0));
    DrawButtonCaption(c, whole, Text);
  }
  ::GdiFlush();
  ::BitBlt(canvas->Handle(), r.left, r.top, Width(r), Height(r), c->Handle(), 0, 0, SRCCOPY);
}

}  // namespace kivo
