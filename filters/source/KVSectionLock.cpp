#include "KVSectionLock.h"

#include <algorithm>

#include "Handles.h"

namespace kivo {

void (*SectionLockStep)(const char* step) = nullptr;

namespace {

constexpr ULONG64 kFlagAtStakeBit = ULONG64(1) << 63;  // in the record
constexpr ULONG64 kMayHoldBit = ULONG64(1) << 63;      // in a passage slot
constexpr DWORD kTagMask = 0x7FFFFFFF;

// Interlocked on both builds: a plain 64-bit load is two loads in 32-bit code.
LONG64 Load(volatile LONG64* record) noexcept { return ::InterlockedCompareExchange64(record, 0, 0); }
bool Change(volatile LONG64* record, LONG64 from, LONG64 to) noexcept {
  return ::InterlockedCompareExchange64(record, to, from) == from;
}

// 31 bits of a thread's creation time in milliseconds; 0 when it cannot be had.
DWORD CreationTag(HANDLE thread) noexcept {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  const ULONG64 t = (ULONG64(created.dwHighDateTime) << 32 | created.dwLowDateTime) / 10000;
  return DWORD(t) & kTagMask;
}

// Whether the thread a record names has ended (with its process, or alone). A thread that cannot be
// looked at (access denied) counts as alive.
bool HolderGone(LONG64 record) noexcept {
  const DWORD id = DWORD(ULONG64(record));
  const DWORD tag = DWORD(ULONG64(record) >> 32) & kTagMask;
  THandleOwner thread(::OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!thread) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no thread of that id
  if (::WaitForSingleObject(thread.Get(), 0) == WAIT_OBJECT_0) return true;
  const DWORD now = CreationTag(thread.Get());
  return tag && now && now != tag;  // a later thread under the same id
}

}  // namespace

void TSectionLock::Bind(HANDLE access, HANDLE newData, void* view) noexcept {
  Release();
  Access = access;
  NewData = newData;
  Record = view ? reinterpret_cast<volatile LONG64*>(static_cast<BYTE*>(view) + kLockRecordOffset) : nullptr;
  Passages = view ? reinterpret_cast<volatile LONG64*>(static_cast<BYTE*>(view) + kLockPassageOffset) : nullptr;
  Passage = nullptr;
  Named = 0;
  LockedOutMs = 0;
}

LONG64 TSectionLock::OwnRecord() noexcept {
  // Not kept from an earlier entry: a thread that has ended hands its id on to a later one.
  return LONG64(ULONG64(CreationTag(::GetCurrentThread())) << 32 | ::GetCurrentThreadId());
}

bool TSectionLock::Enter(LONG64 self) noexcept {
  Inside_ = true;
  Self = self;
  LockedOutMs = 0;
  return true;
}

void TSectionLock::EnterPassage(LONG64 self, bool mayHold) noexcept {
  Passage = nullptr;
  const LONG64 named = mayHold ? LONG64(ULONG64(self) | kMayHoldBit) : self;
  // Slots all taken: those of parties that ended (killed while they waited) are freed once.
  for (int round = 0; round < 2 && !Passage && (round == 0 || ClearGonePassages()); ++round)
    for (std::size_t i = 0; i < kLockPassages && !Passage; ++i)
      if (Change(Passages + i, 0, named)) Passage = Passages + i;
  Named = Passage ? named : 0;
}

void TSectionLock::MayHold(bool mayHold) noexcept {
  const LONG64 named = LONG64(mayHold ? ULONG64(Named) | kMayHoldBit : ULONG64(Named) & ~kMayHoldBit);
  if (Passage && Change(Passage, Named, named)) Named = named;
}

void TSectionLock::LeavePassage() noexcept {
  if (Passage) Change(Passage, Named, 0);
  Passage = nullptr;
  Named = 0;
}

bool TSectionLock::ClearGonePassages(bool* heldOne) noexcept {
  bool found = false;
  for (std::size_t i = 0; i < kLockPassages; ++i) {
    const LONG64 named = Load(Passages + i);
    if (!named || !HolderGone(named) || !Change(Passages + i, named, 0)) continue;
    found = true;
    if (heldOne && (ULONG64(named) & kMayHoldBit)) *heldOne = true;
  }
  return found;
}

bool TSectionLock::Take(DWORD waitMs) noexcept {
  if (!Access || Inside_) return Inside_;
  if (!Record) return ::WaitForSingleObject(Access, waitMs) == WAIT_OBJECT_0 && Enter(0);
  const LONG64 self = OwnRecord();
  EnterPassage(self, false);  // it only waits: it holds nothing
  // The wait in equal slices of at most kHolderLookMs, the record looked at after each.
  const DWORD slices = std::max<DWORD>(1, (waitMs + kHolderLookMs - 1) / kHolderLookMs);
  const DWORD slice = waitMs / slices;
  for (DWORD i = 0; i < slices; ++i) {
    if (::WaitForSingleObject(Access, slice) == WAIT_OBJECT_0) {
      MayHold(true);  // the signal is this party's from here on
      LockStep("access");
      if (Change(Record, 0, self)) {
        LockStep("record");
        LeavePassage();
        return Enter(self);
      }
      MayHold(false);
      continue;  // a party named in the record is inside; its leaving signals again
    }
    LockedOutMs += slice;
    const LONG64 holder = Load(Record);
    // Nobody in the record: a party that ended in its passage may have taken the signal with it; one
    // that ended while it only waited took nothing, and a party without a record may hold the lock.
    bool passedWithAccess = false;
    if (!holder) ClearGonePassages(&passedWithAccess);
    const bool gone = holder ? HolderGone(holder) : passedWithAccess || LockedOutMs >= kUnrecordedHoldMs;
    if (!gone) continue;
    // The mark passes on with the lock: should this party end before it has raised the flag, the
    // next one raises it.
    const bool atStake = ULONG64(holder) & kFlagAtStakeBit;
    if (Change(Record, holder, atStake ? LONG64(ULONG64(self) | kFlagAtStakeBit) : self)) {
      LockStep("takeover");
      LeavePassage();
      if (atStake && NewData) ::SetEvent(NewData);
      return Enter(self);
    }
  }
  LeavePassage();
  return false;
}

void TSectionLock::FlagAtStake(bool atStake) noexcept {
  if (!Inside_ || !Record) return;
  const LONG64 marked = LONG64(ULONG64(Self) | kFlagAtStakeBit);
  if (atStake)
    Change(Record, Self, marked);
  else
    Change(Record, marked, Self);
}

void TSectionLock::Release() noexcept {
  if (!Inside_) return;
  Inside_ = false;
  if (Record) {
    EnterPassage(Self, true);  // until the signal is given
    const LONG64 now = Load(Record);
    if ((ULONG64(now) & ~kFlagAtStakeBit) == ULONG64(Self)) Change(Record, now, 0);
    LockStep("cleared");
  }
  ::SetEvent(Access);
  if (Record) LeavePassage();
}

}  // namespace kivo
