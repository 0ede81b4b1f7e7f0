// The frame section's lock between processes: AccessEvent, with a record in the section of the party
// inside, so that a party that died inside does not lock everybody out for good, while a party that
// is alive keeps the lock however long it takes.
//
// The record is one 64-bit value in the spare area AuxArea1 (kLockRecordOffset, 8-byte aligned; the
// writer meets only sections of the reader's layout, so both find it at the same place): 0 when
// nobody is inside, else the thread inside (its id in bits 0-31, 31 bits of its own creation time in
// bits 32-62, worked out at each entry, so that a later thread under the same id is told apart) and,
// in bit 63, whether the new-data flag is at stake: the party is about to take it down or has taken
// it down, or puts a frame in that it raises the flag for. A party is inside only while the record
// names it: it enters by changing the record from 0 to itself once AccessEvent came, or from a
// holder found gone to itself once its wait ran out; it leaves by clearing its record and then
// setting AccessEvent. A signal that comes while another party is named (one that entered without
// it) is passed over: that party's leaving signals again. A party that takes over from a holder
// with the flag at stake raises the flag, and keeps the mark until it leaves, so that should it end
// before raising the flag, the next one raises it. A flag raised once more than needed only makes a
// viewer copy the same frame again; one left down would keep a waiting frame from every viewer.
//
// A party that ends between the signal and its record (or between clearing its record and setting
// AccessEvent) has taken the signal with it and left no record. So that the others need not wait
// for it as for a party without a record, each party names itself in a passage slot beside the
// record (kLockPassageOffset, the same spare area) from before its wait until its record stands or
// its wait ends, and from before it clears its record until AccessEvent is set. A slot marks the
// party as one that may hold the access (bit 63) only from the moment its wait came until its record
// stands, and from before it clears its record until AccessEvent is set; while it only waits, the
// slot names it without the mark. A waiter whose wait ran out with nobody in the record and a party
// marked so in a passage slot that has ended takes the lock over at once. A party that ended while
// it only waited took nothing: the lock stays with whoever holds it, a party without a record
// included, for the time promised to such a party (kUnrecordedHoldMs). A party that ends in the few
// instructions between its wait's coming and its mark keeps the others out for that time, as a party
// without a record would. Six parties can be on their way at once; one that finds no free slot passes
// unnamed.
#pragma once

#include <windows.h>

#include <cstddef>

namespace kivo {

constexpr std::size_t kLockRecordOffset = 1048;  // in AuxArea1 (KVSection.h)
constexpr std::size_t kLockPassageOffset = kLockRecordOffset + 8;
constexpr std::size_t kLockPassages = 6;
constexpr std::size_t kLockAreaEnd = kLockPassageOffset + 8 * kLockPassages;  // the record and the slots
// A waiter looks at the record at least this often while it waits.
constexpr DWORD kHolderLookMs = 100;
// A party that left no record (a build without it, or one that died between the signal and its
// record without a passage slot) and has kept a waiter out for this long, over that waiter's
// consecutive waits, is taken as gone: longer than any reader holds the lock.
constexpr DWORD kUnrecordedHoldMs = 1000;

// Test seam: when set, called with the step's name at each step of the lock, of a read and of a write
// where a party can end: "access" (the access event came, the record not yet written), "record" (the
// record names the party), "takeover" (the record names the party that took a gone holder over, the
// flag not yet raised again), "flag" (a reader's wait for the new-data flag came: the flag is down),
// "written" (the writer's frame is in, the flag not yet raised for it), "raised" (the flag raised,
// the record still set), "cleared" (the record cleared, the access event not yet set).
extern void (*SectionLockStep)(const char* step);
inline void LockStep(const char* step) noexcept {
  if (SectionLockStep) SectionLockStep(step);
}

class TSectionLock {
 public:
  TSectionLock() = default;
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;

  // The section's events (not owned; no access event: nothing to take) and its mapped view (none:
  // the event alone, without a record). Lets go of a lock held through the former binding.
  void Bind(HANDLE access, HANDLE newData, void* view) noexcept;
  // Waits up to waitMs for the lock: true when this thread is inside. A holder found gone is taken
  // over; when the new-data flag was at stake with it, the flag is raised again.
  bool Take(DWORD waitMs) noexcept;
  // Leaves the lock when inside.
  void Release() noexcept;
  // Marks the new-data flag at stake with the party inside, before it waits for the flag (and raises
  // it again before it leaves) or puts a frame in; unmarks it when its wait for the flag ran out.
  void FlagAtStake(bool atStake) noexcept;
  bool Inside() const noexcept { return Inside_; }

 private:
  static LONG64 OwnRecord() noexcept;
  bool Enter(LONG64 self) noexcept;
  // Names `self` in a free passage slot (none: the party passes unnamed), marked as a party that may
  // hold the access or not; marks or unmarks it; clears it again.
  void EnterPassage(LONG64 self, bool mayHold) noexcept;
  void MayHold(bool mayHold) noexcept;
  void LeavePassage() noexcept;
  // Clears the passage slots that name a party that has ended; whether there was one, and whether
  // one of them may have held the access.
  bool ClearGonePassages(bool* heldOne = nullptr) noexcept;

  HANDLE Access = nullptr;
  HANDLE NewData = nullptr;
  volatile LONG64* Record = nullptr;
  volatile LONG64* Passages = nullptr;  // kLockPassages of them
  volatile LONG64* Passage = nullptr;   // the one this party is named in
  LONG64 Named = 0;                     // what it says
  bool Inside_ = false;
  LONG64 Self = 0;          // the record while inside
  DWORD LockedOutMs = 0;    // waits timed out in a row
};

// Leaves the lock when the scope ends.
class TSectionLockRelease {
 public:
  explicit TSectionLockRelease(TSectionLock& lock) noexcept : lock_(lock) {}
  ~TSectionLockRelease() { lock_.Release(); }
  TSectionLockRelease(const TSectionLockRelease&) = delete;
  TSectionLockRelease& operator=(const TSectionLockRelease&) = delete;

 private:
  TSectionLock& lock_;
};

}  // namespace kivo
