// Shared by the KivoSrc tests and their helper programs.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GraphSupport.h"
#include "Handles.h"
#include "TestSupport.h"

namespace kivo::test {

// {26D63F58-C75A-403C-B022-9A8EACF0DB68}
inline constexpr CLSID kKivoSrcClsid = {0x26d63f58, 0xc75a, 0x403c, {0xb0, 0x22, 0x9a, 0x8e, 0xac, 0xf0, 0xdb, 0x68}};
inline constexpr wchar_t kKivoSrcName[] = L"Kivo Filter Source";

// The device of that name in the video input category, if listed: its CLSID and moniker.
using TDevice = TListedFilter;
std::optional<TDevice> FindVideoInputDevice(const std::wstring& name);
// S_OK when the category lists a registered filter (a software device), S_FALSE when it lists none
// (the test prefix's cameras are hardware and do not count).
HRESULT VideoInputCategoryState();

// A sample's time stamps and the time of the graph's clock when it passed (100-ns units).
struct TTimedSample {
  bool HasTime = false;
  REFERENCE_TIME Start = 0, Stop = 0;
  REFERENCE_TIME Clock = 0;
  // The clock when the callback of the sample before returned (0: not known): the read of this
  // sample began after it.
  REFERENCE_TIME ReadFrom = 0;
  int Frame = -1;  // the test pattern's frame number (mod 256) of a 320 x 240 picture, else -1
};

// A grabber callback that notes each sample's stamps against a reference clock, as a recorder that
// keeps sound beside the picture relies on them. `Stall`, when set, runs on the streaming thread
// after each sample is noted (its index).
class TClockSink : public TGrabberCallback, public TRecordLog<TTimedSample> {
 public:
  // The clock the samples are timed by; set before the graph runs.
  void Watch(IReferenceClock* clock) { Clock = TComPtr<IReferenceClock>(clock); }
  REFERENCE_TIME Now() const;
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override;
  std::function<void(std::size_t)> Stall;
  // When set (before the graph runs), names each sample's picture (its data and length) in place of
  // the test pattern's frame number.
  std::function<int(const BYTE*, long)> Identify;

 private:
  TComPtr<IReferenceClock> Clock;
  std::size_t Seen = 0;           // the streaming thread's
  REFERENCE_TIME LastReturn = 0;  // the streaming thread's: when the last callback returned
};

// The camera's time line against the clock over the samples that came from `from` on (stream time,
// the clock's time since `origin`, where the graph put stream time 0).
struct TTimeLine {
  std::size_t Samples = 0;
  double Seconds = 0;          // between the first and the last of them
  double Rate = 0;             // samples a second
  double DriftMsPerMinute = 0; // how much further the stamps fall behind the clock each minute
  double EndLagMs = 0;         // stream time at the last sample minus its start stamp
  std::string Steps;           // "" when each stamp follows the one before by one frame interval
};
// `interval` is the frame interval the stamps step by.
TTimeLine MeasureTimeLine(const std::vector<TTimedSample>& samples, REFERENCE_TIME origin, REFERENCE_TIME from = 0,
                          REFERENCE_TIME interval = 400000);

// The rules of the camera's time line over the samples of one run with a frame to read (each stands
// for one frame interval, `interval`): every sample carries times one interval long; none goes back;
// each starts where the one before stopped, unless the reader fell more than a second behind
// (TFrameSchedule::kMaxLag), and it must then skip ahead, by a second at least, to the interval due
// at its read; and no sample runs ahead of the clock by more than the one interval a new frame may
// leave early. With `origin` (where the graph put stream time 0 on the clock the samples were timed
// by) unknown, how far behind the reader was, where a skip lands and the lead are not checked.
// Answers "" or the first sample that breaks a rule.
std::string CheckStamps(const std::vector<TTimedSample>& samples, REFERENCE_TIME interval,
                        std::optional<REFERENCE_TIME> origin);

// How the samples' count keeps pace with the clock where the process was not held up. A sample's lag
// is how far its start stamp lies behind the clock (clock - origin - start). In each `bin` of clock
// time the sample with the least lag shows where the reader stood once it had caught up; a bin the
// process was held up in shows a greater least lag, or no sample. The rate between two such samples
// of one stretch of stamps without a skip is the samples counted between them over the clock's time
// between them; the median of those rates, over every two bins, leaves the held-up ones out.
struct TPace {
  std::size_t Bins = 0;    // bins with a sample
  double Rate = 0;         // samples a second (0 without two bins in one stretch)
  double LagMs = 0;        // the median of the bins' least lags
  double CountedRate = 0;  // samples a second between the first sample and the last, hold-ups and all
};
TPace MeasurePace(const std::vector<TTimedSample>& samples, REFERENCE_TIME origin, REFERENCE_TIME bin);

// What one camera in this process cost while KivoApp's writer played frames (MeasureLockUse).
struct TLockUse {
  std::size_t Samples = 0;   // delivered to the grabber
  long Entries = 0;          // into the frame section's lock, by this process
  double Seconds = 0;        // measured
  double ProcessCpuMs = 0;   // this process's processor time, user and kernel
  double EntriesPerSample() const { return Samples ? double(Entries) / double(Samples) : 0; }
};

// A camera filter built into this process (its lock calls this process's SectionLockStep), in a graph
// with the system clock, through the Sample Grabber to a Null Renderer, as a capture program runs it,
// while KivoApp's writer in `writer` (kivosrc_writer) runs `play` (FsWriter.cpp); measured for
// `seconds` from the play's start (a play as long as that, or shorter). The graph runs a second
// before.
// `failure` tells what did not work ("" when all did).
TLockUse MeasureLockUse(IBaseFilter* camera, TChildProcess& writer, const std::string& play, double seconds,
                        std::string& failure);

// Threads that keep every processor busy while they live.
class TBusyMachine {
 public:
  TBusyMachine();
  ~TBusyMachine();
  TBusyMachine(const TBusyMachine&) = delete;
  TBusyMachine& operator=(const TBusyMachine&) = delete;
  std::size_t Threads() const noexcept { return Spinners.size(); }

 private:
  std::atomic<bool> Spin{true};
  std::vector<std::thread> Spinners;
};

}  // namespace kivo::test
