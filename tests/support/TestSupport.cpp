/*
 * Helpers shared by the tests and their helper programs: starting processes and exchanging lines
 * with them over pipes, making and recognising the synthetic test picture, and building BMP bytes.
 * Under Wine it also runs host commands and reads X window pictures. A test sends a line through
 * TChildProcess, the helper's ServeCommands answers with a line, and ReadLine polls the pipe for
 * it until a deadline. RunHostShell has /bin/sh write into a temporary file, which RunHostTool
 * polls for. ReadXImage and DescribeXWindow build on RunHostShell.
 */
#include "TestSupport.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace kivo::test {

// Returns the running executable's folder with its trailing separator. If the path holds no
// separator, find_last_of gives npos, and npos + 1 is 0, so the result is empty.
std::wstring ModuleDir() {
  wchar_t path[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// Helper programs are expected next to the test executable.
std::wstring HelperPath(const std::wstring& name) { return ModuleDir() + name + L".exe"; }

// dir must end with a separator, because entry names and "*" are appended to it directly. Failures
// are ignored, so any entry that stays behind keeps the folder itself from being removed.
void DeleteTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  {
    // The scope closes the search handle before the folder itself is removed.
    TFindOwner find(::FindFirstFileW((dir + L"*").c_str(), &fd));
    if (find) {
      do {
        const std::wstring name = fd.cFileName;
        // Skipping these keeps the recursion from re-entering the folder or climbing to its
        // parent.
        if (name == L"." || name == L"..") continue;
        // Attributes are reset so read-only entries can be deleted.
        const std::wstring path = dir + name;
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // a link goes, not what it points to
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
          ::RemoveDirectoryW(path.c_str()) || ::DeleteFileW(path.c_str());
        else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          DeleteTree(path + L"\\");
        else
          ::DeleteFileW(path.c_str());
      } while (::FindNextFileW(find.Get(), &fd));
    }
  }
  ::RemoveDirectoryW(dir.c_str());
}

// Tries up to three times, 500 ms apart, and prints each failure to stderr. An empty exe lets
// CreateProcessW take the program from the command line, and a null si gives a default
// STARTUPINFOW.
bool StartProcess(const std::wstring& exe, const std::wstring& commandLine, PROCESS_INFORMATION& pi,
                  STARTUPINFOW* si, bool inheritHandles, DWORD flags, const wchar_t* dir) {
  STARTUPINFOW plain{};
  plain.cb = sizeof(plain);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) ::Sleep(500);
    std::wstring buffer = commandLine;  // CreateProcessW may write into it
    if (::CreateProcessW(exe.empty() ? nullptr : exe.c_str(), buffer.data(), nullptr, nullptr, inheritHandles, flags,
                         nullptr, dir, si ? si : &plain, &pi))
      return true;
    // The error is saved and restored around fprintf, so a caller's GetLastError still reports the
    // CreateProcessW failure.
    const DWORD error = ::GetLastError();
    std::fprintf(stderr, "%ls did not start (error %lu)\n", commandLine.c_str(), error);
    ::SetLastError(error);
  }
  return false;
}

// Makes two inheritable pipes. The parent keeps the write end of the child's stdin and the read
// end of its stdout, and makes both non-inheritable so the child holds no copy of them. Otherwise
// closing stdinWrite_ would never end the child's input. The child's ends are closed when the
// constructor returns, so the pipe breaks once the child exits. The child shares this process's
// stderr.
TChildProcess::TChildProcess(const std::wstring& exe, const std::wstring& args) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!::CreatePipe(&inRead, &inWrite, &sa, 0) || !::CreatePipe(&outRead, &outWrite, &sa, 0))
    throw std::runtime_error("CreatePipe failed");
  THandleOwner childIn(inRead), childOut(outWrite);
  stdinWrite_.Reset(inWrite);
  stdoutRead_.Reset(outRead);
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn.Get();
  si.hStdOutput = childOut.Get();
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // Quoting the program keeps a path with spaces as one name.
  std::wstring cmd = L"\"" + exe + L"\"";
  if (!args.empty()) cmd += L" " + args;
  PROCESS_INFORMATION pi{};
  if (!StartProcess(exe, cmd, pi, &si, true))
    throw std::runtime_error("CreateProcess failed for a test helper (error " + std::to_string(::GetLastError()) + ")");
  ::CloseHandle(pi.hThread);
  process_.Reset(pi.hProcess);
}

// Closing stdin first ends the helper's read loop. A helper still running after 3 seconds is
// killed with exit code 99.
TChildProcess::~TChildProcess() {
  stdinWrite_.Reset();
  if (Running() && ::WaitForSingleObject(process_.Get(), 3000) != WAIT_OBJECT_0)
    ::TerminateProcess(process_.Get(), 99);
}

// False when there is no process handle or the process has exited.
bool TChildProcess::Running() const {
  return process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

// Writes one newline-terminated line and does not wait for an answer.
void TChildProcess::Send(const std::string& line) {
  std::string data = line + "\n";
  DWORD written = 0;
  ::WriteFile(stdinWrite_.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

// Returns the next complete line without its '\n' and any trailing '\r', and keeps the rest in
// buffered_ for later calls. Example: buffered "ok\r\nnext" returns "ok" and keeps "next". The
// pipe is peeked first so ReadFile never blocks. Returns nullopt when peeking or reading fails, as
// after the helper exits, or when the deadline passes with no full line; a partial line stays
// buffered.
std::optional<std::string> TChildProcess::ReadLine(DWORD timeoutMs) {
  const double deadline = NowMs() + Slackened(timeoutMs);
  for (;;) {
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    DWORD avail = 0;
    if (!::PeekNamedPipe(stdoutRead_.Get(), nullptr, 0, nullptr, &avail, nullptr)) return std::nullopt;
    if (avail > 0) {
      char buf[4096];
      DWORD got = 0;
      if (!::ReadFile(stdoutRead_.Get(), buf, std::min<DWORD>(avail, sizeof(buf)), &got, nullptr)) return std::nullopt;
      buffered_.append(buf, got);
      continue;
    }
    if (NowMs() > deadline) return std::nullopt;
    ::Sleep(2);
  }
}

// The "<no reply>" text lets tests compare the result as a plain string.
std::string TChildProcess::Call(const std::string& line, DWORD timeoutMs) {
  Send(line);
  auto reply = ReadLine(timeoutMs);
  return reply ? *reply : std::string("<no reply>");
}

// Closing stdin lets the helper finish. The result is its exit code, or nullopt if it is still
// running after the wait. This call does not kill the helper; the destructor does.
std::optional<DWORD> TChildProcess::Finish(DWORD timeoutMs) {
  stdinWrite_.Reset();
  if (::WaitForSingleObject(process_.Get(), Slackened(timeoutMs)) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.Get(), &code);
  return code;
}

// Runs inside a helper. The first word of each input line is the command, and `in` keeps the rest
// for answer. "quit" or end of input stops the loop without a reply. An unknown command or a
// thrown exception becomes a text reply, and endl flushes so the parent's polling sees it at once.
void ServeCommands(const TCommandAnswer& answer) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") break;
    std::ostringstream out;
    try {
      if (!answer(command, in, out)) out << "unknown command " << command;
    } catch (const std::exception& e) {
      out << "error " << e.what();
    }
    std::cout << out.str() << std::endl;
  }
}

// Three bytes per pixel, rounded up to a multiple of 4: width 5 gives 15, rounded to 16, and width
// 4 gives 12.
std::size_t FrameStride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3); }
std::size_t FrameBytes(int width, int height) { return FrameStride(width) * static_cast<std::size_t>(height); }

// The frame number enters only as frame * 37 added modulo 256, which PatternOfRows inverts.
BYTE PatternByte(int x, int y, int channel, int frame) {
  return static_cast<BYTE>(x * 7 + y * 13 + channel * 71 + frame * 37 + (x >> 5) * 3 + (y >> 4) * 5 + 1);
}

// Row padding is zeroed, so whole buffers compare byte for byte.
void FillPattern(BYTE* bits, int width, int height, int frame) {
  const std::size_t stride = FrameStride(width);
  for (int y = 0; y < height; ++y) {
    BYTE* row = bits + stride * y;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = PatternByte(x, y, c, frame);
    for (std::size_t p = static_cast<std::size_t>(width) * 3; p < stride; ++p) row[p] = 0;
  }
}

std::vector<BYTE> MakePattern(int width, int height, int frame) {
  std::vector<BYTE> v(FrameBytes(width, height));
  FillPattern(v.data(), width, height, frame);
  return v;
}

// Returns an empty string on a match, otherwise a message for the first differing byte. Padding
// bytes are not checked.
std::string CheckPattern(const BYTE* bits, int width, int height, int frame) {
  const std::size_t stride = FrameStride(width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        BYTE got = bits[stride * y + x * 3 + c];
        BYTE want = PatternByte(x, y, c, frame);
        if (got != want) {
          char msg[160];
          std::snprintf(msg, sizeof(msg), "frame %d differs at x=%d y=%d channel %d: %u, want %u", frame, x, y, c,
                        unsigned(got), unsigned(want));
          return msg;
        }
      }
  return {};
}

// Returns a whole 24-bit BMP file. The two headers take 54 bytes, so the pixels start there.
// colour(x, y) treats y = 0 as the top row, so rows are written last first into the bottom-up
// layout, as blue, green, red. Example: w = 3 gives stride 12, so each 9-byte row gets 3 zero
// bytes.
std::string BmpBytes(int w, int h, const std::function<COLORREF(int, int)>& colour) {
  auto put = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const int stride = (w * 3 + 3) & ~3;
  std::string s = "BM";
  put(s, 54 + stride * h, 4);
  put(s, 0, 4);
  put(s, 54, 4);
  put(s, 40, 4);
  put(s, std::uint32_t(w), 4);
  put(s, std::uint32_t(h), 4);
  put(s, 1, 2);
  put(s, 24, 2);
  put(s, 0, 4);
  put(s, stride * h, 4);
  put(s, 2835, 4);
  put(s, 2835, 4);
  put(s, 0, 4);
  put(s, 0, 4);
  for (int row = h - 1; row >= 0; --row) {
    std::string line;
    for (int x = 0; x < w; ++x) {
      const COLORREF c = colour(x, row);
      line += static_cast<char>(GetBValue(c));
      line += static_cast<char>(GetGValue(c));
      line += static_cast<char>(GetRValue(c));
    }
    line.resize(std::size_t(stride), '\0');
    s += line;
  }
  return s;
}

// True for size 0.
bool AllZero(const BYTE* bits, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (bits[i]) return false;
  return true;
}

namespace {

// Whether rows [y0, y1) hold test frame `frame`.
bool RowsHoldPattern(const BYTE* bits, int width, int y0, int y1, int frame) {
  // The rows are compared against the pattern at their absolute y, so a lower half is judged by
  // its own row numbers.
  const std::size_t stride = FrameStride(width);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        if (bits[stride * y + x * 3 + c] != PatternByte(x, y, c, frame)) return false;
  return true;
}

// The test frame whose rows [y0, y1) these are (read from the first byte and checked), or -1.
int PatternOfRows(const BYTE* bits, int width, int y0, int y1) {
  // PatternByte(0, y0, 0, n) = n * 37 + rest; 173 * 37 = 1 modulo 256
  const int rest = y0 * 13 + (y0 >> 4) * 5 + 1;
  // Example: frame 3 at y0 = 0 has rest 1 and first byte 112. (112 - 1) * 173 = 19203, and 19203 &
  // 0xFF = 3. Frame numbers of 256 or more come back as their low 8 bits.
  const int frame = ((bits[FrameStride(width) * y0] - rest) * 173) & 0xFF;
  // The guess is checked against every byte, so a stray first byte cannot yield a false match.
  return RowsHoldPattern(bits, width, y0, y1, frame) ? frame : -1;
}

}  // namespace

// Gives "black", "frame N", or a description of the upper and lower halves taken separately.
// Example: height 10 splits into rows 0 to 4 and 5 to 9. For height 1 the empty first half counts
// as black.
std::string DescribeFrame(const BYTE* bits, int width, int height) {
  const std::size_t stride = FrameStride(width);
  if (AllZero(bits, stride * height)) return "black";
  const int whole = PatternOfRows(bits, width, 0, height);
  if (whole >= 0) return "frame " + std::to_string(whole);
  const int middle = height / 2;
  auto part = [&](int y0, int y1) -> std::string {
    if (AllZero(bits + stride * y0, stride * (y1 - y0))) return "black";
    const int frame = PatternOfRows(bits, width, y0, y1);
    return frame >= 0 ? "of frame " + std::to_string(frame) : "of no frame";
  };
  return "torn: first half " + part(0, middle) + ", second half " + part(middle, height);
}

// Looks up Wine's converter at run time and returns an empty string when it is absent or fails.
// The returned buffer is released on the process heap.
std::string UnixName(const std::wstring& path) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  auto fn = reinterpret_cast<TUnixName>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (!fn) return {};
  char* name = fn(path.c_str());
  if (!name) return {};
  std::string result = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// Turns the Unix tool path into a Windows path through Wine, then starts it. It does not wait on
// the process; it calls `done` every 10 ms and returns true as soon as `done` does, or false at
// the timeout. The process handles are closed on return, and the process is not killed.
bool RunHostTool(const char* tool, const std::string& arguments, const std::function<bool()>& done,
                 DWORD timeoutMs) {
  using TDosName = wchar_t*(CDECL*)(const char*);
  auto dosName = reinterpret_cast<TDosName>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name"));
  if (!dosName) return false;
  wchar_t* exe = dosName(tool);
  if (!exe) return false;
  const std::wstring exePath = exe;
  ::HeapFree(::GetProcessHeap(), 0, exe);
  const std::string line = std::string(tool) + " " + arguments;
  // One UTF-16 unit per input byte is always enough for UTF-8, and the string is then cut to the
  // converted length.
  std::wstring commandLine(line.size(), L'\0');
  commandLine.resize(size_t(::MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), commandLine.data(),
                                                  int(commandLine.size()))));
  PROCESS_INFORMATION pi{};
  if (!StartProcess(exePath, commandLine, pi)) return false;
  THandleOwner process(pi.hProcess), thread(pi.hThread);
  const double end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    if (done()) return true;
    ::Sleep(10);
  }
  return false;
}

std::string RunHostShell(const std::string& command, std::string* output, DWORD timeoutMs) {
  wchar_t dir[MAX_PATH], file[MAX_PATH];
  // GetTempFileNameW creates an empty file to reserve a unique name. It is deleted at once, so the
  // file appearing again means the shell has finished.
  if (!::GetTempPathW(MAX_PATH, dir) || !::GetTempFileNameW(dir, L"sh", 0, file)) return "no temporary file";
  const std::string out = UnixName(file);
  ::DeleteFileW(file);
  if (out.empty()) return "no Unix path (not under Wine?)";
  // The shell writes what the command wrote and then its exit status, a last line, into a file of
  // another name, which gets its own name once complete (Wine gives no handle of a Unix process to
  // wait on).
  constexpr char kStatus[] = "status ";
  std::string text;
  auto ended = [&] {
    TFileOwner f(::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!f) return false;
    text.clear();
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(f.Get(), buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    return true;
  };
  // Example command: sh -c "(cmd) >'/tmp/x.part' 2>&1; echo status $? >>'/tmp/x.part'; mv
  // '/tmp/x.part' '/tmp/x'". Because of the final rename, `ended` never reads a half-written
  // result.
  const std::string part = "'" + out + ".part'";
  const bool ran = RunHostTool("/bin/sh",
                               "-c \"(" + command + ") >" + part + " 2>&1; echo " + kStatus + "$? >>" + part + "; mv " +
                                   part + " '" + out + "'\"",
                               ended, timeoutMs);
  ::DeleteFileW(file);
  const std::size_t last = text.rfind(kStatus);
  // The last "status " must begin a line, so the same word printed mid-line by the command is not
  // taken for it.
  if (!ran || last == std::string::npos || (last > 0 && text[last - 1] != '\n'))
    return command + ": did not end in " + std::to_string(timeoutMs) + " ms";
  // status keeps its newline, so success reads "0\n".
  const std::string status = text.substr(last + sizeof(kStatus) - 1);
  text.resize(last);
  if (output) *output = text;
  if (status == "0\n") return "";
  // one line: what it wrote, its lines joined
  std::string said;
  // Line ends become "; ", and spaces after a space or separator are dropped. Example: "a\nb\n"
  // becomes "a; b" after trailing separators are trimmed.
  for (char c : text) {
    if (c == '\n') c = ';';
    if (c == ' ' && !said.empty() && (said.back() == ' ' || said.back() == ';')) continue;
    said += c == ';' ? std::string("; ") : std::string(1, c);
  }
  while (!said.empty() && (said.back() == ' ' || said.back() == ';')) said.pop_back();
  // Every failure message starts with the command, so callers can cut it off with
  // substr(command.size()).
  return command + ": exit status " + status.substr(0, status.size() - 1) + (said.empty() ? "" : ": " + said);
}

namespace {
// Reads four bytes, most significant first. The caller keeps at + 3 inside b.
std::uint32_t BigEndian(const std::vector<BYTE>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
}  // namespace

namespace {
// Example: 0x1a00003.
std::string HexId(unsigned long xid) {
  char id[24];
  std::snprintf(id, sizeof id, "0x%lx", xid);
  return id;
}

// An X window as xwininfo's output tells it (DescribeXWindow).
std::string XWindowFromInfo(unsigned long xid, const std::string& info) {
  // "  Width: 495", "  Map State: IsViewable", ...
  auto field = [&](const std::string& key) {
    // Finds "  key: " and returns the rest of that line, skipping extra spaces, or "?" when the
    // key is absent. The + 4 covers the two leading spaces, the colon and its space.
    const std::size_t at = info.find("  " + key + ": ");
    if (at == std::string::npos) return std::string("?");
    const std::size_t from = info.find_first_not_of(' ', at + key.size() + 4), to = info.find('\n', from);
    return info.substr(from, to == std::string::npos ? std::string::npos : to - from);
  };
  return "X window " + HexId(xid) + " " + field("Map State") + ", " + field("Width") + " x " + field("Height") +
         " at (" + field("Absolute upper-left X") + ", " + field("Absolute upper-left Y") + ")";
}
}  // namespace

// Grabs the window xid, or the whole screen when xid is 0, with xwd into a temporary file and
// decodes it into top-first rows of 0xRRGGBB values. On failure it sets why and returns an empty
// image. For a window, xwininfo runs first and xwd runs only if xwininfo succeeds, so `said` holds
// the map state.
TXImage ReadXImage(unsigned long xid, std::string& why, DWORD timeoutMs) {
  wchar_t dir[MAX_PATH], file[MAX_PATH];
  if (!::GetTempPathW(MAX_PATH, dir) || !::GetTempFileNameW(dir, L"xwd", 0, file)) {
    why = "no temporary file";
    return {};
  }
  const std::string out = UnixName(file);
  if (out.empty()) {
    ::DeleteFileW(file);
    why = "no Unix path (not under Wine?)";
    return {};
  }
  // a window's map state with its picture: xwd reads a picture of an unmapped window too
  const std::string target = xid ? "-id " + HexId(xid) : "-root";
  std::string command = "/usr/bin/xwd " + target + " -silent -out '" + out + "'";
  if (xid) command = "/usr/bin/xwininfo -id " + HexId(xid) + " && " + command;
  std::string said;
  const std::string failed = RunHostShell(command, &said, timeoutMs);
  std::vector<BYTE> bytes;
  {
    TFileOwner f(::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD size = f ? ::GetFileSize(f.Get(), nullptr) : 0;
    DWORD read = 0;
    if (size != INVALID_FILE_SIZE && size > 0) {
      bytes.resize(size);
      if (!::ReadFile(f.Get(), bytes.data(), size, &read, nullptr)) read = 0;
      bytes.resize(read);
    }
  }
  ::DeleteFileW(file);
  // Keeps only the tail of RunHostShell's message, after the command, under the shorter "xwd
  // <target>" prefix.
  if (!failed.empty()) {
    why = "xwd " + target + failed.substr(command.size());
    return {};
  }
  if (xid && said.find("  Map State: IsViewable") == std::string::npos) {
    why = XWindowFromInfo(xid, said) + ": not on the display";
    return {};
  }
  // Files under 100 bytes are rejected before any header read, and all reads stay below offset 80.
  // Otherwise the expected size is headerSize + colours * 12 + bytesPerLine * height, from the
  // header's own fields.
  const std::size_t expected = bytes.size() < 100 ? 100
                                                  : BigEndian(bytes, 0) + std::size_t(BigEndian(bytes, 19 * 4)) * 12 +
                                                        std::size_t(BigEndian(bytes, 12 * 4)) * BigEndian(bytes, 5 * 4);
  if (bytes.size() < expected) {
    why = "xwd " + target + " wrote " + std::to_string(bytes.size()) + " bytes, a picture of " +
          std::to_string(expected);
    return {};
  }
  const std::uint32_t headerSize = BigEndian(bytes, 0), format = BigEndian(bytes, 2 * 4),
                      width = BigEndian(bytes, 4 * 4), height = BigEndian(bytes, 5 * 4),
                      byteOrder = BigEndian(bytes, 7 * 4), bitsPerPixel = BigEndian(bytes, 11 * 4),
                      bytesPerLine = BigEndian(bytes, 12 * 4), colours = BigEndian(bytes, 19 * 4);
  // Only this combination matches the per-pixel reading below.
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || byteOrder != 0) {
    why = "an xwd layout this reader does not know: format " + std::to_string(format) + ", " +
          std::to_string(bitsPerPixel) + " bits, byte order " + std::to_string(byteOrder);
    return {};
  }
  TXImage image;
  image.Width = int(width);
  image.Height = int(height);
  image.Pixels.resize(std::size_t(width) * height);
  const BYTE* pixels = bytes.data() + headerSize + colours * 12;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const BYTE* p = pixels + std::size_t(y) * bytesPerLine + x * (bitsPerPixel / 8);  // blue, green, red
      // Stored as red << 16 | green << 8 | blue.
      image.Pixels[std::size_t(y) * width + x] = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
  return image;
}

// Reads Wine's window property, which gives 0 when the window has none.
unsigned long XWindowOf(HWND w) {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(::GetPropA(w, "__wine_x11_whole_window")));
}

// Example: "window 0x1234 Edit, shown, 200 x 100 at (10, 20)". A handle that is no longer a window
// ends in ", gone".
std::string DescribeWindow(HWND w) {
  char text[64];
  std::snprintf(text, sizeof text, "window 0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(w)));
  std::string d = text;
  if (!::IsWindow(w)) return d + ", gone";
  char cls[128] = {};
  ::GetClassNameA(w, cls, sizeof cls);
  RECT r{};
  ::GetWindowRect(w, &r);
  std::snprintf(text, sizeof text, ", %ld x %ld at (%ld, %ld)", r.right - r.left, r.bottom - r.top, r.left, r.top);
  return d + " " + cls + (::IsWindowVisible(w) ? ", shown" : ", hidden") + (::IsIconic(w) ? ", minimised" : "") + text;
}

// On failure it keeps xwininfo's exit status and output after the command.
std::string DescribeXWindow(unsigned long xid) {
  const std::string command = "/usr/bin/xwininfo -id " + HexId(xid);
  std::string info;
  const std::string failed = RunHostShell(command, &info);
  if (!failed.empty()) return "X window " + HexId(xid) + ": xwininfo" + failed.substr(command.size());
  return XWindowFromInfo(xid, info);
}

// A 32-bit build always answers true. Otherwise it answers false only when KIVO_HOST_I386 is
// exactly "0"; an unset, overlong or other value gives true. why must then be non-null, and it
// gets KIVO_HOST_I386_WHY when that fits, else a default text.
bool HostRuns32BitCode(std::string* why) {
  if (sizeof(void*) == 4) return true;
  char answer[8] = {};
  const DWORD n = ::GetEnvironmentVariableA("KIVO_HOST_I386", answer, sizeof(answer));
  if (n == 0 || n >= sizeof(answer) || std::string(answer) != "0") return true;
  char reason[512] = {};
  const DWORD r = ::GetEnvironmentVariableA("KIVO_HOST_I386_WHY", reason, sizeof(reason));
  *why = r > 0 && r < sizeof(reason) ? reason : "this machine runs no 32-bit x86 code";
  return false;
}

// True only when KIVO_I386_EMULATED is exactly "1".
bool UnderEmulation() {
  char answer[8] = {};
  const DWORD n = ::GetEnvironmentVariableA("KIVO_I386_EMULATED", answer, sizeof(answer));
  return n > 0 && n < sizeof(answer) && std::string(answer) == "1";
}

// Sends key down and up in one SendInput call, with Alt wrapped around them when asked, to
// whichever window has the keyboard focus.
void PressKey(WORD key, bool alt) {
  std::vector<INPUT> keys;
  auto add = [&](WORD vk, DWORD flags) {
    INPUT k{};
    k.type = INPUT_KEYBOARD;
    k.ki.wVk = vk;
    k.ki.dwFlags = flags;
    keys.push_back(k);
  };
  if (alt) add(VK_MENU, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (alt) add(VK_MENU, KEYEVENTF_KEYUP);
  ::SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
}

// Only differences between two readings are meaningful.
double NowMs() {
  LARGE_INTEGER f, c;
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

// Returns nullopt when the key or value is missing, not REG_SZ, or larger than the buffer. One
// wchar_t is held back from the size, so the zeroed buffer stays terminated even if the value is
// stored without a terminator. view picks the registry view.
std::optional<std::wstring> ReadMachineString(const std::wstring& key, const std::wstring& name, REGSAM view) {
  TRegKeyOwner k;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | view, k.Put()) != ERROR_SUCCESS) return {};
  wchar_t data[1024] = {};
  DWORD bytes = sizeof(data) - sizeof(wchar_t), type = 0;
  if (::RegQueryValueExW(k.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::wstring(data);
}

// Creates the key if needed. A nullopt value deletes the name, and a name already missing counts
// as success. Strings are stored with their terminator.
bool WriteMachineString(const std::wstring& key, const std::wstring& name, REGSAM view,
                        const std::optional<std::wstring>& value) {
  TRegKeyOwner k;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, k.Put(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  if (!value) {
    const LONG rc = ::RegDeleteValueW(k.Get(), name.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  }
  return ::RegSetValueExW(k.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                          static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace kivo::test
