/*
 * Replaces a form's native menu bar with a skinned bar drawn in the non-client area and draws menu
 * items owner-drawn with skin bitmaps. TSkinnedMenu copies the native bar entries into TMenuBtn
 * buttons, detaches the native menu, lays the buttons out and paints them.
 * TSkinnedForm::OpenMenuItem opens each button's popup with TrackPopupMenu while a thread
 * message-filter hook watches the modal menu loop. Left, Right and mouse moves over the bar make
 * the hook call ClickMenuItem, which ends the popup and leaves a pending index in the shared
 * g_loop state, so OpenMenuItem then opens the neighbouring popup. The measure and draw handlers
 * size and paint each owner-drawn entry, including entries that have no menu item object.
 */
#include "SkinMenu.h"

#include <algorithm>

#include "SkinDraw.h"
#include "SkinManager.h"
#include "SkinPaint.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TMenuBtn)
KIVO_IMPLEMENT_CLASS(TSkinnedMenu)

namespace {

// The menu loop of a bar popup.
struct TMenuLoop {
  // Hook handle, non-null only between StartMenuHook and StopMenuHook, which bracket one
  // TrackPopupMenu call.
  HHOOK hook = nullptr;
  // Form whose bar owns the open popup; the hook does nothing without it, and OpenMenuItem clears
  // it when its loop ends normally.
  TSkinnedForm* form = nullptr;
  // Index of the bar button whose popup is open, or -1; arrow navigation starts from it.
  int currentIndex = -1;
  // Item last reported by WM_MENUSELECT; it decides right-to-left key swapping and whether Left or
  // Right may leave the popup.
  TMenuItem* currentItem = nullptr;
  // Makes the synthetic Down key be posted only once per popup.
  bool firstKeySent = false;
  // Set when the hook switches to another bar button, so the close notification that follows keeps
  // MenuTracking set.
  bool keyboardSwitch = false;
  // Cursor position at the last check, so a mouse-move message without real motion does not switch
  // buttons.
  POINT lastCursor{0, 0};
  // Set by ClickMenuItem during tracking and read by OpenMenuItem after TrackPopupMenu returns; -1
  // ends the loop.
  int pendingIndex = -1;  // the bar item to open once the current popup has closed
} g_loop;

// False for null skin data; otherwise tests the control's bit in the skin's control mask.
bool HasControl(TSkinData* d, TSkinControlType t) { return d && (d->SkinControls() & SkinBit(t)) != 0; }

// No null check; callers must pass skin data.
TColor SkinColor(TSkinData* d, int index) { return d->Color(index); }

// The buffer holds 80 characters plus the terminator, so longer text is cut; a failed call gives
// an empty string.
std::wstring MenuText(HMENU menu, UINT id, UINT flags) {
  wchar_t text[81] = {};
  const int n = ::GetMenuStringW(menu, id, text, 80, flags);
  return std::wstring(text, n > 0 ? n : 0);
}

// Reads the entry's type flags by command id in the parent menu; a null or parentless item counts
// as left-to-right.
bool IsRightToLeftMenu(TMenuItem* item) {
  if (!item || !item->Parent()) return false;
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof(mi);
  mi.fMask = MIIM_FTYPE;
  return ::GetMenuItemInfoW(item->Parent()->Handle(), item->Command(), FALSE, &mi) && (mi.fType & MFT_RIGHTORDER);
}

// The order matters: arrow keys are mirrored first, later hooks run next, and the bar logic acts
// only on MSGF_MENU messages that no later hook consumed.
LRESULT CALLBACK MenuHookProc(int code, WPARAM w, LPARAM l) {
  auto* msg = reinterpret_cast<MSG*>(l);
  // Swapping before anything else lets both the system menu code and the navigation below see the
  // mirrored direction.
  if (code >= 0 && msg && IsRightToLeftMenu(g_loop.currentItem) && (msg->message == WM_KEYDOWN)) {
    if (msg->wParam == VK_LEFT) msg->wParam = VK_RIGHT;
    else if (msg->wParam == VK_RIGHT) msg->wParam = VK_LEFT;
  }
  const LRESULT next = ::CallNextHookEx(g_loop.hook, code, w, l);
  if (next != 0 || code != MSGF_MENU || !msg) return next;
  TSkinnedForm* form = g_loop.form;
  if (!form || !form->MenuBar) return 0;
  TSkinnedMenu* bar = form->MenuBar.get();
  // The first message of each popup posts one Down key to the menu window.
  if (!g_loop.firstKeySent) {
    g_loop.firstKeySent = true;
    ::PostMessageW(msg->hwnd, WM_KEYDOWN, VK_DOWN, 0);
  }
  TMenuBtn* taken = nullptr;
  const int count = bar->Count();
  switch (msg->message) {
    case WM_KEYDOWN:
      // Enter and Escape close without a switch, so the close notification then clears
      // MenuTracking.
      if (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE) {
        g_loop.keyboardSwitch = false;
      } else if (msg->wParam == VK_RIGHT && count > 0) {
        // Right leaves the popup only when the highlighted item has no submenu.
        if (!g_loop.currentItem || g_loop.currentItem->Count() == 0) {
          int i = g_loop.currentIndex;
          // Wraps forward and skips hidden or captionless buttons; e.g. count 4 and currentIndex 3
          // tries 0, 1, 2. If none qualifies, i returns to currentIndex, which the final check
          // ignores.
          for (int n = 0; n < count; ++n) {
            i = (i + 1) % count;
            if (bar->Items[i]->Visible && !bar->Items[i]->Caption.empty()) break;
          }
          taken = bar->Items[i].get();
        }
      } else if (msg->wParam == VK_LEFT && count > 0) {
        TMenuItem* cur = g_loop.currentItem;
        // Left leaves only from the top popup: no known item, an item whose parent is the tracked
        // menu, or the tracked submenu itself. Deeper levels keep the normal Left behaviour.
        const bool atTop = !cur || !cur->Parent() || cur->Parent()->Handle() == form->TrackedMenu ||
                           (cur->Count() > 0 && cur->Handle() == form->TrackedMenu);
        if (atTop) {
          // Wraps backward; e.g. count 4 and currentIndex 0 tries 3, then 2.
          int i = g_loop.currentIndex < 0 ? 0 : g_loop.currentIndex;
          for (int n = 0; n < count; ++n) {
            i = (i + count - 1) % count;
            if (bar->Items[i]->Visible && !bar->Items[i]->Caption.empty()) break;
          }
          taken = bar->Items[i].get();
        }
      }
      break;
    case WM_SYSKEYDOWN:
      // Returning 0 lets the menu loop still process the key.
      if (msg->wParam == VK_MENU) form->MenuTracking = false;
      return 0;
    case WM_MENUSELECT:
      // A high word of 0xFFFF with a null menu is the system's close notification.
      if (HIWORD(msg->wParam) == 0xFFFF && msg->lParam == 0) {
        if (!g_loop.keyboardSwitch) form->MenuTracking = false;
        return 0;
      }
      g_loop.keyboardSwitch = false;
      if (bar->Menu) {
        // For popup entries the low word is a position, not a command, so the submenu handle is
        // looked up instead.
        if (HIWORD(msg->wParam) & MF_POPUP) {
          HMENU sub = ::GetSubMenu(reinterpret_cast<HMENU>(msg->lParam), LOWORD(msg->wParam));
          g_loop.currentItem = bar->Menu->FindItem(reinterpret_cast<UINT_PTR>(sub), TFindItemKind::fkHandle);
        } else {
          g_loop.currentItem = bar->Menu->FindItem(LOWORD(msg->wParam), TFindItemKind::fkCommand);
        }
      }
      return 0;
    case WM_MOUSEMOVE: {
      POINT c;
      ::GetCursorPos(&c);
      // Only real motion hit-tests the bar; the screen point is made window-relative to match the
      // button rects.
      if (c.x != g_loop.lastCursor.x || c.y != g_loop.lastCursor.y) {
        RECT wr{};
        ::GetWindowRect(form->Handle, &wr);
        taken = bar->ItemAt(POINT{c.x - wr.left, c.y - wr.top});
      }
      g_loop.lastCursor = c;
      break;
    }
    default:
      break;
  }
  // Choosing the already open button is ignored; otherwise the flag marks the coming close as a
  // switch.
  if (taken && taken->Index != g_loop.currentIndex) {
    g_loop.keyboardSwitch = true;
    form->ClickMenuItem(taken);
  }
  return 0;
}

}  // namespace

// Called just before TrackPopupMenu; it resets the per-popup flags, records the cursor and
// installs the hook for this thread only if none is set.
void StartMenuHook() {
  g_loop.keyboardSwitch = false;
  g_loop.firstKeySent = false;
  ::GetCursorPos(&g_loop.lastCursor);
  if (!g_loop.hook) g_loop.hook = ::SetWindowsHookExW(WH_MSGFILTER, &MenuHookProc, nullptr, ::GetCurrentThreadId());
}

// Leaves form and pendingIndex for OpenMenuItem to handle.
void StopMenuHook() {
  if (g_loop.hook) ::UnhookWindowsHookEx(g_loop.hook);
  g_loop.hook = nullptr;
  g_loop.currentItem = nullptr;
  g_loop.currentIndex = -1;
  g_loop.firstKeySent = false;
}

// Lets ClickMenuItem tell whether a bar popup is being tracked.
bool MenuHookRunning() { return g_loop.hook != nullptr; }

// ---- TSkinnedMenu -------------------------------------------------------------------------------
TSkinnedMenu::TSkinnedMenu(TSkinnedForm* form, TSkinData* skinData, TMainMenu* menu)
    : TComponent(nullptr), Menu(menu), SkinData(skinData), Form(form) {
  // Records the native bar before Fill detaches it from the window.
  MenuHandle = ::GetMenu(form->Handle);
  if (menu) FreeNotification(menu);
}

// Clears the form's hot object if it points at a button about to be destroyed, so it does not
// dangle.
TSkinnedMenu::~TSkinnedMenu() {
  if (Form && Form->HotObject)
    for (auto& i : Items)
      if (Form->HotObject == i.get()) Form->HotObject = nullptr;
}

// After the first run SetMenu leaves the window without a menu, so later runs reuse the stored
// MenuHandle. Nothing is rebuilt when a form that has a Control lacks a Menu, unless called from a
// frame.
void TSkinnedMenu::Fill(bool fromFrame) {
  if (HMENU current = ::GetMenu(Form->Handle)) MenuHandle = current;
  if (!MenuHandle) return;
  if (Form->Control && !Menu && !fromFrame) return;
  if (Form->HotObject)
    for (auto& i : Items)
      if (Form->HotObject == i.get()) Form->HotObject = nullptr;
  Items.clear();
  const int count = ::GetMenuItemCount(MenuHandle);
  for (int i = 0; i < count; ++i) {
    wchar_t text[81] = {};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
    mi.dwTypeData = text;
    mi.cch = 80;
    // Entries are queried by position; an unreadable one is skipped, so Index counts built buttons
    // and can differ from the menu position.
    if (!::GetMenuItemInfoW(MenuHandle, static_cast<UINT>(i), TRUE, &mi)) continue;
    auto b = std::make_unique<TMenuBtn>(Form, this);
    b->Index = static_cast<int>(Items.size());
    b->SubMenu = mi.hSubMenu;
    // Either of the two low state bits marks the button disabled.
    b->Enabled = (mi.fState & 3) == 0;
    b->Visible = true;
    b->Command = mi.wID;
    // Owner-drawn entries get an empty caption, so ItemAt, navigation and layout skip them.
    b->Caption = (mi.fType & MFT_OWNERDRAW) ? std::wstring() : std::wstring(text);
    // Looks up by command first, then by submenu handle for popup entries.
    TMenuItem* item = Menu ? Menu->FindItem(mi.wID, TFindItemKind::fkCommand) : nullptr;
    if (!item && Menu && mi.hSubMenu) item = Menu->FindItem(reinterpret_cast<UINT_PTR>(mi.hSubMenu), TFindItemKind::fkHandle);
    // From a frame, the native caption is kept unless it is empty, and MenuItem is never linked.
    // SubMenu becomes null for a childless item, so OpenMenuItem only posts its command.
    if (item && (!fromFrame || b->Caption.empty())) {
      b->Caption = item->Caption();
      b->Enabled = item->Enabled();
      b->Command = item->Command();
      if (!fromFrame) b->MenuItem = item;
      b->SubMenu = item->Count() > 0 ? item->Handle() : nullptr;
    }
    Items.push_back(std::move(b));
  }
  ::SetMenu(Form->Handle, nullptr);
}

// Leaves layout to the next Paint.
void TSkinnedMenu::Build() { Fill(false); }

// Lays out at once so hit-testing works before the first paint.
void TSkinnedMenu::BuildFrom() {
  Fill(true);
  Layout();
}

// p and the button rects are both relative to the window's top-left corner.
TMenuBtn* TSkinnedMenu::ItemAt(POINT p) const {
  for (auto& i : Items)
    if (!i->Caption.empty() && ::PtInRect(&i->Rect, p)) return i.get();
  return nullptr;
}

// Starts 6 px in without a bar picture. With one it starts after the image edge plus padding, or
// at 12 when the bar is narrower. Right-to-left layout is mirrored from the right edge. Each
// button is its caption width plus 10, e.g. 40 px text gives 50. Cells are computed locally and
// stored offset by r's origin.
void TSkinnedMenu::PlaceItems(TCanvas* canvas, const RECT& r, bool draw) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  TDataSkinObject* bar = SkinData->MenuBar && SkinData->MenuBar->HasPicture() ? SkinData->MenuBar.get() : nullptr;
  int x = 6;
  if (bar) {
    x = Form->RightToLeft ? bar->RightWidth + 8 : bar->LeftWidth + 4;
    if (w < x) x = 12;
  }
  if (Form->RightToLeft) x = w - x;
  HDC dc = canvas->Handle();
  TSelectObject font(dc, Screen()->MenuFont()->Handle());
  for (auto& ip : Items) {
    TMenuBtn* item = ip.get();
    // A zero rect keeps hidden buttons out of hit-testing.
    if (!item->Visible) {
      item->Rect = RECT{0, 0, 0, 0};
      continue;
    }
    int iw = 0;
    if (!item->Caption.empty()) {
      RECT m{0, 0, 0, 0};
      SkinDrawText(dc, item->Caption, m, DT_CALCRECT | DT_NOCLIP | DT_SINGLELINE);
      iw = (m.right - m.left) + 10;
    }
    RECT cell = Form->RightToLeft ? RECT{x - iw, 0, x, h - 1} : RECT{x, 0, x + iw, h - 1};
    if (draw && iw > 0) {
      canvas->Font()->Assign(Screen()->MenuFont());
      canvas->Font()->SetColor(SkinColor(SkinData, scMenuBarText));
      DrawCentredText(canvas, cell, item->Caption, 2, item->Enabled);
    }
    item->Rect = RECT{r.left + cell.left, r.top + cell.top, r.left + cell.right, r.top + cell.bottom};
    x += Form->RightToLeft ? -iw : iw;
  }
}

// Composes the bar in the shared work bitmap, then copies it to the window. Frame 1 of the bar
// picture is used when the form is active and frame 2 otherwise.
void TSkinnedMenu::Paint(HDC dc, const RECT& r) {
  TBitmap* work = SkinWorkBitmap();
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (!work || w <= 0 || h <= 0) return;
  work->SetSize(w, h);
  TCanvas* c = work->Canvas();
  const RECT local{0, 0, w, h};
  TDataSkinObject* bar = SkinData->MenuBar && SkinData->MenuBar->HasPicture() ? SkinData->MenuBar.get() : nullptr;
  if (bar) {
    const int frame = Form->Active ? 1 : 2;
    if (bar->Tile == 1) {
      TObjectPtr<TBitmap> b = SliceBitmap(local, bar->Bitmap.get(), bar->Margins(), true, false, 2, frame);
      if (b) ::BitBlt(c->Handle(), 0, 0, w, h, b->Canvas()->Handle(), 0, 0, SRCCOPY);
    } else {
      DrawThreeSlice(c, local, bar->Bitmap.get(), true, false, 2, frame, bar->Margins());
    }
  } else {
    c->Brush()->SetStyle(TBrushStyle::bsSolid);
    c->Brush()->SetColor(SkinColor(SkinData, scMenubar));
    c->FillRect(local);
  }
  MenuRect = r;
  // The background is saved before any text is drawn, so TMenuBtn::Paint can restore a single
  // cell.
  Background.reset(new TBitmap(w, h, TPixelFormat::pf24bit));
  ::BitBlt(Background->Canvas()->Handle(), 0, 0, w, h, c->Handle(), 0, 0, SRCCOPY);
  ::SetBkMode(c->Handle(), TRANSPARENT);
  PlaceItems(c, r, true);
  ::BitBlt(dc, r.left, r.top, w, h, c->Handle(), 0, 0, SRCCOPY);
}

// Computes button rects without drawing; the 1x1 bitmap only provides a DC for the menu font.
void TSkinnedMenu::Layout() {
  const RECT r{Form->BorderLeft, Form->BorderTop, Form->Width - Form->BorderRight, Form->BorderTop + Form->MenuHeight};
  MenuRect = r;
  TBitmap scratch(1, 1, TPixelFormat::pf24bit);
  PlaceItems(scratch.Canvas(), r, false);
}

// Repaints one button in place: restores its full-height column from the bar's saved background,
// frames it when hovered or pressed, then redraws the caption. Nothing is drawn before the bar's
// Paint has created Background.
void TMenuBtn::Paint() {
  TSkinnedMenu* bar = Bar;
  if (!bar || !bar->Background || !Visible) return;
  HDC dc = ::GetWindowDC(Form->Handle);
  if (!dc) return;
  // The column spans the whole bar height, and its source x is relative to MenuRect.
  const RECT cell{Rect.left, bar->MenuRect.top, Rect.right, bar->MenuRect.bottom};
  ::BitBlt(dc, cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top, bar->Background->Canvas()->Handle(),
           cell.left - bar->MenuRect.left, 0, SRCCOPY);
  {
    TCanvas canvas;
    TNotifyDCBinding bind(&canvas, dc);
    if (State == kNCHover || State == kNCPressed) {
      canvas.Brush()->SetStyle(TBrushStyle::bsSolid);
      canvas.Brush()->SetColor(bar->SkinData->Color(scButtonHilight));
      canvas.FrameRect(Rect);
    }
    canvas.Font()->Assign(Screen()->MenuFont());
    canvas.Font()->SetColor(bar->SkinData->Color(Enabled ? scMenuBarText : scButtonShadow));
    // Disabled state is shown by the font colour chosen above.
    DrawCentredText(&canvas, Rect, Caption, 2, true);
  }
  ::ReleaseDC(Form->Handle, dc);
}

// ---- TSkinnedForm: the bar's items --------------------------------------------------------------
bool TSkinnedForm::OpenMenuItem(TMenuBtn* first) {
  // Loops over buttons. It posts the button's command, marks the whole submenu tree owner-drawn,
  // runs TrackPopupMenu with the hook active, then continues with the index that ClickMenuItem
  // left, until none is left. Returns true if any popup was tracked.
  if (!first || !MenuBar) return false;
  // The alive token is copied because the form can be destroyed during the blocking TrackPopupMenu
  // call; then no member may be touched.
  auto alive = alive_;
  int index = first->Index;
  bool opened = false;
  // a switch to a neighbouring bar item closes this popup and opens that one
  while (index >= 0 && index < MenuBar->Count()) {
    TMenuBtn* item = MenuBar->Items[static_cast<std::size_t>(index)].get();
    ::PostMessageW(Handle, WM_COMMAND, item->Command, 0);
    // A button without a submenu only sends its command.
    if (!item->SubMenu) return opened;
    g_loop.currentIndex = item->Index;
    g_loop.form = this;
    g_loop.pendingIndex = -1;
    // Iterative walk over all nested submenus; only entries that are not owner-drawn yet are
    // changed, and only their type is written.
    std::vector<HMENU> pending{item->SubMenu};
    while (!pending.empty()) {
      HMENU menu = pending.back();
      pending.pop_back();
      const int n = ::GetMenuItemCount(menu);
      for (int i = 0; i < n; ++i) {
        MENUITEMINFOW mi{};
        mi.cbSize = sizeof(mi);
        mi.fMask = MIIM_FTYPE | MIIM_SUBMENU;
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi)) continue;
        if (!(mi.fType & MFT_OWNERDRAW)) {
          mi.fMask = MIIM_FTYPE;
          mi.fType |= MFT_OWNERDRAW;
          ::SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi);
        }
        if (mi.hSubMenu) pending.push_back(mi.hSubMenu);
      }
    }
    MenuTracking = true;
    RECT wr{};
    ::GetWindowRect(Handle, &wr);
    // Anchors the popup in screen coordinates below the button, at its left edge, or its right
    // edge when right-to-left.
    const int x = wr.left + (RightToLeft ? item->Rect.right : item->Rect.left);
    const int y = wr.top + item->Rect.bottom;
    if (TSkinManage* mg = SkinManager()) {
      mg->MenuKind = 1;
      mg->BarMenuOpen = true;
    }
    TrackedMenu = item->SubMenu;
    StartMenuHook();
    // A disabled button shows no popup; pendingIndex stays -1, so the loop ends.
    if (item->Enabled)
      ::TrackPopupMenu(item->SubMenu, RightToLeft ? 0x8A : 0x82, x, y, 0, Handle, nullptr);
    const int next = g_loop.pendingIndex;
    StopMenuHook();
    g_loop.pendingIndex = -1;
    opened = true;
    if (!*alive) return true;
    MenuTracking = false;
    TrackedMenu = nullptr;
    // The hover state is cleared because the cursor may now be elsewhere.
    if (item == HotObject) item->MouseLeave();
    index = next;
  }
  g_loop.form = nullptr;
  return opened;
}

// Inside this form's bar loop, the request is queued and the popup is closed so OpenMenuItem opens
// this button next. Otherwise a non-client mouse press is posted 1 px inside the button's top-left
// corner, in screen coordinates.
void TSkinnedForm::ClickMenuItem(TMenuBtn* item) {
  if (!item) return;
  if (MenuHookRunning() && g_loop.form == this) {
    // inside the bar's menu loop: close the open popup, then open this item
    g_loop.pendingIndex = item->Index;
    ::EndMenu();
    return;
  }
  RECT wr{};
  ::GetWindowRect(Handle, &wr);
  const POINT p{wr.left + item->Rect.left + 1, wr.top + item->Rect.top + 1};
  ::PostMessageW(Handle, WM_NCLBUTTONDOWN, 1, MAKELPARAM(p.x, p.y));
}

// Returns the first enabled, visible button whose caption accelerator matches.
TMenuBtn* TSkinnedForm::FindAccelItem(wchar_t key) const {
  if (!MenuBar) return nullptr;
  for (auto& i : MenuBar->Items)
    if (i->Enabled && i->Visible && IsAccel(key, i->Caption)) return i.get();
  return nullptr;
}

void TSkinnedForm::DialogChar(TMessage& m) {
  // The saved window procedure runs first, and a nonzero result ends handling. Alt alone, without
  // Shift or Ctrl, tries the bar accelerators. Otherwise the key goes to the MDI form when Kind is
  // 2, or else to the main form unless this is the main form or a modal form.
  if (SavedWindowProc) SavedWindowProc(m);
  if (m.Result != 0) return;
  const bool alt = ::GetKeyState(VK_MENU) < 0, shift = ::GetKeyState(VK_SHIFT) < 0, ctrl = ::GetKeyState(VK_CONTROL) < 0;
  if (alt && !shift && !ctrl)
    if (TMenuBtn* item = FindAccelItem(static_cast<wchar_t>(m.WParam))) {
      ClickMenuItem(item);
      m.Result = 1;
      return;
    }
  if (Kind == 2) {
    if (TSkinManage* mg = SkinManager())
      if (mg->MDIForm && mg->MDIForm != Control) {
        m.Result = mg->MDIForm->Perform(CM_DIALOGCHAR, m.WParam, m.LParam);
        if (m.Result) return;
      }
  } else if (TCustomForm* main = Application()->MainForm()) {
    auto* form = dynamic_cast<TCustomForm*>(Control);
    if (main != Control && !(form && form->Modal())) main->Perform(CM_DIALOGCHAR, m.WParam, m.LParam);
  }
  m.Result = 0;
}

// ---- owner-drawn menu items ---------------------------------------------------------------------
void TSkinnedForm::SetPopupMenusOwnerDraw(TComponent* component, bool on) {
  // Recurses into owned frames and forms; popups carrying the skin's disable tag are skipped, as
  // are all popups when the skin lacks the popup control.
  if (!component || component->ClassName() == L"TwwRichEditForm") return;
  for (TComponent* c : component->ComponentList()) {
    if (c->InheritsFrom(TCustomFrame::StaticClass()) || c->InheritsFrom(TCustomForm::StaticClass())) {
      SetPopupMenusOwnerDraw(c, on);
      continue;
    }
    auto* popup = dynamic_cast<TPopupMenu*>(c);
    if (!popup || popup->Tag() == SkinData->DisableTag() || !HasControl(SkinData, xcPopupMenu)) continue;
    popup->SetOwnerDraw(on);
    // Only descendants of the root item get handlers. OnDrawItem is always replaced and
    // OnMeasureItem only when empty; turning off clears both, including handlers set elsewhere.
    std::vector<TMenuItem*> items{popup->Items()};
    while (!items.empty()) {
      TMenuItem* it = items.back();
      items.pop_back();
      for (int i = 0; i < it->Count(); ++i) {
        TMenuItem* sub = it->Items(i);
        items.push_back(sub);
        if (on) {
          sub->OnDrawItem = [this](TObject* s, TCanvas* cv, const RECT& r, bool sel) { DrawSkinnedItem(s, cv, r, sel); };
          if (!sub->OnMeasureItem)
            sub->OnMeasureItem = [this](TObject* s, TCanvas* cv, int& w, int& h) { MeasurePopupItem(s, cv, w, h); };
        } else {
          sub->OnDrawItem = nullptr;
          sub->OnMeasureItem = nullptr;
        }
      }
    }
  }
}

void TSkinnedForm::SetMainMenusOwnerDraw(TComponent* form, bool on) {
  if (!form) return;
  for (TComponent* c : form->ComponentList()) {
    auto* menu = dynamic_cast<TMainMenu*>(c);
    if (!menu) continue;
    menu->SetOwnerDraw(on);
    std::vector<TMenuItem*> level;
    // Top-level bar items receive no handlers, only their descendants. Items that already have a
    // draw handler keep both handlers.
    for (int i = 0; i < menu->Items()->Count(); ++i) level.push_back(menu->Items()->Items(i));
    while (!level.empty()) {
      TMenuItem* it = level.back();
      level.pop_back();
      for (int i = 0; i < it->Count(); ++i) {
        TMenuItem* sub = it->Items(i);
        level.push_back(sub);
        if (on) {
          if (!sub->OnDrawItem) {
            sub->OnDrawItem = [this](TObject* s, TCanvas* cv, const RECT& r, bool sel) { DrawSkinnedItem(s, cv, r, sel); };
            sub->OnMeasureItem = [this](TObject* s, TCanvas* cv, int& w, int& h) { MeasureBarSubItem(s, cv, w, h); };
          }
        } else {
          sub->OnDrawItem = nullptr;
          sub->OnMeasureItem = nullptr;
        }
      }
    }
  }
}

// Only the width grows: by the skin's left width plus 12 with an image list or 35 without; e.g.
// left 20 and no images adds 55.
void TSkinnedForm::MeasurePopupItem(TObject* sender, TCanvas*, int& width, int&) {
  auto* item = dynamic_cast<TMenuItem*>(sender);
  TMenu* menu = item ? item->GetParentMenu() : nullptr;
  const int left = SkinData->MenuItem ? SkinData->MenuItem->LeftWidth : 0;
  width += left + (menu && menu->Images() ? 12 : 35);
}

// Same as MeasurePopupItem but adds 10 with an image list.
void TSkinnedForm::MeasureBarSubItem(TObject* sender, TCanvas*, int& width, int&) {
  auto* item = dynamic_cast<TMenuItem*>(sender);
  TMenu* menu = item ? item->GetParentMenu() : nullptr;
  const int left = SkinData->MenuItem ? SkinData->MenuItem->LeftWidth : 0;
  width += left + (menu && menu->Images() ? 10 : 35);
}

void TSkinnedForm::MeasureItemMessage(TMessage& m) {
  auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
  // Non-menu messages, or a form without a skinned bar, get default handling.
  if (!mi || mi->CtlType != ODT_MENU || !MenuBar) return CallDefault(m);
  HDC dc = ::GetWindowDC(Handle);
  if (!dc) return CallDefault(m);
  TCanvas canvas;
  int w = 0, h = 0;
  bool done = false;
  {
    TNotifyDCBinding bind(&canvas, dc);
    // Three cases: a known item is measured by its own method, ids 1 to 4095 unknown to a present
    // menu get default handling, and any other entry is measured from the tracked menu's text.
    TMenuItem* item = Control && MenuBar->Menu ? MenuBar->Menu->FindItem(mi->itemID, TFindItemKind::fkCommand) : nullptr;
    if (item) {
      // The item's handler is removed during MeasureItem and restored after, and MeasureBarSubItem
      // is applied once to the result.
      TMenuMeasureItemEvent saved = item->OnMeasureItem;
      item->OnMeasureItem = nullptr;
      item->MeasureItem(&canvas, w, h);
      item->OnMeasureItem = saved;
      MeasureBarSubItem(item, &canvas, w, h);
      done = true;
    } else if (!(Control && MenuBar->Menu && mi->itemID >= 1 && mi->itemID <= 4095)) {
      const std::wstring text = TrackedMenu ? MenuText(TrackedMenu, mi->itemID, MF_BYCOMMAND) : std::wstring();
      TSelectObject font(dc, Screen()->MenuFont()->Handle());
      RECT r{0, 0, 0, 0};
      const std::wstring measured = text.empty() ? std::wstring(L" ") : text;
      SkinDrawText(dc, measured, r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
      // E.g. text 60x16 and skin left width 20 gives 106x20; empty text measures one space and
      // adds 8 to the height instead of 4.
      w = (r.right - r.left) + 26 + (SkinData->MenuItem ? SkinData->MenuItem->LeftWidth : 0);
      h = (r.bottom - r.top) + (text.empty() ? 8 : 4);
      done = true;
    }
  }
  ::ReleaseDC(Handle, dc);
  // The DC is already released on both paths.
  if (!done) return CallDefault(m);
  // Negative sizes are clamped to zero.
  mi->itemWidth = static_cast<UINT>(std::max(0, w));
  mi->itemHeight = static_cast<UINT>(std::max(0, h));
  m.Result = 1;
}

void TSkinnedForm::DrawItemMessage(TMessage& m) {
  auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
  if (!d || d->CtlType != ODT_MENU || !MenuBar) return CallDefault(m);
  // For menu items the hwndItem field carries the menu handle.
  auto hmenu = reinterpret_cast<HMENU>(d->hwndItem);
  if (TSkinManage* mg = SkinManager()) mg->AttachMenuHandle(hmenu);
  TMenuItem* item = Control && MenuBar->Menu ? MenuBar->Menu->FindItem(d->itemID, TFindItemKind::fkCommand) : nullptr;
  TCanvas canvas;
  TNotifyDCBinding bind(&canvas, d->hDC);
  if (item) {
    DrawSkinnedItem(item, &canvas, d->rcItem, (d->itemState & ODS_SELECTED) != 0);
  } else if (Control && MenuBar->Menu && d->itemID >= 1 && d->itemID <= 4095) {
    return CallDefault(m);
  } else {
    // a temporary item made from the menu
    TMenuItem temp(nullptr);
    // An entry without text gets the caption "-"; enabled and checked states come from the native
    // menu state.
    std::wstring text = MenuText(hmenu, d->itemID, MF_BYCOMMAND);
    temp.SetCaption(text.empty() ? std::wstring(L"-") : text);
    const UINT state = ::GetMenuState(hmenu, d->itemID, MF_BYCOMMAND);
    temp.SetEnabled(!(state & (MF_GRAYED | MF_DISABLED)));
    temp.SetChecked((state & MF_CHECKED) != 0);
    DrawSkinnedItem(&temp, &canvas, d->rcItem, (d->itemState & ODS_SELECTED) != 0);
  }
  m.Result = 1;
}

// Draws the entry into an off-screen bitmap and copies it onto the canvas. Without a skin picture
// it fills with the highlight colour when selected (except separators), else the menu colour. With
// one it copies the popup background, offset by 3 px, then draws the sliced skin, using frame 4
// when selected and frame 1 otherwise. A skinned separator is drawn after the copy.
void TSkinnedForm::DrawSkinnedItem(TObject* sender, TCanvas* canvas, const RECT& rect, bool selected) {
  auto* item = dynamic_cast<TMenuItem*>(sender);
  if (!item || !SkinData) return;
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return;
  TMenu* menu = item->GetParentMenu();
  TImageList* images = menu ? menu->Images() : nullptr;
  TDataSkinObject* skin = SkinData->MenuItem && SkinData->MenuItem->HasPicture() ? SkinData->MenuItem.get() : nullptr;
  const bool line = item->IsLine();
  TBitmap b(w, h, TPixelFormat::pf24bit);
  TCanvas* bc = b.Canvas();
  HDC bdc = bc->Handle();
  if (!skin) {
    bc->Brush()->SetColor(SkinData->Color(selected && !line ? scHilight : scMenu));
    bc->FillRect(RECT{0, 0, w, h});
  } else {
    TBitmap* background = nullptr;
    if (TSkinManage* mg = SkinManager()) {
      HMENU parent = item->Parent() ? item->Parent()->Handle() : nullptr;
      if (parent) {
        mg->AttachMenuHandle(parent);
        background = mg->PopupBackground(parent);
      }
    }
    if (background) {
      ::BitBlt(bdc, 0, 0, w, h, background->Canvas()->Handle(), rect.left + 3, rect.top + 3, SRCCOPY);
    } else {
      bc->Brush()->SetColor(SkinData->Color(scMenu));
      bc->FillRect(RECT{0, 0, w, h});
    }
    if (!line) DrawSliced(bdc, RECT{0, 0, w, h}, skin->Bitmap.get(), false, skin->Tile == 1, skin->Trans == 1, 5,
                          selected ? 4 : 1, skin->Margins());
  }
  const bool rtl = IsRightToLeftMenu(item);
  if (!(skin && line)) {
    // glyph and text
    const int left = skin ? skin->LeftWidth : 0;
    RECT glyph{0, 0, 0, 0};
    if (!line) {
      // The glyph area is the image width, or 16 without images, and at least 16 when checked.
      int gw = images ? images->Width() : 16;
      if (item->Checked()) gw = std::max(gw, 16);
      glyph = RECT{1 + left, 1, 1 + left + gw, h - 1};
      if (rtl) glyph = RECT{w - 1 - left - gw, 1, w - 1 - left, h - 1};
      const int index = item->ImageIndex();
      if (images && index >= 0 && index < images->Count()) {
        int top;
        // A checked item with an image gets a 16 px sunken box behind the image, centred
        // vertically.
        if (item->Checked()) {
          top = (h - 16) / 2;
          RECT box{glyph.left, top, glyph.right, top + 16};
          bc->Brush()->SetColor(SkinData->Color(scButtonHilight));
          bc->FillRect(box);
          ::DrawEdge(bdc, &box, BDR_SUNKENOUTER, BF_RECT);
        } else {
          top = (h - images->Height()) / 2;
        }
        images->Draw(*bc, glyph.left, top, index, item->Enabled());
      } else if (item->Checked()) {
        RECT box{glyph.left, (h - 16) / 2, glyph.left + 16, (h - 16) / 2 + 16};
        ::DrawFrameControl(bdc, &box, DFC_MENU, DFCS_MENUCHECK);
      }
    }
    RECT text = rtl ? RECT{1, 0, glyph.left - 3, h} : RECT{glyph.right + 3, 0, w - 1, h};
    std::wstring caption = item->Caption();
    bc->Font()->Assign(Screen()->MenuFont());
    if (item->Default()) bc->Font()->SetStyle(fsBold);
    TColor color;
    if (item->Enabled()) {
      color = SkinData->Color(selected ? scHilightText : scMenuText);
    } else {
      color = SkinData->Color(scButtonShadow);
      // Falls back to clBtnShadow when the skin's shadow colour equals the normal text colour.
      if (color == SkinData->Color(scMenuText)) color = clBtnShadow;
    }
    TSelectObject font(bdc, bc->Font()->Handle());
    ::SetBkMode(bdc, TRANSPARENT);
    ::SetTextColor(bdc, ColorToRGB(color));
    if (line) {
      RECT e{text.left, 4, text.right, 6};
      ::DrawEdge(bdc, &e, EDGE_ETCHED, BF_TOP);
    } else {
      RECT m = text;
      // An empty or lone ampersand caption is measured with a trailing space.
      const std::wstring measured = caption.empty() || caption == L"&" ? caption + L" " : caption;
      SkinDrawText(bdc, measured, m, 0x560);
      const int th = m.bottom - m.top;
      // Centres the measured height; e.g. h 22 and th 16 gives top 3.
      RECT t{text.left, (h - th) / 2, text.right, (h - th) / 2 + th};
      SkinDrawText(bdc, caption, t, (rtl ? DT_RIGHT | DT_RTLREADING : 0) | 0x60);
      if (item->ShortCut()) {
        // The shortcut shares the caption row and is aligned to the far side, 11 px from the edge.
        RECT s = rtl ? RECT{11, t.top, text.right, t.bottom} : RECT{t.left, t.top, w - 11, t.bottom};
        SkinDrawText(bdc, ShortCutToText(item->ShortCut()), s, (rtl ? DT_LEFT : DT_RIGHT) | 0x60);
      }
    }
  }
  HDC dc = canvas->Handle();
  ::BitBlt(dc, rect.left, rect.top, w, h, bdc, 0, 0, SRCCOPY);
  if (skin && line) {
    const int frameH = skin->Bitmap->Height();
    RECT r = rect;
    // When the entry is shorter than the skin image, the separator is bottom-aligned and clipping
    // keeps it inside rect.
    if (h < frameH) r.top = rect.bottom - frameH;
    TObjectPtr<TBitmap> sep = SliceBitmap(RECT{0, 0, w, r.bottom - r.top}, skin->Bitmap.get(),
                                          RECT{skin->LeftWidth, 0, skin->RightWidth, 0}, false, false, 5, 2);
    if (sep) {
      TSavedDCState state(dc);
      ::IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
      DrawTransparent(dc, RECT{r.left, r.top, r.right, r.bottom}, sep.get());
    }
  }
}

}  // namespace kivo
