// The skinned window's non-client area: frame geometry, painting of borders, caption and caption
// buttons, the non-client messages, fitting the window to the frame and the window region.
#include <windowsx.h>

#include <algorithm>

#include "SkinControl.h"
#include "SkinDraw.h"
#include "SkinManager.h"
#include "SkinMenu.h"
#include "SkinnedForm.h"

namespace kivo {

namespace {

// The shared work bitmap: made on first use, freed at the end of the program.
struct TWorkBitmap {
  // Created on the first call to SkinWorkBitmap and reset by the destructor when static objects
  // are destroyed.
  TObjectPtr<TBitmap> bitmap;
  // Set once the destructor has run, so that SkinWorkBitmap returns null instead of creating the
  // bitmap again during shutdown.
  bool freed = false;
  ~TWorkBitmap() {
    bitmap.reset();
    freed = true;
  }
} g_work;

// Gives the frame count of a skin picture, treating a missing object or a count of zero or below
// as one frame, so the result is safe as a divisor. For example, Frame 0 gives 1 and Frame 3 gives
// 3.
int FrameCountOf(const TDataSkinObject* o) { return o && o->Frame > 0 ? o->Frame : 1; }

// True for a null object or one without a picture; callers check this before reading o->Bitmap.
bool ObjectEmpty(const TDataSkinObject* o) { return !o || !o->HasPicture(); }

}  // namespace

// Creates the work bitmap on the first call, with 24-bit pixels and COLORONCOLOR stretching. After
// g_work has been destroyed it returns null, and PaintFrame then paints nothing.
TBitmap* SkinWorkBitmap() {
  if (g_work.freed) return nullptr;
  if (!g_work.bitmap) {
    g_work.bitmap.reset(new TBitmap());
    g_work.bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    ::SetStretchBltMode(g_work.bitmap->Canvas()->Handle(), COLORONCOLOR);
  }
  return g_work.bitmap.get();
}

// ---- frame geometry and buttons -----------------------------------------------------------------
void TSkinnedForm::BuildFrame() {
  // Without skin data, or with the skin switched off, the border sizes and buttons are left as
  // they were.
  if (!SkinData || SkinData->NoSkin) return;
  // A border's thickness is one frame of its picture: the height for top and bottom, the width for
  // left and right, divided by the frame count. For example, a 60-pixel-wide left border with
  // Frame 2 gives BorderLeft 30.
  auto side = [](const TDataSkinObject* o, bool vertical) {
    if (ObjectEmpty(o)) return 0;
    return (vertical ? o->Bitmap->Height() : o->Bitmap->Width()) / FrameCountOf(o);
  };
  // Border style 2 has no frame, so all four borders and the menu height are zero.
  if (BorderStyle == 2) {
    BorderLeft = BorderTop = BorderRight = BorderBottom = 0;
    MenuHeight = 0;
  } else {
    BorderLeft = side(SkinData->LeftBorder.get(), false);
    BorderRight = side(SkinData->RightBorder.get(), false);
    BorderTop = side(SkinData->TopBorder.get(), true);
    BorderBottom = side(SkinData->BottomBorder.get(), true);
  }
  // The old buttons are freed first, so repeated calls don't duplicate them; one button is then
  // made per skin definition, in the skin's order.
  FreeSysButtons();
  for (auto& def : SkinData->SysButtons) {
    auto b = std::make_unique<TWinSysButton>(this, def.get());
    b->Enabled = true;
    // For actions 3 and 11, a definition without its own picture receives the icon bitmap, the
    // skin's AppIcon is filled in if it is empty, and the frame count is forced to 1.
    if (def->Action == 3 || def->Action == 11) {
      BuildIconBitmap();
      if (!def->HasPicture()) def->Bitmap->Assign(IconBitmap.get());
      if (SkinData->AppIcon->Empty()) SkinData->AppIcon->Assign(IconBitmap.get());
      def->Frame = 1;
    }
    SysButtons.push_back(std::move(b));
  }
}

// Builds a bitmap of small-icon size filled with a fixed colour, then draws the window's icon over
// it if there is one; IconSize keeps only the width, so later drawing treats the icon as square.
void TSkinnedForm::BuildIconBitmap() {
  const int cx = ::GetSystemMetrics(SM_CXSMICON), cy = ::GetSystemMetrics(SM_CYSMICON);
  IconBitmap.reset(new TBitmap(cx, cy, TPixelFormat::pf16bit));
  TCanvas* c = IconBitmap->Canvas();
  c->Brush()->SetColor(static_cast<TColor>(0xFF00FF));
  c->FillRect(RECT{0, 0, cx, cy});
  IconSize = cx;
  // Asks for the small icon first and falls back to the big one; with neither, the bitmap stays a
  // plain fill.
  Icon = reinterpret_cast<HICON>(::SendMessageW(Handle, WM_GETICON, ICON_SMALL, 0));
  if (!Icon) Icon = reinterpret_cast<HICON>(::SendMessageW(Handle, WM_GETICON, ICON_BIG, 0));
  if (!Icon) return;
  // A copy of the icon at small-icon size is drawn and then destroyed, so the window's own icon
  // handle is never destroyed here.
  HICON copy = static_cast<HICON>(::CopyImage(Icon, IMAGE_ICON, cx, cy, LR_COPYFROMRESOURCE));
  if (!copy) return;
  ::DrawIconEx(c->Handle(), 0, 0, copy, cx, cy, 0, nullptr, DI_NORMAL);
  ::DestroyIcon(copy);
}

// Decides whether a caption button is shown and enabled from the button flags, the window state
// and activation. The Visibility code must hold, and so must Visibility1 unless it is 100; the
// 'first' argument picks the stricter test used for the primary code.
void TSkinnedForm::ComputeButtonVisibility(TWinSysButton* b) {
  const TDataSkinSysButton* d = b->Definition;
  const bool maxBox = ButtonFlags & kBtnMaximize, minBox = ButtonFlags & kBtnMinimize;
  const bool help = ButtonFlags & kBtnHelp, sys = ButtonFlags & kBtnSysMenu;
  const bool maximized = WindowState == 1, active = Active != 0;
  // Only for a Kind 1 form with both an MDI client and a menu bar: asks the client for its active
  // child, and WM_MDIGETACTIVE writes that child's maximized state through the pointer passed as
  // LPARAM.
  auto mdiMaximized = [&] {
    if (Kind != 1 || !MDIClient || !MenuBar) return false;
    BOOL maxi = FALSE;
    HWND child = reinterpret_cast<HWND>(::SendMessageW(MDIClient, WM_MDIGETACTIVE, 0, reinterpret_cast<LPARAM>(&maxi)));
    return child && maxi;
  };
  // Maps a visibility code to a condition. For example, code 6 as the primary code needs a
  // minimize or maximize box plus the system menu, but as the secondary code it needs only the
  // box. Codes 201 to 999 are always true. For codes 1000 to 2000, the primary test asks the
  // window through SKM_BUTTONVISIBLE with the code and the action, and the secondary test is true.
  auto flag = [&](int code, bool first) -> bool {
    switch (code) {
      case -1: return false;
      case 0: return true;
      case 1: return maximized;
      case 2: return !maximized;
      case 3: return active;
      case 4: return !active;
      case 5: return false;
      case 6:
      case 8: return first ? ((minBox || maxBox) && sys) : (minBox || maxBox);
      case 7: return !maxBox;
      case 9: return !minBox;
      case 10: return first ? (help && !minBox && !maxBox) : help;
      case 100: return mdiMaximized();
      case 200: return BorderStyle == 3 && !FitCaption;
      default:
        if (code >= 201 && code <= 999) return true;
        if (code >= 1000 && code <= 2000)
          return first ? ::SendMessageW(Handle, SKM_BUTTONVISIBLE, static_cast<WPARAM>(code), d->Action) > 0 : true;
        return false;
    }
  };
  // When Visibility1 is 100 the primary code is tested twice, so the result rests on Visibility
  // alone.
  bool visible = flag(d->Visibility, true) && (d->Visibility1 == 100 ? flag(d->Visibility, true) : flag(d->Visibility1, false));
  b->Enabled = true;
  // The action then overrides the result. Action 0 is hidden without a system menu. Actions 1 and
  // 2 stay visible but are disabled unless their box and the system menu are both present. Actions
  // 3, 11 and 12 are hidden for border style 3.
  switch (d->Action) {
    case 0: if (!sys) visible = false; break;
    case 1: b->Enabled = maxBox && sys; break;
    case 2: b->Enabled = minBox && sys; break;
    case 3: case 11: case 12: if (BorderStyle == 3) visible = false; break;
    default: break;
  }
  b->Visible = visible;
}

// A button's size is one frame's width by the full bitmap height. Aligns 2, 3, 8 and 9 are placed
// relative to CaptionRect, so DrawCaptionText must run first. Align 100 centres the button in the
// menu row: with BorderTop 30, MenuHeight 20 and h 16, y is 32. Any other align puts the button at
// 0,0.
void TSkinnedForm::PlaceButtons() {
  for (auto& bp : SysButtons) {
    TWinSysButton* b = bp.get();
    if (!b->Visible || !b->HasImage()) continue;
    const TDataSkinSysButton* d = b->Definition;
    const int w = d->Bitmap->Width() / b->FrameCount(), h = d->Bitmap->Height();
    int x = 0, y = 0;
    switch (d->Align) {
      case 0: x = d->Xcoord; y = d->Ycoord; break;
      case 1: x = Width - d->Xcoord; y = d->Ycoord; break;
      case 2: case 8: x = CaptionRect.left - w - d->Xcoord; y = d->Ycoord; break;
      case 3: case 9: x = CaptionRect.right + d->Xcoord; y = d->Ycoord; break;
      case 100: {
        const int menuLeft = ObjectEmpty(SkinData->MenuBar.get()) ? 0 : SkinData->MenuBar->LeftWidth;
        x = Width - d->Xcoord - BorderRight - menuLeft;
        y = BorderTop + (MenuHeight - h) / 2;
        break;
      }
      default: break;
    }
    b->Rect = RECT{x, y, x + w, y + h};
  }
}

// ---- painting -----------------------------------------------------------------------------------
void TSkinnedForm::PaintSide(HDC dc, int side, const RECT& r) {
  // Side 1 is left, 2 right, 3 top, and any other value bottom; sides 3 and up are sliced as
  // horizontal strips.
  TDataSkinObject* o = nullptr;
  switch (side) {
    case 1: o = SkinData->LeftBorder.get(); break;
    case 2: o = SkinData->RightBorder.get(); break;
    case 3: o = SkinData->TopBorder.get(); break;
    default: o = SkinData->BottomBorder.get(); break;
  }
  // Nothing is drawn for a missing picture or an empty rectangle.
  if (ObjectEmpty(o) || r.right <= r.left || r.bottom <= r.top) return;
  const int count = FrameCountOf(o);
  // Frame 1 is the active look; frame 2 is used only when the form is inactive and the picture has
  // more than one frame.
  const int frame = (Active || count == 1) ? 1 : 2;
  const bool vertical = side >= 3;
  // The picture is sliced to the target size, tiled unless Tile is 1, and copied with a single
  // BitBlt; a null slice leaves the area unpainted.
  TObjectPtr<TBitmap> b = SliceBitmap(r, o->Bitmap.get(), o->Margins(), vertical, o->Tile != 1, count, frame);
  if (!b) return;
  ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, b->Canvas()->Handle(), 0, 0, SRCCOPY);
}

// FitToFrame measures this same string, so the fitted width and the drawn caption agree.
std::wstring TSkinnedForm::CaptionText() const {
  return CaptionPrefix + WindowTextW(Handle) + CaptionSuffix;
}

// Lays out and draws the caption text, and stores the text block in CaptionRect for PlaceButtons
// to use.
void TSkinnedForm::DrawCaptionText(TCanvas* canvas, const RECT& caption) {
  HDC dc = canvas->Handle();
  TDataSkinTitle* title = SkinData->Title.get();
  const std::wstring text = CaptionText();
  int buttonsWidth = 0;
  // buttonsWidth is the largest Xcoord among visible Align 1 buttons, which is how far the button
  // area reaches in from the right edge.
  for (auto& b : SysButtons)
    if (b->Visible && b->HasImage() && b->Definition->Align == 1) buttonsWidth = std::max(buttonsWidth, b->Definition->Xcoord);
  TSelectObject font(dc, CaptionFont->Handle());
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ColorToRGB(SkinData->Color(Active ? scTitleTextActive : scTitleTextNoActive)));
  // tr starts empty, and its size after this call is used below as the text's extent.
  RECT tr{0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, 0xD00);
  const int left = title ? title->TXTBackleft : 0, right = title ? title->TXTBackRight : 0;
  // The text block adds the title's left and right text margins; for example, 80 pixels of text
  // with margins 6 and 6 gives textW 92.
  int textW = (tr.right - tr.left) + left + right;
  const int textH = tr.bottom - tr.top;
  const int cw = caption.right - caption.left, ch = caption.bottom - caption.top;
  const int align = title ? title->TextAlignment : 0;
  const int shift = title ? title->LeftWidth : 0;
  const int rightClip = title ? title->RightWidth : 0;
  const int shiftVert = title ? title->TopHeight : 0;
  // Left to right: alignment 1 centres, 2 ends RightWidth short of the right edge, and any other
  // value starts at LeftWidth. Right to left measures from the button area instead. For example,
  // cw 400, textW 92 and centred alignment give x 154.
  int x = 0;
  if (!RightToLeft) {
    x = align == 1 ? (cw - textW) / 2 : align == 2 ? cw - rightClip - textW : shift;
  } else {
    x = align == 0 ? cw - buttonsWidth - textW : align == 1 ? (cw - buttonsWidth - textW) / 2 : shift;
  }
  // Centred vertically, then moved down by half of the title's TopHeight.
  const int y = (ch - textH) / 2 + shiftVert / 2;
  // A right-to-left position left of the caption's start falls back to LeftWidth.
  if (RightToLeft && x < 1) x = shift;
  RECT t{caption.left + x, caption.top + y, caption.left + x + textW, caption.top + y + textH};
  // Popup windows clip the text 5 pixels short of the button area, only when buttonsWidth is over
  // 5; other windows clip at the title's RightWidth. Right-to-left text is moved 10 pixels right
  // instead.
  if (Style & WS_POPUP) {
    if (RightToLeft) ::OffsetRect(&t, 10, 0);
    else if (buttonsWidth > 5 && caption.right - buttonsWidth - 5 < t.right) t.right = caption.right - buttonsWidth - 5;
  } else {
    if (RightToLeft) ::OffsetRect(&t, 10, 0);
    else t.right = std::min<LONG>(t.right, caption.right - rightClip);
  }
  // Border style 3 with alignment 0 moves the text 16 pixels left.
  if (BorderStyle == 3 && align == 0) ::OffsetRect(&t, -16, 0);
  // Buttons aligned to the caption are placed from this rectangle, so they follow the text.
  CaptionRect = t;
  // The title picture spans the text block's width and the caption's full height in three slices,
  // with the text margins as the fixed ends; frame 1 is used when active and 2 otherwise.
  if (title && title->HasPicture()) {
    DrawThreeSlice(canvas, RECT{t.left, caption.top, t.right, caption.bottom}, title->Bitmap.get(), true, true, 2,
                   Active ? 1 : 2, RECT{left, 0, right, 0});
  }
  // The text is drawn inside the margins, over the middle slice.
  RECT inner{t.left + left, t.top, t.right - right, t.bottom};
  UINT flags = 0x8820;
  if (RightToLeft) flags = 0x28822;
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inner, flags);
}

// Buttons with Visibility 100 are skipped here. Icon buttons draw the window icon, or the icon
// bitmap drawn transparently when there is no icon handle. Other buttons use frame 1, or frame 4
// when there are at least four frames and the form is inactive or the button is disabled.
void TSkinnedForm::DrawButtons(HDC dc) {
  for (auto& bp : SysButtons) {
    TWinSysButton* b = bp.get();
    if (!b->Visible || !b->HasImage() || b->Definition->Visibility == 100) continue;
    if (b->IsIcon()) {
      if (Icon) ::DrawIconEx(dc, b->Rect.left, b->Rect.top, Icon, IconSize, IconSize, 0, nullptr, DI_NORMAL);
      else DrawTransparent(dc, RECT{b->Rect.left, b->Rect.top, b->Rect.left + IconSize, b->Rect.top + IconSize},
                           IconBitmap.get());
      continue;
    }
    const int frames = b->FrameCount();
    const int frame = (frames < 4 || (Active && b->Enabled)) ? 1 : 4;
    DrawFrameStretched(dc, b->Rect, b->Definition->Bitmap.get(), true, frames, frame);
  }
}

// Composes the caption on frameBitmap_ and copies it to dc in one BitBlt. In state 2 the bitmap
// covers the whole window, filled with the button face colour, and the caption spans the full
// width. Otherwise the bitmap is the top strip, seeded from dc, and the caption excludes the side
// borders.
void TSkinnedForm::PaintCaption(HDC dc) {
  TBitmap* work = frameBitmap_.get();
  RECT caption;
  if (WindowState == 2) {
    work->SetSize(Width, Height);
    work->Canvas()->Brush()->SetColor(SkinData->Color(scButtonFace));
    work->Canvas()->FillRect(RECT{0, 0, Width, Height});
    caption = RECT{0, 0, Width, BorderTop};
  } else {
    work->SetSize(Width, BorderTop);
    ::BitBlt(work->Canvas()->Handle(), 0, 0, Width, BorderTop, dc, 0, 0, SRCCOPY);
    caption = RECT{BorderLeft, 0, Width - BorderRight, BorderTop};
  }
  HDC wdc = work->Canvas()->Handle();
  PaintSide(wdc, 3, caption);
  // Visibility must be set before DrawCaptionText reads it for buttonsWidth, and CaptionRect
  // before PlaceButtons reads it.
  for (auto& b : SysButtons) ComputeButtonVisibility(b.get());
  DrawCaptionText(work->Canvas(), caption);
  PlaceButtons();
  DrawButtons(wdc);
  ::BitBlt(dc, 0, 0, work->Width(), work->Height(), wdc, 0, 0, SRCCOPY);
  ::SetBkMode(dc, OPAQUE);
}

// Paints nothing once the work bitmap is freed, when the form is neither skinned nor reskinning,
// for border style 2, for a maximized MDI child, or with the skin switched off.
void TSkinnedForm::PaintFrame(HDC dc) {
  if (!SkinWorkBitmap() || (State != kFormSkinned && State != kFormReskinning) || BorderStyle == 2 ||
      IsMaximizedMDIChild() || !SkinData || SkinData->NoSkin)
    return;
  // Without a given dc, the window DC is taken here and released at the end, even after an
  // exception.
  HDC windowDC = nullptr;
  if (!dc) {
    windowDC = ::GetWindowDC(Handle);
    if (!windowDC) return;
    dc = windowDC;
  }
  try {
    RECT r{};
    ::GetWindowRect(Handle, &r);
    // Width and Height are refreshed from the window rectangle on each paint, and every painter
    // below reads them.
    Width = r.right - r.left;
    Height = r.bottom - r.top;
    // State 2 draws only the caption composition, which fills the whole window. Otherwise the side
    // borders span the full height, the bottom border fits between them, the caption is drawn
    // next, and the menu row below is filled with the face brush when there is no menu bar.
    if (WindowState == 2) {
      PaintCaption(dc);
    } else {
      PaintSide(dc, 1, RECT{0, 0, BorderLeft, Height});
      PaintSide(dc, 2, RECT{Width - BorderRight, 0, Width, Height});
      PaintSide(dc, 4, RECT{BorderLeft, Height - BorderBottom, Width - BorderRight, Height});
      PaintCaption(dc);
      const RECT bar{BorderLeft, BorderTop, Width - BorderRight, BorderTop + MenuHeight};
      if (MenuBar) MenuBar->Paint(dc, bar);
      else if (MenuHeight > 0) ::FillRect(dc, &bar, SkinData->FaceBrush.Get());
    }
  } catch (const std::exception&) {
    // a broken skin picture never stops the window's messages
  }
  if (windowDC) ::ReleaseDC(Handle, windowDC);
  // Every button has just been drawn in frame 1 or 4, so no hover state is kept.
  HotObject = nullptr;
}

// Draws straight onto the window DC using State as the frame. A disabled button uses frame 4 when
// there are four frames, or 1 otherwise. A Visibility 100 button shows frame 4 on hover. An icon
// button draws nothing without an icon handle.
void TWinSysButton::Paint() {
  TSkinnedForm* f = Form;
  if (!HasImage() || !Visible) return;
  HDC dc = ::GetWindowDC(f->Handle);
  if (!dc) return;
  if (IsIcon()) {
    if (f->Icon) ::DrawIconEx(dc, Rect.left, Rect.top, f->Icon, f->IconSize, f->IconSize, 0, nullptr, DI_NORMAL);
  } else {
    const int frames = FrameCount();
    int frame = State;
    if (!Enabled) frame = frames >= 4 ? 4 : 1;
    else if (Definition->Visibility == 100 && frame == kNCHover) frame = 4;
    DrawFrameStretched(dc, Rect, Definition->Bitmap.get(), true, frames, frame);
  }
  ::ReleaseDC(f->Handle, dc);
}

// ---- non-client messages ------------------------------------------------------------------------
POINT TSkinnedForm::ScreenToFrame(int x, int y) const {
  // Client coordinates are shifted by the left border and by the top border plus the menu row,
  // matching the client placement in NCCalcSize. A Kind 2 form in state 2 keeps plain client
  // coordinates.
  POINT p{x, y};
  ::ScreenToClient(Handle, &p);
  if (!(Kind == 2 && WindowState == 2)) {
    p.x += BorderLeft;
    p.y += BorderTop + MenuHeight;
  }
  return p;
}

// Only visible buttons with an action of 0 or more can be hit, and the first match in SysButtons
// order wins.
TWinSysButton* TSkinnedForm::ButtonAt(POINT p) const {
  for (auto& b : SysButtons)
    if (b->Visible && b->Definition->Action >= 0 && ::PtInRect(&b->Rect, p)) return b.get();
  return nullptr;
}

TNCObject* TSkinnedForm::ObjectAt(POINT p) const {
  if (TWinSysButton* b = ButtonAt(p)) return b;
  if (MenuBar) return MenuBar->ItemAt(p);
  return nullptr;
}

// Runs the default handler first, then maps the size type to WindowState (0 restored, 1 maximized,
// 2 minimized); other types keep the old state. The region is rebuilt for skinned forms not in
// state 2, and for Kind 2 forms only when restored and the manager reports no maximized MDI child.
void TSkinnedForm::SizeMessage(TMessage& m) {
  CallDefault(m);
  switch (m.WParam) {
    case SIZE_RESTORED: WindowState = 0; break;
    case SIZE_MINIMIZED: WindowState = 2; break;
    case SIZE_MAXIMIZED: WindowState = 1; break;
    default: break;
  }
  TSkinManage* mg = SkinManager();
  if (WindowState != 2 && (State == kFormSkinned || State == kFormReskinning) &&
      (Kind != 2 || (WindowState == 0 && !(mg && mg->MDIChildMaximized))))
    UpdateRegion();
}

// Kind 2 forms that aren't restored, and border style 2, keep the default client. Otherwise the
// client is the new window rectangle minus the borders and the menu row. For example, x 100 and cx
// 400 with borders of 4 give a client from 104 to 496.
void TSkinnedForm::NCCalcSize(TMessage& m) {
  CallDefault(m);
  if (!m.WParam) {
    m.Result = 0;
    return;
  }
  auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(m.LParam);
  if ((Kind == 2 && WindowState != 0) || BorderStyle == 2) {
    p->rgrc[1] = p->rgrc[0];
  } else {
    const WINDOWPOS* pos = p->lppos;
    RECT c{pos->x + BorderLeft, pos->y + BorderTop + MenuHeight, pos->x + pos->cx - BorderRight,
           pos->y + pos->cy - BorderBottom};
    // A window smaller than its borders gets an empty client rather than an inverted one.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    p->rgrc[0] = c;
    p->rgrc[1] = c;
  }
  m.Result = WVR_VALIDRECTS;
}

void TSkinnedForm::NCHitTest(TMessage& m) {
  CallDefault(m);
  // Only the nowhere and caption results are refined. For example, with BorderTop 30 and
  // MenuHeight 20, y 40 gives HTMENU, y 20 gives HTCAPTION, and y 2 keeps the default.
  if (m.Result != HTNOWHERE && m.Result != HTCAPTION) return;
  RECT wr{};
  ::GetWindowRect(Handle, &wr);
  const int x = GET_X_LPARAM(m.LParam) - wr.left, y = GET_Y_LPARAM(m.LParam) - wr.top;
  // a point outside the window is none of it
  if (x < 0 || y < 0 || x >= wr.right - wr.left || y >= wr.bottom - wr.top) {
    m.Result = HTNOWHERE;
    return;
  }
  // the frame below its top edge drags the window; the menu bar's row, below the title, opens its menus
  if (y > 3) m.Result = HTCAPTION;
  if (MenuHeight > 0 && y > BorderTop && y <= BorderTop + MenuHeight) m.Result = HTMENU;
}

void TSkinnedForm::NCActivate(TMessage& m) {
  // Records activation and runs the hover timer only while active. Deactivation ends any hover
  // over a child control. Kind 1 forms pass the change to their MDI client, Kind 2 forms also run
  // the default, and the frame is repainted unless the form is a maximized MDI child.
  Active = m.WParam ? 1 : 0;
  if (HoverTimer) HoverTimer->SetEnabled(m.WParam != 0);
  if (!m.WParam && hoverControl_) {
    hoverControl_->MouseLeave();
    hoverControl_ = nullptr;
  }
  if (Kind == 1 && MDIClient) ::SendMessageW(MDIClient, WM_NCACTIVATE, m.WParam, 0);
  if (Kind == 2) CallDefault(m);
  if (!IsMaximizedMDIChild()) PaintFrame(nullptr);
  m.Result = 1;
}

void TSkinnedForm::NCPaint(TMessage& m) {
  // Unless kBtnKeepSysMenu is set, WS_SYSMENU is stripped from the style on every non-client
  // paint. With FramePainting off nothing is drawn here.
  if (!(ButtonFlags & kBtnKeepSysMenu)) {
    const LONG_PTR style = ::GetWindowLongPtrW(Handle, GWL_STYLE);
    if (style & WS_SYSMENU) ::SetWindowLongPtrW(Handle, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_SYSMENU));
  }
  if (SkinData->FramePainting) {
    if (IsMaximizedMDIChild() || BorderStyle == 2) return CallDefault(m);
    PaintFrame(nullptr);
  }
  m.Result = 0;
}

void TSkinnedForm::NCMouseMove(TMessage& m) {
  // Over a button or menu item, the object gets MouseEnter and the default is skipped; elsewhere
  // the hot object gets MouseLeave and is cleared.
  if (!Active) return CallDefault(m);
  const POINT p = ScreenToFrame(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
  if (TNCObject* o = ObjectAt(p)) {
    o->MouseEnter();
    m.Result = 0;
    return;
  }
  if (HotObject) HotObject->MouseLeave();
  HotObject = nullptr;
  CallDefault(m);
}

// A press on a button or item brings an inactive form to the foreground. alive_ is copied before
// OpenMenuItem so the flag can still be read if the form is gone when that call returns; no member
// is touched then. A maximized, active form turns a caption press into HTMENU.
void TSkinnedForm::NCLButtonDown(TMessage& m) {
  const POINT p = ScreenToFrame(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
  if (TNCObject* o = ObjectAt(p)) {
    if (!Active) ::SetForegroundWindow(Handle);
    o->MouseDown();
    if (auto* item = dynamic_cast<TMenuBtn*>(o)) {
      auto alive = alive_;
      OpenMenuItem(item);
      if (!*alive) return;
      HotObject = item;
    }
    m.Result = 0;
    return;
  }
  if (WindowState == 1 && m.WParam == HTCAPTION && Active) m.WParam = HTMENU;
  CallDefault(m);
}

void TSkinnedForm::NCLButtonUp(TMessage& m) {
  const POINT p = ScreenToFrame(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
  if (TNCObject* o = ObjectAt(p)) {
    // The action runs only when the release lands on the same button that is HotObject; other
    // releases over objects are swallowed.
    if (auto* b = dynamic_cast<TWinSysButton*>(o); b && HotObject == b) {
      b->MouseUp();
      ButtonAction(b, POINT{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)});
    }
    m.Result = 0;
    return;
  }
  CallDefault(m);
}

// Double-clicking the icon button posts a close command, while other buttons swallow the double
// click. Elsewhere a window that isn't restored is restored, a restored window with a maximize box
// is maximized, and otherwise the default runs.
void TSkinnedForm::NCLButtonDblClk(TMessage& m) {
  const POINT p = ScreenToFrame(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
  if (TWinSysButton* b = ButtonAt(p)) {
    if (b->IsIcon()) {
      if (HoverTimer) HoverTimer->SetEnabled(false);
      ::PostMessageW(Handle, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    m.Result = 0;
    return;
  }
  if (WindowState != 0) RestoreWindow();
  else if (ButtonFlags & kBtnMaximize) MaximizeWindow();
  else return CallDefault(m);
  m.Result = 0;
}

void TSkinnedForm::NCRButtonDown(TMessage& m) {
  // Kind 2 forms get the default handling instead of the skinned system menu.
  if (m.WParam == HTCAPTION && Kind != 2) {
    PopupSystemMenu(POINT{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)});
    m.Result = 0;
    return;
  }
  CallDefault(m);
}

// Action 0 closes only if the system menu's close item can be read. Actions 1/22 and 2/23 act only
// when the button is enabled. Actions 3, 11 and 12 open the menu one pixel off the cursor. Actions
// 7/60, 8/61 and 9/62 act on the active MDI child of a Kind 1 form. Other actions go to the window
// as SKM_BUTTONACTION.
void TSkinnedForm::ButtonAction(TWinSysButton* b, POINT screen) {
  auto activeChild = [&]() -> HWND {
    if (Kind != 1 || !MDIClient) return nullptr;
    return reinterpret_cast<HWND>(::SendMessageW(MDIClient, WM_MDIGETACTIVE, 0, 0));
  };
  switch (b->Definition->Action) {
    case 0: {
      MENUITEMINFOW mi{};
      mi.cbSize = sizeof(mi);
      mi.fMask = MIIM_STATE;
      HMENU sys = SystemMenu ? SystemMenu : ::GetSystemMenu(Handle, FALSE);
      if (sys && ::GetMenuItemInfoW(sys, SC_CLOSE, FALSE, &mi)) {
        if (HoverTimer) HoverTimer->SetEnabled(false);
        ::PostMessageW(Handle, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      break;
    }
    case 1: case 22:
      if (b->Enabled) MaximizeWindow();
      break;
    case 2: case 23:
      if (b->Enabled) MinimizeWindow();
      break;
    case 3: case 11: case 12:
      PopupSystemMenu(POINT{screen.x + 1, screen.y + 1});
      break;
    case 4:
      ::PostMessageW(Handle, WM_SYSCOMMAND, SC_CONTEXTHELP, 0);
      break;
    case 7: case 60:
      if (HWND c = activeChild()) ::SendMessageW(c, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      break;
    case 8: case 61:
      if (HWND c = activeChild()) ::SendMessageW(c, WM_SYSCOMMAND, SC_RESTORE, 0);
      break;
    case 9: case 62:
      if (HWND c = activeChild()) ::SendMessageW(c, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    default:
      ::PostMessageW(Handle, SKM_BUTTONACTION, static_cast<WPARAM>(b->Definition->Action), 0);
  }
}

// Does nothing while a menu is being tracked. Ends the hover on HotObject once the cursor leaves
// its rectangle in frame coordinates. When there is no Control, it also ends the hover on a child
// control whose handle is gone or whose window rectangle no longer holds the cursor.
void TSkinnedForm::HoverTick() {
  if (MenuTracking) return;
  if (HotObject) {
    POINT c;
    ::GetCursorPos(&c);
    const POINT p = ScreenToFrame(c.x, c.y);
    if (!::PtInRect(&HotObject->Rect, p)) {
      TNCObject* o = HotObject;
      o->MouseLeave();
      HotObject = nullptr;
    }
  }
  if (!Control && hoverControl_) {
    POINT c;
    ::GetCursorPos(&c);
    RECT r{};
    if (!hoverControl_->Handle || !::GetWindowRect(hoverControl_->Handle, &r) || !::PtInRect(&r, c)) {
      hoverControl_->MouseLeave();
      hoverControl_ = nullptr;
    }
  }
}

// ---- size and region ----------------------------------------------------------------------------
void TSkinnedForm::FitToFrame(bool recalc) {
  // A maximized window only has its frame recalculated, keeping its position and size.
  if (WindowState == 1) {
    ::SetWindowPos(Handle, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return;
  }
  // StoredClient is re-read for caption fitting or reskinning; otherwise the saved client size is
  // reused.
  if (FitCaption || State == kFormReskinning) ::GetClientRect(Handle, &StoredClient);
  int width = (StoredClient.right - StoredClient.left) + BorderLeft + BorderRight;
  int clientHeight = StoredClient.bottom - StoredClient.top;
  // With recalc the current client height is used; otherwise a Control supplies both sizes, with
  // the menu row removed except for Kind 2.
  if (recalc) {
    ::GetClientRect(Handle, &StoredClient);
    clientHeight = StoredClient.bottom - StoredClient.top;
  } else if (Control) {
    width = Control->ClientWidth() + BorderLeft + BorderRight;
    clientHeight = Kind == 2 ? Control->ClientHeight() : Control->ClientHeight() - MenuHeight;
  }
  // For example, client height 300 with BorderTop 30, BorderBottom 4 and MenuHeight 20 gives a
  // window height of 354.
  const int height = clientHeight + BorderTop + BorderBottom + MenuHeight;
  // Widens the window to fit the caption plus the title's LeftWidth and RightWidth, moving each
  // child right by half the growth. For example, width 200 needing 260 moves every child 30
  // pixels.
  if (FitCaption && !recalc) {
    HDC dc = ::GetWindowDC(Handle);
    if (dc) {
      const std::wstring text = CaptionText();
      RECT tr{0, 0, 0, 0};
      {
        TSelectObject font(dc, CaptionFont->Handle());
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      }
      ::ReleaseDC(Handle, dc);
      TDataSkinTitle* t = SkinData->Title.get();
      const int needed = (t ? t->LeftWidth : 0) + (tr.right - tr.left) + (t ? t->RightWidth : 0);
      if (width < needed) {
        const int shift = (needed - width) / 2;
        for (HWND c = ::GetTopWindow(Handle); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
          RECT cr{};
          ::GetWindowRect(c, &cr);
          POINT pos{cr.left, cr.top};
          ::ScreenToClient(Handle, &pos);
          ::SetWindowPos(c, nullptr, pos.x + shift, pos.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
        }
        width = needed;
      }
    }
  }
  ::SetWindowPos(Handle, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TSkinnedForm::UpdateRegion() {
  // Returns early for a destroyed form, a missing skin, an empty window, or a Kind 2 form that
  // isn't restored. It also returns for an unchanged size unless the form is Kind 2 or reskinning.
  if (State == kFormDestroyed || !SkinFrame || !SkinData || SkinData->NoSkin) return;
  RECT wr{};
  if (!::GetWindowRect(Handle, &wr)) return;
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  if (w <= 0 || h <= 0) return;
  if (Kind == 2 && WindowState != 0) return;
  if (w == LastRegionWidth && h == LastRegionHeight && Kind != 2 && State != kFormReskinning) return;
  RegionSet = false;
  auto trans = [](const TDataSkinObject* o) { return o && o->Trans == 1; };
  TDataSkinObject *left = SkinData->LeftBorder.get(), *right = SkinData->RightBorder.get(),
                  *top = SkinData->TopBorder.get(), *bottom = SkinData->BottomBorder.get();
  TRgnOwner region;
  // With no transparent border the region is the whole window, and the last size isn't recorded.
  if (!trans(left) && !trans(right) && !trans(top) && !trans(bottom)) {
    region.Reset(::CreateRectRgn(0, 0, w, h));
  } else {
    LastRegionWidth = w;
    LastRegionHeight = h;
    // The client part is a plain rectangle; each border is added either as a region traced from
    // its painted picture or, when it isn't transparent or is too thin, as a rectangle.
    region.Reset(::CreateRectRgn(BorderLeft, BorderTop, w - BorderRight, h - BorderBottom));
    if (BorderStyle != 2) {
      // Each side is painted into a 24-bit bitmap of its own size and turned into a region placed
      // at that side's position in the window.
      auto sideRegion = [&](int side, TDataSkinObject* o, bool use, const RECT& r) -> HRGN {
        if (use && !ObjectEmpty(o) && r.right > r.left && r.bottom > r.top) {
          TBitmap b(r.right - r.left, r.bottom - r.top, TPixelFormat::pf24bit);
          RECT local{0, 0, r.right - r.left, r.bottom - r.top};
          PaintSide(b.Canvas()->Handle(), side, local);
          return RegionFromBitmap(&b, r.left, r.top, 1, 1, 1);
        }
        return ::CreateRectRgn(r.left, r.top, r.right, r.bottom);
      };
      const bool saved = Active;
      Active = 1;  // the region follows the active look
      TRgnOwner l(sideRegion(1, left, trans(left) && h > 1, RECT{0, 0, BorderLeft, h}));
      TRgnOwner r(sideRegion(2, right, trans(right) && h > 1, RECT{w - BorderRight, 0, w, h}));
      TRgnOwner b(sideRegion(4, bottom, trans(bottom) && BorderBottom > 1,
                             RECT{BorderLeft, h - BorderBottom, w - BorderRight, h}));
      TRgnOwner t(sideRegion(3, top, trans(top) && BorderTop > 1 && w - BorderLeft - BorderRight > 0,
                             RECT{BorderLeft, 0, w - BorderRight, BorderTop}));
      Active = saved;
      ::CombineRgn(l.Get(), l.Get(), r.Get(), RGN_OR);
      ::CombineRgn(t.Get(), t.Get(), b.Get(), RGN_OR);
      ::CombineRgn(l.Get(), l.Get(), t.Get(), RGN_OR);
      ::CombineRgn(region.Get(), region.Get(), l.Get(), RGN_OR);
    }
  }
  // If SetWindowRgn fails, the region stays with TRgnOwner and RegionSet stays false.
  if (::SetWindowRgn(Handle, region.Get(), TRUE)) {
    region.Release();  // the window owns it now
    RegionSet = true;
  }
}

void TSkinnedForm::RemoveRegion() {
  // Acts only when a region was set; a redraw is requested only for Kind 2 forms.
  if (!RegionSet) return;
  ::SetWindowRgn(Handle, nullptr, Kind == 2);
  RegionSet = false;
}

}  // namespace kivo
