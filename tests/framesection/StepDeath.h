// Test helpers' end at a named step of the section's lock, of a read or of a write (SectionLockStep):
// the process ends itself there with TerminateProcess, as a killed or crashed party would.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "KVSectionLock.h"

namespace kivo::test {

// The exit code of a helper that ended itself at a step, inside or on its way in or out.
constexpr UINT kDiedAtStepCode = 3;

inline std::string g_dieAtStep;  // empty: none

// Ends the process when `step` is the one to die at.
inline void DieIfAtStep(const char* step) {
  if (!g_dieAtStep.empty() && g_dieAtStep == step) ::TerminateProcess(::GetCurrentProcess(), kDiedAtStepCode);
}

// While it lives, the process ends at `step`: a step of the lock, a read or a write, or one the helper
// names itself (DieIfAtStep).
class TDieAtStep {
 public:
  explicit TDieAtStep(std::string step) {
    g_dieAtStep = std::move(step);
    SectionLockStep = &DieIfAtStep;
  }
  ~TDieAtStep() {
    SectionLockStep = nullptr;
    g_dieAtStep.clear();
  }
  TDieAtStep(const TDieAtStep&) = delete;
  TDieAtStep& operator=(const TDieAtStep&) = delete;
};

}  // namespace kivo::test
