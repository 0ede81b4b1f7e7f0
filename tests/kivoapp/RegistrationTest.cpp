// Filter and codec registration at start-up, as a table of registry and system-folder states.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "GraphSupport.h"
#include "KVAxInst.h"
#include "KVShared.h"
#include "KivoAppFixture.h"

using namespace kivo;
using namespace kivo::test;

namespace {

// Registry paths under HKEY_CLASSES_ROOT whose default value names the module file loaded for each
// class; the tests overwrite that value to stage a registration and read it back to see where
// start-up registration pointed it.
const wchar_t kSrcServer[] = L"CLSID\\{26D63F58-C75A-403C-B022-9A8EACF0DB68}\\InprocServer32";
const wchar_t kTransServer[] = L"CLSID\\{0B9F297A-A4DD-4FBA-9363-B95A9F5A0C9B}\\InprocServer32";
const wchar_t kLameServer[] = L"CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}\\InprocServer32";

// Creates the key if it is absent and writes the path as its default REG_SZ value; the byte count
// includes the terminating null. A failed ASSERT here returns from this helper only, not from the
// calling test.
void SetServer(const wchar_t* key, const std::wstring& path) {
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}
std::wstring Server(const wchar_t* key) {
  std::wstring v;
  ReadString(key, nullptr, v);
  return v;
}
// Gives the same path in other letter case, to check that a registration differing only in case
// counts as the program folder's own.
std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(::towupper(c));
  return s;
}

// SystemTimeToFileTime ignores the day-of-week field (0 here). FILETIME counts 100 ns units, so
// one day is 86400 × 10^7 = 864000000000; day 10 gives noon on 11 January 2020.
FILETIME Time(int day) {  // a file time `day` days into 2020
  SYSTEMTIME st{2020, 1, 0, 1, 12, 0, 0, 0};
  FILETIME ft;
  ::SystemTimeToFileTime(&st, &ft);
  // The two 32-bit halves are joined so that whole days can be added as one 64-bit number.
  ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
  u.QuadPart += static_cast<unsigned long long>(day) * 864000000000ULL;
  return FILETIME{u.LowPart, u.HighPart};
}
// CREATE_ALWAYS replaces any earlier file. The times are set after the write so the write does not
// move them; creation, access and write time all get the same day, which is what the
// newer-or-older comparison sees.
void MakeFile(const std::wstring& path, const std::string& content, int day) {
  TFileOwner f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD w = 0;
  ::WriteFile(f.Get(), content.data(), static_cast<DWORD>(content.size()), &w, nullptr);
  const FILETIME t = Time(day);
  ::SetFileTime(f.Get(), &t, &t, &t);
}
// "<missing>" stands for a file that cannot be opened, so the case tables can expect absence as a
// string. At most 256 bytes are read, more than any staged content.
std::string Content(const std::wstring& path) {
  TFileOwner f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return "<missing>";
  char buf[256];
  DWORD n = 0;
  ::ReadFile(f.Get(), buf, sizeof(buf), &n, nullptr);
  return std::string(buf, n);
}
// Packs the last write time into one 64-bit value, or -1 when the times cannot be read, so it
// compares directly with Stamp.
long long WriteTime(const std::wstring& path) {
  FILETIME c, a, w;
  if (!GetFileTimes(path, c, a, w)) return -1;
  return (static_cast<long long>(w.dwHighDateTime) << 32) | w.dwLowDateTime;
}
long long Stamp(int day) {
  FILETIME t = Time(day);
  return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

class Registration : public ::testing::Test {
 protected:
  // Removes the Xvid files and their .old backups from the system folder so each test starts with
  // no codec installed there.
  void SetUp() override {
    ProgramDir = folder.Path();
    sys = GetSystemFolder();
    for (const wchar_t* n : {L"xvidvfw.dll", L"xvidcore.dll", L"xvidvfw.old", L"xvidcore.old"})
      ::DeleteFileW((sys + n).c_str());
  }
  // Leaves the system folder and the LAME class key as SetUp found them, so later tests do not see
  // this test's registrations.
  void TearDown() override {
    for (const wchar_t* n : {L"xvidvfw.dll", L"xvidcore.dll", L"xvidvfw.old", L"xvidcore.old"})
      ::DeleteFileW((sys + n).c_str());
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}");
  }
  TProgramFolder folder;
  std::wstring sys;
};

}  // namespace

TEST_F(Registration, PluginsAreRegisteredFromTheProgramFolderUnlessAlreadyThere) {
  const std::wstring elsewhere = StagedProgramDir();
  struct {
    const char* state;
    std::function<void()> arrange;
    std::wstring expectedSrc;
  } cases[] = {
      {"registered elsewhere", [&] { SetServer(kSrcServer, elsewhere + L"kivosrc.ax"); }, folder.File(L"kivosrc.ax")},
      {"not registered", [&] { ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{26D63F58-C75A-403C-B022-9A8EACF0DB68}"); },
       folder.File(L"kivosrc.ax")},
      {"same folder, other letter case", [&] { SetServer(kSrcServer, Upper(folder.File(L"kivosrc.ax"))); },
       Upper(folder.File(L"kivosrc.ax"))},
  };
  // Each case stages only kivosrc's registration; kivotrans is put elsewhere every time and must
  // always come back to the program folder, compared without regard to case.
  for (auto& c : cases) {
    c.arrange();
    SetServer(kTransServer, elsewhere + L"kivotrans.ax");
    RegisterFiltersAndCodecs();
    EXPECT_EQ(Server(kSrcServer), c.expectedSrc) << c.state;
    EXPECT_TRUE(SameText(Server(kTransServer), folder.File(L"kivotrans.ax"))) << c.state;
  }
}

TEST_F(Registration, LameIsRegisteredWhenItsServerIsMissingAndSkippedWhenAbsent) {
  const std::wstring existing = StagedProgramDir() + L"kivosrc.ax";
  const std::wstring missing = L"C:\\nowhere\\lame.ax";
  // absent from the program folder: nothing registered, start-up goes on
  folder.Remove(L"lame.ax");
  SetServer(kLameServer, missing);
  EXPECT_NO_THROW(RegisterFiltersAndCodecs());
  EXPECT_EQ(Server(kLameServer), missing);

  // A fake module is copied in as lame.ax. A registration elsewhere is kept while its file exists
  // and moved to the program folder once its file is missing.
  ASSERT_TRUE(folder.Put(ModuleDir() + L"kivo_fake_lame.dll", L"lame.ax"));
  struct {
    const char* state;
    std::wstring before;
    std::wstring after;
  } cases[] = {
      {"elsewhere, file exists", existing, existing},
      {"elsewhere, file missing", missing, folder.File(L"lame.ax")},
  };
  for (auto& c : cases) {
    SetServer(kLameServer, c.before);
    RegisterFiltersAndCodecs();
    EXPECT_TRUE(SameText(Server(kLameServer), c.after)) << c.state << ": " << WideToAnsi(Server(kLameServer));
  }
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}");
  RegisterFiltersAndCodecs();
  EXPECT_TRUE(SameText(Server(kLameServer), folder.File(L"lame.ax"))) << "not registered";

  // a present file that cannot register stops start-up
  ASSERT_TRUE(folder.Put(HelperPath(L"kivo_update_stub"), L"lame.ax"));
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}");
  // A lame.ax present but unable to register raises EOSError instead of being skipped.
  EXPECT_THROW(RegisterFiltersAndCodecs(), EOSError);
}

TEST_F(Registration, XvidIsCopiedWhenMissingOrOlderKeepingTheTimesAndItsValuesAreAlwaysWritten) {
  MakeFile(folder.File(L"xvidvfw.dll"), "vfw-new", 10);
  MakeFile(folder.File(L"xvidcore.dll"), "core-new", 10);
  struct {
    const char* state;
    int systemDay;  // -1: no file in the system folder
    bool oldFileBefore;
    const char* systemAfter;
    const char* oldAfter;
  } cases[] = {
      {"missing", -1, false, "vfw-new", "<missing>"},
      {"older", 5, true, "vfw-new", "vfw-sys"},
      {"newer", 20, false, "vfw-sys", "<missing>"},
      {"as new", 10, false, "vfw-sys", "<missing>"},
  };
  // Trace of the table: the system copy from day 5 is older than the source's day 10, so it is
  // replaced and its content moves to xvidvfw.old over "stale"; day 20 or day 10 leaves it in
  // place with no backup.
  for (auto& c : cases) {
    for (const wchar_t* n : {L"xvidvfw.dll", L"xvidvfw.old"}) ::DeleteFileW((sys + n).c_str());
    if (c.systemDay >= 0) MakeFile(sys + L"xvidvfw.dll", "vfw-sys", c.systemDay);
    if (c.oldFileBefore) MakeFile(sys + L"xvidvfw.old", "stale", 1);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\GNU\\Xvid", L"display_status");
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", L"vidc.XVID");
    RegisterFiltersAndCodecs();
    EXPECT_EQ(Content(sys + L"xvidvfw.dll"), c.systemAfter) << c.state;
    EXPECT_EQ(Content(sys + L"xvidvfw.old"), c.oldAfter) << c.state;
    if (std::string(c.systemAfter) == "vfw-new") {
      // A copied file keeps the source's write time, not the time of the copy.
      EXPECT_EQ(WriteTime(sys + L"xvidvfw.dll"), Stamp(10)) << c.state;
    }
    // xvidcore.dll is never staged in the system folder, so every case copies it.
    EXPECT_EQ(Content(sys + L"xvidcore.dll"), "core-new") << c.state;

    std::wstring v;
    // The values were deleted before the run, so finding them shows they are written even when no
    // file was copied.
    EXPECT_TRUE(ReadString(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", L"vidc.XVID", v,
                           HKEY_LOCAL_MACHINE)) << c.state;
    EXPECT_EQ(v, L"xvidvfw.dll");
    EXPECT_TRUE(ReadString(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers.desc", L"xvidvfw.dll", v,
                           HKEY_LOCAL_MACHINE));
    EXPECT_EQ(v, L"Xvid MPEG-4 Video Codec");
    // Starts at 7 so a read that leaves it unchanged fails the check for 0.
    DWORD status = 7, size = sizeof(status);
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\GNU\\Xvid", L"display_status", RRF_RT_REG_DWORD, nullptr,
                             &status, &size), ERROR_SUCCESS) << c.state;
    EXPECT_EQ(status, 0u);
  }
}

TEST_F(Registration, AFailedCodecCopyPutsTheInstalledFileBack) {
  const std::wstring source = folder.File(L"xvidvfw.dll"), installed = sys + L"xvidvfw.dll";
  MakeFile(source, "vfw-new", 10);
  MakeFile(installed, "vfw-sys", 5);
  // another program holds the new file without sharing: its times can be read, its bytes not
  TFileOwner held(::CreateFileW(source.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const std::wstring probe = folder.File(L"probe.dll");
  // Proves the handle really blocks reading the bytes, otherwise the throw below would test
  // nothing.
  ASSERT_FALSE(::CopyFileW(source.c_str(), probe.c_str(), FALSE)) << "the held file can be copied";
  EXPECT_THROW(CopyIfNewer(source, installed), EOSError);
  // After the failure the installed file has its old content and day-5 time again, and no backup
  // is left behind.
  EXPECT_EQ(Content(installed), "vfw-sys") << "no codec is left installed";
  EXPECT_EQ(WriteTime(installed), Stamp(5));
  EXPECT_EQ(Content(sys + L"xvidvfw.old"), "<missing>");
  held.Reset();
  // once the file can be read the update goes through
  CopyIfNewer(source, installed);
  EXPECT_EQ(Content(installed), "vfw-new");
  // Once the copy succeeds, the replaced version is kept as xvidvfw.old.
  EXPECT_EQ(Content(sys + L"xvidvfw.old"), "vfw-sys");
}

