// The frame section: one shared-memory frame between KivoApp (writer) and every KivoSrc pin (reader).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Handles.h"
#include "KVSectionLock.h"

namespace kivo {

// Names are ANSI and used byte for byte. The section's "Global/" is part of the name (session
// namespace); the events' "Global\" is the kernel's global namespace.
constexpr char kFrameSectionName[] = "Global/KIVO_SECTION{0C50F999-0C20-4A38-9620-01234199E160}";
constexpr char kAccessEventName[] = "Global\\KIVO_EVENT_ACCESS{8A6BE288-8C2A-4418-B66C-E1AF78B53AE4}";
constexpr char kNewDataEventName[] = "Global\\KIVO_EVENT_NEWDATA{64D7DB90-65B8-4803-B7A7-E22BA54AB605}";

constexpr DWORD kFrameSectionSize = 0x160000;  // 1,441,792 bytes
constexpr std::uint32_t kHeaderReserved = 32;
constexpr std::uint32_t kFormatAreaSize = 1024;
constexpr std::uint32_t kAuxAreaSize = 64;
constexpr std::size_t kFormatAreaOffset = 20;
constexpr std::size_t kAuxArea1Offset = kFormatAreaOffset + kFormatAreaSize;  // 1044
constexpr std::size_t kAuxArea2Offset = kAuxArea1Offset + kAuxAreaSize;       // 1108
constexpr std::size_t kPixelAreaOffset = kAuxArea2Offset + kAuxAreaSize;      // 1172
static_assert(kLockRecordOffset >= kAuxArea1Offset && kLockAreaEnd <= kAuxArea2Offset &&
                  kLockRecordOffset % 8 == 0 && kLockPassageOffset % 8 == 0,
              "the lock's record and passage slots lie in AuxArea1, aligned for interlocked access");
// The writer's mark, in AuxArea1's last spare bytes after the lock's slots (4-byte aligned, read and
// written interlocked by both builds): a count that is even while PixelArea holds a whole frame (a
// writer's, or the black a reader laid out) and odd from before a writer's copy until after it. A
// copy cut short (its writer killed or crashed in it) leaves it odd until the next whole write.
constexpr std::size_t kWriteMarkOffset = kLockAreaEnd;  // 1104
constexpr std::size_t kWriteMarkEnd = kWriteMarkOffset + 4;
static_assert(kWriteMarkOffset % 4 == 0 && kWriteMarkEnd <= kAuxArea2Offset,
              "the writer's mark lies in AuxArea1, aligned for interlocked access");
// Offsets of biWidth and biHeight inside the VIDEOINFOHEADER of the format area.
constexpr std::size_t kFormatWidthOffset = 52;
constexpr std::size_t kFormatHeightOffset = 56;

constexpr DWORD kAccessWaitMs = 200;    // reader: wait for the access event
constexpr DWORD kNewDataWaitMs = 200;   // reader: wait for the new-data flag
constexpr DWORD kReaderPaceMs = 40;     // reader: a read that got access stands for one frame interval
constexpr DWORD kReaderReleaseWaitMs = 1000;
constexpr DWORD kLayOutAccessWaitMs = 1000;  // reader: wait for the lock to lay the section out

// The five 32-bit values at the start of the section (little-endian, as stored).
struct TFrameSectionHeader {
  std::uint32_t Reserved;
  std::uint32_t FormatSize;
  std::uint32_t AuxSize1;
  std::uint32_t AuxSize2;
  std::uint32_t FrameSize;
};
static_assert(sizeof(TFrameSectionHeader) == kFormatAreaOffset, "header is five 32-bit values");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is stored byte for byte");

// The VIDEOINFOHEADER KivoSrc offers: 320 x 240, 24-bit BI_RGB, bottom-up, 25 frames a second.
VIDEOINFOHEADER MakeOfferedVideoInfo();

// Opens the named mapping with write access, or creates it on the paging file when it does not exist
// (null DACL, inheritable handle), and maps the whole of it; `created` tells which. Answers no view
// on failure (ERROR_INVALID_DATA: an existing mapping is smaller than `size`); GetLastError tells why.
TViewOwner MapFrameSection(const char* name, DWORD size, THandleOwner& mapping, bool& created);
// MapFrameSection, then all `size` bytes filled with zero.
TViewOwner OpenOrCreateFrameSection(const char* name, DWORD size, THandleOwner& mapping);
void CloseFrameSection(TViewOwner& view, THandleOwner& mapping);

// How a failure of the reader's set-up is reported. The product shows a caption-less message box;
// tests put their own handler in. Text: step word, " :", error number, blank, system text.
using TSectionMessageHandler = void (*)(const std::wstring& text);
TSectionMessageHandler SetSectionMessageHandler(TSectionMessageHandler handler);
std::wstring SectionFailureText(const wchar_t* step, DWORD error);

// The writer's side of the mark: before its copy into PixelArea (answers the mark to end it with),
// and after it.
LONG BeginFrameWrite(void* view) noexcept;
void EndFrameWrite(void* view, LONG mark) noexcept;
// The mark as it stands.
LONG FrameWriteMark(const void* view) noexcept;
// A write is at work, or was cut short: PixelArea holds no frame a writer finished.
constexpr bool FrameWriteOpen(LONG mark) noexcept { return (mark & 1) != 0; }

enum class TReadResult {
  NoView,     // no section: the pin answers E_FAIL
  NoAccess,   // the access event did not come within 200 ms (or there is none): nothing copied
  NoNewData,  // access came, the new-data flag did not: nothing copied
  Copied,     // the copier ran under the frame lock
  Unfinished, // the section holds a frame no writer finished: it is no frame to deliver
};

// The reader role of one KivoSrc output pin: creates the events and the section, writes the header
// and the offered format, reads frames with the access / new-data handshake, and lets go of the
// section when it is destroyed. A section that already exists with this reader's header and format
// keeps its frame; one that is new or laid out otherwise is cleared.
class TFrameSectionReader {
 public:
  explicit TFrameSectionReader(const VIDEOINFOHEADER& format);
  ~TFrameSectionReader();
  TFrameSectionReader(const TFrameSectionReader&) = delete;
  TFrameSectionReader& operator=(const TFrameSectionReader&) = delete;

  bool HasView() const noexcept { return SectionView.Valid(); }
  const VIDEOINFOHEADER& Format() const noexcept { return Format_; }
  // Bytes one read hands over at most: the pin's own image size, bounded by the section's room.
  std::size_t FrameBytes() const noexcept;
  const BYTE* Pixels() const noexcept { return PixelsPtr; }
  // A look without the lock: a write is at work in the section, or was cut short.
  bool FrameUnfinished() const noexcept { return SectionView && FrameWriteOpen(FrameWriteMark(SectionView.Get())); }

  // One read. When the frame may be copied, `copier(pixels, frameBytes)` runs inside the frame lock.
  // A frame no writer finished is not copied (Unfinished), until a writer has written over it; nor is
  // one whose write began while the copier ran (Unfinished after the copier: what it copied is no
  // frame).
  // A read does not pause: the caller reads on a schedule (TFrameSchedule), so what a read copies
  // is as fresh as it can be when the sample leaves. Without an access event a read waits as long
  // as a timed-out one and copies nothing.
  template <class Copier>
  TReadResult Read(Copier&& copier);
  // A read that copies only a frame it has not had: when `isNew(pixels, frameBytes)` holds, the
  // copier runs inside the frame lock (Copied); otherwise nothing is copied (NoNewData) and the
  // flag stays up. It waits no longer than `waitMs` for the access event and for the flag.
  template <class IsNew, class Copier>
  TReadResult ReadIfNew(DWORD waitMs, IsNew&& isNew, Copier&& copier);

  // The time one read of this outcome stands for at the reader's pace: a copy, or a frame no writer
  // finished (the last whole one goes again), one frame interval; no new data, the wait for it and one
  // interval; no access, the wait for it.
  DWORD PaceMs(TReadResult result) const noexcept;

 private:
  // true: copy now (access and new data are held)
  bool BeginRead(TReadResult& result, DWORD accessWaitMs, DWORD newDataWaitMs);
  // A read whose copier runs when `isNew` holds for the frame.
  template <class IsNew, class Copier>
  TReadResult ReadWhen(DWORD accessWaitMs, DWORD newDataWaitMs, IsNew&& isNew, Copier&& copier);
  void EndRead(bool gotNewData);
  // Inside the lock, with the mark found open: whether a writer that keeps no mark (one of an older
  // build) has written over the frame a writer left cut since this reader first found it so; the
  // mark is then ended and `mark` is the ended one.
  bool WrittenOverCut(LONG& mark) noexcept;
  bool HoldsOwnLayout() const noexcept;
  void LayOut(bool keepFrame);

  THandleOwner AccessHandle;
  THandleOwner NewDataHandle;
  TSectionLock Access;  // AccessEvent with the record of the party inside
  VIDEOINFOHEADER Format_{};
  THandleOwner SectionHandle;
  TViewOwner SectionView;
  TFrameSectionHeader* Header = nullptr;
  BYTE* FormatPtr = nullptr;
  BYTE* Aux1Ptr = nullptr;
  BYTE* Aux2Ptr = nullptr;
  BYTE* PixelsPtr = nullptr;
  TCriticalSection FrameLock;
  // Under FrameLock: the open mark this reader last found and the fingerprint of the pixels then.
  LONG CutMark = 0;
  std::uint64_t CutPrint = 0;
};

// When the reads of a run are due: read n at the run's start + n frame intervals, however long the
// reads before it took, so that n samples stamped n intervals come in n intervals of the clock. Once
// the graph runs with a reference clock, its stream time is the schedule (stream time 0 at the start
// the graph gives), the clock a recorder times its sound by, which leaves out any time the graph
// stood paused; without a clock the schedule runs on the performance counter and stands still while
// the filter is paused. Nothing is due while the filter is paused or stopped: the camera is a live
// source, and after a pause its reads go on where the stream time stands.
//
// Falling behind: a reader up to kMaxLag late reads at once, one read after the other, and so makes
// up a short delay without losing a frame. Later than that (the machine or the stream stood still
// for longer), it gives up the reads it missed and goes on with the one due now: its time line is
// back with the clock at once, without a burst of old frames, and jumps forward, never back.
// Running ahead: a read due more than kMaxLag ahead (the stream time was set back, by a client that
// runs the filter again from a later start) is made now and the schedule moves to it, so that no
// wait outlasts kMaxLag and the reads go on at the clock's pace, without a burst and without going
// back.
class TFrameSchedule {
 public:
  explicit TFrameSchedule(LONGLONG interval) noexcept;
  // The frame interval, set while the filter is stopped.
  void SetInterval(LONGLONG interval) noexcept;
  // The filter leaves Stopped: held until it runs.
  void Start() noexcept;
  // The filter runs: with a clock, read n is due at `start` + n intervals on it; without one the
  // schedule goes on on the performance counter from where it was held.
  void Run(IReferenceClock* clock, REFERENCE_TIME start) noexcept;
  // The filter is paused: no read is due until it runs again; a waiting reader is woken.
  void Hold() noexcept;
  // The filter stops: as Hold, and the graph's clock is let go.
  void Stop() noexcept;
  // Waits until read `slot` is due, or `early` before that. Answers the read to make: `slot`, or
  // the one due now when the reader is more than kMaxLag behind; kNotDue when the schedule is held.
  LONGLONG WaitFor(LONGLONG slot, LONGLONG early = 0) noexcept;
  // How long until read `slot` is due (100-ns units; 0 or less: due now); false when held.
  bool TimeTo(LONGLONG slot, LONGLONG& left) noexcept;

  static constexpr LONGLONG kMaxLag = 10000000;  // one second, in 100-ns units
  static constexpr LONGLONG kNotDue = -1;

 private:
  // The clock, origin and interval as they stand; false while held.
  bool Take(TComPtr<IReferenceClock>& clock, LONGLONG& origin, LONGLONG& interval) noexcept;
  static LONGLONG CounterNow() noexcept;  // the performance counter in 100-ns units
  void Changed() noexcept;                // wakes a waiting reader
  TCriticalSection Lock;           // the graph's threads set the schedule, the streaming thread reads it
  THandleOwner ChangeEvent;        // auto-reset: the schedule was held, moved or stopped
  TComPtr<IReferenceClock> Clock;  // none: the performance counter
  LONGLONG Interval;
  LONGLONG Origin = 0;             // when read 0 is due, on Clock
  bool Held = true;
  LONGLONG HeldAt = 0;             // on the performance counter
};

template <class IsNew, class Copier>
TReadResult TFrameSectionReader::ReadWhen(DWORD accessWaitMs, DWORD newDataWaitMs, IsNew&& isNew, Copier&& copier) {
  TReadResult result;
  if (!BeginRead(result, accessWaitMs, newDataWaitMs)) return result;
  struct TEnd {
    TFrameSectionReader* reader;
    ~TEnd() { reader->EndRead(true); }  // also when the copier throws
  } end{this};
  TLock lock(FrameLock);
  const BYTE* pixels = PixelsPtr;
  LONG mark = FrameWriteMark(SectionView.Get());
  if (FrameWriteOpen(mark) && !WrittenOverCut(mark)) return TReadResult::Unfinished;
  if (!isNew(pixels, FrameBytes())) return TReadResult::NoNewData;
  copier(pixels, FrameBytes());
  return FrameWriteMark(SectionView.Get()) == mark ? TReadResult::Copied : TReadResult::Unfinished;
}

template <class Copier>
TReadResult TFrameSectionReader::Read(Copier&& copier) {
  return ReadWhen(kAccessWaitMs, kNewDataWaitMs, [](const BYTE*, std::size_t) { return true; }, copier);
}

template <class IsNew, class Copier>
TReadResult TFrameSectionReader::ReadIfNew(DWORD waitMs, IsNew&& isNew, Copier&& copier) {
  return ReadWhen(waitMs, waitMs, isNew, copier);
}

}  // namespace kivo
