// yelkaus run in program folders of every state it meets: the update, the backup and restore,
// the client ended and started again, and the arguments and folders it must refuse to follow.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Handles.h"
#include "YelkAusFixture.h"

using namespace kivo;
using namespace kivo::test;

namespace {

// A path as it appears in the log and in start records: UTF-8 in double quotes.
std::string Quote(const std::wstring& path) { return "\"" + Utf8(path) + "\""; }

// Counts lines that contain the text anywhere, so "Backup:" matches both "=== Backup:" and "@@@
// Backup:" lines.
int Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&text](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The mutex name computed here: folder text with A-Z lowered, h = h * 33 + c.
std::wstring MutexName(const std::wstring& folder) {
  // Unsigned 32-bit arithmetic wraps modulo 2^32. For "Ab": h = 97 ('a'), then 97 * 33 + 98 =
  // 3299, giving "Global\quonpself-3299".
  std::uint32_t h = 0;
  for (wchar_t c : folder) h = h * 33 + static_cast<std::uint32_t>(c >= L'A' && c <= L'Z' ? c + 32 : c);
  return L"Global\\quonpself-" + std::to_wstring(h);
}

// Only ASCII a-z is raised, the inverse of the lowering in MutexName, so Upper(folder) hashes to
// the same name as the folder itself.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return text;
}

// A process of the stand-in client started by the test.
THandleOwner StartClient(const std::wstring& exe) {
  // The command line is the quoted path, so the client's first argument is its full path. The
  // thread handle is closed at once. On failure the owner is empty, which callers check with
  // ASSERT.
  PROCESS_INFORMATION pi{};
  if (!StartProcess(exe, L"\"" + exe + L"\"", pi)) return THandleOwner();
  ::CloseHandle(pi.hThread);
  return THandleOwner(pi.hProcess);
}

}  // namespace

// Nothing is added to the new folder. The client must still start again with the argument set by
// SetCmdArg, and the program files must stay as they were. No backup line of either kind may
// appear, and the mutex must be taken (result=0).
TEST(YelkAus, NothingNewRestartsTheClientWithItsArgument) {
  TAppFolder app;
  app.SetCmdArg("-silent");
  ASSERT_EQ(app.RunFor(L"client.exe"), 0u);
  ASSERT_TRUE(app.WaitForStarts(1));
  EXPECT_EQ(app.Starts()[0].second, Quote(app / L"client.exe") + " -silent");
  EXPECT_FALSE(PathExists(app / L"quontemp\\-1")) << "the work folder is removed";
  for (const wchar_t* dll : TAppFolder::kDlls) EXPECT_EQ(app.Content(dll), app.OldContent(dll));
  const auto log = app.Log();
  EXPECT_EQ(Count(log, "Backup:"), 0);
  EXPECT_EQ(Count(log, "=== MutexProcess: result=0"), 1);
  EXPECT_EQ(Count(log, "=== CmdLine = " + Quote(app.Yelkaus()) + " client.exe"), 1);
  EXPECT_EQ(Count(log, "=== Arg[0] = " + Utf8(app.Yelkaus())), 1);
  EXPECT_EQ(Count(log, "=== Arg[1] = client.exe"), 1);
  EXPECT_EQ(Count(log, "=== CreateProcess: " + Quote(app / L"client.exe") + " -silent successfull"), 1);
  EXPECT_EQ(Count(log, "SESSION START: DBG_LEVEL:31"), 1);
  EXPECT_EQ(Count(log, "SESSION FINISH: DBG_LEVEL:31"), 1);
  EXPECT_EQ(log[0], "31");
  EXPECT_NE(log[2].find(" <quonpself>=== >>>>>>>>>>>> SESSION START"), std::string::npos) << log[2];
}

// The file named "bak" sits where the backup folder must go. The run must replace it and still
// back up all four files. Zero "@@@" lines means no failure was logged at any step.
TEST(YelkAus, AllFilesNewAreReplacedAndTheBackupGoes) {
  TAppFolder app;
  const std::wstring names[] = {L"QuonCore.dll", L"QuonAppD.dll", L"client.exe", L"plixdownload.dll"};
  for (const std::wstring& name : names) app.AddNew(name);
  // A file where the backup folder should be gives way to the folder.
  WriteFileBytes(app / L"quontemp\\-1\\bak", "in the way");
  ASSERT_EQ(app.RunFor(L"client.exe"), 0u);
  for (const std::wstring& name : names) EXPECT_EQ(app.Content(name), app.NewContent(name)) << Utf8(name);
  EXPECT_FALSE(PathExists(app / L"quontemp\\-1"));
  ASSERT_TRUE(app.WaitForStarts(1));
  EXPECT_EQ(app.Starts()[0].second, Quote(app / L"client.exe"));
  const auto log = app.Log();
  EXPECT_EQ(Count(log, "=== NeedUpdate: find new file: "), 4);
  EXPECT_EQ(Count(log, "=== Backup: bak directory not exist, create it"), 1);
  EXPECT_EQ(Count(log, "=== Backup: backup file from "), 4);
  EXPECT_EQ(Count(log, "=== NeedUpdate: find new file: " + Utf8(app / L"quontemp\\-1\\new\\client.exe")), 1);
  EXPECT_EQ(Count(log, "=== Update:"), 0);
  EXPECT_EQ(Count(log, "@@@ Update:"), 0);
  EXPECT_EQ(Count(log, "@@@"), 0);
}

// An update that brings a file the client does not have yet installs it with the others; when
// another file then fails, the restore takes the new file away again with the old versions back.
TEST(YelkAus, AFileTheClientDoesNotHaveYetIsInstalledAndTakenAwayByARestore) {
  // Each case runs in a fresh folder. The failing file is held open so its new version cannot be
  // read.
  struct Case {
    const char* what;
    const wchar_t* missing;  // not in the program folder before the run
    const wchar_t* failing;  // whose new version cannot be read: the update fails (null: none)
  } const cases[] = {
      {"a new last file", L"plixdownload.dll", nullptr},
      {"a new first file", L"QuonCore.dll", nullptr},
      {"a new file, then another file fails", L"plixdownload.dll", L"QuonAppD.dll"},
      {"a new file that itself fails", L"QuonCore.dll", L"QuonCore.dll"},
  };
  const std::wstring names[] = {L"QuonCore.dll", L"QuonAppD.dll", L"client.exe", L"plixdownload.dll"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAppFolder app;
    // The fixture is expected to have put the file there; deleting it makes it a file the client
    // does not have yet.
    ASSERT_TRUE(::DeleteFileW((app / c.missing).c_str()));
    for (const std::wstring& name : names) app.AddNew(name);
    // client.exe is judged against its content read here, not against OldContent.
    const std::string clientBefore = app.Content(L"client.exe");
    // the file's state after the run: "new", "old", "absent" or "other"
    auto state = [&](const std::wstring& name) -> std::string {
      if (!PathExists(app / name)) return "absent";
      const std::string content = app.Content(name);
      if (content == app.NewContent(name)) return "new";
      return content == (name == L"client.exe" ? clientBefore : app.OldContent(name)) ? "old" : "other";
    };
    TFileOwner unreadable;
    if (c.failing) {
      // Share mode 0 refuses every other open while this handle lives. It is released right after
      // the run, before the checks.
      unreadable.Reset(::CreateFileW((app / L"quontemp\\-1\\new\\" + c.failing).c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(unreadable);
    }
    ASSERT_EQ(app.RunFor(L"client.exe"), 0u);
    unreadable.Reset();

    for (const std::wstring& name : names) {
      // Without a failure every file is new. With one, the missing file is absent and every other
      // file is old: for case three, QuonCore, QuonAppD and client old, plixdownload absent.
      const std::string want = !c.failing ? "new" : name == c.missing ? "absent" : "old";
      EXPECT_EQ(state(name), want) << Utf8(name);
    }
    EXPECT_FALSE(PathExists(app / L"quontemp\\-1\\bak")) << "the restore was whole: the backups go";
    ASSERT_TRUE(app.WaitForStarts(1));
    EXPECT_EQ(app.Starts()[0].second, Quote(app / L"client.exe"));
    const auto log = app.Log();
    // Three, not four: the missing file has no old version to back up.
    EXPECT_EQ(Count(log, "=== Backup: backup file from "), 3);
    EXPECT_EQ(Count(log, "@@@ Backup:"), 0);
    EXPECT_EQ(Count(log, "@@@ Restore:"), 0);
    // The removal is logged only when a different file fails after the new one went in. When the
    // new file is itself the one that fails (case four), no such line is expected.
    EXPECT_EQ(Count(log, "=== Restore: remove new file " + Utf8(app / c.missing)),
              c.failing && c.failing != std::wstring(c.missing) ? 1 : 0);
  }
}

// The decoy runs the same client under the same file name from another folder. Only the copy in
// the program folder may be ended; it must exit with 0 and be started again (second start).
TEST(YelkAus, ARunningClientIsEndedAndStartedAgainButNotACopyElsewhere) {
  TAppFolder app;
  app.AddNew(L"QuonCore.dll");
  MakeFolders(app.Root() / L"decoy");
  CopyInto(HelperPath(L"tools_client"), app.Root() / L"decoy\\client.exe");
  THandleOwner running = StartClient(app / L"client.exe");
  THandleOwner decoy = StartClient(app.Root() / L"decoy\\client.exe");
  ASSERT_TRUE(running && decoy);
  ASSERT_TRUE(app.WaitForStarts(1));
  ASSERT_EQ(app.RunFor(L"client.exe"), 0u);
  ASSERT_EQ(::WaitForSingleObject(running.Get(), 10000), WAIT_OBJECT_0);
  // 99 is kept if the exit code cannot be read, so a failed call does not pass as 0.
  DWORD code = 99;
  ::GetExitCodeProcess(running.Get(), &code);
  EXPECT_EQ(code, 0u) << "ended by yelkaus, not on its own";
  EXPECT_EQ(::WaitForSingleObject(decoy.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the copy in another folder runs on";
  ASSERT_TRUE(app.WaitForStarts(2));
  EXPECT_EQ(app.Content(L"QuonCore.dll"), app.NewContent(L"QuonCore.dll"));
  EXPECT_FALSE(app.LogHas("KillRunningProcess failed"));
  // The decoy is still running and is ended here.
  TAppFolder::EndClient(::GetProcessId(decoy.Get()));
}

// The holder keeps QuonCore.dll open for reading until the test ends. Moving the new version over
// it fails, and restoring it fails too. The three other files are restored, and the backup folder
// is kept because the restore is incomplete.
TEST(YelkAus, AFileThatCannotBeReplacedIsRestoredWithTheOthersAndTheBackupStays) {
  TAppFolder app;
  const std::wstring names[] = {L"QuonCore.dll", L"QuonAppD.dll", L"client.exe", L"plixdownload.dll"};
  for (const std::wstring& name : names) app.AddNew(name);
  const std::string clientBefore = app.Content(L"client.exe");
  TChildProcess holder(HelperPath(L"tools_holder"));
  ASSERT_EQ(holder.Call("open r " + Utf8(app / L"QuonCore.dll")), "ok");
  ASSERT_EQ(app.RunFor(L"client.exe"), 0u);

  EXPECT_EQ(app.Content(L"QuonCore.dll"), app.OldContent(L"QuonCore.dll"));
  EXPECT_EQ(app.Content(L"QuonAppD.dll"), app.OldContent(L"QuonAppD.dll"));
  EXPECT_EQ(app.Content(L"plixdownload.dll"), app.OldContent(L"plixdownload.dll"));
  EXPECT_EQ(app.Content(L"client.exe"), clientBefore);
  // Nothing that could still repair the install is deleted.
  EXPECT_EQ(app.Content(L"quontemp\\-1\\bak\\QuonCore.dll"), app.OldContent(L"QuonCore.dll"));
  EXPECT_EQ(app.Content(L"quontemp\\-1\\bak\\client.exe"), clientBefore);
  EXPECT_FALSE(PathExists(app / L"quontemp\\-1\\new"));
  const auto log = app.Log();
  EXPECT_EQ(Count(log, "@@@ Update: MoveFileEx " + Utf8(app / L"QuonCore.dll")), 1);
  EXPECT_EQ(Count(log, "@@@ Restore: cannot copy file from " + Utf8(app / L"quontemp\\-1\\bak\\QuonCore.dll") +
                           " to " + Utf8(app / L"QuonCore.dll")),
            1);
  EXPECT_EQ(Count(log, "=== Restore: restore file from "), 3);
  EXPECT_EQ(Count(log, "@@@ Restore: incomplete, the backups stay in " + Utf8(app / L"quontemp\\-1\\bak\\")), 1);
  ASSERT_TRUE(app.WaitForStarts(1));
}

// A folder link and a file link inside the new folder point at files outside the program folder.
// Those files must stay unchanged, while the plain new file is still installed and the backup
// folder removed.
TEST(YelkAus, LinksInTheNewFilesAreNeverFollowed) {
  TAppFolder app;
  const std::wstring victim = app.Root() / L"victim";
  MakeFolders(victim);
  WriteFileBytes(victim + L"\\keep.txt", "keep me");
  WriteFileBytes(victim + L"\\secret.txt", "secret");
  app.AddNew(L"plixdownload.dll");
  ASSERT_TRUE(MakeLink(app / L"quontemp\\-1\\new\\linked", victim, true));
  ASSERT_TRUE(MakeLink(app / L"quontemp\\-1\\new\\QuonCore.dll", victim + L"\\secret.txt", false));
  ASSERT_EQ(app.RunFor(L"client.exe"), 0u);
  EXPECT_EQ(ReadFileBytes(victim + L"\\keep.txt"), "keep me");
  EXPECT_EQ(ReadFileBytes(victim + L"\\secret.txt"), "secret");
  EXPECT_EQ(app.Content(L"plixdownload.dll"), app.NewContent(L"plixdownload.dll"));
  EXPECT_FALSE(PathExists(app / L"quontemp\\-1\\new\\plixdownload.dll"));
  EXPECT_FALSE(PathExists(app / L"quontemp\\-1\\bak"));
  EXPECT_TRUE(app.LogHas("=== Delete: " + Utf8(app / L"quontemp\\-1\\new\\linked") + " leads to "));
  ASSERT_TRUE(app.WaitForStarts(1));
}

// Each name gets a fresh folder. A running client named victim.exe sits outside the program
// folder, which "..\victim.exe" or the absolute path would reach. "<absolute>" stands for that
// full path. Every name must give exit code 1, leave the victim running, and change nothing.
TEST(YelkAus, AClientNameThatIsNotAFileNameInTheFolderIsRefused) {
  // besides paths: wildcards, the other characters no file name holds, a control character, and the
  // names of the folder itself and of its parent
  const wchar_t* names[] = {L"..\\victim.exe", L"sub\\client.exe", L"sub/client.exe", L"", L"..", L".",
                            L"yelkaus.exe", L"client.exe:stream", L"<absolute>", L"cl*.exe", L"client?.exe",
                            L"a\"b.exe", L"a<b.exe", L"a>b.exe", L"a|b.exe", L"client\x01.exe"};
  for (const wchar_t* name : names) {
    TAppFolder app;
    const std::wstring outside = app.Root() / L"victim.exe";
    CopyInto(HelperPath(L"tools_client"), outside);
    THandleOwner victim = StartClient(outside);
    ASSERT_TRUE(victim);
    app.AddNew(L"QuonCore.dll");
    const std::wstring argument = std::wstring(name) == L"<absolute>" ? outside : std::wstring(name);
    std::wstring quoted;  // a quote inside the argument goes as \"
    // Under Windows command-line rules a quote inside a quoted argument is passed as \", so
    // a"b.exe goes as "a\"b.exe" and arrives whole.
    for (wchar_t c : argument) quoted += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
    EXPECT_EQ(app.RunFor(L"\"" + quoted + L"\""), 1u) << Utf8(argument);
    EXPECT_EQ(::WaitForSingleObject(victim.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << Utf8(argument);
    EXPECT_EQ(app.Content(L"QuonCore.dll"), app.OldContent(L"QuonCore.dll")) << Utf8(argument);
    EXPECT_TRUE(PathExists(app / L"quontemp\\-1\\new\\QuonCore.dll")) << Utf8(argument);
    EXPECT_FALSE(PathExists(app / L"quontemp\\-1\\bak")) << Utf8(argument);
    EXPECT_TRUE(app.LogHas("@@@ Argument " + Utf8(argument) + " refused")) << Utf8(argument);
    EXPECT_TRUE(app.Starts().empty()) << Utf8(argument);
    TAppFolder::EndClient(::GetProcessId(victim.Get()));
  }
}

// The holder creates the folder's object in upper case before the run. A mutex means another
// instance and gives result=1. An event of that name makes creating the mutex fail, which is also
// logged. Either way the run ends with 1 and nothing changed.
TEST(YelkAus, AnotherInstanceOrAnyMutexFailureEndsTheRunUntouched) {
  for (const char* kind : {"mutex", "event"}) {
    TAppFolder app;
    app.AddNew(L"QuonCore.dll");
    TChildProcess holder(HelperPath(L"tools_holder"));
    // The folder in other letter case names the same mutex.
    ASSERT_EQ(holder.Call(std::string(kind) + " " + Utf8(MutexName(Upper(app.App())))), "ok");
    EXPECT_EQ(app.RunFor(L"client.exe"), 1u) << kind;
    EXPECT_EQ(app.Content(L"QuonCore.dll"), app.OldContent(L"QuonCore.dll")) << kind;
    EXPECT_TRUE(PathExists(app / L"quontemp\\-1\\new\\QuonCore.dll")) << kind;
    EXPECT_TRUE(app.LogHas("=== MutexProcess: result=1")) << kind;
    EXPECT_EQ(app.LogHas("@@@ MutexProcess: cannot create mutex"), std::string(kind) == "event") << kind;
    EXPECT_TRUE(app.LogHas("SESSION FINISH")) << kind;
    EXPECT_TRUE(app.Starts().empty()) << kind;
  }
}

// The log grows across runs, so the counts add up. A first argument written as "yelkaus.exe" or
// "yelkaus" without a path is still the program's name, not the client. The update happens on the
// first run.
TEST(YelkAus, ARelativeProgramNameIsNotTakenForTheClient) {
  TAppFolder app;
  app.AddNew(L"QuonCore.dll");
  ASSERT_EQ(app.Run(L"yelkaus.exe client.exe"), 0u);
  ASSERT_TRUE(app.WaitForStarts(1));
  EXPECT_EQ(app.Content(L"QuonCore.dll"), app.NewContent(L"QuonCore.dll"));
  ASSERT_EQ(app.Run(L"yelkaus client.exe"), 0u);
  ASSERT_TRUE(app.WaitForStarts(2));
  const auto log = app.Log();
  EXPECT_EQ(Count(log, "=== Arg[1] = client.exe"), 2);
  EXPECT_EQ(Count(log, "SESSION FINISH"), 2);
  EXPECT_FALSE(PathExists(app / L"quontemp\\-1"));

  // Started without the program's name, the first argument is the client.
  ASSERT_EQ(app.Run(L"client.exe"), 0u);
  ASSERT_TRUE(app.WaitForStarts(3));
  EXPECT_EQ(Count(app.Log(), "=== Arg[0] = client.exe"), 1);
}

// Only the quoted program path, no client argument. The run ends with 1, leaves the new file in
// place, and still logs the session's end.
TEST(YelkAus, NoClientNameEndsTheRun) {
  TAppFolder app;
  app.AddNew(L"QuonCore.dll");
  EXPECT_EQ(app.Run(L"\"" + app.Yelkaus() + L"\""), 1u);
  EXPECT_TRUE(PathExists(app / L"quontemp\\-1\\new\\QuonCore.dll"));
  const auto log = app.Log();
  EXPECT_EQ(Count(log, "=== Arg[0] = "), 1);
  EXPECT_EQ(Count(log, "Arg[1]"), 0);
  EXPECT_EQ(Count(log, "SESSION FINISH"), 1);
}
