// Helpers shared by the test programs: child processes with a line protocol, frame patterns.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "Handles.h"

namespace kivo::test {

// Folder of the running test program, with a trailing backslash.
std::wstring ModuleDir();
// Full path of a program built beside the test program ("fs_writer" -> "...\fs_writer.exe").
std::wstring HelperPath(const std::wstring& name);
// Deletes a folder (with a trailing backslash) and everything in it, read-only files too, links
// without what they point to; what cannot go stays.
void DeleteTree(const std::wstring& dir);

// Whether 32-bit x86 programs run on this machine, as the test scripts found it (KIVO_HOST_I386,
// scripts/host.sh); when not, `why` says why. Some hosts run 64-bit code only: there the tests that
// need the 32-bit half of the system skip with that reason.
bool HostRuns32BitCode(std::string* why);
// Whether the tests run where i386 programs run under QEMU's user-mode emulator (KIVO_I386_EMULATED,
// scripts/emulation.sh), where 32-bit code runs several times slower. A check of how much gets done
// in a given time keeps its rule there and gets kEmulatedSlack times the time (Slackened).
bool UnderEmulation();
constexpr DWORD kEmulatedSlack = 6;
inline DWORD Slackened(DWORD ms) { return UnderEmulation() ? ms * kEmulatedSlack : ms; }

// CreateProcessW with these arguments (no `exe`: the program is the command line's first word),
// tried up to three times half a second apart: under Wine on a loaded machine a start can fail once
// and work at the next try. Each failed try's error goes to stderr with the command line. False,
// with the last error kept, when every try failed; the caller owns pi's handles otherwise.
bool StartProcess(const std::wstring& exe, const std::wstring& commandLine, PROCESS_INFORMATION& pi,
                  STARTUPINFOW* si = nullptr, bool inheritHandles = false, DWORD flags = 0,
                  const wchar_t* dir = nullptr);

// Under Wine: the host's (Unix) name of a Windows path; empty elsewhere or when it has none.
std::string UnixName(const std::wstring& path);
// Under Wine: starts a program of the host system (Unix path, arguments split as a Windows command
// line is) and waits up to timeoutMs until done() holds; its process cannot be waited for. False
// when it could not start or done() did not come.
bool RunHostTool(const char* tool, const std::string& arguments, const std::function<bool()>& done,
                 DWORD timeoutMs = 10000);
// Under Wine: a command of the host's shell (/bin/sh -c; it holds no double quote), waited for up
// to timeoutMs. "" once it has ended with status 0, what it wrote (standard output and error) in
// `output`; otherwise what went wrong: its exit status and what it wrote, or that it did not end.
std::string RunHostShell(const std::string& command, std::string* output = nullptr, DWORD timeoutMs = 15000);

// Under Wine on X: the pixels the X server holds for a window, read with xwd; xid 0 reads the whole
// screen (the root window). Rows top-down, one 0x00RRGGBB value a pixel; empty, with `why` set, when
// xwd gave none (what it said) or the window is not viewable (its map state: xwd reads a picture
// of an unmapped window too). A window partly off the screen gives the picture of its part on it.
struct TXImage {
  int Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;
  bool Empty() const { return Pixels.empty(); }
  std::uint32_t At(int x, int y) const { return Pixels[std::size_t(y) * Width + x]; }
};
TXImage ReadXImage(unsigned long xid, std::string& why, DWORD timeoutMs = 10000);
// The X window Wine made for a top-level window (0 when it has none): Wine records it as a
// property of the window, which any process can read.
unsigned long XWindowOf(HWND w);
// A window as Windows has it, for messages: "window 0x1008e TKVSysConfigForm, shown, 495 x 399 at
// (264, 184)".
std::string DescribeWindow(HWND w);
// Under Wine on X: a window as the X server has it (xwininfo), for messages: "X window 0x1c00004
// IsViewable, 495 x 399 at (264, 184)", its map state IsUnMapped while not shown (IsUnviewable while
// a window it lies in is not); what went wrong when it could not be asked.
std::string DescribeXWindow(unsigned long xid);

// A Windows child process whose standard input and output are pipes: tests send it commands one
// line at a time and read its answers. The process is killed if still running at destruction. Its
// time-outs are Slackened: they bound how long a helper may take, not a rule of the code tested.
class TChildProcess {
 public:
  TChildProcess(const std::wstring& exe, const std::wstring& args = L"");
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Running() const;
  void Send(const std::string& line);
  // Next line of output without the line end; nothing when none came within the time-out.
  std::optional<std::string> ReadLine(DWORD timeoutMs = 10000);
  // Sends a command and answers the reply line ("<no reply>" on time-out).
  std::string Call(const std::string& line, DWORD timeoutMs = 10000);
  // Closes its input and waits for it to end; answers its exit code, or nothing on time-out.
  std::optional<DWORD> Finish(DWORD timeoutMs = 10000);
  HANDLE Process() const { return process_.Get(); }

 private:
  THandleOwner process_;
  THandleOwner stdinWrite_;
  THandleOwner stdoutRead_;
  std::string buffered_;
};

// The command loop of a helper program driven one command a line on stdin: each line's first word
// and the rest of it go to `answer`, whose reply is written out as one line; "quit" or the end of
// the input ends the loop. `answer` returns false for a command it does not know (answered "unknown
// command <word>"); an exception it lets out is answered "error <what>".
using TCommandAnswer =
    std::function<bool(const std::string& command, std::istream& arguments, std::ostream& reply)>;
void ServeCommands(const TCommandAnswer& answer);

// Test frames: every byte encodes its column, row, colour channel and a frame number, so that
// flips, offsets, stride errors and stale frames all show.
std::size_t FrameStride(int width);  // bytes of one 24-bit row padded to 4
std::size_t FrameBytes(int width, int height);
BYTE PatternByte(int x, int y, int channel, int frame);
void FillPattern(BYTE* bits, int width, int height, int frame);
std::vector<BYTE> MakePattern(int width, int height, int frame);
// Empty when the buffer holds the pattern; otherwise where it first differs.
std::string CheckPattern(const BYTE* bits, int width, int height, int frame);
bool AllZero(const BYTE* bits, std::size_t size);
// What a frame of width x height holds: "black" (all zero), "frame <n>" for a whole test frame (n
// modulo 256), or "torn: first half <part>, second half <part>", each part "black", "of frame <n>"
// or "of no frame" (the halves split at the middle row).
std::string DescribeFrame(const BYTE* bits, int width, int height);
// 24-bit bottom-up .bmp file bytes of a w x h picture whose pixel (x, y), y from the top, is colour(x, y).
std::string BmpBytes(int w, int h, const std::function<COLORREF(int, int)>& colour);

// A key pressed and released on the real keyboard (SendInput): it reaches the window with the
// keyboard focus of the foreground thread. With alt, Alt is held around it.
void PressKey(WORD key, bool alt = false);

// Milliseconds since an arbitrary start, from the performance counter.
double NowMs();

// A string value under HKEY_LOCAL_MACHINE in one half of the registry, asked by its view
// (KEY_WOW64_64KEY or KEY_WOW64_32KEY: the same key from a 64-bit and from a 32-bit test program);
// nothing when it is missing or not a string.
std::optional<std::wstring> ReadMachineString(const std::wstring& key, const std::wstring& name, REGSAM view);
// Writes it there (making the key), or deletes it for nothing; answers whether it is so afterwards.
bool WriteMachineString(const std::wstring& key, const std::wstring& name, REGSAM view,
                        const std::optional<std::wstring>& value);

// A variable (a seam of the code under test) holding another value for a scope.
template <class T>
class TScopedValue {
 public:
  TScopedValue(T& variable, T value) : variable_(variable), saved_(variable) { variable_ = value; }
  ~TScopedValue() { variable_ = saved_; }
  TScopedValue(const TScopedValue&) = delete;
  TScopedValue& operator=(const TScopedValue&) = delete;

 private:
  T& variable_;
  T saved_;
};

}  // namespace kivo::test
