/*
 * Implements an owner-drawn glyph button. Mouse messages set hovered_, pressed_ and
 * pressedOnCheck_, while Click and the group messages set down_ and checked_. Paint turns all of
 * these into one off-screen 24-bit bitmap that is copied to the canvas at the end. Buttons of one
 * group coordinate by broadcasting CM_GROUPDOWN, CM_GROUPCHECKED and CM_QUERYCHECKED to their
 * parent's other controls, with the group index and the sender attached. Holding a button that has
 * a RepeatInterval re-fires Click from one windowless timer shared by all buttons, which at most
 * one button owns at a time through gRepeating.
 */
#include "wButton.h"

#include <algorithm>

#include "KVShared.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TButtonGlyph)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TwButton)

namespace {
// The one repeating button and its thread timer.
TwButton* gRepeating = nullptr;
// Zero while no timer is running; StartRepeat and StopRepeat set and clear it together with
// gRepeating.
UINT_PTR gRepeatTimer = 0;
// The arrow of the popup part, loaded from the resources on first use.
TBitmap* ArrowBitmap(bool enabled) {
  // One cached bitmap per enabled state, created on first request and kept afterwards; when the
  // resource is missing the bitmap stays empty and callers treat that as no arrow.
  static std::unique_ptr<TBitmap> on, off;
  std::unique_ptr<TBitmap>& slot = enabled ? on : off;
  if (!slot) {
    slot = std::make_unique<TBitmap>();
    LoadGlyphResource(*slot, enabled ? L"WBTN_POPMENU" : L"WBTN_POPMENU_D");  // none: no arrow
  }
  return slot.get();
}
// A bitmap counts only when it exists, is not empty and has a positive width and height; every
// glyph choice in this file goes through this test.
bool Usable(const TBitmap* b) { return b && !b->Empty() && b->Width() > 0 && b->Height() > 0; }
// Returns the first usable bitmap in the order given, so callers list the most specific state
// glyph first and the plain glyph last; nullptr when none qualifies.
TBitmap* Pick(std::initializer_list<TBitmap*> choices) {
  for (TBitmap* b : choices)
    if (Usable(b)) return b;
  return nullptr;
}
}  // namespace

// Looks the name up before loading, so a missing resource leaves bitmap untouched and returns
// false instead of reaching LoadFromResourceName.
bool LoadGlyphResource(TBitmap& bitmap, const wchar_t* name) {
  if (!::FindResourceW(HInstance(), name, MAKEINTRESOURCEW(2))) return false;  // RT_BITMAP
  bitmap.LoadFromResourceName(HInstance(), name);
  return true;
}

void LoadButtonGlyphs(TwButton* button, const wchar_t* name) {
  // One scratch bitmap serves all three loads; each setter Assigns from it into the button's own
  // bitmap, so reloading into bmp does not touch what was stored before.
  TBitmap bmp;
  if (LoadGlyphResource(bmp, name)) button->SetGlyph(&bmp);
  // For the name L"X" the hot look is L"X_HOT" and the pressed look L"X_DOWN"; these are tried
  // even when the base bitmap is missing.
  const std::wstring hot = std::wstring(name) + L"_HOT", down = std::wstring(name) + L"_DOWN";
  if (LoadGlyphResource(bmp, hot.c_str())) button->SetGlyphFocused(&bmp);
  if (LoadGlyphResource(bmp, down.c_str())) button->SetGlyphDown(&bmp);
}

// ---- TButtonGlyph -----------------------------------------------------------------------------------
TButtonGlyph::TButtonGlyph(TwButton* owner) : owner_(owner) {}
TButtonGlyph::~TButtonGlyph() = default;
// A non-null b is Assigned into the slot, which is created on first use; null frees the slot so
// CurrentGlyph falls through to the next choice. The owner repaints in both cases.
void TButtonGlyph::Store(std::unique_ptr<TBitmap>& slot, TBitmap* b) {
  if (b) {
    if (!slot) slot = std::make_unique<TBitmap>();
    slot->Assign(b);
  } else {
    slot.reset();
  }
  if (owner_) owner_->Invalidate();
}
// Width and Height are 0 for an unusable glyph, so CheckRect becomes empty and MouseDown ignores
// presses on the mark.
int TButtonGlyph::Width() const { return Usable(glyph_.get()) ? glyph_->Width() : 0; }
int TButtonGlyph::Height() const { return Usable(glyph_.get()) ? glyph_->Height() : 0; }
// States are tested in priority order: disabled, then down or pressed, then hovered. The down list
// falls back through downFocused_ and focused_ before glyph_, so a pressed button with only
// focused_ and glyph_ set shows focused_.
TBitmap* TButtonGlyph::CurrentGlyph() const {
  if (!owner_->Enabled()) return Pick({disabled_.get(), glyph_.get()});
  if (owner_->Down() || owner_->Pressed()) return Pick({down_.get(), downFocused_.get(), focused_.get(), glyph_.get()});
  if (owner_->Hovered()) return Pick({focused_.get(), glyph_.get()});
  return Pick({glyph_.get()});
}

// ---- TwButton -----------------------------------------------------------------------------------------
void TwButton::Publish(TPublisher<TwButton>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  p.Enumeration(L"Alignment", {L"taLeftJustify", L"taRightJustify", L"taCenter"}, &TwButton::Alignment,
                &TwButton::SetAlignment);
  p.Integer(L"BorderColor", &TwButton::BorderColor, &TwButton::SetBorderColor);
  p.Enumeration(L"BorderStyle", {L"bsNone", L"bsSingle"}, &TwButton::BorderStyle, &TwButton::SetBorderStyle);
  p.Integer(L"ColorFocused", &TwButton::ColorFocused, &TwButton::SetColorFocused);
  p.Integer(L"ColorDisabled", &TwButton::ColorDisabled, &TwButton::SetColorDisabled);
  p.Integer(L"FontColorFocused", &TwButton::FontColorFocused, &TwButton::SetFontColorFocused);
  p.Integer(L"FontColorDisabled", &TwButton::FontColorDisabled, &TwButton::SetFontColorDisabled);
  p.Boolean(L"AllowAllUp", &TwButton::AllowAllUp, &TwButton::SetAllowAllUp);
  p.Boolean(L"Down", &TwButton::Down, &TwButton::SetDown);
  p.Boolean(L"Checked", &TwButton::Checked, &TwButton::SetChecked);
  p.Boolean(L"CheckMulti", &TwButton::CheckMulti, &TwButton::SetCheckMulti);
  p.Integer(L"RepeatInterval", &TwButton::RepeatInterval, &TwButton::SetRepeatInterval);
  p.Object(L"Glyph", &TwButton::Glyph, &TwButton::SetGlyph);
  p.Integer(L"GlyphCheckedLeft", &TwButton::GlyphCheckedLeft, &TwButton::SetGlyphCheckedLeft);
  p.Integer(L"GlyphCheckedTop", &TwButton::GlyphCheckedTop, &TwButton::SetGlyphCheckedTop);
  p.Integer(L"GlyphMargin", &TwButton::GlyphMargin, &TwButton::SetGlyphMargin);
  p.Integer(L"TextMargin", &TwButton::TextMargin, &TwButton::SetTextMargin);
  p.Enumeration(L"GlyphLayout", {L"glBack", L"glCenter", L"glLeft", L"glRight", L"glTop", L"glBottom"},
                &TwButton::GlyphLayout, &TwButton::SetGlyphLayout);
  p.Integer(L"NumGlyphs", &TwButton::NumGlyphs, &TwButton::SetNumGlyphs);
  p.Integer(L"GroupIndex", &TwButton::GroupIndex, &TwButton::SetGroupIndex);
  p.Integer(L"ModalResult", &TwButton::ModalResult, &TwButton::SetModalResult);
  p.Boolean(L"PushEffect", &TwButton::PushEffect, &TwButton::SetPushEffect);
  p.Boolean(L"Transparent", &TwButton::Transparent, &TwButton::SetTransparent);
  p.Object(L"PopupMenu", &TwButton::DropDownMenu, &TwButton::SetDropDownMenu);
}

TwButton::TwButton(TComponent* owner)
    : TGraphicControl(owner),
      glyph_(std::make_unique<TBitmap>()),
      glyphChecked_(std::make_unique<TButtonGlyph>(this)),
      glyphUnChecked_(std::make_unique<TButtonGlyph>(this)) {
  // csOpaque declares that the control fills its whole rectangle itself.
  controlStyle_ |= csOpaque;
  // Face, hover and disabled colours all start as clWindow; because followedColor_ also starts as
  // clWindow, colorDisabled_ follows later Color changes until it is given a different value.
  SetColor(clWindow);
  colorFocused_ = clWindow;
  colorDisabled_ = clWindow;
  SetBounds(0, 0, 80, 25);
  // Repaints when glyph_ changes through its own methods, not only through SetGlyph.
  glyph_->OnChange = [this](TObject*) { Invalidate(); };
}

// Releases the shared repeat timer if this button owns it, so gRepeating is not left pointing at a
// destroyed button.
TwButton::~TwButton() { StopRepeat(); }

// Stops repeating before the base class begins tearing down, which is earlier than the destructor.
void TwButton::BeforeDestruction() {
  StopRepeat();
  TGraphicControl::BeforeDestruction();
}

// After streaming, optional state glyphs that came back empty are freed, so their getters return
// nullptr and painting falls back to Glyph; glyph_ itself is kept.
void TwButton::Loaded() {
  TGraphicControl::Loaded();
  for (auto* slot : {&glyphDisabled_, &glyphDown_, &glyphFocused_, &glyphDownFocused_})
    if (*slot && (*slot)->Empty()) slot->reset();
}

// Clears the menu pointer when the menu registered through FreeNotification in SetDropDownMenu is
// removed, so ArrowRect and Paint stop using it.
void TwButton::Notification(TComponent* c, TOperation op) {
  TGraphicControl::Notification(c, op);
  if (op == TOperation::opRemove && c == popupMenu_) popupMenu_ = nullptr;
}

// Generates a setter that ignores an unchanged value and otherwise stores it and repaints.
#define KIVO_WB_SETTER(Name, field)   \
  void TwButton::Name(decltype(field) v) { \
    if (field == v) return;           \
    field = v;                        \
    Invalidate();                     \
  }
KIVO_WB_SETTER(SetAlignment, alignment_)
KIVO_WB_SETTER(SetBorderColor, borderColor_)
KIVO_WB_SETTER(SetBorderStyle, borderStyle_)
KIVO_WB_SETTER(SetColorFocused, colorFocused_)
KIVO_WB_SETTER(SetColorDisabled, colorDisabled_)
KIVO_WB_SETTER(SetFontColorFocused, fontColorFocused_)
KIVO_WB_SETTER(SetGlyphCheckedLeft, glyphCheckedLeft_)
KIVO_WB_SETTER(SetGlyphCheckedTop, glyphCheckedTop_)
KIVO_WB_SETTER(SetGlyphMargin, glyphMargin_)
KIVO_WB_SETTER(SetTextMargin, textMargin_)
KIVO_WB_SETTER(SetGlyphLayout, glyphLayout_)
KIVO_WB_SETTER(SetNumGlyphs, numGlyphs_)
KIVO_WB_SETTER(SetPushEffect, pushEffect_)
#undef KIVO_WB_SETTER

void TwButton::SetTransparent(bool v) {
  if (transparent_ == v) return;
  transparent_ = v;
  Invalidate();
}
// FreeNotification lets Notification clear popupMenu_ later; a null menu removes the arrow part.
void TwButton::SetDropDownMenu(TPopupMenu* m) {
  popupMenu_ = m;
  if (m) m->FreeNotification(this);
  Invalidate();
}

// Same rule as TButtonGlyph::Store: null frees the slot and makes the getter return nullptr.
void TwButton::StoreGlyph(std::unique_ptr<TBitmap>& slot, TBitmap* b) {
  if (b) {
    if (!slot) slot = std::make_unique<TBitmap>();
    slot->Assign(b);
  } else {
    slot.reset();
  }
  Invalidate();
}
// glyph_ is kept in every case: null only sizes it to 0 by 0, which Usable treats as no glyph, so
// the OnChange handler set in the constructor stays attached.
void TwButton::SetGlyph(TBitmap* b) {
  if (b) glyph_->Assign(b);
  else glyph_->SetSize(0, 0);
  Invalidate();
}
void TwButton::SetGlyphDisabled(TBitmap* b) { StoreGlyph(glyphDisabled_, b); }
void TwButton::SetGlyphDown(TBitmap* b) { StoreGlyph(glyphDown_, b); }
void TwButton::SetGlyphFocused(TBitmap* b) { StoreGlyph(glyphFocused_, b); }
void TwButton::SetGlyphDownFocused(TBitmap* b) { StoreGlyph(glyphDownFocused_, b); }

// Sends msg to every other control of the parent, with the group index in WParam and this button
// in LParam, and stops at the first non-zero result. Returns 0 without a parent or when no control
// answers. The loop walks a local vector taken before sending.
LRESULT TwButton::Broadcast(UINT msg) {
  if (!Parent()) return 0;
  const std::vector<TControl*> list = Parent()->ControlList();
  for (TControl* c : list) {
    if (c == this) continue;
    LRESULT r = c->Perform(msg, static_cast<WPARAM>(groupIndex_), reinterpret_cast<LPARAM>(this));
    if (r != 0) return r;
  }
  return 0;
}

// Down applies only to grouped buttons; with GroupIndex 0 the call does nothing. Going down makes
// the group's other down buttons go up through CM_GROUPDOWN, while going up notifies nobody.
void TwButton::SetDown(bool v) {
  if (groupIndex_ == 0) return;
  if (down_ == v) return;
  down_ = v;
  Invalidate();
  if (v) Broadcast(CM_GROUPDOWN);
}

void TwButton::SetChecked(bool v) {
  if (v == checked_) return;
  // Unchecking needs a grouped button and some other checked member of the same group, found
  // through CM_QUERYCHECKED. The only checked button of a group, or an ungrouped one, therefore
  // cannot be unchecked here.
  if (!v && (groupIndex_ == 0 || Broadcast(CM_QUERYCHECKED) == 0)) return;
  checked_ = v;
  Invalidate();
  // Checking unchecks the rest of the group unless CheckMulti is on; OnCheckChanged fires after
  // the broadcast.
  if (v && !checkMulti_) Broadcast(CM_GROUPCHECKED);
  if (OnCheckChanged) OnCheckChanged(this);
}

void TwButton::SetGroupIndex(int g) {
  groupIndex_ = g;
  // The broadcast after the change makes down buttons of the new group go up if this one is down,
  // because the handler requires the sender to be down.
  Broadcast(CM_GROUPDOWN);
}

void TwButton::SetRepeatInterval(int ms) {
  repeatInterval_ = ms;
  // Zero stops repeating at once; other values take effect at the next StartRepeat, since a
  // running timer keeps its interval.
  if (ms == 0) StopRepeat();
}

RECT TwButton::CheckRect() const {
  // Sized from the checked set's Glyph, so a button with no checked glyph gets an empty rectangle;
  // MouseDown and MouseUp hit-test against it.
  const int w = glyphChecked_->Width(), h = glyphChecked_->Height();
  return RECT{glyphCheckedLeft_, glyphCheckedTop_, glyphCheckedLeft_ + w, glyphCheckedTop_ + h};
}

RECT TwButton::ArrowRect() const {
  if (!popupMenu_) return RECT{0, 0, 0, 0};
  TBitmap* arrow = ArrowBitmap(true);
  // The width is the enabled arrow's width plus GlyphMargin on each side. For example, a 7-pixel
  // arrow with margin 4 on an 80-pixel button gives left 65 and right 80, over the full height.
  const int w = (arrow->Empty() ? 0 : arrow->Width()) + 2 * glyphMargin_;
  return RECT{Width() - w, 0, Width(), Height()};
}

// Uses the cursor position at the time of the call, not the coordinates of a message.
bool TwButton::CursorInside() const {
  POINT p;
  ::GetCursorPos(&p);
  p = ScreenToClient(p);
  RECT r = ClientRect();
  return ::PtInRect(&r, p) != FALSE;
}

bool TwButton::CursorOverArrow() const {
  if (!popupMenu_) return false;
  POINT p;
  ::GetCursorPos(&p);
  p = ScreenToClient(p);
  RECT r = ArrowRect();
  return ::PtInRect(&r, p) != FALSE;
}

// ---- Mouse ---------------------------------------------------------------------------------------------
void TwButton::WndProc(TMessage& m) {
  // Cases that return here never reach TGraphicControl::WndProc; only the default case falls
  // through to it.
  switch (m.Msg) {
    case CM_MOUSEENTER:
      if (!hovered_ && Enabled()) {
        pressed_ = MouseCapture();  // the user comes back while holding the button
        // Coming back while still holding a repeating button resumes the repeat that CM_MOUSELEAVE
        // stopped.
        if (pressed_ && repeatInterval_) StartRepeat();
        hovered_ = true;
        if (OnEnter) OnEnter(this);
      }
      Invalidate();
      return;
    case CM_MOUSELEAVE:
      // Leaving stops repeating and drops the pressed look even while the mouse is captured.
      StopRepeat();
      if (hovered_) {
        pressed_ = false;
        hovered_ = false;
        if (OnExit) OnExit(this);
      }
      Invalidate();
      return;
    case CM_GROUPDOWN: {
      auto* sender = reinterpret_cast<TwButton*>(m.LParam);
      // Only a different button of the same group that is down reacts, and only when the sender is
      // also down or LParam is null; a null sender therefore lifts every down member.
      if (sender != this && static_cast<int>(m.WParam) == groupIndex_ && down_ && (!sender || sender->down_)) {
        down_ = false;
        Invalidate();
      }
      return;
    }
    case CM_GROUPCHECKED: {
      auto* sender = reinterpret_cast<TwButton*>(m.LParam);
      // Same test as CM_GROUPDOWN applied to the check state; each button that unchecks raises its
      // own OnCheckChanged.
      if (sender != this && static_cast<int>(m.WParam) == groupIndex_ && checked_ && (!sender || sender->checked_)) {
        checked_ = false;
        Invalidate();
        if (OnCheckChanged) OnCheckChanged(this);
      }
      return;
    }
    case CM_QUERYCHECKED: {
      auto* sender = reinterpret_cast<TwButton*>(m.LParam);
      // Answers 1 for another checked member of the group, which lets SetChecked on the sender
      // allow unchecking.
      if (sender != this && static_cast<int>(m.WParam) == groupIndex_ && checked_) m.Result = 1;
      return;
    }
    case CM_ENABLEDCHANGED:
      // A disabled button cannot keep repeating.
      if (!Enabled()) StopRepeat();
      Invalidate();
      return;
    case CM_COLORCHANGED:
      // colorDisabled_ tracks Color while the two are equal. With both at clWindow, setting Color
      // to clBtnFace also makes colorDisabled_ clBtnFace; once ColorDisabled is set to something
      // else, it stays.
      if (colorDisabled_ == followedColor_) colorDisabled_ = Color();
      followedColor_ = Color();
      Invalidate();
      return;
    // The background erase is marked done because Paint copies a full-size bitmap, and
    // WM_CONTEXTMENU is marked handled so it is not passed to the base class.
    case WM_ERASEBKGND:
    case WM_CONTEXTMENU:
      m.Result = 1;
      return;
    default:
      break;
  }
  TGraphicControl::WndProc(m);
}

void TwButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseDown(button, shift, x, y);
  // Only an enabled left press goes on. A press inside a non-empty check rectangle is remembered
  // for MouseUp and gets no pressed look.
  if (button != TMouseButton::mbLeft || !Enabled()) return;
  const RECT check = CheckRect();
  const POINT p{x, y};
  pressedOnCheck_ = check.right > check.left && ::PtInRect(&check, p);
  if (pressedOnCheck_) return;
  // A second press while already pressed, for example after coming back with the button held, does
  // nothing.
  if (pressed_) return;
  pressed_ = true;
  Invalidate();
  // A press on the arrow, or on a button without OnClick, goes to PopupDropDown, which returns at
  // once when there is no menu; other presses start repeating if RepeatInterval is set.
  if (CursorOverArrow() || !OnClick) PopupDropDown();
  else if (repeatInterval_) StartRepeat();
}

void TwButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // Repeating stops on every release. A left release that began on the mark toggles Checked when
  // it ends inside the mark and skips the base MouseUp; ending elsewhere takes the normal path.
  StopRepeat();
  if (button == TMouseButton::mbLeft && pressedOnCheck_) {
    pressedOnCheck_ = false;
    const RECT check = CheckRect();
    const POINT p{x, y};
    if (::PtInRect(&check, p)) {
      SetChecked(!checked_);
      return;
    }
  }
  TGraphicControl::MouseUp(button, shift, x, y);
  if (pressed_) {
    pressed_ = false;
    // hovered_ is re-read from the real cursor position because the release can happen outside the
    // button.
    hovered_ = CursorInside();
    Invalidate();
  }
}

// While the button holds the mouse, moves still reach it off its area: leaving and coming back
// count as the cursor leaving and entering.
void TwButton::MouseMove(TShiftState shift, int x, int y) {
  TGraphicControl::MouseMove(shift, x, y);
  // Only while captured does the position decide entering and leaving here.
  if (!MouseCapture()) return;
  const RECT r = ClientRect();
  const bool inside = ::PtInRect(&r, POINT{x, y}) != FALSE;
  if (inside && !hovered_) Perform(CM_MOUSEENTER);
  else if (!inside && hovered_) Perform(CM_MOUSELEAVE);
}

void TwButton::Click() {
  // Refuses re-entry while a Click runs, presses on the arrow and presses that began on the mark.
  // TDone resets clicking_ when Click returns or throws, but only while the alive token shows the
  // button still exists, since a handler may destroy it.
  if (clicking_ || CursorOverArrow() || pressedOnCheck_) return;
  clicking_ = true;
  struct TDone {
    TwButton* b;
    std::shared_ptr<bool> alive;
    ~TDone() {
      if (*alive) b->clicking_ = false;
    }
  } done{this, AliveToken()};
  if (TCustomForm* form = GetParentForm(this)) {
    // The modal result goes to the parent form before the group state changes and before the base
    // Click runs.
    if (modalResult_ != mrNone) form->SetModalResult(modalResult_);
  }
  if (groupIndex_ != 0) {
    // A grouped button goes down on click; clicking one that is already down lifts it only with
    // AllowAllUp.
    if (!down_) SetDown(true);
    else if (allowAllUp_) SetDown(false);
  }
  TGraphicControl::Click();
}

void TwButton::DblClick() {
  // Without an OnDblClick handler, a double click counts as one more Click.
  if (OnDblClick) OnDblClick(this);
  else Click();
}

void TwButton::PopupDropDown() {
  if (!popupMenu_) return;
  // Capture is released and the clicked and left-down states are cleared before the menu's message
  // loop runs.
  SetMouseCapture(false);
  ExcludeControlState(csClicked | csLButtonDown);
  // The menu opens at the button's bottom-left corner, converted to screen coordinates.
  const POINT p = ClientToScreen(POINT{0, Height()});
  POINT cursor;
  ::GetCursorPos(&cursor);
  // The cursor position from before the menu opens feeds the MouseUp after Popup, which resets
  // pressed_; that MouseUp is skipped if a menu command destroyed the button.
  const POINT local = ScreenToClient(cursor);
  auto alive = AliveToken();
  popupMenu_->Popup(p.x, p.y);
  if (!*alive) return;
  MouseUp(TMouseButton::mbLeft, 0, local.x, local.y);
  // When the cursor is back over the button, the left-button down and up messages queued for the
  // parent window are removed.
  if (CursorInside() && Parent() && Parent()->HandleAllocated()) {
    MSG msg;
    HWND h = Parent()->HandleIfAllocated();
    while (::PeekMessageW(&msg, h, WM_LBUTTONDOWN, WM_LBUTTONUP, PM_REMOVE)) {
    }
  }
}

// ---- Repeat ----------------------------------------------------------------------------------------------
void TwButton::StartRepeat() {
  // Only one button repeats at a time, so the call does nothing while any button owns gRepeating.
  // The timer has no window, so RepeatTimerProc finds its button through gRepeating; with
  // RepeatInterval 0 the button becomes the owner without a timer.
  if (gRepeating) return;
  gRepeating = this;
  if (!gRepeatTimer && repeatInterval_ != 0)
    gRepeatTimer = ::SetTimer(nullptr, 0, static_cast<UINT>(repeatInterval_), &TwButton::RepeatTimerProc);
}

void TwButton::StopRepeat() {
  // Only the owner can stop it, so releases and leaves on other buttons leave a running repeat
  // alone.
  if (gRepeating != this) return;
  gRepeating = nullptr;
  if (gRepeatTimer) ::KillTimer(nullptr, gRepeatTimer);
  gRepeatTimer = 0;
}

void CALLBACK TwButton::RepeatTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  // Each tick stops the timer, clicks, and restarts only if the button survived the click and is
  // still pressed and hovered. The next interval therefore counts from the end of the click.
  TwButton* b = gRepeating;
  if (!b) return;
  auto alive = b->AliveToken();
  b->StopRepeat();
  b->Click();
  if (*alive && b->pressed_ && b->hovered_) b->StartRepeat();
}

// ---- Painting --------------------------------------------------------------------------------------------
TBitmap* TwButton::CreatePaintBitmap(HDC) {
  // The caller owns the result, and Paint holds it in a unique_ptr. It is at least 1 by 1 so a
  // zero-sized control still gets a bitmap, and it is prefilled with Color.
  auto* bmp = new TBitmap();
  bmp->SetPixelFormat(TPixelFormat::pf24bit);
  bmp->SetSize(std::max(1, Width()), std::max(1, Height()));
  bmp->Canvas()->Brush()->SetColor(Color());
  bmp->Canvas()->FillRect(RECT{0, 0, bmp->Width(), bmp->Height()});
  return bmp;
}

void TwButton::DrawByKey(HDC dc, TBitmap* bitmap, int x, int y, int sx, int sw, int sh, bool solidBrush,
                         COLORREF brush) {
  // With solidBrush the target rectangle is first filled with brush, so key-coloured pixels show
  // the face colour; without it they show what is already in the buffer. sx picks the source
  // column, for example one cell of a glyph strip.
  if (solidBrush) {
    TBrushOwner b(::CreateSolidBrush(brush));
    RECT r{x, y, x + sw, y + sh};
    ::FillRect(dc, &r, b.Get());
  }
  ::TransparentBlt(dc, x, y, sw, sh, bitmap->Canvas()->Handle(), sx, 0, sw, sh,
                   ColorToRGB(bitmap->TransparentColor()));
}

void TwButton::Paint() {
  // paintingParent_ blocks re-entry while the parent paints into this button's buffer.
  if (paintingParent_ || !Visible()) return;
  std::unique_ptr<TBitmap> bmp(CreatePaintBitmap(Canvas()->Handle()));
  HDC dc = bmp->Canvas()->Handle();
  const int w = Width(), h = Height();
  RECT content{0, 0, w, h};
  const bool framed = borderStyle_ == TwBorderStyle::bsSingle;
  // The pen for the frame and the arrow divider uses the border colour when framed, otherwise the
  // face colour.
  const COLORREF pen = ColorToRGB(framed ? borderColor_ : Color());

  // background and brush
  bool solid = true;
  COLORREF brush = ColorToRGB(Color());
  // The parent is painted shifted by this control's position so the area behind the button lands
  // at 0,0. The DC and paintingParent_ are restored even if PaintTo throws, and solid becomes
  // false so glyphs let the parent show through their key colour.
  if (transparent_ && Parent()) {
    paintingParent_ = true;
    const int saved = ::SaveDC(dc);
    ::SetViewportOrgEx(dc, -Left(), -Top(), nullptr);
    try {
      Parent()->PaintTo(dc, 0, 0);
    } catch (...) {
      ::RestoreDC(dc, saved);
      paintingParent_ = false;
      throw;
    }
    ::RestoreDC(dc, saved);
    paintingParent_ = false;
    solid = false;
  } else {
    // This face colour is also the brush later drawn behind key-coloured glyphs: the disabled
    // colour first, then the focused colour for hovered, down or pressed.
    if (!Enabled()) brush = ColorToRGB(colorDisabled_);
    else if (hovered_ || down_ || pressed_) brush = ColorToRGB(colorFocused_);
    TBrushOwner b(::CreateSolidBrush(brush));
    ::FillRect(dc, &content, b.Get());
  }

  // arrow part
  if (popupMenu_) {
    // A vertical line marks the arrow part's left edge. The arrow is centred in that part and
    // drops by one pixel while pressed over it, and content then shrinks so glyph and caption stay
    // left of the line.
    const RECT a = ArrowRect();
    TPenOwner p(::CreatePen(PS_SOLID, 1, pen));
    {
      TSelectObject sel(dc, p.Get());
      ::MoveToEx(dc, a.left, 0, nullptr);
      ::LineTo(dc, a.left, h);
    }
    TBitmap* arrow = ArrowBitmap(Enabled());
    if (Usable(arrow)) {
      int ax = a.left + (a.right - a.left - arrow->Width()) / 2;
      int ay = (h - arrow->Height()) / 2 + (pressed_ && CursorOverArrow() ? 1 : 0);
      DrawByKey(dc, arrow, ax, ay, 0, arrow->Width(), arrow->Height(), solid, brush);
    }
    content.right = a.left;
  }

  // push offset
  const bool push = pushEffect_ && (down_ || pressed_) && !Usable(glyphDown_.get()) && !CursorOverArrow();
  // The one-pixel push needs PushEffect, a down or pressed state, no usable GlyphDown to show the
  // press instead, and a press that is not on the arrow.
  if (push) ::OffsetRect(&content, 1, 1);

  // main glyph
  TBitmap* g;
  // Same priority as TButtonGlyph::CurrentGlyph, with shorter fallback lists.
  if (!Enabled()) g = Pick({glyphDisabled_.get(), glyph_.get()});
  else if (down_ || pressed_) g = Pick({glyphDown_.get(), glyph_.get()});
  else if (hovered_) g = Pick({glyphFocused_.get(), glyph_.get()});
  else g = Pick({glyph_.get()});
  RECT textArea = content;
  if (g) {
    // NumGlyphs splits the glyph horizontally into equal cells; the second cell is used when
    // disabled with two or more cells, otherwise the first. For example, a 64-wide glyph with
    // NumGlyphs 2 gives 32-wide cells and sx 32 while disabled.
    const int cells = numGlyphs_ < 2 ? 1 : numGlyphs_;
    const int cw = g->Width() / cells, ch = g->Height();
    const int cell = (numGlyphs_ >= 2 && !Enabled()) ? 1 : 0;
    const int sx = cell * cw;
    const int cx = content.right - content.left, cy = content.bottom - content.top;
    // The default position centres the cell in content, which glCenter keeps.
    int x = content.left + (cx - cw) / 2, y = content.top + (cy - ch) / 2;
    switch (glyphLayout_) {
      // glBack stretches the cell over the whole content area, key-coloured when transparent, and
      // clears g so the normal draw below is skipped; the caption keeps the full area.
      case TGlyphLayout::glBack: {
        ::SetStretchBltMode(dc, HALFTONE);
        if (transparent_) {
          ::TransparentBlt(dc, content.left, content.top, cx, cy, g->Canvas()->Handle(), sx, 0, cw, ch,
                           ColorToRGB(g->TransparentColor()));
        } else {
          ::StretchBlt(dc, content.left, content.top, cx, cy, g->Canvas()->Handle(), sx, 0, cw, ch, SRCCOPY);
        }
        g = nullptr;
        break;
      }
      case TGlyphLayout::glCenter: break;
      case TGlyphLayout::glLeft:
        // Side layouts place the cell GlyphMargin from that edge and move the text edge past the
        // cell plus 2 and TextMargin. For example, content.left 0, margin 4, cell 16 and text
        // margin 4 give glyph x 4 and text starting at 26.
        x = content.left + glyphMargin_;
        textArea.left = x + cw + 2 + textMargin_;
        break;
      case TGlyphLayout::glRight:
        x = content.right - glyphMargin_ - cw;
        textArea.right = x - 2 - textMargin_;
        break;
      case TGlyphLayout::glTop:
        y = content.top + glyphMargin_;
        textArea.top = y + ch + 2 + textMargin_;
        break;
      case TGlyphLayout::glBottom:
        y = content.bottom - glyphMargin_ - ch;
        textArea.bottom = y - 2 - textMargin_;
        break;
    }
    if (g && cw > 0) {
      if (transparent_) DrawByKey(dc, g, x, y, sx, cw, ch, solid, brush);
      else ::BitBlt(dc, x, y, cw, ch, g->Canvas()->Handle(), sx, 0, SRCCOPY);
    }
  }

  // caption
  const std::wstring caption = Caption();
  // After a caption, solid is false, so the check mark drawn next does not paint the face colour
  // over the text.
  if (!caption.empty()) {
    solid = false;
    TCanvas* c = bmp->Canvas();
    c->Font()->Assign(Font());
    ::SetBkMode(dc, TRANSPARENT);
    UINT fmt = DT_SINGLELINE | DT_VCENTER;
    fmt |= alignment_ == TAlignment::taCenter ? DT_CENTER : alignment_ == TAlignment::taRightJustify ? DT_RIGHT : DT_LEFT;
    TSelectObject font(dc, Font()->Handle());
    // A disabled caption is drawn twice: a highlight copy offset by one pixel, then
    // shadow-coloured text at the normal position; an enabled caption uses FontColorFocused while
    // hovered.
    if (!Enabled()) {
      RECT r = textArea;
      ::OffsetRect(&r, 1, 1);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
      ::DrawTextW(dc, caption.c_str(), -1, &r, fmt);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
    } else {
      ::SetTextColor(dc, ColorToRGB(hovered_ ? fontColorFocused_ : Font()->Color()));
    }
    ::DrawTextW(dc, caption.c_str(), -1, &textArea, fmt);
  }

  // check mark
  TBitmap* mark = (checked_ ? glyphChecked_ : glyphUnChecked_)->CurrentGlyph();
  // The checked or unchecked set supplies the mark for the current state, and the mark moves with
  // the push offset.
  if (mark) {
    const int off = push ? 1 : 0;
    DrawByKey(dc, mark, glyphCheckedLeft_ + off, glyphCheckedTop_ + off, 0, mark->Width(), mark->Height(), solid,
              brush);
  }

  // frame
  if (framed) {
    // NULL_BRUSH leaves the interior untouched; when pushed, the frame ends one pixel earlier on
    // the right and bottom.
    TPenOwner p(::CreatePen(PS_SOLID, 1, pen));
    TSelectObject sp(dc, p.Get());
    TSelectObject sb(dc, ::GetStockObject(NULL_BRUSH));
    const int shrink = push ? 1 : 0;
    ::Rectangle(dc, 0, 0, w - shrink, h - shrink);
  }

  ::BitBlt(Canvas()->Handle(), 0, 0, w, h, dc, 0, 0, SRCCOPY);
}

}  // namespace kivo
