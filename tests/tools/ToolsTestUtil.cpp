/*
 * Helpers for the tool tests: temporary folders, whole-file reads and writes, folder creation,
 * UTF-8 and UTF-16 conversion, reading UTF-16 logs as lines, symbolic links, running a program
 * with a time-out, and an MD5 from the system's crypto provider. Under Wine, deleting a folder and
 * making a link go to the host's rm and ln through UnixName and RunHostTool. The host process
 * cannot be waited for, so each host call is judged by a check of the file system; when the host
 * path is not open, the Windows calls do the work.
 */
#include "ToolsTestUtil.h"

#include <wincrypt.h>

#include "Handles.h"
#include "TestSupport.h"

namespace kivo::test {

namespace {

// Wine hands a host program its arguments split as a Windows command line is.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// The name joins the tag, the process id, a per-process interlocked counter and the tick count, so
// two folders made in the same process and tick still differ. For tag "x", process 42, first
// folder, tick 1000: "<temp>kivo-x-42-1-1000\".
TTempFolder::TTempFolder(const std::wstring& tag) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  static LONG counter = 0;
  path_ = std::wstring(temp) + L"kivo-" + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::InterlockedIncrement(&counter)) + L"-" + std::to_wstring(::GetTickCount()) + L"\\";
  MakeFolders(path_);
}

// The host's rm counts as done only once PathExists turns false; when there is no Unix name, or
// the folder is still there at the time-out, DeleteTree tries instead.
TTempFolder::~TTempFolder() {
  // Under Wine the host's rm removes links without following them, which Wine's calls cannot.
  const std::string unix = UnixName(path_);
  if (!unix.empty() && RunHostTool("/bin/rm", "-rf " + Quoted(unix), [this] { return !PathExists(path_); })) return;
  DeleteTree(path_);
}

// The share flags let it read a file another handle holds open for writing or deleting. A file
// that cannot be opened reads as empty, like an empty file; a read error ends the loop and keeps
// what was read.
std::string ReadFileBytes(const std::wstring& path) {
  std::string data;
  TFileOwner file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return data;
  char buf[8192];
  DWORD got = 0;
  while (::ReadFile(file.Get(), buf, sizeof(buf), &got, nullptr) && got > 0) data.append(buf, got);
  return data;
}

// CREATE_ALWAYS replaces any file already there; when the file cannot be opened, nothing is
// written and nothing says so.
void WriteFileBytes(const std::wstring& path, const std::string& data) {
  TFileOwner file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  if (file) ::WriteFile(file.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

bool PathExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// FALSE lets the copy overwrite an existing target.
bool CopyInto(const std::wstring& from, const std::wstring& to) { return ::CopyFileW(from.c_str(), to.c_str(), FALSE); }

// The search starts at index 3 to pass a drive root such as "C:\". For "C:\a\b\" it makes "C:\a",
// then "C:\a\b". Errors such as "already exists" are ignored; the result is only whether the path
// is a folder afterwards.
bool MakeFolders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  ::CreateDirectoryW(path.c_str(), nullptr);
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Two passes: the first call measures the UTF-8 length, the second fills a string of that size.
// Empty text returns at once.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The same two passes as Utf8, from UTF-8 to UTF-16.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The log is UTF-16 little-endian: each byte pair is joined low byte first, and an odd last byte
// is dropped. A leading byte-order mark goes, and lines split at CRLF. A final CRLF adds no empty
// line, so FF FE 61 00 0D 00 0A 00 gives just {"a"}.
std::vector<std::string> ReadLogLines(const std::wstring& path) {
  const std::string bytes = ReadFileBytes(path);
  std::wstring text(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(L"\r\n", start)) != std::wstring::npos; start = at + 2)
    lines.push_back(Utf8(text.substr(start, at - start)));
  if (start < text.size()) lines.push_back(Utf8(text.substr(start)));
  return lines;
}

// The host route needs Unix names for both the target and the link's folder, so that folder must
// already exist. The done check waits for the link to appear and, for a folder link, to show as a
// reparse point.
bool MakeLink(const std::wstring& link, const std::wstring& target, bool folder) {
  const std::string unixTarget = UnixName(target);
  const std::wstring linkFolder = link.substr(0, link.find_last_of(L'\\'));
  const std::string unixFolder = UnixName(linkFolder);
  if (!unixTarget.empty() && !unixFolder.empty()) {
    const std::string unixLink = unixFolder + "/" + Utf8(link.substr(link.find_last_of(L'\\') + 1));
    return RunHostTool("/bin/ln", "-s " + Quoted(unixTarget) + " " + Quoted(unixLink), [&link, folder] {
      const DWORD attrs = ::GetFileAttributesW(link.c_str());
      return attrs != INVALID_FILE_ATTRIBUTES && (!folder || (attrs & FILE_ATTRIBUTE_REPARSE_POINT));
    });
  }
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) &&
         (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

// No value when the start fails or the time-out passes. A process still running is ended with code
// 99 and waited for up to 5 s before the function returns.
std::optional<DWORD> RunProgram(const std::wstring& exe, const std::wstring& commandLine, DWORD timeoutMs) {
  PROCESS_INFORMATION pi{};
  if (!StartProcess(exe, commandLine, pi)) return std::nullopt;
  THandleOwner process(pi.hProcess), thread(pi.hThread);
  if (::WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.Get(), 99);
    ::WaitForSingleObject(process.Get(), 5000);
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.Get(), &code);
  return code;
}

// A verify-only context needs no key container. Any failed step leaves the text empty; otherwise
// it is 32 lowercase hex digits, a byte 0xA7 giving "a7" (high nibble 10 -> 'a', low 7).
std::string SystemMd5(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string text;
  if (::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (::CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
      BYTE digest[16];
      DWORD size = sizeof(digest);
      if (::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
          ::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
        static const char kHex[] = "0123456789abcdef";
        for (BYTE b : digest) {
          text += kHex[b >> 4];
          text += kHex[b & 15];
        }
      }
      ::CryptDestroyHash(hash);
    }
    ::CryptReleaseContext(provider, 0);
  }
  return text;
}

}  // namespace kivo::test
