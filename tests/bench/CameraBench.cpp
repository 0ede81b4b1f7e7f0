// On-demand benchmark of the camera source: the cost of the camera window's frame path per frame
// (640 x 480 stretched to the output size with effects off and with the colour effect's flip on,
// and 320 x 240 passed straight on) against two plain frame copies in the same run; then the
// latency from a test camera's frame reaching the camera window to the same frame reaching a
// viewer of "Kivo Filter Source" (both graphs in this process, the frame counter of the test
// picture pairing them). Run: scripts/bench.sh (its prefix has the test cameras).
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "BenchTiming.h"
#include "DSUtil.h"
#include "Forms.h"
#include "GraphSupport.h"
#include "KVEffColorProc.h"
#include "KVFCameraSource.h"
#include "KVFCameraWindow.h"
#include "KVProcessorList.h"
#include "KVProcs.h"
#include "KVShared.h"
#include "KVSysConfig.h"
#include "KivoSrcCommon.h"
#include "PatternFrame.h"

using namespace kivo;
using namespace kivo::test;

namespace {

constexpr CLSID kKivoSrc = {0x26d63f58, 0xc75a, 0x403c, {0xb0, 0x22, 0x9a, 0x8e, 0xac, 0xf0, 0xdb, 0x68}};

double Millis(double seconds) { return seconds * 1e3; }

void Pump(DWORD ms) {
  const double end = bench::Now() + ms / 1e3;
  while (bench::Now() < end) {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    ::Sleep(2);
  }
}

// The frame path alone: the window's buffers made for a source size, frames handed to SampleBuffer.
void FramePathCost(TCameraWindow* window, TColorProcessor* colour) {
  const int calls = 200;
  std::vector<BYTE> a(kMaxFrameBytes), b(kMaxFrameBytes);
  for (size_t i = 0; i < a.size(); ++i) a[i] = BYTE(i * 13 + i / 1001);
  const double copy = Millis(bench::SecondsPerCall([&] { std::memcpy(b.data(), a.data(), a.size()); }, calls));
  std::printf("plain copy of a 640x480 frame: %.3f ms (two: %.3f ms)\n", copy, 2 * copy);

  struct TCase {
    const char* name;
    int w, h;
    bool flip;
  } cases[] = {{"640x480 -> 320x240, effects off", 640, 480, false},
               {"640x480 -> 320x240, colour flip on", 640, 480, true},
               {"320x240, effects off (no copy in the window)", 320, 240, false},
               {"320x240, colour flip on", 320, 240, true}};
  for (const TCase& c : cases) {
    window->VideoWidth = c.w;
    window->VideoHeight = c.h;
    window->PrepareBuffers();
    colour->SetEnabled(c.flip ? TRUE : FALSE);
    colour->Flip = c.flip;
    std::vector<BYTE> frame(PaddedFrameBytes(c.w, c.h));
    PaintPatternRgb24(frame.data(), c.w, c.h, 9, 1);
    const double ms = Millis(bench::SecondsPerCall(
        [&] { window->SampleBuffer(nullptr, 0, frame.data(), static_cast<long>(frame.size())); }, calls));
    std::printf("frame path %-46s %.3f ms per frame (%.1f plain copies)\n", c.name, ms, ms / copy);
  }
  colour->SetEnabled(FALSE);
  colour->Flip = false;
}

// Arrival times of the viewer's frames, by the counter of the test picture.
class TViewerSink : public TGrabberCallback {
 public:
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
    const double now = bench::Now();
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data || sample->GetActualDataLength() < 320 * 240 * 3) return S_OK;
    const TPatternReading r = ReadPattern(data, 320, 240);
    if (!r.Found) return S_OK;
    std::lock_guard<std::mutex> lock(lock_);
    if (!arrived_.count(r.Counter)) arrived_[r.Counter] = now;
    if (counting_) seen_.push_back(r.Counter);
    return S_OK;
  }
  std::map<uint32_t, double> Arrived() {
    std::lock_guard<std::mutex> lock(lock_);
    return arrived_;
  }
  // The pictures of the samples from now on, in order.
  void StartCounting() {
    std::lock_guard<std::mutex> lock(lock_);
    counting_ = true;
  }
  std::vector<uint32_t> Seen() {
    std::lock_guard<std::mutex> lock(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::map<uint32_t, double> arrived_;
  bool counting_ = false;
  std::vector<uint32_t> seen_;
};

struct TViewer {
  TViewerSink Sink;
  TComPtr<IBaseFilter> Source, Grabber, Null;
  TComPtr<IGraphBuilder> Graph;
  TComPtr<ICaptureGraphBuilder2> Builder;
  TComPtr<IMediaControl> Control;
  bool Open() {
    auto device = FindListedFilter(CLSID_VideoInputDeviceCategory, kKivoSrc);
    if (!device || FAILED(device->Bind(Source))) return false;
    if (FAILED(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, Graph.PutVoid())))
      return false;
    if (FAILED(::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                  Builder.PutVoid())))
      return false;
    Builder->SetFiltergraph(Graph.Get());
    if (FAILED(MakeGrabberAndRenderer(Grabber, Null, &Sink))) return false;
    Graph->AddFilter(Source.Get(), L"Kivo Filter Source");
    Graph->AddFilter(Grabber.Get(), L"Sample Grabber");
    Graph->AddFilter(Null.Get(), L"Null Renderer");
    if (FAILED(Builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Source.Get(), Grabber.Get(), Null.Get())))
      return false;
    return SUCCEEDED(Graph.As(Control)) && SUCCEEDED(Control->Run());
  }
  ~TViewer() {
    if (Control) Control->Stop();
  }
};

// Delivery times of the camera's frames: frame n carries the time stamp n x 40 ms.
struct TDeliveries {
  std::mutex lock;
  std::map<uint32_t, double> at;
  std::vector<std::pair<double, double>> times;  // the sample's own time and when the grabber had it
  std::vector<double> writes;                    // how long the window's frame path took (ms)
};

// How late the camera graph's grabber hands on the camera's frames, against the camera's own time
// line (the earliest frame taken as on time), and how long the window's frame path (effects and the
// write into the section) takes, over the deliveries from `from` on.
void PrintDeliveries(TDeliveries& d, std::size_t from, std::size_t writesFrom, const char* name) {
  std::vector<double> late, writes;
  {
    std::lock_guard<std::mutex> l(d.lock);
    double offset = 1e300;
    for (std::size_t i = from; i < d.times.size(); ++i) offset = std::min(offset, d.times[i].second - d.times[i].first);
    for (std::size_t i = from; i < d.times.size(); ++i) late.push_back(Millis(d.times[i].second - d.times[i].first - offset));
    writes.assign(d.writes.begin() + std::ptrdiff_t(std::min(writesFrom, d.writes.size())), d.writes.end());
  }
  if (late.empty() || writes.empty()) return;
  // Frames that reached the grabber within 10 ms of the one before: written so close together that a
  // reader can lose the first.
  std::size_t bunched = 0;
  {
    std::lock_guard<std::mutex> l(d.lock);
    for (std::size_t i = from + 1; i < d.times.size(); ++i)
      if (Millis(d.times[i].second - d.times[i - 1].second) < 10) ++bunched;
  }
  std::sort(late.begin(), late.end());
  std::sort(writes.begin(), writes.end());
  std::printf("steps %s: the grabber's callback after the camera's time: median %.1f ms, 90%% %.1f ms, 99%% %.1f ms, "
              "max %.1f ms, %.1f per 1,000 within 10 ms of the one before; the frame path with the write: median %.2f ms, "
              "99%% %.2f ms, max %.2f ms\n",
              name, late[late.size() / 2], late[late.size() * 9 / 10], late[late.size() * 99 / 100], late.back(),
              1000.0 * double(bunched) / double(late.size()), writes[writes.size() / 2], writes[writes.size() * 99 / 100],
              writes.back());
}

// Samples whose picture is the one of the sample before (a repeat; the next picture is then mostly
// skipped), and pictures skipped, per 1,000 samples.
void PrintRepeats(const std::vector<uint32_t>& seen, double seconds, const char* name) {
  std::size_t repeats = 0, skipped = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i] == seen[i - 1]) ++repeats;
    else if (seen[i] > seen[i - 1] + 1) skipped += seen[i] - seen[i - 1] - 1;
  }
  const double per = seen.size() > 1 ? 1000.0 / double(seen.size() - 1) : 0;
  std::printf("repeats %s: %zu samples in %.0f s (%.2f a second), %.1f repeated and %.1f skipped per 1,000 "
              "(target: under 1)\n",
              name, seen.size(), seconds, double(seen.size()) / seconds, double(repeats) * per, double(skipped) * per);
}

void Latency(TCameraWindow* window, const std::wstring& device, const char* name, double repeatSeconds) {
  TDeliveries deliveries;
  TViewer viewer;
  if (!viewer.Open()) {
    std::printf("latency %s: no viewer of Kivo Filter Source\n", name);
    return;
  }
  window->Sample->OnBuffer = [&](TObject* sender, double time, BYTE* buffer, long length) {
    const double now = bench::Now();
    {
      std::lock_guard<std::mutex> l(deliveries.lock);
      deliveries.at[static_cast<uint32_t>(std::lround(time / 0.040))] = now;
      deliveries.times.emplace_back(time, now);
    }
    window->SampleBuffer(sender, time, buffer, length);
    const double took = Millis(bench::Now() - now);
    std::lock_guard<std::mutex> l(deliveries.lock);
    deliveries.writes.push_back(took);
  };
  TComPtr<IMoniker> moniker = FindVideoDevice(device);
  window->Graph->SetActive(false);
  window->SourceFilter->BaseFilter()->SetMoniker(moniker.Get());
  window->Graph->SetActive(true);
  window->ConfigureSource(window->SourceFilter->QueryFilter());
  if (auto builder = window->Graph->Query<ICaptureGraphBuilder2>()) {
    builder->RenderStream(nullptr, nullptr, window->SourceFilter->QueryFilter(), nullptr,
                          window->ConvertFilter->QueryFilter());
    builder->RenderStream(nullptr, nullptr, window->ConvertFilter->QueryFilter(), window->Sample->QueryFilter(),
                          window->Window->QueryFilter());
  }
  window->PrepareBuffers();
  window->Graph->Play();
  Pump(6000);
  // Repeats, idle and with one busy loop per processor.
  for (bool busy : {false, true}) {
    if (repeatSeconds <= 0) break;
    TViewerSink& sink = viewer.Sink;
    const std::size_t from = sink.Seen().size();
    std::size_t delivered = 0, written = 0;
    {
      std::lock_guard<std::mutex> l(deliveries.lock);
      delivered = deliveries.times.size();
      written = deliveries.writes.size();
    }
    std::optional<TBusyMachine> load;
    if (busy) load.emplace();
    sink.StartCounting();
    Pump(DWORD(repeatSeconds * 1000));
    load.reset();
    const std::vector<uint32_t> all = sink.Seen();
    char what[160];
    std::snprintf(what, sizeof(what), "%s, %s", name, busy ? "every processor busy" : "idle");
    PrintRepeats(std::vector<uint32_t>(all.begin() + std::ptrdiff_t(from), all.end()), repeatSeconds, what);
    PrintDeliveries(deliveries, delivered, written, what);
  }
  window->Graph->SetActive(false);
  const std::map<uint32_t, double> arrived = viewer.Sink.Arrived();
  std::vector<double> lat;
  {
    std::lock_guard<std::mutex> l(deliveries.lock);
    for (const auto& [n, t] : arrived) {
      auto d = deliveries.at.find(n);
      if (d != deliveries.at.end() && t >= d->second) lat.push_back(Millis(t - d->second));
    }
  }
  if (lat.empty()) {
    std::printf("latency %s: no frame reached the viewer (%zu delivered)\n", name, deliveries.at.size());
    return;
  }
  std::sort(lat.begin(), lat.end());
  double sum = 0;
  for (double v : lat) sum += v;
  std::printf("latency %s, camera frame delivered -> viewer: %zu frames, mean %.1f ms, median %.1f ms, "
              "90%% %.1f ms, 99%% %.1f ms, max %.1f ms (frame interval 40 ms)\n",
              name, lat.size(), sum / lat.size(), lat[lat.size() / 2], lat[lat.size() * 9 / 10],
              lat[lat.size() * 99 / 100], lat.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Seconds of each run that counts repeats (argument 1; 0 leaves them out).
  const double repeatSeconds = argc > 1 ? std::atof(argv[1]) : 40;
  ::CoInitialize(nullptr);
  StartProcsUnit();
  InitProcessorList();
  TComPtr<TColorProcessor> colour(new TColorProcessor());
  RegisterImageProcessor(colour.Get());
  SetCaptureActive(true);
  SysConfig.CaptureSourceIndex = 0;

  // KivoSrc of this build, registered for the viewer
  if (HMODULE src = ::LoadLibraryW(L"..\\..\\filters\\source\\kivosrc.ax")) {
    if (auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(::GetProcAddress(src, "DllRegisterServer"))) reg();
  }

  TForm* form = Create<TForm>(nullptr);
  form->SetBounds(0, 0, 340, 280);
  // parented before its after-construction step, which shows the strip's buttons
  auto* window = new TCameraWindow(form);
  window->SetParent(form);
  window->AfterConstruction();
  form->Show();
  window->SourceIndex = 0;

  FramePathCost(window, colour.Get());

  // test camera 1 offers 320 x 240 (frames pass on), camera 2 only 640 x 480 (stretched)
  std::vector<std::wstring> ids;
  TStringList names;
  ListVideoDevices(&names, ids);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string n = WideToAnsi(names.Strings(i));
    if (n.find("Kivo Test Camera 1") == 0 || n.find("Kivo Test Camera 2") == 0)
      Latency(window, ids[i], n.c_str(), repeatSeconds);
  }
  form->Free();
  DoneProcessorList();
  return 0;
}
