// KivoApp of either architecture end to end, beside the other: each registers the camera, the
// scaler, the MP3 encoder and the Xvid codec in its own half of the system (the registry view and the system folder
// of its architecture, as Windows redirects a 32-bit program), and either one feeds viewers of
// "Kivo Filter Source" of both halves through the one frame section.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>

#include "Handles.h"
#include "KivoAppFixture.h"
#include "PatternFrame.h"
#include "TestDevices.h"

using namespace kivo;
using namespace kivo::test;
using namespace kivo::testdev;

namespace {

const wchar_t kKivoSrcServer[] = L"Software\\Classes\\CLSID\\{26D63F58-C75A-403C-B022-9A8EACF0DB68}\\InprocServer32";
const wchar_t kKivoTransServer[] = L"Software\\Classes\\CLSID\\{0B9F297A-A4DD-4FBA-9363-B95A9F5A0C9B}\\InprocServer32";
const wchar_t kLameClass[] = L"Software\\Classes\\CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}";
const wchar_t kLameServer[] = L"Software\\Classes\\CLSID\\{B8D27088-FF5F-4B7C-98DC-0E91A1696286}\\InprocServer32";
const wchar_t kDrivers32[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

// One half of the system and the build that runs in it.
struct THalf {
  const char* Name;
  REGSAM View;               // its registry view
  std::wstring SystemFolder; // its system folder as the native (64-bit) side names it
  WORD Machine;              // what its program files are built for
  std::wstring Staged;       // its staged program folder
  std::wstring Viewer;       // its viewer of the camera
};

std::wstring WindowsFolder() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n) + L"\\";
}

THalf Half64(const std::wstring& staged, const std::wstring& viewer) {
  return {"64-bit", KEY_WOW64_64KEY, WindowsFolder() + L"system32\\", IMAGE_FILE_MACHINE_AMD64, staged, viewer};
}
THalf Half32(const std::wstring& staged, const std::wstring& viewer) {
  return {"32-bit", KEY_WOW64_32KEY, WindowsFolder() + L"syswow64\\", IMAGE_FILE_MACHINE_I386, staged, viewer};
}

// File names as they are, not redirected to syswow64 in a 32-bit test program.
class TNativeFileNames {
 public:
  TNativeFileNames() {
    BOOL wow = FALSE;
    if (::IsWow64Process(::GetCurrentProcess(), &wow) && wow) on_ = ::Wow64DisableWow64FsRedirection(&old_) != FALSE;
  }
  ~TNativeFileNames() {
    if (on_) ::Wow64RevertWow64FsRedirection(old_);
  }
  TNativeFileNames(const TNativeFileNames&) = delete;
  TNativeFileNames& operator=(const TNativeFileNames&) = delete;

 private:
  PVOID old_ = nullptr;
  bool on_ = false;
};

// The machine a PE file is built for; 0 when it cannot be read.
WORD MachineOf(const std::wstring& file) {
  TNativeFileNames native;
  TFileOwner f(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return 0;
  BYTE head[4096];
  DWORD n = 0;
  if (!::ReadFile(f.Get(), head, sizeof(head), &n, nullptr) || n < 0x40) return 0;
  const DWORD pe = *reinterpret_cast<const DWORD*>(head + 0x3C);
  if (pe + 6 > n || std::memcmp(head + pe, "PE\0\0", 4) != 0) return 0;
  return *reinterpret_cast<const WORD*>(head + pe + 4);
}

bool DeleteNative(const std::wstring& file) {
  TNativeFileNames native;
  return ::DeleteFileW(file.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

// A value of HKLM in one registry view; empty when missing.
std::wstring MachineValue(const wchar_t* key, const wchar_t* name, REGSAM view) {
  TRegKeyOwner k;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | view, k.Put()) != ERROR_SUCCESS) return L"";
  wchar_t buf[MAX_PATH * 2] = {};
  DWORD bytes = sizeof(buf) - sizeof(wchar_t), type = 0;
  if (::RegQueryValueExW(k.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return L"";
  return buf;
}

void DeleteMachineKey(const wchar_t* key, REGSAM view) {
  TRegKeyOwner k;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS | view, k.Put()) != ERROR_SUCCESS) return;
  ::RegDeleteTreeW(k.Get(), nullptr);
  k.Reset();
  ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, view, 0);
}

void DeleteMachineValue(const wchar_t* key, const wchar_t* name, REGSAM view) {
  TRegKeyOwner k;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE | view, k.Put()) == ERROR_SUCCESS)
    ::RegDeleteValueW(k.Get(), name);
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = wchar_t(std::towlower(c));
  return s;
}

bool Exists(const std::wstring& file) { return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Camera 1's frames in a viewer, their counter moving on.
::testing::AssertionResult SeesCameraOneRunning(TFrameViewer& viewer) {
  TPatternReading r;
  const auto whole = [&] { return (r = viewer.Reading()).Found && !r.Mixed() && r.Camera == 1; };
  if (!WaitUntil(whole, 20000)) return ::testing::AssertionFailure() << "no whole frame of camera 1: " << r.Describe();
  const uint32_t first = r.Counter;
  if (!WaitUntil([&] { return whole() && r.Counter >= first + 10; }, 20000))
    return ::testing::AssertionFailure() << "the frames stand still after " << first << ": " << r.Describe();
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(CrossArch, EachKivoAppRegistersInItsOwnHalfAndFeedsViewersOfBothHalves) {
  std::string why;
  if (!HostRuns32BitCode(&why)) GTEST_SKIP() << "needs the 32-bit half of the system: " << why;
  ASSERT_TRUE(TestDevicesInstalled(&why)) << why;
  const std::wstring other = OtherArchDir();
  ASSERT_TRUE(Exists(other + L"program\\KivoApp.exe") && Exists(other + L"kivo_frame_client.exe"))
      << "the other architecture's build is missing at " << Narrow(other) << " (scripts/build.sh builds both)";
  const bool own64 = sizeof(void*) == 8;
  const THalf ownHalf = own64 ? Half64(StagedProgramDir(), HelperPath(L"kivo_frame_client"))
                              : Half32(StagedProgramDir(), HelperPath(L"kivo_frame_client"));
  const THalf otherHalf = own64 ? Half32(other + L"program\\", other + L"kivo_frame_client.exe")
                                : Half64(other + L"program\\", other + L"kivo_frame_client.exe");
  const THalf* halves[] = {&otherHalf, &ownHalf};

  TProgramFolder otherFolder(otherHalf.Staged), ownFolder(ownHalf.Staged);
  TProgramFolder* folders[] = {&otherFolder, &ownFolder};
  ASSERT_EQ(MachineOf(ownFolder.Exe()), ownHalf.Machine);
  ASSERT_EQ(MachineOf(otherFolder.Exe()), otherHalf.Machine);

  // no MP3 encoder registered and no codec in either system folder, nor its driver value in either view
  for (const THalf* h : halves) {
    DeleteMachineKey(kLameClass, h->View);
    for (const wchar_t* name : {L"xvidvfw.dll", L"xvidcore.dll"})
      ASSERT_TRUE(DeleteNative(h->SystemFolder + name)) << Narrow(h->SystemFolder + name) << ": " << ::GetLastError();
    DeleteMachineValue(kDrivers32, L"vidc.XVID", h->View);
  }

  // each KivoApp in turn registers in its own half and leaves the other as it was
  for (int i = 0; i < 2; ++i) {
    const THalf& h = *halves[i];
    SCOPED_TRACE(std::string("the ") + h.Name + " KivoApp");
    TKivoAppRun app(*folders[i]);
    ASSERT_NE(app.WaitMainWindow(), nullptr);
    EXPECT_EQ(Lower(MachineValue(kKivoSrcServer, nullptr, h.View)), Lower(folders[i]->File(L"kivosrc.ax")));
    EXPECT_EQ(Lower(MachineValue(kKivoTransServer, nullptr, h.View)), Lower(folders[i]->File(L"kivotrans.ax")));
    EXPECT_EQ(Lower(MachineValue(kLameServer, nullptr, h.View)), Lower(folders[i]->File(L"lame.ax")));
    for (const wchar_t* name : {L"xvidvfw.dll", L"xvidcore.dll"})
      EXPECT_EQ(MachineOf(h.SystemFolder + name), h.Machine) << Narrow(h.SystemFolder + name);
    EXPECT_EQ(Lower(MachineValue(kDrivers32, L"vidc.XVID", h.View)), L"xvidvfw.dll");
    EXPECT_TRUE(app.Exit().has_value());
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(std::string("after both, the ") + halves[i]->Name + " half");
    EXPECT_EQ(Lower(MachineValue(kKivoSrcServer, nullptr, halves[i]->View)), Lower(folders[i]->File(L"kivosrc.ax")));
    EXPECT_EQ(Lower(MachineValue(kLameServer, nullptr, halves[i]->View)), Lower(folders[i]->File(L"lame.ax")));
    for (const wchar_t* name : {L"xvidvfw.dll", L"xvidcore.dll"})
      EXPECT_EQ(MachineOf(halves[i]->SystemFolder + name), halves[i]->Machine) << Narrow(name);
  }
  if (HasFailure()) return;

  // either KivoApp, its camera page playing test camera 1, feeds a viewer of each half (each half's
  // camera is the one its KivoApp registered above)
  for (int i = 0; i < 2; ++i) {
    const THalf& h = *halves[i];
    SCOPED_TRACE(std::string("fed by the ") + h.Name + " KivoApp");
    TProgramFolder& folder = *folders[i];
    ASSERT_TRUE(folder.Write(L"KivoApp.ini", "[System]\r\nActiveSource=Camera\r\nCaptureSource=Camera\r\nCaptureActive=1\r\n"));
    TKivoAppRun app(folder);
    HWND main = app.WaitMainWindow();
    ASSERT_NE(main, nullptr);
    HWND cameras = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          return (cameras = ChildOf(main, L"TComboBox", L"", L"TCameraSource")) &&
                 ::SendMessageW(cameras, CB_GETCOUNT, 0, 0) > 0;
        },
        15000))
        << "no camera listed";
    TFrameViewer viewers[] = {TFrameViewer(otherHalf.Viewer), TFrameViewer(ownHalf.Viewer)};
    TKivoAppRun::ChooseItem(cameras, 0);
    for (int v = 0; v < 2; ++v) {
      SCOPED_TRACE(std::string("a ") + halves[v]->Name + " viewer");
      ASSERT_EQ(viewers[v].Open(), "ok");
      EXPECT_TRUE(SeesCameraOneRunning(viewers[v]));
    }
    EXPECT_TRUE(app.MessageBoxTexts().empty());
    EXPECT_TRUE(app.Exit().has_value());
  }
}
