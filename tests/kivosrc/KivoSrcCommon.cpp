/*
 * Test helpers for a DirectShow camera source. They find video input devices, and they run a
 * camera through a grabber graph while a writer process plays frames, counting lock entries and
 * processor time over a timed window. They also record each sample's stamps against the graph's
 * clock and judge those stamps afterwards. TClockSink fills a log of TTimedSample on the streaming
 * thread, and MeasureTimeLine, CheckStamps and MeasurePace read such a vector afterwards. Lock
 * entries reach a file-scope atomic counter through the SectionLockStep hook, which MeasureLockUse
 * installs only for its measured window. TBusyMachine loads every processor for runs under
 * contention.
 */
#include "KivoSrcCommon.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#include "KVSection.h"
#include "KVSectionLock.h"

namespace kivo::test {

std::optional<TDevice> FindVideoInputDevice(const std::wstring& name) {
  return FindListedFilter(CLSID_VideoInputDeviceCategory, name);
}

// Passes on the device enumerator's own failure. S_FALSE from CreateClassEnumerator (an empty
// category) is returned as it is; otherwise the display names are scanned for a software device.
HRESULT VideoInputCategoryState() {
  TComPtr<ICreateDevEnum> devEnum;
  HRESULT hr = ::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  devEnum.PutVoid());
  if (FAILED(hr)) return hr;
  TComPtr<IEnumMoniker> monikers;
  hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
  if (hr != S_OK) return hr;
  // The test prefix's cameras are hardware ("@device:pnp:"): only registered filters count.
  TComPtr<IMoniker> m;
  while (monikers->Next(1, m.Put(), nullptr) == S_OK) {
    LPOLESTR name = nullptr;
    // A moniker that gives no display name is skipped rather than ending the scan.
    if (FAILED(m->GetDisplayName(nullptr, nullptr, &name)) || !name) continue;
    // Compared at position 0, so only a name that begins with the prefix counts.
    const bool software = std::wstring(name).find(L"@device:sw:") == 0;
    ::CoTaskMemFree(name);
    if (software) return S_OK;
  }
  return S_FALSE;
}

namespace {

// Reset at the start of each measured window; atomic because the lock's step hook may run on any
// thread.
std::atomic<long> g_lockEntries{0};

// Only the "record" and "takeover" steps count as entries; every other step name passes uncounted.
void CountLockEntry(const char* step) {
  if (!std::strcmp(step, "record") || !std::strcmp(step, "takeover")) ++g_lockEntries;
}

// Counts the samples and looks at nothing else, so that the process's processor time is the camera's
// and the graph's, as a program that passes the samples on spends it.
class TCountingSink : public TGrabberCallback {
 public:
  // Runs on the streaming thread while Count is read from the test thread, hence the atomic.
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override {
    ++Samples;
    return S_OK;
  }
  std::size_t Count() const { return Samples.load(); }

 private:
  std::atomic<std::size_t> Samples{0};
};

// Answers 0 when the times cannot be read. FILETIME counts 100-ns units, so 25,000,000 units of
// user time make 2500 ms.
double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) { return double(ULONG64(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0; };
  return ms(kernel) + ms(user);
}

}  // namespace

TLockUse MeasureLockUse(IBaseFilter* camera, TChildProcess& writer, const std::string& play, double seconds,
                        std::string& failure) {
  TLockUse use;
  TCountingSink sink;
  TComPtr<IBaseFilter> grabber, null;
  TGraph g(TGraph::DefaultClock);
  // Each step runs only when all before it succeeded, so hr carries the first failure into the
  // message.
  HRESULT hr = MakeGrabberAndRenderer(grabber, null, &sink);
  if (SUCCEEDED(hr)) hr = g.Add(camera, L"camera");
  if (SUCCEEDED(hr)) hr = g.Add(grabber.Get(), L"grabber");
  if (SUCCEEDED(hr)) hr = g.Add(null.Get(), L"null");
  if (SUCCEEDED(hr)) hr = g.Link(camera, grabber.Get());
  if (SUCCEEDED(hr)) hr = g.Link(grabber.Get(), null.Get());
  if (SUCCEEDED(hr)) hr = g.Control->Run();
  if (FAILED(hr)) {
    failure = "the graph: " + Hex(hr);
    return use;
  }
  ::Sleep(1000);
  const std::size_t samples = sink.Count();
  const double cpu = ProcessCpuMs(), start = NowMs();
  // The counter is reset and the hook installed before the play is sent, so that every entry the
  // play causes is counted.
  g_lockEntries = 0;
  SectionLockStep = &CountLockEntry;
  writer.Send(play);
  // Sleeps until the window ends, rechecking the time after each wake. The +1 covers the
  // truncation: with 2.7 ms left, it sleeps 3.
  for (double left; (left = start + seconds * 1000 - NowMs()) > 0;) ::Sleep(DWORD(left) + 1);
  use.Entries = g_lockEntries;
  use.Samples = sink.Count() - samples;
  use.ProcessCpuMs = ProcessCpuMs() - cpu;
  use.Seconds = (NowMs() - start) / 1000;
  // Unhooked before the wait for the writer's answer, so that wait adds no entries and falls
  // outside the window.
  SectionLockStep = nullptr;
  // Only now: a wait for the answer looks at the pipe every few milliseconds, on this process's time.
  const std::optional<std::string> played = writer.ReadLine(60000);
  g.Control->Stop();
  // A missing or empty answer, or one that begins with "0 ", is reported as the play's failure.
  if (!played || played->empty() || played->rfind("0 ", 0) == 0)
    failure = "the writer's play: " + played.value_or("no answer");
  return use;
}

// Answers -1 without a clock or when GetTime fails. This stays distinct from ReadFrom's 0, which
// means not known.
REFERENCE_TIME TClockSink::Now() const {
  REFERENCE_TIME now = 0;
  if (!Clock || FAILED(Clock->GetTime(&now))) return -1;
  return now;
}

// The clock is read first, at the sample's arrival. LastReturn is taken after Stall, so a stall
// counts as time before the next sample's read began.
HRESULT STDMETHODCALLTYPE TClockSink::SampleCB(double, IMediaSample* sample) {
  TTimedSample s;
  s.Clock = Now();
  s.ReadFrom = LastReturn;
  s.HasTime = SUCCEEDED(sample->GetTime(&s.Start, &s.Stop));
  BYTE* data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data)) && data)
    s.Frame = Identify ? Identify(data, sample->GetActualDataLength())
                       : PatternFrame(data, sample->GetActualDataLength(), 320, 240);
  Add(s);
  if (Stall) Stall(Seen);
  ++Seen;
  LastReturn = Now();
  return S_OK;
}

// Only samples at or after `from` in stream time count. Fewer than two leave every field but
// Samples at zero.
TTimeLine MeasureTimeLine(const std::vector<TTimedSample>& samples, REFERENCE_TIME origin, REFERENCE_TIME from,
                          REFERENCE_TIME interval) {
  TTimeLine t;
  std::vector<const TTimedSample*> in;
  for (const TTimedSample& s : samples)
    if (s.Clock - origin >= from) in.push_back(&s);
  t.Samples = in.size();
  if (in.size() < 2) return t;
  t.Seconds = double(in.back()->Clock - in.front()->Clock) / 1e7;
  // Counts intervals, not samples: 26 samples across 1 s give 25.
  t.Rate = t.Seconds > 0 ? double(in.size() - 1) / t.Seconds : 0;
  // The lag of the stamps behind the clock, fitted by least squares against the clock: its slope
  // is the drift.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const TTimedSample* s : in) {
    // x is stream time and y is the lag, both in ms.
    const double x = double(s->Clock - origin) / 1e4, y = double(s->Clock - origin - s->Start) / 1e4;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double n = double(in.size()), d = n * sxx - sx * sx;
  // The slope is ms of lag per ms of clock, so times 60000 gives ms per minute; a slope of 0.001
  // gives 60. d is 0 when all x are equal.
  t.DriftMsPerMinute = d > 0 ? (n * sxy - sx * sy) / d * 60000.0 : 0;
  t.EndLagMs = double(in.back()->Clock - origin - in.back()->Start) / 1e4;
  // Stops at the first sample that breaks a step, since Steps is then no longer empty.
  for (std::size_t i = 0; i < in.size() && t.Steps.empty(); ++i) {
    const TTimedSample& s = *in[i];
    char text[160];
    if (!s.HasTime) {
      std::snprintf(text, sizeof(text), "sample %zu has no time", i);
      t.Steps = text;
    } else if (s.Stop - s.Start != interval || (i > 0 && s.Start != in[i - 1]->Stop)) {
      std::snprintf(text, sizeof(text), "sample %zu: %lld to %lld after one that stopped at %lld", i,
                    (long long)s.Start, (long long)s.Stop, i > 0 ? (long long)in[i - 1]->Stop : -1LL);
      t.Steps = text;
    }
  }
  return t;
}

std::string CheckStamps(const std::vector<TTimedSample>& samples, REFERENCE_TIME interval,
                        std::optional<REFERENCE_TIME> origin) {
  constexpr REFERENCE_TIME kMaxLag = TFrameSchedule::kMaxLag;
  char text[240];
  auto fail = [&](const char* format, auto... values) {
    std::snprintf(text, sizeof(text), format, values...);
    return std::string(text);
  };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const TTimedSample& s = samples[i];
    if (!s.HasTime) return fail("sample %zu has no time", i);
    const long long start = s.Start, stop = s.Stop;
    if (s.Stop - s.Start != interval)
      return fail("sample %zu: %lld to %lld, not one interval of %lld", i, start, stop, (long long)interval);
    // A stamp may lead stream time by at most one interval.
    if (origin && s.Start - (s.Clock - *origin) > interval)
      return fail("sample %zu: %lld to %lld runs ahead of the clock's %lld", i, start, stop,
                  (long long)(s.Clock - *origin));
    if (i == 0) continue;
    const TTimedSample& before = samples[i - 1];
    const long long last = before.Stop;
    if (s.Start < before.Stop)
      return fail("sample %zu: %lld to %lld goes back from one that stopped at %lld", i, start, stop, last);
    if (!origin) {
      // Without origin, a gap must be at least a second rounded down to whole intervals. With
      // 10,000,000 and an interval of 333,333, that is 30 × 333,333 = 9,999,990.
      if (s.Start != before.Stop && s.Start - before.Stop < kMaxLag / interval * interval)
        return fail("sample %zu: %lld to %lld leaves a gap of less than a second after %lld", i, start, stop, last);
      continue;
    }
    // The read began after the callback before returned: at least this far behind, at most as far
    // as the clock when its sample came.
    const REFERENCE_TIME readFrom = std::max(s.ReadFrom, before.Clock) - *origin;
    const long long least = readFrom - before.Stop, most = s.Clock - *origin - before.Stop;
    // A sample that continues the run must not have been read while the reader lagged more than
    // kMaxLag.
    if (s.Start == before.Stop) {
      if (least > kMaxLag)
        return fail("sample %zu: %lld to %lld read %lld behind without skipping ahead", i, start, stop, least);
      continue;
    }
    // A skip is allowed only if the reader could have been more than kMaxLag behind.
    if (most <= kMaxLag)
      return fail("sample %zu: %lld to %lld skips ahead from %lld, the reader at most %lld behind", i, start, stop,
                  last, most);
    // The interval due at the read: it began at the read's time or less, an interval before at most.
    if (s.Start <= readFrom - interval || s.Start > s.Clock - *origin)
      return fail("sample %zu: %lld to %lld skips to an interval not due at its read (%lld to %lld)", i, start, stop,
                  (long long)readFrom, (long long)(s.Clock - *origin));
  }
  // The empty string means that every sample kept every rule.
  return "";
}

TPace MeasurePace(const std::vector<TTimedSample>& samples, REFERENCE_TIME origin, REFERENCE_TIME bin) {
  TPace pace;
  if (samples.size() < 2) return pace;
  const double seconds = double(samples.back().Clock - samples.front().Clock) / 1e7;
  pace.CountedRate = seconds > 0 ? double(samples.size() - 1) / seconds : 0;
  // Per bin: the sample of least lag, and the stretch of stamps without a skip it lies in.
  struct TLeast {
    std::size_t Index, Stretch;
    REFERENCE_TIME Clock, Lag;
  };
  std::map<LONGLONG, TLeast> least;
  std::size_t stretch = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const TTimedSample& s = samples[i];
    // Each skip between consecutive samples starts a new stretch.
    if (i > 0 && s.Start != samples[i - 1].Stop) ++stretch;
    const REFERENCE_TIME lag = s.Clock - origin - s.Start;
    // Bins count from the first sample's clock: with a 1e7 bin, a sample 2.5 s later falls in bin
    // 2.
    const LONGLONG key = (s.Clock - samples.front().Clock) / bin;
    auto found = least.find(key);
    // Keeps the least lag per bin; on a tie, the earlier sample stays.
    if (found == least.end() || lag < found->second.Lag) least[key] = TLeast{i, stretch, s.Clock, lag};
  }
  pace.Bins = least.size();
  std::vector<double> lags, rates;
  for (const auto& [key, a] : least) {
    lags.push_back(double(a.Lag) / 1e4);
    // Every bin is paired with every later bin of the same stretch, so the work grows with the
    // square of the bins.
    for (auto b = least.upper_bound(key); b != least.end(); ++b)
      if (b->second.Stretch == a.Stretch && b->second.Clock > a.Clock)
        rates.push_back(double(b->second.Index - a.Index) * 1e7 / double(b->second.Clock - a.Clock));
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    // For an even count, the median averages the two middle values.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  pace.LagMs = median(lags);
  // Rate stays 0 when no two bins share a stretch.
  if (!rates.empty()) pace.Rate = median(rates);
  return pace;
}

TBusyMachine::TBusyMachine() {
  // At least one thread even when hardware_concurrency reports 0.
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i)
    Spinners.emplace_back([this] {
      // volatile keeps the compiler from removing the loop's work.
      volatile unsigned long long x = 0;
      while (Spin.load(std::memory_order_relaxed)) x = x + 1;
    });
}

TBusyMachine::~TBusyMachine() {
  // Spin must be cleared before the joins, or they would never return.
  Spin = false;
  for (auto& t : Spinners) t.join();
}

}  // namespace kivo::test
