/*
 * Byte streams sharing one TStream base: subclasses supply Read, Write and Seek, and the base
 * builds exact transfers, size queries and block copies on top of them. THandleStream runs those
 * calls on a Win32 file handle, which TFileStream opens or creates from a path and a mode word
 * made of access, share and create bits. TMemoryStream holds its bytes in a vector with a separate
 * 64-bit position that may lie past the end until a write grows the vector. ReplaceFileBytes
 * writes a flushed temporary file and moves it over the target.
 */
#include "Streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kivo {

KIVO_IMPLEMENT_CLASS(TStream)
KIVO_IMPLEMENT_CLASS(THandleStream)
KIVO_IMPLEMENT_CLASS(TFileStream)
KIVO_IMPLEMENT_CLASS(TMemoryStream)

void TStream::ReadBuffer(void* buffer, long count) {
  // Read and Write may move fewer bytes than asked; these wrappers turn any short transfer into an
  // exception, and a count of zero or less does nothing.
  if (count > 0 && Read(buffer, count) != count) throw EReadError(L"Stream read error");
}
void TStream::WriteBuffer(const void* buffer, long count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(L"Stream write error");
}
// Seeks to the end to learn the size, then restores the old position, so the caller's position is
// unchanged.
int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}
void TStream::SetSize(int64_t) {}
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source: it is rewound and its full size copied, so a 100-byte
  // source at position 40 still yields 100 bytes.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t done = 0;
  // Copies in 64 KiB blocks, so 150000 bytes go as 65536, 65536 and 18928; a short source raises
  // EReadError partway, after earlier blocks were already written.
  std::vector<uint8_t> buf(64 * 1024);
  while (done < count) {
    long n = static_cast<long>(std::min<int64_t>(count - done, static_cast<int64_t>(buf.size())));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

long THandleStream::Read(void* buffer, long count) {
  DWORD n = 0;
  // A failed ReadFile reports 0 bytes, which ReadBuffer turns into EReadError.
  if (count <= 0 || !::ReadFile(file_.Get(), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return static_cast<long>(n);
}
long THandleStream::Write(const void* buffer, long count) {
  DWORD n = 0;
  if (count <= 0 || !::WriteFile(file_.Get(), buffer, static_cast<DWORD>(count), &n, nullptr)) return 0;
  return static_cast<long>(n);
}
int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER d, r;
  d.QuadPart = offset;
  DWORD how = origin == TSeekOrigin::soBeginning ? FILE_BEGIN : origin == TSeekOrigin::soCurrent ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(file_.Get(), d, &r, how)) return -1;
  return r.QuadPart;
}
void THandleStream::SetSize(int64_t size) {
  int64_t pos = Position();
  Seek(size, TSeekOrigin::soBeginning);
  if (!::SetEndOfFile(file_.Get())) RaiseLastOSError();
  // The old position is restored only while it still lies inside the file; otherwise it stays at
  // the new end, so position 500 after SetSize(100) becomes 100.
  if (pos < size) Seek(pos, TSeekOrigin::soBeginning);
}

TFileStream::TFileStream(const std::wstring& path, uint32_t mode) : path_(path) {
  // The share bits are the 0xF0 part of mode; with none of the three known values set, others may
  // read and write.
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if ((mode & 0xF0) == fmShareExclusive) share = 0;
  else if ((mode & 0xF0) == fmShareDenyWrite) share = FILE_SHARE_READ;
  else if ((mode & 0xF0) == fmShareDenyNone) share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // fmCreate fills the whole 0xFF00 part, so fmCreate | fmShareExclusive (0xFF10) still takes this
  // branch; the file is created or truncated for read and write, and the default read-write
  // sharing narrows to read-only.
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    file_.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share == (FILE_SHARE_READ | FILE_SHARE_WRITE) ? FILE_SHARE_READ : share,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) throw EFCreateError(L"Cannot create file \"" + path + L"\". " + SysErrorMessage(::GetLastError()));
    return;
  }
  // The low two bits pick the access; anything but fmOpenWrite or fmOpenReadWrite opens read-only,
  // and the file must already exist.
  DWORD access = (mode & 3) == fmOpenWrite ? GENERIC_WRITE : (mode & 3) == fmOpenReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  file_.Reset(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) throw EFOpenError(L"Cannot open file \"" + path + L"\". " + SysErrorMessage(::GetLastError()));
}

namespace {
// Largest size the memory stream can take on this target.
int64_t MaxMemorySize(const std::vector<uint8_t>& v) {
  return static_cast<int64_t>(std::min<uint64_t>(v.max_size(), INT64_MAX));
}
}  // namespace

long TMemoryStream::Read(void* buffer, long count) {
  // A position at or past the end reads nothing; otherwise only the bytes left are copied, so 10
  // asked at position 6 of 8 gives 2.
  if (count <= 0 || pos_ >= Size()) return 0;
  size_t n = static_cast<size_t>(std::min<int64_t>(count, Size() - pos_));
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return static_cast<long>(n);
}
long TMemoryStream::Write(const void* buffer, long count) {
  if (count <= 0) return 0;
  // a position past what memory can hold writes nothing (it must not wrap to the start)
  if (pos_ > MaxMemorySize(data_) - count) return 0;
  // Writing beyond the current size grows the vector first, and resize zero-fills any gap between
  // the old end and pos_; allocation failure reports 0 bytes, so WriteBuffer raises EWriteError.
  size_t end = static_cast<size_t>(pos_ + count);
  if (end > data_.size()) {
    try {
      data_.resize(end);
    } catch (const std::bad_alloc&) {
      return 0;
    } catch (const std::length_error&) {
      return 0;
    }
  }
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Results are clamped to 0 below and INT64_MAX above instead of failing; seeking past the end
  // only moves pos_.
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : Size();
  int64_t p;
  if (offset > 0 && base > INT64_MAX - offset) p = INT64_MAX;
  else p = base + offset;
  if (p < 0) p = 0;
  pos_ = p;
  return p;
}
void TMemoryStream::SetSize(int64_t size) {
  // An impossible size raises before anything changes; shrinking pulls the position back to the
  // new end.
  if (size < 0 || size > MaxMemorySize(data_)) throw EStreamError(L"Out of memory while expanding memory stream");
  data_.resize(static_cast<size_t>(size));
  if (pos_ > Size()) pos_ = Size();
}
void TMemoryStream::Clear() {
  data_.clear();
  pos_ = 0;
}
// Loads all of s from its start, whatever its position, and leaves this stream at position 0.
void TMemoryStream::LoadFromStream(TStream& s) {
  s.SetPosition(0);
  int64_t n = s.Size();
  SetSize(n);
  pos_ = 0;
  if (n) s.ReadBuffer(data_.data(), static_cast<long>(n));
}
void TMemoryStream::SaveToStream(TStream& s) {
  if (!data_.empty()) s.WriteBuffer(data_.data(), static_cast<long>(data_.size()));
}
void TMemoryStream::LoadFromFile(const std::wstring& path) {
  TFileStream f(path, fmOpenRead | fmShareDenyNone);
  LoadFromStream(f);
}
void TMemoryStream::SaveToFile(const std::wstring& path) {
  TFileStream f(path, fmCreate);
  SaveToStream(f);
}

void ReplaceFileBytes(const std::wstring& path, std::string_view bytes) {
  const std::wstring temp = path + L".tmp";
  try {
    // The temporary is opened exclusively and flushed before the move, so the renamed file already
    // holds every byte; any failure here deletes it and rethrows.
    TFileStream f(temp, fmCreate | fmShareExclusive);
    if (!bytes.empty()) f.WriteBuffer(bytes.data(), static_cast<long>(bytes.size()));
    if (!::FlushFileBuffers(f.Handle())) RaiseLastOSError();
  } catch (...) {
    ::DeleteFileW(temp.c_str());
    throw;
  }
  // Another program reading the target for a moment (a profile read, a virus scanner) keeps it from
  // being replaced: wait a little for it before giving up.
  DWORD error = ERROR_SUCCESS;
  // Only access, sharing and lock errors are retried, up to 20 times 50 ms apart, about one
  // second; other errors stop at once.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == 20) break;
    ::Sleep(50);
  }
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(temp.c_str());
    throw EFCreateError(L"Cannot write file \"" + path + L"\". " + SysErrorMessage(error));
  }
}

}  // namespace kivo
