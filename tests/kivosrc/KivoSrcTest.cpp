// KivoSrc's filter and pin, loaded from kivosrc.ax into this process as COM would load it: the
// interfaces capture programs ask for, the one offered type, and streaming into Wine's grabber.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "GraphSupport.h"
#include "GuiTestUtil.h"
#include "KVFilterId.h"
#include "KVProcs.h"
#include "KVSection.h"
#include "KivoSrcCommon.h"
#include "SysUtils.h"
#include "TestFilters.h"
#include "TestSupport.h"

using namespace kivo;
using namespace kivo::test;

namespace {

const GUID kPinSet = {0x9b00f101, 0x1567, 0x11d1, {0xb3, 0xf1, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};
const GUID kCaptureCategory = {0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};

// Samples counted from 0 in steps of `intervals` frame intervals, without a picture in them.
void ExpectUnfilledTimes(const std::vector<TSeenSample>& seen, int intervals) {
  REFERENCE_TIME next = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i].HasTime) << "sample " << i;
    EXPECT_EQ(seen[i].Start, next) << "sample " << i;
    EXPECT_EQ(seen[i].Stop, next + intervals * 400000) << "sample " << i;
    EXPECT_LT(seen[i].Frame, 0);
    next = seen[i].Stop;
  }
}

class KivoSrc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Ax.Load(ModuleDir() + L"kivosrc.ax"));
    ASSERT_TRUE(Ax.GetClassObject && Ax.CanUnloadNow);
    ASSERT_EQ(Ax.GetClassObject(kKivoSrcClsid, IID_IClassFactory, Factory.PutVoid()), S_OK);
    ASSERT_EQ(Factory->CreateInstance(nullptr, IID_IBaseFilter, Filter.PutVoid()), S_OK);
    Pin = FindPinOf(Filter.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(Pin);
  }
  void TearDown() override {
    Pin.Reset();
    Filter.Reset();
    Factory.Reset();
    if (Ax.CanUnloadNow) {
      EXPECT_EQ(Ax.CanUnloadNow(), S_OK) << "every object of the plug-in is gone";
    }
  }
  TComPtr<IAMStreamConfig> Config() {
    TComPtr<IAMStreamConfig> c;
    Pin->QueryInterface(IID_IAMStreamConfig, c.PutVoid());
    return c;
  }
  static void ExpectOfferedType(const AM_MEDIA_TYPE& mt) {
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 230400u);
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(vih->AvgTimePerFrame, 400000);
    EXPECT_EQ(vih->bmiHeader.biWidth, 320);
    EXPECT_EQ(vih->bmiHeader.biHeight, 240);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih->bmiHeader.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 230400u);
    EXPECT_TRUE(::IsRectEmpty(&vih->rcSource) && ::IsRectEmpty(&vih->rcTarget));
  }
  static void Free(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    ::CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    ::CoTaskMemFree(mt);
  }

  TComInit Com;
  TPluginModule Ax;
  TComPtr<IClassFactory> Factory;
  TComPtr<IBaseFilter> Filter;
  TComPtr<IPin> Pin;
};

TEST_F(KivoSrc, StreamConfigAnswersFromFilterAndPin) {
  TComPtr<IAMStreamConfig> fromPin = Config(), fromFilter;
  ASSERT_TRUE(fromPin);
  ASSERT_EQ(Filter->QueryInterface(IID_IAMStreamConfig, fromFilter.PutVoid()), S_OK);
  EXPECT_EQ(fromFilter.Get(), fromPin.Get()) << "the filter hands out its pin's interface";

  int count = 0, size = 0;
  EXPECT_EQ(fromFilter->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, 128);
  for (int index : {0, 1, 7, 100000}) {
    SCOPED_TRACE(index);
    AM_MEDIA_TYPE* mt = nullptr;
    BYTE caps[128];
    std::memset(caps, 0xCD, sizeof(caps));
    ASSERT_EQ(fromPin->GetStreamCaps(index, &mt, caps), S_OK);
    ASSERT_TRUE(mt);
    ExpectOfferedType(*mt);
    Free(mt);
    // The one size as input, cropping and output, with steps that lead out of it; 25 to 15
    // frames a second and the bit rates of the RGB24 stream at those rates; nothing else.
    VIDEO_STREAM_CONFIG_CAPS expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.guid = FORMAT_VideoInfo;
    expected.InputSize = expected.MinCroppingSize = expected.MaxCroppingSize = SIZE{320, 240};
    expected.MinOutputSize = expected.MaxOutputSize = SIZE{320, 240};
    expected.CropGranularityX = expected.OutputGranularityX = 320;
    expected.CropGranularityY = expected.OutputGranularityY = 240;
    expected.CropAlignX = expected.CropAlignY = 1;
    expected.MinFrameInterval = 400000;
    expected.MaxFrameInterval = 666666;
    expected.MinBitsPerSecond = 230400 * 8 * 15;
    expected.MaxBitsPerSecond = 230400 * 8 * 25;
    EXPECT_EQ(std::memcmp(caps, &expected, sizeof(caps)), 0);
  }
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(fromPin->GetFormat(&mt), S_OK);
  ExpectOfferedType(*mt);

  // SetFormat: the offered type is taken, any other refused, null refused; the offer never changes.
  EXPECT_EQ(fromPin->SetFormat(nullptr), E_POINTER);
  EXPECT_EQ(fromPin->SetFormat(mt), S_OK);
  reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = 333333;
  EXPECT_EQ(fromPin->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
  Free(mt);
  TComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(Pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  ExpectOfferedType(*got[0]);
  Free(got[0]);
}

TEST_F(KivoSrc, PropertySetNamesTheCaptureCategory) {
  TComPtr<IKsPropertySet> props, fromFilter;
  ASSERT_EQ(Pin->QueryInterface(IID_IKsPropertySet, props.PutVoid()), S_OK);
  ASSERT_EQ(Filter->QueryInterface(IID_IKsPropertySet, fromFilter.PutVoid()), S_OK);
  EXPECT_EQ(fromFilter.Get(), props.Get());

  GUID category{};
  DWORD returned = 0;
  EXPECT_EQ(props->Get(kPinSet, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, &returned), S_OK);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(category, kCaptureCategory);
  BYTE small[15] = {};
  returned = 0;
  EXPECT_EQ(props->Get(kPinSet, AMPROPERTY_PIN_CATEGORY, nullptr, 0, small, 15, &returned), E_UNEXPECTED);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(props->Get(kCaptureCategory, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, &returned),
            E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(props->Get(kPinSet, 1, nullptr, 0, &category, 16, &returned), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(props->Set(kPinSet, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16), E_NOTIMPL);
  DWORD support = 99;
  EXPECT_EQ(props->QuerySupported(kPinSet, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  EXPECT_EQ(support, 0u);
}

TEST_F(KivoSrc, PinIdsAndLookups) {
  LPWSTR id = nullptr;
  ASSERT_EQ(Pin->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"1");
  ::CoTaskMemFree(id);
  PIN_INFO info{};
  ASSERT_EQ(Pin->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Out");
  info.pFilter->Release();
  TComPtr<IPin> found;
  EXPECT_EQ(Filter->FindPin(L"1", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), Pin.Get());
  EXPECT_EQ(Filter->FindPin(L"0", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(Filter->FindPin(L"2", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(Filter->FindPin(L"Out", found.Put()), S_OK);
  CLSID clsid{};
  TComPtr<IPersist> persist;
  ASSERT_EQ(Filter->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kKivoSrcClsid);
  TComPtr<IQualityControl> qc;
  ASSERT_EQ(Pin->QueryInterface(IID_IQualityControl, qc.PutVoid()), S_OK);
  EXPECT_EQ(qc->Notify(Filter.Get(), Quality{Famine, 500, 0, 0}), E_FAIL);
}

// Every way a proposed type can differ from the offered one.
struct TTypeChange {
  const char* Name;
  void (*Apply)(AM_MEDIA_TYPE& mt);
};

class KivoSrcTypes : public KivoSrc, public ::testing::WithParamInterface<TTypeChange> {};

TEST_P(KivoSrcTypes, OnlyTheByteIdenticalTypeIsAccepted) {
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(Config()->GetFormat(&mt), S_OK);
  EXPECT_EQ(Pin->QueryAccept(mt), S_OK);
  GetParam().Apply(*mt);
  EXPECT_EQ(Pin->QueryAccept(mt), S_FALSE);

  // Connecting to Wine's grabber with that type is refused the same way.
  TComPtr<IBaseFilter> grabber;
  ASSERT_EQ(MakeGrabber(grabber, nullptr), S_OK);
  TGraph g(TGraph::DefaultClock);
  ASSERT_EQ(g.Add(Filter.Get(), L"src"), S_OK);
  ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
  TComPtr<IPin> in = FindPinOf(grabber.Get(), PINDIR_INPUT);
  EXPECT_EQ(Hex(g.Graph->ConnectDirect(Pin.Get(), in.Get(), mt)), Hex(VFW_E_TYPE_NOT_ACCEPTED));
  TComPtr<IPin> peer;
  EXPECT_EQ(Pin->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  Free(mt);
  ASSERT_EQ(Config()->GetFormat(&mt), S_OK);
  EXPECT_EQ(g.Graph->ConnectDirect(Pin.Get(), in.Get(), mt), S_OK);
  Free(mt);
}

VIDEOINFOHEADER& Vih(AM_MEDIA_TYPE& mt) { return *reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat); }

// The graph's default clock, set and handed to the sink that times the samples by it.
void TimeByGraphClock(TGraph& g, TClockSink& sink) {
  ASSERT_EQ(g.Graph->SetDefaultSyncSource(), S_OK);
  TComPtr<IMediaFilter> mf;
  ASSERT_EQ(g.Graph.As(mf), S_OK);
  TComPtr<IReferenceClock> clock;
  ASSERT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  ASSERT_TRUE(clock);
  sink.Watch(clock.Get());
}

INSTANTIATE_TEST_SUITE_P(
    KivoSrc, KivoSrcTypes,
    ::testing::Values(TTypeChange{"FrameTime", [](AM_MEDIA_TYPE& mt) { Vih(mt).AvgTimePerFrame = 333333; }},
                      TTypeChange{"SourceRect", [](AM_MEDIA_TYPE& mt) { Vih(mt).rcSource = RECT{0, 0, 320, 240}; }},
                      TTypeChange{"ImageSize", [](AM_MEDIA_TYPE& mt) { Vih(mt).bmiHeader.biSizeImage = 230401; }},
                      TTypeChange{"TopDown", [](AM_MEDIA_TYPE& mt) { Vih(mt).bmiHeader.biHeight = -240; }},
                      TTypeChange{"Subtype", [](AM_MEDIA_TYPE& mt) { mt.subtype = MEDIASUBTYPE_RGB32; }},
                      TTypeChange{"FormatType", [](AM_MEDIA_TYPE& mt) { mt.formattype = FORMAT_VideoInfo2; }}),
    [](const ::testing::TestParamInfo<TTypeChange>& info) { return std::string(info.param.Name); });

// The rates the capabilities offer (15 to 25 frames a second) are the rates SetFormat takes, before
// the pin is connected, and an interval that rounds to one of them is taken as that rate (666,667 is
// 15 frames a second as a client that rounds works it out): the connected type says the rate and the
// stamps step by its interval, at that many samples a second of the graph's clock. A rate outside
// the range is refused and changes nothing.
void OfferFrame(int frame);

struct TRateCase {
  const char* Name;
  REFERENCE_TIME Interval;
  REFERENCE_TIME Taken;  // 0: refused
};

class KivoSrcRates : public KivoSrc, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(KivoSrcRates, SetFormatTakesTheOfferedRatesAndDeliversThem) {
  const TRateCase& rate = GetParam();
  ASSERT_NO_FATAL_FAILURE(OfferFrame(4));
  int count = 0, size = 0;
  ASSERT_EQ(Config()->GetNumberOfCapabilities(&count, &size), S_OK);
  ASSERT_EQ(size, int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(Config()->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  if (rate.Taken) {
    EXPECT_TRUE(rate.Taken >= caps.MinFrameInterval && rate.Taken <= caps.MaxFrameInterval)
        << "the capabilities offer the rate";
  }
  Vih(*mt).AvgTimePerFrame = rate.Interval;
  EXPECT_EQ(Hex(Config()->SetFormat(mt)), Hex(rate.Taken ? S_OK : VFW_E_INVALIDMEDIATYPE));
  Free(mt);
  const REFERENCE_TIME interval = rate.Taken ? rate.Taken : 400000;
  ASSERT_EQ(Config()->GetFormat(&mt), S_OK);
  EXPECT_EQ(Vih(*mt).AvgTimePerFrame, interval) << "GetFormat";
  Free(mt);

  TClockSink sink;
  TComPtr<IBaseFilter> grabber;
  ASSERT_EQ(MakeGrabber(grabber, &sink), S_OK);
  TGraph g(TGraph::DefaultClock);
  ASSERT_EQ(g.Add(Filter.Get(), L"src"), S_OK);
  ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
  ASSERT_EQ(g.Link(Filter.Get(), grabber.Get()), S_OK);
  ASSERT_NO_FATAL_FAILURE(TimeByGraphClock(g, sink));
  TBCMediaType connected;
  ASSERT_EQ(Pin->ConnectionMediaType(&connected.Type), S_OK);
  EXPECT_EQ(Vih(connected.Type).AvgTimePerFrame, interval) << "the connected type";
  ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
  ::Sleep(3000);
  EXPECT_EQ(g.Control->Stop(), S_OK);
  const std::vector<TTimedSample> seen = sink.All();
  ASSERT_GE(seen.size(), 20u);
  EXPECT_EQ(CheckStamps(seen, interval, std::nullopt), "");
  const TPace pace = MeasurePace(seen, 0, 5000000);
  EXPECT_NEAR(pace.Rate, 1e7 / double(interval), 1.5)
      << seen.size() << " samples, " << pace.CountedRate << " a second between the first and the last";
}

INSTANTIATE_TEST_SUITE_P(
    KivoSrc, KivoSrcRates,
    ::testing::Values(TRateCase{"Fifteen", 666666, 666666}, TRateCase{"FifteenRoundedUp", 666667, 666666},
                      TRateCase{"Twenty", 500000, 500000}, TRateCase{"TwentyFive", 400000, 400000},
                      TRateCase{"TwentyFiveRoundedDown", 399995, 400000}, TRateCase{"JustFasterRefused", 399990, 0},
                      TRateCase{"JustSlowerRefused", 666700, 0}, TRateCase{"ThirtyRefused", 333333, 0},
                      TRateCase{"TenRefused", 1000000, 0}, TRateCase{"ZeroRefused", 0, 0}),
    [](const ::testing::TestParamInfo<TRateCase>& info) { return std::string(info.param.Name); });

// SetFormat with another rate while the pin is connected, the graph stopped, with filters after it
// that pass the stream on (the test's passes: src -> pass -> pass -> grabber): every connection
// the stream passes holds the new type and the next run delivers the new rate. Where a filter on
// the way finds out only as it connects that it cannot take the type (the camera's peer, or one
// further down), SetFormat answers its refusal, every connection holds the type it had, and the
// next run delivers 25 frames a second as before. A peer that then refuses the old type as well
// leaves the camera unconnected, and SetFormat says so; the rate stays as it was. A filter that
// takes the new type but keeps the rate it had is found out by the check of both ends of each
// connection: SetFormat refuses, and every connection goes back to the old rate.
struct TReconnectCase {
  const char* Name;
  int Refusing;            // the pass that refuses, -1: none
  REFERENCE_TIME Refused;  // the interval it refuses (-1: any)
  HRESULT Want;
  int Keeping = -1;        // the pass that keeps 25 frames a second whatever it is given, -1: none
};

class KivoSrcReconnect : public KivoSrc, public ::testing::WithParamInterface<TReconnectCase> {};

TEST_P(KivoSrcReconnect, SetFormatWhileConnectedMakesEveryConnectionAnewOrNone) {
  const TReconnectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OfferFrame(4));
  TClockSink sink;
  TComPtr<IBaseFilter> grabber, passes[2];
  ASSERT_EQ(MakeGrabber(grabber, &sink), S_OK);
  TComPtr<IClassFactory> passFactory;
  ASSERT_EQ(DllGetClassObject(CLSID_TestPass, IID_IClassFactory, passFactory.PutVoid()), S_OK);
  for (auto& pass : passes) ASSERT_EQ(passFactory->CreateInstance(nullptr, IID_IBaseFilter, pass.PutVoid()), S_OK);
  auto passOf = [&](int i) { return static_cast<TTestPass*>(static_cast<TBCBaseFilter*>(passes[i].Get())); };
  TGraph g(TGraph::DefaultClock);
  ASSERT_EQ(g.Add(Filter.Get(), L"src"), S_OK);
  ASSERT_EQ(g.Add(passes[0].Get(), L"pass 1"), S_OK);
  ASSERT_EQ(g.Add(passes[1].Get(), L"pass 2"), S_OK);
  ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
  ASSERT_EQ(g.Link(Filter.Get(), passes[0].Get()), S_OK);
  ASSERT_EQ(g.Link(passes[0].Get(), passes[1].Get()), S_OK);
  ASSERT_EQ(g.Link(passes[1].Get(), grabber.Get()), S_OK);
  ASSERT_NO_FATAL_FAILURE(TimeByGraphClock(g, sink));
  const std::pair<TComPtr<IPin>, TComPtr<IPin>> links[] = {
      {Pin, FindPinOf(passes[0].Get(), PINDIR_INPUT)},
      {FindPinOf(passes[0].Get(), PINDIR_OUTPUT), FindPinOf(passes[1].Get(), PINDIR_INPUT)},
      {FindPinOf(passes[1].Get(), PINDIR_OUTPUT), FindPinOf(grabber.Get(), PINDIR_INPUT)}};
  // A run before, as a client previews before it chooses a rate.
  ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
  ASSERT_TRUE(sink.WaitFor(10, 10000));
  ASSERT_EQ(g.Control->Stop(), S_OK);
  sink.Clear();

  if (c.Refusing >= 0) passOf(c.Refusing)->Input.RefuseInterval = c.Refused;
  if (c.Keeping >= 0) passOf(c.Keeping)->Input.KeepInterval = 400000;
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(Config()->GetFormat(&mt), S_OK);
  Vih(*mt).AvgTimePerFrame = 666666;
  EXPECT_EQ(Hex(Config()->SetFormat(mt)), Hex(c.Want));
  Free(mt);
  const REFERENCE_TIME interval = c.Want == S_OK ? 666666 : 400000;
  ASSERT_EQ(Config()->GetFormat(&mt), S_OK);
  EXPECT_EQ(Vih(*mt).AvgTimePerFrame, interval) << "GetFormat";
  Free(mt);
  if (c.Want == VFW_E_NOT_CONNECTED) {
    TComPtr<IPin> to;
    EXPECT_EQ(Hex(Pin->ConnectedTo(to.Put())), Hex(VFW_E_NOT_CONNECTED));
    EXPECT_EQ(Hex(links[0].second->ConnectedTo(to.Put())), Hex(VFW_E_NOT_CONNECTED));
    // The client connects the camera again once its peer takes a type.
    passOf(c.Refusing)->Input.RefuseInterval = 0;
    ASSERT_EQ(g.Link(Filter.Get(), passes[0].Get()), S_OK);
  }
  for (std::size_t i = 0; i < std::size(links); ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    TComPtr<IPin> to;
    ASSERT_EQ(links[i].first->ConnectedTo(to.Put()), S_OK);
    EXPECT_EQ(to.Get(), links[i].second.Get());
    for (IPin* end : {links[i].first.Get(), links[i].second.Get()}) {
      TBCMediaType held;
      ASSERT_EQ(end->ConnectionMediaType(&held.Type), S_OK);
      EXPECT_EQ(Vih(held.Type).AvgTimePerFrame, interval);
    }
  }

  ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
  ::Sleep(3000);
  const REFERENCE_TIME origin = passOf(0)->RunStart();
  EXPECT_EQ(g.Control->Stop(), S_OK);
  const std::vector<TTimedSample> seen = sink.All();
  ASSERT_GE(seen.size(), 20u);
  EXPECT_EQ(seen.front().Start, 0);
  EXPECT_EQ(CheckStamps(seen, interval, origin), "");
  const TPace pace = MeasurePace(seen, origin, 5000000);
  EXPECT_NEAR(pace.Rate, 1e7 / double(interval), 0.05 * 1e7 / double(interval))
      << seen.size() << " samples, " << pace.CountedRate << " a second between the first and the last";
}

INSTANTIATE_TEST_SUITE_P(KivoSrc, KivoSrcReconnect,
                         ::testing::Values(TReconnectCase{"AllTakeIt", -1, 0, S_OK},
                                           TReconnectCase{"PeerRefuses", 0, 666666, VFW_E_TYPE_NOT_ACCEPTED},
                                           TReconnectCase{"FurtherDownRefuses", 1, 666666, VFW_E_TYPE_NOT_ACCEPTED},
                                           TReconnectCase{"PeerRefusesEveryType", 0, -1, VFW_E_NOT_CONNECTED},
                                           TReconnectCase{"PeerKeepsItsRate", -1, 0, VFW_E_TYPE_NOT_ACCEPTED, 0},
                                           TReconnectCase{"FurtherDownKeepsItsRate", -1, 0, VFW_E_TYPE_NOT_ACCEPTED,
                                                          1}),
                         [](const ::testing::TestParamInfo<TReconnectCase>& info) {
                           return std::string(info.param.Name);
                         });

// Every connection downstream of `filter`, as a walk from it finds them: "" when each output pin's
// peer names it back and both ends hold one type, a video type at `interval`; else the first that
// does not. `links` counts the connections.
std::string CheckDownstream(IBaseFilter* filter, REFERENCE_TIME interval, int& links, int depth = 0) {
  TComPtr<IEnumPins> pins;
  if (depth > 16 || FAILED(filter->EnumPins(pins.Put())) || !pins) return depth > 16 ? "too deep" : "no pins";
  for (TComPtr<IPin> pin; pins->Next(1, pin.Put(), nullptr) == S_OK;) {
    PIN_DIRECTION direction;
    TComPtr<IPin> peer, back;
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
    if (pin->ConnectedTo(peer.Put()) != S_OK) continue;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return "a peer without a filter";
    TComPtr<IBaseFilter> next = TComPtr<IBaseFilter>::Attach(info.pFilter);
    const std::string where = "the connection to " + WideToAnsi(info.achName, CP_UTF8) + " at depth " + std::to_string(depth);
    if (peer->ConnectedTo(back.Put()) != S_OK || back.Get() != pin.Get()) return where + ": its input is apart";
    TBCMediaType out, in;
    if (pin->ConnectionMediaType(&out.Type) != S_OK || peer->ConnectionMediaType(&in.Type) != S_OK)
      return where + ": no type";
    if (!TypesEqual(out.Type, in.Type)) return where + ": the ends hold different types";
    if (out.Type.formattype == FORMAT_VideoInfo && Vih(out.Type).AvgTimePerFrame != interval)
      return where + ": at " + std::to_string(Vih(out.Type).AvgTimePerFrame);
    ++links;
    const std::string further = CheckDownstream(next.Get(), interval, links, depth + 1);
    if (!further.empty()) return further;
  }
  return "";
}

// Busy for about `us` microseconds.
void SpinMicroseconds(int us) {
  const double until = NowMs() + us / 1000.0;
  while (NowMs() < until) {
  }
}

// One thread runs and stops a capture program's graph (the Capture Graph Builder's Smart Tee, with
// capture and preview each rendered through a grabber) while another sets the camera's rate, now
// 15 and now 25 frames a second, at a point of the run and stop that moves each round. SetFormat
// takes the rate, or refuses it (VFW_E_NOT_STOPPED) while the graph is not stopped: a Run that
// comes while the connections are made anew waits for them. Never is a connection left apart or
// at another rate: afterwards every connection from the camera on is whole, its two ends hold one
// type, at the camera's rate, and a last run delivers that rate's stamps.
TEST_F(KivoSrc, SetFormatBesideARunOnAnotherThreadLeavesEveryConnectionWholeAtTheCamerasRate) {
  ASSERT_NO_FATAL_FAILURE(OfferFrame(4));
  TGrabberSink capture(320, 240), preview(320, 240);
  TCaptureGraph g;
  ASSERT_EQ(g.Build(Filter.Get(), L"camera", &capture), "ok");
  TComPtr<IBaseFilter> grabber, null;
  ASSERT_EQ(MakeGrabberAndRenderer(grabber, null, &preview), S_OK);
  ASSERT_EQ(g.Graph->AddFilter(grabber.Get(), L"preview grabber"), S_OK);
  ASSERT_EQ(g.Graph->AddFilter(null.Get(), L"preview renderer"), S_OK);
  ASSERT_EQ(g.Render(), "ok");
  ASSERT_TRUE(SUCCEEDED(
      g.Builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, Filter.Get(), grabber.Get(), null.Get())));
  int links = 0;
  ASSERT_EQ(CheckDownstream(Filter.Get(), 400000, links), "");
  ASSERT_GE(links, 5) << "the camera, the tee's two outputs and the grabbers' outputs";
  const int wholeGraph = links;

  constexpr int kRounds = 400;
  int taken = 0, refused = 0;
  REFERENCE_TIME rate = 400000;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const REFERENCE_TIME asked = i % 2 ? 400000 : 666666;
    std::atomic<int> ready{0};
    auto gate = [&] {
      ++ready;
      while (ready.load() < 2) {
      }
    };
    HRESULT runHr = E_FAIL, stopHr = E_FAIL, setHr = E_FAIL;
    std::thread runner([&] {
      TComInit com;
      gate();
      runHr = g.Control->Run();
      stopHr = g.Control->Stop();
    });
    std::thread setter([&] {
      TComInit com;
      gate();
      SpinMicroseconds((i * 397) % 6000);
      AM_MEDIA_TYPE* mt = nullptr;
      if (FAILED(Config()->GetFormat(&mt))) return;
      Vih(*mt).AvgTimePerFrame = asked;
      setHr = Config()->SetFormat(mt);
      Free(mt);
    });
    runner.join();
    setter.join();
    ASSERT_TRUE(setHr == S_OK || setHr == VFW_E_NOT_STOPPED) << "SetFormat: " << Hex(setHr);
    ASSERT_TRUE(SUCCEEDED(runHr)) << "Run: " << Hex(runHr);
    ASSERT_EQ(Hex(stopHr), Hex(S_OK)) << "Stop";
    if (setHr == S_OK) {
      rate = asked;
      ++taken;
    } else {
      ++refused;
    }
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(Config()->GetFormat(&mt), S_OK);
    const REFERENCE_TIME cameras = Vih(*mt).AvgTimePerFrame;
    Free(mt);
    ASSERT_EQ(cameras, rate) << "the camera's rate";
    TComPtr<IPin> to;
    ASSERT_EQ(Hex(Pin->ConnectedTo(to.Put())), Hex(S_OK)) << "the camera's pin is apart";
    links = 0;
    ASSERT_EQ(CheckDownstream(Filter.Get(), rate, links), "");
    ASSERT_EQ(links, wholeGraph);
  }
  std::cout << "[ measured ] of " << kRounds << " rounds, SetFormat took the rate in " << taken << " and refused it in "
            << refused << std::endl;
  EXPECT_GT(taken, 0);

  capture.Clear();
  ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
  EXPECT_TRUE(capture.WaitFor(10, 20000)) << "the last run delivers";
  EXPECT_EQ(g.Control->Stop(), S_OK);
  for (const TSeenSample& s : capture.Samples())
    if (s.HasTime) {
      EXPECT_EQ(s.Stop - s.Start, rate);
      break;
    }
  g.Close();
}

// A filter after the camera that, as the camera's SetFormat connects it anew, asks the camera for
// another rate itself (SetFormat on the camera's pin on the same thread, from inside the camera's
// change, the graph locked): that call is refused (VFW_E_WRONG_STATE) and changes nothing, and the
// change under way takes its rate wholly. The SetFormat and the run after it work as before.
TEST_F(KivoSrc, SetFormatAskedByAFilterItsOwnChangeConnectsIsRefusedAndTheChangeEndsWhole) {
  ASSERT_NO_FATAL_FAILURE(OfferFrame(4));
  TClockSink sink;
  TComPtr<IBaseFilter> grabber, pass;
  ASSERT_EQ(MakeGrabber(grabber, &sink), S_OK);
  TComPtr<IClassFactory> passFactory;
  ASSERT_EQ(DllGetClassObject(CLSID_TestPass, IID_IClassFactory, passFactory.PutVoid()), S_OK);
  ASSERT_EQ(passFactory->CreateInstance(nullptr, IID_IBaseFilter, pass.PutVoid()), S_OK);
  TTestInputPin& input = static_cast<TTestPass*>(static_cast<TBCBaseFilter*>(pass.Get()))->Input;
  TGraph g(TGraph::DefaultClock);
  ASSERT_EQ(g.Add(Filter.Get(), L"src"), S_OK);
  ASSERT_EQ(g.Add(pass.Get(), L"pass"), S_OK);
  ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
  ASSERT_EQ(g.Link(Filter.Get(), pass.Get()), S_OK);
  ASSERT_EQ(g.Link(pass.Get(), grabber.Get()), S_OK);
  ASSERT_NO_FATAL_FAILURE(TimeByGraphClock(g, sink));
  auto setInterval = [&](REFERENCE_TIME interval) {
    AM_MEDIA_TYPE* mt = nullptr;
    HRESULT hr = Config()->GetFormat(&mt);
    if (FAILED(hr)) return hr;
    Vih(*mt).AvgTimePerFrame = interval;
    hr = Config()->SetFormat(mt);
    Free(mt);
    return hr;
  };
  // The filter asks once, as it is first offered a connection.
  bool offered = false;
  HRESULT asked = E_UNEXPECTED;
  input.OnOffered = [&](IPin*) {
    if (offered) return;
    offered = true;
    asked = setInterval(500000);
  };
  EXPECT_EQ(Hex(setInterval(666666)), Hex(S_OK)) << "the camera's change";
  input.OnOffered = nullptr;
  EXPECT_TRUE(offered) << "the camera's change offers the filter the new connection";
  EXPECT_EQ(Hex(asked), Hex(VFW_E_WRONG_STATE)) << "the filter's SetFormat from inside the camera's change";
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(Config()->GetFormat(&mt), S_OK);
  EXPECT_EQ(Vih(*mt).AvgTimePerFrame, 666666) << "GetFormat";
  Free(mt);
  int links = 0;
  EXPECT_EQ(CheckDownstream(Filter.Get(), 666666, links), "");
  EXPECT_EQ(links, 2);

  EXPECT_EQ(Hex(setInterval(500000)), Hex(S_OK)) << "a SetFormat after it";
  links = 0;
  EXPECT_EQ(CheckDownstream(Filter.Get(), 500000, links), "");
  EXPECT_EQ(links, 2);
  ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
  EXPECT_TRUE(sink.WaitFor(5, Slackened(10000)));
  EXPECT_EQ(g.Control->Stop(), S_OK);
  EXPECT_EQ(CheckStamps(sink.All(), 500000, std::nullopt), "");
}

// A program that changes its own graph locks it (IGraphConfig::Reconfigure) and, inside its
// callback, sets the camera's rate, while another of its threads sets another rate and so waits for
// the graph (kivosrc_client's reconfigure, the camera loaded from kivosrc.ax in a capture graph).
// Neither call may hang: the one inside takes its rate at once, the one beside once the program's
// change is done, and each takes it wholly, so that the camera and every connection after it end at
// the rate set beside. Each round starts from the rate the round before left.
TEST(KivoSrcInsideAProgramsGraphChange, SetFormatThereAndOneWaitingForTheGraphBothEndAndTakeTheirRates) {
  TChildProcess program(HelperPath(L"kivosrc_client"));
  ASSERT_EQ(program.Call("openfile noclock", 30000), "ok");
  struct TRound {
    REFERENCE_TIME Inside, Beside;
  };
  constexpr TRound kRounds[] = {{666666, 500000}, {400000, 666666}, {500000, 400000}};
  for (const TRound& round : kRounds) {
    const std::string beside = std::to_string(round.Beside);
    SCOPED_TRACE("inside " + std::to_string(round.Inside) + ", beside " + beside);
    ASSERT_EQ(program.Call("reconfigure " + std::to_string(round.Inside) + " " + beside, 40000),
              "inside=0x00000000 beside=0x00000000 reconfigure=0x00000000 rate=" + beside)
        << "inside: the program's SetFormat from inside its own Reconfigure callback; beside: its other thread's "
           "SetFormat, started there; reconfigure: the program's Reconfigure; stuck: not returned within "
        << Slackened(20000) / 1000 << " s";
    EXPECT_EQ(program.Call("types"), beside + " " + beside + " " + beside + " " + beside)
        << "the camera's pin, its peer (the Smart Tee), the grabber's input, the renderer's";
  }
  EXPECT_EQ(program.Call("close"), "ok");
}

// In a graph with no writer anywhere: unfilled samples about every 240 ms; Stop comes back quickly.
TEST_F(KivoSrc, WithoutWriterUnfilledSamplesComeAboutFourTimesASecond) {
  TGrabberSink sink(320, 240);
  TComPtr<IBaseFilter> grabber, null;
  ASSERT_EQ(MakeGrabberAndRenderer(grabber, null, &sink), S_OK);
  TGraph g(TGraph::DefaultClock);
  ASSERT_EQ(g.Add(Filter.Get(), L"src"), S_OK);
  ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
  ASSERT_EQ(g.Add(null.Get(), L"null"), S_OK);
  ASSERT_EQ(g.Graph->ConnectDirect(Pin.Get(), FindPinOf(grabber.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
  ASSERT_EQ(g.Link(grabber.Get(), null.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
  ::Sleep(2000);
  const double t0 = NowMs();
  EXPECT_EQ(g.Control->Stop(), S_OK);
  EXPECT_LT(NowMs() - t0, 1500) << "a stop waits for one sample at most";
  auto seen = sink.Samples();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_LE(seen.size(), 11u);
  // Each stands for the 240 ms of its wait and pause: six frame intervals, one after the other.
  ExpectUnfilledTimes(seen, 6);
  const double interval = (seen.back().Ms - seen.front().Ms) / double(seen.size() - 1);
  EXPECT_GT(interval, 180);
  EXPECT_LT(interval, 400);
}

// A frame in the section with its flag up, as KivoApp's writer leaves it: from then on every read
// copies it.
void OfferFrame(int frame) {
  THandleOwner mapping(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, kFrameSectionName));
  ASSERT_TRUE(mapping);
  TViewOwner view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  FillPattern(static_cast<BYTE*>(view.Get()) + kPixelAreaOffset, 320, 240, frame);
  THandleOwner newData(::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, kNewDataEventName));
  ASSERT_TRUE(newData);
  ::SetEvent(newData.Get());
}

// The pin copies into a sample only as many bytes as it holds, however large the frame.
TEST_F(KivoSrc, ASampleShorterThanTheFrameGetsOnlyWhatFits) {
  ASSERT_NO_FATAL_FAILURE(OfferFrame(6));

  // Downstream hands the pin samples of 1000 bytes, however large a buffer it asks for.
  constexpr long kShort = 1000;
  TComPtr<IClassFactory> passFactory;
  ASSERT_EQ(DllGetClassObject(CLSID_TestPass, IID_IClassFactory, passFactory.PutVoid()), S_OK);
  TComPtr<IBaseFilter> passFilter;
  ASSERT_EQ(passFactory->CreateInstance(nullptr, IID_IBaseFilter, passFilter.PutVoid()), S_OK);
  auto* pass = static_cast<TTestPass*>(static_cast<TBCBaseFilter*>(passFilter.Get()));
  auto* shortAllocator = new TShortSampleAllocator(kShort);
  pass->Input.ShortAllocator = TComPtr<TShortSampleAllocator>::Attach(shortAllocator);
  TGrabberSink sink(320, 240);
  TComPtr<IBaseFilter> grabber, null;
  ASSERT_EQ(MakeGrabberAndRenderer(grabber, null, &sink), S_OK);
  {
    TGraph g;
    ASSERT_EQ(g.Add(Filter.Get(), L"src"), S_OK);
    ASSERT_EQ(g.Add(passFilter.Get(), L"pass"), S_OK);
    ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
    ASSERT_EQ(g.Add(null.Get(), L"null"), S_OK);
    ASSERT_EQ(g.Link(Filter.Get(), passFilter.Get()), S_OK);
    ASSERT_EQ(g.Link(passFilter.Get(), grabber.Get()), S_OK);
    ASSERT_EQ(g.Link(grabber.Get(), null.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
    EXPECT_TRUE(sink.WaitFor(3, 5000));
    EXPECT_EQ(g.Control->Stop(), S_OK);
  }
  ASSERT_GE(shortAllocator->Filled.load(), 3);
  EXPECT_EQ(shortAllocator->GuardsBroken.load(), 0) << "nothing written past a sample";
  EXPECT_EQ(shortAllocator->LastLength.load(), kShort);
  const std::vector<BYTE> want = MakePattern(320, 240, 6), got = shortAllocator->LastData();
  ASSERT_EQ(got.size(), std::size_t(kShort));
  EXPECT_EQ(std::memcmp(got.data(), want.data(), kShort), 0) << "the frame's first bytes";
  pass->Input.ShortAllocator.Reset();
}

// The camera in a graph with the system clock, as a recorder that keeps sound beside the picture
// runs it: the grabber notes each sample's stamps against the graph's clock, and a filter on its own
// in the graph notes where the graph puts stream time 0 on it.
class KivoSrcClocked : public KivoSrc {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(KivoSrc::SetUp());
    ASSERT_NO_FATAL_FAILURE(OfferFrame(3));
    ASSERT_EQ(MakeGrabberAndRenderer(Grabber, Null, &Sink), S_OK);
    TComPtr<IClassFactory> passFactory;
    ASSERT_EQ(DllGetClassObject(CLSID_TestPass, IID_IClassFactory, passFactory.PutVoid()), S_OK);
    TComPtr<IBaseFilter> probe;
    ASSERT_EQ(passFactory->CreateInstance(nullptr, IID_IBaseFilter, probe.PutVoid()), S_OK);
    Probe = static_cast<TTestPass*>(static_cast<TBCBaseFilter*>(probe.Get()));
    G = std::make_unique<TGraph>(TGraph::DefaultClock);
    ASSERT_EQ(G->Add(probe.Get(), L"probe"), S_OK);
    ASSERT_EQ(G->Add(Filter.Get(), L"src"), S_OK);
    ASSERT_EQ(G->Add(Grabber.Get(), L"grabber"), S_OK);
    ASSERT_EQ(G->Link(Filter.Get(), Grabber.Get()), S_OK);
    if (Rendered()) {
      ASSERT_EQ(G->Add(Null.Get(), L"null"), S_OK);
      ASSERT_EQ(G->Link(Grabber.Get(), Null.Get()), S_OK);
    }
    ASSERT_NO_FATAL_FAILURE(TimeByGraphClock(*G, Sink));
  }
  void TearDown() override {
    G.reset();  // the graph lets the filter go
    KivoSrc::TearDown();
  }
  // A renderer after the grabber holds the pin back while the graph is paused; without one the
  // grabber takes every sample at once, as a multiplexer or a file writer does.
  virtual bool Rendered() const { return true; }
  // Runs the graph for `ms` and stops it; answers stream time 0 on the clock.
  REFERENCE_TIME RunFor(DWORD ms) {
    EXPECT_TRUE(SUCCEEDED(G->Control->Run()));
    ::Sleep(ms);
    const REFERENCE_TIME start = Probe->RunStart();
    EXPECT_EQ(G->Control->Stop(), S_OK);
    return start;
  }
  TClockSink Sink;
  TComPtr<IBaseFilter> Grabber, Null;
  std::unique_ptr<TGraph> G;
  TTestPass* Probe = nullptr;  // owned by the graph
};

class KivoSrcTimeLine : public KivoSrcClocked, public ::testing::WithParamInterface<bool> {};

// Over a stretch of running, idle and while threads of the test keep every processor busy, with the
// streaming thread held up once for longer than a second (the grabber's callback sleeps, as a busy
// machine may hold it): the stamps keep the camera's rules (one interval each, never back, a skip
// ahead only after the reader fell more than a second behind, and then to the interval due at its
// read, never ahead of the clock), and where the reader had caught up they keep with the graph's
// clock: 25 samples a second, the stamps where the graph's stream time stands, so a recording's
// picture stays with its sound. A machine held up for longer still keeps the rules; how fast a loaded
// machine delivers is the benchmark's figure (KivoSrcBench), not a rule.
TEST_P(KivoSrcTimeLine, StampsKeepUpWithTheGraphsClock) {
  constexpr std::size_t kHeldAt = 250;  // ten seconds in
  Sink.Stall = [](std::size_t i) {
    if (i == kHeldAt) ::Sleep(1500);
  };
  std::optional<TBusyMachine> busy;
  if (GetParam()) busy.emplace();
  const REFERENCE_TIME origin = RunFor(20000);
  busy.reset();
  const std::vector<TTimedSample> seen = Sink.All();
  ASSERT_GT(seen.size(), kHeldAt + 100);
  EXPECT_EQ(CheckStamps(seen, 400000, origin), "");
  EXPECT_GT(seen[kHeldAt + 1].Start, seen[kHeldAt].Stop) << "the reader skipped ahead after the hold-up";
  // The rate and the lag in the seconds the reader had caught up.
  const TPace pace = MeasurePace(seen, origin, 10000000);
  std::printf("%zu samples; caught up: %.3f a second, %.1f ms behind; %.2f a second between the first and the last\n",
              seen.size(), pace.Rate, pace.LagMs, pace.CountedRate);
  EXPECT_NEAR(pace.Rate, 25.0, 0.25) << seen.size() << " samples in " << pace.Bins << " seconds, " << pace.CountedRate
                                     << " a second between the first and the last";
  EXPECT_LT(std::abs(pace.LagMs), 80.0) << "the stamps lie this far behind stream time (ms)";
}

INSTANTIATE_TEST_SUITE_P(KivoSrc, KivoSrcTimeLine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "BusyMachine" : "IdleMachine");
                         });

// A streaming thread held up for seconds (the grabber's callback sleeps, as a stalled machine
// would hold it): afterwards the stamps meet the clock again within about a second, without a
// burst of the samples missed and without going back.
TEST_F(KivoSrcClocked, AStreamHeldUpForSecondsMeetsTheClockAgainWithoutABurst) {
  constexpr std::size_t kStallAt = 50;
  std::atomic<REFERENCE_TIME> resumed{0};
  Sink.Stall = [&](std::size_t i) {
    if (i != kStallAt) return;
    ::Sleep(4000);
    resumed = Sink.Now();
  };
  const REFERENCE_TIME origin = RunFor(9000);
  const std::vector<TTimedSample> seen = Sink.All();
  ASSERT_GT(seen.size(), kStallAt + 50);
  ASSERT_GT(resumed.load(), 0);
  std::size_t inTheSecondAfter = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i].HasTime) << "sample " << i;
    EXPECT_GE(seen[i].Start, seen[i - 1].Stop) << "sample " << i << " goes back";
    EXPECT_EQ(seen[i].Stop - seen[i].Start, 400000) << "sample " << i;
    if (i > kStallAt && seen[i].Clock < resumed + 10000000) ++inTheSecondAfter;
  }
  EXPECT_LE(inTheSecondAfter, 40u) << "a burst of the samples the stall missed";
  // A second after the stall the time line is back with the clock.
  const TTimeLine after = MeasureTimeLine(seen, origin, resumed - origin + 10000000);
  ASSERT_GE(after.Samples, 25u);
  EXPECT_LT(std::abs(after.EndLagMs), 80.0) << "the last stamp lies this far behind stream time (ms)";
  EXPECT_EQ(after.Steps, "");
}

// The graph paused for a while and run again: its stream time stood still meanwhile, and so does
// the camera's time line: the stamps go on where they stopped, one interval each, without a gap, a
// burst or a frozen picture, and keep with stream time after the restart.
TEST_F(KivoSrcClocked, AGraphPausedAndRunAgainGoesOnWhereItsStampsStopped) {
  ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
  ::Sleep(2000);
  ASSERT_TRUE(SUCCEEDED(G->Control->Pause()));
  ::Sleep(3000);
  ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
  ::Sleep(3000);
  const REFERENCE_TIME start = Probe->RunStart();
  EXPECT_EQ(G->Control->Stop(), S_OK);
  const std::vector<TTimedSample> seen = Sink.All();
  EXPECT_EQ(MeasureTimeLine(seen, start, -(REFERENCE_TIME(1) << 60)).Steps, "") << "over the whole run";
  // From about a second after the restart (stream time went on from about two seconds).
  const TTimeLine after = MeasureTimeLine(seen, start, 30000000);
  ASSERT_GE(after.Samples, 25u);
  EXPECT_NEAR(after.Rate, 25.0, 1.0);
  EXPECT_LT(std::abs(after.EndLagMs), 80.0) << "the last stamp lies this far behind stream time (ms)";
}

// The camera is a live source: paused, it delivers nothing (a recorder's multiplexer keeps taking
// samples while paused, so every one sent would be recorded), says so in its state, and once it runs
// again its stamps go on from the graph's stream time, as a microphone's do. Also when it is paused
// before its first run.
struct TPauseCase {
  const char* Name;
  DWORD RunFirstMs;  // 0: paused from stopped
};

class KivoSrcFileSink : public KivoSrcClocked {
 protected:
  bool Rendered() const override { return false; }
};

class KivoSrcPaused : public KivoSrcFileSink, public ::testing::WithParamInterface<TPauseCase> {};

TEST_P(KivoSrcPaused, DeliversNothingAndGoesOnFromStreamTime) {
  if (GetParam().RunFirstMs) {
    ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
    ::Sleep(GetParam().RunFirstMs);
  }
  ASSERT_TRUE(SUCCEEDED(G->Control->Pause()));
  const REFERENCE_TIME pausedAt = Sink.Now();
  const std::size_t before = Sink.Count();
  ::Sleep(3000);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(Hex(Filter->GetState(0, &state)), Hex(VFW_S_CANT_CUE)) << "a live source cannot cue while paused";
  EXPECT_EQ(state, State_Paused);
  const REFERENCE_TIME resumedAt = Sink.Now();
  const std::size_t whilePaused = Sink.Count() - before;
  ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
  ::Sleep(3000);
  const REFERENCE_TIME start = Probe->RunStart();
  EXPECT_EQ(G->Control->Stop(), S_OK);
  // One sample may have been on its way when the pause came.
  EXPECT_LE(whilePaused, GetParam().RunFirstMs ? 1u : 0u) << "samples delivered in 3 s of pause";
  const std::vector<TTimedSample> seen = Sink.All();
  std::size_t inPause = 0;
  for (const TTimedSample& s : seen)
    if (s.Clock > pausedAt + 1000000 && s.Clock < resumedAt) ++inPause;
  EXPECT_EQ(inPause, 0u) << "samples that came from 100 ms into the pause on";
  EXPECT_EQ(MeasureTimeLine(seen, start, -(REFERENCE_TIME(1) << 60)).Steps, "") << "over the whole run";
  // From about a second after the restart: the stamps where the graph's stream time stands.
  const TTimeLine after = MeasureTimeLine(seen, start, resumedAt - start + 10000000);
  ASSERT_GE(after.Samples, 25u);
  EXPECT_NEAR(after.Rate, 25.0, 1.0);
  EXPECT_LT(std::abs(after.EndLagMs), 80.0) << "the last stamp lies this far behind stream time (ms)";
}

INSTANTIATE_TEST_SUITE_P(KivoSrc, KivoSrcPaused,
                         ::testing::Values(TPauseCase{"AfterRunning", 2000}, TPauseCase{"BeforeItsFirstRun", 0}),
                         [](const ::testing::TestParamInfo<TPauseCase>& info) { return std::string(info.param.Name); });

// A client runs the camera again from a start that sets its stream time back by seconds (as after
// the graph's position was reset), while downstream takes every sample at once: the reads go on at
// once and at the clock's pace, without a wait for the old time line to come due, without a burst
// of reads ahead of the clock, and their stamps never go back.
TEST_F(KivoSrcFileSink, AStreamTimeSetBackMovesTheScheduleWithoutAWaitOrABurst) {
  TComPtr<IMediaFilter> mf;
  ASSERT_EQ(G->Graph.As(mf), S_OK);
  TComPtr<IReferenceClock> clock;
  ASSERT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
  ::Sleep(4000);
  ASSERT_EQ(Filter->Pause(), S_OK);
  const std::size_t before = Sink.Count();
  REFERENCE_TIME now = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&now)));
  ASSERT_EQ(Filter->Run(now), S_OK);  // stream time 0 again: the reader is four seconds ahead
  ::Sleep(3000);
  EXPECT_EQ(G->Control->Stop(), S_OK);
  const std::vector<TTimedSample> seen = Sink.All();
  ASSERT_GT(seen.size(), before + 25);
  EXPECT_EQ(MeasureTimeLine(seen, 0, -(REFERENCE_TIME(1) << 60)).Steps, "") << "over the whole run";
  const REFERENCE_TIME firstAfter = seen[before].Clock - now;
  EXPECT_LT(firstAfter, 20000000) << "the first read after the restart waited (100 ns) for the old time line";
  std::size_t inFirstSecond = 0;
  for (std::size_t i = before; i < seen.size(); ++i)
    if (seen[i].Clock < seen[before].Clock + 10000000) ++inFirstSecond;
  EXPECT_LE(inFirstSecond, 40u) << "reads in the first second after the restart: a burst ahead of the clock";
  const TTimeLine after = MeasureTimeLine(seen, now, 10000000);
  EXPECT_NEAR(after.Rate, 25.0, 1.5);
}

// KivoApp's writer writes frame n a few milliseconds before or after read n is due (stream time n
// frame intervals), now early, now late, as a camera's frames come under load: a frame written
// before its read is due leaves at once, before its time, and one written a little late is taken
// by the next read, so that after at most one repeat every sample carries the next frame, none
// repeated and none skipped, with the stamps on the schedule.
TEST_F(KivoSrcFileSink, AFrameWrittenBeforeItsReadIsDueLeavesAtOnceAndAroundItNoneIsRepeatedOrSkipped) {
  TComPtr<IMediaFilter> mf;
  ASSERT_EQ(G->Graph.As(mf), S_OK);
  TComPtr<IReferenceClock> clock;
  ASSERT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  InitFrameWriter();
  std::atomic<bool> writing{true};
  std::atomic<REFERENCE_TIME> origin{0};
  std::thread writer([&] {
    std::vector<BYTE> frame(230400);
    auto now = [&] {
      REFERENCE_TIME t = 0;
      clock->GetTime(&t);
      return t - origin.load();
    };
    while (writing && !origin.load()) ::Sleep(1);
    for (LONGLONG n = now() / 400000 + 2; writing && n < 255; ++n) {
      const REFERENCE_TIME at = n * 400000 + (n % 2 ? 50000 : -50000);  // 5 ms late, 5 ms early
      while (writing && now() < at) ::Sleep(1);
      FillPattern(frame.data(), 320, 240, int(n));
      WriteFrame(frame.data(), static_cast<std::int32_t>(frame.size()), true);
    }
  });
  ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
  for (int i = 0; i < 200 && !Probe->RunStart(); ++i) ::Sleep(10);
  origin = Probe->RunStart();
  ::Sleep(5000);
  EXPECT_EQ(G->Control->Stop(), S_OK);
  writing = false;
  writer.join();
  DoneFrameWriter();
  const std::vector<TTimedSample> all = Sink.All();
  std::vector<TTimedSample> seen;
  for (const TTimedSample& s : all)
    if (s.Clock - origin > 10000000 && s.Frame >= 0) seen.push_back(s);  // from a second in
  ASSERT_GE(seen.size(), 75u);
  EXPECT_EQ(MeasureTimeLine(seen, origin, 0).Steps, "");
  std::size_t repeated = 0, skipped = 0, beforeTheirTime = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].Frame == seen[i - 1].Frame) ++repeated;
    if (seen[i].Frame > seen[i - 1].Frame + 1) ++skipped;
  }
  for (const TTimedSample& s : seen)
    if (s.Clock - origin < s.Start) ++beforeTheirTime;
  EXPECT_LE(repeated + skipped, seen.size() / 20) << repeated << " repeated and " << skipped << " skipped of "
                                                  << seen.size() << " samples";
  // A frame written 5 ms before its read was due left before stream time reached its stamp.
  EXPECT_GE(beforeTheirTime, seen.size() / 3) << "samples that left before their time, of " << seen.size();
}

// Reads that get no new frame (another party holds the section's lock) send the last frame read,
// never the older picture a recycled buffer still holds: with KivoApp's writer writing numbered
// frames on a thread of its own, the pictures a capture program's grabber sees never step back.
TEST_F(KivoSrc, AReadWithoutAccessSendsTheLastFrameReadNeverAnOlderOne) {
  InitFrameWriter();
  std::atomic<bool> writing{true};
  std::atomic<int> written{0};
  std::thread writer([&] {
    std::vector<BYTE> frame(230400);
    for (int n = 1; writing && n < 250; ++n) {
      FillPattern(frame.data(), 320, 240, n);
      if (WriteFrame(frame.data(), static_cast<std::int32_t>(frame.size()), true) > 0) written = n;
      ::Sleep(40);
    }
  });
  TGrabberSink sink(320, 240);
  TComPtr<IBaseFilter> grabber, passFilter;
  ASSERT_EQ(MakeGrabber(grabber, &sink), S_OK);
  // Downstream keeps each sample until the next one comes, as a queue does, so that the pin's
  // buffers take turns.
  TComPtr<IClassFactory> passFactory;
  ASSERT_EQ(DllGetClassObject(CLSID_TestPass, IID_IClassFactory, passFactory.PutVoid()), S_OK);
  ASSERT_EQ(passFactory->CreateInstance(nullptr, IID_IBaseFilter, passFilter.PutVoid()), S_OK);
  static_cast<TTestPass*>(static_cast<TBCBaseFilter*>(passFilter.Get()))->Input.HoldLast = true;
  std::size_t held = 0, heldFrom = 0;
  {
    TGraph g;  // the schedule on the performance counter
    ASSERT_EQ(g.Add(Filter.Get(), L"src"), S_OK);
    ASSERT_EQ(g.Add(passFilter.Get(), L"queue"), S_OK);
    ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
    ASSERT_EQ(g.Link(Filter.Get(), passFilter.Get()), S_OK);
    ASSERT_EQ(g.Link(passFilter.Get(), grabber.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
    ASSERT_TRUE(sink.WaitFor(30, 10000));
    // The lock held by hand for a second and a half: each read meanwhile gets no access.
    THandleOwner access(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName));
    ASSERT_TRUE(access);
    ASSERT_EQ(::WaitForSingleObject(access.Get(), 2000), WAIT_OBJECT_0);
    heldFrom = sink.Count();
    ::Sleep(1500);
    held = sink.Count() - heldFrom;
    ::SetEvent(access.Get());
    ::Sleep(1500);
    EXPECT_EQ(g.Control->Stop(), S_OK);
  }
  writing = false;
  writer.join();
  DoneFrameWriter();
  const std::vector<TSeenSample> seen = sink.Samples();
  EXPECT_GE(held, 3u) << "samples sent while the lock was held";
  ASSERT_GT(seen.size(), heldFrom + held + 10);
  int last = -1;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].Frame < 0) {
      EXPECT_EQ(last, -1) << "sample " << i << " has no picture after frame " << last;
      continue;
    }
    EXPECT_GE(seen[i].Frame, last) << "sample " << i << " steps back to an older picture";
    last = seen[i].Frame;
  }
  EXPECT_GT(last, seen[heldFrom].Frame) << "new frames came again after the lock was given back";
}

// Without its access event (the name belongs to another kind of object) the camera still comes up
// after its message; it delivers unfilled samples at the pace of a timed-out wait, not as fast as
// downstream takes them, and lets go of the section with its last reference.
TEST(KivoSrcWithoutAccessEvent, SamplesKeepThePaceAndTheSectionGoesWithTheFilter) {
  TComInit com;
  THandleOwner squatter(::CreateMutexA(nullptr, FALSE, kAccessEventName));
  ASSERT_TRUE(squatter);
  TPluginModule ax;
  ASSERT_TRUE(ax.Load(ModuleDir() + L"kivosrc.ax"));
  TGrabberSink sink(320, 240);
  {
    TComPtr<IClassFactory> factory;
    ASSERT_EQ(ax.GetClassObject(kKivoSrcClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    TComPtr<IBaseFilter> filter;
    {
      TBoxCloser closer(10000);
      ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
      closer.Join();
      EXPECT_TRUE(closer.Found());
      EXPECT_EQ(closer.Text().substr(0, 10), L"access :6 ");
    }
    TComPtr<IBaseFilter> grabber, null;
    ASSERT_EQ(MakeGrabberAndRenderer(grabber, null, &sink), S_OK);
    TGraph g;  // no clock: a pin that does not pace itself would flood it
    ASSERT_EQ(g.Add(filter.Get(), L"src"), S_OK);
    ASSERT_EQ(g.Add(grabber.Get(), L"grabber"), S_OK);
    ASSERT_EQ(g.Add(null.Get(), L"null"), S_OK);
    ASSERT_EQ(g.Link(filter.Get(), grabber.Get()), S_OK);
    ASSERT_EQ(g.Link(grabber.Get(), null.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.Control->Run()));
    ::Sleep(2000);
    EXPECT_EQ(g.Control->Stop(), S_OK);
  }
  auto seen = sink.Samples();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_LE(seen.size(), 13u) << "about five a second";
  ExpectUnfilledTimes(seen, 5);  // 200 ms each, as a wait for the lock that timed out
  EXPECT_EQ(ax.CanUnloadNow(), S_OK);
  THandleOwner section(::OpenFileMappingA(FILE_MAP_READ, FALSE, kFrameSectionName));
  EXPECT_FALSE(section) << "the view and the mapping went with the pin";
}

}  // namespace

namespace {

// A new reader pin keeps a frame it finds in a section laid out as its own, so viewers opened later
// see what the others see; any other section it clears, and only while it holds the lock, so a copy
// in progress elsewhere never sees a half-cleared frame.
TEST(KivoSrcSection, NewReaderKeepsALaidOutFrameAndClearsOthersUnderTheLock) {
  TFrameSectionReader first(MakeOfferedVideoInfo());
  ASSERT_TRUE(first.HasView());
  THandleOwner mapping(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, kFrameSectionName));
  ASSERT_TRUE(mapping);
  TViewOwner view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  BYTE* base = static_cast<BYTE*>(view.Get());
  BYTE* pixels = base + kPixelAreaOffset;
  FillPattern(pixels, 320, 240, 9);
  std::vector<BYTE> layout(base, base + kPixelAreaOffset);
  {
    TFrameSectionReader same(MakeOfferedVideoInfo());
    EXPECT_EQ(CheckPattern(pixels, 320, 240, 9), "") << "the frame is kept";
    EXPECT_EQ(std::memcmp(base, layout.data(), layout.size()), 0) << "header and format as they were";
  }
  // Another program wrote another size into the format area: the next reader lays out afresh.
  auto* format = reinterpret_cast<VIDEOINFOHEADER*>(base + kFormatAreaOffset);
  format->bmiHeader.biWidth = 1259;

  THandleOwner access(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName));
  ASSERT_EQ(::WaitForSingleObject(access.Get(), 1000), WAIT_OBJECT_0);
  std::atomic<bool> built{false};
  std::unique_ptr<TFrameSectionReader> second;
  std::thread maker([&] {
    second = std::make_unique<TFrameSectionReader>(MakeOfferedVideoInfo());
    built = true;
  });
  ::Sleep(100);
  EXPECT_FALSE(built.load()) << "the new reader waits for the lock";
  EXPECT_EQ(CheckPattern(pixels, 320, 240, 9), "") << "nothing cleared while another party holds it";
  ::SetEvent(access.Get());
  maker.join();
  EXPECT_TRUE(AllZero(pixels, 230400)) << "cleared once it had the lock";
  EXPECT_EQ(std::memcmp(base, layout.data(), layout.size()), 0) << "laid out as a reader does";
  // It gave the lock back.
  EXPECT_EQ(::WaitForSingleObject(access.Get(), 1000), WAIT_OBJECT_0);
  ::SetEvent(access.Get());

  // A lock held for good by a party that left no record in the section (one gone without giving it
  // back) delays a new reader by its one wait for the layout, and the reader frees it all the same.
  ASSERT_EQ(::WaitForSingleObject(access.Get(), 1000), WAIT_OBJECT_0);
  const double t0 = NowMs();
  TFrameSectionReader third(MakeOfferedVideoInfo());
  EXPECT_LT(NowMs() - t0, 3 * kLayOutAccessWaitMs) << "held up for more than its wait";
  EXPECT_EQ(::WaitForSingleObject(access.Get(), 0), WAIT_OBJECT_0);
  ::SetEvent(access.Get());
}

}  // namespace

namespace {

// KivoApp's writer, in a process of its own, writes 25 frames a second for five seconds: a moving
// picture, one still picture again and again (an album picture, a paused source), or one picture
// and then nothing (the output off) while a capture program's graph runs the camera. Each sample
// costs the camera a few entries into the section's lock at most, whatever the picture does: an
// entry keeps KivoApp's writer waiting, and each one is several calls to the wineserver. (The
// camera is built into this test, so that its lock reports its entries here.)
struct TLockUseCase {
  const char* Name;
  const char* Play;  // FsWriter.cpp
};

class KivoSrcLockUse : public ::testing::TestWithParam<TLockUseCase> {};

TEST_P(KivoSrcLockUse, EachSampleEntersTheSectionsLockAFewTimesAtMost) {
  TComInit com;
  TChildProcess writer(HelperPath(L"kivosrc_writer"));
  ASSERT_EQ(writer.Call("init"), "ok");
  TComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_KivoFilterSource, IID_IClassFactory, factory.PutVoid()), S_OK);
  TComPtr<IBaseFilter> camera;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, camera.PutVoid()), S_OK);
  std::string failure;
  const TLockUse use = MeasureLockUse(camera.Get(), writer, GetParam().Play, 5, failure);
  ASSERT_EQ(failure, "");
  // Paced by the clock, whatever the machine's load: 125 in five seconds.
  ASSERT_GE(use.Samples, 50u) << "the camera delivered too few samples to tell";
  EXPECT_LE(use.EntriesPerSample(), 3.0) << use.Entries << " entries for " << use.Samples << " samples";
  std::cout << "[ measured ] " << use.EntriesPerSample() << " lock entries a sample (" << use.Entries << " for "
            << use.Samples << ")" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(KivoSrc, KivoSrcLockUse,
                         ::testing::Values(TLockUseCase{"Moving", "play 1 125 40 1"},
                                           TLockUseCase{"StillWrittenAgain", "play 1 125 40 0"},
                                           TLockUseCase{"OnePictureThenNone", "play 1 1 40 0"}),
                         [](const ::testing::TestParamInfo<TLockUseCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
