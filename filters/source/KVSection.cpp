#include "KVSection.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kivo {

namespace {

void DefaultSectionMessage(const std::wstring& text) {
  ::MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK);
}

std::atomic<TSectionMessageHandler> g_messageHandler{&DefaultSectionMessage};

// Waits for an event; without one (it could not be created) the read takes as long as a wait that
// timed out, so that it keeps the reader's pace instead of failing at once.
bool WaitOrPace(const THandleOwner& event, DWORD ms) {
  if (!event) {
    ::Sleep(ms);
    return false;
  }
  return ::WaitForSingleObject(event.Get(), ms) == WAIT_OBJECT_0;
}

volatile LONG* WriteMark(const void* view) noexcept {
  return reinterpret_cast<volatile LONG*>(static_cast<BYTE*>(const_cast<void*>(view)) + kWriteMarkOffset);
}

// FNV-1a over the bytes, eight at a time.
std::uint64_t Fingerprint(const BYTE* bytes, std::size_t n) noexcept {
  std::uint64_t h = 14695981039346656037ull, word;
  std::size_t at = 0;
  for (; at + sizeof(word) <= n; at += sizeof(word)) {
    std::memcpy(&word, bytes + at, sizeof(word));
    h = (h ^ word) * 1099511628211ull;
  }
  for (; at < n; ++at) h = (h ^ bytes[at]) * 1099511628211ull;
  return h;
}

void ReportFailure(const wchar_t* step) {
  DWORD error = ::GetLastError();
  g_messageHandler.load()(SectionFailureText(step, error));
}

}  // namespace

VIDEOINFOHEADER MakeOfferedVideoInfo() {
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = 400000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 320;
  vih.bmiHeader.biHeight = 240;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = 320 * 240 * (24 / 8);
  return vih;
}

LONG BeginFrameWrite(void* view) noexcept {
  volatile LONG* mark = WriteMark(view);
  // Odd, and other than the mark a writer that ended in its copy left.
  const LONG begun = LONG((ULONG(::InterlockedCompareExchange(mark, 0, 0)) + 1) | 1);
  ::InterlockedExchange(mark, begun);
  return begun;
}

void EndFrameWrite(void* view, LONG mark) noexcept { ::InterlockedExchange(WriteMark(view), LONG(ULONG(mark) + 1)); }

LONG FrameWriteMark(const void* view) noexcept { return ::InterlockedCompareExchange(WriteMark(view), 0, 0); }

TSectionMessageHandler SetSectionMessageHandler(TSectionMessageHandler handler) {
  return g_messageHandler.exchange(handler ? handler : &DefaultSectionMessage);
}

std::wstring SectionFailureText(const wchar_t* step, DWORD error) {
  std::wstring text = step;
  text += L" :";
  text += std::to_wstring(error);
  text += L' ';
  wchar_t* msg = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  if (n && msg) {
    std::wstring sys(msg, n);
    while (!sys.empty() && (sys.back() == L'\r' || sys.back() == L'\n' || sys.back() == L' '))
      sys.pop_back();
    text += sys;
  }
  if (msg) ::LocalFree(msg);
  return text;
}

TViewOwner MapFrameSection(const char* name, DWORD size, THandleOwner& mapping, bool& created) {
  created = false;
  mapping.Reset(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, name));
  if (!mapping) {
    SECURITY_DESCRIPTOR sd;
    ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);  // null DACL: every account may open it
    SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, TRUE};
    mapping.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, size, name));
    if (!mapping) return TViewOwner();
    // Another process may have created it between our open and our create.
    created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  }
  TViewOwner view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  // A mapping of this name that some other program made smaller than ours is no section of ours.
  MEMORY_BASIC_INFORMATION mbi{};
  if (view && (!::VirtualQuery(view.Get(), &mbi, sizeof(mbi)) || mbi.RegionSize < size)) {
    view.Reset();
    ::SetLastError(ERROR_INVALID_DATA);
  }
  if (!view) {
    DWORD error = ::GetLastError();
    mapping.Reset();
    created = false;
    ::SetLastError(error);
  }
  return view;
}

TViewOwner OpenOrCreateFrameSection(const char* name, DWORD size, THandleOwner& mapping) {
  bool created = false;
  TViewOwner view = MapFrameSection(name, size, mapping, created);
  if (view) std::memset(view.Get(), 0, size);
  return view;
}

void CloseFrameSection(TViewOwner& view, THandleOwner& mapping) {
  if (view) {
    view.Reset();
    mapping.Reset();
  }
}

TFrameSectionReader::TFrameSectionReader(const VIDEOINFOHEADER& format) : Format_(format) {
  AccessHandle.Reset(::CreateEventA(nullptr, FALSE, TRUE, kAccessEventName));
  if (!AccessHandle) ReportFailure(L"access");
  NewDataHandle.Reset(::CreateEventA(nullptr, FALSE, FALSE, kNewDataEventName));
  if (!NewDataHandle) ReportFailure(L"data");
  bool created = false;
  SectionView = MapFrameSection(kFrameSectionName, kFrameSectionSize, SectionHandle, created);
  if (!SectionView) {
    ReportFailure(L"alloc buf");
    return;
  }
  BYTE* base = static_cast<BYTE*>(SectionView.Get());
  Header = reinterpret_cast<TFrameSectionHeader*>(base);
  FormatPtr = base + kFormatAreaOffset;
  Aux1Ptr = base + kAuxArea1Offset;
  Aux2Ptr = base + kAuxArea2Offset;
  PixelsPtr = base + kPixelAreaOffset;
  Access.Bind(AccessHandle.Get(), NewDataHandle.Get(), base);
  // Lay the section out inside the lock, so that readers and the writer already at work never see
  // a half-cleared frame. A holder that has gone is taken over; one that is alive and keeps the lock
  // past the wait is left inside, and the layout goes on beside it.
  Access.Take(kLayOutAccessWaitMs);
  TSectionLockRelease leave(Access);
  LayOut(!created && HoldsOwnLayout());
}

bool TFrameSectionReader::HoldsOwnLayout() const noexcept {
  TFrameSectionHeader h;
  std::memcpy(&h, Header, sizeof(h));
  return h.Reserved == kHeaderReserved && h.FormatSize == kFormatAreaSize && h.AuxSize1 == kAuxAreaSize &&
         h.AuxSize2 == kAuxAreaSize && h.FrameSize == Format_.bmiHeader.biSizeImage &&
         std::memcmp(FormatPtr, &Format_, sizeof(Format_)) == 0;
}

void TFrameSectionReader::LayOut(bool keepFrame) {
  // A section laid out as this reader would keep the frame in it: viewers that came earlier go on
  // showing it, and the writer's mark with it (a frame no writer finished stays one). The header's
  // values are rewritten unchanged, so a writer looking meanwhile reads them. The lock's record and
  // passage slots are the lock's own: cleared around, never over.
  BYTE* base = static_cast<BYTE*>(SectionView.Get());
  const std::size_t recordEnd = kLockAreaEnd;
  if (keepFrame) {
    std::memset(FormatPtr + sizeof(Format_), 0, kFormatAreaSize - sizeof(Format_));
    std::memset(Aux1Ptr, 0, kLockRecordOffset - kAuxArea1Offset);
    std::memset(base + kWriteMarkEnd, 0, kPixelAreaOffset - kWriteMarkEnd);
  } else {
    std::memset(base, 0, kLockRecordOffset);
    std::memset(base + recordEnd, 0, kFrameSectionSize - recordEnd);
  }
  Header->Reserved = kHeaderReserved;
  Header->FormatSize = kFormatAreaSize;
  Header->AuxSize1 = kAuxAreaSize;
  Header->AuxSize2 = kAuxAreaSize;
  Header->FrameSize = Format_.bmiHeader.biSizeImage;
  std::memcpy(FormatPtr, &Format_, sizeof(Format_));
}

TFrameSectionReader::~TFrameSectionReader() {
  // Without an access event nobody can hold the section through this reader: let go of it.
  if (!AccessHandle || !SectionView || Access.Take(kReaderReleaseWaitMs)) {
    Access.Release();
    CloseFrameSection(SectionView, SectionHandle);
    AccessHandle.Reset();
  } else {
    // Somebody holds the section: leave the view, the mapping and the lock's handle to process exit.
    SectionView.Release();
    SectionHandle.Release();
    AccessHandle.Release();
  }
  NewDataHandle.Reset();
}

std::size_t TFrameSectionReader::FrameBytes() const noexcept {
  std::size_t room = kFrameSectionSize - kPixelAreaOffset;
  return std::min<std::size_t>(Format_.bmiHeader.biSizeImage, room);
}

DWORD TFrameSectionReader::PaceMs(TReadResult result) const noexcept {
  switch (result) {
    case TReadResult::Copied:
    case TReadResult::Unfinished: return kReaderPaceMs;
    case TReadResult::NoNewData: return kNewDataWaitMs + kReaderPaceMs;
    case TReadResult::NoAccess: return kAccessWaitMs;
    case TReadResult::NoView: break;
  }
  return 0;
}

bool TFrameSectionReader::BeginRead(TReadResult& result, DWORD accessWaitMs, DWORD newDataWaitMs) {
  if (!SectionView) {
    result = TReadResult::NoView;
    return false;
  }
  if (!(AccessHandle ? Access.Take(accessWaitMs) : WaitOrPace(AccessHandle, accessWaitMs))) {
    result = TReadResult::NoAccess;
    return false;
  }
  // Marked before the wait: a reader that ends once the flag is down, however soon, leaves it to be
  // raised by the party that takes over.
  Access.FlagAtStake(true);
  if (!WaitOrPace(NewDataHandle, newDataWaitMs)) {
    Access.FlagAtStake(false);
    EndRead(false);
    result = TReadResult::NoNewData;
    return false;
  }
  LockStep("flag");
  return true;
}

bool TFrameSectionReader::WrittenOverCut(LONG& mark) noexcept {
  const std::uint64_t print = Fingerprint(PixelsPtr, FrameBytes());
  if (mark != CutMark) {  // a cut this reader finds for the first time
    CutMark = mark;
    CutPrint = print;
    return false;
  }
  if (print == CutPrint) return false;
  const LONG ended = LONG(ULONG(mark) + 1);
  if (::InterlockedCompareExchange(WriteMark(SectionView.Get()), ended, mark) != mark) return false;
  mark = ended;
  return true;
}

void TFrameSectionReader::EndRead(bool gotNewData) {
  // The flag stays up: the next read copies the same frame unless a new one is written.
  if (gotNewData) {
    ::SetEvent(NewDataHandle.Get());
    LockStep("raised");
  }
  Access.Release();
}

LONGLONG TFrameSchedule::CounterNow() noexcept {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return c.QuadPart / frequency * 10000000 + c.QuadPart % frequency * 10000000 / frequency;
}

TFrameSchedule::TFrameSchedule(LONGLONG interval) noexcept
    : ChangeEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), Interval(interval) {}

void TFrameSchedule::SetInterval(LONGLONG interval) noexcept {
  TLock lock(Lock);
  Interval = interval;
}

void TFrameSchedule::Changed() noexcept {
  if (ChangeEvent) ::SetEvent(ChangeEvent.Get());
}

void TFrameSchedule::Start() noexcept {
  TLock lock(Lock);
  Clock.Reset();
  Origin = HeldAt = CounterNow();
  Held = true;
  Changed();
}

void TFrameSchedule::Run(IReferenceClock* clock, REFERENCE_TIME start) noexcept {
  TLock lock(Lock);
  if (clock) {
    Clock = TComPtr<IReferenceClock>(clock);
    Origin = start;
  } else if (Held && !Clock) {
    Origin += CounterNow() - HeldAt;  // the time it stood held is left out
  }
  Held = false;
  Changed();
}

void TFrameSchedule::Hold() noexcept {
  TLock lock(Lock);
  if (!Held) HeldAt = CounterNow();
  Held = true;
  Changed();
}

void TFrameSchedule::Stop() noexcept {
  Hold();
  TLock lock(Lock);
  Clock.Reset();
}

bool TFrameSchedule::Take(TComPtr<IReferenceClock>& clock, LONGLONG& origin, LONGLONG& interval) noexcept {
  TLock lock(Lock);
  if (Held) return false;
  clock = Clock;
  origin = Origin;
  interval = Interval;
  return true;
}

bool TFrameSchedule::TimeTo(LONGLONG slot, LONGLONG& left) noexcept {
  TComPtr<IReferenceClock> clock;
  LONGLONG origin, interval;
  if (!Take(clock, origin, interval)) return false;
  LONGLONG now = 0;
  if (!clock) {
    now = CounterNow();
  } else if (FAILED(clock->GetTime(&now))) {
    left = 0;  // WaitFor falls back to the performance counter
    return true;
  }
  left = origin + slot * interval - now;
  return true;
}

LONGLONG TFrameSchedule::WaitFor(LONGLONG slot, LONGLONG early) noexcept {
  for (;;) {
    TComPtr<IReferenceClock> clock;
    LONGLONG origin, interval;
    if (!Take(clock, origin, interval)) return kNotDue;
    LONGLONG now = 0;
    if (!clock) {
      now = CounterNow();
    } else if (FAILED(clock->GetTime(&now))) {
      // A clock that cannot tell the time: the performance counter from this read on.
      TLock lock(Lock);
      if (Clock.Get() == clock.Get()) {
        Clock.Reset();
        Origin = CounterNow() - slot * interval;
      }
      return slot;
    }
    const LONGLONG late = now - (origin + slot * interval);
    if (late > kMaxLag) return slot + late / interval;  // the read due now
    if (late >= -early) return slot;
    if (-late > kMaxLag) {
      TLock lock(Lock);
      if (Clock.Get() == clock.Get() && Origin == origin) Origin = now - slot * interval;
      return slot;
    }
    // Round up: a wake-up before the due time only waits again.
    const DWORD ms = static_cast<DWORD>((-late - early + 9999) / 10000);
    if (ChangeEvent)
      ::WaitForSingleObject(ChangeEvent.Get(), ms);
    else
      ::Sleep(std::min<DWORD>(ms, 10));
  }
}

}  // namespace kivo
