/*
 * TLiveSource is a source filter that takes its device from a property bag and paces its output
 * against the graph clock, while TLiveStream is its output pin with format selection and a capture
 * pin category. Load records the device's display name and may remove the device's list entry at
 * once to model an unplug; DevicePresent then looks that name up in the list each time it is
 * asked. Run, Pause and Stop drive the shared Pace object, which the pin's worker waits on in
 * WaitForDevice; a device found missing there raises EC_DEVICE_LOST. On the pin, Chosen, set by
 * SetFormat, narrows negotiation to one format, and format state is read under the filter's state
 * lock.
 */
#include "LiveSource.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "TestDevices.h"

namespace kivo::testdev {

namespace {

// Not declared by MinGW's headers.
constexpr GUID kAMPROPSETID_Pin = {0x9b00f101, 0x1567, 0x11d1, {0xb3, 0xf1, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};
constexpr GUID kPIN_CATEGORY_CAPTURE = {0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};

}  // namespace

TLiveSource::TLiveSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid) : TBCSource(name, outer, clsid) {}

HRESULT STDMETHODCALLTYPE TLiveSource::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), out);
  return TBCSource::InnerQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE TLiveSource::Load(IPropertyBag* bag, IErrorLog*) {
  // Loading is refused unless the filter is stopped and no pin is connected, since the bag sets
  // the device the pins describe.
  if (!bag) return E_POINTER;
  TBCAutoLock lock(StateLock());
  if (State != State_Stopped) return VFW_E_NOT_STOPPED;
  for (int i = 0; i < PinCount(); ++i)
    if (PinAt(i) && PinAt(i)->HasPeer()) return VFW_E_ALREADY_CONNECTED;
  try {
    VARIANT v;
    ::VariantInit(&v);
    // The type is set before Read to ask the bag for a BSTR; the answer's type is still checked,
    // as a bag may return another.
    V_VT(&v) = VT_BSTR;
    // DisplayName is rebuilt with kPnpPrefix so it has the form FindDevice parses; without a
    // DevicePath it keeps its previous value.
    if (SUCCEEDED(bag->Read(L"DevicePath", &v, nullptr)) && V_VT(&v) == VT_BSTR && V_BSTR(&v))
      DisplayName = std::wstring(kPnpPrefix) + V_BSTR(&v);
    ::VariantClear(&v);
    V_VT(&v) = VT_I4;
    // A missing or non-integer value reads as false.
    const bool unplug = SUCCEEDED(bag->Read(L"UnplugWhenBound", &v, nullptr)) && V_VT(&v) == VT_I4 && V_I4(&v) != 0;
    ::VariantClear(&v);
    HRESULT hr = LoadDevice(bag);
    // The unplug needs a successful load and a known display name; the list entry found for that
    // name is removed.
    if (SUCCEEDED(hr) && unplug && !DisplayName.empty()) {
      // pulled out right after the program opened it
      const std::optional<TDeviceEntry> device = FindDevice(DisplayName);
      if (!device) return VFW_E_NOT_FOUND;
      hr = RemoveDevice(*device);
      // Any success code from RemoveDevice is folded into S_OK for the load.
      if (SUCCEEDED(hr)) hr = S_OK;
    }
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool TLiveSource::DevicePresent() {
  try {
    // A source never loaded from a bag has no display name and counts as present.
    return DisplayName.empty() || FindDevice(DisplayName).has_value();
  } catch (const std::bad_alloc&) {
    return true;  // cannot tell now: not taken for unplugged
  }
}

HRESULT STDMETHODCALLTYPE TLiveSource::Stop() {
  Pace.Wake();  // the pin's worker may be waiting for its next frame
  HRESULT hr = TBCSource::Stop();
  Pace.Reset();
  return hr;
}

HRESULT STDMETHODCALLTYPE TLiveSource::Pause() {
  TBCAutoLock lock(StateLock());
  // Hold only on the step down from running; pausing from stopped leaves Pace as it is.
  if (State == State_Running) Pace.Hold();
  return TBCSource::Pause();
}

HRESULT STDMETHODCALLTYPE TLiveSource::Run(REFERENCE_TIME start) {
  TBCAutoLock lock(StateLock());
  HRESULT hr = TBCSource::Run(start);
  // Pace starts only when the base run succeeded, with the filter's clock and the stream start
  // time.
  if (SUCCEEDED(hr)) Pace.Run(Clock, start);
  return hr;
}

HRESULT STDMETHODCALLTYPE TLiveSource::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  // Errors and other success codes from the base pass through unchanged.
  HRESULT hr = TBCSource::GetState(timeoutMs, state);
  // A live source has nothing to show while paused: the graph must not wait for it.
  return hr == S_OK && *state == State_Paused ? VFW_S_CANT_CUE : hr;
}

// ---------------------------------------------------------------------------------------------------

TLiveStream::TLiveStream(const wchar_t* objectName, HRESULT& hr, TLiveSource* filter, const wchar_t* pinName)
    : TBCSourceStream(objectName, hr, filter, pinName), Live(filter) {}

// The worker is stopped here so it cannot run against a pin being destroyed.
TLiveStream::~TLiveStream() { StopWorker(); }

HRESULT STDMETHODCALLTYPE TLiveStream::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), out);
  if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), out);
  return TBCSourceStream::InnerQueryInterface(iid, out);
}

HRESULT TLiveStream::ProposeType(int position, AM_MEDIA_TYPE& type) {
  TBCAutoLock lock(SourceFilter->StateLock());
  if (position < 0) return E_INVALIDARG;
  // Once a format is chosen it is the only one proposed, at position 0; otherwise positions
  // 0..FormatCount()-1 each give one format.
  if (Chosen >= 0) return position == 0 ? MakeFormat(Chosen, type) : VFW_S_NO_MORE_ITEMS;
  if (position >= FormatCount()) return VFW_S_NO_MORE_ITEMS;
  return MakeFormat(position, type);
}

HRESULT TLiveStream::VerifyType(const AM_MEDIA_TYPE& type) {
  TBCAutoLock lock(SourceFilter->StateLock());
  const int i = MatchFormat(type);
  // A type must match one of the formats, and after SetFormat it must be the chosen one.
  if (i < 0 || (Chosen >= 0 && i != Chosen)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TLiveStream::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!allocator || !properties) return E_POINTER;
  TBCAutoLock lock(SourceFilter->StateLock());
  // More than one buffer: Capture Graph Builder's Smart Tee holds one while it asks for the next.
  properties->cBuffers = std::max(properties->cBuffers, BufferCount());
  // Each buffer must hold one frame of the connected type; a smaller request is raised to that
  // size.
  properties->cbBuffer = std::max(properties->cbBuffer, BufferBytes(CurrentType));
  // An alignment of 0 or less is raised to 1 before it reaches the allocator.
  if (properties->cbAlign <= 0) properties->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(properties, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked; a buffer too small for one frame fails with E_FAIL.
  return actual.cbBuffer < properties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT TLiveStream::Activate() {
  {
    TBCAutoLock lock(SourceFilter->StateLock());
    // Checked only for a connected pin while the filter is not yet started; the lock is dropped
    // before the base Activate.
    if (!SourceFilter->IsStarted() && HasPeer()) {
      if (!Live->DevicePresent()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);  // unplugged
      RunStarts();
    }
  }
  return TBCSourceStream::Activate();
}

bool TLiveStream::WaitForDevice(REFERENCE_TIME due) {
  // Waits until the frame's due time or until Pace is woken, then rechecks the list; false tells
  // the caller to stop producing.
  Live->Pace.WaitUntil(due);
  if (Live->DevicePresent()) return true;
  // The event's first parameter is the filter's IBaseFilter pointer and the second, 0, marks the
  // device as removed.
  Live->RaiseGraphEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(Live)), 0);
  return false;
}

HRESULT STDMETHODCALLTYPE TLiveStream::SetFormat(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  TBCAutoLock lock(SourceFilter->StateLock());
  const int i = MatchFormat(*type);
  // An unknown type fails before the state check, so a bad type is reported even while running.
  if (i < 0) return VFW_E_INVALIDMEDIATYPE;
  if (!FilterStopped()) return VFW_E_NOT_STOPPED;
  if (!HasPeer()) {
    Chosen = i;
    return S_OK;
  }
  // Connected: the peer must take the new format; the graph connects the pins again with it.
  if (Peer()->QueryAccept(type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  IFilterGraph* graph = SourceFilter->FilterGraph();
  if (!graph) return VFW_E_NOT_IN_GRAPH;
  // Chosen is set before Reconnect so types proposed during the reconnection offer only the new
  // format; it is restored if the reconnect fails.
  const int old = Chosen;
  Chosen = i;
  HRESULT hr = graph->Reconnect(static_cast<IPin*>(this));
  if (FAILED(hr)) Chosen = old;
  return hr;
}

HRESULT STDMETHODCALLTYPE TLiveStream::GetFormat(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  TBCAutoLock lock(SourceFilter->StateLock());
  auto* mt = static_cast<AM_MEDIA_TYPE*>(::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return E_OUTOFMEMORY;
  // A connected pin reports the type in use; an unconnected one the chosen format, or format 0 if
  // none was chosen. The caller frees the returned type.
  HRESULT hr = HasPeer() ? CopyMediaType(*mt, CurrentType) : MakeFormat(Chosen >= 0 ? Chosen : 0, *mt);
  if (FAILED(hr)) {
    ::CoTaskMemFree(mt);
    return hr;
  }
  *type = mt;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TLiveStream::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  TBCAutoLock lock(SourceFilter->StateLock());
  *count = FormatCount();
  *size = CapsSize();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TLiveStream::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (!type || !caps) return E_POINTER;
  *type = nullptr;
  TBCAutoLock lock(SourceFilter->StateLock());
  if (index < 0) return E_INVALIDARG;
  // An index past the end answers S_FALSE, the end of the list.
  if (index >= FormatCount()) return S_FALSE;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return E_OUTOFMEMORY;
  HRESULT hr = MakeFormat(index, *mt);
  if (FAILED(hr)) {
    ::CoTaskMemFree(mt);
    return hr;
  }
  // caps must have room for the CapsSize() bytes that GetNumberOfCapabilities reports.
  MakeCaps(index, caps);
  *type = mt;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TLiveStream::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataSize,
                                           DWORD* returned) {
  if (set != kAMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // The needed size is reported before data is checked, so a caller can ask with no buffer to
  // learn it.
  if (returned) *returned = sizeof(GUID);
  if (!data) return E_POINTER;
  if (dataSize < sizeof(GUID)) return E_UNEXPECTED;
  // Every pin answers the capture category, the only property offered.
  std::memcpy(data, &kPIN_CATEGORY_CAPTURE, sizeof(GUID));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TLiveStream::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!support) return E_POINTER;
  if (set != kAMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  *support = 1;  // KSPROPERTY_SUPPORT_GET
  return S_OK;
}

}  // namespace kivo::testdev
