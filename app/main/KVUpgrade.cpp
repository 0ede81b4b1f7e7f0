/*
 * Starts the update client from the program's own folder with the version read from Version.ini,
 * then leaves a heap watcher whose thread polls the client every half second. When the client
 * shows a visible dialog-class window, the watcher asks this process's main window to end its
 * recordings and then terminates the current process, however that request turned out. The
 * client's handles stay in gClient so that StopUpdateClient can terminate it when the units end.
 */
#include "KVUpgrade.h"

#include "Handles.h"
#include "IniFiles.h"
#include "KVMain.h"
#include "KVShared.h"
#include "SysUtils.h"

namespace kivo {

namespace {
// Filled only by a successful StartUpdateClient; while it stays zeroed, StopUpdateClient does
// nothing.
PROCESS_INFORMATION gClient{};
// How long the main window may take to stop the recordings before the process ends anyway.
constexpr UINT kEndRecordingsWaitMs = 20000;

// The result ends in a path separator, so file names such as Version.ini are appended to it
// directly.
std::wstring ProgramFolder() { return ExtractFilePath(ParamStr(0)); }

struct TFindContext {
  DWORD ProcessId;
  const wchar_t* Class;
  HWND Found;
};
// EnumWindows callback: TRUE keeps the enumeration going, FALSE stops it at the first window that
// has the wanted process id and a class matching by SameText.
BOOL CALLBACK FindWindowProc(HWND wnd, LPARAM l) {
  auto* ctx = reinterpret_cast<TFindContext*>(l);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(wnd, &pid);
  if (pid != ctx->ProcessId) return TRUE;
  wchar_t cls[257];
  // A failed GetClassNameW returns 0, which gives an empty view, so the buffer's uninitialised
  // contents are never compared.
  const int n = ::GetClassNameW(wnd, cls, 256);
  if (!SameText(std::wstring_view(cls, n > 0 ? n : 0), ctx->Class)) return TRUE;
  ctx->Found = wnd;
  return FALSE;
}
// The first top-level window of a process with a class.
HWND FindTopWindow(DWORD processId, const wchar_t* cls) {
  TFindContext ctx{processId, cls, nullptr};
  ::EnumWindows(FindWindowProc, reinterpret_cast<LPARAM>(&ctx));
  return ctx.Found;
}
}  // namespace

std::wstring ReadUpdateVersion() {
  const std::wstring file = ProgramFolder() + L"Version.ini";
  if (!FileExists(file)) return L"0.0.0.0";
  TIniFile ini(file);
  return ini.ReadString(L"Version", L"Version", L"0.0.0.0");
}

std::wstring UpdateClientCommandLine(const std::wstring& folder, const std::wstring& version) {
  return L"\"" + folder + L"tolva.exe\"  -s  -c -onlydownshow -f " + version + L"  -t \"\\\"" + folder +
         L"KivoApp.exe\\\" -b\"";
}

bool LaunchUpdateClient(PROCESS_INFORMATION& info) {
  // Zeroed first, so the caller sees empty handles when the client file is missing or
  // CreateProcessW fails.
  info = PROCESS_INFORMATION{};
  const std::wstring folder = ProgramFolder();
  if (!FileExists(folder + L"tolva.exe")) return false;
  std::wstring cmd = UpdateClientCommandLine(folder, ReadUpdateVersion());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWDEFAULT;
  // CreateProcessW may write into its command-line buffer, so the writable data() of a local
  // string is passed; the client's working folder is the program folder.
  return ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &info) !=
         FALSE;
}

bool StartUpdateClient() {
  PROCESS_INFORMATION info;
  if (LaunchUpdateClient(info)) {
    gClient = info;
    new TMonitUpgradeThread(info);  // runs as long as the client does; never freed
  }
  return false;
}

void StopUpdateClient() {
  if (gClient.hProcess) ::TerminateProcess(gClient.hProcess, 0);
}

HWND FindClientDialog(DWORD processId) {
  // the first dialog-class window decides
  HWND dialog = FindTopWindow(processId, L"#32770");
  return dialog && ::IsWindowVisible(dialog) ? dialog : nullptr;
}

TMonitUpgradeThread::TMonitUpgradeThread(const PROCESS_INFORMATION& info) : info_(info) {
  // The new thread receives this, so the object must outlive the thread.
  THandleOwner thread(::CreateThread(nullptr, 0, &TMonitUpgradeThread::ThreadProc, this, 0, nullptr));
}

DWORD WINAPI TMonitUpgradeThread::ThreadProc(void* self) {
  static_cast<TMonitUpgradeThread*>(self)->Execute();
  return 0;
}

void TMonitUpgradeThread::Execute() {
  // Waits in 500 ms steps; the loop ends once the client process has exited or the wait fails.
  while (::WaitForSingleObject(info_.hProcess, 500) == WAIT_TIMEOUT) {
    if (!FindClientDialog(info_.dwProcessId)) continue;
    // recordings end with whole files first (a hung window does not keep the process)
    DWORD_PTR answer = 0;
    // SendMessageTimeoutW blocks for at most kEndRecordingsWaitMs. The termination below follows
    // whether the main window answered, timed out or was not found.
    if (HWND main = FindTopWindow(::GetCurrentProcessId(), TKVMainForm::StaticClass().Name().c_str()))
      ::SendMessageTimeoutW(main, WM_END_RECORDINGS, 0, 0, SMTO_NORMAL, kEndRecordingsWaitMs, &answer);
    ::TerminateProcess(::GetCurrentProcess(), 0);
  }
}

}  // namespace kivo
