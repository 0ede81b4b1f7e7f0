// The test devices as a plain DirectShow program meets them in the test prefix: listed as hardware by
// the system device enumerator, bound through their monikers, streaming through real graphs with
// the colour converter, saved and loaded as stored monikers, and plugged in and out at run time.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>
#include <dshow.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "DSUtil.h"
#include "GraphSupport.h"
#include "PatternFrame.h"
#include "TestDevices.h"

using namespace kivo;
using namespace kivo::test;
using namespace kivo::testdev;

namespace {

// REFERENCE_TIME counts 100 ns units, so 400000 is 40 ms, which is 25 frames a second. The camera
// formats below report this as their frame time, and frame timestamps are checked against
// multiples of it.
constexpr REFERENCE_TIME kFrameTime = 400000;

// Converts to UTF-8 in two passes. The first call, given no buffer, returns the byte count, and
// the second fills a string of exactly that size. An empty input gives n = 0 and an empty result.
std::string Narrow(const std::wstring& s) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Lowercases each wide character on its own, so the "device:sw" search below matches whatever case
// the display name uses.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = wchar_t(std::towlower(c));
  return s;
}

// Returns an empty string for a null moniker, a failed call or a null name, so callers can compare
// the result without checking for errors first. The name's memory is COM-allocated, hence
// CoTaskMemFree.
std::wstring DisplayNameOf(IMoniker* m) {
  LPOLESTR text = nullptr;
  if (!m || FAILED(m->GetDisplayName(nullptr, nullptr, &text)) || !text) return L"";
  std::wstring s = text;
  ::CoTaskMemFree(text);
  return s;
}

// The two marker strings cannot be real property values. When an EXPECT_EQ against this result
// fails, its message shows whether the bag or the value was missing.
std::wstring ReadBagText(IMoniker* m, const wchar_t* name) {
  TComPtr<IPropertyBag> bag;
  if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) return L"<no bag>";
  VARIANT v;
  ::VariantInit(&v);
  if (FAILED(bag->Read(name, &v, nullptr)) || V_VT(&v) != VT_BSTR) return L"<no value>";
  std::wstring s = V_BSTR(&v);
  ::VariantClear(&v);
  return s;
}

// One enumerated device. The moniker is kept so a test can bind exactly the entry it looked at,
// without parsing the name again.
struct TEnumerated {
  std::wstring DisplayName, FriendlyName;
  TComPtr<IMoniker> Moniker;
};

// A category as a plain client enumerates it.
std::vector<TEnumerated> Enumerate(const GUID& category, DWORD flags = 0, HRESULT* result = nullptr) {
  // Returns the entries in the order the enumerator yields them; the ordering test relies on that
  // order.
  std::vector<TEnumerated> list;
  TComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devEnum.PutVoid()),
            S_OK);
  if (!devEnum) return list;
  TComPtr<IEnumMoniker> monikers;
  // An empty or unknown category answers S_FALSE, and that is also not S_OK, so the list stays
  // empty. `result` lets the caller tell S_FALSE apart from a real failure.
  HRESULT hr = devEnum->CreateClassEnumerator(category, monikers.Put(), flags);
  if (result) *result = hr;
  if (hr != S_OK) return list;
  TComPtr<IMoniker> m;
  while (monikers->Next(1, m.Put(), nullptr) == S_OK)
    list.push_back({DisplayNameOf(m.Get()), ReadBagText(m.Get(), L"FriendlyName"), m});
  return list;
}

// The entries a camera list shows: those that are not software devices.
std::vector<TEnumerated> Hardware(const std::vector<TEnumerated>& all) {
  // Software devices have display names like "@device:sw:...", while the test cameras start with
  // "@device:pnp:". A case-insensitive substring test therefore keeps only the pnp entries.
  std::vector<TEnumerated> list;
  for (const auto& e : all)
    if (Lower(e.DisplayName).find(L"device:sw") == std::wstring::npos) list.push_back(e);
  return list;
}

// Matches on the exact display name within the device's own category. A device that is not plugged
// in yields an empty pointer, which Bind turns into E_POINTER.
TComPtr<IMoniker> MonikerOf(const TDeviceEntry& device) {
  for (auto& e : Enumerate(device.Category))
    if (e.DisplayName == device.DisplayName()) return e.Moniker;
  return {};
}

// A null moniker is not dereferenced; it reports E_POINTER through `result`, so callers can pass
// MonikerOf's result directly.
TComPtr<IBaseFilter> Bind(IMoniker* m, HRESULT* result = nullptr) {
  TComPtr<IBaseFilter> filter;
  HRESULT hr = m ? m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()) : E_POINTER;
  if (result) *result = hr;
  return filter;
}

// What the sample callback saw of one frame.
struct TFrame {
  // Stays default-constructed when the buffer was too short to hold a frame, so such a sample
  // fails the later Found check rather than being skipped.
  TPatternReading Reading;
  bool HasTime = false;
  REFERENCE_TIME Start = 0;
  // Wall-clock arrival time from NowMs, used only to print the measured frame rate.
  double Ms = 0;
};

// Grabber callback that decodes each sample's test pattern and appends what it saw to the record
// log. Tests then read the log with WaitFor, Count and All.
class TFrameSink : public TGrabberCallback, public TRecordLog<TFrame> {
 public:
  // The width and height must match what the grabber is connected with, or FrameBytes gives the
  // wrong size and no pattern is read.
  TFrameSink(int width, int height) : Width(width), Height(height) {}
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
    TFrame f;
    BYTE* data = nullptr;
    // The pattern is read only when the buffer holds at least a full frame at the expected size; a
    // smaller buffer would be read past its end.
    if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() >= long(FrameBytes(Width, Height)))
      f.Reading = ReadPattern(data, Width, Height);
    REFERENCE_TIME stop;
    // Only S_OK counts as having a time; a sample without timestamps fails the HasTime
    // expectation.
    f.HasTime = sample->GetTime(&f.Start, &stop) == S_OK;
    f.Ms = NowMs();
    Add(std::move(f));
    // Always S_OK, so the grabber keeps delivering even when a frame could not be read.
    return S_OK;
  }

 private:
  int Width, Height;
};

// Sets the camera's output pin to `subtype` at width x height through IAMStreamConfig.
HRESULT ChooseFormat(IBaseFilter* camera, const GUID& subtype, LONG width, LONG height) {
  TComPtr<IAMStreamConfig> config;
  // Asks the output pin, not the filter, for IAMStreamConfig, as the capture graph builder does.
  HRESULT hr = FindPinOf(camera, PINDIR_OUTPUT)->QueryInterface(IID_IAMStreamConfig, config.PutVoid());
  if (FAILED(hr)) return hr;
  int count = 0, size = 0;
  hr = config->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return hr;
  // The caps buffer is sized from GetNumberOfCapabilities and reused for every index. Its contents
  // are not looked at; only the media type is.
  std::vector<BYTE> caps(static_cast<size_t>(size));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (config->GetStreamCaps(i, &mt, caps.data()) != S_OK) continue;
    // Assumes each format block is a VIDEOINFOHEADER. The match is exact, so a negative (top-down)
    // height would not match a positive request.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    const bool match = mt->subtype == subtype && vih->bmiHeader.biWidth == width && vih->bmiHeader.biHeight == height;
    if (match) hr = config->SetFormat(mt);
    // Each media type GetStreamCaps returns is freed, whether it matched or not. On a match,
    // SetFormat's own result is returned.
    DeleteMediaType(mt);
    if (match) return hr;
  }
  // No entry had the subtype and size, for example YUY2 at 800x600.
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Global because the window procedure has no other way to reach the test; tests reset it to zero
// before plugging devices in or out.
int g_deviceChanges = 0;

LRESULT CALLBACK DeviceChangeProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Counts only the DBT_DEVNODES_CHANGED broadcast and passes every message on to the default
  // procedure.
  if (m == WM_DEVICECHANGE && wp == DBT_DEVNODES_CHANGED) ++g_deviceChanges;
  return ::DefWindowProcW(w, m, wp, lp);
}

TComPtr<IBaseFilter> BindConverter() {
  // The converter is reached by its stored display name rather than through enumeration. A failed
  // parse gives a null moniker, which Bind reports as E_POINTER.
  TComPtr<IMoniker> m = ParseMoniker(kConverterDisplayName);
  return Bind(m.Get());
}

}  // namespace

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string why;
    // A fatal failure here skips the test body, so no test runs against a prefix without the
    // devices. `why` says what is missing.
    ASSERT_TRUE(TestDevicesInstalled(&why)) << why;
  }
  void TearDown() override { ::CoUninitialize(); }
};

TEST_F(Devices, EnumeratorListsTheTestDevicesAsHardwareAfterWinesOwn) {
  const auto video = Enumerate(CLSID_VideoInputDeviceCategory);
  const auto cameras = Hardware(video);
  const auto& defaults = DefaultDevices();
  // At least the two default cameras; other hardware may follow them.
  ASSERT_GE(cameras.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cameras[size_t(i)].FriendlyName, defaults[size_t(i)].FriendlyName);
    EXPECT_EQ(cameras[size_t(i)].DisplayName, defaults[size_t(i)].DisplayName());
    // rfind with position 0 is a starts-with test: it returns 0 only when the name begins with the
    // prefix.
    EXPECT_EQ(cameras[size_t(i)].DisplayName.rfind(L"@device:pnp:\\\\?\\usb#vid_kv0", 0), 0u);
    EXPECT_EQ(ReadBagText(cameras[size_t(i)].Moniker.Get(), L"CLSID"), GuidString(CLSID_PatternCamera));
    EXPECT_EQ(ReadBagText(cameras[size_t(i)].Moniker.Get(), L"DevicePath"), defaults[size_t(i)].DevicePath);
  }
  // Wine's own entries (software devices, such as a registered virtual camera) come first.
  const size_t firstCamera = size_t(std::find_if(video.begin(), video.end(), [&](const TEnumerated& e) {
                                      return e.DisplayName == defaults[0].DisplayName();
                                    }) - video.begin());
  EXPECT_EQ(firstCamera, video.size() - cameras.size());

  // Microphones: the stereo mix after the plain one, and both bind the microphone driver.
  const auto mics = Hardware(Enumerate(CLSID_AudioInputDeviceCategory));
  // defaults[2] and defaults[3] are the two microphones, in the order they are expected in the
  // list.
  ASSERT_GE(mics.size(), 2u);
  EXPECT_EQ(mics[0].FriendlyName, defaults[2].FriendlyName);
  EXPECT_EQ(mics[1].FriendlyName, defaults[3].FriendlyName);
  EXPECT_NE(mics[1].FriendlyName.find(L"\x6DF7\x97F3"), std::wstring::npos);  // 混音
  CLSID clsid{};
  // The second microphone, the stereo mix, is bound to show that it produces the same driver class
  // as the plain one.
  auto mic = Bind(mics[1].Moniker.Get());
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestMicrophone);

  // Kinds of device the caller did not ask for are left out; an empty category is S_FALSE.
  EXPECT_TRUE(Hardware(Enumerate(CLSID_VideoInputDeviceCategory, CDEF_DEVMON_CMGR_DEVICE)).empty());
  EXPECT_EQ(Hardware(Enumerate(CLSID_VideoInputDeviceCategory, CDEF_DEVMON_PNP_DEVICE)).size(), cameras.size());
  HRESULT hr = E_FAIL;
  // A category GUID under which no device is expected to be registered, used to get the S_FALSE
  // answer.
  const GUID nothing = {0x1b2c3d4e, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
  EXPECT_TRUE(Enumerate(nothing, 0, &hr).empty());
  EXPECT_EQ(hr, S_FALSE);
  TComPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devEnum.PutVoid()),
            S_OK);
  // A null output pointer must be refused with E_POINTER rather than written through.
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, nullptr, 0), E_POINTER);
  // Wine's categories still answer through it.
  EXPECT_FALSE(Enumerate(CLSID_LegacyAmFilterCategory).empty());
}

TEST_F(Devices, CameraStreamsThroughTheConverterAsTheCameraWindowBuildsIt) {
  struct TCase {
    int Camera;  // index into the defaults
    // When unset, the graph builder connects with whatever format the camera offers first; for
    // camera 1 that is expected to be YUY2.
    std::optional<GUID> Subtype;  // chosen with IAMStreamConfig, else the camera's first format
    LONG Width, Height;
    GUID Delivered;
  };
  const TCase cases[] = {
      {0, MEDIASUBTYPE_RGB24, 320, 240, MEDIASUBTYPE_RGB24},
      {0, MEDIASUBTYPE_RGB24, 640, 480, MEDIASUBTYPE_RGB24},
      {0, MEDIASUBTYPE_YUY2, 640, 480, MEDIASUBTYPE_YUY2},
      {1, std::nullopt, 640, 480, MEDIASUBTYPE_YUY2},
  };
  for (const auto& c : cases) {
    const TDeviceEntry& device = DefaultDevices()[size_t(c.Camera)];
    SCOPED_TRACE(Narrow(device.FriendlyName) + " " + std::to_string(c.Width) + "x" + std::to_string(c.Height));
    // A graph with the default clock, so samples carry stream times that can be compared with the
    // frame counter.
    TGraph graph(TGraph::DefaultClock);
    TComPtr<IBaseFilter> camera = Bind(MonikerOf(device).Get());
    TComPtr<IBaseFilter> converter = BindConverter();
    TFrameSink sink(c.Width, c.Height);
    TComPtr<IBaseFilter> grabber, renderer;
    ASSERT_TRUE(camera && converter);
    ASSERT_EQ(MakeGrabber(grabber, &sink), S_OK);
    ASSERT_EQ(::CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 renderer.PutVoid()),
              S_OK);
    if (c.Subtype) {
      // The format is set before the camera joins the graph, so the first connection already uses
      // it.
      ASSERT_EQ(ChooseFormat(camera.Get(), *c.Subtype, c.Width, c.Height), S_OK);
    }
    ASSERT_EQ(graph.Add(camera.Get(), L"Camera"), S_OK);
    ASSERT_EQ(graph.Add(converter.Get(), L"Converter"), S_OK);
    ASSERT_EQ(graph.Add(grabber.Get(), L"Grabber"), S_OK);
    ASSERT_EQ(graph.Add(renderer.Get(), L"Renderer"), S_OK);
    TComPtr<IVideoWindow> window;
    ASSERT_EQ(graph.Graph->QueryInterface(IID_IVideoWindow, window.PutVoid()), S_OK);
    TComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ICaptureGraphBuilder2, builder.PutVoid()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Graph.Get()), S_OK);
    // Two RenderStream calls: the camera into the converter, then the converter through the
    // grabber into the renderer. This places the converter between the camera and everything
    // downstream.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, camera.Get(), nullptr, converter.Get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, converter.Get(), grabber.Get(), renderer.Get()), S_OK);
    // Keeps the renderer's window from appearing during the test.
    window->put_AutoShow(OAFALSE);

    // The camera feeds the converter in the chosen format; the grabber gets RGB24 at the same size.
    AM_MEDIA_TYPE mt{};
    // ConnectionMediaType allocates a format block, which FreeMediaType releases before `mt` is
    // reused for the grabber pin.
    ASSERT_EQ(FindPinOf(converter.Get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, c.Delivered);
    FreeMediaType(mt);
    ASSERT_EQ(FindPinOf(grabber.Get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.Width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.Height);
    FreeMediaType(mt);

    ASSERT_TRUE(SUCCEEDED(graph.Control->Run()));
    const bool came = sink.WaitFor(15, 10000);
    // Stopped before the assertion so that a failed wait still leaves the graph stopped.
    graph.Control->Stop();
    ASSERT_TRUE(came) << sink.Count() << " frames";

    const auto frames = sink.All();
    for (size_t i = 0; i < frames.size(); ++i) {
      const TPatternReading& r = frames[i].Reading;
      ASSERT_TRUE(r.Found) << "frame " << i << ": " << r.Describe();
      EXPECT_EQ(r.Camera, int(device.Pattern));
      EXPECT_EQ(r.SourceWidth, c.Width);
      EXPECT_EQ(r.SourceHeight, c.Height);
      // Neither scaled, moved nor flipped, and nothing else in it.
      EXPECT_DOUBLE_EQ(r.ScaleX, 1.0) << r.Describe();
      EXPECT_DOUBLE_EQ(r.ScaleY, 1.0) << r.Describe();
      EXPECT_NEAR(r.OffsetX, 0, 0.01);
      EXPECT_NEAR(r.OffsetY, 0, 0.01);
      EXPECT_FALSE(r.Mixed()) << r.Describe();
      // Frame n carries the times n x 40 ms.
      EXPECT_TRUE(frames[i].HasTime);
      // For example, counter 3 must carry a start of 3 × 400000 = 1,200,000 units, which is 120
      // ms.
      EXPECT_EQ(frames[i].Start, REFERENCE_TIME(r.Counter) * kFrameTime);
      if (i > 0) {
        // Counters must rise strictly; gaps from dropped frames are allowed.
        EXPECT_GT(r.Counter, frames[i - 1].Reading.Counter);
      }
    }
    // Elapsed time between the first and last arrival. With frames.size() - 1 intervals, 15 frames
    // over 0.56 s print 25.0 frames a second; a zero span prints 0 rather than dividing by zero.
    const double seconds = (frames.back().Ms - frames.front().Ms) / 1000;
    std::printf("%s: %zu frames, counters %u to %u, %.1f frames a second\n", Narrow(device.FriendlyName).c_str(),
                frames.size(), unsigned(frames.front().Reading.Counter), unsigned(frames.back().Reading.Counter),
                seconds > 0 ? (frames.size() - 1) / seconds : 0.0);
  }
}

TEST_F(Devices, CameraPinIsConfiguredAsACapturePin) {
  TComPtr<IBaseFilter> camera = Bind(MonikerOf(DefaultDevices()[0]).Get());
  ASSERT_TRUE(camera);
  TComPtr<IPin> pin = FindPinOf(camera.Get(), PINDIR_OUTPUT);
  ASSERT_TRUE(pin);
  TComPtr<IKsPropertySet> ks;
  ASSERT_EQ(pin->QueryInterface(IID_IKsPropertySet, ks.PutVoid()), S_OK);
  // Property set and category GUIDs compared as given; the pin's answer must equal `capture`.
  const GUID pinSet = {0x9b00f101, 0x1567, 0x11d1, {0xb3, 0xf1, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};
  const GUID capture = {0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
  GUID category{};
  DWORD returned = 0;
  // `returned` must be the full GUID size, showing the pin filled the whole buffer.
  EXPECT_EQ(ks->Get(pinSet, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category), &returned), S_OK);
  EXPECT_EQ(category, capture);
  EXPECT_EQ(returned, sizeof(GUID));

  // Its formats, also through the filter as capture programs ask.
  TComPtr<IAMStreamConfig> config;
  // The same IAMStreamConfig is expected on the filter itself, not only on its pin.
  ASSERT_EQ(camera->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(size, int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  const struct {
    GUID Subtype;
    LONG Width, Height;
    DWORD Bytes;
  } formats[] = {{MEDIASUBTYPE_RGB24, 320, 240, 230400},
                 {MEDIASUBTYPE_RGB24, 640, 480, 921600},
                 {MEDIASUBTYPE_YUY2, 640, 480, 614400},
                 {MEDIASUBTYPE_YUY2, 320, 240, 153600}};
  // Asserted before the loop so that formats[i] is never indexed past its four entries.
  ASSERT_EQ(count, 4);
  std::vector<AM_MEDIA_TYPE*> types;
  for (int i = 0; i < count; ++i) {
    VIDEO_STREAM_CONFIG_CAPS caps{};
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    // The types are kept, not freed, so later SetFormat calls can reuse them; they are deleted at
    // the end.
    types.push_back(mt);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(mt->subtype, formats[i].Subtype) << i;
    EXPECT_EQ(vih->bmiHeader.biWidth, formats[i].Width) << i;
    EXPECT_EQ(vih->bmiHeader.biHeight, formats[i].Height) << i;
    EXPECT_EQ(vih->bmiHeader.biSizeImage, formats[i].Bytes) << i;
    EXPECT_EQ(vih->AvgTimePerFrame, kFrameTime) << i;
    EXPECT_EQ(caps.MaxOutputSize.cx, formats[i].Width) << i;
    EXPECT_EQ(caps.MinFrameInterval, kFrameTime) << i;
  }
  AM_MEDIA_TYPE* none = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  // One past the last index is S_FALSE, while a negative index is an error.
  EXPECT_EQ(config->GetStreamCaps(count, &none, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(config->GetStreamCaps(-1, &none, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
  EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
  // Makes the first type 800 wide, a size the camera does not list, so SetFormat must refuse it.
  // This entry is not reused afterwards.
  reinterpret_cast<VIDEOINFOHEADER*>(types[0]->pbFormat)->bmiHeader.biWidth = 800;
  EXPECT_EQ(config->SetFormat(types[0]), VFW_E_INVALIDMEDIATYPE);

  // Connected to a grabber that takes RGB24: another RGB24 size reconnects the pins, YUY2 is refused.
  TGraph graph;
  TFrameSink sink(640, 480);
  TComPtr<IBaseFilter> grabber, renderer;
  ASSERT_EQ(MakeGrabberAndRenderer(grabber, renderer, &sink), S_OK);
  ASSERT_EQ(graph.Add(camera.Get(), L"Camera"), S_OK);
  ASSERT_EQ(graph.Add(grabber.Get(), L"Grabber"), S_OK);
  ASSERT_EQ(graph.Add(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph.Link(camera.Get(), grabber.Get()), S_OK);
  ASSERT_EQ(graph.Link(grabber.Get(), renderer.Get()), S_OK);
  // Reads the width the camera's pin is connected with, or -1 when it is not connected.
  auto connectedWidth = [&] {
    AM_MEDIA_TYPE mt{};
    if (pin->ConnectionMediaType(&mt) != S_OK) return LONG(-1);
    const LONG w = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth;
    FreeMediaType(mt);
    return w;
  };
  // Linking without a chosen format connects at the first listed format, 320x240 RGB24.
  EXPECT_EQ(connectedWidth(), 320);
  // Setting another RGB24 size while connected reconnects the pins at 640.
  EXPECT_EQ(config->SetFormat(types[1]), S_OK);
  EXPECT_EQ(connectedWidth(), 640);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(current->pbFormat)->bmiHeader.biHeight, 480);
  DeleteMediaType(current);
  // The grabber accepts only RGB24, so a YUY2 request fails and the existing 640 connection stays
  // in place.
  EXPECT_EQ(config->SetFormat(types[2]), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(connectedWidth(), 640);
  // It streams what it agreed; while it runs the format stays.
  ASSERT_TRUE(SUCCEEDED(graph.Control->Run()));
  ASSERT_TRUE(sink.WaitFor(2, 10000));
  // While the graph runs, even a type the camera already uses is refused with VFW_E_NOT_STOPPED.
  EXPECT_EQ(config->SetFormat(types[1]), VFW_E_NOT_STOPPED);
  graph.Control->Stop();
  // The first recorded frame shows what was actually streamed, and it must be 640 wide.
  const TPatternReading r = sink.All().front().Reading;
  EXPECT_TRUE(r.Found && r.SourceWidth == 640) << r.Describe();
  for (auto* mt : types) DeleteMediaType(mt);
}

TEST_F(Devices, StoredMonikersComeBackFromTheirBytesAndBindAgain) {
  const struct {
    const char* Name;
    TComPtr<IMoniker> Moniker;
    CLSID Clsid;
  } cases[] = {
      {"camera", MonikerOf(DefaultDevices()[0]), CLSID_PatternCamera},
      {"microphone", MonikerOf(DefaultDevices()[3]), CLSID_TestMicrophone},
      {"converter", ParseMoniker(kConverterDisplayName), CLSID_ColourConverter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Moniker);
    const std::wstring name = DisplayNameOf(c.Moniker.Get());
    // Saved as the platform saves device monikers: class, byte count, the name with its NUL.
    TComPtr<IStream> stream;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    TComPtr<IPersistStream> persist;
    ASSERT_EQ(c.Moniker.As(persist), S_OK);
    ASSERT_EQ(::OleSaveToStream(persist.Get(), stream.Get()), S_OK);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    std::vector<BYTE> bytes(size_t(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Read(bytes.data(), ULONG(bytes.size()), nullptr), S_OK);
    // Layout: a 16-byte class ID, a 4-byte length, then the UTF-16 name with its NUL. For the
    // converter, 198 bytes means (198 - 20) / 2 = 89 characters including the NUL.
    ASSERT_EQ(bytes.size(), 20 + (name.size() + 1) * 2);
    if (c.Clsid == CLSID_ColourConverter) {
      EXPECT_EQ(bytes.size(), 198u);  // as KivoApp's forms store it
    }
    EXPECT_EQ(std::memcmp(bytes.data(), &CLSID_CDeviceMoniker, 16), 0);
    // The length field counts bytes of the name including its NUL, not characters.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(bytes.data() + 16), int32_t((name.size() + 1) * 2));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 20)), name);

    // Loaded back in a fresh stream, it is the same moniker and binds the same driver.
    TComPtr<IStream> again;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, again.Put()), S_OK);
    // A fresh stream holding only the saved bytes, so loading cannot depend on the original
    // stream's state.
    ASSERT_EQ(again->Write(bytes.data(), ULONG(bytes.size()), nullptr), S_OK);
    ASSERT_EQ(again->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    TComPtr<IMoniker> loaded;
    ASSERT_EQ(::OleLoadFromStream(again.Get(), IID_IMoniker, loaded.PutVoid()), S_OK);
    EXPECT_EQ(DisplayNameOf(loaded.Get()), name);
    // Besides the same display name, the moniker's own IsEqual must accept the original.
    EXPECT_EQ(loaded->IsEqual(c.Moniker.Get()), S_OK);
    CLSID clsid{};
    auto filter = Bind(loaded.Get());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, c.Clsid);

    // KivoApp's stored filter keeps and restores the same bytes.
    TBaseFilter stored;
    // The app's stored filter must produce the same bytes as OleSaveToStream and be able to bind
    // from them.
    stored.SetMoniker(c.Moniker.Get());
    ASSERT_EQ(stored.DataLength(), bytes.size());
    EXPECT_EQ(std::memcmp(stored.Data(), bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(stored.BindFilter());
  }

  // A stored camera that is not plugged in parses, but does not bind; damaged bytes do not load.
  TComPtr<IMoniker> absent = ParseMoniker(MakeCamera(99, L"Absent").DisplayName());
  ASSERT_TRUE(absent);
  HRESULT hr = S_OK;
  EXPECT_FALSE(Bind(absent.Get(), &hr));
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  const BYTE damaged[] = {0x37, 0xD4, 0x15, 0x43, 0x8C, 0x5B, 0xD0, 0x11, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
                          0xCE, 0x86, 0x07, 0x00, 0x00, 0x00, 'a', 0};
  TComPtr<IStream> stream;
  ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  ASSERT_EQ(stream->Write(damaged, sizeof(damaged), nullptr), S_OK);
  LARGE_INTEGER zero{};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  TComPtr<IMoniker> none;
  // These bytes must fail to load; only failure is checked, not the code.
  EXPECT_TRUE(FAILED(::OleLoadFromStream(stream.Get(), IID_IMoniker, none.PutVoid())));
}

TEST_F(Devices, MicrophoneAnswersTheMixerCallsAndDeliversTheTone) {
  const TDeviceEntry& device = DefaultDevices()[3];  // the stereo mix, 1000 Hz
  TComPtr<IBaseFilter> mic = Bind(MonikerOf(device).Get());
  ASSERT_TRUE(mic);
  // Its input pins are the mixer lines, each with the mixer interface; line 1 records at first.
  std::vector<TComPtr<IAMAudioInputMixer>> lines;
  // Input pins are walked by index until FindPinOf returns none; each must be named "Line n",
  // counting from 1.
  for (int i = 0;; ++i) {
    TComPtr<IPin> pin = FindPinOf(mic.Get(), PINDIR_INPUT, i);
    if (!pin) break;
    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    // QueryPinInfo hands back a reference to the owning filter, which must be released.
    if (info.pFilter) info.pFilter->Release();
    EXPECT_EQ(std::wstring(info.achName), L"Line " + std::to_wstring(i + 1));
    lines.emplace_back();
    ASSERT_EQ(pin->QueryInterface(IID_IAMAudioInputMixer, lines.back().PutVoid()), S_OK);
  }
  ASSERT_EQ(lines.size(), 3u);
  auto enabled = [&] {
    std::vector<int> on;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Starts at -1 so that a get_Enable that writes nothing counts as enabled and shows in the
      // list.
      BOOL e = -1;
      EXPECT_EQ(lines[i]->get_Enable(&e), S_OK);
      if (e) on.push_back(int(i));
    }
    return on;
  };
  EXPECT_EQ(enabled(), std::vector<int>{0});
  // Enabling one line turns the previously enabled one off, so exactly one line is recorded at a
  // time.
  ASSERT_EQ(lines[1]->put_Enable(TRUE), S_OK);
  EXPECT_EQ(enabled(), std::vector<int>{1});
  double level = 0;
  EXPECT_EQ(lines[1]->put_MixLevel(0.5), S_OK);
  EXPECT_EQ(lines[1]->get_MixLevel(&level), S_OK);
  EXPECT_EQ(level, 0.5);
  // 0.5 is accepted but 1.5 is not, so levels above 1 are out of range.
  EXPECT_EQ(lines[1]->put_MixLevel(1.5), E_INVALIDARG);
  EXPECT_EQ(lines[1]->get_Treble(&level), E_NOTIMPL);

  // The recorder's rule (highest rate, then most channels) picks 48000 Hz stereo among its formats.
  TComPtr<IPin> out = FindPinOf(mic.Get(), PINDIR_OUTPUT);
  ASSERT_TRUE(out);
  TComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* best = nullptr;
  AM_MEDIA_TYPE* mt = nullptr;
  int count = 0;
  // Each type from Next is either kept as `best` or deleted, and the replaced `best` is deleted
  // too. For example, 44100 Hz stereo is replaced by 48000 Hz mono, which is replaced in turn by
  // 48000 Hz stereo.
  while (types->Next(1, &mt, nullptr) == S_OK) {
    ++count;
    ASSERT_EQ(mt->formattype, FORMAT_WaveFormatEx);
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    const auto* b = best ? reinterpret_cast<const WAVEFORMATEX*>(best->pbFormat) : nullptr;
    if (!b || wf->nSamplesPerSec > b->nSamplesPerSec ||
        (wf->nSamplesPerSec == b->nSamplesPerSec && wf->nChannels > b->nChannels)) {
      DeleteMediaType(best);
      best = mt;
    } else {
      DeleteMediaType(mt);
    }
  }
  EXPECT_EQ(count, 5);
  ASSERT_TRUE(best);
  const WAVEFORMATEX wf = *reinterpret_cast<const WAVEFORMATEX*>(best->pbFormat);
  EXPECT_EQ(wf.nSamplesPerSec, 48000u);
  EXPECT_EQ(wf.nChannels, 2);
  TComPtr<IAMStreamConfig> config;
  ASSERT_EQ(out.As(config), S_OK);
  // The chosen format is set before linking, so the connection uses 48000 Hz stereo.
  EXPECT_EQ(config->SetFormat(best), S_OK);
  DeleteMediaType(best);

  // Recorded through a grabber: line 2 plays 2000 Hz at half level, exactly as ToneSample says.
  struct TSink : TGrabberCallback, TRecordLog<std::pair<REFERENCE_TIME, std::vector<short>>> {
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* s) override {
      BYTE* p = nullptr;
      // `start` begins at -1, so a buffer without a time shows up as a mismatch against the
      // expected start.
      REFERENCE_TIME start = -1, stop;
      s->GetPointer(&p);
      s->GetTime(&start, &stop);
      const auto* v = reinterpret_cast<const short*>(p);
      Add({start, std::vector<short>(v, v + s->GetActualDataLength() / 2)});
      return S_OK;
    }
  } sink;
  TGraph graph(TGraph::DefaultClock);
  TComPtr<IBaseFilter> grabber, renderer;
  ASSERT_EQ(MakeGrabberAndRenderer(grabber, renderer, &sink), S_OK);
  TComPtr<ISampleGrabber> sg;
  ASSERT_EQ(grabber.As(sg), S_OK);
  AM_MEDIA_TYPE audio{};
  audio.majortype = MEDIATYPE_Audio;
  audio.subtype = MEDIASUBTYPE_PCM;
  // Restricting the grabber to PCM audio makes it refuse anything else the microphone might offer.
  ASSERT_EQ(sg->SetMediaType(&audio), S_OK);
  ASSERT_EQ(graph.Add(mic.Get(), L"Microphone"), S_OK);
  ASSERT_EQ(graph.Add(grabber.Get(), L"Grabber"), S_OK);
  ASSERT_EQ(graph.Add(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph.Link(mic.Get(), grabber.Get()), S_OK);
  ASSERT_EQ(graph.Link(grabber.Get(), renderer.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.Control->Run()));
  const bool came = sink.WaitFor(6, 10000);
  graph.Control->Stop();
  ASSERT_TRUE(came);
  long long expectedStart = 0;
  for (const auto& [start, samples] : sink.All()) {
    // Each buffer is 40 ms: 48000 / 25 = 1920 frames, times 2 channels, gives 3840 shorts.
    ASSERT_EQ(samples.size(), 48000u / 25 * 2);
    // expectedStart counts sample frames. Multiplying before dividing keeps the time exact: 1920
    // frames give 1920 × 10,000,000 / 48000 = 400000 units.
    EXPECT_EQ(start, expectedStart * 10000000 / 48000);  // buffers follow each other without a gap
    for (size_t i = 0; i < samples.size(); ++i)
      ASSERT_EQ(samples[i], ToneSample(2000, 48000, expectedStart + i / 2, 0.5)) << "sample " << i;
    expectedStart += 48000 / 25;
  }
}

TEST_F(Devices, CamerasComeAndGoAtRunTime) {
  // A window that hears of device changes, as KivoApp's main window does.
  int& changes = g_deviceChanges;
  // Reset because the counter is global and other tests may have changed it.
  changes = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DeviceChangeProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KivoDeviceChangeListener";
  ::RegisterClassW(&wc);
  TWindowOwner listener(::CreateWindowW(wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance,
                                        nullptr));
  ASSERT_TRUE(listener);

  const TDeviceEntry seventh = MakeCamera(7, L"Kivo Test Camera 7", L"RGB24 160x120");
  // Removing first makes the device count below start from a state without camera 7.
  RemoveDevice(seventh);  // left over by a run that did not finish
  const size_t before = Hardware(Enumerate(CLSID_VideoInputDeviceCategory)).size();
  TScopedDevice plugged(seventh);
  ASSERT_EQ(plugged.Result(), S_OK);
  // Plugging in must produce exactly one device-node change broadcast.
  EXPECT_EQ(changes, 1);
  const auto cameras = Hardware(Enumerate(CLSID_VideoInputDeviceCategory));
  ASSERT_EQ(cameras.size(), before + 1);
  // The new camera is listed after the existing ones.
  EXPECT_EQ(cameras.back().FriendlyName, seventh.FriendlyName);

  // It streams its own number at its own size...
  TGraph graph(TGraph::DefaultClock);
  TComPtr<IBaseFilter> camera = Bind(cameras.back().Moniker.Get());
  TFrameSink sink(160, 120);
  TComPtr<IBaseFilter> grabber, renderer;
  ASSERT_TRUE(camera);
  ASSERT_EQ(MakeGrabberAndRenderer(grabber, renderer, &sink), S_OK);
  ASSERT_EQ(graph.Add(camera.Get(), L"Camera"), S_OK);
  ASSERT_EQ(graph.Add(grabber.Get(), L"Grabber"), S_OK);
  ASSERT_EQ(graph.Add(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph.Link(camera.Get(), grabber.Get()), S_OK);
  ASSERT_EQ(graph.Link(grabber.Get(), renderer.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.Control->Run()));
  ASSERT_TRUE(sink.WaitFor(3, 10000));
  const TPatternReading first = sink.All().front().Reading;
  EXPECT_TRUE(first.Found) << first.Describe();
  // The pattern carries the camera's own number, showing the stream comes from camera 7 and not
  // from a default camera.
  EXPECT_EQ(first.Camera, 7);
  EXPECT_EQ(first.SourceWidth, 160);

  // ...until it is pulled out: the windows hear of it, the graph is told, the list no longer has it.
  EXPECT_EQ(plugged.Remove(), S_OK);
  // Unplugging produces the second broadcast.
  EXPECT_EQ(changes, 2);
  bool lost = false;
  // Polls for up to 100 × 50 ms, that is 5 seconds, and frees each event's parameters whether or
  // not it is the one awaited.
  for (int i = 0; i < 100 && !lost; ++i) {
    long code;
    LONG_PTR p1, p2;
    if (graph.Events->GetEvent(&code, &p1, &p2, 50) == S_OK) {
      lost = code == EC_DEVICE_LOST;
      graph.Events->FreeEventParams(code, p1, p2);
    }
  }
  EXPECT_TRUE(lost);
  graph.Control->Stop();
  EXPECT_EQ(Hardware(Enumerate(CLSID_VideoInputDeviceCategory)).size(), before);
  HRESULT hr = S_OK;
  // The moniker taken while the camera was plugged in no longer binds.
  EXPECT_FALSE(Bind(cameras.back().Moniker.Get(), &hr));
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  // The filter it left cannot start again.
  // (Wine's Run answers S_FALSE and runs the graph later; the failure shows in its state.)
  const HRESULT run = graph.Control->Run();
  OAFilterState state = -1;
  // Either Run fails at once, or it returns and the failure appears when waiting up to 2000 ms for
  // the state.
  EXPECT_TRUE(FAILED(run) || FAILED(graph.Control->GetState(2000, &state))) << Hex(run);
  // The left-over filter also refuses Pause directly, outside the graph.
  EXPECT_EQ(camera->Pause(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  graph.Control->Stop();
}

TEST_F(Devices, ACameraUnpluggedWhenBoundIsMadeButItsGraphCannotRun) {
  TDeviceEntry eighth = MakeCamera(8, L"Kivo Test Camera 8", L"RGB24 160x120");
  // Makes the device vanish as soon as it is bound, so binding itself is what unplugs it.
  eighth.UnplugWhenBound = true;
  RemoveDevice(eighth);  // left over by a run that did not finish
  TScopedDevice plugged(eighth, false);
  ASSERT_EQ(plugged.Result(), S_OK);
  // The flag must survive in the installed entry, not only in the local copy.
  const std::optional<TDeviceEntry> listed = FindDevice(eighth.DisplayName());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->UnplugWhenBound);

  // bound: the filter is made and the device is gone from then on
  TComPtr<IMoniker> moniker = ParseMoniker(eighth.DisplayName());
  ASSERT_TRUE(moniker);
  TComPtr<IBaseFilter> camera = Bind(moniker.Get());
  ASSERT_TRUE(camera);
  // After one bind the device is no longer found, and a second bind fails with
  // ERROR_DEVICE_NOT_CONNECTED.
  EXPECT_FALSE(FindDevice(eighth.DisplayName()));
  HRESULT hr = S_OK;
  EXPECT_FALSE(Bind(moniker.Get(), &hr));
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));

  // its graph connects, and does not run
  TGraph graph(TGraph::DefaultClock);
  TFrameSink sink(160, 120);
  TComPtr<IBaseFilter> grabber, renderer;
  ASSERT_EQ(MakeGrabberAndRenderer(grabber, renderer, &sink), S_OK);
  ASSERT_EQ(graph.Add(camera.Get(), L"Camera"), S_OK);
  ASSERT_EQ(graph.Add(grabber.Get(), L"Grabber"), S_OK);
  ASSERT_EQ(graph.Add(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph.Link(camera.Get(), grabber.Get()), S_OK);
  ASSERT_EQ(graph.Link(grabber.Get(), renderer.Get()), S_OK);
  // Connecting needs only the filter that was already made, so linking succeeds, but starting
  // needs the device.
  const HRESULT run = graph.Control->Run();
  OAFilterState state = -1;
  EXPECT_TRUE(FAILED(run) || FAILED(graph.Control->GetState(2000, &state))) << Hex(run);
  EXPECT_EQ(camera->Pause(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  graph.Control->Stop();
  // No sample may reach the grabber from a graph that never ran.
  EXPECT_EQ(sink.Count(), 0u);
}
