#include "KivoSrcCommon.h"

#include <algorithm>
#include <cstdio>

namespace kivo::test {

std::optional<TDevice> FindVideoInputDevice(const std::wstring& name) {
  return FindListedFilter(CLSID_VideoInputDeviceCategory, name);
}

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
    if (FAILED(m->GetDisplayName(nullptr, nullptr, &name)) || !name) continue;
    const bool software = std::wstring(name).find(L"@device:sw:") == 0;
    ::CoTaskMemFree(name);
    if (software) return S_OK;
  }
  return S_FALSE;
}

REFERENCE_TIME TClockSink::Now() const {
  REFERENCE_TIME now = 0;
  if (!Clock || FAILED(Clock->GetTime(&now))) return -1;
  return now;
}

HRESULT STDMETHODCALLTYPE TClockSink::SampleCB(double, IMediaSample* sample) {
  TTimedSample s;
  s.Clock = Now();
  s.HasTime = SUCCEEDED(sample->GetTime(&s.Start, &s.Stop));
  BYTE* data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data)) && data) s.Frame = PatternFrame(data, sample->GetActualDataLength(), 320, 240);
  Add(s);
  if (Stall) Stall(Seen);
  ++Seen;
  return S_OK;
}

TTimeLine MeasureTimeLine(const std::vector<TTimedSample>& samples, REFERENCE_TIME origin, REFERENCE_TIME from,
                          REFERENCE_TIME interval) {
  TTimeLine t;
  std::vector<const TTimedSample*> in;
  for (const TTimedSample& s : samples)
    if (s.Clock - origin >= from) in.push_back(&s);
  t.Samples = in.size();
  if (in.size() < 2) return t;
  t.Seconds = double(in.back()->Clock - in.front()->Clock) / 1e7;
  t.Rate = t.Seconds > 0 ? double(in.size() - 1) / t.Seconds : 0;
  // The lag of the stamps behind the clock, fitted by least squares against the clock: its slope
  // is the drift.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const TTimedSample* s : in) {
    const double x = double(s->Clock - origin) / 1e4, y = double(s->Clock - origin - s->Start) / 1e4;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double n = double(in.size()), d = n * sxx - sx * sx;
  t.DriftMsPerMinute = d > 0 ? (n * sxy - sx * sy) / d * 60000.0 : 0;
  t.EndLagMs = double(in.back()->Clock - origin - in.back()->Start) / 1e4;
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

TBusyMachine::TBusyMachine() {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i)
    Spinners.emplace_back([this] {
      volatile unsigned long long x = 0;
      while (Spin.load(std::memory_order_relaxed)) x = x + 1;
    });
}

TBusyMachine::~TBusyMachine() {
  Spin = false;
  for (auto& t : Spinners) t.join();
}

}  // namespace kivo::test
