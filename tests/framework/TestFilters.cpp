/*
 * Implements three test filters and a short-sample allocator, with class factories created at
 * static initialisation so each can be made by CLSID. The source's Deliver fills one pattern
 * sample from its output pin's allocator and sends it. The pass-through's input pin copies each
 * received sample into one from its output pin and sends it downstream. Its output pin only offers
 * or accepts what the input is connected with, so the input must be connected first. Receive,
 * EndOfStream and the release of a held sample all run under the pass's ReceiveLock, so they never
 * interleave. The push source's worker fills numbered pictures until a limit.
 */
#include "TestFilters.h"

#include <cstring>

#include "GraphSupport.h"
#include "TestSupport.h"

namespace kivo::test {

namespace {

// Video of any subtype: GUID_NULL as the subtype is the registration wildcard, so the pins below
// claim every video format.
const REGPINTYPES kVideoAny = {&MEDIATYPE_Video, &GUID_NULL};
// One output pin; the pin count passed to each factory below must match these arrays' lengths.
REGFILTERPINS kSourcePins[] = {
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny},
};
// Input first, then output, the same order in which TTestPass::PinAt numbers them.
REGFILTERPINS kPassPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoAny},
};

// Owned by the process's factory list.
TBCClassFactory* const g_sourceFactory =
    new TBCClassFactory(&TTestSource::Create, kSourcePins, 1, MERIT_DO_NOT_USE, CLSID_LegacyAmFilterCategory,
                        CLSID_TestSource, kTestSourceName);
// MERIT_DO_NOT_USE keeps intelligent connect from picking these filters on its own, so they only
// enter graphs that add them by CLSID.
TBCClassFactory* const g_passFactory =
    new TBCClassFactory(&TTestPass::Create, kPassPins, 2, MERIT_DO_NOT_USE, CLSID_LegacyAmFilterCategory,
                        CLSID_TestPass, kTestPassName);

// Shares kSourcePins because it also has one video output pin.
TBCClassFactory* const g_pushFactory =
    new TBCClassFactory(&TTestPush::Create, kSourcePins, 1, MERIT_DO_NOT_USE, CLSID_LegacyAmFilterCategory,
                        CLSID_TestPush, kTestPushName);

}  // namespace

// Callers detect allocation failure by testing pbFormat afterwards, as ProposeType and OfferedType
// do.
void MakeVideoType(AM_MEDIA_TYPE& type, const GUID& subtype, int width, int height) {
  InitTypeDefaults(type);
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.formattype = FORMAT_VideoInfo;
  // Allocated with CoTaskMemAlloc so the format block can be freed like that of any other media
  // type.
  auto* vih = static_cast<VIDEOINFOHEADER*>(::CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return;
  std::memset(vih, 0, sizeof(*vih));
  // 400000 units of 100 ns is 40 ms per frame, i.e. 25 frames per second.
  vih->AvgTimePerFrame = 400000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  // FOURCC subtypes carry their code in Data1, which is what biCompression expects; plain RGB24 is
  // BI_RGB.
  vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_RGB24 ? BI_RGB : subtype.Data1;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(FrameBytes(width, height));
  // Kept equal to biSizeImage, because the pass-through's output sizes its buffers from
  // lSampleSize.
  type.lSampleSize = vih->bmiHeader.biSizeImage;
  type.cbFormat = sizeof(VIDEOINFOHEADER);
  type.pbFormat = reinterpret_cast<BYTE*>(vih);
}

// ---------------------------------------------------------------------------------------------------

TTestOutputPin::TTestOutputPin(TTestSource* filter, HRESULT& hr)
    : TBCBaseOutputPin(L"Test source pin", filter, &filter->StateLock(), hr, L"Out") {}

// Rebuilds each offered type and compares it whole, so only an exact 320 x 240 match of an offered
// subtype passes. Anything else gets RefuseWith, so a test can choose the error.
HRESULT TTestOutputPin::VerifyType(const AM_MEDIA_TYPE& type) {
  for (const GUID& s : Subtypes) {
    TBCMediaType offered;
    MakeVideoType(offered.Type, s, kTestWidth, kTestHeight);
    if (TypesEqual(type, offered.Type)) return S_OK;
  }
  return RefuseWith;
}

// With the default single subtype, position 0 gives RGB24 and position 1 ends the list with
// VFW_S_NO_MORE_ITEMS.
HRESULT TTestOutputPin::ProposeType(int position, AM_MEDIA_TYPE& type) {
  if (position < 0) return E_INVALIDARG;
  if (position >= static_cast<int>(Subtypes.size())) return VFW_S_NO_MORE_ITEMS;
  MakeVideoType(type, Subtypes[position], kTestWidth, kTestHeight);
  return type.pbFormat ? S_OK : E_OUTOFMEMORY;
}

HRESULT TTestOutputPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  return RequestFrameBuffers(allocator, properties, static_cast<long>(FrameBytes(kTestWidth, kTestHeight)));
}

TBCUnknown* TTestSource::Create(TBCClassFactory&, IUnknown* outer, HRESULT& hr) {
  return new TTestSource(outer, hr);
}

TTestSource::TTestSource(IUnknown* outer, HRESULT& hr)
    : TBCBaseFilter(kTestSourceName, outer, new TBCCritSec, CLSID_TestSource), Pin(this, hr) {}

// The steps run in order: take a buffer from the connected allocator, paint frame `frame`, mark it
// a sync point, then send. The first failure is returned as is. Without times, 0 is passed in
// place of the 400000 frame length.
HRESULT TTestSource::Deliver(int frame, bool withTimes) {
  TComPtr<IMediaSample> sample;
  HRESULT hr = Pin.AcquireSample(sample.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  hr = FillPatternSample(sample.Get(), kTestWidth, kTestHeight, frame, -1, withTimes ? 400000 : 0);
  if (FAILED(hr)) return hr;
  sample->SetSyncPoint(TRUE);
  return Pin.SendSample(sample.Get());
}

// ---------------------------------------------------------------------------------------------------

TTestInputPin::TTestInputPin(TTestPass* filter, HRESULT& hr)
    : TBCBaseInputPin(L"Test pass input", filter, &filter->StateLock(), hr, L"In"), Pass(filter) {}

// Accepts only RGB24 video with a format block large enough for a VIDEOINFOHEADER.
HRESULT TTestInputPin::VerifyType(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 ||
      type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER) || !type.pbFormat)
    return E_FAIL;
  return S_OK;
}

// OnOffered runs before any check, even for connections that are then refused.
HRESULT STDMETHODCALLTYPE TTestInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (OnOffered) OnOffered(connector);
  const REFERENCE_TIME refused = RefuseInterval.load();
  // -1 refuses every type; 0 lets all through to the base.
  if (refused == -1) return VFW_E_TYPE_NOT_ACCEPTED;
  // Any other value refuses only video types of exactly that frame interval. For example,
  // RefuseInterval 400000 refuses MakeVideoType's types but lets a 333333 type through.
  if (type && refused && type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER) &&
      type->pbFormat && reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame == refused)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return TBCBaseInputPin::ReceiveConnection(connector, type);
}

// With KeepInterval set, the stored type is a copy whose interval is overwritten. An upstream type
// at 400000 with KeepInterval 333333 leaves ConnectedType at 333333, while the caller's type stays
// untouched.
HRESULT TTestInputPin::AdoptType(const AM_MEDIA_TYPE& type) {
  const REFERENCE_TIME kept = KeepInterval.load();
  if (!kept || type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER) || !type.pbFormat)
    return TBCBaseInputPin::AdoptType(type);
  TBCMediaType own;
  HRESULT hr = CopyMediaType(own.Type, type);
  if (FAILED(hr)) return hr;
  reinterpret_cast<VIDEOINFOHEADER*>(own.Type.pbFormat)->AvgTimePerFrame = kept;
  return TBCBaseInputPin::AdoptType(own.Type);
}

// ---------------------------------------------------------------------------------------------------

// One sample of TShortSampleAllocator: Size bytes, then guard bytes; reports itself when it goes.
class TShortSample final : public TTestUnknown<IMediaSample, IID_IMediaSample> {
 public:
  // The buffer holds Size bytes plus kGuardBytes of kGuard, so any write past Size changes a guard
  // byte. The owner is AddRef'd so it outlives the sample.
  explicit TShortSample(TShortSampleAllocator* owner)
      : Owner(owner), Buffer(owner->Size + TShortSampleAllocator::kGuardBytes, TShortSampleAllocator::kGuard) {
    Owner->AddRef();
  }
  // Record must run before Release, since that Release may be the owner's last reference.
  ~TShortSample() override {
    Owner->Record(Buffer, Length);
    Owner->Release();
  }
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** p) override {
    if (!p) return E_POINTER;
    *p = Buffer.data();
    return S_OK;
  }
  // Always the allocator's Size, whatever size was agreed in SetProperties.
  long STDMETHODCALLTYPE GetSize() override { return Owner->Size; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!HasTime) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = Start;
    *stop = Stop;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    // A null start or stop clears the times instead of failing.
    HasTime = start && stop;
    if (HasTime) Start = *start, Stop = *stop;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return Sync ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL v) override {
    Sync = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  long STDMETHODCALLTYPE GetActualDataLength() override { return Length; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(long n) override {
    // The limit is Size, so the guard bytes cannot be claimed as data.
    if (n < 0 || n > Owner->Size) return VFW_E_BUFFER_OVERFLOW;
    Length = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    if (type) *type = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  TShortSampleAllocator* Owner;
  std::vector<BYTE> Buffer;
  long Length = 0;
  bool HasTime = false, Sync = false;
  REFERENCE_TIME Start = 0, Stop = 0;
};

// Echoes the request as the actual properties, so any buffer size is agreed to even though samples
// stay Size bytes. This is refused only while committed.
HRESULT STDMETHODCALLTYPE TShortSampleAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                                               ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  if (Committed) return VFW_E_ALREADY_COMMITTED;
  Props = *actual = *request;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TShortSampleAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  *props = Props;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TShortSampleAllocator::Commit() {
  Committed = true;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TShortSampleAllocator::Decommit() {
  Committed = false;
  return S_OK;
}

// Each call makes a fresh sample with no pool and never blocks. A sample's life ends with its last
// Release, not with ReleaseBuffer.
HRESULT STDMETHODCALLTYPE TShortSampleAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                                           DWORD) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!Committed) return VFW_E_NOT_COMMITTED;
  *sample = new TShortSample(this);
  return S_OK;
}

// Samples released with no data are not counted. Each sample adds at most one to GuardsBroken,
// however many guard bytes changed. The mutex covers only Last; the counters are atomic.
void TShortSampleAllocator::Record(const std::vector<BYTE>& buffer, long length) {
  if (length <= 0) return;
  for (std::size_t i = std::size_t(Size); i < buffer.size(); ++i) {
    if (buffer[i] != kGuard) {
      ++GuardsBroken;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(Lock);
  Last.assign(buffer.begin(), buffer.begin() + Size);
  LastLength = length;
  ++Filled;
}

std::vector<BYTE> TShortSampleAllocator::LastData() const {
  std::lock_guard<std::mutex> lock(Lock);
  return Last;
}

// ---------------------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TTestInputPin::GetAllocator(IMemAllocator** allocator) {
  // A short allocator takes precedence over the busy one. Both are handed out with an added
  // reference, as GetAllocator requires.
  if (ShortAllocator) {
    if (!allocator) return E_POINTER;
    *allocator = ShortAllocator.Get();
    ShortAllocator->AddRef();
    return S_OK;
  }
  if (!OfferBusyAllocator) return TBCBaseInputPin::GetAllocator(allocator);
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  // Created once per pin and committed at once with one 16-byte buffer, so an upstream pin's
  // SetProperties on it fails with VFW_E_ALREADY_COMMITTED.
  if (!BusyAllocator) {
    HRESULT hr = ::CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                    BusyAllocator.PutVoid());
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
    BusyAllocator->SetProperties(&want, &got);
    BusyAllocator->Commit();
  }
  *allocator = BusyAllocator.Get();
  BusyAllocator->AddRef();
  return S_OK;
}

// Any result but S_OK from the base check, S_FALSE included, returns before counting or copying.
HRESULT STDMETHODCALLTYPE TTestInputPin::Receive(IMediaSample* sample) {
  TBCAutoLock lock(Pass->ReceiveLock);
  HRESULT hr = TBCBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  ++Received;
  TComPtr<IMediaSample> out;
  hr = Pass->Output.AcquireSample(out.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE *src = nullptr, *dst = nullptr;
  sample->GetPointer(&src);
  out->GetPointer(&dst);
  // The copy is truncated to the output sample. For example, a 1000-byte payload into a 600-byte
  // output sample copies 600 bytes.
  const long n = std::min(sample->GetActualDataLength(), out->GetSize());
  std::memcpy(dst, src, n);
  out->SetActualDataLength(n);
  REFERENCE_TIME start, stop;
  // Times are copied only when the input has them; otherwise the output's stay unset.
  if (SUCCEEDED(sample->GetTime(&start, &stop))) out->SetTime(&start, &stop);
  out->SetSyncPoint(sample->IsSyncPoint() == S_OK);
  // Attaching replaces Held, which releases the previous sample. So exactly one upstream buffer
  // stays out, and upstream needs a second one to go on.
  if (HoldLast) {
    sample->AddRef();
    Held = TComPtr<IMediaSample>::Attach(sample);
  }
  return Pass->Output.SendSample(out.Get());
}

// The held sample is released under the receive lock, so it cannot race a Receive replacing it,
// and before base deactivation so it returns to its allocator when the filter stops.
HRESULT TTestInputPin::Deactivate() {
  {
    TBCAutoLock lock(Pass->ReceiveLock);
    Held.Reset();
  }
  return TBCBaseInputPin::Deactivate();
}

// Taking the receive lock keeps end of stream from overtaking a sample still being delivered.
HRESULT STDMETHODCALLTYPE TTestInputPin::EndOfStream() {
  TBCAutoLock lock(Pass->ReceiveLock);
  HRESULT hr = StreamingCheck();
  if (hr != S_OK) return hr;
  return Pass->Output.SendEndOfStream();
}

// Own flushing state first, then downstream; EndFlush runs in the opposite order.
HRESULT STDMETHODCALLTYPE TTestInputPin::BeginFlush() {
  HRESULT hr = TBCBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return Pass->Output.SendBeginFlush();
}

HRESULT STDMETHODCALLTYPE TTestInputPin::EndFlush() {
  HRESULT hr = Pass->Output.SendEndFlush();
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::EndFlush();
}

TTestPassOutputPin::TTestPassOutputPin(TTestPass* filter, HRESULT& hr)
    : TBCBaseOutputPin(L"Test pass output", filter, &filter->StateLock(), hr, L"Out"), Pass(filter) {}

// With no input connection, there is no type to match.
HRESULT TTestPassOutputPin::VerifyType(const AM_MEDIA_TYPE& type) {
  if (!Pass->Input.HasPeer()) return E_INVALIDARG;
  const AM_MEDIA_TYPE& held = Pass->Input.ConnectedType();
  if (TypesEqual(type, held)) return S_OK;
  // One that keeps a rate of its own passes the stream on at the rate downstream is given.
  if (!Pass->Input.KeepInterval.load() || type.formattype != FORMAT_VideoInfo ||
      type.cbFormat < sizeof(VIDEOINFOHEADER) || !type.pbFormat || held.formattype != FORMAT_VideoInfo)
    return E_FAIL;
  // Copies the proposed type with its interval set to the held one. If the input holds 333333 and
  // downstream proposes 400000 otherwise identical, the copy equals the held type and passes.
  TBCMediaType atHeldRate;
  HRESULT hr = CopyMediaType(atHeldRate.Type, type);
  if (FAILED(hr)) return hr;
  reinterpret_cast<VIDEOINFOHEADER*>(atHeldRate.Type.pbFormat)->AvgTimePerFrame =
      reinterpret_cast<const VIDEOINFOHEADER*>(held.pbFormat)->AvgTimePerFrame;
  return TypesEqual(atHeldRate.Type, held) ? S_OK : E_FAIL;
}

// Offers exactly one type, the input's connected type, and nothing until the input is connected.
HRESULT TTestPassOutputPin::ProposeType(int position, AM_MEDIA_TYPE& type) {
  if (!Pass->Input.HasPeer()) return VFW_S_NO_MORE_ITEMS;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaType(type, Pass->Input.ConnectedType());
}

HRESULT TTestPassOutputPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!Pass->Input.HasPeer()) return E_UNEXPECTED;
  // Buffer size follows the input's connected type, which MakeVideoType sets to one full frame.
  return RequestFrameBuffers(allocator, properties, static_cast<long>(Pass->Input.ConnectedType().lSampleSize));
}

TBCUnknown* TTestPass::Create(TBCClassFactory&, IUnknown* outer, HRESULT& hr) { return new TTestPass(outer, hr); }

TTestPass::TTestPass(IUnknown* outer, HRESULT& hr)
    : TBCBaseFilter(kTestPassName, outer, new TBCCritSec, CLSID_TestPass), Input(this, hr), Output(this, hr) {}

// Index 0 is the input and 1 the output; anything else has no pin.
TBCBasePin* TTestPass::PinAt(int index) {
  if (index == 0) return &Input;
  if (index == 1) return &Output;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------

TTestPushPin::TTestPushPin(HRESULT& hr, TTestPush* filter) : TBCSourceStream(L"Test push pin", hr, filter, L"Out") {}

// The worker calls FillSample on this pin, so it is stopped before the pin's members are
// destroyed.
TTestPushPin::~TTestPushPin() { StopWorker(); }

HRESULT TTestPushPin::OfferedType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  MakeVideoType(*type, MEDIASUBTYPE_RGB24, kTestWidth, kTestHeight);
  return type->pbFormat ? S_OK : E_OUTOFMEMORY;
}

HRESULT TTestPushPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  return RequestFrameBuffers(allocator, properties, static_cast<long>(FrameBytes(kTestWidth, kTestHeight)));
}

// Filled counts successful fills only. With FillLimit 3, frames 0, 1 and 2 are painted and the
// fourth call answers AfterLimit.
HRESULT TTestPushPin::FillSample(IMediaSample* sample) {
  const int n = Filled.load();
  if (n >= FillLimit.load()) return AfterLimit.load();
  HRESULT hr = FillPatternSample(sample, kTestWidth, kTestHeight, n);
  if (FAILED(hr)) return hr;
  ++Filled;
  ::Sleep(5);
  return S_OK;
}

TBCUnknown* TTestPush::Create(TBCClassFactory&, IUnknown* outer, HRESULT& hr) { return new TTestPush(outer, hr); }

// The pin's constructor reports its result through the same hr the factory receives.
TTestPush::TTestPush(IUnknown* outer, HRESULT& hr) : TBCSource(kTestPushName, outer, CLSID_TestPush) {
  Pin = new TTestPushPin(hr, this);
}

}  // namespace kivo::test
