// Test helper: a capture program as real clients build it (device enumerator, Capture Graph
// Builder 2, Sample Grabber, Null Renderer), driven one command a line on stdin:
//   open <clock|noclock> | openfile <clock|noclock> | run | stop | clear | dump | setformat [interval] |
//   types | reconfigure <inside> <beside> | close | quit
// Like most video-call and recording programs, open chooses 320 x 240 at 25 frames a second from
// the pin's capabilities and applies it with SetFormat before it connects. openfile does the same with
// the camera made from kivosrc.ax beside this program, as a program that loads it by its file does
// (no registration needed).
// dump prints one line a sample: "<length> <hasTime> <start> <stop> <frame> <allZero> <ms>", then "end".
// setformat applies the current format again, or with an interval 320 x 240 at that frame interval
// as open does. types prints the frame interval of the connection type at the camera's pin, at its
// peer, at the grabber's input and at the renderer's input ("-" for a pin that is not connected).
// reconfigure changes the graph as a program does with the graph locked: inside its own
// IGraphConfig::Reconfigure callback it sets the camera's frame interval `inside`, while another of
// its threads, started from the callback, sets `beside` and so waits for the graph. It answers
// "inside=<result> beside=<result> reconfigure=<result> rate=<interval>": each SetFormat's result,
// the program's Reconfigure's, and the camera's frame interval (GetFormat) afterwards; a call that has
// not returned within 20 s (Slackened) is "stuck", and the rate is then not asked.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "GraphSupport.h"
#include "KivoSrcCommon.h"
#include "TestSupport.h"

using namespace kivo;
using namespace kivo::test;

namespace {

// The camera's format at another frame interval (0: as it is), applied as a program applies it.
HRESULT SetInterval(IAMStreamConfig* config, REFERENCE_TIME interval) {
  AM_MEDIA_TYPE* mt = nullptr;
  HRESULT hr = config->GetFormat(&mt);
  if (FAILED(hr)) return hr;
  if (interval) reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = interval;
  hr = config->SetFormat(mt);
  ::CoTaskMemFree(mt->pbFormat);
  ::CoTaskMemFree(mt);
  return hr;
}

// A call made on a thread of its own: its result once it returned.
struct TCallOnThread {
  std::atomic<bool> Returned{false};
  HRESULT Result = E_UNEXPECTED;  // set before Returned
  void Set(HRESULT hr) {
    Result = hr;
    Returned = true;
  }
  std::string Text() const { return Returned ? Hex(Result) : "stuck"; }
};

// The program's change of its graph (the reconfigure command). Shared with its threads, which keep
// it while they may still return.
class TProgramChange final : public IGraphConfigCallback, public std::enable_shared_from_this<TProgramChange> {
 public:
  TProgramChange(TComPtr<IAMStreamConfig> config, REFERENCE_TIME inside, REFERENCE_TIME beside)
      : Config(std::move(config)), Inside(inside), Beside(beside) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = iid == IID_IUnknown || iid == IID_IGraphConfigCallback ? static_cast<IGraphConfigCallback*>(this) : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  // Owned by its shared pointers.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // With the graph locked: the other thread's SetFormat is started and given time to meet the lock,
  // then this thread's own is made.
  HRESULT STDMETHODCALLTYPE Reconfigure(void*, DWORD) override {
    std::thread([self = shared_from_this()]() mutable {
      TComInit com;
      ::SetEvent(self->BesideCalling.Get());
      self->BesideCall.Set(SetInterval(self->Config.Get(), self->Beside));
      self.reset();  // before COM goes on this thread
    }).detach();
    ::WaitForSingleObject(BesideCalling.Get(), Slackened(5000));
    ::Sleep(Slackened(200));
    InsideCall.Set(SetInterval(Config.Get(), Inside));
    return S_OK;
  }

  TComPtr<IAMStreamConfig> Config;
  const REFERENCE_TIME Inside, Beside;
  THandleOwner BesideCalling{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  TCallOnThread InsideCall, BesideCall, ProgramCall;
};

struct TClient : TCaptureGraph {
  TGrabberSink Sink{320, 240};
  TPluginModule Ax;
  ~TClient() { Close(); }  // the graph goes before the sink it calls and the plug-in it came from

  std::string Open(bool clock) {
    auto device = FindVideoInputDevice(kKivoSrcName);
    if (!device) return "fail nodevice";
    if (device->Clsid != kKivoSrcClsid) return "fail clsid";
    return Finish(Build(*device, kKivoSrcName, &Sink), clock);
  }

  std::string OpenFile(bool clock) {
    if (!Ax.GetClassObject && !Ax.Load(ModuleDir() + L"kivosrc.ax")) return "fail load";
    TComPtr<IClassFactory> factory;
    TComPtr<IBaseFilter> camera;
    HRESULT hr = Ax.GetClassObject ? Ax.GetClassObject(kKivoSrcClsid, IID_IClassFactory, factory.PutVoid()) : E_FAIL;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IBaseFilter, camera.PutVoid());
    if (FAILED(hr)) return "fail create " + Hex(hr);
    return Finish(Build(camera.Get(), kKivoSrcName, &Sink), clock);
  }

  // The capture program's steps after the camera is in its graph.
  std::string Finish(std::string step, bool clock) {
    if (step == "ok") step = PickFormat(320, 240, 400000);
    if (step == "ok") step = Render();
    if (step == "ok" && !clock) step = RemoveClock();
    return step;
  }

  std::string Stop() {
    if (!Control) return "fail";
    const double t0 = NowMs();
    HRESULT hr = Control->Stop();
    char text[64];
    std::snprintf(text, sizeof(text), "%s %.0f", Hex(hr).c_str(), NowMs() - t0);
    return text;
  }

  // Looks through the capabilities for one that allows width x height at the frame interval,
  // sets that size and interval in its media type and applies it.
  std::string PickFormat(LONG width, LONG height, REFERENCE_TIME interval) {
    TComPtr<IAMStreamConfig> config;
    HRESULT hr = Builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Source.Get(),
                                        IID_IAMStreamConfig, config.PutVoid());
    if (FAILED(hr)) return "fail find " + Hex(hr);
    int count = 0, size = 0;
    if (FAILED(hr = config->GetNumberOfCapabilities(&count, &size))) return "fail count " + Hex(hr);
    if (size != int(sizeof(VIDEO_STREAM_CONFIG_CAPS))) return "fail capsize";
    auto within = [](LONG v, LONG lo, LONG hi, int step) { return v >= lo && v <= hi && (v - lo) % std::max(step, 1) == 0; };
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps{};
      if (FAILED(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps))) || !mt) continue;
      const bool fits = mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER) &&
                        within(width, caps.MinOutputSize.cx, caps.MaxOutputSize.cx, caps.OutputGranularityX) &&
                        within(height, caps.MinOutputSize.cy, caps.MaxOutputSize.cy, caps.OutputGranularityY) &&
                        interval >= caps.MinFrameInterval && interval <= caps.MaxFrameInterval;
      if (fits) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        vih->AvgTimePerFrame = interval;
        vih->bmiHeader.biWidth = width;
        vih->bmiHeader.biHeight = height;
        vih->bmiHeader.biSizeImage = DWORD(FrameBytes(width, height));
        hr = config->SetFormat(mt);
      }
      ::CoTaskMemFree(mt->pbFormat);
      ::CoTaskMemFree(mt);
      if (fits) return hr == S_OK ? "ok" : "fail setformat " + Hex(hr);
    }
    return "fail nocaps";
  }

  std::string Types() {
    TComPtr<IPin> camera = FindPinOf(Source.Get(), PINDIR_OUTPUT), grabber = FindPinOf(Grabber.Get(), PINDIR_INPUT),
                  renderer = FindPinOf(Null.Get(), PINDIR_INPUT);
    TComPtr<IPin> peer;
    if (camera) camera->ConnectedTo(peer.Put());
    std::string text;
    for (IPin* pin : {camera.Get(), peer.Get(), grabber.Get(), renderer.Get()}) {
      AM_MEDIA_TYPE mt{};
      std::string interval = "-";
      if (pin && pin->ConnectionMediaType(&mt) == S_OK) {
        interval = mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat
                       ? std::to_string(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame)
                       : "?";
      }
      ::CoTaskMemFree(mt.pbFormat);
      if (mt.pUnk) mt.pUnk->Release();
      text += (text.empty() ? "" : " ") + interval;
    }
    return text;
  }

  std::string SetFormat() {
    TComPtr<IAMStreamConfig> config;
    HRESULT hr = Builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Source.Get(),
                                        IID_IAMStreamConfig, config.PutVoid());
    if (FAILED(hr)) return "fail find " + Hex(hr);
    return Hex(SetInterval(config.Get(), 0));
  }

  std::string Reconfigure(REFERENCE_TIME inside, REFERENCE_TIME beside) {
    TComPtr<IAMStreamConfig> config;
    TComPtr<IGraphConfig> graph;
    HRESULT hr = Builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Source.Get(),
                                        IID_IAMStreamConfig, config.PutVoid());
    if (FAILED(hr)) return "fail find " + Hex(hr);
    if (FAILED(hr = Graph->QueryInterface(IID_IGraphConfig, graph.PutVoid()))) return "fail graphconfig " + Hex(hr);
    auto change = std::make_shared<TProgramChange>(config, inside, beside);
    std::thread([change, graph]() mutable {
      TComInit com;
      change->ProgramCall.Set(graph->Reconfigure(change.get(), nullptr, 0, nullptr));
      graph.Reset();  // before COM goes on this thread
      change.reset();
    }).detach();
    const double deadline = NowMs() + Slackened(20000);
    while (!(change->ProgramCall.Returned && change->BesideCall.Returned) && NowMs() < deadline) ::Sleep(5);
    std::string text = "inside=" + change->InsideCall.Text() + " beside=" + change->BesideCall.Text() +
                       " reconfigure=" + change->ProgramCall.Text() + " rate=";
    AM_MEDIA_TYPE* mt = nullptr;
    if (!change->ProgramCall.Returned || !change->BesideCall.Returned || FAILED(config->GetFormat(&mt))) return text + "?";
    text += std::to_string(reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame);
    ::CoTaskMemFree(mt->pbFormat);
    ::CoTaskMemFree(mt);
    return text;
  }
};

}  // namespace

int main() {
  TComInit com;
  TClient client;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::ostringstream out;
    if (cmd == "open" || cmd == "openfile") {
      std::string mode;
      in >> mode;
      out << (cmd == "open" ? client.Open(mode != "noclock") : client.OpenFile(mode != "noclock"));
    } else if (cmd == "run") {
      out << (client.Control ? Hex(client.Control->Run()) : "fail");
    } else if (cmd == "stop") {
      out << client.Stop();
    } else if (cmd == "clear") {
      client.Sink.Clear();
      out << "ok";
    } else if (cmd == "dump") {
      for (const TSeenSample& s : client.Sink.Samples())
        out << s.Length << ' ' << s.HasTime << ' ' << s.Start << ' ' << s.Stop << ' ' << s.Frame << ' ' << s.AllZero
            << ' ' << static_cast<long long>(s.Ms) << '\n';
      out << "end";
    } else if (cmd == "setformat") {
      long long interval = 0;
      if (in >> interval)
        out << client.PickFormat(320, 240, interval);
      else
        out << client.SetFormat();
    } else if (cmd == "reconfigure") {
      long long inside = 0, beside = 0;
      in >> inside >> beside;
      out << client.Reconfigure(inside, beside);
    } else if (cmd == "types") {
      out << client.Types();
    } else if (cmd == "close") {
      client.Close();
      out << "ok";
    } else if (cmd == "quit") {
      break;
    } else {
      out << "unknown command " << cmd;
    }
    std::cout << out.str() << std::endl;
  }
  client.Close();
  return 0;
}
