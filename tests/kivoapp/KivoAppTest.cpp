// KivoApp.exe end to end: start-up, registration, the idle picture in other processes, the single
// instance, closing to the tray, the tray's exit and an exit whose settings cannot be saved.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "GraphSupport.h"
#include "KivoAppFixture.h"

using namespace kivo;
using namespace kivo::test;

namespace {

const wchar_t kKivoSrcKey[] = L"CLSID\\{26D63F58-C75A-403C-B022-9A8EACF0DB68}\\InprocServer32";
const wchar_t kKivoTransKey[] = L"CLSID\\{0B9F297A-A4DD-4FBA-9363-B95A9F5A0C9B}\\InprocServer32";

// Takes a plug-in's registration away whatever file it names.
void Unregister(const wchar_t* key) {
  std::wstring path;
  if (ReadString(key, nullptr, path)) Regsvr32Unregister(path);
  std::wstring clsidKey(key);
  clsidKey.resize(clsidKey.rfind(L'\\'));
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(::towlower(c));
  return s;
}

// The processes started by `parent` from a program file of that name.
std::vector<DWORD> ChildProcesses(DWORD parent, const std::wstring& exeName) {
  std::vector<DWORD> found;
  THandleOwner snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap || snap.Get() == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = ::Process32FirstW(snap.Get(), &e); ok; ok = ::Process32NextW(snap.Get(), &e))
    if (e.th32ParentProcessID == parent && Lower(e.szExeFile) == Lower(exeName)) found.push_back(e.th32ProcessID);
  return found;
}

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\run";

// KivoApp's value under the Run key of one half of the registry (KEY_WOW64_64KEY or
// KEY_WOW64_32KEY: the same keys from a 64-bit and from a 32-bit test program).
std::optional<std::wstring> RunValueIn(REGSAM view) { return ReadMachineString(kRunKey, L"KivoApp", view); }
// Writes it there (nothing: deletes it); answers whether it is so.
bool SetRunValueIn(REGSAM view, const std::optional<std::wstring>& data) {
  return WriteMachineString(kRunKey, L"KivoApp", view, data);
}

// Whether KivoApp's value stands under the Run key of either half; it is taken away from both, so
// that no later start of the prefix finds it.
bool TakeRunValue() {
  bool found = false;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    found = RunValueIn(view).has_value() || found;
    SetRunValueIn(view, std::nullopt);
  }
  return found;
}

}  // namespace

TEST(KivoApp, StartsInAFreshFolderRegistersItsFiltersAndServesTheIdlePicture) {
  Unregister(kKivoSrcKey);
  Unregister(kKivoTransKey);
  TProgramFolder folder;
  TKivoAppRun app(folder);
  ASSERT_TRUE(app.Started());
  HWND main = app.WaitMainWindow();
  ASSERT_NE(main, nullptr) << "no main window";
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }, 10000));
  // the web strip holds the machine's web control; its page lies beside the program
  EXPECT_NE(::GetFileAttributesW(folder.File(L"kivoad.htm").c_str()), INVALID_FILE_ATTRIBUTES);
  HWND strip = ChildOf(main, L"TWebBrowser");
  ASSERT_NE(strip, nullptr);
  EXPECT_NE(::GetWindow(strip, GW_CHILD), nullptr) << "no web control in the strip";

  std::wstring src, trans;
  ASSERT_TRUE(ReadString(kKivoSrcKey, nullptr, src));
  ASSERT_TRUE(ReadString(kKivoTransKey, nullptr, trans));
  EXPECT_EQ(Lower(src), Lower(folder.File(L"kivosrc.ax")));
  EXPECT_EQ(Lower(trans), Lower(folder.File(L"kivotrans.ax")));

  const std::vector<BYTE> expected = IdleFrameFromBmp(folder.File(L"default.bmp"));
  ASSERT_EQ(expected.size(), 320u * 240u * 3u);
  TFrameViewer viewer;
  ASSERT_EQ(viewer.Open(), "ok");
  EXPECT_TRUE(viewer.WaitForFrame(expected, 15000)) << "the viewer never got the idle picture";
  EXPECT_EQ(WindowsOf(app.Pid(), L"TKVMainForm").size(), 1u);

  const auto code = app.Exit();
  ASSERT_TRUE(code.has_value()) << "the tray menu's exit did not end KivoApp";
  EXPECT_EQ(*code, 0u);
}

TEST(KivoApp, SecondStartBringsTheFirstBackAndEnds) {
  TProgramFolder folder;
  TKivoAppRun first(folder);
  HWND main = first.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";

  // closing hides to the tray; the process goes on
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main); }, 10000));
  EXPECT_TRUE(first.Running());

  TKivoAppRun second(folder);
  ASSERT_TRUE(second.Started());
  bool secondWindow = false;
  const auto code = [&]() -> std::optional<DWORD> {
    const double deadline = NowMs() + 30000;
    while (NowMs() < deadline) {
      if (!WindowsOf(second.Pid(), L"TKVMainForm").empty()) secondWindow = true;
      if (auto c = second.WaitExit(20)) return c;
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_FALSE(secondWindow);
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }, 10000)) << "the first was not restored";
  EXPECT_EQ(WindowsOf(first.Pid(), L"TKVMainForm").size(), 1u);

  // hidden again, the icon's double click shows it
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main); }, 10000));
  first.Tray(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }, 10000));
  EXPECT_TRUE(first.Exit().has_value());
}

TEST(KivoApp, TrayExitWritesTheDocumentedDefaultsOfAFreshInstall) {
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  TKivoAppRun app(folder);
  ASSERT_NE(app.WaitMainWindow(), nullptr);
  // the right click opens the tray menu; its exit item ends the program
  const auto code = app.Exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  const std::wstring ini = folder.IniFile();
  struct {
    const wchar_t* key;
    const wchar_t* value;
  } expected[] = {{L"AutoLogin", L"0"},   {L"AutoStart", L"0"},     {L"AutoPlay", L"0"},
                  {L"CloseToTray", L"1"}, {L"CloseExit", L"0"},     {L"TrayHotKey", L""},
                  {L"CaptureActive", L"1"}, {L"ActiveSource", L""}, {L"CaptureSource", L""},
                  {L"VideoFormat", L""}};
  for (const auto& e : expected) EXPECT_EQ(IniValue(ini, L"System", e.key), e.value) << e.key;
  wchar_t keys[4096];
  const DWORD n = ::GetPrivateProfileStringW(L"System", nullptr, L"", keys, 4096, ini.c_str());
  EXPECT_GT(n, 0u) << "no [System] section";
}

namespace {
std::string ReadText(const std::wstring& file) {
  TFileOwner f(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr));
  if (!f) return std::string();
  std::string text(65536, '\0');
  DWORD n = 0;
  ::ReadFile(f.Get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  text.resize(n);
  return text;
}
std::wstring ReadWideText(const std::wstring& file) {
  std::string bytes = ReadText(file);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}
struct TChildSearch {
  std::wstring cls, text;
  HWND found;
};
BOOL CALLBACK FindChild(HWND w, LPARAM l) {
  auto* c = reinterpret_cast<TChildSearch*>(l);
  if (ClassOfWindow(w) == c->cls && (c->text.empty() || TextOfWindow(w) == c->text)) {
    c->found = w;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

TEST(KivoApp, StartsTheUpdateClientWithItsCommandLineAndEndsAtItsDialog) {
  TProgramFolder folder;
  ASSERT_TRUE(folder.Put(HelperPath(L"kivo_update_stub"), L"tolva.exe"));
  ASSERT_TRUE(folder.Write(L"Version.ini", "[Version]\r\nVersion=1.2.3.4\r\n"));
  folder.Remove(L"KivoApp.ini");
  {
    TKivoAppRun app(folder);
    ASSERT_NE(app.WaitMainWindow(), nullptr);
    std::wstring line;
    ASSERT_TRUE(WaitUntil([&] { return !(line = ReadWideText(folder.File(L"tolva.log"))).empty(); }, 10000));
    const std::wstring dir = folder.Path();
    EXPECT_EQ(line, L"\"" + dir + L"tolva.exe\"  -s  -c -onlydownshow -f 1.2.3.4  -t \"\\\"" + dir +
                        L"KivoApp.exe\\\" -b\"\n");
    // the client ends without a dialog: KivoApp goes on
    ::Sleep(2500);
    EXPECT_TRUE(app.Running());
    EXPECT_TRUE(app.Exit().has_value());
  }

  // the client shows a dialog: KivoApp's process ends at once, nothing is saved
  folder.Remove(L"KivoApp.ini");
  folder.Remove(L"tolva.log");
  ASSERT_TRUE(folder.Write(L"tolva-dialog", "1"));
  TKivoAppRun app(folder);
  const auto code = app.WaitExit(15000);
  EndUpdateStubDialogs();
  ASSERT_TRUE(code.has_value()) << "KivoApp did not end at the client's dialog";
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(::GetFileAttributesW(folder.IniFile().c_str()), INVALID_FILE_ATTRIBUTES) << "[System] was written";
}

namespace {
// What a run of KivoApp showed on its way out: every message box (its texts, read once the box is
// visible, then answered) until the process ended, and the exit code (none when it did not end in
// time). atFirstBox runs when the first box shows, while the program still waits for the answer.
struct TEnding {
  std::vector<std::wstring> Boxes;
  std::optional<DWORD> Code;
};
TEnding FollowEnding(TKivoAppRun& run, const std::function<void()>& atFirstBox, DWORD timeoutMs = 30000) {
  TEnding seen;
  std::set<HWND> answered;
  const double deadline = NowMs() + timeoutMs;
  while (!(seen.Code = run.WaitExit(20)) && NowMs() < deadline) {
    for (const wchar_t* cls : {L"#32770", L"TMessageForm"}) {
      for (HWND box : WindowsOf(run.Pid(), cls)) {
        if (!::IsWindowVisible(box) || answered.count(box)) continue;
        if (answered.empty()) atFirstBox();
        answered.insert(box);
        seen.Boxes.push_back(BoxText(box));
        if (ClassOfWindow(box) == L"#32770") ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        else ::PostMessageW(box, WM_CLOSE, 0, 0);
      }
    }
  }
  return seen;
}
}  // namespace

// KivoApp.ini held open by another program that lets it be read and written but not replaced, so
// the save at exit cannot put the new file in its place (a read-only file is replaced all the same
// under Wine). Both ends of the program, a second start (which ends at once, without a main window)
// and the tray menu's exit, tell the user once in a box of the program's, not in the report of an
// unhandled error, and go on to the end of the exit path: the update client and KivoMsg they
// started are ended by the time the box shows, and the process ends with code 0, which it answers
// only after the last step. The file keeps what it held.
TEST(KivoApp, SettingsThatCannotBeSavedAtExitAreToldOnceAndTheShutDownGoesOn) {
  TProgramFolder folder;
  const std::string settings = "[System]\r\nAutoLogin=1\r\nCloseExit=1\r\n";
  ASSERT_TRUE(folder.Write(L"KivoApp.ini", settings));
  ASSERT_TRUE(folder.Put(HelperPath(L"kivo_update_stub"), L"tolva.exe"));
  ASSERT_TRUE(folder.Write(L"tolva-stay", "1"));  // the client runs until KivoApp ends it
  const TFileOwner held(::CreateFileW(folder.IniFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  std::vector<DWORD> runs;
  struct TEndClients {  // whatever happens, no update client of these runs outlives the test
    const std::vector<DWORD>& runs;
    ~TEndClients() {
      for (DWORD run : runs)
        for (DWORD pid : ChildProcesses(run, L"tolva.exe"))
          if (THandleOwner client{::OpenProcess(PROCESS_TERMINATE, FALSE, pid)}) ::TerminateProcess(client.Get(), 0);
    }
  } endClients{runs};

  auto helpersOf = [](const TKivoAppRun& run) {
    std::vector<DWORD> pids = ChildProcesses(run.Pid(), L"tolva.exe");
    for (DWORD pid : ChildProcesses(run.Pid(), L"kivomsg.dll")) pids.push_back(pid);
    return pids;
  };
  auto expectToldOnceAndEnded = [&](TKivoAppRun& run) {
    std::vector<DWORD> helpersAtBox;
    const TEnding end = FollowEnding(run, [&] { helpersAtBox = helpersOf(run); });
    ASSERT_TRUE(end.Code.has_value()) << "KivoApp did not end";
    EXPECT_EQ(*end.Code, 0u) << "the exit path did not reach its end";
    ASSERT_EQ(end.Boxes.size(), 1u) << (end.Boxes.empty() ? "no box" : Narrow(end.Boxes.back()));
    const std::wstring& box = end.Boxes.front();
    EXPECT_EQ(box.rfind(L"YelkKivo: ", 0), 0u) << Narrow(box);
    EXPECT_NE(box.find(L"设置不能保存"), std::wstring::npos) << Narrow(box);
    EXPECT_NE(box.find(folder.IniFile()), std::wstring::npos) << Narrow(box);
    EXPECT_TRUE(helpersAtBox.empty()) << helpersAtBox.size() << " of its update client and KivoMsg still ran";
  };

  TKivoAppRun first(folder);
  runs.push_back(first.Pid());
  HWND main = first.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  ASSERT_TRUE(WaitUntil([&] { return helpersOf(first).size() == 2; }, 10000)) << "no update client or KivoMsg";
  {
    SCOPED_TRACE("a second start");
    TKivoAppRun second(folder);
    ASSERT_TRUE(second.Started());
    runs.push_back(second.Pid());
    expectToldOnceAndEnded(second);
  }
  {
    SCOPED_TRACE("the tray menu's exit");
    EXPECT_TRUE(first.Running());
    first.Exit(0);  // begun; the box holds the process
    expectToldOnceAndEnded(first);
  }
  EXPECT_EQ(ReadText(folder.IniFile()), settings);
}

TEST(KivoApp, MainWindowWaitsForTheDriverToolsRemove) {
  std::wstring version;
  ASSERT_TRUE(ReadString(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentVersion", version,
                         HKEY_LOCAL_MACHINE));
  ASSERT_EQ(version, L"6.1") << "the prefix is expected to report Windows 7";
  TProgramFolder folder;
  ASSERT_TRUE(folder.Put(HelperPath(L"kivo_driver_stub"), L"Drivers\\Win7\\64\\pavlet.dll"));
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  // shown only after the tool ended
  EXPECT_EQ(ReadWideText(folder.File(L"Drivers\\Win7\\64\\pavlet.log")), L"start Remove\nend\n");
  EXPECT_TRUE(app.Exit().has_value());
}

namespace {
HWND DialogChild(HWND dlg, const std::wstring& cls, const std::wstring& text) {
  TChildSearch ctx{cls, text, nullptr};
  ::EnumChildWindows(dlg, FindChild, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

// A box of the settings dialog: its class, its text, and the [System] key it stands for.
struct TSettingsBox {
  const wchar_t* cls;
  const wchar_t* text;
  const wchar_t* key;
};

// Whether a dialog went (closed or hidden), waiting for it a while.
bool DialogGone(HWND dlg) {
  return WaitUntil([&] { return !::IsWindow(dlg) || !::IsWindowVisible(dlg); }, 10000);
}

// Closes a dialog by one of its buttons (posted: the dialog may run modally); whether it went.
bool CloseDialogWith(HWND dlg, const wchar_t* button) {
  ::PostMessageW(DialogChild(dlg, L"TButton", button), BM_CLICK, 0, 0);
  return DialogGone(dlg);
}

}  // namespace

TEST(KivoApp, SettingsDialogListsTheDeviceFormatAndApplySavesAtOnce) {
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  ASSERT_EQ(ClassOfWindow(app.ChildAt(270, 255)), L"TPanel");

  const std::wstring autoStart = L"开机后自动启动Tamro";

  std::string why;
  HWND dlg = app.OpenSettingsDialog(&why);
  ASSERT_NE(dlg, nullptr) << "the settings dialog did not open: " << why;
  HWND combo = DialogChild(dlg, L"TComboBox", L"");
  ASSERT_NE(combo, nullptr);
  wchar_t item[256] = {};
  ASSERT_GE(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 1);
  ::SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, L"RGB 320 x 240, 24 bits");
  EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);

  // Apply saves at once (with the Run value); Cancel afterwards takes nothing back
  EXPECT_EQ(::SendMessageW(DialogChild(dlg, L"TCheckBox", autoStart), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  ::SendMessageW(DialogChild(dlg, L"TCheckBox", autoStart), BM_CLICK, 0, 0);
  ::SendMessageW(DialogChild(dlg, L"TButton", L"应用"), BM_CLICK, 0, 0);
  EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"AutoStart"), L"1");
  EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"VideoFormat"), L"RGB 320 x 240, 24 bits");
  EXPECT_EQ(RunValueIn(KEY_WOW64_64KEY), L"\"" + folder.Exe() + L"\" ");
  ::SendMessageW(DialogChild(dlg, L"TCheckBox", autoStart), BM_CLICK, 0, 0);
  ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
  EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"AutoStart"), L"1");

  // switched off and applied: the Run value goes
  dlg = app.OpenSettingsDialog(&why);
  ASSERT_NE(dlg, nullptr) << why;
  ::SendMessageW(DialogChild(dlg, L"TCheckBox", autoStart), BM_CLICK, 0, 0);
  ::SendMessageW(DialogChild(dlg, L"TButton", L"应用"), BM_CLICK, 0, 0);
  EXPECT_FALSE(RunValueIn(KEY_WOW64_64KEY).has_value());
  EXPECT_TRUE(CloseDialogWith(dlg, L"取消"));
  EXPECT_TRUE(app.Exit().has_value());
  EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"AutoStart"), L"0");
}

// A 64-bit and a 32-bit KivoApp, each from its own folder, share one start-up choice: the start-up
// the other half's KivoApp set (its Run value in its half of the registry) shows checked in this
// one's settings dialog; turned off here, no KivoApp starts at log-on (no Run value in either half);
// turned on here, this KivoApp alone starts (one Run value, where Windows reads it for both halves).
TEST(KivoApp, StartWithWindowsIsOneChoiceForBothHalvesOfTheSystem) {
  const std::wstring autoStart = L"开机后自动启动Tamro";
  // the other half: the 32-bit view for a 64-bit KivoApp, the 64-bit view for a 32-bit one
  const REGSAM otherHalf = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  TakeRunValue();
  ASSERT_TRUE(SetRunValueIn(otherHalf, L"\"C:\\Other Kivo\\KivoApp.exe\" "));
  ASSERT_NE(RunValueIn(KEY_WOW64_64KEY), RunValueIn(KEY_WOW64_32KEY)) << "one key for both halves here";
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  auto expectRunValues = [&](const std::optional<std::wstring>& in64, const char* when) {
    EXPECT_EQ(RunValueIn(KEY_WOW64_64KEY), in64) << "the 64-bit half's Run value " << when;
    EXPECT_EQ(RunValueIn(KEY_WOW64_32KEY), std::nullopt) << "the 32-bit half's Run value " << when;
  };

  std::string why;
  HWND dlg = app.OpenSettingsDialog(&why);
  ASSERT_NE(dlg, nullptr) << "the settings dialog did not open: " << why;
  HWND box = DialogChild(dlg, L"TCheckBox", autoStart);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED) << "the other half's start-up is not shown";
  // off here: off for both
  if (::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED) ::SendMessageW(box, BM_CLICK, 0, 0);
  ::SendMessageW(DialogChild(dlg, L"TButton", L"应用"), BM_CLICK, 0, 0);
  expectRunValues(std::nullopt, "after start-up was turned off");
  // on here: this KivoApp starts, and only it
  ::SendMessageW(box, BM_CLICK, 0, 0);
  ::SendMessageW(DialogChild(dlg, L"TButton", L"应用"), BM_CLICK, 0, 0);
  expectRunValues(L"\"" + folder.Exe() + L"\" ", "after start-up was turned on");
  ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
  EXPECT_TRUE(app.Exit().has_value());
  expectRunValues(L"\"" + folder.Exe() + L"\" ", "after the exit");
  EXPECT_TRUE(TakeRunValue());
}

// OK applies what Apply applies, then closes: the change is in the file at once and survives a
// restart. Cancel closes without applying: the values before stand, in the file and in the dialog.
TEST(KivoApp, SettingsDialogOKAppliesAndCancelKeepsTheOldValues) {
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  const TSettingsBox changed[] = {{L"TCheckBox", L"启动后自动登录", L"AutoLogin"}, {L"TRadioButton", L"退出程序", L"CloseExit"}};
  const wchar_t* const closeToTray = L"缩小到系统托盘区，不退出程序";
  auto expectShown = [&](HWND dlg, LRESULT check, const char* when) {
    for (const TSettingsBox& b : changed) {
      HWND box = DialogChild(dlg, b.cls, b.text);
      ASSERT_NE(box, nullptr) << Narrow(b.text);
      EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), check) << Narrow(b.text) << " " << when;
    }
  };
  {
    TKivoAppRun app(folder);
    HWND main = app.WaitMainWindowShown();
    ASSERT_NE(main, nullptr) << "no main window shown";

    std::string why;
    HWND dlg = app.OpenSettingsDialog(&why);
    ASSERT_NE(dlg, nullptr) << "the settings dialog did not open: " << why;
    ASSERT_NO_FATAL_FAILURE(expectShown(dlg, BST_UNCHECKED, "at first"));
    for (const TSettingsBox& b : changed) ::SendMessageW(DialogChild(dlg, b.cls, b.text), BM_CLICK, 0, 0);
    ASSERT_TRUE(CloseDialogWith(dlg, L"确定"));
    for (const TSettingsBox& b : changed)
      EXPECT_EQ(IniValue(folder.IniFile(), L"System", b.key), L"1") << Narrow(b.key) << " was not applied by OK";
    EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"CloseToTray"), L"0");

    // changed back and cancelled: the values OK applied stand
    dlg = app.OpenSettingsDialog(&why);
    ASSERT_NE(dlg, nullptr) << why;
    ASSERT_NO_FATAL_FAILURE(expectShown(dlg, BST_CHECKED, "after OK"));
    ::SendMessageW(DialogChild(dlg, L"TCheckBox", changed[0].text), BM_CLICK, 0, 0);
    ::SendMessageW(DialogChild(dlg, L"TRadioButton", closeToTray), BM_CLICK, 0, 0);
    ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
    for (const TSettingsBox& b : changed)
      EXPECT_EQ(IniValue(folder.IniFile(), L"System", b.key), L"1") << Narrow(b.key) << " was changed by Cancel";
    dlg = app.OpenSettingsDialog(&why);
    ASSERT_NE(dlg, nullptr) << why;
    ASSERT_NO_FATAL_FAILURE(expectShown(dlg, BST_CHECKED, "after Cancel"));
    ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
    EXPECT_TRUE(app.Exit().has_value());
  }
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  std::string why;
  HWND dlg = app.OpenSettingsDialog(&why);
  ASSERT_NE(dlg, nullptr) << why;
  ASSERT_NO_FATAL_FAILURE(expectShown(dlg, BST_CHECKED, "after a restart"));
  ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
  EXPECT_TRUE(app.Exit().has_value());
}

// Every [System] value away from its default (and auto start on, auto play off): the dialog shows
// each one, and the file written at exit holds each one as it was.
TEST(KivoApp, SettingsAwayFromTheirDefaultsSurviveAStartAndAnExit) {
  struct {
    const wchar_t* key;
    const wchar_t* value;
  } settings[] = {{L"AutoLogin", L"1"},          {L"AutoStart", L"1"},      {L"AutoPlay", L"0"},
                  {L"CloseToTray", L"0"},        {L"CloseExit", L"1"},      {L"TrayHotKey", L"Ctrl+Alt+K"},
                  {L"CaptureActive", L"0"},      {L"ActiveSource", L"Album"}, {L"CaptureSource", L"Movie"},
                  {L"VideoFormat", L"RGB 320 x 240, 24 bits"}};
  std::string text = "[System]\r\n";
  for (const auto& s : settings) {
    const std::wstring line = std::wstring(s.key) + L"=" + s.value + L"\r\n";
    text += std::string(line.begin(), line.end());
  }
  TProgramFolder folder;
  ASSERT_TRUE(folder.Write(L"KivoApp.ini", text));
  // auto start on: the Run value stands too (the system's start-up list says what the box shows)
  ASSERT_TRUE(SetRunValueIn(KEY_WOW64_64KEY, L"\"" + folder.Exe() + L"\" "));
  {
    TKivoAppRun app(folder);
    HWND main = app.WaitMainWindowShown();
    ASSERT_NE(main, nullptr) << "no main window shown";
    std::string why;
    HWND dlg = app.OpenSettingsDialog(&why);
    ASSERT_NE(dlg, nullptr) << "the settings dialog did not open: " << why;
    struct {
      const wchar_t* cls;
      const wchar_t* text;
      LRESULT check;
    } boxes[] = {{L"TCheckBox", L"开机后自动启动Tamro", BST_CHECKED},
                 {L"TCheckBox", L"启动后自动登录", BST_CHECKED},
                 {L"TCheckBox", L"启动后自动播放", BST_UNCHECKED},
                 {L"TRadioButton", L"退出程序", BST_CHECKED},
                 {L"TRadioButton", L"缩小到系统托盘区，不退出程序", BST_UNCHECKED}};
    for (const auto& b : boxes) {
      HWND box = DialogChild(dlg, b.cls, b.text);
      ASSERT_NE(box, nullptr) << Narrow(b.text);
      EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), b.check) << Narrow(b.text);
    }
    ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
    const auto code = app.Exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
  }
  for (const auto& s : settings) EXPECT_EQ(IniValue(folder.IniFile(), L"System", s.key), s.value) << Narrow(s.key);
  EXPECT_TRUE(TakeRunValue()) << "auto start on: the exit did not write the Run value";
}

// Each box and radio button of the settings dialog, clicked in the dialog and applied by OK and by
// Apply, reaches the settings file (every other value as it was), and the dialog opened again shows
// it. The format list has one item only (the camera offers one format): it is stored as chosen.
TEST(KivoApp, SettingsDialogStoresEachBoxByOKAndByApply) {
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  const TSettingsBox boxes[] = {{L"TCheckBox", L"开机后自动启动Tamro", L"AutoStart"},
                     {L"TCheckBox", L"启动后自动登录", L"AutoLogin"},
                     {L"TCheckBox", L"启动后自动播放", L"AutoPlay"},
                     {L"TRadioButton", L"退出程序", L"CloseExit"},
                     {L"TRadioButton", L"缩小到系统托盘区，不退出程序", L"CloseToTray"}};
  // the values the program holds, from the defaults of a missing file on
  std::map<std::wstring, bool> want = {
      {L"AutoStart", false}, {L"AutoLogin", false}, {L"AutoPlay", false}, {L"CloseExit", false}, {L"CloseToTray", true}};
  auto expectStored = [&](const char* when) {
    for (const TSettingsBox& b : boxes)
      EXPECT_EQ(IniValue(folder.IniFile(), L"System", b.key), want[b.key] ? L"1" : L"0") << Narrow(b.key) << " " << when;
    EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"VideoFormat"), L"RGB 320 x 240, 24 bits") << when;
  };
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  for (const wchar_t* apply : {L"确定", L"应用"}) {
    for (const TSettingsBox& clicked : boxes) {
      SCOPED_TRACE(Narrow(clicked.key) + " by " + Narrow(apply));
      std::string why;
      HWND dlg = app.OpenSettingsDialog(&why);
      ASSERT_NE(dlg, nullptr) << "the settings dialog did not open: " << why;
      HWND box = DialogChild(dlg, clicked.cls, clicked.text);
      ASSERT_NE(box, nullptr);
      ::SendMessageW(box, BM_CLICK, 0, 0);
      // a check box turns over; a radio button is chosen and its partner cleared
      if (std::wstring(clicked.cls) == L"TCheckBox") {
        want[clicked.key] = !want[clicked.key];
      } else {
        want[L"CloseExit"] = std::wstring(clicked.key) == L"CloseExit";
        want[L"CloseToTray"] = !want[L"CloseExit"];
      }
      if (std::wstring(apply) == L"确定") {
        ASSERT_TRUE(CloseDialogWith(dlg, apply));
      } else {
        ::SendMessageW(DialogChild(dlg, L"TButton", apply), BM_CLICK, 0, 0);
        expectStored("by Apply, the dialog still open");
        ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
      }
      expectStored("after the dialog closed");
      dlg = app.OpenSettingsDialog(&why);
      ASSERT_NE(dlg, nullptr) << "the settings dialog did not open again: " << why;
      for (const TSettingsBox& b : boxes)
        EXPECT_EQ(::SendMessageW(DialogChild(dlg, b.cls, b.text), BM_GETCHECK, 0, 0),
                  want[b.key] ? BST_CHECKED : BST_UNCHECKED)
            << Narrow(b.key) << " as the dialog shows it again";
      ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
    }
  }
  EXPECT_TRUE(app.Exit().has_value());
  EXPECT_FALSE(TakeRunValue()) << "auto start, turned on and off again, left a Run value";
}

// The movie page chosen and the output switched off (停止输出), then KivoApp hidden in the tray: the
// settings file holds both after the tray's exit and, as well, after Windows ended the session (the
// session-end messages, then the process ended from outside).
TEST(KivoApp, ThePageAndTheOutputSwitchChosenSinceTheStartAreSavedWhenTheSessionEnds) {
  struct TCase {
    const char* what;
    bool sessionEnds;  // else the tray's exit
  };
  const TCase cases[] = {{"the tray's exit", false}, {"the session ends", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TProgramFolder folder;
    ASSERT_TRUE(folder.Write(L"KivoApp.ini", "[System]\r\nActiveSource=Camera\r\nCaptureSource=Camera\r\nCaptureActive=1\r\n"));
    TKivoAppRun app(folder);
    HWND main = app.WaitMainWindowShown();
    ASSERT_NE(main, nullptr) << "no main window shown";
    // the movie page's tab (the source bar at main client y 270), then the tool bar's 停止输出
    app.ClickMainAt(1 * 80 + 40, 270 + 11);
    HWND moviePage = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (moviePage = ChildOf(main, L"TMovieSource")) && ::IsWindowVisible(moviePage); }, 10000))
        << "the movie page did not show";
    app.ClickMainAt(1 + 15, 240 + 15);
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(main); }, 10000)) << "not hidden in the tray";
    if (c.sessionEnds) {
      app.EndSession();
    } else {
      const auto code = app.Exit();
      ASSERT_TRUE(code.has_value()) << "the tray menu's exit did not end KivoApp";
    }
    EXPECT_FALSE(app.Running());
    EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"ActiveSource"), L"Movie");
    EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"CaptureActive"), L"0");
  }
}

// Another program holds the movie list and the settings file open as KivoApp starts. Shared for
// writing (an editor, a sync client), both are read; held without sharing, the movie page starts
// with an empty list and says so once, and the settings keep their defaults. Either way the
// program comes up and ends normally.
TEST(KivoApp, StartsWhileAnotherProgramHoldsItsListAndSettingsFiles) {
  struct Case {
    const char* name;
    DWORD share;
    bool readable;
  } cases[] = {{"shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, true}, {"not shared", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProgramFolder folder;
    const std::string list = "[Movies]\r\n0=" + Narrow(folder.File(L"a.avi")) + "\r\n1=" + Narrow(folder.File(L"b.avi")) + "\r\n";
    ASSERT_TRUE(folder.Write(L"curmovies.dat", list));
    ASSERT_TRUE(folder.Write(L"KivoApp.ini", "[System]\r\nCloseToTray=1\r\n"));
    auto hold = [&](const wchar_t* name) {
      return TFileOwner(::CreateFileW(folder.File(name).c_str(), GENERIC_WRITE, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
    };
    TFileOwner heldList = hold(L"curmovies.dat"), heldIni = hold(L"KivoApp.ini");
    ASSERT_TRUE(heldList.Valid() && heldIni.Valid());
    TKivoAppRun app(folder);
    ASSERT_TRUE(app.Started());
    if (!c.readable) {
      HWND box = app.WaitMessageBox(L"#32770", 30000);
      ASSERT_NE(box, nullptr) << "the movie page did not say that its list could not be read";
      EXPECT_NE(BoxText(box).find(L"curmovies.dat"), std::wstring::npos) << Narrow(BoxText(box));
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    HWND main = app.WaitMainWindowShown();
    ASSERT_NE(main, nullptr) << "no main window shown";
    HWND movies = ChildOf(main, L"TListBox", L"", L"TMovieSource");
    ASSERT_NE(movies, nullptr);
    EXPECT_EQ(::SendMessageW(movies, LB_GETCOUNT, 0, 0), c.readable ? 2 : 0);
    for (const std::wstring& text : app.MessageBoxTexts()) ADD_FAILURE() << "a box is open: " << Narrow(text);
    heldList.Reset();
    heldIni.Reset();
    const auto code = app.Exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    EXPECT_EQ(ReadText(folder.File(L"curmovies.dat")), list) << "the list a user did not change stays";
  }
}

// A second viewer opened after the idle picture was written must not turn the first one black.
TEST(KivoApp, TwoViewersBothSeeTheIdlePicture) {
  TProgramFolder folder;
  TKivoAppRun app(folder);
  ASSERT_NE(app.WaitMainWindow(), nullptr);
  const std::vector<BYTE> expected = IdleFrameFromBmp(folder.File(L"default.bmp"));
  TFrameViewer first;
  ASSERT_EQ(first.Open(), "ok");
  ASSERT_TRUE(first.WaitForFrame(expected, 15000));
  TFrameViewer second;
  ASSERT_EQ(second.Open(), "ok");
  EXPECT_TRUE(second.WaitForFrame(expected, 5000)) << "the second viewer does not see the idle picture";
  ::Sleep(1000);
  EXPECT_TRUE(first.WaitForFrame(expected, 5000)) << "the first viewer lost the idle picture";
  EXPECT_TRUE(app.Exit().has_value());
}

// A viewer already waiting when KivoApp starts gets whole pictures from the first on: the black of
// its fresh section, then the idle picture, never the idle picture written into its copy of the black.
TEST(KivoApp, AViewerWaitingWhenKivoAppStartsGetsOnlyWholePictures) {
  TProgramFolder folder;
  {
    // the filters registered from this folder, for the viewers that come before KivoApp
    TKivoAppRun app(folder);
    ASSERT_NE(app.WaitMainWindow(), nullptr);
    ASSERT_TRUE(app.Exit().has_value());
  }
  const std::vector<BYTE> idle = IdleFrameFromBmp(folder.File(L"default.bmp"));
  const std::vector<BYTE> black(idle.size(), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("start " + std::to_string(round + 1));
    TFrameViewer viewer;  // the only viewer: a fresh, black section
    ASSERT_EQ(viewer.Open(), "ok");
    ::Sleep(500);  // it reads, waiting for the first frame
    TKivoAppRun app(folder);
    ASSERT_NE(app.WaitMainWindow(), nullptr);
    EXPECT_TRUE(viewer.WaitForFrame(idle, 15000)) << "the viewer never got the idle picture";
    const std::vector<std::vector<BYTE>> pictures = viewer.Pictures();
    for (std::size_t k = 0; k < pictures.size(); ++k) {
      const std::vector<BYTE>& p = pictures[k];
      if (p == black || p == idle) continue;
      std::size_t fromIdle = 0, fromBlack = 0;
      for (std::size_t i = 0; i < p.size() && i < idle.size(); ++i) {
        fromIdle += p[i] == idle[i];
        fromBlack += p[i] == 0;
      }
      ADD_FAILURE() << "picture " << k << " of " << pictures.size() << " is neither black nor the idle picture: "
                    << fromIdle << " of " << p.size() << " bytes as in the idle picture, " << fromBlack << " zero";
    }
    EXPECT_TRUE(app.Exit().has_value());
  }
}

TEST(KivoApp, RunsKivoMsgForItsLife) {
  // KivoApp ending through its tray menu terminates KivoMsg; KivoApp killed from outside leaves
  // KivoMsg to notice and end by itself
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "KivoApp killed" : "KivoApp exits");
    TProgramFolder folder;  // its name holds a blank
    TKivoAppRun app(folder);
    ASSERT_TRUE(app.Started());
    ASSERT_NE(app.WaitMainWindow(), nullptr) << "no main window";
    std::vector<DWORD> msg;
    ASSERT_TRUE(WaitUntil([&] { return !(msg = ChildProcesses(app.Pid(), L"kivomsg.dll")).empty(); }, 10000))
        << "KivoApp started no KivoMsg";
    ASSERT_EQ(msg.size(), 1u);
    THandleOwner process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, msg[0]));
    ASSERT_TRUE(process.Valid());
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_TRUE(::QueryFullProcessImageNameW(process.Get(), 0, image, &size));
    EXPECT_EQ(Lower(image), Lower(folder.File(L"kivomsg.dll")));
    // its server window, found as KivoApp finds it
    EXPECT_TRUE(WaitUntil([&] { return FindWindowOf(msg[0], L"TKVMessageMainForm", L"$KVMessageMainForm$") != nullptr; }, 10000));
    // it watches KivoApp: it does not end by itself while KivoApp runs
    EXPECT_EQ(::WaitForSingleObject(process.Get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));

    if (killed) {
      app.Kill();
    } else {
      const auto code = app.Exit();
      ASSERT_TRUE(code.has_value()) << "the tray menu's exit did not end KivoApp";
    }
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 15000), static_cast<DWORD>(WAIT_OBJECT_0)) << "KivoMsg outlived KivoApp";
    DWORD code = 1;
    ::GetExitCodeProcess(process.Get(), &code);
    EXPECT_EQ(code, 0u);
  }
}

TEST(KivoApp, RestingTheMouseOnAToolBarButtonShowsItsHint) {
  TProgramFolder folder;
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  HWND toolBar = app.ChildAt(270, 255);
  ASSERT_EQ(ClassOfWindow(toolBar), L"TPanel");
  auto shownHint = [&]() -> HWND {
    for (HWND w : WindowsOf(app.Pid(), L"THintWindow"))
      if (::IsWindowVisible(w)) return w;
    return nullptr;
  };
  // the pointer goes to a place of the tool bar and rests there
  auto restAt = [&](int x, int y) {
    POINT p{x, y};
    ::ClientToScreen(toolBar, &p);
    ::SetCursorPos(p.x, p.y);
    ::PostMessageW(toolBar, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    return p;
  };
  struct Case {
    int left;  // of the 30 x 30 button in the tool bar
    const wchar_t* hint;
  };
  const Case cases[] = {{1, L"停止输出"}, {32, L"录像"}, {63, L"录音"}, {94, L"拍照"}, {258, L"系统设置"}, {289, L"特效"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.hint));
    const POINT p = restAt(c.left + 15, 15);
    HWND hint = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (hint = shownHint()) != nullptr && TextOfWindow(hint) == c.hint; }, 10000))
        << "shown: " << (hint ? Narrow(TextOfWindow(hint)) : std::string("nothing"));
    RECT r{};
    if (hint && ::GetWindowRect(hint, &r)) {
      EXPECT_GT(r.top, p.y) << "the hint covers the pointer";
    }
  }
  // the empty part of the tool bar has no hint: the last one goes
  restAt(200, 15);
  EXPECT_TRUE(WaitUntil([&] { return shownHint() == nullptr; }, 10000));
  EXPECT_TRUE(app.Exit().has_value());
}

namespace {
bool IsSkinned(HWND w) {
  DWORD_PTR answer = 0;
  return ::SendMessageTimeoutW(w, 0x3523, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer) && answer == 1;
}
}  // namespace

// The caption's minimise button and the system menu's Minimize (the menu of a right click on the
// caption) each take KivoApp to the tray: the main window and the program's taskbar window go; the tray
// icon's double click brings the window back.
TEST(KivoApp, MinimisingTakesTheWindowToTheTrayAndTheIconsDoubleClickBringsItBack) {
  TProgramFolder folder;
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindow();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(main) != FALSE && IsSkinned(main); }, 20000));
  HWND appWindow = FindWindowOf(app.Pid(), L"TApplication");
  ASSERT_NE(appWindow, nullptr);
  ParkRealCursor();
  // kivoapp.skn's caption: the minimise button 30 x 22 at 94 pixels from the window's right edge and
  // 4 from its top
  auto windowPoint = [&](bool fromRight, int x, int y) {
    RECT r{};
    ::GetWindowRect(main, &r);
    return POINT{fromRight ? r.right - x : r.left + x, r.top + y};
  };
  auto inTray = [&] { return !::IsWindowVisible(main) && !::IsWindowVisible(appWindow); };
  auto back = [&] {
    app.Tray(WM_LBUTTONDBLCLK);
    return WaitUntil([&] { return ::IsWindowVisible(main) != FALSE; }, 10000);
  };

  RealClick(windowPoint(true, 94 - 15, 4 + 11));
  EXPECT_TRUE(WaitUntil(inTray, 10000)) << "the caption's minimise button did not take the window to the tray";
  ParkRealCursor();
  ASSERT_TRUE(back()) << "the tray icon's double click did not bring the window back";
  EXPECT_TRUE(app.Running());

  const POINT caption = windowPoint(false, 120, 12);
  RealMouse(caption, 0);
  ::Sleep(200);
  RealMouse(caption, MOUSEEVENTF_RIGHTDOWN);
  RealMouse(caption, MOUSEEVENTF_RIGHTUP);
  HWND menu = app.WaitPopupMenu();
  ASSERT_NE(menu, nullptr) << "a right click on the caption opened no system menu";
  // Restore, Move, Size, Minimize, Maximize, a separator, Close: the fourth item from the top
  for (int i = 0; i < 4; ++i) {
    ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYUP, VK_DOWN, 0xC0000001);
  }
  ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(menu, WM_KEYUP, VK_RETURN, 0xC0000001);
  EXPECT_TRUE(WaitUntil(inTray, 10000)) << "the system menu's Minimize did not take the window to the tray";
  ParkRealCursor();
  ASSERT_TRUE(back()) << "the tray icon's double click did not bring the window back";
  EXPECT_TRUE(app.Exit().has_value());
}

namespace {

// The control of a window that has the keyboard focus of the thread that made it.
HWND FocusOf(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return ::GetGUIThreadInfo(::GetWindowThreadProcessId(w, nullptr), &info) ? info.hwndFocus : nullptr;
}

// A settings dialog shown and holding the keyboard focus, and its controls in the order Tab visits
// them: the page control, the format list, the check boxes and the radio buttons top to bottom,
// then 确定, 取消 and 应用.
struct TKeyDialog {
  HWND Dlg = nullptr;
  std::vector<HWND> Order;
  HWND Pages = nullptr, Combo = nullptr, OK = nullptr, Cancel = nullptr, Apply = nullptr;
  std::vector<HWND> Checks;
};
// Empty, with `why` set, when the dialog did not come so.
TKeyDialog OpenKeyDialog(const TKivoAppRun& app, std::string& why) {
  TKeyDialog d;
  d.Dlg = app.OpenSettingsDialog(&why);
  if (!d.Dlg) return {};
  if (!WaitUntil([&] { return ::IsChild(d.Dlg, FocusOf(d.Dlg)) != FALSE; }, 10000)) {
    why = "the focus stays off the dialog's controls, on " + Narrow(ClassOfWindow(FocusOf(d.Dlg)));
    return {};
  }
  auto topToBottom = [](std::vector<HWND> v) {
    std::sort(v.begin(), v.end(), [](HWND a, HWND b) {
      RECT ra{}, rb{};
      ::GetWindowRect(a, &ra);
      ::GetWindowRect(b, &rb);
      return ra.top < rb.top;
    });
    return v;
  };
  d.Pages = ChildOf(d.Dlg, L"TPageControl");
  d.Combo = ChildOf(d.Dlg, L"TComboBox");
  d.Checks = topToBottom(ChildrenOf(d.Dlg, L"TCheckBox"));
  d.OK = DialogChild(d.Dlg, L"TButton", L"确定");
  d.Cancel = DialogChild(d.Dlg, L"TButton", L"取消");
  d.Apply = DialogChild(d.Dlg, L"TButton", L"应用");
  d.Order = {d.Pages, d.Combo};
  for (HWND c : d.Checks) d.Order.push_back(c);
  for (HWND r : topToBottom(ChildrenOf(d.Dlg, L"TRadioButton"))) d.Order.push_back(r);
  for (HWND b : {d.OK, d.Cancel, d.Apply}) d.Order.push_back(b);
  if (d.Checks.size() != 3 || std::count(d.Order.begin(), d.Order.end(), nullptr) || d.Order.size() != 10) {
    why = "not the controls looked for: " + std::to_string(d.Checks.size()) + " check boxes, " +
          std::to_string(d.Order.size()) + " controls in the order";
    return {};
  }
  return d;
}

// What a control of the dialog is, for the messages.
std::string NameOf(HWND c) {
  const std::wstring text = TextOfWindow(c);
  return Narrow(ClassOfWindow(c)) + (text.empty() ? "" : " \"" + Narrow(text) + "\"");
}

// Presses Tab until the control has the focus (at most once round the dialog).
bool TabTo(const TKeyDialog& d, HWND control) {
  for (std::size_t i = 0; i <= d.Order.size() && FocusOf(d.Dlg) != control; ++i) {
    const HWND before = FocusOf(d.Dlg);
    PressKey(VK_TAB);
    WaitUntil([&] { return FocusOf(d.Dlg) != before; }, 5000);
  }
  return FocusOf(d.Dlg) == control;
}

bool IsDefaultButton(HWND b) { return (::GetWindowLongW(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

// Pixels of a control's place that differ between two pictures of its dialog; the place runs down
// to `bottom` (screen) where that is given. -1 when the pictures cannot be compared. `why` gets, for
// a message, why they cannot, or else how each picture was come to.
int Differing(HWND dlg, HWND control, const TShot& a, const TShot& b, std::string& why, LONG bottom = 0) {
  why = Incomparable(a, b);
  if (!why.empty()) {
    why = " (" + why + ")";
    return -1;
  }
  why = " (the pictures " + a.Looks + "; and " + b.Looks + ")";
  RECT d{}, r{};
  ::GetWindowRect(dlg, &d);
  ::GetWindowRect(control, &r);
  if (bottom) r.bottom = bottom;
  int n = 0;
  for (LONG y = std::max(r.top - d.top, 0L); y < std::min(r.bottom - d.top, LONG(a.Image.Height)); ++y)
    for (LONG x = std::max(r.left - d.left, 0L); x < std::min(r.right - d.left, LONG(a.Image.Width)); ++x)
      if (a.Image.At(int(x), int(y)) != b.Image.At(int(x), int(y))) ++n;
  return n;
}

}  // namespace

// The settings dialog with the real keyboard, as a user who leaves the mouse alone: it opens with the
// focus on its first control, and Tab visits every control in order and comes round again. Each
// control shows where the focus is on the display (its look changes as the focus comes and as it
// goes), and the default frame is on the focused push button, or on 确定 while the focus is
// elsewhere. Enter on 取消 closes without applying, on 应用 applies and stays, on 确定 applies and
// closes.
TEST(KivoApp, SettingsDialogWithTheKeyboardTabsInOrderShowsTheFocusAndEnterWorksTheFocusedButton) {
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  TKivoAppRun app(folder);
  ASSERT_NE(app.WaitMainWindowShown(), nullptr) << "no main window shown";
  std::string why;
  TKeyDialog d = OpenKeyDialog(app, why);
  ASSERT_NE(d.Dlg, nullptr) << "the settings dialog did not open with the focus on its controls: " << why;
  ASSERT_EQ(FocusOf(d.Dlg), d.Order.front()) << "the dialog came up with the focus on " << NameOf(FocusOf(d.Dlg))
                                             << ", not on its first control " << NameOf(d.Order.front());
  // the tab strip of the page control: down to its sheet
  HWND sheet = ChildOf(d.Pages, L"TTabSheet");
  ASSERT_NE(sheet, nullptr);
  RECT sheetRect{};
  ::GetWindowRect(sheet, &sheetRect);
  auto placeOf = [&](HWND c) { return c == d.Pages ? sheetRect.top : 0L; };

  // each picture once what it is taken for shows: the dialog drawn, then the focus gone from one
  // control and come to the next (the dialog's thread repaints a while after the focus moved)
  std::vector<TShot> shots;
  shots.reserve(d.Order.size() + 1);
  shots.push_back(SettledShotOf(d.Dlg, [&](const TShot& s) { return ControlsDrawn(d.Dlg, s).empty(); }));
  EXPECT_EQ(shots.back().Image.Empty() ? shots.back().Why : ControlsDrawn(d.Dlg, shots.back()), "")
      << "the dialog as it opened, " << shots.back().Looks;
  for (std::size_t i = 1; i <= d.Order.size(); ++i) {
    HWND want = d.Order[i % d.Order.size()], left = d.Order[i - 1];
    PressKey(VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(d.Dlg) == want; }, 5000))
        << "Tab number " << i << " went to " << NameOf(FocusOf(d.Dlg)) << ", not to " << NameOf(want);
    // the focus moves before the dialog's thread hears of it and moves the default frame: waited for
    const bool onButton = want == d.OK || want == d.Cancel || want == d.Apply;
    WaitUntil([&] {
      return IsDefaultButton(d.OK) == (want == d.OK || !onButton) && IsDefaultButton(d.Cancel) == (want == d.Cancel) &&
             IsDefaultButton(d.Apply) == (want == d.Apply);
    }, 5000);
    const TShot& previous = shots.back();
    shots.push_back(SettledShotOf(d.Dlg, [&](const TShot& s) {
      std::string unused;
      return Differing(d.Dlg, left, previous, s, unused, placeOf(left)) > 0 &&
             Differing(d.Dlg, want, previous, s, unused, placeOf(want)) > 0;
    }));
    EXPECT_FALSE(shots.back().Image.Empty()) << "focus on " << NameOf(want) << ": " << shots.back().Why;
    EXPECT_EQ(IsDefaultButton(d.OK), want == d.OK || !onButton) << "focus on " << NameOf(want) << ": 确定's default frame";
    EXPECT_EQ(IsDefaultButton(d.Cancel), want == d.Cancel) << "focus on " << NameOf(want) << ": 取消's default frame";
    EXPECT_EQ(IsDefaultButton(d.Apply), want == d.Apply) << "focus on " << NameOf(want) << ": 应用's default frame";
  }
  for (std::size_t i = 0; i < d.Order.size(); ++i) {
    HWND c = d.Order[i];
    const TShot& focused = shots[i];
    const TShot& before = shots[i == 0 ? d.Order.size() - 1 : i - 1];
    const TShot& after = shots[i + 1];
    EXPECT_GT(Differing(d.Dlg, c, before, focused, why, placeOf(c)), 0) << NameOf(c) << " shows nothing as the focus comes to it" << why;
    EXPECT_GT(Differing(d.Dlg, c, focused, after, why, placeOf(c)), 0) << NameOf(c) << " shows nothing as the focus leaves it" << why;
  }
  // 确定 looks plain while 取消 has the focus, and default again with the focus on a check box
  const std::size_t onCheck = 2, onCancel = d.Order.size() - 2;
  EXPECT_GT(Differing(d.Dlg, d.OK, shots[onCheck], shots[onCancel], why), 0) << "确定 keeps its default look while 取消 has the focus" << why;
  EXPECT_GT(Differing(d.Dlg, d.Cancel, shots[onCheck], shots[onCancel], why), 0) << "取消 looks the same with the focus and without it" << why;

  // Enter on each button: a check box turned over with Space first
  const wchar_t* const autoLogin = L"启动后自动登录";
  struct {
    const char* name;
    HWND TKeyDialog::*button;
    bool applies, closes;
  } const cases[] = {{"取消", &TKeyDialog::Cancel, false, true},
                     {"应用", &TKeyDialog::Apply, true, false},
                     {"确定", &TKeyDialog::OK, true, true}};
  bool stored = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Enter on ") + c.name);
    if (!d.Dlg) d = OpenKeyDialog(app, why);
    ASSERT_NE(d.Dlg, nullptr) << "the settings dialog did not open again: " << why;
    HWND box = DialogChild(d.Dlg, L"TCheckBox", autoLogin);
    ASSERT_TRUE(TabTo(d, box));
    const LRESULT was = ::SendMessageW(box, BM_GETCHECK, 0, 0);
    PressKey(VK_SPACE);
    ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(box, BM_GETCHECK, 0, 0) != was; }, 5000)) << "Space did not turn the box over";
    const bool now = was != BST_CHECKED;
    ASSERT_TRUE(TabTo(d, d.*c.button));
    PressKey(VK_RETURN);
    if (c.closes) {
      EXPECT_TRUE(DialogGone(d.Dlg)) << "the dialog stays";
    } else {
      EXPECT_TRUE(WaitUntil([&] { return IniValue(folder.IniFile(), L"System", L"AutoLogin") == (now ? L"1" : L"0"); }, 5000));
      // a window going hides within about 2 s here
      EXPECT_FALSE(WaitUntil([&] { return !::IsWindow(d.Dlg) || !::IsWindowVisible(d.Dlg); }, 5000)) << "the dialog went";
    }
    if (c.applies) stored = now;
    EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"AutoLogin"), stored ? L"1" : (c.applies ? L"0" : L""))
        << c.name << (c.applies ? " did not apply the change" : " applied the change");
    if (c.closes) {
      if (::IsWindow(d.Dlg) && ::IsWindowVisible(d.Dlg)) {
        ASSERT_TRUE(CloseDialogWith(d.Dlg, L"取消"));
      }
      d = {};
    }
  }
  EXPECT_TRUE(app.Exit().has_value());
}

// Enter and Escape typed while the format list is dropped down close the list only: the dialog
// stays with the changes made in it, which Enter then applies.
TEST(KivoApp, SettingsDialogKeepsItsChangesWhenEnterOrEscapeClosesTheDroppedFormatList) {
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  TKivoAppRun app(folder);
  ASSERT_NE(app.WaitMainWindowShown(), nullptr) << "no main window shown";
  std::string why;
  TKeyDialog d = OpenKeyDialog(app, why);
  ASSERT_NE(d.Dlg, nullptr) << "the settings dialog did not open with the focus on its controls: " << why;
  HWND box = DialogChild(d.Dlg, L"TCheckBox", L"启动后自动登录");
  ::SendMessageW(box, BM_CLICK, 0, 0);
  ASSERT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  ASSERT_TRUE(TabTo(d, d.Combo));
  auto dropped = [&] { return ::SendMessageW(d.Combo, CB_GETDROPPEDSTATE, 0, 0) != 0; };
  for (WORD key : {VK_RETURN, VK_ESCAPE}) {
    const char* name = key == VK_RETURN ? "Enter" : "Escape";
    PressKey(VK_DOWN, true);
    ASSERT_TRUE(WaitUntil(dropped, 5000)) << "Alt+Down did not drop the format list";
    PressKey(key);
    EXPECT_TRUE(WaitUntil([&] { return !dropped(); }, 5000)) << name << " did not close the dropped list";
    ::Sleep(300);
    ASSERT_TRUE(::IsWindow(d.Dlg) && ::IsWindowVisible(d.Dlg)) << name << " in the dropped list closed the dialog";
    EXPECT_EQ(FocusOf(d.Dlg), d.Combo) << name;
  }
  EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED) << "the change in the dialog was lost";
  EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"AutoLogin"), L"") << "a key in the list applied the change";
  PressKey(VK_RETURN);
  EXPECT_TRUE(DialogGone(d.Dlg)) << "Enter on the closed list did not close the dialog";
  EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"AutoLogin"), L"1") << "Enter did not apply the change";
  if (::IsWindow(d.Dlg) && ::IsWindowVisible(d.Dlg)) {
    ASSERT_TRUE(CloseDialogWith(d.Dlg, L"取消"));
  }
  EXPECT_TRUE(app.Exit().has_value());
}

// The settings dialog answers the keys of a dialog: Escape closes it as Cancel does (nothing
// applied), Enter as OK does (applied, and closed).
TEST(KivoApp, SettingsDialogClosesWithEscapeWithoutApplyingAndWithEnterApplying) {
  TProgramFolder folder;
  folder.Remove(L"KivoApp.ini");
  TKivoAppRun app(folder);
  HWND main = app.WaitMainWindowShown();
  ASSERT_NE(main, nullptr) << "no main window shown";
  const wchar_t* const autoLogin = L"启动后自动登录";
  // a setting changed in the open dialog, which holds the keyboard focus
  auto openAndChange = [&]() -> HWND {
    HWND dlg = app.OpenSettingsDialog();
    if (!dlg) return nullptr;
    ::SendMessageW(DialogChild(dlg, L"TCheckBox", autoLogin), BM_CLICK, 0, 0);
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    const DWORD thread = ::GetWindowThreadProcessId(dlg, nullptr);
    WaitUntil([&] { return ::GetGUIThreadInfo(thread, &info) && info.hwndFocus && ::IsChild(dlg, info.hwndFocus); }, 5000);
    return ::IsChild(dlg, info.hwndFocus) ? dlg : nullptr;
  };

  HWND dlg = openAndChange();
  ASSERT_NE(dlg, nullptr) << "the settings dialog did not open with the focus";
  PressKey(VK_ESCAPE);
  EXPECT_TRUE(DialogGone(dlg)) << "Escape did not close the dialog";
  EXPECT_NE(IniValue(folder.IniFile(), L"System", L"AutoLogin"), L"1") << "Escape applied the change";
  if (::IsWindow(dlg) && ::IsWindowVisible(dlg)) {
    ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
  }

  dlg = openAndChange();
  ASSERT_NE(dlg, nullptr) << "the settings dialog did not open with the focus";
  PressKey(VK_RETURN);
  EXPECT_TRUE(DialogGone(dlg)) << "Enter did not close the dialog";
  EXPECT_EQ(IniValue(folder.IniFile(), L"System", L"AutoLogin"), L"1") << "Enter did not apply the change";
  if (::IsWindow(dlg) && ::IsWindowVisible(dlg)) {
    ASSERT_TRUE(CloseDialogWith(dlg, L"取消"));
  }
  EXPECT_TRUE(app.Exit().has_value());
}
