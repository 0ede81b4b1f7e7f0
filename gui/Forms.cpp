/*
 * Implements the form, frame, hint window, application and screen objects that sit between the
 * program and its windows. Application() and Screen() make their singletons on first use, and
 * DoneApplication frees them. Every form adds itself to the screen's list when it is built and
 * removes itself when it goes. Each top-level form is owned by the application's hidden window.
 * ShowModal runs a nested loop through the same HandleMessage step that Run uses. Keys go first to
 * the control under the focus through IsKeyMsg, and the form's CM_DIALOGKEY then handles Tab, the
 * arrows within a radio group, and Enter or Escape passed on to its controls. Hints run on two
 * timers of the application window, and worker threads wake the main thread by posting WM_NULL to
 * that window.
 */
#include "Forms.h"

#include <algorithm>
#include <cwctype>

#include "Threads.h"

namespace kivo {

// TCustomForm, TForm and TFrame use the published variant; each of them has a Publish method
// below.
KIVO_IMPLEMENT_CLASS(TScrollingWinControl)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TCustomForm)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TForm)
KIVO_IMPLEMENT_CLASS(TCustomFrame)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TFrame)
KIVO_IMPLEMENT_CLASS(THintWindow)
KIVO_IMPLEMENT_CLASS(TApplication)
KIVO_IMPLEMENT_CLASS(TScreen)

namespace {
// Made on the first Application() call and cleared by DoneApplication. Code that must not make it,
// such as form destructors and PostWake, reads it directly instead of calling Application().
TApplication* gApplication = nullptr;
TScreen* gScreen = nullptr;

// Asks the control's window through WM_GETDLGCODE. A control that has no window yet never counts
// as a radio button.
bool IsRadioButton(const TWinControl* c) {
  const HWND h = c->HandleIfAllocated();
  return h && (::SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON);
}
// Reads WS_GROUP from the window style. Without a window the answer is false.
bool StartsGroup(const TWinControl* c) {
  const HWND h = c->HandleIfAllocated();
  return h && (::GetWindowLongW(h, GWL_STYLE) & WS_GROUP);
}

// The radio button an arrow key moves to from `current`, as in a dialog: the group is the run of
// radio buttons around it among its parent's children in tab order, ended by any other control
// or by a button marked WS_GROUP (which starts the next group); the move goes round within the
// group. Nothing for a control that is not a radio button, or one alone in its group.
TWinControl* NextOfRadioGroup(TWinControl* current, bool forward) {
  if (!current || !current->Parent() || !IsRadioButton(current)) return nullptr;
  std::vector<TWinControl*> all, siblings;
  // The tab-order list is filtered down to direct children of the same parent, so controls nested
  // deeper neither split a group nor join one.
  current->Parent()->GetTabOrderList(all);
  for (TWinControl* w : all)
    if (w->Parent() == current->Parent()) siblings.push_back(w);
  const auto at = std::find(siblings.begin(), siblings.end(), current);
  if (at == siblings.end()) return nullptr;
  // Both ends start at the current button and widen while the neighbours are radio buttons.
  // Example: siblings [edit, r1 (WS_GROUP), r2, r3, r4 (WS_GROUP), r5] with r3 current. The first
  // end walks back to r1 and stops there because r1 starts a group. The last end stops at r3
  // because r4 starts the next group. The group is r1..r3, so count is 3.
  std::size_t first = static_cast<std::size_t>(at - siblings.begin()), last = first;
  while (first > 0 && !StartsGroup(siblings[first]) && IsRadioButton(siblings[first - 1])) --first;
  while (last + 1 < siblings.size() && IsRadioButton(siblings[last + 1]) && !StartsGroup(siblings[last + 1])) ++last;
  const std::size_t count = last - first + 1, from = static_cast<std::size_t>(at - siblings.begin()) - first;
  for (std::size_t step = 1; step < count; ++step) {
    // `from` is the current button's offset within the group. Going backward adds count before
    // subtracting, so the index never goes below zero. With count 3 and from 2, step 1 forward
    // gives 0 (wrapping to r1) and step 1 backward gives (2+3-1)%3 = 1. Buttons that cannot take
    // the focus are skipped; if none can, the result is null.
    TWinControl* c = siblings[first + (forward ? from + step : from + count - step) % count];
    if (c->CanFocus()) return c;
  }
  return nullptr;
}
}  // namespace

TApplication* Application() {
  if (!gApplication) gApplication = new TApplication(nullptr);
  return gApplication;
}
TScreen* Screen() {
  if (!gScreen) gScreen = new TScreen(nullptr);
  return gScreen;
}
// The application goes first, while the screen still exists, because the forms it owns are
// destroyed with it and take themselves out of the screen's list. Each pointer is cleared only
// after Free returns.
void DoneApplication() {
  // the objects stay reachable while they go: forms ask for them while they are destroyed
  if (gApplication) {
    gApplication->Free();
    gApplication = nullptr;
  }
  if (gScreen) {
    gScreen->Free();
    gScreen = nullptr;
  }
}

// ---- TScrollingWinControl ---------------------------------------------------------------------
TScrollingWinControl::TScrollingWinControl(TComponent* owner) : TWinControl(owner) {}

// ---- TCustomForm ------------------------------------------------------------------------------
void TCustomForm::Publish(TPublisher<TCustomForm>& p) {
  p.Boolean(L"AutoScroll", &TScrollingWinControl::AutoScroll, &TScrollingWinControl::SetAutoScroll);
  p.Enumeration(L"BorderStyle", {L"bsNone", L"bsSingle", L"bsSizeable", L"bsDialog", L"bsToolWindow", L"bsSizeToolWin"},
                &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle);
  p.Set(L"BorderIcons", {L"biSystemMenu", L"biMinimize", L"biMaximize", L"biHelp"}, &TCustomForm::BorderIcons,
        &TCustomForm::SetBorderIcons);
  p.Enumeration(L"FormStyle", {L"fsNormal", L"fsMDIChild", L"fsMDIForm", L"fsStayOnTop"}, &TCustomForm::FormStyle,
                &TCustomForm::SetFormStyle);
  p.Enumeration(L"Position",
                {L"poDesigned", L"poDefault", L"poDefaultPosOnly", L"poDefaultSizeOnly", L"poScreenCenter", L"poDesktopCenter",
                 L"poMainFormCenter", L"poOwnerFormCenter"},
                &TCustomForm::Position, &TCustomForm::SetPosition);
  p.Enumeration(L"WindowState", {L"wsNormal", L"wsMinimized", L"wsMaximized"}, &TCustomForm::WindowState,
                &TCustomForm::SetWindowState);
  p.Boolean(L"KeyPreview", &TCustomForm::KeyPreview, &TCustomForm::SetKeyPreview);
  // The client size is published rather than the outer size, so a loaded form gets its inner area
  // whatever frame its border style gives it.
  p.Integer(L"ClientWidth", &TControl::ClientWidth, &TControl::SetClientWidth);
  p.Integer(L"ClientHeight", &TControl::ClientHeight, &TControl::SetClientHeight);
}
void TForm::Publish(TPublisher<TForm>& p) {
  PublishCaption(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
}

// Loading is set first, so a SetVisible made while constructors run only records showWhenLoaded_.
// The form also registers with the screen, making the screen if there is none yet.
TCustomForm::TCustomForm(TComponent* owner) : TScrollingWinControl(owner), canvas_(std::make_unique<TControlCanvas>(this)) {
  SetLoading(true);  // components made by the constructors load with the form
  controlStyle_ = csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  // The base version is called on purpose: the form's own SetVisible would only record the wish
  // while loading.
  TControl::SetVisible(false);
  SetColor(clBtnFace);
  SetParentFont(false);
  SetParentColor(false);
  TControl::SetBounds(0, 0, 320, 240);
  Screen()->forms_.push_back(this);
}

// gScreen is read directly, so a form destroyed after DoneApplication does not make a new screen.
// The active-form pointer is cleared so it never points at a freed form.
TCustomForm::~TCustomForm() {
  if (gScreen) {
    auto& f = gScreen->forms_;
    f.erase(std::remove(f.begin(), f.end(), this), f.end());
    if (gScreen->activeForm_ == this) gScreen->activeForm_ = nullptr;
  }
  if (HandleAllocated()) DestroyHandle();
}

// Runs after every constructor in the chain, so OnCreate sees the whole form. A show that was
// asked for during loading happens only now.
void TCustomForm::AfterConstruction() {
  TScrollingWinControl::AfterConstruction();
  DoCreate();
  // a form its description makes visible shows once it is complete
  if (showWhenLoaded_) {
    showWhenLoaded_ = false;
    Show();
  }
}
// The application's main-form pointer is cleared here so that Close, WndProc and Run never reach a
// form that is going. gApplication is read directly so that no application is made during
// teardown.
void TCustomForm::BeforeDestruction() {
  Destroying();
  DoDestroy();
  if (gApplication && gApplication->mainForm_ == this) gApplication->mainForm_ = nullptr;
  TScrollingWinControl::BeforeDestruction();
}

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}
// An exception from OnDestroy is reported through the application instead of escaping, so the rest
// of the form's teardown still runs.
void TCustomForm::DoDestroy() {
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      Application()->HandleException(this);
    }
  }
}
void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}
void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}
void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

// Turns the border style and icons into window styles. Example: bsSizeable with system menu,
// minimize and maximize gives WS_CAPTION|WS_THICKFRAME|WS_SYSMENU|WS_MINIMIZEBOX|WS_MAXIMIZEBOX.
// bsDialog gets WS_SYSMENU but never the minimize or maximize boxes. ClientRect also uses it when
// no window exists yet.
void TCustomForm::FrameStyle(DWORD& style, DWORD& exStyle) const {
  style = 0;
  exStyle = 0;
  switch (borderStyle_) {
    case TFormBorderStyle::bsNone: style |= WS_POPUP; break;
    case TFormBorderStyle::bsSingle:
    case TFormBorderStyle::bsToolWindow: style |= WS_CAPTION | WS_BORDER; break;
    case TFormBorderStyle::bsSizeable:
    case TFormBorderStyle::bsSizeToolWin: style |= WS_CAPTION | WS_THICKFRAME; break;
    case TFormBorderStyle::bsDialog:
      style |= WS_POPUP | WS_CAPTION;
      exStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      break;
  }
  if (borderStyle_ != TFormBorderStyle::bsNone) {
    if (borderIcons_ & biSystemMenu) {
      style |= WS_SYSMENU;
      if (borderStyle_ != TFormBorderStyle::bsDialog && borderStyle_ != TFormBorderStyle::bsToolWindow &&
          borderStyle_ != TFormBorderStyle::bsSizeToolWin) {
        if (borderIcons_ & biMinimize) style |= WS_MINIMIZEBOX;
        if (borderIcons_ & biMaximize) style |= WS_MAXIMIZEBOX;
      }
    }
    // WS_EX_CONTEXTHELP is added only when neither the minimize nor the maximize box is present,
    // because the system does not combine the help button with them.
    if ((borderIcons_ & biHelp) && !(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) exStyle |= WS_EX_CONTEXTHELP;
  }
  if (borderStyle_ == TFormBorderStyle::bsToolWindow || borderStyle_ == TFormBorderStyle::bsSizeToolWin)
    exStyle |= WS_EX_TOOLWINDOW;
  if (formStyle_ == TFormStyle::fsStayOnTop) exStyle |= WS_EX_TOPMOST;
  // An embedded form, one with a parent control or a parent window, becomes a child window in
  // place of a popup.
  if (Parent() || ParentWindow()) style = (style & ~WS_POPUP) | WS_CHILD;
}

// A top-level form's owner is the application window, which Handle() makes if needed. Only an
// embedded form is created with WS_VISIBLE; a top-level form is shown later through
// CM_VISIBLECHANGED, so that its window state applies.
void TCustomForm::CreateParams(TCreateParams& p) {
  TScrollingWinControl::CreateParams(p);
  DWORD style, ex;
  FrameStyle(style, ex);
  p.Style = style | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  p.ExStyle = ex;
  if (Parent() || ParentWindow()) {
    if (Visible()) p.Style |= WS_VISIBLE;
    p.WndParent = Parent() ? Parent()->Handle() : ParentWindow();
  } else {
    p.WndParent = Application()->Handle();
  }
}
// The icon and menu can be set before a window exists, or survive a RecreateWnd. They are put on
// each new window here.
void TCustomForm::CreateWnd() {
  TScrollingWinControl::CreateWnd();
  if (icon_) ::SendMessageW(HandleIfAllocated(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.Get()));
  if (menu_) ::SetMenu(HandleIfAllocated(), menu_);
}

// AdjustWindowRectEx applied to an empty rectangle gives the frame's thickness on each side, and
// that thickness is subtracted from the outer size. Example: if the frame takes 16 pixels across
// and 39 down, a 320×240 form reports a 304×201 client area. A negative result is clamped to 0.
RECT TCustomForm::ClientRect() const {
  if (HandleAllocated()) return TScrollingWinControl::ClientRect();
  // without a window: the frame its window will have
  DWORD style, ex;
  FrameStyle(style, ex);
  RECT r{0, 0, 0, 0};
  ::AdjustWindowRectEx(&r, style, menu_ != nullptr, ex);
  int w = Width() - (r.right - r.left), h = Height() - (r.bottom - r.top);
  return RECT{0, 0, w > 0 ? w : 0, h > 0 ? h : 0};
}

// The canvas is bound to the paint DC only for the length of the OnPaint call. Without a handler
// the form draws nothing here.
void TCustomForm::PaintWindow(HDC dc) {
  if (!OnPaint) return;
  TCanvasBinding bind(canvas_.get(), dc);
  OnPaint(this);
}

// Border style and border icons are fixed when the window is created, so changing either rebuilds
// the window. An unchanged value is ignored so that no rebuild happens.
void TCustomForm::SetBorderStyle(TFormBorderStyle s) {
  if (s == borderStyle_) return;
  borderStyle_ = s;
  RecreateWnd();
}
void TCustomForm::SetBorderIcons(TBorderIcons i) {
  if (i == borderIcons_) return;
  borderIcons_ = i;
  RecreateWnd();
}
// Only the topmost state is applied to a live window, through SetWindowPos, and the window is not
// rebuilt. The other form styles change only the field, which Close reads.
void TCustomForm::SetFormStyle(TFormStyle s) {
  if (s == formStyle_) return;
  formStyle_ = s;
  if (HandleAllocated())
    ::SetWindowPos(HandleIfAllocated(), s == TFormStyle::fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}
// With a window, the system's minimized or maximized state wins. A hidden window in neither state
// falls back to the stored value, as does a form without a window.
TWindowState TCustomForm::WindowState() const {
  if (HandleAllocated()) {
    if (::IsIconic(HandleIfAllocated())) return TWindowState::wsMinimized;
    if (::IsZoomed(HandleIfAllocated())) return TWindowState::wsMaximized;
    if (Visible()) return TWindowState::wsNormal;
  }
  return windowState_;
}
// The value is always stored, so a hidden form applies it when CM_VISIBLECHANGED shows it.
void TCustomForm::SetWindowState(TWindowState s) {
  windowState_ = s;
  if (HandleAllocated() && Visible())
    ::ShowWindow(HandleIfAllocated(), s == TWindowState::wsMinimized ? SW_MINIMIZE : s == TWindowState::wsMaximized ? SW_MAXIMIZE : SW_RESTORE);
}
// The form keeps its own copy made with CopyIcon, so the caller's icon stays the caller's to free.
// A null icon clears it.
void TCustomForm::SetIcon(HICON icon) {
  icon_.Reset(icon ? ::CopyIcon(icon) : nullptr);
  if (HandleAllocated()) ::SendMessageW(HandleIfAllocated(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.Get()));
  Perform(CM_ICONCHANGED);
}
void TCustomForm::SetMenuHandle(HMENU menu) {
  if (menu == menu_) return;
  menu_ = menu;
  if (HandleAllocated()) ::SetMenu(HandleIfAllocated(), menu);
  Perform(CM_MENUCHANGED);
}

// Controls outside the form, and the form itself, are rejected. When the control can take the
// focus now, the real focus moves and the window messages record it. Otherwise it is only
// remembered, and WM_ACTIVATE or WM_SETFOCUS focuses it later.
void TCustomForm::SetActiveControl(TWinControl* c) {
  if (c && (!ContainsControl(c) || c == this)) throw EInvalidOperation(L"Invalid control for this form");
  if (c && Visible() && HandleAllocated() && c->CanFocus()) {
    ::SetFocus(c->Handle());  // WM_SETFOCUS calls FocusControlChanged
    return;
  }
  FocusControlChanged(c);
}
// The old control gets CM_EXIT before the new one gets CM_ENTER, and the form then sees
// CM_FOCUSCHANGED. A null or self argument means the form itself holds the focus. FreeNotification
// makes Notification clear the pointer if the control is freed.
void TCustomForm::FocusControlChanged(TWinControl* c) {
  // windows going with the form move the focus around: no events for that
  if (IsDestroying() || (ControlState() & csDestroyingHandle)) return;
  if (c == this) c = nullptr;
  if (c == activeControl_) return;
  TWinControl* old = activeControl_;
  activeControl_ = c;
  if (old) old->FreeNotification(this), old->Perform(CM_EXIT);
  if (c) {
    c->FreeNotification(this);
    c->Perform(CM_ENTER);
  }
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(c));
}
// Forgets the active control when it is the control being removed, or when it lies inside a
// removed container. The second parameter is not used.
void TCustomForm::DefocusControl(TControl* c, bool) {
  if (activeControl_ && (activeControl_ == c || (dynamic_cast<TWinControl*>(c) && static_cast<TWinControl*>(c)->ContainsControl(activeControl_))))
    activeControl_ = nullptr;
}
void TCustomForm::Notification(TComponent* c, TOperation op) {
  TScrollingWinControl::Notification(c, op);
  if (op == TOperation::opRemove && c == activeControl_) activeControl_ = nullptr;
}

bool TCustomForm::DoKeyDown(WORD& key, TShiftState shift) { return TScrollingWinControl::DoKeyDown(key, shift); }
bool TCustomForm::DoKeyUp(WORD& key, TShiftState shift) { return TScrollingWinControl::DoKeyUp(key, shift); }
bool TCustomForm::DoKeyPress(wchar_t& key) { return TScrollingWinControl::DoKeyPress(key); }

// Runs once per form, and only for top-level forms; styles other than the centring ones keep the
// set position but still mark the form as placed. Example: on a 1920×1080 screen a 320×240 form is
// placed at 800,420. Main-form and owner-form centring fall back to the screen centre when there
// is no such form or it is the form itself. Only the left and top edges are clamped.
void TCustomForm::ApplyPosition() {
  if (positioned_ || Parent() || ParentWindow()) return;
  positioned_ = true;
  int x = Left(), y = Top();
  TCustomForm* center = nullptr;
  switch (position_) {
    case TPosition::poScreenCenter:
    case TPosition::poDesktopCenter:
      x = (Screen()->Width() - Width()) / 2;
      y = (Screen()->Height() - Height()) / 2;
      break;
    case TPosition::poMainFormCenter: center = Application()->MainForm(); break;
    case TPosition::poOwnerFormCenter: center = dynamic_cast<TCustomForm*>(Owner()); break;
    default: return;
  }
  if (center && center != this) {
    x = center->Left() + (center->Width() - Width()) / 2;
    y = center->Top() + (center->Height() - Height()) / 2;
  } else if (position_ == TPosition::poMainFormCenter || position_ == TPosition::poOwnerFormCenter) {
    x = (Screen()->Width() - Width()) / 2;
    y = (Screen()->Height() - Height()) / 2;
  }
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetBounds(x, y, Width(), Height());
}

// While loading, only the wish is stored. An embedded form fires OnShow before becoming visible
// and OnHide after hiding. A top-level form makes its window first, so that ApplyPosition and
// OnShow already have one.
void TCustomForm::SetVisible(bool v) {
  if (IsLoading()) {
    // no window while the constructors still run
    showWhenLoaded_ = v;
    return;
  }
  if (v == Visible()) return;
  if (Parent() || ParentWindow()) {
    // an embedded form shows like any child control
    if (v) DoShow();
    TScrollingWinControl::SetVisible(v);
    if (!v) DoHide();
    return;
  }
  if (v) {
    HandleNeeded();
    ApplyPosition();
    DoShow();
    TControl::SetVisible(true);  // CM_VISIBLECHANGED shows the window
    // The application window was created with zero size. It is shown without activation so the
    // program appears while its main form is visible.
    if (Application()->MainForm() == this && !::IsWindowVisible(Application()->Handle()))
      ::ShowWindow(Application()->Handle(), SW_SHOWNA);
  } else {
    DoHide();
    TControl::SetVisible(false);
  }
}
// After becoming visible, the window is raised to the top of the z-order and brought to the
// foreground.
void TCustomForm::Show() {
  SetVisible(true);
  if (HandleAllocated()) {
    ::SetWindowPos(HandleIfAllocated(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(HandleIfAllocated());
  }
}

namespace {
// `keep` is the modal form's window. `list` records only the windows this call disabled, so that
// windows already disabled beforehand stay disabled afterwards.
struct TDisabledWindows {
  HWND keep;
  std::vector<HWND> list;
};
// Callback for EnumThreadWindows. It disables each visible, enabled window of the thread except
// the modal one, and returns TRUE so the enumeration goes on.
BOOL CALLBACK DisableProc(HWND w, LPARAM l) {
  auto* d = reinterpret_cast<TDisabledWindows*>(l);
  if (w != d->keep && ::IsWindowVisible(w) && ::IsWindowEnabled(w)) {
    d->list.push_back(w);
    ::EnableWindow(w, FALSE);
  }
  return TRUE;
}
}  // namespace

// The form must be hidden, enabled and not already modal. Any mouse capture is cancelled first so
// that a drag in another window does not go on under the dialog. The loop runs one message step at
// a time until a result survives CloseQuery and OnClose, the window disappears, or the application
// ends.
TModalResult TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || modal_) throw EInvalidOperation(L"Cannot make a visible window modal");
  if (::GetCapture()) ::SendMessageW(::GetCapture(), WM_CANCELMODE, 0, 0);
  ::ReleaseCapture();
  TApplication* app = Application();
  HWND previous = ::GetActiveWindow();
  HandleNeeded();
  TDisabledWindows disabled{HandleIfAllocated(), {}};
  ::EnumThreadWindows(::GetCurrentThreadId(), DisableProc, reinterpret_cast<LPARAM>(&disabled));
  // Counts nested modal forms, so each return or exception path takes exactly one level off.
  ++app->modalLevel_;
  modal_ = true;
  modalResult_ = mrNone;
  TModalResult result = mrNone;
  try {
    Show();
    Perform(CM_ACTIVATE);
    for (;;) {
      app->HandleMessage();
      // A WM_QUIT seen by the nested loop sets Terminated. The form then answers mrCancel without
      // CloseQuery. Because the flag stays set, Run's loop stops as well.
      if (app->Terminated()) {
        modalResult_ = mrCancel;
      } else if (modalResult_ != mrNone) {
        // the form may refuse to close
        if (CloseQuery()) {
          TCloseAction action = TCloseAction::caHide;
          DoClose(action);
          // Only caNone from OnClose keeps the dialog open. Any other action, caFree included,
          // just ends the loop; the form is hidden, not freed.
          if (action == TCloseAction::caNone) modalResult_ = mrNone;
        } else {
          modalResult_ = mrNone;
        }
      }
      // A window destroyed during the loop also ends it, with whatever result was set.
      if (modalResult_ != mrNone || !HandleAllocated()) break;
    }
    result = modalResult_;
    Perform(CM_DEACTIVATE);
  } catch (...) {
    // On an exception the windows are re-enabled, the modal state is unwound and the form is
    // hidden before the exception is rethrown. The previously active window is not reactivated on
    // this path.
    for (HWND w : disabled.list)
      if (::IsWindow(w)) ::EnableWindow(w, TRUE);
    modal_ = false;
    --app->modalLevel_;
    Hide();
    throw;
  }
  // The windows are re-enabled before the previous window is reactivated, because a disabled
  // window cannot become active. Windows destroyed meanwhile are skipped.
  for (HWND w : disabled.list)
    if (::IsWindow(w)) ::EnableWindow(w, TRUE);
  if (previous && ::IsWindow(previous)) ::SetActiveWindow(previous);
  modal_ = false;
  --app->modalLevel_;
  Hide();
  return result;
}

bool TCustomForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(this, can);
  return can;
}
// A modal form only sets mrCancel here; ShowModal's loop then asks CloseQuery and OnClose.
// Otherwise an MDI child defaults to being minimized and any other form to being hidden, and
// closing the main form ends the application whatever action was chosen, unless it was caNone.
void TCustomForm::Close() {
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = formStyle_ == TFormStyle::fsMDIChild ? TCloseAction::caMinimize : TCloseAction::caHide;
  DoClose(action);
  if (action == TCloseAction::caNone) return;
  if (Application()->MainForm() == this) {
    Application()->Terminate();
    return;
  }
  switch (action) {
    case TCloseAction::caHide: Hide(); break;
    case TCloseAction::caMinimize: SetWindowState(TWindowState::wsMinimized); break;
    case TCloseAction::caFree: Release(); break;
    default: break;
  }
}
// Frees the form later through a posted CM_RELEASE, so a form is not destroyed while one of its
// own handlers is still on the stack. Without a window, nothing happens.
void TCustomForm::Release() {
  if (HandleAllocated()) ::PostMessageW(HandleIfAllocated(), CM_RELEASE, 0, 0);
}

void TCustomForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_DESTROY:
      // the menu belongs to its component, not to the window
      if (menu_) ::SetMenu(HandleIfAllocated(), nullptr);
      break;
    // The caption's close button and Alt+F4 go through Close, so CloseQuery and OnClose apply
    // instead of the default destruction of the window.
    case WM_CLOSE:
      Close();
      return;
    case CM_RELEASE:
      // Free destroys this object, so the handler returns at once and touches no member.
      Free();
      return;
    // Records activation and makes this the screen's active form; deactivation does not clear the
    // screen's pointer. The focus goes to the remembered control, and a modal form with none picks
    // its first control in tab order.
    case WM_ACTIVATE: {
      bool on = LOWORD(m.WParam) != WA_INACTIVE;
      active_ = on;
      if (on) {
        Screen()->activeForm_ = this;
        // a dialog that has no focused control yet gives the focus to its first control in tab order,
        // so that its keys (Tab, typing, Enter, Escape) work before anything is clicked
        TWinControl* focus = activeControl_ ? activeControl_ : modal_ ? FindNextControl(nullptr, true, true, false) : nullptr;
        if (focus && focus->HandleAllocated() && focus->CanFocus()) ::SetFocus(focus->HandleIfAllocated());
        if (OnActivate) OnActivate(this);
      } else if (OnDeactivate) {
        OnDeactivate(this);
      }
      DefaultHandler(m);
      return;
    }
    // The form's own window passes the focus on to the remembered control, so returning to the
    // form restores the focus to that control.
    case WM_SETFOCUS:
      if (activeControl_ && activeControl_->HandleAllocated() && activeControl_->CanFocus()) {
        ::SetFocus(activeControl_->HandleIfAllocated());
        return;
      }
      DefaultHandler(m);
      return;
    case CM_DIALOGKEY:
      // Tab without Ctrl moves through the tab order, backward with Shift. Ctrl+Tab falls through
      // to the child controls.
      if (m.WParam == VK_TAB && !(::GetKeyState(VK_CONTROL) < 0)) {
        // one who moves with the keyboard sees where the focus is: focus cues the window hides
        // (as the system does until the keyboard is used) show from now on, as a dialog does
        if (HandleAllocated())
          ::SendMessageW(HandleIfAllocated(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
        SelectNext(activeControl_, !(::GetKeyState(VK_SHIFT) < 0), true);
        m.Result = 1;
        return;
      }
      if ((m.WParam == VK_LEFT || m.WParam == VK_RIGHT || m.WParam == VK_UP || m.WParam == VK_DOWN) && activeControl_ &&
          IsRadioButton(activeControl_)) {
        // on a radio button the arrows move the focus within its group, and the button reached is
        // chosen with a click of its own; on any other control they move and choose nothing
        if (TWinControl* next = NextOfRadioGroup(activeControl_, m.WParam == VK_RIGHT || m.WParam == VK_DOWN)) {
          next->SetFocus();
          const HWND h = next->HandleIfAllocated();
          // BM_CLICK is sent only to an unchecked button, so reaching the already-chosen button
          // does not repeat its click. The arrow is taken (Result 1) even when the group has
          // nowhere to move.
          if (h && ::SendMessageW(h, BM_GETCHECK, 0, 0) != BST_CHECKED) ::SendMessageW(h, BM_CLICK, 0, 0);
        }
        m.Result = 1;
        return;
      }
      // Enter and Escape (and the rest): the controls (default and cancel buttons) may take them
      for (TControl* c : std::vector<TControl*>(ControlList()))
        if (c->Perform(CM_DIALOGKEY, m.WParam, m.LParam)) {
          m.Result = 1;
          return;
        }
      // No child took the key, so 0 lets it go on as an ordinary key. The loop walks a copy of
      // ControlList, so a handler that adds or removes controls does not upset it.
      m.Result = 0;
      return;
    case CM_DIALOGCHAR:
      // accelerator characters: the first control that takes it answers non-zero
      for (TControl* c : std::vector<TControl*>(ControlList()))
        if ((m.Result = c->Perform(CM_DIALOGCHAR, m.WParam, m.LParam)) != 0) return;
      // No control claims the character, so the result is 0.
      m.Result = 0;
      return;
    // A top-level form with a window shows itself in its window state, as minimized, maximized or
    // normal, and hides with SW_HIDE. An embedded form, or one without a window, goes to the base
    // handling.
    case CM_VISIBLECHANGED:
      if (HandleAllocated() && !Parent() && !ParentWindow()) {
        if (m.WParam) {
          int cmd = windowState_ == TWindowState::wsMaximized ? SW_SHOWMAXIMIZED
                    : windowState_ == TWindowState::wsMinimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
          ::ShowWindow(HandleIfAllocated(), cmd);
        } else {
          ::ShowWindow(HandleIfAllocated(), SW_HIDE);
        }
        return;
      }
      break;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off, since the system uses them itself.
      // Minimizing the main form minimizes the application window instead, and its OnMinimize
      // fires.
      if ((m.WParam & 0xFFF0) == SC_MINIMIZE && Application()->MainForm() == this) {
        Application()->Minimize();
        return;
      }
      break;
    default:
      break;
  }
  TScrollingWinControl::WndProc(m);
}

// ---- TCustomFrame -----------------------------------------------------------------------------
TCustomFrame::TCustomFrame(TComponent* owner) : TScrollingWinControl(owner) {
  SetLoading(true);
  controlStyle_ = csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  SetColor(clBtnFace);
  SetParentColor(true);
  TControl::SetBounds(0, 0, 320, 240);
  SetTabStop(true);
}
void TFrame::Publish(TPublisher<TFrame>& p) {
  p.Boolean(L"AutoScroll", &TScrollingWinControl::AutoScroll, &TScrollingWinControl::SetAutoScroll);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishAlign(p);
  PublishTabs(p);
  PublishParentBackground(p);
}

// ---- TUtilWindow ------------------------------------------------------------------------------
namespace {
// Registered once per module. Later TUtilWindow objects find the class with GetClassInfoExW.
const wchar_t kUtilClass[] = L"TPUtilWindow";
}
// Creates a hidden popup window whose messages go to method_. The object pointer is stored in the
// window's user data only after CreateWindowExW returns, so the messages sent during creation find
// none and get DefWindowProcW.
TUtilWindow::TUtilWindow(TWndMethod method) : method_(std::move(method)) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (!::GetClassInfoExW(HInstance(), kUtilClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &TUtilWindow::Proc;
    wc.hInstance = HInstance();
    wc.lpszClassName = kUtilClass;
    // A class already registered in the meantime is not an error.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastOSError();
  }
  wnd_.Reset(::CreateWindowExW(WS_EX_TOOLWINDOW, kUtilClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, HInstance(), nullptr));
  if (!wnd_) RaiseLastOSError();
  ::SetWindowLongPtrW(wnd_.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}
// Clears the back pointer, so any message the window still receives finds no object and gets
// DefWindowProcW.
TUtilWindow::~TUtilWindow() {
  if (wnd_) ::SetWindowLongPtrW(wnd_.Get(), GWLP_USERDATA, 0);
}
// An exception from the method is reported through the application and never crosses back into the
// system's message dispatch. The method's Result is returned.
LRESULT CALLBACK TUtilWindow::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TUtilWindow*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  if (!self || !self->method_) return ::DefWindowProcW(w, msg, wp, lp);
  TMessage m{msg, wp, lp, 0};
  try {
    self->method_(m);
  } catch (...) {
    Application()->HandleException(nullptr);
  }
  return m.Result;
}

// ---- THintWindow ------------------------------------------------------------------------------
THintWindow::THintWindow(TComponent* owner) : TCustomControl(owner) {
  SetVisible(false);
  SetColor(clInfoBk);
  Font()->SetColor(clInfoText);
}
// A borderless-caption popup that stays on top, never takes activation and has no owner.
// CS_SAVEBITS lets the system restore what the hint covered without repainting it.
void THintWindow::CreateParams(TCreateParams& p) {
  TCustomControl::CreateParams(p);
  p.Style = WS_POPUP | WS_BORDER;
  p.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  p.WndParent = nullptr;
  p.ClassStyle |= CS_SAVEBITS;
}
// DT_CALCRECT keeps the width limit, wraps words, and sets the rectangle's right and bottom to the
// text's size in the hint font on a screen DC. Example: text measuring 120×16 gives a rectangle of
// 126×20, which leaves room for the 2-pixel left and 1-pixel top text offsets in Paint and for the
// border.
RECT THintWindow::CalcHintRect(int maxWidth, const std::wstring& hint) {
  RECT r{0, 0, maxWidth, 0};
  TWindowDC dc(nullptr);
  TSelectObject font(dc.Get(), Font()->Handle());
  ::DrawTextW(dc.Get(), hint.c_str(), -1, &r, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  // the text's margins and the border
  r.right += 6;
  r.bottom += 4;
  return r;
}
// The caption is set before the window is placed and shown without activation. It is redrawn at
// once, so the new text appears in the same step.
void THintWindow::ActivateHint(const RECT& rect, const std::wstring& hint) {
  SetCaption(hint);
  ::SetWindowPos(Handle(), HWND_TOPMOST, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ::RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}
// Hiding destroys the window. The next ActivateHint makes it again through Handle().
void THintWindow::ReleaseHandle() { DestroyHandle(); }
void THintWindow::Paint() {
  TCanvas* c = Canvas();
  RECT r = ClientRect();
  c->Brush()->SetColor(Color());
  c->FillRect(r);
  c->Font()->Assign(Font());
  c->Brush()->SetStyle(TBrushStyle::bsClear);
  r.left += 2;
  r.top += 1;
  c->TextRect(r, Caption(), DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
}
// HTTRANSPARENT sends clicks and hovering to the window under the hint, so the hint never takes
// the mouse.
void THintWindow::WndProc(TMessage& m) {
  if (m.Msg == WM_NCHITTEST) {
    m.Result = HTTRANSPARENT;  // the mouse reaches what lies below
    return;
  }
  TCustomControl::WndProc(m);
}

// ---- TApplication -----------------------------------------------------------------------------
namespace {
// Timers of the application window: the pause before a hint shows and the time it stays.
constexpr UINT_PTR kHintShowTimer = 0x4801, kHintHideTimer = 0x4802;
// In milliseconds: half a second before a hint appears, two and a half seconds before it goes.
constexpr UINT kHintPause = 500, kHintHidePause = 2500;
const wchar_t kAppClass[] = L"TApplication";
// Called on a worker thread: never makes the window (a window belongs to the thread making it).
// Without one the main thread is not in a message loop; WaitFor runs the calls itself.
void PostWake() {
  // HandleIfAllocated never makes the window, so a worker thread never creates it. The WM_NULL
  // arrives in WndProc, which runs CheckSynchronize on the main thread.
  TApplication* app = gApplication;
  if (HWND h = app ? app->HandleIfAllocated() : nullptr) ::PostMessageW(h, WM_NULL, 0, 0);
}
}  // namespace

// The title is the executable's file name without its extension, for example Editor for
// Editor.exe. The icon is a copy of the MAINICON resource, or of the system's default application
// icon when there is none.
TApplication::TApplication(TComponent* owner) : TComponent(owner) {
  title_ = ChangeFileExt(ExtractFileName(ParamStr(0)), L"");
  HICON icon = ::LoadIconW(HInstance(), L"MAINICON");
  icon_.Reset(::CopyIcon(icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION)));
  WakeMainThread = &PostWake;
}
// The wake hook is cleared first, so workers stop posting to a window that is going away.
TApplication::~TApplication() {
  WakeMainThread = nullptr;
  // forms go while the application window still exists
  DestroyComponents();
  mainForm_ = nullptr;
  if (handle_) ::SetWindowLongPtrW(handle_.Get(), GWLP_USERDATA, 0);
}

// The window is made on first use: zero-sized at the screen's centre, with a caption, system menu
// and minimize box. The class is registered with the application's icon.
HWND TApplication::Handle() {
  if (!handle_) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!::GetClassInfoExW(HInstance(), kAppClass, &wc)) {
      wc = WNDCLASSEXW{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &TApplication::AppWndProc;
      wc.hInstance = HInstance();
      wc.hIcon = icon_.Get();
      wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = kAppClass;
      if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastOSError();
    }
    handle_.Reset(::CreateWindowExW(0, kAppClass, title_.c_str(),
                                    WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                                    ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                                    nullptr, HInstance(), nullptr));
    if (!handle_) RaiseLastOSError();
    ::SetWindowLongPtrW(handle_.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SendMessageW(handle_.Get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.Get()));
  }
  return handle_.Get();
}

// Messages that arrive before the object pointer is stored get DefWindowProcW. Exceptions are
// reported and never leave the window procedure.
LRESULT CALLBACK TApplication::AppWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TApplication*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(w, msg, wp, lp);
  TMessage m{msg, wp, lp, 0};
  try {
    self->WndProc(m);
  } catch (...) {
    self->HandleException(self);
  }
  return m.Result;
}

void TApplication::WndProc(TMessage& m) {
  // hooks first, in the order they were set; one that answers true handles the message
  auto hooks = hooks_;
  for (auto& h : hooks)
    if (h.second(m)) return;
  HWND h = handle_.Get();
  switch (m.Msg) {
    case WM_CLOSE:
      // Closing from outside asks the main form to close, which ends the application when it
      // accepts. Without a main form the message is dropped and the window stays.
      if (mainForm_) mainForm_->Close();
      return;
    case WM_SYSCOMMAND:
      switch (m.WParam & 0xFFF0) {
        // These commands go through Minimize and Restore, so OnMinimize and OnRestore fire.
        case SC_MINIMIZE: Minimize(); return;
        case SC_RESTORE: Restore(); return;
        default: break;
      }
      break;
    case WM_ACTIVATEAPP:
      break;
    case WM_SETFOCUS:
      // the application window gives the focus to the last active form
      if (mainForm_ && mainForm_->HandleAllocated() && ::IsWindowEnabled(mainForm_->HandleIfAllocated()) &&
          ::IsWindowVisible(mainForm_->HandleIfAllocated())) {
        HWND last = ::GetLastActivePopup(h);
        ::SetFocus(last && last != h ? last : mainForm_->HandleIfAllocated());
        return;
      }
      break;
    // The wake posted by PostWake runs the queued calls of worker threads.
    case WM_NULL:
      CheckSynchronize();
      return;
    // Both timers are one-shot and are killed at once. Hiding keeps hintControl_ set, so while the
    // pointer stays over the same control HintMouseMessage returns early and no second hint
    // appears.
    case WM_TIMER:
      if (m.WParam == kHintShowTimer) {
        ::KillTimer(h, kHintShowTimer);
        ActivateHint();
        return;
      }
      if (m.WParam == kHintHideTimer) {
        ::KillTimer(h, kHintHideTimer);
        if (hintWindow_) hintWindow_->ReleaseHandle();
        return;
      }
      break;
    default:
      break;
  }
  m.Result = ::DefWindowProcW(h, m.Msg, m.WParam, m.LParam);
}

std::wstring TApplication::Title() const { return title_; }
void TApplication::SetTitle(const std::wstring& t) {
  title_ = t;
  if (handle_) ::SetWindowTextW(handle_.Get(), t.c_str());
}
void TApplication::SetIcon(HICON icon) {
  icon_.Reset(icon ? ::CopyIcon(icon) : nullptr);
  if (handle_) ::SendMessageW(handle_.Get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.Get()));
}

// Ids come from a counter, so one removed is not handed out again. The id returned is what
// UnhookMainWindow takes; an unknown id removes nothing.
int TApplication::HookMainWindow(TWindowHook hook) {
  int id = nextHook_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}
void TApplication::UnhookMainWindow(int id) {
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [id](auto& h) { return h.first == id; }), hooks_.end());
}

void TApplication::Minimize() {
  ::ShowWindow(Handle(), SW_MINIMIZE);
  if (OnMinimize) OnMinimize(this);
}
void TApplication::Restore() {
  if (::IsIconic(Handle())) ::ShowWindow(Handle(), SW_RESTORE);
  if (OnRestore) OnRestore(this);
}
// The last active popup of the application window, such as an open modal dialog, is preferred when
// it is visible and enabled; otherwise the main form is brought forward.
void TApplication::BringToFront() {
  HWND h = Handle();
  HWND last = ::GetLastActivePopup(h);
  if (last && last != h && ::IsWindowVisible(last) && ::IsWindowEnabled(last)) ::SetForegroundWindow(last);
  else if (mainForm_ && mainForm_->HandleAllocated()) ::SetForegroundWindow(mainForm_->HandleIfAllocated());
}

// Pointers to a freed main form or hint window are cleared. A freed hint control cancels the
// pending hint.
void TApplication::Notification(TComponent* c, TOperation op) {
  TComponent::Notification(c, op);
  if (op != TOperation::opRemove) return;
  if (c == mainForm_) mainForm_ = nullptr;
  if (c == hintWindow_) hintWindow_ = nullptr;
  if (c == hintControl_) CancelHint();
}

void TApplication::SetShowHint(bool v) {
  showHint_ = v;
  if (!v) CancelHint();
}
// The same control leaves the running timer alone. A new control cancels any hint, is watched
// through FreeNotification, and starts the pause. Controls without hint text, or with hints turned
// off, start nothing.
void TApplication::HintMouseMessage(TControl* control) {
  if (control == hintControl_) return;
  CancelHint();
  if (!control || !showHint_ || !control->ShowHint() || control->Hint().empty()) return;
  hintControl_ = control;
  FreeNotification(control);
  ::SetTimer(Handle(), kHintShowTimer, kHintPause, nullptr);
}
// handle_ is read directly, so cancelling never makes the application window.
void TApplication::CancelHint() {
  if (HWND h = handle_.Get()) {
    ::KillTimer(h, kHintShowTimer);
    ::KillTimer(h, kHintHideTimer);
  }
  if (hintWindow_) hintWindow_->ReleaseHandle();
  if (hintControl_) RemoveFreeNotification(hintControl_);
  hintControl_ = nullptr;
}
// The conditions are checked again because the control's hint may have changed during the pause.
// The hint window is owned by the application, so Notification clears the pointer if it is freed.
void TApplication::ActivateHint() {
  if (!hintControl_ || !showHint_ || !hintControl_->ShowHint()) return;
  const std::wstring hint = hintControl_->Hint();
  if (hint.empty()) return;
  if (!hintWindow_) hintWindow_ = new THintWindow(this);
  POINT p{};
  ::GetCursorPos(&p);
  const int screenW = ::GetSystemMetrics(SM_CXSCREEN), screenH = ::GetSystemMetrics(SM_CYSCREEN);
  RECT r = hintWindow_->CalcHintRect(screenW, hint);
  // below the pointer's arrow, inside the screen
  ::OffsetRect(&r, p.x, p.y + ::GetSystemMetrics(SM_CYCURSOR) * 5 / 8);
  if (r.right > screenW) ::OffsetRect(&r, screenW - r.right, 0);
  if (r.bottom > screenH) ::OffsetRect(&r, 0, screenH - r.bottom);
  if (r.left < 0) ::OffsetRect(&r, -r.left, 0);
  hintWindow_->ActivateHint(r, hint);
  ::SetTimer(Handle(), kHintHideTimer, kHintHidePause, nullptr);
}
// A key or a click takes the hint away.
void TApplication::IsHintMsg(const MSG& msg) {
  // Any key press or mouse press, in the client or non-client area, removes a pending or shown
  // hint before the message is dispatched.
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      if (hintControl_) CancelHint();
      break;
    default:
      break;
  }
}

// A key press is first offered to the control owning the target window, as the matching CN_
// notification. A non-zero answer means the control used it, so the message is neither translated
// nor dispatched, and no WM_CHAR follows.
bool TApplication::IsKeyMsg(MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  TWinControl* c = FindControl(msg.hwnd);
  if (!c) return false;
  return c->Perform(CN_BASE + msg.message, msg.wParam, msg.lParam) != 0;
}

// Returns false only when the queue is empty. WM_QUIT is consumed and only sets terminated_. Each
// other message passes the hint check, OnMessage, and control key handling before translation and
// dispatch.
bool TApplication::ProcessMessage(MSG& msg) {
  if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  IsHintMsg(msg);
  bool handled = false;
  if (OnMessage) OnMessage(msg, handled);
  if (!handled && !IsKeyMsg(msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return true;
}
// WaitMessage blocks until a new message arrives, which is why workers post WM_NULL to get their
// calls run. Once terminated, it does not wait, so the loops can end.
void TApplication::Idle() {
  if (OnIdle) OnIdle(this);
  CheckSynchronize();
  if (!terminated_) ::WaitMessage();
}
// One step of the loop: a message if there is one, otherwise idle work. An exception is reported
// and the loop goes on.
void TApplication::HandleMessage() {
  MSG msg;
  try {
    if (!ProcessMessage(msg)) Idle();
  } catch (...) {
    HandleException(this);
  }
}
// Drains the queue without waiting. A failed message counts as handled, so draining continues, and
// pending synchronize calls run once the queue is empty.
void TApplication::ProcessMessages() {
  MSG msg;
  for (;;) {
    bool any;
    try {
      any = ProcessMessage(msg);
    } catch (...) {
      HandleException(this);
      any = true;
    }
    if (!any) break;
  }
  CheckSynchronize();
}
// Makes the application window, shows the main form unless ShowMainForm is false, and loops until
// WM_QUIT sets terminated_.
void TApplication::Run() {
  Handle();
  if (mainForm_ && ShowMainForm) mainForm_->Show();
  while (!terminated_) HandleMessage();
}
// terminated_ is set only when a loop takes the posted WM_QUIT, not at once.
void TApplication::Terminate() { ::PostQuitMessage(0); }

// Works only inside a catch block; with no current exception it returns. EAbort is dropped
// silently. An exception thrown by OnException for a std::exception is swallowed. An exception
// that is not a std::exception becomes an "Unknown exception" message.
void TApplication::HandleException(TObject* sender) {
  std::exception_ptr e = std::current_exception();
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const EAbort&) {
    // the silent exception
  } catch (const std::exception& ex) {
    if (OnException) {
      try {
        OnException(sender, ex);
      } catch (...) {
      }
    } else {
      ShowException(ex);
    }
  } catch (...) {
    Exception ex(L"Unknown exception");
    if (OnException) OnException(sender, ex);
    else ShowException(ex);
  }
}
void TApplication::ShowException(const std::exception& e) {
  std::wstring msg = ExceptionMessage(e);
  // Example: "File not found" becomes "File not found."; a message ending in '.', or in a
  // character below it such as '!', is left alone.
  if (!msg.empty() && msg.back() > L'.') msg += L'.';
  MessageBox(msg, title_, MB_OK | MB_ICONSTOP);
}
// The owner is the active window, else the main form's window, else none.
int TApplication::MessageBox(const std::wstring& text, const std::wstring& caption, UINT flags) {
  HWND owner = ::GetActiveWindow();
  if (!owner && mainForm_ && mainForm_->HandleAllocated()) owner = mainForm_->HandleIfAllocated();
  return ::MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

// ---- TScreen ----------------------------------------------------------------------------------
TScreen::TScreen(TComponent* owner) : TComponent(owner), menuFont_(std::make_unique<TFont>()) {
  struct {
    TCursor c;
    const wchar_t* id;
  } standard[] = {{crArrow, IDC_ARROW}, {crCross, IDC_CROSS}, {crIBeam, IDC_IBEAM}, {crSizeNESW, IDC_SIZENESW},
                  {crSizeNS, IDC_SIZENS}, {crSizeNWSE, IDC_SIZENWSE}, {crSizeWE, IDC_SIZEWE}, {crUpArrow, IDC_UPARROW},
                  {crHourGlass, IDC_WAIT}, {crNo, IDC_NO}, {crAppStart, IDC_APPSTARTING}, {crHelp, IDC_HELP},
                  {crHandPoint, IDC_HAND}, {crSizeAll, IDC_SIZEALL}};
  // Each standard cursor id maps to its shared system cursor. crDefault is the arrow and crNone
  // has no cursor at all.
  for (auto& s : standard) cursors_[s.c] = ::LoadCursorW(nullptr, s.id);
  cursors_[crDefault] = ::LoadCursorW(nullptr, IDC_ARROW);
  cursors_[crNone] = nullptr;
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  // If the system metrics cannot be read, the menu font keeps its defaults.
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) menuFont_->AssignLogFont(ncm.lfMenuFont);
}
// Only cursors handed over through SetCursors are destroyed; shared system cursors are not.
TScreen::~TScreen() {
  for (HCURSOR c : ownCursors_) ::DestroyCursor(c);
}
// Forms with top-level windows come first in z-order, topmost first. They are followed by windowed
// forms not found among top-level windows, such as embedded ones, and then by forms without a
// window in registration order. The list always holds every registered form once, so FormCount
// matches its size.
std::vector<TCustomForm*> TScreen::FormList() const {
  std::vector<TCustomForm*> withWindow, without;
  for (TCustomForm* f : forms_) (f->HandleAllocated() ? withWindow : without).push_back(f);
  std::vector<TCustomForm*> r;
  // top-level windows in z-order, topmost first
  for (HWND w = ::GetTopWindow(nullptr); w; w = ::GetWindow(w, GW_HWNDNEXT))
    for (TCustomForm* f : withWindow)
      if (f->HandleIfAllocated() == w) r.push_back(f);
  for (TCustomForm* f : withWindow)
    if (std::find(r.begin(), r.end(), f) == r.end()) r.push_back(f);  // embedded forms
  r.insert(r.end(), without.begin(), without.end());
  return r;
}
int TScreen::FormCount() const { return static_cast<int>(forms_.size()); }
// The list is rebuilt on each call, so indexes follow the current z-order.
TCustomForm* TScreen::Forms(int index) const {
  auto l = FormList();
  if (index < 0 || index >= static_cast<int>(l.size())) throw EListError(Format(L"List index out of bounds (%d)", index));
  return l[index];
}
TWinControl* TScreen::ActiveControl() const { return activeForm_ ? activeForm_->ActiveControl() : nullptr; }
// An id with no cursor falls back to crDefault's, which the constructor always sets.
HCURSOR TScreen::Cursors(TCursor c) const {
  auto it = cursors_.find(c);
  return it == cursors_.end() ? cursors_.at(crDefault) : it->second;
}
// A non-null cursor is owned from now on and destroyed with the screen. Null restores the system
// arrow.
void TScreen::SetCursors(TCursor c, HCURSOR h) {
  cursors_[c] = h ? h : ::LoadCursorW(nullptr, IDC_ARROW);
  if (h) ownCursors_.push_back(h);
}
// crDefault is only recorded; the pointer shape is left as it is.
void TScreen::SetCursor(TCursor c) {
  cursor_ = c;
  if (c != crDefault) ::SetCursor(Cursors(c));
}
RECT TScreen::WorkAreaRect() const {
  RECT r{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}
// The vertical logical pixels per inch of a screen DC.
int TScreen::PixelsPerInch() const {
  TWindowDC dc(nullptr);
  return ::GetDeviceCaps(dc.Get(), LOGPIXELSY);
}

// A doubled "&&" is a literal ampersand and is skipped, and only the first single '&' counts,
// compared without regard to case. Example: "Save && &Exit" matches 'e'. A '&' at the very end is
// never examined.
bool IsAccel(wchar_t key, const std::wstring& caption) {
  const wchar_t k = static_cast<wchar_t>(std::towupper(key));
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != L'&') continue;
    if (caption[i + 1] == L'&') {
      ++i;
      continue;
    }
    return static_cast<wchar_t>(std::towupper(caption[i + 1])) == k;
  }
  return false;
}

}  // namespace kivo
