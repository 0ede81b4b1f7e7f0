// Test helper: a capture program as real clients build it (device enumerator, Capture Graph
// Builder 2, Sample Grabber, Null Renderer), driven one command a line on stdin:
//   open <clock|noclock> | openfile <clock|noclock> | run | stop | clear | dump | setformat [interval] |
//   types | close | quit
// Like most video-call and recording programs, open chooses 320 x 240 at 25 frames a second from
// the pin's capabilities and applies it with SetFormat before it connects. openfile does the same with
// the camera made from kivosrc.ax beside this program, as a program that loads it by its file does
// (no registration needed).
// dump prints one line a sample: "<length> <hasTime> <start> <stop> <frame> <allZero> <ms>", then "end".
// setformat applies the current format again, or with an interval 320 x 240 at that frame interval
// as open does. types prints the frame interval of the connection type at the camera's pin, at its
// peer, at the grabber's input and at the renderer's input ("-" for a pin that is not connected).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "GraphSupport.h"
#include "KivoSrcCommon.h"
#include "TestSupport.h"

using namespace kivo;
using namespace kivo::test;

namespace {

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
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(hr = config->GetFormat(&mt))) return "fail get " + Hex(hr);
    hr = config->SetFormat(mt);
    ::CoTaskMemFree(mt->pbFormat);
    ::CoTaskMemFree(mt);
    return Hex(hr);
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
