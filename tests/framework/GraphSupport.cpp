/*
 * Helpers for tests that build DirectShow graphs: they recognise test-pattern frames in samples,
 * record what a Sample Grabber callback sees, make the grabber and Null Renderer, link the first
 * pins of two filters, build a capture graph, run regsvr32 and read the registry keys it writes,
 * and find filters through the system device enumerator. TGraph keeps the filters added through
 * Add so that its destructor can stop the graph and take them out. TCaptureGraph is used in order:
 * Build, then RemoveClock if wanted, then Render, which is the step that takes Control. Close
 * works at any point of that order.
 */
#include "GraphSupport.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace kivo::test {

int PatternFrame(const BYTE* data, long length, int width, int height) {
  // A null buffer or one shorter than a whole width x height frame answers -1 without looking at
  // the bytes.
  if (!data || length < static_cast<long>(FrameBytes(width, height))) return -1;
  // PatternByte(0, 0, 0, f) = f * 37 + 1 (mod 256); 37 * 173 = 1 (mod 256).
  const int frame = ((data[0] - 1) * 173) & 0xFF;
  // The number comes from the first byte alone, and CheckPattern then checks every byte against
  // it. For frame 1 the first byte is 38, and (37 * 173) & 0xFF = 6401 & 255 = 1.
  return CheckPattern(data, width, height, frame).empty() ? frame : -1;
}

// IUnknown gets the same ISampleGrabberCB pointer, so both identities compare equal. No reference
// is added because this object does not count them.
HRESULT STDMETHODCALLTYPE TGrabberCallback::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
    *out = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Runs on the streaming thread, and the arrival time is taken before anything else. If the sample
// has no pointer or its length is 0 or less, Frame stays -1 and AllZero stays false, but the
// sample is still recorded.
HRESULT STDMETHODCALLTYPE TGrabberSink::SampleCB(double, IMediaSample* sample) {
  TSeenSample s;
  s.Ms = NowMs();
  s.Length = sample->GetActualDataLength();
  // A sample without times records HasTime false, and Start and Stop keep whatever GetTime left in
  // them.
  s.HasTime = SUCCEEDED(sample->GetTime(&s.Start, &s.Stop)) ;
  BYTE* data = nullptr;
  if (SUCCEEDED(sample->GetPointer(&data)) && data && s.Length > 0) {
    s.Frame = PatternFrame(data, s.Length, Width, Height);
    s.AllZero = AllZero(data, static_cast<std::size_t>(s.Length));
  }
  Add(s);
  return S_OK;
}

// Only the major type and the subtype are set, so any RGB24 size can connect. Buffering is turned
// off, so samples reach the test only through the callback. The first failing HRESULT is returned.
HRESULT MakeGrabber(TComPtr<IBaseFilter>& filter, ISampleGrabberCB* callback) {
  HRESULT hr = ::CoCreateInstance(kCLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  filter.PutVoid());
  if (FAILED(hr)) return hr;
  TComPtr<ISampleGrabber> grabber;
  // This fails when the created object does not expose ISampleGrabber.
  hr = filter.As(grabber);
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB24;
  hr = grabber->SetMediaType(&mt);
  if (SUCCEEDED(hr)) hr = grabber->SetBufferSamples(FALSE);
  // A null callback leaves the grabber with no callback at all.
  if (SUCCEEDED(hr) && callback) hr = grabber->SetCallback(callback, 0);
  return hr;
}

HRESULT MakeGrabberAndRenderer(TComPtr<IBaseFilter>& grabber, TComPtr<IBaseFilter>& renderer,
                               ISampleGrabberCB* callback) {
  // If the grabber fails, no renderer is created and `renderer` is left as it was.
  HRESULT hr = MakeGrabber(grabber, callback);
  if (FAILED(hr)) return hr;
  return ::CoCreateInstance(kCLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
}

// `index` counts only pins of the wanted direction, so index 1 gives the second output pin. The
// result is null when enumeration fails or when there are too few such pins.
TComPtr<IPin> FindPinOf(IBaseFilter* filter, PIN_DIRECTION dir, int index) {
  TComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Put()))) return {};
  TComPtr<IPin> pin;
  while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    // Because of short-circuiting, index-- runs only on pins of the wanted direction.
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && index-- == 0) return pin;
  }
  return {};
}

// EXPECT is used rather than ASSERT because a constructor cannot return early on failure. If
// creation fails, Graph, Control and Events all stay null.
TGraph::TGraph(TClock clock) {
  EXPECT_EQ(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, Graph.PutVoid()),
            S_OK);
  if (!Graph) return;
  Graph.As(Control);
  Graph->QueryInterface(IID_IMediaEventEx, Events.PutVoid());
  if (clock == DefaultClock) return;
  TComPtr<IMediaFilter> mf;
  Graph.As(mf);
  // Without a sync source, renderers present each sample as soon as it arrives.
  if (mf) mf->SetSyncSource(nullptr);
}

TGraph::~TGraph() {
  // The graph is stopped first, so no filter is removed while it is running. Only filters that
  // were added through Add are taken out.
  if (Control) Control->Stop();
  for (auto& f : Filters) Graph->RemoveFilter(f.Get());
}

HRESULT TGraph::Add(IBaseFilter* f, const wchar_t* name) {
  HRESULT hr = Graph->AddFilter(f, name);
  // A failed AddFilter is not recorded, so the destructor never removes a filter the graph does
  // not hold.
  if (SUCCEEDED(hr)) Filters.emplace_back(f);
  return hr;
}

HRESULT TGraph::Link(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* type) {
  // A null `type` lets the two pins negotiate a type between themselves. E_NOINTERFACE means one
  // of the filters lacks the pin.
  TComPtr<IPin> out = FindPinOf(from, PINDIR_OUTPUT), in = FindPinOf(to, PINDIR_INPUT);
  if (!out || !in) return E_NOINTERFACE;
  return Graph->ConnectDirect(out.Get(), in.Get(), type);
}

FILTER_STATE TGraph::State() {
  OAFilterState s = -1;
  // The return of GetState is ignored, so -1 is answered only when GetState leaves `s` unwritten.
  Control->GetState(2000, &s);
  return static_cast<FILTER_STATE>(s);
}

int TGraph::CountEvents(long wanted) {
  int n = 0;
  long code;
  LONG_PTR p1, p2;
  // A zero timeout ends the loop as soon as the queue is empty. Events of every code are freed, so
  // the queue is drained, not only of `wanted`.
  while (Events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == wanted) ++n;
    Events->FreeEventParams(code, p1, p2);
  }
  return n;
}

std::string TCaptureGraph::Build(const TListedFilter& device, const wchar_t* sourceName, ISampleGrabberCB* sink) {
  TComPtr<IBaseFilter> source;
  HRESULT hr = device.Bind(source);
  // A bind failure returns before any graph is made.
  if (FAILED(hr)) return "fail bind " + Hex(hr);
  return Build(source.Get(), sourceName, sink);
}

std::string TCaptureGraph::Build(IBaseFilter* source, const wchar_t* sourceName, ISampleGrabberCB* sink) {
  // Source is set first, so Close releases it even when a later step fails.
  Source = TComPtr<IBaseFilter>(source);
  HRESULT hr = ::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, Graph.PutVoid());
  if (FAILED(hr)) return "fail graph " + Hex(hr);
  hr = ::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          Builder.PutVoid());
  if (FAILED(hr)) return "fail builder " + Hex(hr);
  // The builder is given the graph before the filters are added, so RenderStream works within that
  // graph.
  Builder->SetFiltergraph(Graph.Get());
  if (FAILED(hr = MakeGrabberAndRenderer(Grabber, Null, sink))) return "fail grabber " + Hex(hr);
  if (FAILED(hr = Graph->AddFilter(Source.Get(), sourceName))) return "fail add " + Hex(hr);
  // The results of these two AddFilter calls are not checked, and a failure shows up only in
  // Render.
  Graph->AddFilter(Grabber.Get(), L"Sample Grabber");
  Graph->AddFilter(Null.Get(), L"Null Renderer");
  return "ok";
}

std::string TCaptureGraph::Render() {
  HRESULT hr =
      Builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Source.Get(), Grabber.Get(), Null.Get());
  if (FAILED(hr)) return "fail render " + Hex(hr);
  // Control exists only after a successful Render, so a Close before that has nothing to stop.
  Graph->QueryInterface(IID_IMediaControl, Control.PutVoid());
  return Control ? "ok" : "fail control";
}

std::string TCaptureGraph::RemoveClock() {
  TComPtr<IMediaFilter> mf;
  HRESULT hr = Graph->QueryInterface(IID_IMediaFilter, mf.PutVoid());
  // When the query fails, the text shows the query's HRESULT rather than the HRESULT of
  // SetSyncSource.
  if (!mf || FAILED(hr = mf->SetSyncSource(nullptr))) return "fail clock " + Hex(hr);
  return "ok";
}

void TCaptureGraph::Close() {
  if (Control) Control->Stop();
  // Each filter is checked for null, so Close works after a partial Build, and because everything
  // is reset it can run again.
  if (Graph)
    for (IBaseFilter* f : {Source.Get(), Grabber.Get(), Null.Get()})
      if (f) Graph->RemoveFilter(f);
  Control.Reset();
  Builder.Reset();
  Graph.Reset();
  Null.Reset();
  Grabber.Reset();
  Source.Reset();
}

std::string Hex(HRESULT hr) {
  char text[16];
  // Ten characters plus the NUL fit in 16. E_FAIL, for example, gives "0x80004005".
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

bool TPluginModule::Load(const std::wstring& path) {
  // The module is replaced even when loading fails, so any earlier one is released.
  Module.Reset(::LoadLibraryW(path.c_str()));
  HMODULE m = Module.Get();
  // When the load fails, every entry point comes out null instead of calling GetProcAddress on a
  // null module.
  auto entry = [m](const char* name) { return m ? ::GetProcAddress(m, name) : nullptr; };
  GetClassObject = reinterpret_cast<TGetClassObject>(entry("DllGetClassObject"));
  CanUnloadNow = reinterpret_cast<TNoArgs>(entry("DllCanUnloadNow"));
  RegisterServer = reinterpret_cast<TNoArgs>(entry("DllRegisterServer"));
  UnregisterServer = reinterpret_cast<TNoArgs>(entry("DllUnregisterServer"));
  return m != nullptr;
}

std::wstring GuidText(REFGUID g) {
  // 40 characters hold the 38-character braced GUID and its NUL.
  wchar_t text[40];
  ::StringFromGUID2(g, text, 40);
  return text;
}

DWORD RunRegsvr32(const std::wstring& args) {
  wchar_t sys[MAX_PATH];
  ::GetSystemDirectoryW(sys, MAX_PATH);
  std::wstring exe = std::wstring(sys) + L"\\regsvr32.exe";
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  PROCESS_INFORMATION pi{};
  // The codes 999 (could not start) and 998 (did not end within 60 s) are kept apart from
  // regsvr32's own exit codes. Both handles are closed on every return.
  if (!test::StartProcess(exe, cmd, pi)) return 999;
  THandleOwner process(pi.hProcess), thread(pi.hThread);
  if (::WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) return 998;
  DWORD code = 997;
  ::GetExitCodeProcess(pi.hProcess, &code);
  return code;
}

DWORD Regsvr32Register(const std::wstring& file) { return RunRegsvr32(L"/s \"" + file + L"\""); }

DWORD Regsvr32Unregister(const std::wstring& file) { return RunRegsvr32(L"/s /u \"" + file + L"\""); }

bool ReadString(const std::wstring& key, const wchar_t* name, std::wstring& value, HKEY root) {
  wchar_t buf[1024];
  DWORD bytes = sizeof(buf);
  // Only REG_SZ values are accepted. A value that does not fit the 1024 wide characters makes
  // RegGetValueW fail, and the answer is false.
  if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &bytes) != ERROR_SUCCESS) return false;
  value = buf;
  return true;
}

bool KeyExists(const std::wstring& key, HKEY root) {
  TRegKeyOwner k;
  // The key is opened only as a test, and `k` closes it again.
  return ::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.Put()) == ERROR_SUCCESS;
}

std::string CheckServerKeys(REFCLSID clsid, const std::wstring& name, const std::wstring& path) {
  // Each wide character is cut to a char, so the texts are readable only for ASCII.
  auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
  const std::wstring key = L"CLSID\\" + GuidText(clsid);
  std::wstring value;
  if (!ReadString(key, nullptr, value)) return "no name at " + narrow(key);
  if (value != name) return "name " + narrow(value);
  if (!ReadString(key + L"\\InprocServer32", nullptr, value)) return "no InprocServer32";
  // The server path is compared ordinally with case ignored. The name and the threading model must
  // match exactly.
  if (::CompareStringOrdinal(value.c_str(), -1, path.c_str(), -1, TRUE) != CSTR_EQUAL) return "server " + narrow(value);
  if (!ReadString(key + L"\\InprocServer32", L"ThreadingModel", value)) return "no ThreadingModel";
  if (value != L"Both") return "threading model " + narrow(value);
  return "";
}

std::optional<TListedFilter> FindListedFilter(REFGUID category, const std::function<bool(const TListedFilter&)>& match) {
  TComPtr<ICreateDevEnum> devEnum;
  if (FAILED(::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devEnum.PutVoid())))
    return std::nullopt;
  TComPtr<IEnumMoniker> monikers;
  if (devEnum->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK || !monikers) return std::nullopt;
  TComPtr<IMoniker> m;
  while (monikers->Next(1, m.Put(), nullptr) == S_OK) {
    TComPtr<IPropertyBag> bag;
    // A moniker without a property bag is skipped. Values that are missing leave Name empty, Clsid
    // all zero or FilterData empty.
    if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
    TListedFilter f;
    VARIANT v;
    ::VariantInit(&v);
    if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) f.Name = v.bstrVal;
    ::VariantClear(&v);
    if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) ::CLSIDFromString(v.bstrVal, &f.Clsid);
    ::VariantClear(&v);
    if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
      void* data = nullptr;
      if (SUCCEEDED(::SafeArrayAccessData(v.parray, &data))) {
        const BYTE* bytes = static_cast<const BYTE*>(data);
        // Only the first dimension of the SAFEARRAY is read as the byte count.
        f.FilterData.assign(bytes, bytes + v.parray->rgsabound[0].cElements);
        ::SafeArrayUnaccessData(v.parray);
      }
    }
    ::VariantClear(&v);
    // `match` sees the entry before Moniker is set, and the first entry that matches is returned.
    if (!match(f)) continue;
    f.Moniker = m;
    return f;
  }
  return std::nullopt;
}

std::optional<TListedFilter> FindListedFilter(REFGUID category, REFCLSID clsid) {
  // The CLSID is copied, so the lambda compares against its own value.
  const CLSID want = clsid;
  return FindListedFilter(category, [&](const TListedFilter& f) { return f.Clsid == want; });
}

std::optional<TListedFilter> FindListedFilter(REFGUID category, const std::wstring& name) {
  return FindListedFilter(category, [&](const TListedFilter& f) { return f.Name == name; });
}

TComPtr<IMoniker> ParseMoniker(const std::wstring& displayName) {
  TComPtr<IBindCtx> ctx;
  TComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  // Any failure, to make the bind context or to parse, leaves the moniker null. `eaten` is not
  // looked at.
  if (SUCCEEDED(::CreateBindCtx(0, ctx.Put())))
    ::MkParseDisplayName(ctx.Get(), displayName.c_str(), &eaten, moniker.Put());
  return moniker;
}

}  // namespace kivo::test
