// Helpers for the GUI layer's tests: message pumping with a time-out, user-like mouse input by
// messages, window look-ups, and window pixels read back from the window's own surface.
#pragma once

#include <windows.h>
#include <dlgs.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Forms.h"
#include "Handles.h"
#include "TestSupport.h"

namespace kivo::test {

// Runs the application's messages until done() or the time-out; answers done().
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000) {
  DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > timeoutMs) return false;
    MSG msg;
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    } else {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  return true;
}
// The same through the application's own message loop, where typed keys reach the controls as in
// a running program (dialog keys to the form, the rest to the focused control).
inline bool AppPumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000) {
  DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > timeoutMs) return false;
    Application()->ProcessMessages();
    if (!done()) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}
inline void PumpFor(DWORD ms) {
  DWORD start = ::GetTickCount();
  PumpUntil([&] { return ::GetTickCount() - start >= ms; }, ms + 1000);
}

// A left click at a client point of a window, as the mouse would send it.
inline void ClickAt(HWND wnd, int x, int y) {
  LPARAM pos = MAKELPARAM(x, y);
  ::SendMessageW(wnd, WM_MOUSEMOVE, 0, pos);
  ::SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, pos);
  ::SendMessageW(wnd, WM_LBUTTONUP, 0, pos);
}

// Real mouse input at a screen point: a move there, with the button flags given (0 for a move alone).
inline void MouseInput(int x, int y, DWORD buttonFlags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = (x * 65535 + ::GetSystemMetrics(SM_CXSCREEN) / 2) / (::GetSystemMetrics(SM_CXSCREEN) - 1);
  in.mi.dy = (y * 65535 + ::GetSystemMetrics(SM_CYSCREEN) / 2) / (::GetSystemMetrics(SM_CYSCREEN) - 1);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttonFlags;
  ::SendInput(1, &in, sizeof(in));
}

inline std::wstring ClassOf(HWND wnd) {
  wchar_t buf[256];
  int n = ::GetClassNameW(wnd, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}
inline std::wstring TextOf(HWND wnd) {
  wchar_t buf[1024];
  int n = ::GetWindowTextW(wnd, buf, 1024);
  return std::wstring(buf, n > 0 ? n : 0);
}

namespace detail {
inline BOOL CALLBACK CollectChild(HWND c, LPARAM l) {
  reinterpret_cast<std::vector<HWND>*>(l)->push_back(c);
  return TRUE;
}
inline BOOL CALLBACK CollectTop(HWND w, LPARAM l) {
  reinterpret_cast<std::vector<HWND>*>(l)->push_back(w);
  ::EnumChildWindows(w, CollectChild, l);
  return TRUE;
}
struct FindCtx {
  const wchar_t* cls;
  HWND found;
};
inline BOOL CALLBACK FindVisible(HWND w, LPARAM l) {
  auto* c = reinterpret_cast<FindCtx*>(l);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w) && ClassOf(w) == c->cls) {
    c->found = w;
    return FALSE;
  }
  return TRUE;
}
inline BOOL CALLBACK StaticText(HWND c, LPARAM l) {
  if (ClassOf(c) == L"Static" && !TextOf(c).empty()) *reinterpret_cast<std::wstring*>(l) += TextOf(c);
  return TRUE;
}
}  // namespace detail

// Every window of this thread, children included.
inline std::vector<HWND> ThreadWindows() {
  std::vector<HWND> all;
  ::EnumThreadWindows(::GetCurrentThreadId(), detail::CollectTop, reinterpret_cast<LPARAM>(&all));
  return all;
}
// Child windows of a window, at any depth.
inline std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> all;
  ::EnumChildWindows(parent, detail::CollectChild, reinterpret_cast<LPARAM>(&all));
  return all;
}

// The first visible top-level window of a class (any thread of this process), or nullptr.
inline HWND FindVisibleTopLevel(const wchar_t* cls) {
  detail::FindCtx ctx{cls, nullptr};
  ::EnumWindows(detail::FindVisible, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

// The visible system dialog ("#32770") of this process.
inline HWND SystemDialog() { return FindVisibleTopLevel(L"#32770"); }

namespace detail {
inline std::function<bool()> gStep;
inline int gStepTries = 0;
inline UINT_PTR gStepTimer = 0;
inline BOOL CALLBACK CloseModal(HWND w, LPARAM l) {
  // the window a modal loop runs for: shown and enabled (the others of the thread are disabled)
  if (::IsWindowVisible(w) && ::IsWindowEnabled(w)) {
    reinterpret_cast<std::vector<std::string>*>(l)->push_back(DescribeWindow(w));
    ::PostMessageW(w, WM_CLOSE, 0, 0);
  }
  return TRUE;
}
inline void CALLBACK RunStep(HWND, UINT, UINT_PTR id, DWORD) {
  // the step answers true once it is done; it is given up after about 10 s, and then the modal
  // window it was to answer is closed so that the test goes on and fails instead of hanging
  const bool done = gStep && gStep();
  if (done || ++gStepTries > 100) {
    ::KillTimer(nullptr, id);
    if (id == gStepTimer) gStepTimer = 0;
    gStep = nullptr;
    if (!done) {
      std::vector<std::string> closed;
      ::EnumThreadWindows(::GetCurrentThreadId(), CloseModal, reinterpret_cast<LPARAM>(&closed));
      std::string list;
      for (const auto& c : closed) list += (list.empty() ? "" : "; ") + c;
      ADD_FAILURE() << "a step of the test did not end in 10 s; closed: " << (list.empty() ? "no window" : list);
    }
  }
}
inline BOOL CALLBACK CancelDialog(HWND w, LPARAM l) {
  wchar_t cls[16] = {};
  ::GetClassNameW(w, cls, 16);
  if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(w)) {
    ::PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
    *reinterpret_cast<bool*>(l) = true;
  }
  return TRUE;
}
inline BOOL CALLBACK FindYesBox(HWND w, LPARAM l) {
  wchar_t cls[16] = {};
  ::GetClassNameW(w, cls, 16);
  HWND yes = ::GetDlgItem(w, IDYES);
  if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(w) && yes && ::IsWindowVisible(yes)) {
    *reinterpret_cast<HWND*>(l) = w;
    return FALSE;
  }
  return TRUE;
}
}  // namespace detail

// Runs a step from a thread timer while a modal loop (a system dialog) runs on this thread, every
// 100 ms until it answers true; a new step replaces the one before.
inline void StepSoon(std::function<bool()> step) {
  if (detail::gStepTimer) ::KillTimer(nullptr, detail::gStepTimer);
  detail::gStep = std::move(step);
  detail::gStepTries = 0;
  detail::gStepTimer = ::SetTimer(nullptr, 0, 100, detail::RunStep);
}

// Answers the next file dialog with a name typed into its name field and OK, and "yes" to the
// question whether to replace a file of that name when it comes. A dialog still open 3 s later
// (the name was refused) is cancelled with the box it shows, so that the test goes on.
inline void AnswerFileDialogSoon(const std::wstring& name) {
  DWORD answeredAt = 0;
  StepSoon([name, answeredAt]() mutable {
    if (!answeredAt) {
      HWND dlg = SystemDialog();
      if (!dlg) return false;
      HWND field = ::GetDlgItem(dlg, cmb13);  // the name combo box
      if (!field) field = ::GetDlgItem(dlg, edt1);  // or edit
      if (!field) return false;
      ::SetWindowTextW(field, name.c_str());
      ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dlg, IDOK)));
      answeredAt = ::GetTickCount() | 1;
      return false;
    }
    HWND box = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), detail::FindYesBox, reinterpret_cast<LPARAM>(&box));
    if (box) {
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, IDYES)));
      return true;
    }
    if (::GetTickCount() - answeredAt < 3000) return false;
    bool open = false;
    ::EnumThreadWindows(::GetCurrentThreadId(), detail::CancelDialog, reinterpret_cast<LPARAM>(&open));
    return !open;
  });
}

// The text of the static control inside a message box (its message).
inline std::wstring MessageBoxText(HWND box) {
  std::wstring text;
  ::EnumChildWindows(box, detail::StaticText, reinterpret_cast<LPARAM>(&text));
  return text;
}

// Closes the first visible message box that appears (on another thread, since the box runs its
// own modal loop on the GUI thread) and reports its text and caption.
class TBoxCloser {
 public:
  explicit TBoxCloser(DWORD timeoutMs) {
    thread_ = std::thread([this, timeoutMs] {
      DWORD start = ::GetTickCount();
      while (::GetTickCount() - start < timeoutMs) {
        if (HWND box = FindVisibleTopLevel(L"#32770")) {
          ::Sleep(50);
          text_ = MessageBoxText(box);
          caption_ = TextOf(box);
          ::PostMessageW(box, WM_COMMAND, IDOK, 0);
          found_ = true;
          return;
        }
        ::Sleep(20);
      }
    });
  }
  ~TBoxCloser() {
    if (thread_.joinable()) thread_.join();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Found() const { return found_; }
  const std::wstring& Text() const { return text_; }
  const std::wstring& Caption() const { return caption_; }

 private:
  std::thread thread_;
  std::atomic<bool> found_{false};
  std::wstring text_, caption_;
};

// Kernel handles of the process: every handle value that answers GetHandleInformation.
inline int CountKernelHandles() {
  int n = 0;
  for (uintptr_t v = 4; v < 0x10000; v += 4) {
    DWORD flags;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
  }
  return n;
}

// A measure of the GDI objects alive: GDI handles come from one table that reuses freed entries
// before it grows, so the highest entry index of a large batch of new objects rises by exactly the
// number of objects that stayed alive since the last measure. (The platform's own counter,
// GetGuiResources, answers 0 here.)
inline int GdiHighWater() {
  const int kBatch = 3000;
  std::vector<HBRUSH> batch;
  int highest = 0;
  for (int i = 0; i < kBatch; ++i) {
    HBRUSH b = ::CreateSolidBrush(RGB(i & 0xFF, 1, 2));
    if (!b) break;
    batch.push_back(b);
    int index = static_cast<int>(reinterpret_cast<uintptr_t>(b) & 0xFFFF);
    if (index > highest) highest = index;
  }
  for (HBRUSH b : batch) ::DeleteObject(b);
  return highest;
}

// The window as it is now (its own surface, whatever covers it on the screen), window coordinates.
// A window whose picture cannot be taken fails the test, with why.
class TWindowShot {
 public:
  explicit TWindowShot(HWND wnd) {
    RECT r{};
    ::GetWindowRect(wnd, &r);
    w_ = r.right - r.left;
    h_ = r.bottom - r.top;
    HDC wdc = ::IsWindow(wnd) ? ::GetWindowDC(wnd) : nullptr;
    if (!wdc) {
      why_ = "no picture of " + DescribeWindow(wnd) + ": no window DC (error " + std::to_string(::GetLastError()) + ")";
      ADD_FAILURE() << why_;
      return;
    }
    mem_.Reset(::CreateCompatibleDC(wdc));
    bmp_.Reset(::CreateCompatibleBitmap(wdc, std::max(w_, 1), std::max(h_, 1)));
    HGDIOBJ old = ::SelectObject(mem_.Get(), bmp_.Get());
    if (w_ > 0 && h_ > 0 && !::BitBlt(mem_.Get(), 0, 0, w_, h_, wdc, 0, 0, SRCCOPY)) {
      why_ = "no picture of " + DescribeWindow(wnd) + ": BitBlt from its DC failed (error " +
             std::to_string(::GetLastError()) + ")";
      ADD_FAILURE() << why_;
    }
    ::SelectObject(mem_.Get(), old);
    ::ReleaseDC(wnd, wdc);
    ::SelectObject(mem_.Get(), bmp_.Get());
  }
  COLORREF At(int x, int y) const { return ::GetPixel(mem_.Get(), x, y); }
  int Width() const { return w_; }
  int Height() const { return h_; }
  // Why there is no picture ("" when there is one).
  const std::string& Why() const { return why_; }
  // Number of pixels of a colour in a rectangle.
  int Count(const RECT& r, COLORREF c) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (At(x, y) == c) ++n;
    return n;
  }

 private:
  int w_ = 0, h_ = 0;
  std::string why_;
  TBitmapOwner bmp_;  // outlives the DC it is selected into
  TMemDCOwner mem_;
};

}  // namespace kivo::test
