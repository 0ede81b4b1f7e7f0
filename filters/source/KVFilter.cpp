#include "KVFilter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace kivo {

namespace {

const REGPINTYPES kPinTypes = {&MEDIATYPE_Video, &GUID_NULL};
REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPinTypes},
};

// The registration record; the process's factory list owns it.
TBCClassFactory* const g_factory =
    new TBCClassFactory(&TKVPushSource::CreateByFactory, kPins, 1, MERIT_NORMAL, CLSID_VideoInputDeviceCategory,
                        CLSID_KivoFilterSource, kKivoFilterSourceName);

// The frame interval a client's interval stands for: one whose rate, in thousandths of a frame a
// second and rounded, lies in the offered range is taken, clamped to it (666,667 is 15 frames a
// second as a client that rounds works it out); 0 for any other.
REFERENCE_TIME OfferedInterval(REFERENCE_TIME asked) {
  constexpr LONGLONG kMilli = 10000000000;  // thousandths of a frame a second, times 100 ns
  if (asked <= 0) return 0;
  const LONGLONG rate = (kMilli + asked / 2) / asked;
  if (rate < (kMilli + kKivoMaxFrameInterval / 2) / kKivoMaxFrameInterval ||
      rate > (kMilli + kKivoFrameTime / 2) / kKivoFrameTime)
    return 0;
  return std::clamp(asked, kKivoFrameTime, kKivoMaxFrameInterval);
}

// One connection of the graph.
struct TLink {
  TComPtr<IPin> Out, In;
};

REFERENCE_TIME IntervalOf(const AM_MEDIA_TYPE& type) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
}

// The connections downstream of `filter` that carry the stream on as it came, `type` byte for byte,
// in the order the stream passes them.
void AddPassedOn(IBaseFilter* filter, const AM_MEDIA_TYPE& type, std::vector<TLink>& links, int depth) {
  constexpr int kMaxDepth = 16;  // however the graph's connections run
  TComPtr<IEnumPins> pins;
  if (depth > kMaxDepth || FAILED(filter->EnumPins(pins.Put())) || !pins) return;
  for (TComPtr<IPin> pin; pins->Next(1, pin.Put(), nullptr) == S_OK;) {
    PIN_DIRECTION direction;
    TComPtr<IPin> peer;
    TBCMediaType carried;
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
    if (pin->ConnectedTo(peer.Put()) != S_OK || !peer) continue;
    if (pin->ConnectionMediaType(&carried.Type) != S_OK || !TypesEqual(carried.Type, type)) continue;
    links.push_back(TLink{pin, peer});
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) continue;
    TComPtr<IBaseFilter> next = TComPtr<IBaseFilter>::Attach(info.pFilter);
    AddPassedOn(next.Get(), type, links, depth + 1);
  }
}

bool BothEndsHold(const TLink& link, const AM_MEDIA_TYPE& type) {
  TBCMediaType out, in;
  return link.Out->ConnectionMediaType(&out.Type) == S_OK && link.In->ConnectionMediaType(&in.Type) == S_OK &&
         TypesEqual(out.Type, type) && TypesEqual(in.Type, type);
}

// Takes a connection down and makes it anew with `type`, unless both ends hold it already (a filter
// that passed it on by itself); both ends must then hold it.
HRESULT Remake(IFilterGraph* graph, const TLink& link, const AM_MEDIA_TYPE& type) {
  if (BothEndsHold(link, type)) return S_OK;
  HRESULT hr = graph->Disconnect(link.Out.Get());
  if (SUCCEEDED(hr)) hr = graph->Disconnect(link.In.Get());
  if (SUCCEEDED(hr)) hr = graph->ConnectDirect(link.Out.Get(), link.In.Get(), &type);
  if (FAILED(hr)) return hr;
  return BothEndsHold(link, type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

// The graph's call back for a change of format made with the graph locked: applies it once.
class TKVOutputPin::TFormatChange final : public IGraphConfigCallback {
 public:
  TFormatChange(TKVOutputPin& pin, const AM_MEDIA_TYPE& type, REFERENCE_TIME asked, REFERENCE_TIME interval)
      : Pin(pin), Type(type), Asked(asked), Interval(interval) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IGraphConfigCallback) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IGraphConfigCallback*>(this);
    return S_OK;
  }
  // Lives on SetFormat's stack, for the call only.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Reconfigure(void*, DWORD) override {
    if (!Ran) {
      Ran = true;
      Result = Pin.ChangeFormat(Type, Asked, Interval);
    }
    return Result;
  }
  bool Ran = false;
  HRESULT Result = E_UNEXPECTED;

 private:
  TKVOutputPin& Pin;
  const AM_MEDIA_TYPE& Type;
  REFERENCE_TIME Asked, Interval;
};

// ---------------------------------------------------------------------------------------------------

TKVOutputPin::TKVOutputPin(HRESULT& hr, TKVPushSource* filter)
    : TBCSourceStream(kKivoFilterSourceName, hr, filter, L"Out"), Format(MakeOfferedVideoInfo()) {
  Format.AvgTimePerFrame = FrameTime;
  Reader = std::make_unique<TFrameSectionReader>(Format);
}

TKVOutputPin::~TKVOutputPin() { StopWorker(); }

HRESULT STDMETHODCALLTYPE TKVOutputPin::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), out);
  if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), out);
  return TBCSourceStream::InnerQueryInterface(iid, out);
}

HRESULT TKVOutputPin::OfferedType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  TBCAutoLock lock(SourceFilter->StateLock());
  auto* vih = static_cast<VIDEOINFOHEADER*>(::CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(type, 0, sizeof(*type));
  type->majortype = MEDIATYPE_Video;
  type->subtype = MEDIASUBTYPE_RGB24;
  type->formattype = FORMAT_VideoInfo;
  type->bTemporalCompression = FALSE;
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = Format.bmiHeader.biSizeImage;
  *vih = Format;
  vih->AvgTimePerFrame = FrameTime;
  type->cbFormat = sizeof(VIDEOINFOHEADER);
  type->pbFormat = reinterpret_cast<BYTE*>(vih);
  return S_OK;
}

HRESULT TKVOutputPin::NewOfferedType(AM_MEDIA_TYPE** type) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return E_OUTOFMEMORY;
  HRESULT hr = OfferedType(mt);
  if (FAILED(hr)) {
    ::CoTaskMemFree(mt);
    return hr;
  }
  *type = mt;
  return S_OK;
}

HRESULT TKVOutputPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!allocator || !properties) return E_POINTER;
  TBCAutoLock lock(SourceFilter->StateLock());
  if (!Reader->HasView()) return E_FAIL;
  // Two buffers at least: Capture Graph Builder's Smart Tee holds one while it asks for the next.
  properties->cBuffers = std::max<long>(properties->cBuffers, 2);
  properties->cbBuffer = static_cast<long>(Format.bmiHeader.biSizeImage);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(properties, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < properties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT TKVOutputPin::Activate() {
  FrameNumber = 0;
  Schedule.Start();
  return TBCSourceStream::Activate();
}

HRESULT TKVOutputPin::StartRun(REFERENCE_TIME start) {
  // From now on the reads keep the graph's stream time, the time line of its other streams.
  TComPtr<IReferenceClock> clock;
  SourceFilter->GetSyncSource(clock.Put());
  Schedule.Run(clock.Get(), start);
  return TBCSourceStream::StartRun(start);
}

HRESULT TKVOutputPin::PauseRun() {
  const HRESULT hr = TBCSourceStream::PauseRun();
  Schedule.Hold();  // a read waiting for its time sends nothing
  return hr;
}

HRESULT TKVOutputPin::Deactivate() {
  Schedule.Stop();  // a read waiting for its time ends at once
  return TBCSourceStream::Deactivate();
}

HRESULT TKVOutputPin::FillSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (!Reader->HasView()) return E_FAIL;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  if (!data) return E_POINTER;
  const long size = sample->GetSize();
  const std::size_t room = size > 0 ? std::size_t(size) : 0;
  // Every sample of a run is stamped from one count of frame intervals, so times never go back:
  // a filled sample stands for one interval; an unfilled one for the intervals its read waited
  // (six while no writer has come, five while another party holds the section). Each read is made
  // by the time its interval is due on the run's schedule, so the time line keeps pace with the
  // clock a client records sound by; a reader that fell far behind skips ahead to the interval due
  // now. From one interval before that time on, a read takes a frame it has not sent yet as soon
  // as it is written, so what the camera delivered in time leaves at once; at its time it takes
  // what is there: the frame it sent last goes again without the lock where the section holds it
  // byte for byte (a compare without the lock, which a frame being written fails), else it reads.
  const LONGLONG due = Schedule.WaitFor(FrameNumber.load(), FrameTime);
  if (due == TFrameSchedule::kNotDue) return FillSkipped;  // paused or stopped meanwhile
  FrameNumber = due;
  auto copy = [&](const BYTE* pixels, std::size_t frameBytes) {
    const std::size_t n = std::min(room, frameBytes);
    std::memcpy(data, pixels, n);
    sample->SetActualDataLength(static_cast<long>(n));
  };
  auto isNew = [&](const BYTE* pixels, std::size_t frameBytes) {
    const std::size_t n = std::min(room, frameBytes);
    return LastFrame.size() != n || std::memcmp(LastFrame.data(), pixels, n) != 0;
  };
  const std::size_t frameBytes = std::min(room, Reader->FrameBytes());
  auto unchanged = [&] {
    return frameBytes && LastFrame.size() == frameBytes && std::memcmp(Reader->Pixels(), LastFrame.data(), frameBytes) == 0;
  };
  TReadResult read = TReadResult::NoNewData;
  // Until then it sleeps, and wakes when a writer tells of a frame written (the section's wake
  // events): it compares the section's pixels with the frame it sent last, without the lock, as
  // its wait begins and at each such write, and takes the lock only for a frame that differs and
  // that no writer is at work on (its mark closed). A still picture written again costs no entry, a moving one one entry for its new frame; a writer
  // that tells of nothing (an older KivoApp) has its frames taken at the read's time. (A schedule
  // that moved more than an interval on meanwhile, with the stream time set back, is left to the
  // next wait: this read is made now.)
  // The turn it sleeps on is the one it last saw, or found at its last wake: a frame written after
  // the look moves the turn on, so that the wait ends at once.
  const TFrameWake& wake = Reader->Wake();
  if (WakeTurn == TFrameWake::kBothSet) WakeTurn = wake.Turn();
  for (LONGLONG left = 0, wakes = 0; Running() && Schedule.TimeTo(due, left) && left > 0 && left <= FrameTime;) {
    if (!Reader->FrameUnfinished() && !unchanged()) {
      read = Reader->ReadIfNew(static_cast<DWORD>((left + 9999) / 10000), isNew, copy);
      if (read == TReadResult::Copied) break;
    }
    HANDLE next[2];
    const DWORD count = wake.NextWrite(WakeTurn, next);
    DWORD woken = 0;
    if (Schedule.WaitFor(due, 0, next, count, &woken) != TFrameSchedule::kWoken) break;
    WakeTurn = ++wakes % kWakesBeforeTurn ? wake.TurnOf(next[woken]) : wake.Turn();
  }
  // Whether the filter runs, asked once: a pause and a run again between two asks would leave this
  // read unmade, yet stamped as one that waited for the new-data flag.
  const bool running = Running();
  bool same = false;
  if (read != TReadResult::Copied && running) {
    same = unchanged();
    if (!same) read = Reader->Read(copy);
  }
  if (read == TReadResult::Copied) {
    // Kept for the reads that get no new frame: they send it again, never the older picture a
    // recycled buffer still holds.
    const long n = sample->GetActualDataLength();
    LastFrame.assign(data, data + (n > 0 ? n : 0));
  } else {
    // The frame sent last: unchanged, or no new one could be read. Nothing read yet: a black picture.
    const std::size_t n = LastFrame.empty() ? frameBytes : std::min(room, LastFrame.size());
    if (LastFrame.empty())
      std::memset(data, 0, n);
    else
      std::memcpy(data, LastFrame.data(), n);
    sample->SetActualDataLength(static_cast<long>(n));
  }
  if (!running) {  // paused while it read: its interval is the next run's
    FrameNumber = due;
    return FillSkipped;
  }
  const LONGLONG intervals =
      same ? 1 : std::max<LONGLONG>(1, (LONGLONG(Reader->PaceMs(read)) * 10000 + FrameTime / 2) / FrameTime);
  REFERENCE_TIME start = due * FrameTime, stop = start + intervals * FrameTime;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  FrameNumber = due + intervals;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// IAMStreamConfig

HRESULT STDMETHODCALLTYPE TKVOutputPin::SetFormat(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // One picture format, at any frame interval of the range the capabilities offer; agreeing to
  // anything else would leave the client without the picture or the rate it asked for.
  if (type->formattype != FORMAT_VideoInfo || type->cbFormat < sizeof(VIDEOINFOHEADER) || !type->pbFormat)
    return VFW_E_INVALIDMEDIATYPE;
  const REFERENCE_TIME asked = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame;
  const REFERENCE_TIME interval = OfferedInterval(asked);
  if (!interval) return VFW_E_INVALIDMEDIATYPE;
  TComPtr<IGraphConfig> config;
  {
    TBCAutoLock lock(SourceFilter->StateLock());
    if (IFilterGraph* graph = SourceFilter->FilterGraph()) graph->QueryInterface(IID_IGraphConfig, config.PutVoid());
  }
  // In a graph the change runs with the graph locked, so that a Run, Pause or Stop from another
  // thread waits until the connections are made anew or put back; the graph's lock comes before the
  // pin's format lock, as it does for a program that calls here from inside its own Reconfigure.
  // Only where the graph does not call back does the change run as it is.
  if (config) {
    TFormatChange change(*this, *type, asked, interval);
    config->Reconfigure(&change, nullptr, 0, nullptr);
    if (change.Ran) return change.Result;
  }
  return ChangeFormat(*type, asked, interval);
}

HRESULT TKVOutputPin::ChangeFormat(const AM_MEDIA_TYPE& type, REFERENCE_TIME asked, REFERENCE_TIME interval) {
  TBCAutoLock formatLock(FormatLock);
  // Asked again on this thread while its change is under way (by a filter the change connects):
  // refused, and the change under way goes on as it was.
  if (Changing) return VFW_E_WRONG_STATE;
  struct TUnderWay {
    bool& Flag;
    explicit TUnderWay(bool& flag) : Flag(flag) { Flag = true; }
    ~TUnderWay() { Flag = false; }
  } underWay(Changing);
  return ApplyFormat(type, asked, interval);
}

HRESULT TKVOutputPin::ApplyFormat(const AM_MEDIA_TYPE& type, REFERENCE_TIME asked, REFERENCE_TIME interval) {
  TBCMediaType wanted, previous;
  TComPtr<IPin> peer;
  TComPtr<IFilterGraph> graph;
  {
    TBCAutoLock lock(SourceFilter->StateLock());
    const REFERENCE_TIME old = FrameTime;
    FrameTime = interval;
    HRESULT hr = OfferedType(&wanted.Type);
    FrameTime = old;
    if (FAILED(hr)) return hr;
    // The client's type must be the offered one at the interval it asked for.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(wanted.Type.pbFormat);
    vih->AvgTimePerFrame = asked;
    const bool offered = TypesEqual(type, wanted.Type);
    vih->AvgTimePerFrame = interval;
    if (!offered) return VFW_E_INVALIDMEDIATYPE;
    if (interval != old && !FilterStopped()) return VFW_E_NOT_STOPPED;
    if (!HasPeer()) {
      SetFrameTime(interval);
      return AdoptType(wanted.Type);
    }
    if (interval == old) return S_OK;
    graph = TComPtr<IFilterGraph>(SourceFilter->FilterGraph());
    if (!graph) return VFW_E_NOT_IN_GRAPH;
    peer = TComPtr<IPin>(Peer());
    hr = CopyMediaType(previous.Type, ConnectedType());
    if (FAILED(hr)) return hr;
  }
  // Connected: the peer must take the new rate, and the pins are connected anew with it. The graph
  // is called without the filter's lock, which its threads take while they hold the graph's.
  if (peer->QueryAccept(&wanted.Type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  return ConnectAnew(graph.Get(), peer.Get(), wanted.Type, previous.Type);
}

HRESULT TKVOutputPin::ConnectAnew(IFilterGraph* graph, IPin* peer, const AM_MEDIA_TYPE& type,
                                  const AM_MEDIA_TYPE& previous) {
  // The camera's connection, then those that pass its stream on downstream as it comes: a filter
  // there need not pass a new type on by itself (Wine's Smart Tee, which a capture graph puts after
  // a camera, keeps its outputs' connections as they were and then passes nothing on).
  std::vector<TLink> links{TLink{TComPtr<IPin>(static_cast<IPin*>(this)), TComPtr<IPin>(peer)}};
  PIN_INFO info{};
  if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
    TComPtr<IBaseFilter> next = TComPtr<IBaseFilter>::Attach(info.pFilter);
    AddPassedOn(next.Get(), previous, links, 0);
  }
  HRESULT hr = ChangeFrameTime(IntervalOf(type));
  std::size_t touched = 0;
  while (SUCCEEDED(hr) && touched < links.size()) hr = Remake(graph, links[touched++], type);
  if (SUCCEEDED(hr)) return S_OK;
  // Back to the connections and the rate as they were.
  bool whole = SUCCEEDED(ChangeFrameTime(IntervalOf(previous)));
  for (std::size_t i = 0; i < touched; ++i) whole = SUCCEEDED(Remake(graph, links[i], previous)) && whole;
  return whole ? hr : VFW_E_NOT_CONNECTED;
}

HRESULT TKVOutputPin::ChangeFrameTime(REFERENCE_TIME interval) {
  TBCAutoLock lock(SourceFilter->StateLock());
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  SetFrameTime(interval);
  return S_OK;
}

void TKVOutputPin::SetFrameTime(REFERENCE_TIME interval) {
  FrameTime = interval;
  Format.AvgTimePerFrame = interval;
  Schedule.SetInterval(interval);
}

HRESULT STDMETHODCALLTYPE TKVOutputPin::GetFormat(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  return NewOfferedType(type);
}

HRESULT STDMETHODCALLTYPE TKVOutputPin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = 1;
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TKVOutputPin::GetStreamCaps(int, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (!type || !caps) return E_POINTER;
  *type = nullptr;
  HRESULT hr = NewOfferedType(type);
  if (FAILED(hr)) return hr;
  // The one size the pin delivers, with no cropping or scaling: clients that look for a size here
  // before they connect find it, and steps of one granule from it lead out of the range.
  const SIZE frame{Format.bmiHeader.biWidth, Format.bmiHeader.biHeight};
  VIDEO_STREAM_CONFIG_CAPS c;
  std::memset(&c, 0, sizeof(c));
  c.guid = FORMAT_VideoInfo;
  c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = frame;
  c.CropGranularityX = c.OutputGranularityX = frame.cx;
  c.CropGranularityY = c.OutputGranularityY = frame.cy;
  c.CropAlignX = c.CropAlignY = 1;
  c.MinFrameInterval = kKivoFrameTime;
  c.MaxFrameInterval = kKivoMaxFrameInterval;
  // Bits a second of the uncompressed stream at 15 and at 25 frames a second.
  const LONGLONG frameBits = LONGLONG(Format.bmiHeader.biSizeImage) * 8;
  c.MinBitsPerSecond = static_cast<LONG>(frameBits * (10000000 / kKivoMaxFrameInterval));
  c.MaxBitsPerSecond = static_cast<LONG>(frameBits * (10000000 / kKivoFrameTime));
  std::memcpy(caps, &c, sizeof(c));
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// IKsPropertySet

HRESULT STDMETHODCALLTYPE TKVOutputPin::Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TKVOutputPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataSize,
                                            DWORD* returned) {
  if (set != kAMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (returned) *returned = sizeof(GUID);
  if (dataSize < sizeof(GUID)) return E_UNEXPECTED;
  if (!data) return E_POINTER;
  std::memcpy(data, &kPIN_CATEGORY_CAPTURE, sizeof(GUID));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TKVOutputPin::QuerySupported(REFGUID, DWORD, DWORD* support) {
  if (support) *support = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------

TBCUnknown* TKVPushSource::CreateByFactory(TBCClassFactory& factory, IUnknown* outer, HRESULT& hr) {
  return new TKVPushSource(factory.Name.c_str(), hr, outer);
}

TKVPushSource::TKVPushSource(const wchar_t* name, HRESULT& hr, IUnknown* outer)
    : TBCSource(name, outer, CLSID_KivoFilterSource) {
  // The source's pin list owns the pin; a throw here frees it with the filter.
  Pin = new TKVOutputPin(hr, this);
}

HRESULT STDMETHODCALLTYPE TKVPushSource::InnerQueryInterface(REFIID iid, void** out) {
  HRESULT hr = TBCSource::InnerQueryInterface(iid, out);
  if (hr != E_NOINTERFACE || !Pin) return hr;
  return Pin->InnerQueryInterface(iid, out);
}

}  // namespace kivo
