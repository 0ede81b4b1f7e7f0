/*
 * Puts one icon in the notification area, owns a hidden utility window that receives the shell's
 * callback message, and turns those callbacks into mouse, click and popup-menu events and into
 * hiding or restoring the main form. The constructor hooks both the application window and the
 * owner control's WindowProc. The application hook handles minimize-to-tray, the first position
 * change and re-adding the icon after the taskbar is recreated. BeforeDestruction removes the icon
 * and undoes both hooks before the utility window goes. Every shell call is built by NotifyData,
 * and property setters push changes to the shell at once through ModifyIcon.
 */
#include "wTray.h"

#include <algorithm>

namespace kivo {

KIVO_IMPLEMENT_CLASS_PUBLISHED(TwTrayIcon)

namespace {
// GetModuleHandleW rather than LoadLibrary takes no module reference, so there is nothing to
// release afterwards.
FARPROC User32Proc(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 ? ::GetProcAddress(user32, name) : nullptr;
}
}  // namespace

// Tests can replace the lookup; AllowLowerIntegrityMessage resolves both filter functions through
// it.
TUser32Lookup TrayUser32Proc = &User32Proc;

bool AllowLowerIntegrityMessage(HWND window, UINT message) {
  using TWindowFilter = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
  using TProcessFilter = BOOL(WINAPI*)(UINT, DWORD);
  // The per-window filter is tried first, so the process-wide ChangeWindowMessageFilter is used
  // only where the Ex function cannot be found.
  if (auto filter = reinterpret_cast<TWindowFilter>(reinterpret_cast<void*>(TrayUser32Proc("ChangeWindowMessageFilterEx"))))
    return filter(window, message, MSGFLT_ALLOW, nullptr) != FALSE;
  if (auto filter = reinterpret_cast<TProcessFilter>(reinterpret_cast<void*>(TrayUser32Proc("ChangeWindowMessageFilter"))))
    return filter(message, MSGFLT_ADD) != FALSE;
  return true;  // no integrity levels: every window has every message
}

void TwTrayIcon::Publish(TPublisher<TwTrayIcon>& p) {
  p.Boolean(L"DesignPreview", &TwTrayIcon::DesignPreview, &TwTrayIcon::SetDesignPreview);
  p.String(L"Hint", &TwTrayIcon::Hint, &TwTrayIcon::SetHint);
  p.Boolean(L"ShowHint", &TwTrayIcon::ShowHint, &TwTrayIcon::SetShowHint);
  p.Object(L"Icon", &TwTrayIcon::Icon, &TwTrayIcon::SetIcon);
  p.Boolean(L"IconVisible", &TwTrayIcon::IconVisible, &TwTrayIcon::SetIconVisible);
  p.Object(L"PopupMenu", &TwTrayIcon::PopupMenu, &TwTrayIcon::SetPopupMenu);
  p.Boolean(L"LeftPopup", &TwTrayIcon::LeftPopup, &TwTrayIcon::SetLeftPopup);
  p.Boolean(L"StartMinimized", &TwTrayIcon::StartMinimized, &TwTrayIcon::SetStartMinimized);
  p.Boolean(L"MinimizeToTray", &TwTrayIcon::MinimizeToTray, &TwTrayIcon::SetMinimizeToTray);
}

// icon_ is created here and is never null afterwards, so the setters and NotifyData use it without
// a check.
TwTrayIcon::TwTrayIcon(TComponent* owner) : TComponent(owner), icon_(std::make_unique<TIcon>()) {
  // RegisterWindowMessageW gives the same id in every process for the same name, which is how
  // AppWindowHook recognises the broadcast.
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // Explorer is less trusted than KivoApp, which runs elevated: its broadcast reaches the
  // application window only through the filter
  taskbarCreatedAllowed_ = AllowLowerIntegrityMessage(Application()->Handle(), taskbarCreated_);
  // The lambda captures this; BeforeDestruction resets the window before the object is gone, so no
  // callback reaches a destroyed component.
  window_ = std::make_unique<TUtilWindow>([this](TMessage& m) { WindowMessage(m); });
  ::SetWindowTextW(window_->Handle(), L"TwTrayIcon");  // found by its class and this text
  // The hook id is kept so that BeforeDestruction can unhook it.
  appHook_ = Application()->HookMainWindow([this](TMessage& m) { return AppWindowHook(m); });
  if (TWinControl* w = OwnerWindow()) {
    hookedOwner_ = w;
    ownerOldProc_ = w->WindowProc;
    // The previous procedure is kept in ownerOldProc_. OwnerWindowProc calls it after its own
    // handling, and BeforeDestruction restores it.
    w->WindowProc = [this](TMessage& m) { OwnerWindowProc(m); };
  }
}

TwTrayIcon::~TwTrayIcon() = default;

// The order matters. The icon is deleted while window_ still exists, because Notify does nothing
// without it. Then the hooks are released, and the utility window goes last.
void TwTrayIcon::BeforeDestruction() {
  TComponent::BeforeDestruction();
  SetIconVisible(false);
  if (appHook_) Application()->UnhookMainWindow(appHook_);
  appHook_ = 0;
  // an owner that is going away no longer calls its WindowProc
  if (hookedOwner_ && !hookedOwner_->IsDestroying()) hookedOwner_->WindowProc = ownerOldProc_;
  hookedOwner_ = nullptr;
  window_.reset();
}

// Null when the owner is not a windowed control; in that case the constructor hooks no owner
// procedure.
TWinControl* TwTrayIcon::OwnerWindow() const { return dynamic_cast<TWinControl*>(Owner()); }

void TwTrayIcon::SetDesignPreview(bool v) {
  designPreview_ = v;
  SetIconVisible(v);
}
void TwTrayIcon::SetHint(const std::wstring& h) {
  hint_ = h;
  ModifyIcon();
}
void TwTrayIcon::SetShowHint(bool v) {
  showHint_ = v;
  ModifyIcon();
}
void TwTrayIcon::SetIcon(TIcon* icon) {
  // Assign copies the caller's icon, so the caller keeps its own; null clears the handle.
  if (icon) icon_->Assign(icon);
  else icon_->SetHandle(nullptr);
  ModifyIcon();
}
void TwTrayIcon::SetIconHandle(HICON icon) {
  // The handle is copied, so the caller may destroy its own handle.
  icon_->SetHandle(icon ? ::CopyIcon(icon) : nullptr);
  ModifyIcon();
}
void TwTrayIcon::SetIconVisible(bool v) {
  iconVisible_ = v;
  if (!v) DeleteIcon();
  else if (!IsLoading()) AddIcon();
}
void TwTrayIcon::SetPopupMenu(TPopupMenu* menu) {
  popupMenu_ = menu;
  // With FreeNotification the menu reports its removal to Notification, which clears popupMenu_ so
  // the pointer does not outlive the menu.
  if (menu) menu->FreeNotification(this);
}
void TwTrayIcon::Notification(TComponent* c, TOperation op) {
  TComponent::Notification(c, op);
  if (op == TOperation::opRemove && c == popupMenu_) popupMenu_ = nullptr;
}

void TwTrayIcon::Loaded() {
  TComponent::Loaded();
  if (startMinimized_) {
    // The main form is kept from showing before the user restores it from the icon.
    Application()->ShowMainForm = false;
    if (auto* form = dynamic_cast<TCustomForm*>(Owner())) form->SetVisible(false);
    ::ShowWindow(Application()->Handle(), SW_HIDE);
  }
  ModifyIcon();
  // Re-applies the stored flag now that loading is over, adding the icon that SetIconVisible
  // skipped while loading.
  SetIconVisible(iconVisible_);
}

NOTIFYICONDATAW TwTrayIcon::NotifyData() const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = MessageWindow();
  d.uID = kTrayIconId;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = WM_TRAY_CALLBACK;
  d.hIcon = icon_->Handle();
  // NIF_TIP is set even when the hint is empty or ShowHint is off, so the zeroed szTip clears any
  // tip shown before.
  if (!hint_.empty() && showHint_) {
    // szTip holds 128 wide characters: a 200-character hint is cut to 127, followed by the
    // terminator.
    const std::size_t n = std::min<std::size_t>(hint_.size(), 127);
    std::copy_n(hint_.c_str(), n, d.szTip);
    d.szTip[n] = 0;
  }
  return d;
}

bool TwTrayIcon::Notify(DWORD action) {
  // Before the utility window exists or after it is reset, the shell is not called and false is
  // returned.
  if (!window_) return false;
  NOTIFYICONDATAW d = NotifyData();
  return ::Shell_NotifyIconW(action, &d) != FALSE;
}
bool TwTrayIcon::AddIcon() {
  // The flag is set whatever the shell answers.
  iconVisible_ = true;
  return Notify(NIM_ADD);
}
bool TwTrayIcon::DeleteIcon() {
  iconVisible_ = false;
  return Notify(NIM_DELETE);
}
bool TwTrayIcon::ModifyIcon() { return Notify(NIM_MODIFY); }

void TwTrayIcon::Click() {
  if (OnClick) OnClick(this);
}
void TwTrayIcon::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TwTrayIcon::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, b, s, x, y);
}
void TwTrayIcon::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, b, s, x, y);
}
void TwTrayIcon::MouseMove(TShiftState s, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, s, x, y);
}
void TwTrayIcon::Minimize() {
  HideMainForm();
  SetIconVisible(true);
}

void TwTrayIcon::WindowMessage(TMessage& m) {
  // Messages other than the icon callback get default processing on the utility window.
  if (m.Msg != WM_TRAY_CALLBACK) {
    m.Result = ::DefWindowProcW(MessageWindow(), m.Msg, m.WParam, m.LParam);
    return;
  }
  // The key states are read when the callback arrives; a negative GetAsyncKeyState means the high
  // bit is set, that is, the key is down.
  TShiftState shift = 0;
  if (::GetAsyncKeyState(VK_SHIFT) < 0) shift |= ssShift;
  if (::GetAsyncKeyState(VK_MENU) < 0) shift |= ssAlt;
  if (::GetAsyncKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
  // The callback carries no position, so screen coordinates come from the cursor.
  POINT p{};
  ::GetCursorPos(&p);
  // For this callback, LParam holds the mouse message that happened over the icon.
  switch (static_cast<UINT>(m.LParam)) {
    case WM_MOUSEMOVE:
      MouseMove(shift, p.x, p.y);
      break;
    case WM_LBUTTONDOWN:
      MouseDown(TMouseButton::mbLeft, shift | ssLeft, p.x, p.y);
      // Pairs the down with the next up, so Click fires only for a left button that was pressed
      // over the icon.
      leftPressed_ = true;
      if (leftPopup_) PopupAtCursor();
      break;
    case WM_LBUTTONUP:
      if (leftPressed_) {
        leftPressed_ = false;
        Click();
      }
      MouseUp(TMouseButton::mbLeft, shift | ssLeft, p.x, p.y);
      break;
    case WM_LBUTTONDBLCLK:
      DblClick();
      // Double-clicking runs the menu's default item, but only for an auto-popup menu not opened
      // by the left button. The search runs from the last item, so the last item marked Default is
      // the one clicked.
      if (popupMenu_ && popupMenu_->AutoPopup() && !leftPopup_) {
        TMenuItem* items = popupMenu_->Items();
        for (int i = items->Count() - 1; i >= 0; --i) {
          if (items->Items(i)->Default()) {
            items->Items(i)->Click();
            break;
          }
        }
      }
      break;
    case WM_RBUTTONDOWN:
      MouseDown(TMouseButton::mbRight, shift | ssRight, p.x, p.y);
      PopupAtCursor();
      break;
    case WM_RBUTTONUP:
      MouseUp(TMouseButton::mbRight, shift | ssRight, p.x, p.y);
      break;
    case WM_MBUTTONDOWN:
      MouseDown(TMouseButton::mbMiddle, shift | ssMiddle, p.x, p.y);
      break;
    case WM_MBUTTONUP:
      MouseUp(TMouseButton::mbMiddle, shift | ssMiddle, p.x, p.y);
      break;
    default:
      break;
  }
}

void TwTrayIcon::PopupAtCursor() {
  if (!popupMenu_ || !popupMenu_->AutoPopup()) return;
  POINT p{};
  ::GetCursorPos(&p);
  TWinControl* owner = OwnerWindow();
  // The owner becomes foreground before the menu and gets a WM_NULL after it, so that the menu
  // closes when the user clicks elsewhere.
  if (owner) ::SetForegroundWindow(owner->Handle());
  // Tells the menu's handlers that the tray icon opened it.
  popupMenu_->SetPopupComponent(this);
  popupMenu_->Popup(p.x, p.y);
  if (owner && owner->HandleAllocated()) ::PostMessageW(owner->HandleIfAllocated(), WM_NULL, 0, 0);
}

void TwTrayIcon::ShowMainForm() {
  TCustomForm* main = Application()->MainForm();
  if (!main) return;
  ::ShowWindow(Application()->Handle(), SW_RESTORE);
  main->SetVisible(true);
  Application()->BringToFront();
  HWND h = main->Handle();
  ::SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (OnShowMainForm) OnShowMainForm(this);
}

void TwTrayIcon::HideMainForm() {
  TCustomForm* main = Application()->MainForm();
  if (!main) return;
  main->SetVisible(false);
  ::ShowWindow(Application()->Handle(), SW_HIDE);
  if (OnHideMainForm) OnHideMainForm(this);
}

bool TwTrayIcon::AppWindowHook(TMessage& m) {
  if (m.Msg == WM_SIZE && m.WParam == SIZE_MINIMIZED && minimizeToTray_) {
    Minimize();
  } else if (m.Msg == WM_WINDOWPOSCHANGED && firstPositionChange_ && Application()->MainForm()) {
    if (Application()->MainForm()->FormStyle() == TFormStyle::fsMDIForm && startMinimized_)
      ::ShowWindow(Application()->Handle(), SW_HIDE);
    firstPositionChange_ = false;
  } else if (m.Msg == taskbarCreated_ && iconVisible_) {
    AddIcon();
  }
  // Each case returns false, so the hook never stops the message.
  return false;  // the application window's own handling follows
}

void TwTrayIcon::OwnerWindowProc(TMessage& m) {
  // On activation, focus goes back to the active control unless the window losing activation,
  // given in LParam, is that control's parent, or the control itself when it has none.
  if (m.Msg == WM_ACTIVATE && (LOWORD(m.WParam) == WA_ACTIVE || LOWORD(m.WParam) == WA_CLICKACTIVE)) {
    if (TWinControl* active = Screen()->ActiveControl()) {
      TWinControl* parent = active->Parent() ? active->Parent() : active;
      HWND deactivated = reinterpret_cast<HWND>(m.LParam);
      if (!parent->HandleAllocated() || deactivated != parent->HandleIfAllocated()) {
        if (active->CanFocus()) active->SetFocus();
      }
    }
  } else if (m.Msg == WM_SHOWWINDOW && m.WParam == 1 && m.LParam == 0) {
    HWND app = Application()->Handle();
    ::ShowWindow(app, SW_RESTORE);
    ::SetForegroundWindow(app);
    if (hookedOwner_ && hookedOwner_->HandleAllocated()) ::SetForegroundWindow(hookedOwner_->HandleIfAllocated());
  }
  // The saved procedure runs after every message, including the two handled above.
  if (ownerOldProc_) ownerOldProc_(m);
}

}  // namespace kivo
