/*
 * Updates a client program in place from files staged under the work folder, with every path
 * formed by prefixing folder_. BuildFileList fixes the file list, and NeedUpdate looks for staged
 * versions. Backup copies the current files aside and records in added_ those that are absent,
 * which Restore depends on. Update copies the staged versions over the current files. Running
 * clients are found through a process snapshot filtered by exe name and then by full image path.
 * Deletion opens each entry as itself and deletes it only when its final path is its parent's
 * final path plus its name.
 */
#include "SelfUpdate.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include "Handles.h"

namespace kivo {

const wchar_t kWorkFolder[] = L"quontemp\\-1\\";
const wchar_t kNewFolder[] = L"quontemp\\-1\\new\\";
const wchar_t kBackupFolder[] = L"quontemp\\-1\\bak\\";
const wchar_t kCmdArgFile[] = L"quontemp\\-1\\cmdarg.dat";

namespace {

// A client that is told to end gets this long to be gone.
constexpr DWORD kProcessEndWaitMs = 10000;

// Ordinal comparison that ignores case, over the full lengths of both strings, so "Ab" and "aB"
// match.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring StripSlash(std::wstring path) {
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// What a handle refers to, as a plain DOS path.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  // When the buffer is too small, the call returns the size needed including the terminator, so
  // one retry with that size suffices; any other result at or past the buffer size counts as
  // failure.
  if (n >= path.size()) {
    path.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  // Strips the prefix to give the plain form: "\\?\UNC\srv\share" is kept from index 7 on, giving
  // "\srv\share", and the added backslash makes "\\srv\share".
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// The final path of a folder as reached through its name (links on the way followed).
std::wstring FolderFinalPath(const std::wstring& folder) {
  // Access 0 only yields a handle for asking its path; FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a folder.
  TFileOwner handle(::CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle ? StripSlash(FinalPath(handle.Get())) : std::wstring();
}

}  // namespace

// Example: "Ab" gives h = 97, then 97*33 + 98 = 3299, so "Global\quonpself-3299"; the sum wraps
// modulo 2^32 and only ASCII letters are lowered.
std::wstring MutexNameOf(const std::wstring& folder) {
  std::uint32_t h = 0;
  for (wchar_t c : folder) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    h = h * 33 + c;
  }
  return L"Global\\quonpself-" + std::to_wstring(h);
}

bool IsPlainClientName(const std::wstring& name, const std::wstring& ownFileName) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // The c < 0x20 test runs first, so a null character is rejected there and never reaches wcschr,
  // which would match the set's own terminator.
  for (wchar_t c : name)
    if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c)) return false;
  return !SameText(name, ownFileName);
}

bool NamesOwnProgram(const std::wstring& arg, const std::wstring& ownPath) {
  if (SameText(arg, ownPath)) return true;
  const std::wstring ownName = ExtractPathFileName(ownPath);
  const std::wstring argName = ExtractPathFileName(arg);
  // Besides the full path, only the file-name parts are compared, so "tool" names "C:\x\tool.exe",
  // and so does "D:\y\TOOL.EXE".
  return SameText(argName, ownName) || SameText(argName + L".exe", ownName);
}

// Full joins folder_ and a relative path with no separator, so folder is expected to end in a
// backslash.
CSelfUpdate::CSelfUpdate(CFileLog& log, std::wstring folder) : log_(log), folder_(std::move(folder)) {}

void CSelfUpdate::BuildFileList(const std::wstring& argument) {
  files_.clear();
  for (const wchar_t* name : {L"QuonCore.dll", L"QuonAppD.dll", argument.c_str(), L"plixdownload.dll"})
    files_.push_back(SelfUpdateFile{name, std::wstring(kNewFolder) + name, std::wstring()});
}

bool CSelfUpdate::IsClientImage(DWORD processId, const std::wstring& name, HANDLE process) {
  if (processId == ::GetCurrentProcessId()) return false;
  std::wstring image(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  // The buffer doubles on ERROR_INSUFFICIENT_BUFFER until it passes 32768 characters; size goes in
  // as the capacity and comes back as the length without the terminator.
  while (!::QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || image.size() > 32768) return false;
    image.resize(image.size() * 2);
    size = static_cast<DWORD>(image.size());
  }
  image.resize(size);
  const std::wstring client = Full(name);
  if (SameText(image, client)) return true;
  // The same file under another spelling (short names).
  wchar_t a[MAX_PATH * 4], b[MAX_PATH * 4];
  // GetLongPathNameW returns 0 on failure and the needed size when the buffer is short, so both
  // results must be nonzero and under the buffer size before the texts are compared.
  const DWORD na = ::GetLongPathNameW(image.c_str(), a, MAX_PATH * 4);
  const DWORD nb = ::GetLongPathNameW(client.c_str(), b, MAX_PATH * 4);
  return na > 0 && nb > 0 && na < MAX_PATH * 4 && nb < MAX_PATH * 4 && SameText(a, b);
}

bool CSelfUpdate::WalkClientProcesses(const std::wstring& name, DWORD access,
                                      const std::function<bool(DWORD, HANDLE)>& visit) {
  TFileOwner snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  const std::wstring fileName = ExtractPathFileName(name);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
    // The snapshot's exe name is a cheap first filter; only matching processes are opened and
    // checked by full image path, and a process that cannot be opened is skipped.
    if (!SameText(ExtractPathFileName(entry.szExeFile), fileName)) continue;
    THandleOwner process(::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (process && IsClientImage(entry.th32ProcessID, name, process.Get()) &&
        !visit(entry.th32ProcessID, process.Get()))
      break;
  }
  return true;
}

bool CSelfUpdate::FindRunningProcess(const std::wstring& name, DWORD& processId) {
  bool found = false;
  WalkClientProcesses(name, 0, [&](DWORD pid, HANDLE) {
    processId = pid;
    found = true;
    return false;
  });
  return found;
}

bool CSelfUpdate::KillRunningProcess(const std::wstring& name) {
  bool ok = true;
  // The first process that cannot be ended within kProcessEndWaitMs stops the walk and makes the
  // result false; processes that could not be opened are skipped and do not affect it.
  const bool walked = WalkClientProcesses(name, PROCESS_TERMINATE | SYNCHRONIZE, [&ok](DWORD, HANDLE process) {
    ok = ::TerminateProcess(process, 0) && ::WaitForSingleObject(process, kProcessEndWaitMs) == WAIT_OBJECT_0;
    return ok;
  });
  return walked && ok;
}

bool CSelfUpdate::NeedUpdate() {
  bool found = false;
  for (const SelfUpdateFile& f : files_) {
    const std::wstring path = Full(f.NewVersion);
    if (!Exists(path)) continue;
    log_.Log(10, L"NeedUpdate: find new file: %s", path.c_str());
    found = true;
  }
  return found;
}

bool CSelfUpdate::Backup() {
  const std::wstring folder = Full(kBackupFolder);
  if (!IsFolder(folder)) {
    log_.Log(10, L"Backup: bak directory not exist, create it");
    if (!CreateDirectoryTree(folder)) {
      log_.Log(0, L"Backup: cannot create bak directory %s, GetLastError() = %u", folder.c_str(), ::GetLastError());
      return false;
    }
  }
  // Rebuilt on every call; Restore removes, rather than restores, each file listed here.
  added_.clear();
  for (const SelfUpdateFile& f : files_) {
    const std::wstring current = Full(f.FileName);
    if (!Exists(current)) {
      added_.push_back(f.FileName);
      continue;
    }
    // The old backup's attributes are reset first so that a read-only copy from an earlier run can
    // be overwritten.
    const std::wstring backup = folder + f.FileName;
    ::SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A failed copy returns at once, so later files in the list are neither backed up nor entered
    // in added_.
    if (!::CopyFileW(current.c_str(), backup.c_str(), FALSE)) {
      log_.Log(0, L"Backup: cannot copy file from %s to %s, GetLastError() = %u", current.c_str(), backup.c_str(),
               ::GetLastError());
      return false;
    }
    log_.Log(10, L"Backup: backup file from %s to %s", current.c_str(), backup.c_str());
  }
  return true;
}

bool CSelfUpdate::Update() {
  bool ok = true;
  for (const SelfUpdateFile& f : files_) {
    const std::wstring fresh = Full(f.NewVersion);
    if (!Exists(fresh)) continue;
    const std::wstring current = Full(f.FileName);
    ::SetFileAttributesW(current.c_str(), FILE_ATTRIBUTE_NORMAL);
    // When a plain overwrite fails, the current file is renamed to name.tmp (a file in use may
    // still allow this). The new version is then copied to the freed name, and the .tmp entry is
    // scheduled for deletion at reboot.
    if (!::CopyFileW(fresh.c_str(), current.c_str(), FALSE)) {
      log_.Log(10, L"Update: overwrite file %s fail, try MoveFileEx()...", current.c_str());
      const std::wstring moved = current + L".tmp";
      if (!::MoveFileExW(current.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        log_.Log(0, L"Update: MoveFileEx %s to %s fail, GetLastError() = %u", current.c_str(), moved.c_str(),
                 ::GetLastError());
        ok = false;
      } else {
        ::SetFileAttributesW(current.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (::CopyFileW(fresh.c_str(), current.c_str(), FALSE)) {
          ::MoveFileExW(moved.c_str(), nullptr, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT);
        } else {
          // If this copy fails, the old file stays under its .tmp name and nothing takes its
          // place.
          log_.Log(0, L"Update: cannot overwrite %s after MoveFileEx, GetLastError() = %u", current.c_str(),
                   ::GetLastError());
          ok = false;
        }
      }
    }
    // The staged file is removed whether or not it was installed, so NeedUpdate no longer reports
    // it.
    DeleteFileNoFollow(fresh);
  }
  return ok;
}

bool CSelfUpdate::Restore() {
  // Every backup is tried: one that cannot be copied back does not keep the others from it. A file
  // the client did not have before the backup is taken away again.
  bool ok = true;
  for (const SelfUpdateFile& f : files_) {
    const std::wstring backup = Full(kBackupFolder) + f.FileName;
    const std::wstring current = Full(f.FileName);
    // Files that Backup recorded as absent are deleted rather than restored; one that is already
    // gone is skipped.
    if (std::find(added_.begin(), added_.end(), f.FileName) != added_.end()) {
      if (!Exists(current)) continue;
      if (!DeleteFileNoFollow(current)) {
        log_.Log(0, L"Restore: cannot remove new file %s, GetLastError() = %u", current.c_str(), ::GetLastError());
        ok = false;
        continue;
      }
      log_.Log(10, L"Restore: remove new file %s", current.c_str());
      continue;
    }
    if (!Exists(backup)) continue;
    ::SetFileAttributesW(current.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::CopyFileW(backup.c_str(), current.c_str(), FALSE)) {
      log_.Log(0, L"Restore: cannot copy file from %s to %s, GetLastError() = %u", backup.c_str(), current.c_str(),
               ::GetLastError());
      ok = false;
      continue;
    }
    log_.Log(10, L"Restore: restore file from %s to %s", backup.c_str(), current.c_str());
  }
  return ok;
}

bool CSelfUpdate::CreateDirectoryTree(const std::wstring& path) {
  if (path.empty()) return false;
  // Example: "C:\a\b\" recurses on "C:\a\b", which recurses on "C:\a" and creates each missing
  // level on the way back; the trailing form then has nothing left to create.
  const bool trailing = path.back() == L'\\';
  const std::wstring folder = trailing ? path.substr(0, path.size() - 1) : path;
  const DWORD attrs = ::GetFileAttributesW(folder.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return true;
  // Something other than a folder under that name is removed first; if that fails,
  // CreateDirectoryW below fails too, because the name is still taken.
  if (attrs != INVALID_FILE_ATTRIBUTES) DeleteFileNoFollow(folder);
  const std::size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos) return true;
  if (!CreateDirectoryTree(path.substr(0, last))) return false;
  if (trailing) return true;
  return ::CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
}

namespace {

// The entry itself for deletion (a link opened as the link where the platform allows it), only
// when its final path is the one its name gives: a link the platform follows anyway resolves
// elsewhere. Empty otherwise; `final` is what it resolved to.
TFileOwner OpenOwnEntry(const std::wstring& parentFinal, const std::wstring& path, const std::wstring& name,
                        std::wstring& final) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself, and DELETE access lets this handle later
  // mark the entry for deletion.
  TFileOwner entry(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return entry;
  final = FinalPath(entry.Get());
  if (parentFinal.empty() || !SameText(final, parentFinal + L"\\" + name)) entry.Reset();
  return entry;
}

}  // namespace

bool CSelfUpdate::DeleteEntry(const std::wstring& parentFinal, const std::wstring& parent, const std::wstring& name,
                              bool allowFolder) {
  const std::wstring path = parent + L"\\" + name;
  std::wstring final;
  TFileOwner entry = OpenOwnEntry(parentFinal, path, name, final);
  if (!entry) {
    if (!final.empty()) log_.Log(10, L"Delete: %s leads to %s, left in place", path.c_str(), final.c_str());
    return false;
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(entry.Get(), FileBasicInfo, &basic, sizeof(basic))) return false;
  // A link to a folder is deleted as the link and never emptied; only a real folder has its
  // contents removed first.
  const bool folder = basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  const bool link = basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (folder && !link) {
    if (!allowFolder) return false;
    // Listing the folder needs it not open for deletion; it is checked again afterwards.
    entry.Reset();
    DeleteContents(path, final);
    entry = OpenOwnEntry(parentFinal, path, name, final);
    if (!entry) return false;
  }
  // Read-only is cleared because disposition deletion fails on a read-only file; when no other
  // attribute remains, FILE_ATTRIBUTE_NORMAL is set, since 0 would mean leave the attributes
  // unchanged.
  if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO changed{};
    changed.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (changed.FileAttributes == 0) changed.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(entry.Get(), FileBasicInfo, &changed, sizeof(changed));
  }
  // Marks the entry for deletion when its last handle closes, which entry does on return; a folder
  // that still holds entries cannot be marked.
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &dispose, sizeof(dispose)) != FALSE;
}

void CSelfUpdate::DeleteContents(const std::wstring& folder, const std::wstring& folderFinal) {
  WIN32_FIND_DATAW data{};
  // Names are gathered first and the search handle is closed before any deletion; each entry is
  // then checked against folderFinal, and its failures are ignored.
  TFindOwner find(::FindFirstFileW((folder + L"\\*.*").c_str(), &data));
  if (!find) return;
  std::vector<std::wstring> names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find.Get(), &data));
  find.Reset();
  for (const std::wstring& name : names) DeleteEntry(folderFinal, folder, name, true);
}

void CSelfUpdate::DeleteDirectoryTree(const std::wstring& path, bool removeItself) {
  const std::wstring folder = StripSlash(path);
  // Example: "C:\app\w\new\" splits into parent "C:\app\w" and name "new"; a path with no
  // backslash is ignored.
  const std::size_t last = folder.rfind(L'\\');
  if (last == std::wstring::npos) return;
  const std::wstring parent = folder.substr(0, last);
  const std::wstring name = folder.substr(last + 1);
  const std::wstring parentFinal = FolderFinalPath(parent + L"\\");
  if (removeItself) {
    DeleteEntry(parentFinal, parent, name, true);
    return;
  }
  const std::wstring final = FolderFinalPath(folder + L"\\");
  // Contents are removed only when the folder's final path is its parent's final path plus its
  // name, so a folder that is itself a link is left untouched.
  if (!parentFinal.empty() && SameText(final, parentFinal + L"\\" + name)) DeleteContents(folder, final);
}

bool CSelfUpdate::DeleteFileNoFollow(const std::wstring& path) {
  const std::size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos) return false;
  const std::wstring parent = path.substr(0, last);
  // With allowFolder false, a real folder is refused, while a link is removed as the link itself.
  return DeleteEntry(FolderFinalPath(parent + L"\\"), parent, path.substr(last + 1), false);
}

bool CSelfUpdate::StartProgram(const std::wstring& program, const std::wstring& arguments) {
  const std::wstring path = Full(program);
  // The path is quoted so that a folder with spaces stays one argument; passing it as the
  // application name also keeps CreateProcessW from searching for it.
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // A writable copy, because CreateProcessW may change the command-line buffer it is given.
  std::wstring buffer = commandLine;
  if (!::CreateProcessW(path.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    log_.Log(0, L"CreateProcess: %s failed", commandLine.c_str());
    return false;
  }
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  log_.Log(10, L"CreateProcess: %s successfull", commandLine.c_str());
  return true;
}

}  // namespace kivo
