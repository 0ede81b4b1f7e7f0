/*
 * Supports tests that run KivoApp from a private copy of its program folder and drive it from
 * outside. TProgramFolder copies the staged files to a temp folder, and TKivoAppRun starts the
 * program there. TKivoAppRun then finds the program's windows by enumerating windows by process
 * id, class and caption, and drives them with posted or sent messages. Real pointer input goes
 * through SendInput or xdotool on the display. TFrameViewer asks a separate client process to save
 * frames as .bmp files and reads their pixel rows back. Screenshots come from the windows' X
 * windows and are judged by counting pixels that differ from the commonest colour. WaitMainWindow
 * must succeed before Main() has a window to work from.
 */
#include "KivoAppFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace kivo::test {

namespace {
// Reads the whole file in one ReadFile call; the share flags let it read a file another process
// still holds open. An open or read failure answers an empty vector.
std::vector<BYTE> ReadAll(const std::wstring& file) {
  std::vector<BYTE> all;
  TFileOwner f(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return all;
  LARGE_INTEGER size{};
  ::GetFileSizeEx(f.Get(), &size);
  // If GetFileSizeEx fails, size stays zero and the answer is empty.
  all.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  if (!all.empty() && !::ReadFile(f.Get(), all.data(), static_cast<DWORD>(all.size()), &got, nullptr)) got = 0;
  // Keeps only the bytes actually read, so a short read yields a shorter vector.
  all.resize(got);
  return all;
}

// GetTempPathW's answer ends in a backslash, so callers append names to it directly; n is its
// length without the terminator.
std::wstring TempRoot() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetTempPathW(MAX_PATH, buf);
  return std::wstring(buf, n);
}

// Both paths must end in a backslash. Existing target files are overwritten, because FALSE means
// do not fail if the file exists. A missing source leaves only the created target folder.
void CopyTree(const std::wstring& from, const std::wstring& to) {
  ::CreateDirectoryW(to.c_str(), nullptr);
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((from + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = fd.cFileName;
    // Skipping these entries keeps the recursion from walking into the folder itself or its
    // parent.
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) CopyTree(from + name + L"\\", to + name + L"\\");
    else ::CopyFileW((from + name).c_str(), (to + name).c_str(), FALSE);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
}

// Filter for EnumTop: an empty cls matches any class, and an absent text matches any caption,
// while an empty text matches only an empty caption.
struct TEnumCtx {
  DWORD pid;
  std::wstring cls;
  std::optional<std::wstring> text;
  std::vector<HWND> found;
};
// Returns TRUE every time so that enumeration goes on and every match is collected, in the order
// EnumWindows gives.
BOOL CALLBACK EnumTop(HWND w, LPARAM l) {
  auto* c = reinterpret_cast<TEnumCtx*>(l);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  if (pid == c->pid && (c->cls.empty() || ClassOfWindow(w) == c->cls) && (!c->text || TextOfWindow(w) == *c->text)) c->found.push_back(w);
  return TRUE;
}

// Filter for EnumChild: cls must match exactly, while an empty text or parentCls matches anything.
struct TChildSearch {
  std::wstring cls, text, parentCls;
  std::vector<HWND> found;
};
// EnumChildWindows visits all descendants, not only direct children; parentCls narrows a match to
// controls whose immediate parent has that class.
BOOL CALLBACK EnumChild(HWND w, LPARAM l) {
  auto* f = reinterpret_cast<TChildSearch*>(l);
  if (ClassOfWindow(w) == f->cls && (f->text.empty() || TextOfWindow(w) == f->text) &&
      (f->parentCls.empty() || ClassOfWindow(::GetParent(w)) == f->parentCls))
    f->found.push_back(w);
  return TRUE;
}
// Used by BoxText to join the text of each descendant with " | ".
BOOL CALLBACK AppendText(HWND w, LPARAM l) {
  *reinterpret_cast<std::wstring*>(l) += TextOfWindow(w) + L" | ";
  return TRUE;
}
}  // namespace

// The trailing backslash is what CopyTree and the folder's path building need.
std::wstring StagedProgramDir() { return ModuleDir() + L"program\\"; }

// Turns the build's forward-slash host path into a path on drive Z:, so "/b/x86/tests" becomes
// "Z:\b\x86\tests".
std::wstring OtherArchDir() {
  // a host path of the build: drive Z: is the host's root
  const std::string host = KIVO_OTHER_ARCH_TESTS;
  std::wstring dir = L"Z:" + std::wstring(host.begin(), host.end());
  for (auto& c : dir)
    if (c == L'/') c = L'\\';
  return dir;
}

// The path is unique per test process and per instance, e.g. "Kivo Program 1234-1\". The delete
// first clears anything left under that name by an earlier run with the same process id.
TProgramFolder::TProgramFolder(const std::wstring& stagedDir) {
  static int counter = 0;
  path_ = TempRoot() + L"Kivo Program " + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L"\\";
  DeleteTree(path_);
  CopyTree(stagedDir, path_);
}

// Removes the copy together with anything the test or the program added to it.
TProgramFolder::~TProgramFolder() { DeleteTree(path_); }

// Creates each parent folder in name before copying, so "a\b\c.dll" creates "a" and then "a\b".
// CreateDirectoryW failing on a folder that already exists does no harm, and an existing file is
// overwritten.
bool TProgramFolder::Put(const std::wstring& source, const std::wstring& name) {
  for (std::size_t i = name.find(L'\\'); i != std::wstring::npos; i = name.find(L'\\', i + 1))
    ::CreateDirectoryW((path_ + name.substr(0, i)).c_str(), nullptr);
  return ::CopyFileW(source.c_str(), File(name).c_str(), FALSE) != FALSE;
}

// CREATE_ALWAYS creates or truncates the file, and the answer is true only if every byte was
// written. Unlike Put, this creates no folders, so the parent must already exist.
bool TProgramFolder::Write(const std::wstring& name, const std::string& bytes) {
  TFileOwner f(::CreateFileW(File(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return f && ::WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// A failure, such as the file not existing, is ignored.
void TProgramFolder::Remove(const std::wstring& name) { ::DeleteFileW(File(name).c_str()); }

// Answers an empty string when GetClassNameW fails; names longer than 255 characters are cut.
std::wstring ClassOfWindow(HWND w) {
  wchar_t buf[256];
  int n = ::GetClassNameW(w, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}
// Empty for a window without a caption or on failure; text longer than 511 characters is cut.
std::wstring TextOfWindow(HWND w) {
  wchar_t buf[512];
  int n = ::GetWindowTextW(w, buf, 512);
  return std::wstring(buf, n > 0 ? n : 0);
}

// Only top-level windows are searched; child controls need ChildrenOf.
std::vector<HWND> WindowsOf(DWORD pid, const std::wstring& cls, const std::optional<std::wstring>& text) {
  TEnumCtx ctx{pid, cls, text, {}};
  ::EnumWindows(EnumTop, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}
// The first match in enumeration order, or nullptr when there is none.
HWND FindWindowOf(DWORD pid, const std::wstring& cls, const std::optional<std::wstring>& text) {
  auto all = WindowsOf(pid, cls, text);
  return all.empty() ? nullptr : all.front();
}

namespace {
// Terminates the whole process owning any standard dialog captioned "tolva", whatever process that
// is. It then goes on enumerating, so every such process is ended.
BOOL CALLBACK EndStubOfBox(HWND w, LPARAM) {
  if (ClassOfWindow(w) == L"#32770" && TextOfWindow(w) == L"tolva") {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (THandleOwner p{::OpenProcess(PROCESS_TERMINATE, FALSE, pid)}) ::TerminateProcess(p.Get(), 0);
  }
  return TRUE;
}
}  // namespace

// Scans every top-level window on the desktop, not just KivoApp's.
void EndUpdateStubDialogs() { ::EnumWindows(EndStubOfBox, 0); }

// Checks pred before the deadline, so pred runs at least once even with a zero timeout, and a pred
// that is already true returns at once. Between checks it sleeps 20 ms, so a 100 ms timeout gives
// about six checks.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs) {
  const double deadline = NowMs() + timeoutMs;
  while (!pred()) {
    if (NowMs() > deadline) return false;
    ::Sleep(20);
  }
  return true;
}

std::vector<HWND> ChildrenOf(HWND top, const std::wstring& cls, const std::wstring& text,
                             const std::wstring& parentCls) {
  TChildSearch f{cls, text, parentCls, {}};
  ::EnumChildWindows(top, EnumChild, reinterpret_cast<LPARAM>(&f));
  return f.found;
}
HWND ChildOf(HWND top, const std::wstring& cls, const std::wstring& text, const std::wstring& parentCls) {
  auto all = ChildrenOf(top, cls, text, parentCls);
  return all.empty() ? nullptr : all.front();
}

// Gives the caption, then each descendant's text, e.g. "Title: OK | Message | ", trailing
// separator included.
std::wstring BoxText(HWND box) {
  std::wstring text = TextOfWindow(box) + L": ";
  ::EnumChildWindows(box, AppendText, reinterpret_cast<LPARAM>(&text));
  return text;
}

// A combo answering CB_ERR to the count gives no items. An item whose length comes back as CB_ERR
// is recorded as an empty string, so indexes stay aligned.
std::vector<std::wstring> ComboItems(HWND combo) {
  std::vector<std::wstring> items;
  const LRESULT n = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT len = ::SendMessageW(combo, CB_GETLBTEXTLEN, i, 0);
    std::wstring s(len > 0 ? len : 0, L'\0');
    if (len > 0) ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(s.data()));
    items.push_back(s);
  }
  return items;
}
// Answers -1 (CB_ERR) when nothing is selected.
int ComboIndex(HWND combo) { return int(::SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
// Reads at most 1023 characters, leaving room in the buffer for the terminator.
std::wstring EditText(HWND edit) {
  wchar_t buf[1024];
  const LRESULT n = ::SendMessageW(edit, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf));
  return std::wstring(buf, n > 0 ? std::size_t(n) : 0);
}

// Asks the GUI thread that owns w which window has its focus, which works across processes, unlike
// GetFocus. A null w answers false.
bool HoldsFocus(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return w && ::GetGUIThreadInfo(::GetWindowThreadProcessId(w, nullptr), &info) && info.hwndFocus == w;
}

std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) {
    if (c < 128) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

// skin_ records whether kivoapp.skn is in the folder; OpenSettingsDialog then waits for the skin's
// frame. The program starts with the folder as its working directory. If the start fails, process_
// stays empty and Running() answers false.
TKivoAppRun::TKivoAppRun(const TProgramFolder& folder)
    : skin_(::GetFileAttributesW(folder.File(L"kivoapp.skn").c_str()) != INVALID_FILE_ATTRIBUTES) {
  PROCESS_INFORMATION pi{};
  if (StartProcess(folder.Exe(), L"\"" + folder.Exe() + L"\"", pi, nullptr, false, 0, folder.Path().c_str())) {
    process_.Reset(pi.hProcess);
    ::CloseHandle(pi.hThread);
    pid_ = pi.dwProcessId;
  }
}

// Terminates only a process that is still running; one that has ended, or never started, is left
// alone.
TKivoAppRun::~TKivoAppRun() {
  if (Running()) Kill();
}

// A zero-time wait: false once the process has ended or if it never started.
bool TKivoAppRun::Running() const {
  return process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

// nullopt on timeout or without a process; otherwise the process's exit code.
std::optional<DWORD> TKivoAppRun::WaitExit(DWORD timeoutMs) {
  if (!process_ || ::WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.Get(), &code);
  return code;
}

// Matches only a TKVMainForm whose caption is exactly "YelkKivo".
HWND TKivoAppRun::MainWindow() const { return FindWindowOf(pid_, L"TKVMainForm", std::wstring(L"YelkKivo")); }

// Stops waiting early if the process ends. A window found is cached in main_, which the
// Main()-based helpers rely on.
HWND TKivoAppRun::WaitMainWindow(DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = MainWindow()) != nullptr || !Running(); }, timeoutMs);
  if (found) main_ = found;
  return found;
}

// Allows a further 15 s for the window to become visible after it exists.
HWND TKivoAppRun::WaitMainWindowShown() {
  HWND main = WaitMainWindow();
  if (!main || !WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }, 15000)) return nullptr;
  return main;
}

// Descends from the main window into the deepest visible child under the point, mapping the point
// into each child's client coordinates on the way. ChildWindowFromPointEx answers w itself when no
// child is there, which ends the loop.
HWND TKivoAppRun::ChildAt(int clientX, int clientY) const {
  HWND w = Main();
  POINT p{clientX, clientY};
  for (;;) {
    HWND c = ::ChildWindowFromPointEx(w, p, CWP_SKIPINVISIBLE);
    if (!c || c == w) return w;
    ::MapWindowPoints(w, c, &p, 1);
    w = c;
  }
}

// Sent synchronously in client coordinates of wnd; no real input is made, so the real cursor does
// not move.
void TKivoAppRun::ClickAt(HWND wnd, int x, int y) {
  const LPARAM pos = MAKELPARAM(x, y);
  ::SendMessageW(wnd, WM_MOUSEMOVE, 0, pos);
  ::SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, pos);
  ::SendMessageW(wnd, WM_LBUTTONUP, 0, pos);
}

// The point is given in main-window client coordinates and converted to the target's own before
// the click.
void TKivoAppRun::ClickMainAt(int clientX, int clientY) const {
  HWND target = ChildAt(clientX, clientY);
  POINT p{clientX, clientY};
  ::MapWindowPoints(Main(), target, &p, 1);
  ClickAt(target, p.x, p.y);
}

// CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE a user's choice would cause is
// posted as well.
void TKivoAppRun::ChooseItem(HWND combo, int index) {
  ::SendMessageW(combo, CB_SETCURSEL, index, 0);
  ::PostMessageW(::GetParent(combo), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

// why may be null. The probe at main client (270, 255) must land on a TPanel. The click is posted
// rather than sent, so this thread does not wait on the program's click handler.
HWND TKivoAppRun::OpenSettingsDialog(std::string* why) const {
  std::string unused;
  if (!why) why = &unused;
  // the settings button at x 258 of the tool bar (main client y 240)
  HWND toolBar = ChildAt(270, 255);
  if (ClassOfWindow(toolBar) != L"TPanel") {
    *why = "no tool bar under the settings button: " + Narrow(ClassOfWindow(toolBar));
    return nullptr;
  }
  ::PostMessageW(toolBar, WM_MOUSEMOVE, 0, MAKELPARAM(270, 15));
  ::PostMessageW(toolBar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(270, 15));
  ::PostMessageW(toolBar, WM_LBUTTONUP, 0, MAKELPARAM(270, 15));
  // Takes the last visible TKVSysConfigForm of the process, or nullptr after 10 s.
  HWND dlg = WaitShown(L"TKVSysConfigForm", 10000);
  if (!dlg) {
    *why = "no settings dialog shown in 10 s";
    return nullptr;
  }
  // With a skin, the dialog counts as open only once it has a window region; the failure text
  // reports the same slackened wait in whole seconds.
  if (skin_ && !WaitUntil([&] { return SkinFramed(dlg); }, Slackened(10000))) {
    *why = "the settings dialog did not get the skin's frame in " + std::to_string(Slackened(10000) / 1000) +
           " s: " + DescribeWindow(dlg);
    return nullptr;
  }
  return dlg;
}

// GetWindowRgn answers NULLREGION or ERROR for a window without a region, so only a real region
// counts as framed.
bool SkinFramed(HWND w) {
  TRgnOwner region(::CreateRectRgn(0, 0, 0, 0));
  const int kind = ::GetWindowRgn(w, region.Get());
  return kind == SIMPLEREGION || kind == COMPLEXREGION;
}

// TColorProcForm is looked for as a child of the main window, not as a top-level window. The
// answer is nullptr if it does not appear within 10 s.
HWND TKivoAppRun::OpenColourEffect() const {
  // the effect button at x 289 of the tool bar
  ClickMainAt(300, 255);
  HWND form = nullptr;
  WaitUntil([&] { return (form = ChildOf(Main(), L"TColorProcForm")) != nullptr; },
            10000);
  return form;
}

// Both clicks are posted, so the program handles flip before enable. The answer is the enable box,
// or nullptr if the form or either box is missing.
HWND TKivoAppRun::FlipWithColourEffect() const {
  HWND form = OpenColourEffect();
  HWND enable = form ? ChildOf(form, L"TCheckBox", L"启用") : nullptr;
  HWND flip = form ? ChildOf(form, L"TCheckBox", L"图像翻转") : nullptr;
  if (!enable || !flip) return nullptr;
  ::PostMessageW(flip, BM_CLICK, 0, 0);
  ::PostMessageW(enable, BM_CLICK, 0, 0);
  return enable;
}

HWND TKivoAppRun::TrayWindow() const { return FindWindowOf(pid_, L"TPUtilWindow", std::wstring(L"TwTrayIcon")); }

// Posts the tray callback message with the mouse message in lParam, as the shell's notification
// would deliver it.
void TKivoAppRun::Tray(UINT mouseMessage) const {
  ::PostMessageW(TrayWindow(), kTrayCallback, 0, static_cast<LPARAM>(mouseMessage));
}

// The first visible window of the class in enumeration order, or nullptr on timeout.
HWND TKivoAppRun::WaitMessageBox(const std::wstring& cls, DWORD timeoutMs) const {
  HWND box = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : WindowsOf(pid_, cls))
          if (::IsWindowVisible(w)) return (box = w) != nullptr;
        return false;
      },
      timeoutMs);
  return box;
}

// Collects both standard dialogs and TMessageForm windows, visible or not.
std::vector<std::wstring> TKivoAppRun::MessageBoxTexts() const {
  std::vector<std::wstring> texts;
  for (const wchar_t* cls : {L"#32770", L"TMessageForm"})
    for (HWND box : WindowsOf(pid_, cls)) texts.push_back(BoxText(box));
  return texts;
}

// Unlike WaitMessageBox, this keeps the last visible match in enumeration order.
HWND TKivoAppRun::WaitShown(const std::wstring& cls, DWORD timeoutMs) const {
  HWND shown = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : WindowsOf(pid_, cls))
          if (::IsWindowVisible(w)) shown = w;
        return shown != nullptr;
      },
      timeoutMs);
  return shown;
}

// Sends count - index Up presses. For index 2 of 3, one Up selects the last item; for index 0 of
// 3, three Ups go last, middle, first. The lParam 0xC0000001 marks each key-up as a release with a
// repeat count of 1.
bool TKivoAppRun::ChooseMenuItem(int index, int count) const {
  HWND menu = WaitPopupMenu();
  if (!menu) return false;
  // from no selection, Up selects the last item; then Up again moves to the wanted one
  for (int i = count - 1; i >= index; --i) {
    ::PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
    ::PostMessageW(menu, WM_KEYUP, VK_UP, 0xC0000001);
  }
  ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(menu, WM_KEYUP, VK_RETURN, 0xC0000001);
  return true;
}

// Ends the program through item 2 of the tray icon's three-item menu, retrying up to three times
// if no popup appears. It answers the exit code, or nullopt if the process is still running.
std::optional<DWORD> TKivoAppRun::Exit(DWORD timeoutMs) {
  if (!Running()) return WaitExit(0);
  // the icon exists once the main window has been created
  if (!WaitUntil([&] { return TrayWindow() != nullptr || !Running(); }, timeoutMs)) return std::nullopt;
  for (int attempt = 0; attempt < 3 && Running(); ++attempt) {
    Tray(WM_RBUTTONDOWN);
    if (ChooseMenuItem(2, 3)) return WaitExit(timeoutMs);
  }
  return WaitExit(0);
}

// Exit code 9; waits up to 10 s for the process to be gone.
void TKivoAppRun::Kill() {
  if (!process_) return;
  ::TerminateProcess(process_.Get(), 9);
  ::WaitForSingleObject(process_.Get(), 10000);
}

// The program is terminated after the logoff messages whatever it answered.
void TKivoAppRun::EndSession() {
  SendSessionEnd(ENDSESSION_LOGOFF);
  Kill();
}

// All windows get the query before any gets the end, from a list taken once, and WM_ENDSESSION
// carries TRUE. Each window has 30 s to reply; the result is false if a window that still exists
// fails to answer.
bool TKivoAppRun::SendSessionEnd(LPARAM reason) {
  const std::vector<HWND> windows = WindowsOf(pid_, L"");
  bool answered = true;
  for (UINT message : {WM_QUERYENDSESSION, WM_ENDSESSION}) {
    for (HWND w : windows) {
      DWORD_PTR answer = 0;
      // a window destroyed meanwhile (by the answers before) has nothing to answer
      if (!::SendMessageTimeoutW(w, message, message == WM_ENDSESSION, reason, SMTO_NORMAL, 30000, &answer))
        answered = answered && !::IsWindow(w);
    }
  }
  return answered;
}

// FAIL() returns from this function, so the second message appears only when the process is still
// running.
void TKivoAppTest::Launch() {
  app_ = std::make_unique<TKivoAppRun>(folder_);
  main_ = app_->WaitMainWindowShown();
  if (!main_) {
    if (const auto code = app_->WaitExit(0)) FAIL() << "KivoApp ended without a main window, exit code " << std::hex << *code;
    FAIL() << "KivoApp showed no main window";
  }
}

// A filled style list on the album page is taken as the sign that start-up has read the pages'
// settings.
void TKivoAppTest::WaitPagesLoaded() {
  ASSERT_NE(main_, nullptr);
  const HWND page = ChildOf(main_, L"TAlbumSource");
  ASSERT_NE(page, nullptr) << "KivoApp's main window has no album page";
  const auto combos = ChildrenOf(page, L"TComboBox");
  ASSERT_EQ(combos.size(), 1u) << "the album page's style list is not its one combo box";
  ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(combos.front(), CB_GETCOUNT, 0, 0) > 0; }, Slackened(15000)))
      << "KivoApp's start-up did not read its pages' settings (the album page's style list stayed empty)";
}

// Opens the audio recorder, minimises to the tray with a real click on the skin's caption button,
// then restores by double clicking the icon. It answers the recorder only if both steps worked.
HWND TKivoAppTest::RecorderBackFromTheTray() {
  ClickAudioRecorderButton();
  HWND recorder = nullptr;
  const bool shown = WaitUntil(
      [&] { return (recorder = FindWindowOf(app_->Pid(), L"TAudioRecForm")) && ::IsWindowVisible(recorder); }, 10000);
  EXPECT_TRUE(shown) << "录音 did not show the recorder";
  if (!shown) return nullptr;
  HWND appWindow = FindWindowOf(app_->Pid(), L"TApplication");
  // kivoapp.skn's caption: the minimise button 30 x 22 at 94 pixels from the window's right edge and
  // 4 from its top
  RECT r{};
  ::GetWindowRect(main_, &r);
  // The button's centre: 94 - 15 = 79 pixels left of the right edge and 4 + 11 = 15 below the top.
  RealClick(POINT{r.right - 94 + 15, r.top + 4 + 11});
  const bool inTray = WaitUntil(
      [&] { return !::IsWindowVisible(main_) && !::IsWindowVisible(recorder) && !::IsWindowVisible(appWindow); },
      15000);
  EXPECT_TRUE(inTray) << "the minimise box did not take the main window and the recorder to the tray";
  // Moves the pointer off the window so no hover effect is left behind before the restore.
  ParkRealCursor();
  app_->Tray(WM_LBUTTONDBLCLK);
  const bool back = WaitUntil([&] { return ::IsWindowVisible(main_) && ::IsWindowVisible(recorder); }, 10000);
  EXPECT_TRUE(back) << "the tray icon's double click did not bring the main window and the recorder back";
  return inTray && back ? recorder : nullptr;
}

// (78, 255) in main client coordinates is the middle of the 30 px button at x 63, 15 px into the
// tool bar.
void TKivoAppTest::ClickAudioRecorderButton() {
  // the tool bar's buttons on pnlToolBar (main client y 240), the audio recorder's the third
  POINT at{63 + 15, 240 + 15};
  ::ClientToScreen(main_, &at);
  RealClick(at);
  ParkRealCursor();
}

// Absolute input is scaled to 0..65535 across the primary screen, rounded. On a 1024-wide screen,
// x 1023 gives (67042305 + 512) / 1023 = 65535 and x 0 gives 0.
void RealMouse(POINT at, DWORD buttons) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
  in.mi.dx = (at.x * 65535 + w / 2) / (w - 1);
  in.mi.dy = (at.y * 65535 + h / 2) / (h - 1);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | buttons;
  ::SendInput(1, &in, sizeof(in));
}

void RealClick(POINT at) {
  RealMouse(at, 0);
  ::Sleep(200);  // the window under the pointer sees it there first (hover looks)
  RealMouse(at, MOUSEEVENTF_LEFTDOWN);
  RealMouse(at, MOUSEEVENTF_LEFTUP);
}

// Whether the second click makes a double click depends on gapMs against the system double-click
// time; 0 sends it at once.
void RealDoubleClick(POINT at, DWORD gapMs) {
  RealClick(at);
  if (gapMs) ::Sleep(gapMs);
  RealMouse(at, MOUSEEVENTF_LEFTDOWN);
  RealMouse(at, MOUSEEVENTF_LEFTUP);
}

// Two pixels in from the primary screen's bottom-right corner.
void ParkRealCursor() { ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 2, ::GetSystemMetrics(SM_CYSCREEN) - 2); }

namespace {

// xdotool with these arguments on the display: "" once it has ended with status 0, what it wrote in
// `output`; otherwise what went wrong.
std::string RunXdotool(const std::string& arguments, std::string* output = nullptr) {
  // The answer and output are whatever RunHostShell gives for the command line.
  return RunHostShell("/usr/bin/xdotool " + arguments, output);
}

// E.g. (10, 20) gives "mousemove 10 20".
std::string MoveTo(POINT at) { return "mousemove " + std::to_string(at.x) + " " + std::to_string(at.y); }

}  // namespace

// Move and actions go in one xdotool call, e.g. "mousemove 10 20 click 1".
std::string DisplayMouse(POINT at, const std::string& actions) {
  return RunXdotool(MoveTo(at) + (actions.empty() ? "" : " " + actions));
}

// True only when the X window under the moved pointer is top's own. The decimal id is read after
// "WINDOW=" in the --shell output; a missing X window or an xdotool failure answers false.
bool DisplayShowsAt(HWND top, POINT at) {
  const unsigned long own = XWindowOf(top);
  std::string location;
  if (!own || !RunXdotool(MoveTo(at) + " getmouselocation --shell", &location).empty()) return false;
  const std::size_t pos = location.find("WINDOW=");
  return pos != std::string::npos && std::strtoull(location.c_str() + pos + 7, nullptr, 10) == own;
}

// Sets the system-wide double-click time, saved and broadcast, for this object's lifetime; the
// destructor puts back the value read here.
TSystemDoubleClickTime::TSystemDoubleClickTime(UINT ms) : before_(::GetDoubleClickTime()) {
  ::SystemParametersInfoW(SPI_SETDOUBLECLICKTIME, ms, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}
TSystemDoubleClickTime::~TSystemDoubleClickTime() {
  ::SystemParametersInfoW(SPI_SETDOUBLECLICKTIME, before_, nullptr, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
}

// Walks top-level windows from the top of the z order. True if w comes before below; false if
// below comes first or neither is found.
bool LiesAbove(HWND w, HWND below) {
  for (HWND t = ::GetTopWindow(nullptr); t; t = ::GetWindow(t, GW_HWNDNEXT)) {
    if (t == w) return true;
    if (t == below) return false;
  }
  return false;
}

// The first visible window of the process whose window rectangle exactly equals the primary
// screen.
HWND FullScreenWindowOf(DWORD pid) {
  const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  for (HWND w : WindowsOf(pid, L"")) {
    RECT r{};
    if (::IsWindowVisible(w) && ::GetWindowRect(w, &r) && ::EqualRect(&r, &screen)) return w;
  }
  return nullptr;
}

// Any message box still open counts as a test failure, and the program must also end through its
// tray menu.
void TKivoAppTest::TearDown() {
  if (!app_) return;
  for (const std::wstring& box : app_->MessageBoxTexts()) ADD_FAILURE() << "KivoApp showed a message box: " << Narrow(box);
  EXPECT_TRUE(app_->Exit().has_value());
}

// The .bmp path is unique per test process and per instance.
TFrameViewer::TFrameViewer(const std::wstring& clientExe) : child_(clientExe) {
  static int counter = 0;
  wchar_t buf[MAX_PATH];
  ::GetTempPathW(MAX_PATH, buf);
  file_ = std::wstring(buf) + L"kivo-frame-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L".bmp";
}

// Answers -1 when the client's reply is not a number.
long TFrameViewer::Count() {
  const std::string r = child_.Call("count");
  try {
    return std::stol(r);
  } catch (...) {
    return -1;
  }
}

std::vector<BYTE> TFrameViewer::Frame() { return Fetch("save"); }

// Answers no pictures when the count reply is not a number; otherwise each kept picture is fetched
// by index, an empty one where a fetch fails.
std::vector<std::vector<BYTE>> TFrameViewer::Pictures() {
  std::vector<std::vector<BYTE>> pictures;
  long n = 0;
  try {
    n = std::stol(child_.Call("pictures"));
  } catch (...) {
    return pictures;
  }
  for (long k = 0; k < n; ++k) pictures.push_back(Fetch("savepicture " + std::to_string(k)));
  return pictures;
}

// The path is narrowed character by character, so only an ASCII temp path reaches the client
// intact. The reply must begin with "ok". The file is read, deleted and stripped of its two
// headers, leaving the bottom-up pixel rows.
std::vector<BYTE> TFrameViewer::Fetch(const std::string& command) {
  std::string path(file_.begin(), file_.end());
  if (child_.Call(command + " " + path).rfind("ok", 0) != 0) return {};
  std::vector<BYTE> all = ReadAll(file_);
  ::DeleteFileW(file_.c_str());
  const std::size_t header = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  if (all.size() < header) return {};
  return std::vector<BYTE>(all.begin() + header, all.end());
}

TPatternReading TFrameViewer::Reading() {
  const std::vector<BYTE> frame = Frame();
  // Only a full 320 x 240 x 3 = 230400-byte frame is read; anything else gives a default reading.
  if (frame.size() != std::size_t(320) * 240 * 3) return {};
  return ReadPattern(frame.data(), 320, 240);
}

// Each poll has the client save a frame and reads the file back.
bool TFrameViewer::WaitForFrame(const std::vector<BYTE>& expected, DWORD timeoutMs) {
  return WaitUntil([&] { return Frame() == expected; }, timeoutMs);
}

// Fits a 24-bit uncompressed .bmp into a bottom-up 320 x 240 frame, cropping larger pictures and
// leaving uncovered pixels white. A file under 54 bytes gives an all-white frame, but any other
// format gives an empty vector.
std::vector<BYTE> IdleFrameFromBmp(const std::wstring& bmpFile) {
  std::vector<BYTE> all = ReadAll(bmpFile);
  const int w = 320, h = 240;
  std::vector<BYTE> frame(FrameBytes(w, h), 0xFF);
  if (all.size() < 54) return frame;
  BITMAPFILEHEADER fh;
  BITMAPINFOHEADER ih;
  std::memcpy(&fh, all.data(), sizeof(fh));
  std::memcpy(&ih, all.data() + sizeof(fh), sizeof(ih));
  if (ih.biBitCount != 24 || ih.biCompression != BI_RGB) return {};
  const int pw = ih.biWidth, ph = ih.biHeight < 0 ? -ih.biHeight : ih.biHeight;
  const std::size_t stride = FrameStride(pw);
  for (int y = 0; y < ph && y < h; ++y) {
    // row y from the top of the picture lands on row y from the top of the frame
    const int srcRow = ih.biHeight > 0 ? ph - 1 - y : y;
    // The frame is bottom-up too, so top row y goes to row 239 - y.
    const int dstRow = h - 1 - y;
    const BYTE* src = all.data() + fh.bfOffBits + stride * srcRow;
    // Stops at a row that would run past the end of the file.
    if (src + std::min(pw, w) * 3 > all.data() + all.size()) break;
    std::memcpy(frame.data() + FrameStride(w) * dstRow, src, std::min(pw, w) * 3);
  }
  return frame;
}

// A missing key or section answers an empty string, the same as an empty value; values are cut at
// 1023 characters.
std::wstring IniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  wchar_t buf[1024];
  DWORD n = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), L"\x01", buf, 1024, file.c_str());
  std::wstring v(buf, n);
  return v == L"\x01" ? std::wstring() : v;
}

// Takes the window's X picture and records where the client area's origin lies within it. A
// picture whose size differs from the window rectangle is dropped, and Why gives the reason.
TShot ShotOf(HWND w) {
  TShot s;
  s.Window = DescribeWindow(w);
  const unsigned long xid = XWindowOf(w);
  if (!xid) {
    s.Why = "no picture of " + s.Window + ": it has no X window";
    return s;
  }
  s.Image = ReadXImage(xid, s.Why);
  RECT r{};
  ::GetWindowRect(w, &r);
  POINT origin{0, 0};
  ::ClientToScreen(w, &origin);
  s.Client = {origin.x - r.left, origin.y - r.top};
  if (!s.Image.Empty() && (s.Image.Width != r.right - r.left || s.Image.Height != r.bottom - r.top)) {
    s.Why = "the picture is " + std::to_string(s.Image.Width) + " x " + std::to_string(s.Image.Height) + ", " +
            DescribeXWindow(xid);
    s.Image = {};
  }
  if (s.Image.Empty()) s.Why = "no picture of " + s.Window + ": " + s.Why;
  return s;
}

// Repeats ShotOf until two ready looks in a row have identical pixels. Looks logs each look, e.g.
// "settled: looks at 0.0 s 800 x 600, 0.2 s the same".
TShot SettledShotOf(HWND w, const std::function<bool(const TShot&)>& ready, DWORD timeoutMs) {
  const double start = NowMs();
  std::string looks, lastWhy;
  TShot last;
  bool lastReady = false;
  // a look: whether it is ready and the same as the one before
  auto look = [&] {
    TShot now = ShotOf(w);
    const bool isReady = !now.Image.Empty() && (!ready || ready(now));
    // The first look can never count as the same, so settling takes at least two looks.
    const bool same = isReady && lastReady && now.Image.Pixels == last.Image.Pixels;
    char at[32];
    std::snprintf(at, sizeof at, "%s%.1f s ", looks.empty() ? "" : ", ", (NowMs() - start) / 1000);
    // a look without a picture tells why, unless the look before told the same
    looks += at + (now.Image.Empty() ? "none" + (now.Why == lastWhy ? std::string() : " (" + now.Why + ")")
                   : same            ? std::string("the same")
                                     : std::to_string(now.Image.Width) + " x " + std::to_string(now.Image.Height) +
                                (ready && !isReady ? " not yet" : ""));
    lastWhy = now.Why;
    last = std::move(now);
    lastReady = isReady;
    return same;
  };
  const bool settled = WaitUntil(look, timeoutMs);
  last.Looks = (settled ? "settled: looks at " : "not settled in " + std::to_string(timeoutMs) + " ms: looks at ") + looks;
  if (last.Image.Empty()) last.Why = "no picture: " + last.Looks;
  return last;
}

// Clamps r to the image, takes the commonest pixel as Ground, and counts as Marks the pixels whose
// channel differences from it sum past 96. White against 808080 sums 3 x 127 = 381. A tie keeps
// the lower pixel value.
TArea LookAt(const TXImage& image, RECT r) {
  TArea a;
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, image.Width);
  r.bottom = std::min<LONG>(r.bottom, image.Height);
  std::map<std::uint32_t, int> counts;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) ++counts[image.At(x, y)];
  for (const auto& c : counts)
    if (c.second > counts[a.Ground]) a.Ground = c.first;
  auto channel = [](std::uint32_t p, int i) { return int((p >> (8 * i)) & 0xFF); };
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const std::uint32_t p = image.At(x, y);
      int d = 0;
      for (int i = 0; i < 3; ++i) d += std::abs(channel(p, i) - channel(a.Ground, i));
      if (d > 96) ++a.Marks;
    }
  return a;
}

// Six hex digits, e.g. 0xFF0000 gives "FF0000"; set higher bits add digits.
std::string PixelHex(std::uint32_t pixel) {
  char b[16];
  std::snprintf(b, sizeof b, "%06X", static_cast<unsigned>(pixel));
  return b;
}

// Maps each visible control into the shot. A control at screen (110, 220) in a form whose client
// origin is (100, 200), with Client at (8, 30), starts at shot (18, 50). Fewer than 6 marks counts
// as not drawn, and an empty answer means every control looked drawn.
std::string ControlsDrawn(HWND form, const TShot& s, int* checked) {
  std::string finding;
  int n = 0;
  for (const wchar_t* cls : {L"TButton", L"TCheckBox", L"TRadioButton", L"TComboBox", L"TEdit"}) {
    for (HWND c : ChildrenOf(form, cls)) {
      if (!::IsWindowVisible(c)) continue;
      RECT r{};
      ::GetWindowRect(c, &r);
      POINT o{0, 0};
      ::ClientToScreen(form, &o);
      const RECT inShot{r.left - o.x + s.Client.x, r.top - o.y + s.Client.y, r.right - o.x + s.Client.x,
                        r.bottom - o.y + s.Client.y};
      const TArea a = LookAt(s.Image, inShot);
      if (a.Marks < 6)
        finding += Narrow(ClassOfWindow(c)) + " \"" + Narrow(TextOfWindow(c)) + "\" is not drawn (" +
                   PixelHex(a.Ground) + "); ";
      ++n;
    }
  }
  if (checked) *checked = n;
  if (n == 0) finding += "no controls";
  return finding;
}

// An empty string means both pictures exist and have the same size.
std::string Incomparable(const TShot& a, const TShot& b) {
  if (a.Image.Empty()) return a.Why.empty() ? "no picture" : a.Why;
  if (b.Image.Empty()) return b.Why.empty() ? "no picture" : b.Why;
  if (a.Image.Width != b.Image.Width || a.Image.Height != b.Image.Height)
    return "pictures of two sizes, one of " + a.Window + ", one of " + b.Window;
  return "";
}

}  // namespace kivo::test
