// On-demand benchmark of the frame path (not a test): the writer's copy into the section, the
// reader's copy out of it, and, in runs of kivosrc.ax in a graph with the system clock (idle, then
// with every processor kept busy), the frame rate it delivers against 25, how far its time stamps
// drift from the clock in a minute, and the latency from a frame's write (stamped with the
// performance counter in its first bytes) to the grabber's callback that first sees it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "GraphSupport.h"
#include "KVProcs.h"
#include "KVSection.h"
#include "KivoSrcCommon.h"
#include "TestFilters.h"
#include "TestSupport.h"

using namespace kivo;
using namespace kivo::test;

namespace {

LONGLONG Ticks() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// Counts samples and records, for each stamped frame, the delay to its first arrival; notes every
// sample's stamps against the graph's clock.
class TLatencySink : public TClockSink {
 public:
  HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override {
    const LONGLONG now = Ticks();
    TClockSink::SampleCB(time, sample);
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetActualDataLength() < long(sizeof(LONGLONG))) return S_OK;
    LONGLONG stamp;
    std::memcpy(&stamp, data, sizeof(stamp));
    std::lock_guard<std::mutex> lock(Lock);
    if (Measuring && stamp != LastStamp && stamp != 0) Delays.push_back(double(now - stamp));
    if (Measuring && stamp != 0) {
      ++Samples;
      if (stamp == LastStamp) ++Repeats;
    }
    LastStamp = stamp;
    return S_OK;
  }
  std::mutex Lock;
  bool Measuring = false;
  LONGLONG LastStamp = 0;
  std::vector<double> Delays;
  std::size_t Samples = 0, Repeats = 0;  // a repeat: the same frame as the sample before
};

// kivosrc.ax in a graph with the system clock, as a recorder runs it, while a writer writes a frame
// every 40 ms of the performance counter, as a camera at 25 frames a second delivers them: the rate
// it delivers, how its time stamps keep up with the clock, the samples that repeat a frame, and the
// latency from a frame's write to the grabber.
void RunCamera(TPluginModule& ax, const char* what, double seconds) {
  std::vector<BYTE> frame = MakePattern(320, 240, 1);
  TLatencySink sink;
  TComPtr<IClassFactory> factory;
  TComPtr<IBaseFilter> source, grabber, null;
  TComPtr<IGraphBuilder> graph;
  ax.GetClassObject(kKivoSrcClsid, IID_IClassFactory, factory.PutVoid());
  factory->CreateInstance(nullptr, IID_IBaseFilter, source.PutVoid());
  ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
  MakeGrabberAndRenderer(grabber, null, &sink);
  // A filter on its own in the graph notes where the graph puts stream time 0.
  TComPtr<IClassFactory> passFactory;
  TComPtr<IBaseFilter> probe;
  DllGetClassObject(CLSID_TestPass, IID_IClassFactory, passFactory.PutVoid());
  passFactory->CreateInstance(nullptr, IID_IBaseFilter, probe.PutVoid());
  graph->AddFilter(probe.Get(), L"probe");
  graph->AddFilter(source.Get(), L"src");
  graph->AddFilter(grabber.Get(), L"grabber");
  graph->AddFilter(null.Get(), L"null");
  graph->ConnectDirect(FindPinOf(source.Get(), PINDIR_OUTPUT).Get(), FindPinOf(grabber.Get(), PINDIR_INPUT).Get(),
                       nullptr);
  graph->ConnectDirect(FindPinOf(grabber.Get(), PINDIR_OUTPUT).Get(), FindPinOf(null.Get(), PINDIR_INPUT).Get(),
                       nullptr);
  graph->SetDefaultSyncSource();
  TComPtr<IMediaFilter> mf;
  graph->QueryInterface(IID_IMediaFilter, mf.PutVoid());
  TComPtr<IReferenceClock> clock;
  if (mf) mf->GetSyncSource(clock.Put());
  if (!clock) {
    std::printf("%s: the graph has no clock\n", what);
    return;
  }
  sink.Watch(clock.Get());
  TComPtr<IMediaControl> control;
  graph->QueryInterface(IID_IMediaControl, control.PutVoid());
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    const LONGLONG start = Ticks();
    for (int n = 2; writing; ++n) {
      const LONGLONG due = start + LONGLONG(n) * f.QuadPart / 25;
      for (LONGLONG left; (left = due - Ticks()) > 0;) ::Sleep(DWORD(std::max<LONGLONG>(1, left * 1000 / f.QuadPart)));
      FillPattern(frame.data(), 320, 240, n);
      const LONGLONG stamp = Ticks();
      std::memcpy(frame.data(), &stamp, sizeof(stamp));
      WriteFrame(frame.data(), static_cast<std::int32_t>(frame.size()), true);
    }
  });
  control->Run();
  ::Sleep(1000);
  {
    std::lock_guard<std::mutex> lock(sink.Lock);
    sink.Measuring = true;
  }
  ::Sleep(DWORD(seconds * 1000));
  std::vector<double> delays;
  std::size_t samples = 0, repeats = 0;
  {
    std::lock_guard<std::mutex> lock(sink.Lock);
    sink.Measuring = false;
    delays = sink.Delays;
    samples = sink.Samples;
    repeats = sink.Repeats;
  }
  const REFERENCE_TIME origin = static_cast<TTestPass*>(static_cast<TBCBaseFilter*>(probe.Get()))->RunStart();
  control->Stop();
  writing = false;
  writer.join();
  for (IBaseFilter* f : {probe.Get(), source.Get(), grabber.Get(), null.Get()}) graph->RemoveFilter(f);

  // From one second of stream time on: the run's first samples wait for the graph to run.
  const TTimeLine t = MeasureTimeLine(sink.All(), origin, 10000000);
  std::printf("%s: delivered %.2f frames a second over %.1f s (target 25); time stamps fall behind the clock by "
              "%.0f ms a minute, the last one %.0f ms behind stream time%s%s\n",
              what, t.Rate, t.Seconds, t.DriftMsPerMinute, t.EndLagMs, t.Steps.empty() ? "" : "; ",
              t.Steps.c_str());
  std::printf("%s: %.1f of 1,000 samples repeat the frame before (%zu of %zu; target: under 1)\n", what,
              samples ? 1000.0 * double(repeats) / double(samples) : 0.0, repeats, samples);
  LARGE_INTEGER freq;
  ::QueryPerformanceFrequency(&freq);
  const double msPerTick = 1000.0 / double(freq.QuadPart);
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    std::printf("latency: no stamped frame arrived\n");
  } else {
    auto at = [&](double q) { return delays[std::min(delays.size() - 1, std::size_t(q * double(delays.size())))] * msPerTick; };
    std::printf("latency write -> callback: median %.1f ms, 90th percentile %.1f ms, maximum %.1f ms (%zu frames; "
                "aim: median well under the 40 ms frame interval)\n",
                at(0.5), at(0.9), delays.back() * msPerTick, delays.size());
  }
}

}  // namespace

int main() {
  TComInit com;
  constexpr int kRounds = 300;
  std::vector<BYTE> frame = MakePattern(320, 240, 1), out(230400);

  // Copies: a reader without a schedule, and KivoApp's writer.
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  InitFrameWriter();
  WriteFrame(frame.data(), static_cast<std::int32_t>(frame.size()), true);
  double writeMs = 0, readMs = 0;
  int reads = 0;
  for (int i = 0; i < kRounds; ++i) {
    double t0 = NowMs();
    WriteFrame(frame.data(), static_cast<std::int32_t>(frame.size()), true);
    writeMs += NowMs() - t0;
    reader.Read([&](const BYTE* pixels, std::size_t bytes) {
      double t1 = NowMs();
      std::memcpy(out.data(), pixels, std::min(bytes, out.size()));
      readMs += NowMs() - t1;
      ++reads;
    });
  }
  std::printf("writer: %.3f ms a frame (WriteFrame with its handshake, %d frames)\n", writeMs / kRounds, kRounds);
  std::printf("reader: %.3f ms a frame (copy out of the section, %d frames)\n", reads ? readMs / reads : 0.0, reads);

  // Through the plug-in, on an idle machine and on one whose every processor is kept busy.
  TPluginModule ax;
  ax.Load(ModuleDir() + L"kivosrc.ax");
  if (!ax.GetClassObject) {
    std::printf("kivosrc.ax not found beside the benchmark\n");
    return 1;
  }
  RunCamera(ax, "camera, idle", 40);
  {
    TBusyMachine busy;
    char what[64];
    std::snprintf(what, sizeof(what), "camera, %zu threads spinning", busy.Threads());
    RunCamera(ax, what, 40);
  }
  DoneFrameWriter();
  return 0;
}
