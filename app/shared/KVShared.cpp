/*
 * Start-up and shut-down steps, settings helpers and small utilities shared by the program's
 * units. StartProcsUnit fills ProgramDir before anything derives a path from it, and EndProcsUnit
 * stops the frame writer before clearing the settings strings. Exit saves funnel through
 * SaveAtExit into one error list that ReportExitSaveFailures shows once and empties. The remaining
 * helpers split ';' lists, run file dialogs, wait out a double click, fit sizes, and pick and
 * launch the driver tool for the running Windows version.
 */
#include "KVShared.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Dialogs.h"
#include "Forms.h"
#include "Registry.h"

namespace kivo {

std::wstring ProgramDir;
TSysConfig SysConfig;
HWND MainWindowHandle = nullptr;
HWND PreviewWindowHandle = nullptr;
std::wstring MainCaption;
// Starts as the "none" marker rather than null, so a null handle is never read as "no strip".
HWND HoverWindow = NoHoverWindow();

namespace {
void SkinNothing(TControl*) {}
}  // namespace
// Defaults to a no-op, so callers can invoke it unconditionally before the main window's unit
// replaces it.
TSkinFormProc SkinFormProc = &SkinNothing;

void StartProcsUnit() {
  // Must run first: ExtractFilePath keeps the trailing backslash, which every later ProgramDir +
  // L"..." path relies on.
  ProgramDir = ExtractFilePath(ParamStr(0));
  // one level each; a failure is of no concern here
  ::CreateDirectoryW((ProgramDir + L"AudioRec\\").c_str(), nullptr);
  ::CreateDirectoryW((ProgramDir + L"VideoRec\\").c_str(), nullptr);
  InitFrameWriter();
}

void EndProcsUnit() {
  DoneFrameWriter();
  SysConfig.ActiveSource.clear();
  SysConfig.CaptureSource.clear();
  SysConfig.VideoFormat.clear();
}

std::wstring AppIniFileName() { return ChangeFileExt(ParamStr(0), L".ini"); }
TObjectPtr<TIniFile> CreateAppIniFile() {
  TObjectPtr<TIniFile> ini(new TIniFile(AppIniFileName()));
  // settings that cannot be read are left at their defaults
  ini->SetDefaultsWhenUnreadable(true);
  return ini;
}

namespace {
// One entry per distinct message, so repeated failures of the same save show only once.
std::vector<std::wstring> gExitSaveErrors;
}  // namespace

void SaveAtExit(const std::function<void()>& save) {
  try {
    save();
  } catch (const std::exception& e) {
    const std::wstring message = ExceptionMessage(e);
    if (std::find(gExitSaveErrors.begin(), gExitSaveErrors.end(), message) == gExitSaveErrors.end())
      gExitSaveErrors.push_back(message);
  }
}

void ReportExitSaveFailures(const std::wstring& caption) {
  if (gExitSaveErrors.empty()) return;
  std::wstring text = L"设置不能保存：";
  for (const std::wstring& e : gExitSaveErrors) text += L"\r\n" + e;
  // Cleared after building the text, so a second report call shows nothing.
  gExitSaveErrors.clear();
  // the windows are gone by now: a box of its own
  ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

// ---- Lists and names ------------------------------------------------------------------------------
std::wstring NextListField(const std::wstring& text, int& position) {
  // Converts the 1-based position to an index; 0 or less is treated as the start.
  const std::size_t start = position > 0 ? static_cast<std::size_t>(position - 1) : 0;
  if (start >= text.size()) {
    // Past the end, position becomes size + 1, which ends the loop in SplitList.
    position = static_cast<int>(text.size()) + 1;
    return std::wstring();
  }
  std::size_t end = text.find(L';', start);
  if (end == std::wstring::npos) end = text.size();
  // Skips the ';' and converts back to 1-based: for "a; b" from position 1, end is 1, position
  // becomes 3, and the next call returns "b".
  position = static_cast<int>(end) + 2;
  return Trim(std::wstring_view(text).substr(start, end - start));
}

void SplitList(const std::wstring& text, TStrings* list) {
  int position = 1;
  // An empty text never enters the loop; a trailing ';' leaves position past the end, so no empty
  // last field is read.
  while (position <= static_cast<int>(text.size())) {
    std::wstring field = NextListField(text, position);
    if (!field.empty()) list->Add(field);
  }
}

void SplitNameValue(const std::wstring& text, std::wstring& name, std::wstring& value) {
  const std::size_t eq = text.find(L'=');
  // Without '=', the name is not trimmed, unlike the two halves in the other branch.
  if (eq == std::wstring::npos) {
    name = text;
    value.clear();
    return;
  }
  name = Trim(std::wstring_view(text).substr(0, eq));
  value = Trim(std::wstring_view(text).substr(eq + 1));
}

std::wstring WithTrailingBackslash(const std::wstring& folder) {
  if (folder.empty()) return folder;
  const wchar_t last = folder.back();
  // A drive-only "C:" is left as is, so it keeps meaning the drive's current folder.
  if (last == L':' || last == L'\\') return folder;
  return folder + L'\\';
}

// ---- Dialogs --------------------------------------------------------------------------------------
namespace {
std::wstring RunFileDialog(TOpenDialog& dialog, TOpenOptions options, TStrings* files) {
  // A files list is what turns multi-select on, whatever the caller's options say.
  if (files) options |= ofAllowMultiSelect;
  dialog.SetOptions(options);
  if (!dialog.Execute()) return std::wstring();
  if (files) files->Assign(dialog.Files());
  // The single returned name stays filled even when several files were chosen.
  return dialog.FileName();
}
std::wstring ExtensionFilter(const std::wstring& defaultExt) {
  const std::wstring mask = L"*" + defaultExt;
  // The same "*.ext" serves as description and mask: ".bmp" gives "*.bmp|*.bmp".
  return mask + L"|" + mask;
}
}  // namespace

std::wstring ExecuteOpenDialog(const std::wstring& defaultExt, TStrings* files) {
  TObjectPtr<TOpenDialog> dialog(new TOpenDialog(nullptr));
  dialog->SetDefaultExt(defaultExt);
  dialog->SetFilter(ExtensionFilter(defaultExt));
  return RunFileDialog(*dialog, ofHideReadOnly | ofEnableSizing | ofPathMustExist | ofFileMustExist, files);
}

std::wstring ExecuteSaveDialog(const std::wstring& defaultExt, TStrings* files) {
  TObjectPtr<TSaveDialog> dialog(new TSaveDialog(nullptr));
  dialog->SetDefaultExt(defaultExt);
  dialog->SetFilter(ExtensionFilter(defaultExt));
  return RunFileDialog(*dialog,
                       ofHideReadOnly | ofEnableSizing | ofPathMustExist | ofFileMustExist | ofOverwritePrompt,
                       files);
}

std::wstring ExecuteOpenPictureDialog(TStrings* files) {
  TObjectPtr<TOpenPictureDialog> dialog(new TOpenPictureDialog(nullptr));
  return RunFileDialog(*dialog, dialog->Options(), files);
}

std::wstring ExecuteOpenFileDialog(TStrings* files) {
  TObjectPtr<TOpenDialog> dialog(new TOpenDialog(nullptr));
  return RunFileDialog(*dialog, dialog->Options(), files);
}

// ---- Double click, sizes, rectangles --------------------------------------------------------------
bool WaitForDoubleClick() {
  // Guards against re-entry: a click dispatched from the nested loop below gets false at once
  // instead of a second wait.
  static bool waiting = false;
  if (waiting) return false;
  waiting = true;
  struct TClear {
    ~TClear() { waiting = false; }
  } clear;
  // The second press may come up to the double-click time after the first: counted from the
  // click's message (a click given without one, sent or long queued, counts from now).
  const DWORD doubleClickTime = std::min<UINT>(::GetDoubleClickTime(), 5000);
  DWORD clickedAt = static_cast<DWORD>(::GetMessageTime());
  // The unsigned subtraction stays correct across a GetTickCount wrap; a stale message time is
  // replaced by now.
  if (::GetTickCount() - clickedAt > doubleClickTime) clickedAt = ::GetTickCount();
  const unsigned doubles = DoubleClicksGiven();
  for (;;) {
    MSG msg;
    const DWORD waited = ::GetTickCount() - clickedAt;
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (msg.message == WM_LBUTTONDBLCLK) return true;
      if (msg.message == WM_QUIT) return false;  // left for the message loop
      // what came before the time was up is handed on first, within bounds
      if (waited > doubleClickTime + 1000) return false;
      if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          ::PostQuitMessage(static_cast<int>(msg.wParam));
          return false;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        // A press its window turned into a double click (the video window pairs the presses of a
        // renderer window that makes no double clicks): the double click has been handled.
        if (DoubleClicksGiven() != doubles) return true;
      }
      continue;
    }
    if (waited >= doubleClickTime) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, doubleClickTime - waited, QS_ALLINPUT);
  }
}

// Adds 0.5 then truncates: 22.5 gives 23 and 22.4 gives 22.
std::int32_t RoundHalfUp(double x) { return static_cast<std::int32_t>(std::trunc(x + 0.5)); }

void FitSize(std::int32_t boxWidth, std::int32_t boxHeight, std::int32_t& width, std::int32_t& height) {
  const double rw = static_cast<double>(width) / boxWidth;
  const double rh = static_cast<double>(height) / boxHeight;
  // The larger ratio decides which side touches the box: 200 x 100 in 46 x 46 gives rw 4.35 and rh
  // 2.17, so the result is 46 x 23.
  if (rw > rh) {
    width = boxWidth;
    height = RoundHalfUp(height / rw);
  } else if (rw < rh) {
    width = RoundHalfUp(width / rh);
    height = boxHeight;
  } else {
    width = boxWidth;
    height = boxHeight;
  }
}

void GetControlScreenRect(TControl* control, RECT& rect) {
  const RECT r = control->ClientRect();
  const POINT tl = control->ClientToScreen(POINT{r.left, r.top});
  const POINT br = control->ClientToScreen(POINT{r.right, r.bottom});
  rect = RECT{tl.x, tl.y, br.x, br.y};
}

std::wstring MakeTimeStemAt(TDateTime now) {
  // Days since the fixed epoch times milliseconds per day, divided into 18 ms ticks; a date before
  // the epoch gives a negative count.
  const double ticks = std::trunc((now - 37987.0) * 86400000.0 / 18.0);
  return IntToHex(static_cast<unsigned long long>(static_cast<long long>(ticks)), 10);
}
std::wstring MakeTimeStem() { return MakeTimeStemAt(Now()); }

bool MakeMissingFolder(const std::wstring& folder) {
  ::CreateDirectoryW(folder.c_str(), nullptr);  // fails when it exists: the attributes tell
  // Checking the attributes also rejects an existing file of that name.
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring GetSystemFolder() {
  wchar_t buf[256];
  const UINT n = ::GetSystemDirectoryW(buf, 255);
  // A zero or overlong result yields an empty string, and WithTrailingBackslash leaves that empty.
  return WithTrailingBackslash(std::wstring(buf, n < 256 ? n : 0));
}

// ---- Driver tool ----------------------------------------------------------------------------------
std::wstring OsFolderNameFor(bool opened, const std::wstring& productName, const std::wstring& currentVersion,
                             bool bits64) {
  // An unread key gives "" with no bits suffix, unlike an unknown version.
  if (!opened) return std::wstring();
  std::wstring major, minor;
  const std::size_t dot = currentVersion.find(L'.');
  // A version without a dot leaves major empty, so no name matches and the result is just "\\32"
  // or "\\64".
  if (dot == std::wstring::npos) {
    minor = currentVersion;
  } else {
    major = currentVersion.substr(0, dot);
    minor = currentVersion.substr(dot + 1);
  }
  const bool is2008 = productName.find(L"2008") != std::wstring::npos;
  const bool is2003 = productName.find(L"2003") != std::wstring::npos;
  std::wstring os;
  // Server products share the version numbers of desktop ones, so the product name separates them:
  // "6.1" without "2008" gives "Win7".
  if (major == L"6") {
    if (minor == L"0") os = is2008 ? L"Win2008" : L"Vista";
    else if (minor == L"1") os = is2008 ? L"Win2008" : L"Win7";
  } else if (major == L"5") {
    if (minor == L"0") os = L"Win2000";
    else if (minor == L"1") os = L"WinXP";
    else if (minor == L"2") os = is2003 ? L"Win2003" : L"WinXP";
  }
  return os + (bits64 ? L"\\64" : L"\\32");
}

namespace {
// A 64-bit build is 64-bit code; a 32-bit one is when it runs under the emulation of 64-bit Windows.
bool Runs64Bit() {
  // A 64-bit build answers at once; a 32-bit one asks the system, and the function being absent
  // means 32-bit Windows.
  if (sizeof(void*) == 8) return true;
  using TIsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto fn = reinterpret_cast<TIsWow64>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  BOOL wow = FALSE;
  return fn && fn(::GetCurrentProcess(), &wow) && wow;
}
}  // namespace

std::wstring GetOsFolderName() {
  TObjectPtr<TRegistry> reg(new TRegistry(KEY_READ));
  reg->SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg->OpenKeyReadOnly(L"\\Software\\Microsoft\\Windows NT\\CurrentVersion"))
    return OsFolderNameFor(false, L"", L"", false);
  std::wstring product, version;
  try {
    // If the read throws partway, the values already read are kept and the rest stay empty.
    product = reg->ReadString(L"ProductName");
    version = reg->ReadString(L"CurrentVersion");
  } catch (const ERegistryException&) {
    // a value of another type reads as empty
  }
  return OsFolderNameFor(true, product, version, Runs64Bit());
}

std::wstring DriverToolCommandLine(const std::wstring& folder, const std::wstring& argument) {
  return L"\"" + folder + L"pavlet.dll\" " + argument;
}

std::int32_t RunDriverTool(const std::wstring& argument) {
  const std::wstring folder = ProgramDir + L"Drivers\\" + GetOsFolderName() + L"\\";
  std::wstring cmd = DriverToolCommandLine(folder, argument);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // Needs a writable buffer because CreateProcessW may modify the command line; the tool runs
  // hidden, in its own folder as working directory.
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) return 0;
  // Owners close both handles on every path from here on.
  THandleOwner process(pi.hProcess), thread(pi.hThread);
  ::WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 0;
  // A failed start or an unreadable exit code both answer 0, the same as the tool exiting with 0.
  if (!::GetExitCodeProcess(process.Get(), &code)) code = 0;
  return static_cast<std::int32_t>(code);
}

}  // namespace kivo
