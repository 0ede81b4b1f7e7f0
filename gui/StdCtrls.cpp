/*
 * Implements the standard controls: a painted label and group box, and controls built on the
 * system's STATIC, BUTTON, EDIT, COMBOBOX, LISTBOX and SCROLLBAR window classes. Each windowed
 * control picks its class and style bits in CreateParams from its fields. Setters whose style can
 * only be set at creation call RecreateWnd, and the others change the live window. State the
 * window holds is read back in DestroyWnd and pushed into the new window in CreateWnd, so getters
 * work with or without a handle. Notifications reach the controls as CN_ messages in WndProc. Each
 * Publish method registers the control's properties by name with getter and setter pairs.
 */
#include "StdCtrls.h"

#include <algorithm>

#include "WinControlUtil.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TCustomLabel)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TLabel)
KIVO_IMPLEMENT_CLASS(TCustomStaticText)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TStaticText)
KIVO_IMPLEMENT_CLASS(TButtonControl)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TButton)
KIVO_IMPLEMENT_CLASS(TCustomCheckBox)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TCheckBox)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TRadioButton)
KIVO_IMPLEMENT_CLASS(TCustomGroupBox)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TGroupBox)
KIVO_IMPLEMENT_CLASS(TCustomEdit)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TEdit)
KIVO_IMPLEMENT_CLASS(TCustomMemo)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TMemo)
KIVO_IMPLEMENT_CLASS(TControlItems)
KIVO_IMPLEMENT_CLASS(TItemListControl)
KIVO_IMPLEMENT_CLASS(TCustomComboBox)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TComboBox)
KIVO_IMPLEMENT_CLASS(TCustomListBox)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TListBox)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TScrollBar)

namespace {
// These name lists are shared by several Publish methods below.
const std::vector<std::wstring> kAlignmentNames{L"taLeftJustify", L"taRightJustify", L"taCenter"};
const std::vector<std::wstring> kLeftRightNames{L"taLeftJustify", L"taRightJustify"};
const std::vector<std::wstring> kBorderStyleNames{L"bsNone", L"bsSingle"};

// Default drawing of an owner-drawn item of a list: the item's background in the brush it is
// handed and its text.
void DrawListItem(TCanvas* canvas, const TStrings* items, int index, const RECT& r) {
  // An index outside the list, such as -1, draws no text. The fill uses the brush colour set by
  // the caller, and the text starts 2 pixels in from the left.
  std::wstring text = index >= 0 && index < items->Count() ? items->Get(index) : L"";
  canvas->FillRect(r);
  // The text is drawn on a clear brush so it does not repaint the background, and the brush is set
  // back to solid for the next item.
  canvas->Brush()->SetStyle(TBrushStyle::bsClear);
  canvas->TextRect(r, r.left + 2, r.top, text);
  canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
}

// The owner-draw notifications of a list or combo box: CN_DRAWITEM hands the item to draw with the
// canvas bound to its DC, CN_MEASUREITEM sets the height measure gives for the item. False for
// any other message.
template <class Draw, class Measure>
bool OwnerDrawMessage(TMessage& m, TCanvas* canvas, Draw draw, Measure measure) {
  if (m.Msg == CN_DRAWITEM) {
    auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
    // The binding lasts only for this scope, so the canvas draws on the item's DC just while draw
    // runs.
    TNotifyDCBinding bind(canvas, d->hDC);
    draw(*d);
    m.Result = 1;
    return true;
  }
  if (m.Msg == CN_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
    // itemID is the item being measured. Whatever measure answers becomes the height of that
    // item's row.
    mi->itemHeight = measure(static_cast<int>(mi->itemID));
    m.Result = 1;
    return true;
  }
  return false;
}
}  // namespace

// ---- TCustomLabel -----------------------------------------------------------------------------
TCustomLabel::TCustomLabel(TComponent* owner) : TGraphicControl(owner) {
  // A label has no window of its own. csOpaque stays set until Transparent is switched on.
  controlStyle_ = csCaptureMouse | csClickEvents | csSetCaption | csOpaque | csDoubleClicks;
  SetBounds(0, 0, 65, 17);
  SetParentColor(true);
}
void TCustomLabel::SetAlignment(TAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  Invalidate();
}
void TCustomLabel::SetAutoSize(bool v) {
  if (v == autoSize_) return;
  autoSize_ = v;
  AdjustBounds();
}
void TCustomLabel::SetLayout(TTextLayout l) {
  if (l == layout_) return;
  layout_ = l;
  Invalidate();
}
void TCustomLabel::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  // The opaque flag follows Transparent, so whatever is behind a transparent label is not covered
  // by it.
  if (v) controlStyle_ &= ~csOpaque;
  else controlStyle_ |= csOpaque;
  Invalidate();
}
void TCustomLabel::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  // Wrapping changes the measured size, so the bounds are adjusted before the repaint.
  AdjustBounds();
  Invalidate();
}
void TCustomLabel::SetShowAccelChar(bool v) {
  if (v == showAccelChar_) return;
  showAccelChar_ = v;
  AdjustBounds();
  Invalidate();
}
void TCustomLabel::SetFocusControl(TWinControl* c) {
  // The free notification moves from the old control to the new one, so Notification can clear
  // focusControl_ when the control it points at is freed.
  if (focusControl_) focusControl_->RemoveFreeNotification(this);
  focusControl_ = c;
  if (c) c->FreeNotification(this);
}
void TCustomLabel::Notification(TComponent* c, TOperation op) {
  TGraphicControl::Notification(c, op);
  if (op == TOperation::opRemove && c == focusControl_) focusControl_ = nullptr;
}
void TCustomLabel::Loaded() {
  TGraphicControl::Loaded();
  AdjustBounds();
}
UINT TCustomLabel::DrawFlags() const {
  // Measuring and painting share these flags, so an auto-sized label is exactly the size its text
  // is drawn at.
  UINT f = DT_EXPANDTABS | (wordWrap_ ? DT_WORDBREAK : 0);
  if (!showAccelChar_) f |= DT_NOPREFIX;
  f |= alignment_ == TAlignment::taCenter ? DT_CENTER : alignment_ == TAlignment::taRightJustify ? DT_RIGHT : DT_LEFT;
  return f;
}
void TCustomLabel::AdjustBounds() {
  // Nothing is measured while loading. Loaded calls this once all properties are set.
  if (!autoSize_ || IsLoading()) return;
  TWindowDC screen(nullptr);
  TSelectObject font(screen.Get(), Font()->Handle());
  std::wstring text = Caption();
  // An empty caption is measured as one space, so an auto-sized label keeps the height of one
  // line.
  if (text.empty()) text = L" ";
  // Without wrapping, the zero width lets DT_CALCRECT widen the rectangle to fit the single line.
  // With wrapping, the current width stays and only the height grows.
  RECT r{0, 0, wordWrap_ ? Width() : 0, 0};
  ::DrawTextW(screen.Get(), text.c_str(), static_cast<int>(text.size()), &r, DrawFlags() | DT_CALCRECT);
  int left = Left();
  // A right-justified label grows or shrinks to the left, so its right edge stays put. With Left
  // 10, Width 65 and text 40 wide, the new left is 35 and the right edge stays at 75.
  if (alignment_ == TAlignment::taRightJustify && !wordWrap_) left += Width() - r.right;
  SetBounds(left, Top(), r.right, r.bottom);
}
void TCustomLabel::Paint() {
  TCanvas* c = Canvas();
  RECT r = ClientRect();
  // A transparent label fills nothing and leaves what is behind it.
  if (!transparent_) {
    c->Brush()->SetColor(Color());
    c->FillRect(r);
  }
  std::wstring text = Caption();
  if (text.empty()) return;
  HDC dc = c->Handle();
  TSelectObject font(dc, Font()->Handle());
  int mode = ::SetBkMode(dc, TRANSPARENT);
  // A disabled label draws in clGrayText whatever its font colour is.
  COLORREF old = ::SetTextColor(dc, ColorToRGB(Enabled() ? Font()->Color() : clGrayText));
  UINT flags = DrawFlags();
  // Centre and bottom layouts first measure the text with the same flags. With a client height of
  // 40 and text 16 high, the top is 12 when centred and 24 at the bottom.
  if (layout_ != TTextLayout::tlTop) {
    RECT calc = r;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc, flags | DT_CALCRECT);
    int h = calc.bottom - calc.top;
    if (layout_ == TTextLayout::tlBottom) r.top = r.bottom - h;
    else r.top = (r.bottom - h) / 2;
  }
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
  ::SetTextColor(dc, old);
  ::SetBkMode(dc, mode);
}
void TCustomLabel::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CM_TEXTCHANGED:
    case CM_FONTCHANGED:
      AdjustBounds();
      Invalidate();
      return;
    case CM_DIALOGCHAR:
      // the accelerator of the caption focuses FocusControl
      if (showAccelChar_ && focusControl_ && Enabled() && focusControl_->CanFocus() &&
          IsAccel(static_cast<wchar_t>(m.WParam), Caption())) {
        focusControl_->SetFocus();
        m.Result = 1;
        return;
      }
      break;
    default:
      break;
  }
  TGraphicControl::WndProc(m);
}
// The Publish groups register shared properties such as Caption, colour and font, visibility,
// Align and tabs. The rest are registered one by one below.
void TLabel::Publish(TPublisher<TLabel>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  p.Enumeration(L"Alignment", kAlignmentNames, &TCustomLabel::Alignment, &TCustomLabel::SetAlignment);
  p.Boolean(L"AutoSize", &TCustomLabel::AutoSize, &TCustomLabel::SetAutoSize);
  p.Enumeration(L"Layout", {L"tlTop", L"tlCenter", L"tlBottom"}, &TCustomLabel::Layout, &TCustomLabel::SetLayout);
  p.Boolean(L"Transparent", &TCustomLabel::Transparent, &TCustomLabel::SetTransparent);
  p.Boolean(L"WordWrap", &TCustomLabel::WordWrap, &TCustomLabel::SetWordWrap);
  p.Boolean(L"ShowAccelChar", &TCustomLabel::ShowAccelChar, &TCustomLabel::SetShowAccelChar);
  p.Object(L"FocusControl", &TCustomLabel::FocusControl, &TCustomLabel::SetFocusControl);
}

// ---- TCustomStaticText, TStaticText -----------------------------------------------------------
TCustomStaticText::TCustomStaticText(TComponent* owner) : TWinControl(owner) {
  // Unlike TCustomLabel, this is a real STATIC window, so the system draws the text.
  controlStyle_ = csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  SetParentColor(true);
}
void TCustomStaticText::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.SysClassName = L"STATIC";
  // Alignment and prefix handling are style bits fixed when the window is created, which is why
  // their setters call RecreateWnd.
  p.Style |= alignment_ == TAlignment::taCenter ? SS_CENTER : alignment_ == TAlignment::taRightJustify ? SS_RIGHT : SS_LEFT;
  if (!showAccelChar_) p.Style |= SS_NOPREFIX;
  // clicks reach the control (a plain static answers HTTRANSPARENT)
  p.Style |= SS_NOTIFY;
}
void TCustomStaticText::SetAlignment(TAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  RecreateWnd();
}
void TCustomStaticText::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  // Transparency is applied when the colour is asked for, so a repaint is enough.
  Invalidate();
}
void TCustomStaticText::SetShowAccelChar(bool v) {
  if (v == showAccelChar_) return;
  showAccelChar_ = v;
  RecreateWnd();
}
void TCustomStaticText::WndProc(TMessage& m) {
  if (m.Msg == CN_CTLCOLORSTATIC && transparent_ && Parent()) {
    // the text on the parent's own background
    HDC dc = reinterpret_cast<HDC>(m.WParam);
    // The base class answers first. Then the background mode, the brush and the text colour are
    // set over what it chose.
    TWinControl::WndProc(m);
    ::SetBkMode(dc, TRANSPARENT);
    // The brush is the one the parent answers for the same message, so the background is painted
    // like the parent's.
    m.Result = reinterpret_cast<LRESULT>(Parent()->Perform(CN_CTLCOLORSTATIC, m.WParam, m.LParam));
    ::SetTextColor(dc, ColorToRGB(Font()->Color()));
    return;
  }
  TWinControl::WndProc(m);
}
void TStaticText::Publish(TPublisher<TStaticText>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  p.Enumeration(L"Alignment", kAlignmentNames, &TCustomStaticText::Alignment, &TCustomStaticText::SetAlignment);
  p.Boolean(L"Transparent", &TCustomStaticText::Transparent, &TCustomStaticText::SetTransparent);
  p.Boolean(L"ShowAccelChar", &TCustomStaticText::ShowAccelChar, &TCustomStaticText::SetShowAccelChar);
}

// ---- TButtonControl, TButton ------------------------------------------------------------------
TButtonControl::TButtonControl(TComponent* owner) : TWinControl(owner) {
  // the system button captures the mouse and reports clicks itself
  controlStyle_ = csSetCaption | csDoubleClicks;
  // Buttons, check boxes and radio buttons are all reached with Tab.
  SetTabStop(true);
  // check boxes and radio buttons take their container's colour behind the text
  SetParentColor(true);
}
void TButtonControl::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.SysClassName = L"BUTTON";
}
void TButtonControl::WndProc(TMessage& m) {
  if (m.Msg == CN_COMMAND) {
    // Every CN_COMMAND stops here. Only BN_CLICKED does anything, and no notification reaches the
    // base class.
    if (HIWORD(m.WParam) == BN_CLICKED) ButtonClicked();
    return;
  }
  TWinControl::WndProc(m);
}

void TButton::Publish(TPublisher<TButton>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  p.Integer(L"ModalResult", &TButton::ModalResult, &TButton::SetModalResult);
  p.Boolean(L"Default", &TButton::Default, &TButton::SetDefault);
  p.Boolean(L"Cancel", &TButton::Cancel, &TButton::SetCancel);
}
// Default push button size, 75 by 25.
TButton::TButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 75, 25); }
void TButton::CreateParams(TCreateParams& p) {
  TButtonControl::CreateParams(p);
  // The initial default frame comes from Default. Later changes go through BM_SETSTYLE in
  // ShowDefaultFrame.
  p.Style |= default_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}
void TButton::SetDefault(bool v) {
  if (v == default_) return;
  default_ = v;
  // The frame is updated against whatever has the focus now. A focus outside this program's
  // controls gives null, which counts as "not a button".
  ShowDefaultFrame(FindControl(::GetFocus()));
}
void TButton::ShowDefaultFrame(TControl* focused) {
  // the frame of the default push button is on the push button with the focus, or on the Default
  // one while the focus is on anything else: where Enter goes
  const bool framed = focused == this || (default_ && !dynamic_cast<TButton*>(focused));
  HWND h = HandleIfAllocated();
  // Without a window, or when the style already matches, nothing is sent, which avoids a needless
  // redraw. BM_SETSTYLE with TRUE redraws the button.
  if (!h || ((::GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) == framed) return;
  ::SendMessageW(h, BM_SETSTYLE, framed ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}
void TButton::Click() {
  // The form's modal result is set before the base Click runs the click handlers.
  if (modalResult_ != mrNone)
    if (TCustomForm* f = GetParentForm(this)) f->SetModalResult(modalResult_);
  TButtonControl::Click();
}
bool TButton::TakesEnter() const {
  // When a push button has the focus, Enter belongs to that one only. Otherwise it goes to the
  // Default button.
  if (dynamic_cast<TButton*>(FindControl(::GetFocus()))) return Focused();
  return default_;
}
void TButton::WndProc(TMessage& m) {
  if (m.Msg == CM_DIALOGKEY) {
    // Enter and Escape click the button only while it is visible and enabled. Any other dialog key
    // answers 0 and does not reach the base class.
    bool enter = m.WParam == VK_RETURN && TakesEnter(), escape = m.WParam == VK_ESCAPE && cancel_;
    if ((enter || escape) && Visible() && Enabled()) {
      Click();
      m.Result = 1;
      return;
    }
    m.Result = 0;
    return;
  }
  if (m.Msg == CM_DIALOGCHAR && IsAccel(static_cast<wchar_t>(m.WParam), Caption()) && CanFocus()) {
    // its accelerator clicks it
    Click();
    m.Result = 1;
    return;
  }
  // LParam carries the control that now has the focus. Each button updates its frame and then
  // passes the message on.
  if (m.Msg == CM_FOCUSCHANGED) ShowDefaultFrame(reinterpret_cast<TControl*>(m.LParam));
  TButtonControl::WndProc(m);
}

// ---- TCustomCheckBox, TRadioButton ------------------------------------------------------------
TCustomCheckBox::TCustomCheckBox(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 97, 17); }
void TCustomCheckBox::CreateParams(TCreateParams& p) {
  TButtonControl::CreateParams(p);
  // not automatic: the object owns the state
  p.Style |= BS_3STATE;
  // With taLeftJustify the text sits to the left of the box.
  if (alignment_ == TLeftRight::taLeftJustify) p.Style |= BS_LEFTTEXT;
}
void TCustomCheckBox::CreateWnd() {
  TButtonControl::CreateWnd();
  ::SendMessageW(HandleIfAllocated(), BM_SETCHECK, static_cast<WPARAM>(state_), 0);
}
void TCustomCheckBox::SetState(TCheckBoxState s) {
  if (s == state_) return;
  state_ = s;
  Send(this, BM_SETCHECK, static_cast<WPARAM>(s), 0);
  // Click and CM_STATECHANGED also fire when the state is set from code, not only on a user click.
  Click();
  Perform(CM_STATECHANGED);
}
void TCustomCheckBox::SetAlignment(TLeftRight a) {
  if (a == alignment_) return;
  alignment_ = a;
  // BS_LEFTTEXT can be changed on the live window, so no RecreateWnd is needed here, unlike
  // Alignment on other controls.
  SetStyleBit(this, BS_LEFTTEXT, a == TLeftRight::taLeftJustify);
}
void TCustomCheckBox::Toggle() {
  switch (state_) {
    case TCheckBoxState::cbUnchecked:
      SetState(TCheckBoxState::cbChecked);
      break;
    case TCheckBoxState::cbChecked:
      // The cycle runs unchecked, checked, grayed (only with AllowGrayed), unchecked. Without
      // AllowGrayed it simply flips.
      SetState(allowGrayed_ ? TCheckBoxState::cbGrayed : TCheckBoxState::cbUnchecked);
      break;
    case TCheckBoxState::cbGrayed:
      SetState(TCheckBoxState::cbUnchecked);
      break;
  }
}
void TCustomCheckBox::ButtonClicked() { Toggle(); }
void TCheckBox::Publish(TPublisher<TCheckBox>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  p.Boolean(L"Checked", &TCustomCheckBox::Checked, &TCustomCheckBox::SetChecked);
  p.Enumeration(L"State", {L"cbUnchecked", L"cbChecked", L"cbGrayed"}, &TCustomCheckBox::State, &TCustomCheckBox::SetState);
  p.Boolean(L"AllowGrayed", &TCustomCheckBox::AllowGrayed, &TCustomCheckBox::SetAllowGrayed);
  p.Enumeration(L"Alignment", kLeftRightNames, &TCustomCheckBox::Alignment, &TCustomCheckBox::SetAlignment);
}

void TRadioButton::Publish(TPublisher<TRadioButton>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  p.Boolean(L"Checked", &TRadioButton::Checked, &TRadioButton::SetChecked);
  p.Enumeration(L"Alignment", kLeftRightNames, &TRadioButton::Alignment, &TRadioButton::SetAlignment);
}
TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 113, 17); }
void TRadioButton::CreateParams(TCreateParams& p) {
  TButtonControl::CreateParams(p);
  // Like the check box, this is not automatic. Grouping is done by SetChecked, not by the system.
  p.Style |= BS_RADIOBUTTON;
  if (alignment_ == TLeftRight::taLeftJustify) p.Style |= BS_LEFTTEXT;
}
void TRadioButton::CreateWnd() {
  TButtonControl::CreateWnd();
  ::SendMessageW(HandleIfAllocated(), BM_SETCHECK, checked_ ? BST_CHECKED : BST_UNCHECKED, 0);
}
void TRadioButton::SetChecked(bool v) {
  if (v == checked_) return;
  checked_ = v;
  Send(this, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
  // Only becoming checked fires Click. Unchecking sends just CM_STATECHANGED.
  if (v) {
    if (Parent())
      for (TControl* c : std::vector<TControl*>(Parent()->ControlList()))
        if (c != this)
          if (auto* r = dynamic_cast<TRadioButton*>(c)) r->SetChecked(false);
    Click();
  }
  Perform(CM_STATECHANGED);
}
void TRadioButton::SetAlignment(TLeftRight a) {
  if (a == alignment_) return;
  alignment_ = a;
  SetStyleBit(this, BS_LEFTTEXT, a == TLeftRight::taLeftJustify);
}
// Clicking a button that is already checked returns early in SetChecked, so no Click fires.
void TRadioButton::ButtonClicked() { SetChecked(true); }

// ---- TCustomGroupBox --------------------------------------------------------------------------
TCustomGroupBox::TCustomGroupBox(TComponent* owner) : TCustomControl(owner) {
  // A group box can contain controls and draws over its parent's background.
  controlStyle_ = csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks | csParentBackground;
  SetBounds(0, 0, 185, 105);
  SetParentColor(true);
}
void TCustomGroupBox::AlignControls(TControl* control, RECT& rect) {
  TWindowDC screen(nullptr);
  TSelectObject font(screen.Get(), Font()->Handle());
  TEXTMETRICW tm{};
  ::GetTextMetricsW(screen.Get(), &tm);
  // The caption's full height is reserved at the top, plus a 1-pixel border all round. With a
  // 16-pixel font and a 185 by 105 client, child controls get {1, 17, 184, 104}.
  rect.top += tm.tmHeight;
  ::InflateRect(&rect, -1, -1);
  TCustomControl::AlignControls(control, rect);
}
void TCustomGroupBox::Paint() {
  TCanvas* c = Canvas();
  RECT r = ClientRect();
  c->Brush()->SetColor(Color());
  c->FillRect(r);
  HDC dc = c->Handle();
  TSelectObject font(dc, Font()->Handle());
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  // The frame starts half a text line down, so the etched line runs through the middle of the
  // caption.
  RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
  ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  std::wstring text = Caption();
  if (!text.empty()) {
    // The caption starts 8 pixels in. It is measured, widened by 2 pixels, and drawn opaque in the
    // box's colour, so the frame line is blanked behind it with a pixel spare on each side.
    RECT tr{8, 0, 0, tm.tmHeight};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_SINGLELINE | DT_CALCRECT);
    tr.right += 2;
    ::SetBkColor(dc, ColorToRGB(Color()));
    ::SetBkMode(dc, OPAQUE);
    COLORREF old = ::SetTextColor(dc, ColorToRGB(Enabled() ? Font()->Color() : clGrayText));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_SINGLELINE | DT_CENTER);
    ::SetTextColor(dc, old);
  }
}
void TCustomGroupBox::WndProc(TMessage& m) {
  if (m.Msg == CM_TEXTCHANGED || m.Msg == CM_FONTCHANGED) {
    Invalidate();
    // Caption changes do not reach the base class, but font changes do. Either way the children
    // are realigned, because AlignControls depends on the font height.
    if (m.Msg == CM_FONTCHANGED) TCustomControl::WndProc(m);
    Realign();
    return;
  }
  TCustomControl::WndProc(m);
}
void TGroupBox::Publish(TPublisher<TGroupBox>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  PublishParentBackground(p);
}

// ---- TCustomEdit ------------------------------------------------------------------------------
TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
  controlStyle_ = csSetCaption | csDoubleClicks;
  // Default edit size, 121 by 21.
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
}
void TCustomEdit::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.SysClassName = L"EDIT";
  p.Style |= ES_AUTOHSCROLL | ES_AUTOVSCROLL;
  if (readOnly_) p.Style |= ES_READONLY;
  if (charCase_ == TEditCharCase::ecUpperCase) p.Style |= ES_UPPERCASE;
  if (charCase_ == TEditCharCase::ecLowerCase) p.Style |= ES_LOWERCASE;
  if (borderStyle_ == TBorderStyle::bsSingle) p.ExStyle |= WS_EX_CLIENTEDGE;
}
void TCustomEdit::CreateWnd() {
  // creating_ keeps EN_CHANGE that arrives while the window is being made from firing OnChange. It
  // is also reset when creation throws.
  creating_ = true;
  try {
    TWinControl::CreateWnd();
  } catch (...) {
    creating_ = false;
    throw;
  }
  creating_ = false;
  HWND h = HandleIfAllocated();
  ::SendMessageW(h, EM_LIMITTEXT, maxLength_, 0);
  if (passwordChar_) ::SendMessageW(h, EM_SETPASSWORDCHAR, passwordChar_, 0);
  ::SendMessageW(h, EM_SETMODIFY, modified_, 0);
  ::SendMessageW(h, EM_SETSEL, selStart_, selStart_ + selLength_);
}
void TCustomEdit::DestroyWnd() {
  // These getters still read the live window here, so its state is saved before the base class
  // destroys it.
  modified_ = Modified();
  selStart_ = SelStart();
  selLength_ = SelLength();
  TWinControl::DestroyWnd();
}
bool TCustomEdit::Modified() const {
  if (HandleAllocated()) return ::SendMessageW(HandleIfAllocated(), EM_GETMODIFY, 0, 0) != 0;
  return modified_;
}
void TCustomEdit::SetModified(bool v) {
  modified_ = v;
  Send(this, EM_SETMODIFY, v, 0);
}
void TCustomEdit::SetReadOnly(bool v) {
  if (v == readOnly_) return;
  readOnly_ = v;
  Send(this, EM_SETREADONLY, v, 0);
}
void TCustomEdit::SetMaxLength(int n) {
  // A negative length is stored as 0. The same value goes to EM_LIMITTEXT now and again in
  // CreateWnd.
  maxLength_ = n < 0 ? 0 : n;
  Send(this, EM_LIMITTEXT, maxLength_, 0);
}
void TCustomEdit::SetPasswordChar(wchar_t c) {
  if (c == passwordChar_) return;
  passwordChar_ = c;
  // Without a window only the field changes, and CreateWnd applies it. A zero character is never
  // sent at creation.
  if (HandleAllocated()) {
    ::SendMessageW(HandleIfAllocated(), EM_SETPASSWORDCHAR, c, 0);
    Invalidate();
  }
}
void TCustomEdit::SetBorderStyle(TBorderStyle s) {
  if (s == borderStyle_) return;
  borderStyle_ = s;
  RecreateWnd();
}
void TCustomEdit::SetCharCase(TEditCharCase c) {
  if (c == charCase_) return;
  charCase_ = c;
  if (HandleAllocated()) {
    // The case styles change on the live window. They act on text typed later, so the existing
    // text is converted here too. Without a window, only CreateParams applies the style, and the
    // text is left as it is.
    SetStyleBit(this, ES_UPPERCASE, c == TEditCharCase::ecUpperCase);
    SetStyleBit(this, ES_LOWERCASE, c == TEditCharCase::ecLowerCase);
    if (c == TEditCharCase::ecUpperCase) SetText(UpperCase(Text()));
    if (c == TEditCharCase::ecLowerCase) SetText(LowerCase(Text()));
  }
}
int TCustomEdit::SelStart() const {
  if (!HandleAllocated()) return selStart_;
  DWORD s = 0, e = 0;
  ::SendMessageW(HandleIfAllocated(), EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  // EM_GETSEL fills in start and end. SelLength is end minus start.
  return static_cast<int>(s);
}
void TCustomEdit::SetSelStart(int v) {
  selStart_ = v;
  // Setting the start collapses the selection to a caret at that position.
  selLength_ = 0;
  Send(this, EM_SETSEL, v, v);
}
int TCustomEdit::SelLength() const {
  if (!HandleAllocated()) return selLength_;
  DWORD s = 0, e = 0;
  ::SendMessageW(HandleIfAllocated(), EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  return static_cast<int>(e - s);
}
void TCustomEdit::SetSelLength(int v) {
  // The length is counted from the current start.
  int start = SelStart();
  selLength_ = v;
  Send(this, EM_SETSEL, start, start + v);
}
std::wstring TCustomEdit::SelText() const {
  std::wstring t = Text();
  // The start is clamped to the text length, so substr cannot throw, and substr also clips a
  // length that runs past the end.
  int s = std::min<int>(SelStart(), static_cast<int>(t.size()));
  return t.substr(s, SelLength());
}
void TCustomEdit::SetSelText(const std::wstring& s) {
  // A window is made if needed, so the replacement always goes through EM_REPLACESEL.
  const_cast<TCustomEdit*>(this)->HandleNeeded();
  ::SendMessageW(HandleIfAllocated(), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(s.c_str()));
}
void TCustomEdit::SelectAll() {
  // A start of 0 and an end of -1 select the whole text.
  Send(this, EM_SETSEL, 0, -1);
}
void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}
void TCustomEdit::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CN_COMMAND:
      // Every CN_COMMAND stops here, and only EN_CHANGE outside window creation fires OnChange.
      if (HIWORD(m.WParam) == EN_CHANGE && !creating_) Change();
      return;
    case CM_TEXTCHANGED:
      // a window makes EN_CHANGE itself, except a multi-line one
      if (!HandleAllocated() || (::GetWindowLongW(HandleIfAllocated(), GWL_STYLE) & ES_MULTILINE)) Change();
      TWinControl::WndProc(m);
      return;
    case WM_SETFOCUS:
      TWinControl::WndProc(m);
      // The selection is made after the base class has handled the focus, and only for single-line
      // edits. Memos turn AutoSelect off anyway.
      if (autoSelect_ && !(::GetWindowLongW(HandleIfAllocated(), GWL_STYLE) & ES_MULTILINE)) SelectAll();
      return;
    default:
      break;
  }
  TWinControl::WndProc(m);
}
void TEdit::Publish(TPublisher<TEdit>& p) {
  PublishText(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  p.Boolean(L"ReadOnly", &TCustomEdit::ReadOnly, &TCustomEdit::SetReadOnly);
  p.Integer(L"MaxLength", &TCustomEdit::MaxLength, &TCustomEdit::SetMaxLength);
  p.Integer(L"PasswordChar", &TCustomEdit::PasswordChar, &TCustomEdit::SetPasswordChar);
  p.Enumeration(L"BorderStyle", kBorderStyleNames, &TCustomEdit::BorderStyle, &TCustomEdit::SetBorderStyle);
  p.Enumeration(L"CharCase", {L"ecNormal", L"ecUpperCase", L"ecLowerCase"}, &TCustomEdit::CharCase, &TCustomEdit::SetCharCase);
  p.Boolean(L"AutoSelect", &TCustomEdit::AutoSelect, &TCustomEdit::SetAutoSelect);
}

// ---- TCustomMemo ------------------------------------------------------------------------------
// The lines of the memo's text (separated by CR LF; a last line break adds no line).
class TCustomMemo::TMemoStrings : public TStrings {
 public:
  explicit TMemoStrings(TCustomMemo* memo) : memo_(memo) {}
  // Nothing is cached. Each call splits the memo's current text again, and each change rebuilds
  // and sets the whole text.
  int Count() const override { return static_cast<int>(Lines().size()); }
  std::wstring Get(int index) const override {
    auto l = Lines();
    if (index < 0 || index >= static_cast<int>(l.size())) Error(L"List index out of bounds (%d)", index);
    return l[index];
  }
  void Put(int index, const std::wstring& s) override {
    auto l = Lines();
    if (index < 0 || index >= static_cast<int>(l.size())) Error(L"List index out of bounds (%d)", index);
    l[index] = s;
    Store(l);
  }
  void Insert(int index, const std::wstring& s) override {
    auto l = Lines();
    // Insert also accepts index equal to Count, which appends a line.
    if (index < 0 || index > static_cast<int>(l.size())) Error(L"List index out of bounds (%d)", index);
    l.insert(l.begin() + index, s);
    Store(l);
  }
  void Delete(int index) override {
    auto l = Lines();
    if (index < 0 || index >= static_cast<int>(l.size())) Error(L"List index out of bounds (%d)", index);
    l.erase(l.begin() + index);
    Store(l);
  }
  void Clear() override { memo_->SetText(L""); }

 private:
  std::vector<std::wstring> Lines() const {
    TStringList l;
    l.SetText(memo_->Text());
    return l.ToVector();
  }
  void Store(const std::vector<std::wstring>& l) {
    std::wstring t;
    for (size_t i = 0; i < l.size(); ++i) {
      // Lines are joined by CR LF with no break after the last, so storing and splitting again
      // keeps the same count. For example, a and b give "a\r\nb".
      if (i) t += L"\r\n";
      t += l[i];
    }
    memo_->SetText(t);
  }
  TCustomMemo* memo_;
};

TCustomMemo::TCustomMemo(TComponent* owner) : TCustomEdit(owner), lines_(std::make_unique<TMemoStrings>(this)) {
  // Default memo size is 185 by 89. AutoSelect is off, so focusing a memo does not select all its
  // text.
  SetBounds(0, 0, 185, 89);
  SetAutoSelect(false);
}
TCustomMemo::~TCustomMemo() = default;
void TCustomMemo::CreateParams(TCreateParams& p) {
  TCustomEdit::CreateParams(p);
  // With WordWrap, the ES_AUTOHSCROLL inherited from TCustomEdit is removed so lines wrap at the
  // window's width. Without it, the mask is 0 and the style is kept.
  p.Style &= ~(wordWrap_ ? ES_AUTOHSCROLL : 0);
  p.Style |= ES_MULTILINE;
  // ES_WANTRETURN makes Enter insert a new line instead of going to the dialog.
  if (wantReturns_) p.Style |= ES_WANTRETURN;
  if (scrollBars_ == TScrollStyle::ssVertical || scrollBars_ == TScrollStyle::ssBoth) p.Style |= WS_VSCROLL;
  if (scrollBars_ == TScrollStyle::ssHorizontal || scrollBars_ == TScrollStyle::ssBoth) p.Style |= WS_HSCROLL;
}
void TCustomMemo::SetScrollBars(TScrollStyle s) {
  if (s == scrollBars_) return;
  scrollBars_ = s;
  RecreateWnd();
}
void TCustomMemo::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  RecreateWnd();
}
void TCustomMemo::WndProc(TMessage& m) {
  if (m.Msg == WM_GETDLGCODE) {
    TCustomEdit::WndProc(m);
    // The base class answers first. Then tab is taken out of the answer unless WantTabs is set, so
    // Tab moves the focus instead of being typed.
    if (!wantTabs_) m.Result &= ~DLGC_WANTTAB;
    return;
  }
  TCustomEdit::WndProc(m);
}
void TMemo::Publish(TPublisher<TMemo>& p) {
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  // A memo publishes its Lines rather than Text.
  p.Object(L"Lines", &TCustomMemo::Lines, &TCustomMemo::SetLines);
  p.Boolean(L"ReadOnly", &TCustomEdit::ReadOnly, &TCustomEdit::SetReadOnly);
  p.Integer(L"MaxLength", &TCustomEdit::MaxLength, &TCustomEdit::SetMaxLength);
  p.Enumeration(L"BorderStyle", kBorderStyleNames, &TCustomEdit::BorderStyle, &TCustomEdit::SetBorderStyle);
  p.Enumeration(L"ScrollBars", {L"ssNone", L"ssHorizontal", L"ssVertical", L"ssBoth"}, &TCustomMemo::ScrollBars,
                &TCustomMemo::SetScrollBars);
  p.Boolean(L"WordWrap", &TCustomMemo::WordWrap, &TCustomMemo::SetWordWrap);
  p.Boolean(L"WantReturns", &TCustomMemo::WantReturns, &TCustomMemo::SetWantReturns);
  p.Boolean(L"WantTabs", &TCustomMemo::WantTabs, &TCustomMemo::SetWantTabs);
}

// ---- TControlItems ----------------------------------------------------------------------------
std::wstring TControlItems::Get(int index) const {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  // items_ holds the strings and their objects. The window, when it exists, only mirrors the
  // strings, and FillWindow rebuilds it on creation.
  return items_[index].s;
}
TObject* TControlItems::GetObject(int index) const {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  return items_[index].obj;
}
void TControlItems::PutObject(int index, TObject* obj) {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  items_[index].obj = obj;
}
void TControlItems::InsertIntoWindow(int index) {
  if (!control_->HandleAllocated()) return;
  ::SendMessageW(control_->HandleIfAllocated(), msgs_.Insert, index, reinterpret_cast<LPARAM>(items_[index].s.c_str()));
}
void TControlItems::Put(int index, const std::wstring& s) {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  items_[index].s = s;
  if (control_->HandleAllocated()) {
    HWND h = control_->HandleIfAllocated();
    // a replaced line keeps its selection
    UINT getSel = msgs_.Insert == LB_INSERTSTRING ? LB_GETCURSEL : CB_GETCURSEL;
    UINT setSel = msgs_.Insert == LB_INSERTSTRING ? LB_SETCURSEL : CB_SETCURSEL;
    LRESULT sel = ::SendMessageW(h, getSel, 0, 0);
    ::SendMessageW(h, msgs_.Delete, index, 0);
    InsertIntoWindow(index);
    if (sel == index) ::SendMessageW(h, setSel, index, 0);
  }
}
void TControlItems::Insert(int index, const std::wstring& s) {
  if (index < 0 || index > Count()) Error(L"List index out of bounds (%d)", index);
  // A new item has no object.
  items_.insert(items_.begin() + index, Item{s, nullptr});
  InsertIntoWindow(index);
}
void TControlItems::Delete(int index) {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  items_.erase(items_.begin() + index);
  if (control_->HandleAllocated()) ::SendMessageW(control_->HandleIfAllocated(), msgs_.Delete, index, 0);
}
void TControlItems::Clear() {
  items_.clear();
  if (control_->HandleAllocated()) ::SendMessageW(control_->HandleIfAllocated(), msgs_.Reset, 0, 0);
}
void TControlItems::FillWindow() {
  if (!control_->HandleAllocated()) return;
  ::SendMessageW(control_->HandleIfAllocated(), msgs_.Reset, 0, 0);
  // The window is emptied and then refilled in order, so it matches items_ index for index.
  for (int i = 0; i < Count(); ++i) InsertIntoWindow(i);
}

// ---- TItemListControl -------------------------------------------------------------------------
TItemListControl::TItemListControl(TComponent* owner, TControlItems::TMessages messages)
    : TWinControl(owner), items_(std::make_unique<TControlItems>(this, messages)), canvas_(std::make_unique<TControlCanvas>(this)) {}
TItemListControl::~TItemListControl() = default;
void TItemListControl::DrawItem(int index, const RECT& rect, TOwnerDrawState state) {
  if (OnDrawItem) OnDrawItem(this, index, rect, state);
  else DrawListItem(canvas_.get(), items_.get(), index, rect);
}
void TItemListControl::DrawOwnerItem(const DRAWITEMSTRUCT& d) {
  // itemState is read as a set of odSelected and odFocused bits.
  const auto state = static_cast<TOwnerDrawState>(d.itemState);
  const int index = static_cast<int>(d.itemID);
  // The canvas takes the control's font on every item, so changes to the font show at once. A
  // selected item is drawn in the highlight colours.
  canvas_->Font()->Assign(Font());
  canvas_->Brush()->SetStyle(TBrushStyle::bsSolid);
  canvas_->Brush()->SetColor(Color());
  if (index >= 0 && (state & odSelected)) {
    canvas_->Brush()->SetColor(clHighlight);
    canvas_->Font()->SetColor(clHighlightText);
  }
  // An item index of -1 (an empty list, or a combo box with no item chosen) is just filled with
  // the brush.
  if (index >= 0) DrawItem(index, d.rcItem, state);
  else canvas_->FillRect(d.rcItem);
  // The focus rectangle is drawn after the item, whether OnDrawItem or the default drawing drew
  // it.
  if (state & odFocused) ::DrawFocusRect(d.hDC, &d.rcItem);
}

// ---- TCustomComboBox --------------------------------------------------------------------------
TCustomComboBox::TCustomComboBox(TComponent* owner)
    : TItemListControl(owner, TControlItems::TMessages{CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT}) {
  controlStyle_ = csSetCaption | csDoubleClicks;
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
  // List-style controls default to clWindow instead of their parent's colour.
  SetColor(clWindow);
}
TCustomComboBox::~TCustomComboBox() {
  // The window goes while the object is still a TCustomComboBox and items_ and canvas_ are still
  // alive. Virtual calls made from the base destructors would no longer reach these overrides.
  if (HandleAllocated()) DestroyHandle();
}
void TCustomComboBox::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.SysClassName = L"COMBOBOX";
  p.Style |= WS_VSCROLL | CBS_AUTOHSCROLL;
  switch (style_) {
    case TComboBoxStyle::csDropDown: p.Style |= CBS_DROPDOWN; break;
    case TComboBoxStyle::csSimple: p.Style |= CBS_SIMPLE; break;
    case TComboBoxStyle::csDropDownList: p.Style |= CBS_DROPDOWNLIST; break;
    // The owner-drawn styles are drop-down lists with CBS_HASSTRINGS, so the window still keeps
    // each item's text.
    case TComboBoxStyle::csOwnerDrawFixed: p.Style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS; break;
    case TComboBoxStyle::csOwnerDrawVariable: p.Style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS; break;
  }
  // the window's height includes the dropped-down list
  if (style_ != TComboBoxStyle::csSimple) p.Height = Height() + itemHeight_ * dropDownCount_ + 2;
}
void TCustomComboBox::CreateWnd() {
  // The text is copied before the window is made. It is set only after the items are in, and only
  // when no item is selected and the style has an edit field.
  std::wstring text = text_;
  TWinControl::CreateWnd();
  items_->FillWindow();
  HWND h = HandleIfAllocated();
  if (itemIndex_ >= 0) ::SendMessageW(h, CB_SETCURSEL, itemIndex_, 0);
  else if (style_ == TComboBoxStyle::csDropDown || style_ == TComboBoxStyle::csSimple)
    ::SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
void TCustomComboBox::DestroyWnd() {
  // The live selection is saved, so CreateWnd can select the same item again after RecreateWnd.
  itemIndex_ = ItemIndex();
  TWinControl::DestroyWnd();
}
void TCustomComboBox::ApplyBounds(int left, int top, int width, int height) {
  // The drop-down height is added as in CreateParams, so Height keeps meaning the edit part.
  if (HandleAllocated() && style_ != TComboBoxStyle::csSimple) {
    ::SetWindowPos(HandleIfAllocated(), nullptr, left, top, width, height + itemHeight_ * dropDownCount_ + 2,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  TWinControl::ApplyBounds(left, top, width, height);
}
int TCustomComboBox::ItemIndex() const {
  if (HandleAllocated()) return static_cast<int>(::SendMessageW(HandleIfAllocated(), CB_GETCURSEL, 0, 0));
  return itemIndex_;
}
void TCustomComboBox::SetItemIndex(int i) {
  // An index out of range selects nothing instead of failing. With 3 items, SetItemIndex(5) stores
  // -1.
  if (i < -1 || i >= items_->Count()) i = -1;
  itemIndex_ = i;
  Send(this, CB_SETCURSEL, i, 0);
}
void TCustomComboBox::SetStyle(TComboBoxStyle s) {
  if (s == style_) return;
  style_ = s;
  RecreateWnd();
}
// At least 1. The value is used at the next CreateParams or ApplyBounds.
void TCustomComboBox::SetDropDownCount(int n) { dropDownCount_ = n < 1 ? 1 : n; }
void TCustomComboBox::SetItemHeight(int h) {
  // Heights of 0 or less are ignored. The live window is told only for the styles from
  // csOwnerDrawFixed on.
  if (h <= 0 || h == itemHeight_) return;
  itemHeight_ = h;
  if (HandleAllocated() && style_ >= TComboBoxStyle::csOwnerDrawFixed) ::SendMessageW(HandleIfAllocated(), CB_SETITEMHEIGHT, 0, h);
}
bool TCustomComboBox::DroppedDown() const {
  return HandleAllocated() && ::SendMessageW(HandleIfAllocated(), CB_GETDROPPEDSTATE, 0, 0) != 0;
}
void TCustomComboBox::SetDroppedDown(bool v) {
  // A window is made if needed, so the request always reaches it.
  const_cast<TCustomComboBox*>(this)->HandleNeeded();
  ::SendMessageW(HandleIfAllocated(), CB_SHOWDROPDOWN, v, 0);
}
std::wstring TCustomComboBox::GetText() const {
  // Without a window, list-only styles answer the selected item's text, or an empty string.
  if (!HandleAllocated() && (style_ != TComboBoxStyle::csDropDown && style_ != TComboBoxStyle::csSimple))
    return itemIndex_ >= 0 ? items_->Get(itemIndex_) : std::wstring();
  return TWinControl::GetText();
}
void TCustomComboBox::SetText(const std::wstring& s) {
  if (style_ != TComboBoxStyle::csDropDown && style_ != TComboBoxStyle::csSimple) {
    // a list without an edit shows only its items
    int i = items_->IndexOf(s);
    SetItemIndex(i);
    return;
  }
  TWinControl::SetText(s);
}
void TCustomComboBox::Change() {
  if (OnChange) OnChange(this);
}
void TCustomComboBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CN_COMMAND:
      switch (HIWORD(m.WParam)) {
        case CBN_SELCHANGE:
          // The stored index is refreshed, then Click runs. After that OnSelect runs if it is set,
          // and otherwise OnChange, never both.
          itemIndex_ = ItemIndex();
          Click();
          if (OnSelect) OnSelect(this);
          else Change();
          break;
        case CBN_EDITCHANGE:
          Change();
          break;
        case CBN_DROPDOWN:
          if (OnDropDown) OnDropDown(this);
          break;
        case CBN_CLOSEUP:
          if (OnCloseUp) OnCloseUp(this);
          break;
        default:
          break;
      }
      // Every CN_COMMAND stops here.
      return;
    default:
      break;
  }
  auto draw = [this](const DRAWITEMSTRUCT& d) { DrawOwnerItem(d); };
  auto measure = [this](int item) {
    int h = itemHeight_;
    // Only the variable style asks OnMeasureItem, which may change h. Item -1, the edit field,
    // keeps itemHeight_.
    if (style_ == TComboBoxStyle::csOwnerDrawVariable && OnMeasureItem && item >= 0) OnMeasureItem(this, item, h);
    return h;
  };
  // Owner-draw messages are answered here. Everything else goes to the base class.
  if (OwnerDrawMessage(m, canvas_.get(), draw, measure)) return;
  TWinControl::WndProc(m);
}
void TComboBox::Publish(TPublisher<TComboBox>& p) {
  PublishText(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  p.Object(L"Items", &TCustomComboBox::Items, &TCustomComboBox::SetItems);
  p.Integer(L"ItemIndex", &TCustomComboBox::ItemIndex, &TCustomComboBox::SetItemIndex);
  p.Enumeration(L"Style", {L"csDropDown", L"csSimple", L"csDropDownList", L"csOwnerDrawFixed", L"csOwnerDrawVariable"},
                &TCustomComboBox::Style, &TCustomComboBox::SetStyle);
  p.Integer(L"DropDownCount", &TCustomComboBox::DropDownCount, &TCustomComboBox::SetDropDownCount);
  p.Integer(L"ItemHeight", &TCustomComboBox::ItemHeight, &TCustomComboBox::SetItemHeight);
}

// ---- TCustomListBox ---------------------------------------------------------------------------
TCustomListBox::TCustomListBox(TComponent* owner)
    : TItemListControl(owner, TControlItems::TMessages{LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT}) {
  // clicks come from LBN_SELCHANGE, double clicks from LBN_DBLCLK
  controlStyle_ = csSetCaption;
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
  SetColor(clWindow);
}
TCustomListBox::~TCustomListBox() {
  // The window is destroyed here for the same reason as in TCustomComboBox.
  if (HandleAllocated()) DestroyHandle();
}
void TCustomListBox::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.SysClassName = L"LISTBOX";
  // LBS_NOTIFY makes the box send LBN_SELCHANGE and LBN_DBLCLK. LBS_NOINTEGRALHEIGHT keeps the
  // height set instead of rounding it to whole items.
  p.Style |= LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT;
  if (style_ == TListBoxStyle::lbOwnerDrawFixed) p.Style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;
  if (style_ == TListBoxStyle::lbOwnerDrawVariable) p.Style |= LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS;
  if (multiSelect_) p.Style |= LBS_EXTENDEDSEL;
  if (borderStyle_ == TBorderStyle::bsSingle) p.ExStyle |= WS_EX_CLIENTEDGE;
}
void TCustomListBox::CreateWnd() {
  TWinControl::CreateWnd();
  items_->FillWindow();
  // The selection is set back after the items are in, through SetItemIndex so the multi-select
  // path is used too.
  if (itemIndex_ >= 0) SetItemIndex(itemIndex_);
}
void TCustomListBox::DestroyWnd() {
  itemIndex_ = ItemIndex();
  TWinControl::DestroyWnd();
}
int TCustomListBox::ItemIndex() const {
  if (!HandleAllocated()) return itemIndex_;
  UINT msg = multiSelect_ ? LB_GETCARETINDEX : LB_GETCURSEL;
  int i = static_cast<int>(::SendMessageW(HandleIfAllocated(), msg, 0, 0));
  // a multi-select box answers its caret, which an empty box still has at 0
  if (multiSelect_ && (i < 0 || i >= items_->Count() || !Selected(i))) return -1;
  return i;
}
void TCustomListBox::SetItemIndex(int i) {
  if (i < -1 || i >= items_->Count()) i = -1;
  itemIndex_ = i;
  if (!HandleAllocated()) return;
  HWND h = HandleIfAllocated();
  if (multiSelect_) {
    ::SendMessageW(h, LB_SETSEL, FALSE, -1);
    if (i >= 0) {
      ::SendMessageW(h, LB_SETSEL, TRUE, i);
      ::SendMessageW(h, LB_SETCARETINDEX, i, FALSE);
    }
  } else {
    ::SendMessageW(h, LB_SETCURSEL, i, 0);
  }
}
void TCustomListBox::SetStyle(TListBoxStyle s) {
  if (s == style_) return;
  style_ = s;
  RecreateWnd();
}
int TCustomListBox::ItemHeight() const {
  // A standard box answers its window's height. Owner-drawn ones answer the stored height given
  // through CN_MEASUREITEM.
  if (HandleAllocated() && style_ == TListBoxStyle::lbStandard)
    return static_cast<int>(::SendMessageW(HandleIfAllocated(), LB_GETITEMHEIGHT, 0, 0));
  return itemHeight_;
}
void TCustomListBox::SetItemHeight(int h) {
  if (h <= 0 || h == itemHeight_) return;
  itemHeight_ = h;
  // Owner-drawn heights are measured when the window is created, so they need a new window. For a
  // standard box the value is only stored.
  if (style_ != TListBoxStyle::lbStandard) RecreateWnd();
}
void TCustomListBox::SetMultiSelect(bool v) {
  if (v == multiSelect_) return;
  multiSelect_ = v;
  RecreateWnd();
}
bool TCustomListBox::Selected(int index) const {
  if (index < 0 || index >= items_->Count()) throw EListError(L"List index out of bounds (" + IntToStr(index) + L")");
  // Without a window, only the stored index counts as selected.
  if (!HandleAllocated()) return index == itemIndex_;
  // A selected item answers a positive number. Errors answer a negative one, which reads as not
  // selected.
  return ::SendMessageW(HandleIfAllocated(), LB_GETSEL, index, 0) > 0;
}
void TCustomListBox::SetSelected(int index, bool v) {
  if (index < 0 || index >= items_->Count()) throw EListError(L"List index out of bounds (" + IntToStr(index) + L")");
  HandleNeeded();
  if (multiSelect_) ::SendMessageW(HandleIfAllocated(), LB_SETSEL, v, index);
  else ::SendMessageW(HandleIfAllocated(), LB_SETCURSEL, v ? index : -1, 0);
}
int TCustomListBox::SelCount() const {
  if (!HandleAllocated()) return itemIndex_ >= 0 ? 1 : 0;
  if (!multiSelect_) return ItemIndex() >= 0 ? 1 : 0;
  return static_cast<int>(::SendMessageW(HandleIfAllocated(), LB_GETSELCOUNT, 0, 0));
}
int TCustomListBox::TopIndex() const {
  return static_cast<int>(Send(this, LB_GETTOPINDEX));
}
void TCustomListBox::SetTopIndex(int i) {
  Send(this, LB_SETTOPINDEX, i, 0);
}
int TCustomListBox::ItemAtPos(POINT p, bool existing) const {
  if (!HandleAllocated()) return -1;
  LRESULT r = ::SendMessageW(HandleIfAllocated(), LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y));
  // The low word is the nearest item and the high word is nonzero outside the client area. With 5
  // items and a point outside, existing gives -1, and otherwise 5.
  int index = LOWORD(r);
  bool outside = HIWORD(r) != 0;
  if (outside) return existing ? -1 : items_->Count();
  return index;
}
RECT TCustomListBox::ItemRect(int index) const {
  RECT r{0, 0, 0, 0};
  Send(this, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
  return r;
}
void TCustomListBox::SetBorderStyle(TBorderStyle s) {
  if (s == borderStyle_) return;
  borderStyle_ = s;
  RecreateWnd();
}
void TCustomListBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CN_COMMAND:
      if (HIWORD(m.WParam) == LBN_SELCHANGE) {
        // The stored index is refreshed before Click, so OnClick sees the new selection.
        itemIndex_ = ItemIndex();
        Click();
      } else if (HIWORD(m.WParam) == LBN_DBLCLK) {
        DblClick();
      }
      return;
    default:
      break;
  }
  auto draw = [this](const DRAWITEMSTRUCT& d) { DrawOwnerItem(d); };
  auto measure = [this](int item) {
    int h = itemHeight_;
    // Unlike the combo box, every item, including -1, is offered to OnMeasureItem.
    if (style_ == TListBoxStyle::lbOwnerDrawVariable && OnMeasureItem) OnMeasureItem(this, item, h);
    return h;
  };
  if (OwnerDrawMessage(m, canvas_.get(), draw, measure)) return;
  TWinControl::WndProc(m);
}
void TListBox::Publish(TPublisher<TListBox>& p) {
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  p.Object(L"Items", &TCustomListBox::Items, &TCustomListBox::SetItems);
  p.Integer(L"ItemIndex", &TCustomListBox::ItemIndex, &TCustomListBox::SetItemIndex);
  p.Enumeration(L"Style", {L"lbStandard", L"lbOwnerDrawFixed", L"lbOwnerDrawVariable"}, &TCustomListBox::Style,
                &TCustomListBox::SetStyle);
  p.Integer(L"ItemHeight", &TCustomListBox::ItemHeight, &TCustomListBox::SetItemHeight);
  p.Boolean(L"MultiSelect", &TCustomListBox::MultiSelect, &TCustomListBox::SetMultiSelect);
  p.Enumeration(L"BorderStyle", kBorderStyleNames, &TCustomListBox::BorderStyle, &TCustomListBox::SetBorderStyle);
}

// ---- TScrollBar -------------------------------------------------------------------------------
void TScrollBar::Publish(TPublisher<TScrollBar>& p) {
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  p.Enumeration(L"Kind", {L"sbHorizontal", L"sbVertical"}, &TScrollBar::Kind, &TScrollBar::SetKind);
  p.Integer(L"Min", &TScrollBar::Min, &TScrollBar::SetMin);
  p.Integer(L"Max", &TScrollBar::Max, &TScrollBar::SetMax);
  p.Integer(L"Position", &TScrollBar::Position, &TScrollBar::SetPosition);
  p.Integer(L"SmallChange", &TScrollBar::SmallChange, &TScrollBar::SetSmallChange);
  p.Integer(L"LargeChange", &TScrollBar::LargeChange, &TScrollBar::SetLargeChange);
  p.Integer(L"PageSize", &TScrollBar::PageSize, &TScrollBar::SetPageSize);
}
TScrollBar::TScrollBar(TComponent* owner) : TWinControl(owner) {
  controlStyle_ = csDoubleClicks;
  // A horizontal bar is as high as the system's horizontal scroll bars.
  SetBounds(0, 0, 121, ::GetSystemMetrics(SM_CYHSCROLL));
  SetTabStop(true);
}
void TScrollBar::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.SysClassName = L"SCROLLBAR";
  p.Style |= kind_ == TScrollBarKind::sbHorizontal ? SBS_HORZ : SBS_VERT;
}
void TScrollBar::CreateWnd() {
  TWinControl::CreateWnd();
  UpdateScrollInfo();
}
void TScrollBar::SetKind(TScrollBarKind k) {
  if (k == kind_) return;
  kind_ = k;
  // Width and height are swapped outside loading, so a 121 by 17 bar turns into a 17 by 121 one.
  if (!IsLoading()) SetBounds(Left(), Top(), Height(), Width());
  RecreateWnd();
}
// With a page, the last position is where the whole page still fits. With min 0, max 100 and page
// 10 it is 91. With page 0 or 1 it is max.
int TScrollBar::MaxPosition() const { return pageSize_ > 1 ? std::max(min_, max_ - pageSize_ + 1) : max_; }
void TScrollBar::SetParams(int position, int min, int max) {
  // Nothing changes when the range is invalid.
  if (max < min) throw EInvalidOperation(L"Scroll bar property out of range");
  min_ = min;
  max_ = max;
  if (position < min_) position = min_;
  // The position is clamped into min to MaxPosition. OnChange fires only when the clamped position
  // differs, but the window is updated every time.
  if (position > MaxPosition()) position = MaxPosition();
  bool changed = position != position_;
  position_ = position;
  UpdateScrollInfo();
  if (changed) Change();
}
void TScrollBar::SetPageSize(int v) {
  // The page may run from 0 to the size of the range: with min 0 and max 100, up to 101. SetParams
  // then clamps the position against the new page.
  if (v < 0 || v > max_ - min_ + 1) throw EInvalidOperation(L"Scroll bar property out of range");
  pageSize_ = v;
  SetParams(position_, min_, max_);
}
void TScrollBar::UpdateScrollInfo() {
  if (!HandleAllocated()) return;
  // SIF_DISABLENOSCROLL shows the bar disabled rather than hiding it when there is nothing to
  // scroll.
  SCROLLINFO si{sizeof(si), SIF_ALL | SIF_DISABLENOSCROLL, min_, max_, static_cast<UINT>(pageSize_), position_, 0};
  ::SetScrollInfo(HandleIfAllocated(), SB_CTL, &si, TRUE);
}
void TScrollBar::Change() {
  if (OnChange) OnChange(this);
}
void TScrollBar::Scroll(TScrollCode code, int& pos) {
  if (OnScroll) OnScroll(this, code, pos);
}
void TScrollBar::WndProc(TMessage& m) {
  if (m.Msg == CN_HSCROLL || m.Msg == CN_VSCROLL) {
    int code = LOWORD(m.WParam);
    int pos = position_;
    switch (code) {
      case SB_LINEUP: pos -= smallChange_; break;
      case SB_LINEDOWN: pos += smallChange_; break;
      case SB_PAGEUP: pos -= largeChange_; break;
      case SB_PAGEDOWN: pos += largeChange_; break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK: {
        // the 32-bit track position (the message carries only 16 bits)
        SCROLLINFO si{sizeof(si), SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
        if (::GetScrollInfo(HandleIfAllocated(), SB_CTL, &si)) pos = si.nTrackPos;
        else pos = static_cast<short>(HIWORD(m.WParam));
        break;
      }
      case SB_TOP: pos = min_; break;
      // SB_BOTTOM asks for max, which is then clamped to MaxPosition when a page is set.
      case SB_BOTTOM: pos = max_; break;
      case SB_ENDSCROLL: break;
      // Unknown codes answer 0 and reach neither OnScroll nor SetPosition.
      default: m.Result = 0; return;
    }
    if (pos < min_) pos = min_;
    if (pos > MaxPosition()) pos = MaxPosition();
    // OnScroll sees the clamped position and may change it. SetPosition gets whatever it leaves.
    Scroll(static_cast<TScrollCode>(code), pos);
    SetPosition(pos);
    m.Result = 0;
    return;
  }
  TWinControl::WndProc(m);
}

}  // namespace kivo
