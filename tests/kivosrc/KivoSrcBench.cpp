// On-demand benchmark of the frame path (not a test): the writer's copy into the section, the
// reader's copy out of it, and, in runs of kivosrc.ax in a graph with the system clock (idle, then
// with every processor kept busy), the frame rate it delivers against 25, how far its time stamps
// drift from the clock in a minute, and the latency from a frame's write (stamped with the
// performance counter in its first bytes) to the grabber's callback that first sees it. Also the cost of
// a camera on a still and on a moving picture (its processor time, the wineserver's and its entries
// into the section's lock) and how long viewers killed at random points stop another viewer.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GraphSupport.h"
#include "KVFilterId.h"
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
    std::printf("latency write -> callback: median %.1f ms, 90th percentile %.1f ms, 99th percentile %.1f ms, maximum "
                "%.1f ms (%zu frames; aim: median well under the 40 ms frame interval)\n",
                at(0.5), at(0.9), at(0.99), delays.back() * msPerTick, delays.size());
  }
}

// The processor time (ms) the wineserver of this prefix has used so far, read from Linux's /proc
// through the drive Wine maps to the root; -1 when it cannot be found.
double WineserverCpuMs() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix) return -1;
  const std::string wanted = std::string("WINEPREFIX=") + prefix;
  auto slurp = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  };
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA("Z:\\proc\\*", &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  double ms = -1;
  do {
    const std::string pid = found.cFileName;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string dir = "Z:\\proc\\" + pid + "\\";
    if (slurp(dir + "comm").rfind("wineserver", 0) != 0) continue;
    const std::string env = slurp(dir + "environ");
    if (env.find(wanted + '\0') == std::string::npos) continue;
    // Fields 14 and 15 (user and system time in clock ticks) follow the name in parentheses.
    const std::string stat = slurp(dir + "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) == 2)
      ms = double(user + system) * 10.0;  // 100 ticks a second
    break;
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return ms;
}

// The camera built into this benchmark while KivoApp's writer, in a process of its own, writes a
// moving picture, a still one again and again, or one picture and then nothing, 25 frames a second:
// this process's processor time and the wineserver's a second, and the camera's entries into the
// section's lock per sample.
void RunLockUse() {
  TChildProcess writer(HelperPath(L"kivosrc_writer"));
  if (writer.Call("init") != "ok") {
    std::printf("lock use: the writer did not start\n");
    return;
  }
  writer.Call("write 1 - 1");  // connected before the first play
  const struct {
    const char* what;
    const char* play;
  } cases[] = {{"moving picture", "play 1 250 40 1"},
               {"still picture written again", "play 1 250 40 0"},
               {"one picture, then none", "play 1 1 40 0"}};
  for (const auto& c : cases) {
    TComPtr<IClassFactory> factory;
    TComPtr<IBaseFilter> camera;
    DllGetClassObject(CLSID_KivoFilterSource, IID_IClassFactory, factory.PutVoid());
    if (factory) factory->CreateInstance(nullptr, IID_IBaseFilter, camera.PutVoid());
    if (!camera) {
      std::printf("lock use: no camera\n");
      return;
    }
    std::string failure;
    const double server = WineserverCpuMs();
    const TLockUse use = MeasureLockUse(camera.Get(), writer, c.play, 10, failure);
    const double serverMs = server < 0 ? -1 : WineserverCpuMs() - server;
    if (!failure.empty()) std::printf("lock use, %s: %s\n", c.what, failure.c_str());
    const double client = use.ProcessCpuMs / use.Seconds, wineserver = serverMs / use.Seconds;
    char both[96] = "";
    if (serverMs >= 0) std::snprintf(both, sizeof(both), "; both %.1f %% of a core", (client + wineserver) / 10);
    std::printf("lock use, %s: client %.1f ms of processor time a second, wineserver %s ms a second (client and "
                "writer)%s, %.2f lock entries a sample (%ld for %zu samples, %.1f s)\n",
                c.what, client, serverMs < 0 ? "(not found)" : std::to_string(long(wineserver + 0.5)).c_str(), both,
                use.EntriesPerSample(), use.Entries, use.Samples, use.Seconds);
  }
}

// A capture program's process (kivosrc_client, the camera loaded from kivosrc.ax) killed at a random
// point of its run, again and again, while KivoApp's writer in a process of its own writes a still
// or a moving picture 25 times a second and the camera built into this benchmark watches: around each
// kill, the longest time the writer could put no frame in, and, on the moving picture, the longest
// time the watcher went without a new one (from 50 ms before the kill to 1.5 s after it).
void RunViewerKills(int kills, bool moving) {
  const char* what = moving ? "viewer kills, moving picture" : "viewer kills, still picture";
  TChildProcess writer(HelperPath(L"kivosrc_writer"));
  if (writer.Call("init") != "ok") {
    std::printf("%s: the writer did not start\n", what);
    return;
  }
  writer.Call("write 1 - 1");  // connected before the first kill
  TGrabberSink sink(320, 240);
  TComPtr<IClassFactory> factory;
  TComPtr<IBaseFilter> camera, grabber, null;
  DllGetClassObject(CLSID_KivoFilterSource, IID_IClassFactory, factory.PutVoid());
  if (factory) factory->CreateInstance(nullptr, IID_IBaseFilter, camera.PutVoid());
  TGraph g(TGraph::DefaultClock);
  if (!camera || FAILED(MakeGrabberAndRenderer(grabber, null, &sink)) || FAILED(g.Add(camera.Get(), L"camera")) ||
      FAILED(g.Add(grabber.Get(), L"grabber")) || FAILED(g.Add(null.Get(), L"null")) ||
      FAILED(g.Link(camera.Get(), grabber.Get())) || FAILED(g.Link(grabber.Get(), null.Get())) ||
      FAILED(g.Control->Run())) {
    std::printf("%s: the watching graph did not run\n", what);
    return;
  }
  {
    // A first viewer and play, not counted: the first play after a viewer came held the writer up
    // for most of a second, killed or not.
    TChildProcess viewer(HelperPath(L"kivosrc_client"));
    viewer.Call("openfile clock", 30000);
    viewer.Call("run", 30000);
    writer.Call("play 1 50 40 1", 60000);
    viewer.Call("close", 30000);
  }
  std::vector<double> writerStops, watcherStops;
  std::uint32_t seed = 12345;
  auto random = [&](int range) {
    seed = seed * 1103515245 + 12345;
    return int((seed >> 8) % std::uint32_t(range));
  };
  for (int i = 0; i < kills; ++i) {
    TChildProcess viewer(HelperPath(L"kivosrc_client"));
    if (viewer.Call("openfile clock", 30000) != "ok" || viewer.Call("run", 30000).rfind("0x0000000", 0) != 0) {
      std::printf("%s: a viewer did not run\n", what);
      continue;
    }
    ::Sleep(500);
    sink.Clear();
    const double played = NowMs();
    writer.Send(std::string("play ") + std::to_string(i * 100 + 1) + " 75 40 " + (moving ? "1" : "0"));
    ::Sleep(DWORD(300 + random(1200)));
    const double killed = NowMs();
    ::TerminateProcess(viewer.Process(), 9);
    int taken = 0, longest = 0, from = 0;
    if (std::sscanf(writer.ReadLine(60000).value_or("").c_str(), "%d %d %d", &taken, &longest, &from) != 3) {
      std::printf("%s: the writer did not answer\n", what);
      break;
    }
    writerStops.push_back(longest);
    if (longest > 300)
      std::printf("%s: kill %d: the writer put no frame in for %d ms, from %.0f ms after the kill\n", what, i + 1,
                  longest, from - (killed - played));
    if (!moving) continue;
    double last = killed - 50, gap = 0;
    int previous = -1;
    for (const TSeenSample& seen : sink.Samples()) {
      if (seen.Ms < killed - 50 || seen.Ms > killed + 1500 || seen.Frame == previous) continue;
      gap = std::max(gap, seen.Ms - last);
      last = seen.Ms;
      previous = seen.Frame;
    }
    watcherStops.push_back(std::max(gap, killed + 1500 - last));
  }
  g.Control->Stop();
  auto report = [&](std::vector<double>& stops, const char* whose) {
    if (stops.empty()) return;
    std::sort(stops.begin(), stops.end());
    const auto over = std::count_if(stops.begin(), stops.end(), [](double ms) { return ms > 300; });
    std::printf("%s: %zu viewers killed at random points; %s: median %.0f ms, maximum %.0f ms; over 300 ms after "
                "%ld kills\n",
                what, stops.size(), whose, stops[stops.size() / 2], stops.back(), long(over));
  };
  report(writerStops, "the longest time the writer put no frame in");
  report(watcherStops, "the longest time another viewer got no new picture");
}

}  // namespace

// With an argument, only that part: "lock" (the lock's use), "kills" (viewers killed) or "camera"
// (the copies and the camera's runs, idle and busy).
int main(int argc, char** argv) {
  TComInit com;
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "lock") RunLockUse();
  if (only.empty() || only == "kills") {
    RunViewerKills(40, false);
    RunViewerKills(40, true);
  }
  if (!only.empty() && only != "camera") return 0;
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
