/*
 * Wraps a DirectShow filter graph as a component and binds other components to it. TFilterGraph
 * builds the graph in one of three modes, routes interface queries to it and its builder, and
 * relays its events, read on a hidden window, to handlers and to listed event components. Filter
 * components (TFilter, TSampleGrabber, TVideoWindow) join through a TGraphLink and learn through
 * FilterNotify when their filter enters or leaves the graph, on activation, deactivation,
 * rebinding and refresh. TVideoWindow also manages the renderer, its window, full screen and the
 * VMR-9 options. TDSTrackBarCore follows the seek position on a timer.
 */
#include "DSGraph.h"

#include <uuids.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "Menus.h"

namespace kivo {

namespace {

// Removes the first occurrence only; an item not in the list is ignored.
template <class T>
void EraseOne(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

// A failure while tearing down: reported to the debugger, never thrown out of a destructor.
void ReportTeardown(const wchar_t* where) noexcept {
  // Must be called inside a catch block: the bare throw rethrows the exception being handled, and
  // that is how its message is found. Called outside one, it would terminate.
  try {
    throw;
  } catch (const std::exception& e) {
    std::wstring text = std::wstring(where) + L": " + ExceptionMessage(e) + L"\n";
    ::OutputDebugStringW(text.c_str());
  } catch (...) {
    ::OutputDebugStringW(where);
  }
}

// A site that answers nothing: the graph's site after this component leaves it (Wine's graph
// cannot take a null site), so that a graph outliving the component never calls into it.
class TNoSite : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = iid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  // The reference count is fixed at 1, because gNoSite is a static object that Release must never
  // delete.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};
TNoSite gNoSite;

// Event parameters carry string pointers as integers; a zero parameter gives an empty string, and
// the text is copied out before the parameters are freed.
std::wstring BstrText(LONG_PTR p) {
  const wchar_t* s = reinterpret_cast<const wchar_t*>(p);
  return s ? std::wstring(s) : std::wstring();
}

}  // namespace

// ---- TFpuControlGuard --------------------------------------------------------------------------
TFpuControlGuard::TFpuControlGuard() noexcept {
  // Saves the x87 control word and, where SSE exists, MXCSR, so the destructor can restore
  // rounding, precision and exception masks that a called library changed.
  __asm__ __volatile__("fnstcw %0" : "=m"(x87_));
#if defined(__SSE__) || defined(__x86_64__)
  sse_ = _mm_getcsr();
#endif
}

TFpuControlGuard::~TFpuControlGuard() {
  // Restores both registers when the scope ends, also when the guarded code throws.
  __asm__ __volatile__("fldcw %0" : : "m"(x87_));
#if defined(__SSE__) || defined(__x86_64__)
  _mm_setcsr(sse_);
#endif
}

// ---- TFilterGraph ------------------------------------------------------------------------------
KIVO_IMPLEMENT_CLASS_PUBLISHED(TFilterGraph)

void TFilterGraph::Publish(TPublisher<TFilterGraph>& p) {
  p.String(L"LogFile", &TFilterGraph::LogFile, &TFilterGraph::SetLogFile);
  p.Boolean(L"Active", &TFilterGraph::Active, &TFilterGraph::SetActive);
  p.Boolean(L"AutoCreate", &TFilterGraph::AutoCreate, &TFilterGraph::SetAutoCreate);
  p.Enumeration(L"Mode", {L"gmNormal", L"gmCapture", L"gmDVD"}, &TFilterGraph::Mode, &TFilterGraph::SetMode);
  p.Boolean(L"GraphEdit", &TFilterGraph::GraphEdit, &TFilterGraph::SetGraphEdit);
  p.Boolean(L"LinearVolume", &TFilterGraph::LinearVolume, &TFilterGraph::SetLinearVolume);
}

TFilterGraph::TFilterGraph(TComponent* owner) : TComponent(owner) {
  // The hidden window receives WM_GRAPHNOTIFY from the graph's event interface, so events are
  // handled on the thread that owns the window, not on a streaming thread.
  window_ = std::make_unique<TUtilWindow>([this](TMessage& m) { EventWindowProc(m); });
}

TFilterGraph::~TFilterGraph() {
  // When deactivation throws, the failure is reported and ReleaseGraph still drops every COM
  // reference and unhooks the notify window.
  try {
    SetActive(false);
  } catch (...) {
    ReportTeardown(L"TFilterGraph");
    ReleaseGraph();
  }
}

void TFilterGraph::BeforeDestruction() {
  // The bound components still exist: they take their filters out now.
  try {
    SetActive(false);
  } catch (...) {
    ReportTeardown(L"TFilterGraph");
    ReleaseGraph();
  }
  inherited::BeforeDestruction();
}

// This object's own interfaces come first. Other interfaces are found only while active: first
// through the mode's builder, then through the graph. Capture or DVD interfaces therefore take
// precedence over the graph's own.
HRESULT TFilterGraph::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IServiceProvider) {
    *out = static_cast<IServiceProvider*>(this);
  } else if (iid == IID_IAMGraphBuilderCallback) {
    *out = static_cast<IAMGraphBuilderCallback*>(this);
  } else if (iid == IID_IAMFilterGraphCallback) {
    *out = static_cast<IAMFilterGraphCallback*>(this);
  }
  if (*out) return S_OK;
  if (!active_) return E_NOINTERFACE;
  switch (mode_) {
    case TGraphMode::gmNormal:
      break;
    case TGraphMode::gmCapture:
      // A failing builder query falls through to the graph.
      if (capture_ && SUCCEEDED(capture_->QueryInterface(iid, out))) return S_OK;
      break;
    case TGraphMode::gmDVD:
      if (dvd_ && SUCCEEDED(dvd_->QueryInterface(iid, out))) return S_OK;
      // The DVD builder is asked both as a COM object and for its DVD interfaces, such as
      // IDvdControl2 and IDvdInfo2.
      if (dvd_ && SUCCEEDED(dvd_->GetDvdInterface(iid, out))) return S_OK;
      break;
  }
  if (graph_) return graph_->QueryInterface(iid, out);
  return E_NOINTERFACE;
}

void TFilterGraph::SetActive(bool v) {
  // Setting the current value does nothing, so Activate and Deactivate each run once per real
  // change.
  if (v == active_) return;
  if (v) Activate();
  else Deactivate();
}

void TFilterGraph::SetMode(TGraphMode m) {
  if (m == mode_) return;
  // A mode change rebuilds the graph: it is torn down, the mode is set, and it is rebuilt only if
  // it was active before. If the teardown throws, the mode stays as it was.
  const bool was = active_;
  SetActive(false);
  mode_ = m;
  SetActive(was);
}

// Builds the graph for mode_, then wires, in this order: events, site, the running object table
// entry, the log, the bound filters, and finally the handlers and listeners.
void TFilterGraph::Activate() {
  try {
    switch (mode_) {
      case TGraphMode::gmNormal:
        CheckDSError(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                        graph_.PutVoid()));
        break;
      case TGraphMode::gmCapture:
        // In capture mode the capture builder is created first, then handed the plain graph it
        // will build into.
        if (FAILED(::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ICaptureGraphBuilder2, capture_.PutVoid())))
          throw Exception(L"Can not create graphic object");
        CheckDSError(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                        graph_.PutVoid()));
        CheckDSError(capture_->SetFiltergraph(graph_.Get()));
        break;
      case TGraphMode::gmDVD: {
        CheckDSError(::CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC_SERVER, IID_IDvdGraphBuilder,
                                        dvd_.PutVoid()));
        TComPtr<IGraphBuilder> builder;
        // In DVD mode the DVD builder owns the graph; graph_ is that graph's IFilterGraph2
        // interface.
        CheckDSError(dvd_->GetFiltergraph(builder.Put()));
        CheckDSError(builder.As(graph_));
        break;
      }
    }
    // active_ turns true before the bound filters join, so AddFilterComponent calls and handlers
    // see an active graph, and a failure from here on goes through Deactivate to take out what was
    // added.
    active_ = true;
    if (SUCCEEDED(graph_.As(events_))) {
      // Notify flags of 0 turn notification on; this component's pointer travels as the message's
      // instance data.
      events_->SetNotifyFlags(0);
      events_->SetNotifyWindow(reinterpret_cast<OAHWND>(window_->Handle()), WM_GRAPHNOTIFY,
                               reinterpret_cast<LONG_PTR>(this));
    }
    TComPtr<IObjectWithSite> site;
    if (SUCCEEDED(graph_.As(site))) {
      // Each SetSite replaces the site held. Both callback interfaces belong to this same object,
      // so the graph reaches either one through QueryInterface on whichever site it holds.
      site->SetSite(static_cast<IAMGraphBuilderCallback*>(this));
      site->SetSite(static_cast<IAMFilterGraphCallback*>(this));
    }
    // A non-zero cookie means the graph is already in the running object table, so it is never
    // registered twice.
    if (graphEdit_ && !rotCookie_) AddGraphToRot(graph_.Get(), rotCookie_);
    // A log name set while inactive is applied now.
    if (!logFile_.empty()) ApplyLog(logFile_);
    AddAllFilters();
    if (OnActivate) OnActivate(this);
    BroadcastControlEvent(TGraphControlEvent::gcActivate, 1);
  } catch (...) {
    // An orderly failure: nothing half-built stays behind.
    try {
      // Cleanup errors are swallowed so that the original exception is the one rethrown.
      if (active_) Deactivate();
    } catch (...) {
    }
    ReleaseGraph();
    throw;
  }
}

// Stops the graph, tells listeners it is going (gcActivate with 0), then lets each bound component
// take its filter out. The guard releases the graph even when one of these steps throws.
void TFilterGraph::Deactivate() {
  // Whatever fails on the way, the graph is released at the end.
  struct TRelease {
    TFilterGraph* self;
    ~TRelease() { self->ReleaseGraph(); }
  } release{this};
  StopForRemoval();
  BroadcastControlEvent(TGraphControlEvent::gcActivate, 0);
  RemoveAllFilters();
}

void TFilterGraph::StopForRemoval() {
  // Filters leave a stopped graph only: taken out of a paused one, a renderer would keep the
  // streaming thread waiting inside the filter being stopped, and the removal would hang.
  TComPtr<IMediaControl> control;
  // Without a graph or an IMediaControl there is nothing to stop.
  if (!graph_ || FAILED(graph_.As(control))) return;
  OAFilterState state = State_Stopped;
  // A GetState that does not answer S_OK, such as one still in transition, counts as not stopped.
  if (control->GetState(0, &state) != S_OK || state != State_Stopped) {
    BroadcastControlEvent(TGraphControlEvent::gcStop);
    control->Stop();
  }
}

// Unhooks everything the graph could call back into before the references go: notifications and
// the window, the table entry, the log handle, and the site, which is swapped for gNoSite. A
// second call finds each member already cleared and does nothing more.
void TFilterGraph::ReleaseGraph() {
  if (events_) {
    events_->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY);
    events_->SetNotifyWindow(0, 0, 0);
    events_.Reset();
  }
  if (rotCookie_) {
    RemoveGraphFromRot(rotCookie_);
    rotCookie_ = 0;
  }
  if (graph_) {
    // The graph lets go of the log before log_ releases the file handle.
    graph_->SetLogFile(0);
    TComPtr<IObjectWithSite> site;
    if (SUCCEEDED(graph_.As(site))) site->SetSite(&gNoSite);
  }
  log_.Reset();
  graph_.Reset();
  capture_.Reset();
  dvd_.Reset();
  active_ = false;
}

void TFilterGraph::Loaded() {
  inherited::Loaded();
  // Activation waits until loading is done, so the stored properties (Mode, LogFile, GraphEdit)
  // are set when the graph is built. Nothing is activated at design time.
  if (autoCreate_ && !(ComponentState() & csDesigning)) SetActive(true);
}

void TFilterGraph::SetGraphEdit(bool v) {
  // The flag is always kept; the table entry follows it only while the graph is active.
  graphEdit_ = v;
  if (!active_) return;
  if (v && !rotCookie_) {
    AddGraphToRot(graph_.Get(), rotCookie_);
  } else if (!v && rotCookie_) {
    RemoveGraphFromRot(rotCookie_);
    rotCookie_ = 0;
  }
}

void TFilterGraph::ApplyLog(const std::wstring& name) {
  // Any previous log is detached and released first; an empty name just turns logging off.
  // CREATE_ALWAYS empties an existing file. When the graph refuses the handle, file still owns it
  // and lets it go on return.
  graph_->SetLogFile(0);
  log_.Reset();
  if (name.empty()) return;
  TFileOwner file(::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  if (SUCCEEDED(graph_->SetLogFile(reinterpret_cast<DWORD_PTR>(file.Get())))) log_ = std::move(file);
}

void TFilterGraph::SetLogFile(const std::wstring& name) {
  // While inactive, only the name is stored; Activate applies it.
  if (!active_) {
    logFile_ = name;
    return;
  }
  ApplyLog(name);
  // While active, logFile_ changes only when the new log opened or logging was turned off. A
  // failed open keeps the old name, although ApplyLog has already detached the old log.
  if (name.empty() || log_) logFile_ = name;
}

void TFilterGraph::SetVolume(int v) {
  // Volume runs 0..10000. Without the linear option it maps to IBasicAudio's attenuation in
  // hundredths of a decibel: 10000 gives 0 (full volume), 7500 gives -2500 and 0 gives -10000.
  volume_ = std::clamp(v, 0, 10000);
  if (auto audio = Query<IBasicAudio>()) audio->put_Volume(linearVolume_ ? LinearToVolume(volume_) : volume_ - 10000);
}

void TFilterGraph::SetBalance(int b) {
  // Balance is clamped to -10000..10000 and passed on unchanged unless the linear option converts
  // it.
  balance_ = std::clamp(b, -10000, 10000);
  if (auto audio = Query<IBasicAudio>()) audio->put_Balance(linearVolume_ ? LinearToBalance(balance_) : balance_);
}

void TFilterGraph::SetRate(double r) {
  // The rate is stored even without a seeking interface, so ApplyAudioAndRate sets it on the next
  // rendered file.
  rate_ = r;
  if (auto seeking = Query<IMediaSeeking>()) seeking->SetRate(r);
}

void TFilterGraph::SetLinearVolume(bool v) {
  if (v == linearVolume_) return;
  linearVolume_ = v;
  // Switching the scale re-sends the stored values, so the audible level follows the new mapping
  // at once.
  SetVolume(volume_);
  SetBalance(balance_);
}

// Re-applies the stored values to a newly built chain; RenderFile calls it once the renderers
// exist.
void TFilterGraph::ApplyAudioAndRate() {
  SetVolume(volume_);
  SetBalance(balance_);
  SetRate(rate_);
}

bool TFilterGraph::Play() {
  auto control = Query<IMediaControl>();
  if (!control) return false;
  // Listeners hear gcPlay before Run, so they prepare first: window settings, full screen and the
  // track bar timer.
  BroadcastControlEvent(TGraphControlEvent::gcPlay);
  CheckDSError(control->Run());
  return true;
}

bool TFilterGraph::Pause() {
  auto control = Query<IMediaControl>();
  if (!control) return false;
  BroadcastControlEvent(TGraphControlEvent::gcPause);
  // Pause and Stop answer true only for S_OK; S_FALSE, meaning the transition has not finished
  // yet, gives false.
  return CheckDSError(control->Pause()) == S_OK;
}

bool TFilterGraph::Stop() {
  auto control = Query<IMediaControl>();
  if (!control) return false;
  BroadcastControlEvent(TGraphControlEvent::gcStop);
  return CheckDSError(control->Stop()) == S_OK;
}

TPlaybackState TFilterGraph::State() {
  auto control = Query<IMediaControl>();
  if (!control) return psNoGraph;
  // If GetState fails, state keeps -1 and the switch reports psNoGraph.
  OAFilterState state = -1;
  control->GetState(0, &state);
  switch (state) {
    case State_Stopped: return psStopped;
    case State_Paused: return psPaused;
    case State_Running: return psPlaying;
    default: return psNoGraph;
  }
}

void TFilterGraph::DisconnectAll() {
  if (!graph_) return;
  // Connections are taken apart from the renderers upstream: each round disconnects the inputs of
  // the filters whose outputs are all free, the upstream side first. Parsers may take their output
  // pins away when their input goes, and Wine's splitter fails when its input is disconnected while
  // its outputs are connected.
  for (int round = 0, any = 1; any && round < 1000; ++round) {
    any = 0;
    // The filter list is read again each round, because parsers may have removed pins since the
    // last one.
    TFilterList filters(graph_.Get());
    for (int i = 0; i < filters.Count(); ++i) {
      TPinList pins(filters.GetFilter(i));
      bool outputConnected = false;
      std::vector<IPin*> inputs;
      for (int j = 0; j < pins.Count(); ++j) {
        PIN_DIRECTION d = PINDIR_INPUT;
        // Pins whose direction cannot be read, and free pins, are ignored.
        if (FAILED(pins.GetPin(j)->QueryDirection(&d)) || !pins.IsConnected(j)) continue;
        if (d == PINDIR_OUTPUT) outputConnected = true;
        else inputs.push_back(pins.GetPin(j));
      }
      // A filter still feeding something waits for a later round, after its downstream side has
      // been freed.
      if (outputConnected) continue;
      for (IPin* in : inputs) {
        TComPtr<IPin> peer;
        in->ConnectedTo(peer.Put());
        // Both ends are disconnected, because IFilterGraph::Disconnect frees only the pin it is
        // given.
        if (peer) CheckDSError(graph_->Disconnect(peer.Get()));
        CheckDSError(graph_->Disconnect(in));
        // For source, splitter, decoder and renderer, the renderer's input goes first, then the
        // decoder's, then the splitter's. This takes one to three rounds depending on list order,
        // and one more round that disconnects nothing ends the loop.
        any = 1;
      }
    }
  }
}

void TFilterGraph::ClearGraph() {
  if (!graph_) return;
  // The graph is stopped first, because filters leave a stopped graph only; a failing Stop throws
  // before anything is removed.
  Stop();
  // The graph takes the other filters out with their connections (it does so in an order Wine's
  // parsers survive), then what is left among the bound filters is disconnected.
  TFilterList filters(graph_.Get());
  // The bound components' filters are taken off the list, so they stay in the graph; only the
  // remaining filters are removed.
  for (IGraphFilter* c : filters_) filters.Remove(c->QueryFilter());
  for (int i = 0; i < filters.Count(); ++i) CheckDSError(graph_->RemoveFilter(filters.GetFilter(i)));
  DisconnectAll();
}

HRESULT TFilterGraph::RenderFile(const std::wstring& fileName) {
  // Answers S_FALSE without a graph. Otherwise the render result goes back to the caller, and the
  // stored volume, balance and rate are applied to the newly built renderers.
  if (!graph_) return S_FALSE;
  BroadcastControlEvent(TGraphControlEvent::gcFileRendering);
  HRESULT hr = CheckDSError(graph_->RenderFile(fileName.c_str(), nullptr));
  ApplyAudioAndRate();
  BroadcastControlEvent(TGraphControlEvent::gcFileRendered);
  return hr;
}

// -- bound components
void TFilterGraph::AddFilterOf(IGraphFilter* c) {
  // fnAdding lets the component create its filter, which then joins under the component's chosen
  // name; fnAdded follows once it is in. A component with no filter still gets both notifications.
  c->FilterNotify(TFilterNotification::fnAdding, 0);
  if (IBaseFilter* f = c->QueryFilter()) graph_->AddFilter(f, c->QueryFilterName().c_str());
  c->FilterNotify(TFilterNotification::fnAdded, 0);
}

void TFilterGraph::RemoveFilterOf(IGraphFilter* c) {
  // A component that fails to stop its filter still lets it go; the failure goes on afterwards.
  std::exception_ptr failure;
  try {
    c->FilterNotify(TFilterNotification::fnRemoving, 0);
  } catch (...) {
    failure = std::current_exception();
  }
  // The filter leaves the graph even when fnRemoving threw; fnRemoved then lets the component drop
  // its references.
  if (IBaseFilter* f = c->QueryFilter()) graph_->RemoveFilter(f);
  c->FilterNotify(TFilterNotification::fnRemoved, 0);
  if (failure) std::rethrow_exception(failure);
}

void TFilterGraph::AddAllFilters() {
  // Iterates a copy, so a component that changes the list from its notification does not
  // invalidate the loop.
  for (IGraphFilter* c : std::vector<IGraphFilter*>(filters_)) AddFilterOf(c);
}

void TFilterGraph::RemoveAllFilters() {
  // Every component gets its removal, even when one of them fails; the first failure goes on.
  std::exception_ptr first;
  for (IGraphFilter* c : std::vector<IGraphFilter*>(filters_)) {
    try {
      RemoveFilterOf(c);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void TFilterGraph::AddFilterComponent(IGraphFilter* c) {
  // Null and duplicate components are ignored. While the graph is active, the filter joins at
  // once.
  if (!c || std::find(filters_.begin(), filters_.end(), c) != filters_.end()) return;
  filters_.push_back(c);
  if (active_) AddFilterOf(c);
}

// Unknown components are ignored. While active, the graph is stopped before the filter leaves, and
// it stays stopped afterwards.
void TFilterGraph::RemoveFilterComponent(IGraphFilter* c) {
  auto it = std::find(filters_.begin(), filters_.end(), c);
  if (it == filters_.end()) return;
  filters_.erase(it);
  if (active_) {
    StopForRemoval();
    RemoveFilterOf(c);
  }
}

void TFilterGraph::AddEventComponent(IGraphEvents* c) {
  // Null and duplicate listeners are ignored.
  if (c && std::find(eventComponents_.begin(), eventComponents_.end(), c) == eventComponents_.end())
    eventComponents_.push_back(c);
}

void TFilterGraph::RemoveEventComponent(IGraphEvents* c) { EraseOne(eventComponents_, c); }

void TFilterGraph::BroadcastControlEvent(TGraphControlEvent event, intptr_t param) {
  // Both broadcasts iterate a copy, so a handler may add or remove event components without
  // breaking the loop.
  for (IGraphEvents* c : std::vector<IGraphEvents*>(eventComponents_)) c->HandleControlEvent(event, param);
}

void TFilterGraph::BroadcastGraphEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  for (IGraphEvents* c : std::vector<IGraphEvents*>(eventComponents_)) c->HandleGraphEvent(code, param1, param2);
}

// -- events
void TFilterGraph::EventWindowProc(TMessage& m) {
  // Graph events are handled on the window's thread. An exception from a handler goes to the
  // application's handler and does not leave the window procedure.
  if (m.Msg == WM_GRAPHNOTIFY) {
    try {
      DrainEvents();
    } catch (...) {
      Application()->HandleException(this);
    }
    return;
  }
  // Every other message gets default handling.
  m.Result = ::DefWindowProcW(window_ ? window_->Handle() : nullptr, m.Msg, m.WParam, m.LParam);
}

void TFilterGraph::DrainEvents() {
  // Reads events until GetEvent with a zero timeout stops answering S_OK (the queue is empty), or
  // until a handler's deactivation has cleared events_.
  while (events_) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events_->GetEvent(&code, &p1, &p2, 0) != S_OK) break;
    // The parameters are freed however the handlers end.
    struct TFree {
      TFilterGraph* self;
      long code;
      LONG_PTR p1, p2;
      ~TFree() {
        // FreeEventParams runs after DoEvent returns, so handlers may use string and interface
        // parameters only during the call.
        if (self->events_) self->events_->FreeEventParams(code, p1, p2);
      }
    } free{this, code, p1, p2};
    DoEvent(code, p1, p2);
  }
}

// Event components hear the event first, then the general handler, then the handler for the
// specific code.
void TFilterGraph::DoEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  BroadcastGraphEvent(code, param1, param2);
  if (OnDSEvent) OnDSEvent(this, code, param1, param2);
  FireEvent(code, param1, param2);
}

// Turns each event's parameters into typed handler arguments according to its code. Codes that are
// neither listed nor in the DVD range are only broadcast.
void TFilterGraph::FireEvent(long code, LONG_PTR p1, LONG_PTR p2) {
  auto unk = [](LONG_PTR p) { return reinterpret_cast<IUnknown*>(p); };
  switch (code) {
    case EC_COMPLETE:
      if (OnGraphComplete) OnGraphComplete(this, static_cast<HRESULT>(p1), reinterpret_cast<IBaseFilter*>(p2));
      break;
    case EC_USERABORT:
      if (OnGraphUserAbort) OnGraphUserAbort(this);
      break;
    case EC_ERRORABORT:
      if (OnGraphErrorAbort) OnGraphErrorAbort(this, static_cast<HRESULT>(p1));
      break;
    case EC_STREAM_ERROR_STOPPED:
      if (OnGraphStreamErrorStopped) OnGraphStreamErrorStopped(this, static_cast<HRESULT>(p1), p2);
      break;
    case EC_STREAM_ERROR_STILLPLAYING:
      if (OnGraphStreamErrorStillPlaying) OnGraphStreamErrorStillPlaying(this, static_cast<HRESULT>(p1), p2);
      break;
    case EC_ERROR_STILLPLAYING:
      if (OnGraphErrorStillPlaying) OnGraphErrorStillPlaying(this, static_cast<HRESULT>(p1));
      break;
    case EC_PALETTE_CHANGED:
      if (OnGraphPaletteChanged) OnGraphPaletteChanged(this);
      break;
    case EC_VIDEO_SIZE_CHANGED:
      // The width sits in p1's low word and the height in its high word: 0x01E00280 gives 640 by
      // 480.
      if (OnGraphVideoSizeChanged) OnGraphVideoSizeChanged(this, LOWORD(p1), HIWORD(p1));
      break;
    case EC_QUALITY_CHANGE:
      if (OnGraphQualityChange) OnGraphQualityChange(this);
      break;
    case EC_CLOCK_CHANGED:
      if (OnGraphClockChanged) OnGraphClockChanged(this);
      break;
    case EC_PAUSED:
      if (OnGraphPaused) OnGraphPaused(this, static_cast<HRESULT>(p1));
      break;
    case EC_OPENING_FILE:
      // p1 == 1 reports the start of the operation; any other value reports its end.
      if (OnGraphOpeningFile) OnGraphOpeningFile(this, p1 == 1);
      break;
    case EC_BUFFERING_DATA:
      if (OnGraphBufferingData) OnGraphBufferingData(this, p1 == 1);
      break;
    case EC_FULLSCREEN_LOST:
      if (OnGraphFullscreenLost) OnGraphFullscreenLost(this, unk(p2));
      break;
    case EC_OLE_EVENT:
      if (OnGraphOleEvent) OnGraphOleEvent(this, BstrText(p1), BstrText(p2));
      break;
    case EC_STREAM_CONTROL_STOPPED:
      if (OnGraphStreamControlStopped) OnGraphStreamControlStopped(this, reinterpret_cast<IPin*>(p1), p2);
      break;
    case EC_STREAM_CONTROL_STARTED:
      if (OnGraphStreamControlStarted) OnGraphStreamControlStarted(this, reinterpret_cast<IPin*>(p1), p2);
      break;
    case EC_END_OF_SEGMENT:
      if (OnGraphEndOfSegment)
        OnGraphEndOfSegment(this, p1 ? *reinterpret_cast<const REFERENCE_TIME*>(p1) : 0, static_cast<long>(p2));
      break;
    case EC_DEVICE_LOST:
      if (OnGraphDeviceLost) OnGraphDeviceLost(this, unk(p1), p2 == 1);
      break;
    case EC_STEP_COMPLETE:
      if (OnGraphStepComplete) OnGraphStepComplete(this);
      break;
    case EC_TIMECODE_AVAILABLE:
      if (OnGraphTimeCodeAvailable) OnGraphTimeCodeAvailable(this, p1, p2);
      break;
    case EC_EXTDEVICE_MODE_CHANGE:
      if (OnGraphEXTDeviceModeChange) OnGraphEXTDeviceModeChange(this, p1, p2);
      break;
    case EC_GRAPH_CHANGED:
      if (OnGraphChanged) OnGraphChanged(this);
      break;
    case EC_CLOCK_UNSET:
      if (OnGraphClockUnset) OnGraphClockUnset(this);
      break;
    case EC_VMR_RENDERDEVICE_SET:
      if (OnGraphVMRRenderDevice) OnGraphVMRRenderDevice(this, unk(p1));
      break;
    case EC_SNDDEV_IN_ERROR:
      if (OnGraphSNDDevInError) OnGraphSNDDevInError(this, p1, p2);
      break;
    case EC_SNDDEV_OUT_ERROR:
      if (OnGraphSNDDevOutError) OnGraphSNDDevOutError(this, p1, p2);
      break;
    default:
      // Any code from EC_DVD_DOMAIN_CHANGE to EC_DVD_KARAOKE_MODE goes to FireDVDEvent, which
      // fires nothing for codes it does not list.
      if (code >= EC_DVD_DOMAIN_CHANGE && code <= EC_DVD_KARAOKE_MODE) FireDVDEvent(code, p1, p2);
      break;
  }
}

// -- DVD events
TDVDTimeCode SplitDVDTimeCode(DWORD v) {
  // Four bits per digit from the low end, two bits for the frame tens, and the rate code in the
  // top two bits. For example, 0x15300201 gives hours 01, minutes 02, seconds 30, frames 15 and
  // rate code 0.
  TDVDTimeCode t;
  t.Hours1 = v & 0xF;
  t.Hours10 = (v >> 4) & 0xF;
  t.Minutes1 = (v >> 8) & 0xF;
  t.Minutes10 = (v >> 12) & 0xF;
  t.Seconds1 = (v >> 16) & 0xF;
  t.Seconds10 = (v >> 20) & 0xF;
  t.Frames1 = (v >> 24) & 0xF;
  t.Frames10 = (v >> 28) & 0x3;
  t.FrameRateCode = (v >> 30) & 0x3;
  return t;
}

int DVDFrameRate(int frameRateCode) {
  // Only the two rate codes named here map to a rate; any other code gives 0.
  switch (frameRateCode) {
    case DVD_FPS_25: return 25;
    case DVD_FPS_30NonDrop: return 30;
    default: return 0;
  }
}

std::wstring TFilterGraph::DVDLanguage(bool audio, ULONG stream, LCID& lcid) {
  // Answers an empty name and lcid 0 when there is no IDvdInfo2 or the stream has no language.
  // Otherwise the name is the locale's English language name.
  lcid = 0;
  TComPtr<IDvdInfo2> info;
  // Goes through this component's QueryInterface, so IDvdInfo2 is found through dvd_ in DVD mode.
  if (FAILED(QueryInterface(IID_IDvdInfo2, info.PutVoid())) || !info) return {};
  LCID found = 0;
  if (FAILED(audio ? info->GetAudioLanguage(stream, &found) : info->GetSubpictureLanguage(stream, &found))) return {};
  lcid = found;
  wchar_t name[128] = {};
  if (!::GetLocaleInfoW(found, LOCALE_SENGLANGUAGE, name, 128)) return {};
  return name;
}

void TFilterGraph::FireDVDEvent(long code, LONG_PTR p1, LONG_PTR p2) {
  // Both helpers skip an unset handler; value also narrows the parameter to long.
  auto fire = [this](const TNotifyEvent& e) {
    if (e) e(this);
  };
  auto value = [this](const TDVDValueEvent& e, LONG_PTR v) {
    if (e) e(this, static_cast<long>(v));
  };
  switch (code) {
    case EC_DVD_DOMAIN_CHANGE:
      // Domains other than the five listed fire nothing.
      switch (p1) {
        case DVD_DOMAIN_FirstPlay: fire(OnDVDDomainFirstPlay); break;
        case DVD_DOMAIN_VideoManagerMenu: fire(OnDVDDomainVideoManagerMenu); break;
        case DVD_DOMAIN_VideoTitleSetMenu: fire(OnDVDDomainVideoTitleSetMenu); break;
        case DVD_DOMAIN_Title: fire(OnDVDDomainTitle); break;
        case DVD_DOMAIN_Stop: fire(OnDVDDomainStop); break;
        default: break;
      }
      break;
    case EC_DVD_ERROR:
      switch (p1) {
        case DVD_ERROR_Unexpected: fire(OnDVDErrorUnexpected); break;
        case DVD_ERROR_CopyProtectFail: fire(OnDVDErrorCopyProtectFail); break;
        case DVD_ERROR_InvalidDVD1_0Disc: fire(OnDVDErrorInvalidDVD1_0Disc); break;
        case DVD_ERROR_InvalidDiscRegion: fire(OnDVDErrorInvalidDiscRegion); break;
        case DVD_ERROR_LowParentalLevel: fire(OnDVDErrorLowParentalLevel); break;
        case DVD_ERROR_MacrovisionFail: fire(OnDVDErrorMacrovisionFail); break;
        case DVD_ERROR_IncompatibleSystemAndDecoderRegions: fire(OnDVDErrorIncompatibleSystemAndDecoderRegions); break;
        case DVD_ERROR_IncompatibleDiscAndDecoderRegions: fire(OnDVDErrorIncompatibleDiscAndDecoderRegions); break;
        default: break;
      }
      break;
    case EC_DVD_WARNING:
      switch (p1) {
        case DVD_WARNING_InvalidDVD1_0Disc: value(OnDVDWarningInvalidDVD1_0Disc, p2); break;
        case DVD_WARNING_FormatNotSupported: value(OnDVDWarningFormatNotSupported, p2); break;
        case DVD_WARNING_IllegalNavCommand: value(OnDVDWarningIllegalNavCommand, p2); break;
        case DVD_WARNING_Open: value(OnDVDWarningOpen, p2); break;
        case DVD_WARNING_Seek: value(OnDVDWarningSeek, p2); break;
        case DVD_WARNING_Read: value(OnDVDWarningRead, p2); break;
        default: break;
      }
      break;
    case EC_DVD_TITLE_CHANGE: value(OnDVDTitleChange, p1); break;
    case EC_DVD_CHAPTER_START: value(OnDVDChapterStart, p1); break;
    case EC_DVD_AUDIO_STREAM_CHANGE:
      if (OnDVDAudioStreamChange) {
        LCID lcid = 0;
        std::wstring name = DVDLanguage(true, static_cast<ULONG>(p1), lcid);
        OnDVDAudioStreamChange(this, static_cast<long>(p1), lcid, name);
      }
      break;
    case EC_DVD_SUBPICTURE_STREAM_CHANGE:
      if (OnDVDSubpictureStreamChange) {
        LCID lcid = 0;
        std::wstring name = DVDLanguage(false, static_cast<ULONG>(p1), lcid);
        OnDVDSubpictureStreamChange(this, static_cast<long>(p1), p2 != 0, lcid, name);
      }
      break;
    case EC_DVD_ANGLE_CHANGE:
      if (OnDVDAngleChange) OnDVDAngleChange(this, static_cast<long>(p1), static_cast<long>(p2));
      break;
    case EC_DVD_BUTTON_CHANGE:
      if (OnDVDButtonChange) OnDVDButtonChange(this, static_cast<long>(p1), static_cast<long>(p2));
      break;
    case EC_DVD_VALID_UOPS_CHANGE: value(OnDVDValidUOPSChange, p1); break;
    case EC_DVD_STILL_ON:
      if (OnDVDStillOn) OnDVDStillOn(this, p1 != 0, static_cast<long>(p2));
      break;
    case EC_DVD_STILL_OFF: fire(OnDVDStillOff); break;
    case EC_DVD_CURRENT_TIME:
      if (OnDVDCurrentTime) {
        const TDVDTimeCode t = SplitDVDTimeCode(static_cast<DWORD>(p1));
        OnDVDCurrentTime(this, t, DVDFrameRate(t.FrameRateCode));
      }
      break;
    case EC_DVD_CHAPTER_AUTOSTOP: fire(OnDVDChapterAutoStop); break;
    case EC_DVD_NO_FP_PGC: fire(OnDVDNoFP_PGC); break;
    case EC_DVD_PLAYBACK_RATE_CHANGE:
      // The rate arrives in ten-thousandths: 20000 reports 2.0, and -10000 reports -1.0.
      if (OnDVDPlaybackRateChange) OnDVDPlaybackRateChange(this, static_cast<long>(p1) / 10000.0);
      break;
    case EC_DVD_PARENTAL_LEVEL_CHANGE: value(OnDVDParentalLevelChange, p1); break;
    case EC_DVD_PLAYBACK_STOPPED: value(OnDVDPlaybackStopped, p1); break;
    case EC_DVD_ANGLES_AVAILABLE:
      if (OnDVDAnglesAvailable) OnDVDAnglesAvailable(this, p1 != 0);
      break;
    case EC_DVD_PLAYPERIOD_AUTOSTOP: fire(OnDVDPlayPeriodAutoStop); break;
    case EC_DVD_BUTTON_AUTO_ACTIVATED: value(OnDVDButtonAutoActivated, p1); break;
    case EC_DVD_CMD_START:
      if (OnDVDCMDStart) OnDVDCMDStart(this, static_cast<long>(p1), static_cast<HRESULT>(p2));
      break;
    case EC_DVD_CMD_END:
      if (OnDVDCMDEnd) OnDVDCMDEnd(this, static_cast<long>(p1), static_cast<HRESULT>(p2));
      break;
    case EC_DVD_DISC_EJECTED: fire(OnDVDDiscEjected); break;
    case EC_DVD_DISC_INSERTED: fire(OnDVDDiscInserted); break;
    case EC_DVD_CURRENT_HMSF_TIME:
      if (OnDVDCurrentHMSFTime) {
        // The time code's four bytes travel in p1: hours, minutes, seconds, frames.
        const DWORD v = static_cast<DWORD>(p1);
        DVD_HMSF_TIMECODE t{};
        static_assert(sizeof(t) == sizeof(v), "four bytes");
        memcpy(&t, &v, sizeof(t));
        OnDVDCurrentHMSFTime(this, t, static_cast<DWORD>(p2));
      }
      break;
    case EC_DVD_KARAOKE_MODE:
      if (OnDVDKaraokeMode) OnDVDKaraokeMode(this, p1 != 0);
      break;
    default:
      break;
  }
}

// -- graph-building callbacks
HRESULT TFilterGraph::QueryService(REFGUID service, REFIID iid, void** out) {
  // Answers only when kFilterGraphService is asked for with that same id as the interface. The
  // component pointer is returned without a reference added. UnableToRender uses it to find the
  // component behind a graph.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (service == kFilterGraphService && iid == kFilterGraphService) {
    *out = static_cast<TFilterGraph*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT TFilterGraph::SelectedFilter(IMoniker* moniker) {
  // With no handler every filter is accepted. A handler that returns false rejects the filter with
  // E_FAIL. A null moniker gives an empty device entry.
  if (!OnSelectedFilter) return S_OK;
  try {
    TSysDevEntry entry;
    if (moniker) ReadDeviceEntry(moniker, entry);
    return OnSelectedFilter(moniker, entry.FriendlyName, entry.CLSID) ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TFilterGraph::CreatedFilter(IBaseFilter* filter) {
  // With no handler every created filter is kept. A filter whose class id cannot be read is
  // reported with GUID_NULL.
  if (!OnCreatedFilter) return S_OK;
  try {
    CLSID clsid = GUID_NULL;
    if (filter) filter->GetClassID(&clsid);
    return OnCreatedFilter(filter, clsid) ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TFilterGraph::UnableToRender(IPin* pin) {
  try {
    TFilterGraph* owner = nullptr;
    PIN_INFO pinInfo{};
    if (pin && SUCCEEDED(pin->QueryPinInfo(&pinInfo)) && pinInfo.pFilter) {
      // QueryPinInfo and QueryFilterInfo hand out references; Attach takes them over, so they are
      // released on every path.
      TComPtr<IBaseFilter> filter = TComPtr<IBaseFilter>::Attach(pinInfo.pFilter);
      FILTER_INFO info{};
      if (SUCCEEDED(filter->QueryFilterInfo(&info)) && info.pGraph) {
        TComPtr<IFilterGraph> graph = TComPtr<IFilterGraph>::Attach(info.pGraph);
        TComPtr<IServiceProvider> provider;
        void* found = nullptr;
        if (SUCCEEDED(graph.As(provider)) &&
            SUCCEEDED(provider->QueryService(kFilterGraphService, kFilterGraphService, &found)))
          owner = static_cast<TFilterGraph*>(found);
      }
    }
    // The platform's graph may offer no service provider: the callback's own component answers.
    if (!owner) owner = this;
    // S_OK only when the owning component's handler returns true; a false answer, a missing
    // handler or an exception all give S_FALSE.
    if (owner->OnUnableToRender && owner->OnUnableToRender(pin)) return S_OK;
  } catch (...) {
  }
  return S_FALSE;
}

// ---- TGraphLink --------------------------------------------------------------------------------
void TGraphLink::Set(TFilterGraph* graph) {
  // graph_ is cleared before the old graph is told, so code that reads the link during removal
  // already sees it unbound. The new graph gets the filter before the event component.
  if (graph == graph_) return;
  if (TFilterGraph* old = graph_) {
    graph_ = nullptr;
    // No destruction notice from the old graph any more.
    self_->RemoveFreeNotification(old);
    if (events_) old->RemoveEventComponent(events_);
    if (filter_) old->RemoveFilterComponent(filter_);
  }
  if (graph) {
    graph_ = graph;
    self_->FreeNotification(graph);
    if (filter_) graph->AddFilterComponent(filter_);
    if (events_) graph->AddEventComponent(events_);
  }
}

void TGraphLink::Forget(TComponent* c) {
  // Called while a component is being destroyed. Only the linked graph is forgotten, and it is not
  // told anything, because it is going away.
  if (c && c == graph_) graph_ = nullptr;
}

// ---- TFilter -----------------------------------------------------------------------------------
KIVO_IMPLEMENT_CLASS_PUBLISHED(TFilter)

void TFilter::Publish(TPublisher<TFilter>& p) {
  p.Object(L"BaseFilter", &TFilter::BaseFilter, &TFilter::SetBaseFilter);
  p.Object(L"FilterGraph", &TFilter::FilterGraph, &TFilter::SetFilterGraph);
}

TFilter::TFilter(TComponent* owner)
    : TComponent(owner), baseFilter_(std::make_unique<TBaseFilter>()), link_(this, this, nullptr) {}

TFilter::~TFilter() {
  try {
    // A graph that was destroyed earlier has already been forgotten through Notification, so this
    // only touches a live graph.
    link_.Set(nullptr);
  } catch (...) {
    ReportTeardown(L"TFilter");
  }
}

void TFilter::Notification(TComponent* c, TOperation op) {
  inherited::Notification(c, op);
  // Forgetting a destroyed graph keeps the destructor's Set(nullptr) from calling into it.
  if (op == TOperation::opRemove) link_.Forget(c);
}

HRESULT TFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Queries reach the filter only while it is in a graph; otherwise they get E_NOINTERFACE.
  if (filter_) return filter_->QueryInterface(iid, out);
  return E_NOINTERFACE;
}

void TFilter::FilterNotify(TFilterNotification what, intptr_t) {
  switch (what) {
    case TFilterNotification::fnAdding:
      // filter_ comes from baseFilter_ each time the component joins a graph, so property changes
      // take effect on the next join.
      filter_ = baseFilter_->BindFilter();
      break;
    case TFilterNotification::fnRemoving:
      if (filter_) {
        FILTER_STATE state = State_Stopped;
        // Only a paused or running filter is stopped before it leaves.
        if (SUCCEEDED(filter_->GetState(0, &state)) && (state == State_Paused || state == State_Running))
          filter_->Stop();
      }
      break;
    case TFilterNotification::fnRemoved:
      filter_.Reset();
      break;
    case TFilterNotification::fnRefresh:
      // A refresh rebuilds the filter by leaving and rejoining an active graph, which stops that
      // graph.
      if (TFilterGraph* g = link_.Get()) {
        if (g->Active()) {
          g->RemoveFilterComponent(this);
          g->AddFilterComponent(this);
        }
      }
      break;
    default:
      break;
  }
}

// ---- TSampleGrabber ----------------------------------------------------------------------------
KIVO_IMPLEMENT_CLASS_PUBLISHED(TSampleGrabber)

void TSampleGrabber::Publish(TPublisher<TSampleGrabber>& p) {
  p.Object(L"FilterGraph", &TSampleGrabber::FilterGraph, &TSampleGrabber::SetFilterGraph);
  p.Object(L"MediaType", &TSampleGrabber::MediaType, &TSampleGrabber::SetMediaType);
}

TSampleGrabber::TSampleGrabber(TComponent* owner)
    : TComponent(owner), mediaType_(std::make_unique<TMediaType>(MEDIATYPE_Video)), link_(this, this, nullptr) {
  // The default type asks for RGB24 video with a VIDEOINFOHEADER format.
  mediaType_->SetSubtype(MEDIASUBTYPE_RGB24);
  mediaType_->SetFormatType(FORMAT_VideoInfo);
}

TSampleGrabber::~TSampleGrabber() {
  try {
    // After unlinking, delivering_ is cleared under the lock, so a callback under way finishes
    // first and later ones do nothing.
    link_.Set(nullptr);
  } catch (...) {
    ReportTeardown(L"TSampleGrabber");
  }
  {
    TLock lock(bufferLock_);
    delivering_ = false;
  }
  // A callback still installed is cleared, so the grabber no longer holds this object.
  if (grabber_) grabber_->SetCallback(nullptr, 1);
}

void TSampleGrabber::Notification(TComponent* c, TOperation op) {
  inherited::Notification(c, op);
  if (op == TOperation::opRemove) link_.Forget(c);
}

HRESULT TSampleGrabber::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The grabber calls this object through ISampleGrabberCB, so that interface is answered here;
  // everything else goes to the grabber filter.
  if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
    *out = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  if (filter_) return filter_->QueryInterface(iid, out);
  return E_NOINTERFACE;
}

void TSampleGrabber::ApplyMediaType() {
  // Without a grabber, the type is kept until fnAdded applies it. A new type takes effect on the
  // next connection, so the filter is stopped and its input disconnected first.
  if (!grabber_) return;
  filter_->Stop();
  if (inPin_) inPin_->Disconnect();
  grabber_->SetMediaType(mediaType_->AMType());
}

void TSampleGrabber::FilterNotify(TFilterNotification what, intptr_t) {
  switch (what) {
    case TFilterNotification::fnAdding:
      // The grabber filter is created anew each time the component joins a graph.
      CheckDSError(::CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter_.PutVoid()));
      break;
    case TFilterNotification::fnAdded: {
      if (!filter_) break;
      CheckDSError(filter_.As(grabber_));
      TPinList pins(filter_.Get());
      // Pins are taken by position: pin 0 as the input and pin 1 as the output.
      if (pins.Count() > 0) inPin_ = TComPtr<IPin>(pins.GetPin(0));
      if (pins.Count() > 1) outPin_ = TComPtr<IPin>(pins.GetPin(1));
      ApplyMediaType();
      // Samples are buffered, and delivering_ turns true before the buffer callback (type 1) is
      // installed, so the first buffer already reaches the handler.
      grabber_->SetBufferSamples(TRUE);
      {
        TLock lock(bufferLock_);
        delivering_ = true;
      }
      grabber_->SetCallback(this, 1);
      break;
    }
    case TFilterNotification::fnRemoving:
      {
        // Waits for a callback under way; later ones reach no handler.
        TLock lock(bufferLock_);
        delivering_ = false;
      }
      // The grabber is stopped and both pins disconnected before the graph removes it.
      if (filter_) filter_->Stop();
      if (inPin_) inPin_->Disconnect();
      if (outPin_) outPin_->Disconnect();
      break;
    case TFilterNotification::fnRemoved:
      if (grabber_) {
        // The callback is cleared before the references go, so no later buffer calls into this
        // object.
        grabber_->SetCallback(nullptr, 1);
        grabber_->SetBufferSamples(FALSE);
      }
      inPin_.Reset();
      outPin_.Reset();
      grabber_.Reset();
      filter_.Reset();
      break;
    case TFilterNotification::fnRefresh:
      ApplyMediaType();
      break;
  }
}

// The callback is registered for buffers (type 1), so the grabber calls only BufferCB.
HRESULT TSampleGrabber::SampleCB(double, IMediaSample*) { return S_OK; }

HRESULT TSampleGrabber::BufferCB(double sampleTime, BYTE* buffer, long bufferLen) {
  // Runs on the streaming thread: whatever the handler raises ends here.
  TLock lock(bufferLock_);
  // The lock makes fnRemoving and the destructor wait for this call. A cleared flag or a missing
  // handler drops the buffer.
  if (!delivering_ || !OnBuffer) return S_OK;
  try {
    OnBuffer(this, sampleTime, buffer, bufferLen);
  } catch (const std::exception& e) {
    try {
      if (OnBufferError) OnBufferError(this, &e);
      else ::OutputDebugStringW((L"TSampleGrabber.OnBuffer: " + ExceptionMessage(e) + L"\n").c_str());
    } catch (...) {
    }
  } catch (...) {
    try {
      if (OnBufferError) OnBufferError(this, nullptr);
      else ::OutputDebugStringW(L"TSampleGrabber.OnBuffer: unknown exception\n");
    } catch (...) {
    }
  }
  // Answers S_OK in every case, so a failing handler does not stop the stream.
  return S_OK;
}

// ---- TVMROptions -------------------------------------------------------------------------------
KIVO_IMPLEMENT_CLASS_PUBLISHED(TVMROptions)

void TVMROptions::Publish(TPublisher<TVMROptions>& p) {
  p.Enumeration(L"Mode", {L"vmrWindowed", L"vmrWindowless", L"vmrRenderless"}, &TVMROptions::Mode,
                &TVMROptions::SetMode);
  p.Integer(L"Streams", &TVMROptions::Streams, &TVMROptions::SetStreams);
  p.Set(L"Preferences",
        {L"vpForceOffscreen", L"vpForceOverlays", L"vpForceMixer", L"vpDoNotRenderColorKeyAndBorder",
         L"vpRestrictToInitialMonitor", L"vpPreferAGPMemWhenMixing"},
        &TVMROptions::Preferences, &TVMROptions::SetPreferences);
  p.Boolean(L"KeepAspectRatio", &TVMROptions::KeepAspectRatio, &TVMROptions::SetKeepAspectRatio);
}

void TVMROptions::Assign(const TPersistent* source) {
  auto* o = dynamic_cast<const TVMROptions*>(source);
  if (!o) {
    inherited::Assign(source);
    return;
  }
  if (o == this) return;
  // Only a change of mode, stream count or preferences needs a new renderer, and only when the
  // owner uses the VMR. The aspect ratio is applied to the renderer in place.
  const bool renderer = o->mode_ != mode_ || o->streams_ != streams_ || o->preferences_ != preferences_;
  mode_ = o->mode_;
  streams_ = o->streams_;
  preferences_ = o->preferences_;
  keepAspectRatio_ = o->keepAspectRatio_;
  if (renderer && owner_ && owner_->Mode() == TVideoMode::vmVMR) owner_->ReplaceRenderer();
  ApplyAspectRatio();
}

void TVMROptions::SetMode(TVMRVideoMode m) {
  if (m == mode_) return;
  mode_ = m;
  if (owner_ && owner_->Mode() == TVideoMode::vmVMR) owner_->ReplaceRenderer();
}

void TVMROptions::SetStreams(int n) {
  // Counts outside 1..16 become 1: SetStreams(0) and SetStreams(20) both give 1.
  if (n < 1 || n > 16) n = 1;
  if (n == streams_) return;
  streams_ = n;
  if (owner_ && owner_->Mode() == TVideoMode::vmVMR) owner_->ReplaceRenderer();
}

void TVMROptions::SetPreferences(TVMRPreferences p) {
  // Only the six published preference bits are kept: 0x7F becomes 0x3F.
  p &= (1u << 6) - 1;
  if (p == preferences_) return;
  preferences_ = p;
  // A changed preference takes effect only with a new renderer, so it is replaced when the owner
  // uses the VMR.
  if (owner_ && owner_->Mode() == TVideoMode::vmVMR) owner_->ReplaceRenderer();
}

void TVMROptions::SetKeepAspectRatio(bool v) {
  keepAspectRatio_ = v;
  // The setting is applied to the renderer at once; no new renderer is needed.
  ApplyAspectRatio();
}

void TVMROptions::ApplyAspectRatio() {
  // Renderless mode has no aspect-ratio control. In the other modes, the owner's QueryInterface
  // reaches the renderer, and a renderer without the control is left as it is.
  if (!owner_ || mode_ == TVMRVideoMode::vmrRenderless) return;
  TComPtr<IVMRAspectRatioControl9> control;
  if (FAILED(owner_->QueryInterface(IID_IVMRAspectRatioControl9, control.PutVoid())) || !control) return;
  CheckDSError(control->SetAspectRatioMode(keepAspectRatio_ ? VMR9ARMode_LetterBox : VMR9ARMode_None));
}

// ---- TVideoWindow ------------------------------------------------------------------------------
KIVO_IMPLEMENT_CLASS_PUBLISHED(TVideoWindow)

void TVideoWindow::Publish(TPublisher<TVideoWindow>& p) {
  p.Enumeration(L"Mode", {L"vmNormal", L"vmVMR"}, &TVideoWindow::Mode, &TVideoWindow::SetMode);
  p.Object(L"FilterGraph", &TVideoWindow::FilterGraph, &TVideoWindow::SetFilterGraph);
  p.Object(L"VMROptions", &TVideoWindow::VMROptions, &TVideoWindow::SetVMROptions);
  p.Boolean(L"FullScreen", &TVideoWindow::FullScreen, &TVideoWindow::SetFullScreen);
  p.Boolean(L"FullScreenTopMost", &TVideoWindow::FullScreenTopMost, &TVideoWindow::SetFullScreenTopMost);
  PublishAlign(p);
  PublishColorFont(p);
  PublishVisibility(p);
  PublishTabs(p);
}

TVideoWindow::TVideoWindow(TComponent* owner)
    : TCustomControl(owner), vmrOptions_(std::make_unique<TVMROptions>(this)), link_(this, this, this) {
  // The control starts at 160 by 120, painted black, and takes focus and clicks.
  SetControlStyle(ControlStyle() | csAcceptsControls | csCaptureMouse | csClickEvents | csDoubleClicks);
  SetTabStop(true);
  SetBounds(Left(), Top(), 160, 120);
  SetColor(clBlack);
}

TVideoWindow::~TVideoWindow() {
  try {
    link_.Set(nullptr);
  } catch (...) {
    ReportTeardown(L"TVideoWindow");
  }
  // After unlinking, the allocator goes first, then the windowless control, the window interface
  // and the renderer.
  ReleaseAllocator();
  windowless_.Reset();
  videoWindow_.Reset();
  renderer_.Reset();
}

void TVideoWindow::Notification(TComponent* c, TOperation op) {
  inherited::Notification(c, op);
  if (op == TOperation::opRemove) link_.Forget(c);
}

namespace {

// A VMR-9 made with the caller's floating-point settings kept.
HRESULT CreateVMR9(TComPtr<IBaseFilter>& filter) {
  // CoCreateInstance may change the floating-point control words here; the guard puts them back
  // when the call returns.
  TFpuControlGuard fpu;
  return ::CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            filter.PutVoid());
}

}  // namespace

void TVideoWindow::SetMode(TVideoMode m) {
  if (m == TVideoMode::vmVMR) {
    TComPtr<IBaseFilter> trial;
    // VMR mode is checked by creating a VMR-9. If that fails, the window falls back to the normal
    // renderer; the trial filter is released on return.
    if (FAILED(CreateVMR9(trial)) || !trial) m = TVideoMode::vmNormal;
  }
  if (m == mode_) return;
  mode_ = m;
  // A real mode change rebuilds the renderer when the linked graph is active.
  ReplaceRenderer();
}

void TVideoWindow::SetAllocatorClass(TVMRAllocatorClass allocatorClass, DWORD_PTR userId) {
  allocatorClass_ = std::move(allocatorClass);
  allocatorUserId_ = userId;
}

void TVideoWindow::ReplaceRenderer() {
  // Only an active linked graph has a renderer to replace.
  TFilterGraph* graph = link_.Get();
  if (!graph || !graph->Active()) return;
  // What fed the old renderer, input by input, and how the graph ran.
  std::vector<TComPtr<IPin>> feeding;
  if (renderer_) {
    TPinList pins(renderer_.Get());
    for (int i = 0; i < pins.Count(); ++i) {
      PIN_DIRECTION d = PINDIR_OUTPUT;
      if (FAILED(pins.GetPin(i)->QueryDirection(&d)) || d != PINDIR_INPUT) continue;
      TComPtr<IPin> peer;
      pins.GetPin(i)->ConnectedTo(peer.Put());
      // A free input records a null peer, so the indices still line up with the new renderer's
      // inputs.
      feeding.push_back(peer);
    }
  }
  // Read before Stop, so the graph can be put back in the same state.
  const TPlaybackState state = graph->State();
  // The renderer disconnects only its own pins when it goes: the upstream ends are freed here.
  if (TComPtr<IFilterGraph> fg = graph->Query<IFilterGraph>()) {
    graph->Stop();
    for (const TComPtr<IPin>& peer : feeding)
      if (peer) CheckDSError(fg->Disconnect(peer.Get()));
  }
  // Leaving and rejoining makes fnRemoving and fnRemoved drop the old renderer, and fnAdding and
  // fnAdded create the new one from the current mode and options.
  graph->RemoveFilterComponent(this);
  graph->AddFilterComponent(this);
  // No new renderer means there is nothing to reconnect.
  if (!renderer_) return;
  bool connected = false;
  if (auto builder = graph->Query<IGraphBuilder>()) {
    // A VMR-9 makes its Direct3D device when it connects (Wine's sets single precision then).
    TFpuControlGuard fpu;
    TPinList pins(renderer_.Get());
    size_t input = 0;
    // Inputs are matched by order: the new renderer's n-th input gets the pin that fed the old
    // renderer's n-th input. Extra inputs on either side stay free.
    for (int i = 0; i < pins.Count() && input < feeding.size(); ++i) {
      PIN_DIRECTION d = PINDIR_OUTPUT;
      if (FAILED(pins.GetPin(i)->QueryDirection(&d)) || d != PINDIR_INPUT) continue;
      if (const TComPtr<IPin>& peer = feeding[input++]) {
        // Connect lets the builder insert converters when the new renderer takes other media
        // types.
        CheckDSError(builder->Connect(peer.Get(), pins.GetPin(i)));
        connected = true;
      }
    }
  }
  // When nothing was reconnected, the graph stays stopped.
  if (!connected) return;
  if (state == psPlaying) graph->Play();
  else if (state == psPaused) graph->Pause();
}

HRESULT TVideoWindow::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The windowless control is handed out with its own reference. Every other interface, the
  // aspect-ratio control included, comes from the renderer.
  if (iid == IID_IVMRWindowlessControl9 && windowless_) {
    windowless_->AddRef();
    *out = windowless_.Get();
    return S_OK;
  }
  if (renderer_) return renderer_->QueryInterface(iid, out);
  return E_NOINTERFACE;
}

bool TVideoWindow::HasConnectedPin() const {
  // True when at least one renderer pin is connected; without a renderer, false.
  if (!renderer_) return false;
  TPinList pins(renderer_.Get());
  for (int i = 0; i < pins.Count(); ++i)
    if (pins.IsConnected(i)) return true;
  return false;
}

void TVideoWindow::RememberStyles() {
  // The styles are taken once, the first time the control has a parent; a non-zero windowStyle_
  // marks them taken. Visibility, disabled and tab stop are masked out, and SetFullScreen adds
  // visibility from Visible().
  if (windowStyle_ || !Parent()) return;
  windowStyle_ = ::GetWindowLongW(Handle(), GWL_STYLE) & ~(WS_VISIBLE | WS_DISABLED | WS_TABSTOP);
  windowStyleEx_ = ::GetWindowLongW(Handle(), GWL_EXSTYLE);
}

void TVideoWindow::Loaded() {
  inherited::Loaded();
  RememberStyles();
}

TComPtr<IBaseFilter> TVideoWindow::CreateRenderer() {
  TComPtr<IBaseFilter> renderer;
  // Normal mode uses the plain video renderer; every other mode uses a VMR-9 switched to the
  // options' rendering mode.
  if (mode_ == TVideoMode::vmNormal) {
    CheckDSError(::CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    renderer.PutVoid()));
    return renderer;
  }
  CheckDSError(CreateVMR9(renderer));
  TComPtr<IVMRFilterConfig9> config;
  CheckDSError(renderer.As(config));
  switch (vmrOptions_->Mode()) {
    case TVMRVideoMode::vmrWindowed:
      CheckDSError(config->SetRenderingMode(VMR9Mode_Windowed));
      break;
    case TVMRVideoMode::vmrWindowless:
      CheckDSError(config->SetRenderingMode(VMR9Mode_Windowless));
      break;
    case TVMRVideoMode::vmrRenderless: {
      if (!allocatorClass_) throw EDSGraphException(L"Allocator class not set.");
      HRESULT hr = S_OK;
      // The allocator class receives the control's window and reports failure through hr; a null
      // allocator with a success code counts as E_POINTER.
      TComPtr<IVMRSurfaceAllocator9> allocator = allocatorClass_(Handle(), hr);
      if (FAILED(hr) || !allocator) throw EDSGraphException(L"Error Creating Allocator", FAILED(hr) ? hr : E_POINTER);
      CheckDSError(config->SetRenderingMode(VMR9Mode_Renderless));
      TComPtr<IVMRSurfaceAllocatorNotify9> notify;
      CheckDSError(renderer.As(notify));
      // Renderer and allocator are advised of each other, and allocator_ keeps the allocator until
      // ReleaseAllocator.
      CheckDSError(notify->AdviseSurfaceAllocator(allocatorUserId_, allocator.Get()));
      CheckDSError(allocator->AdviseNotify(notify.Get()));
      allocator_ = allocator;
      break;
    }
  }
  return renderer;
}

void TVideoWindow::ReleaseAllocator() {
  // The renderer keeps its own reference until it goes (Wine's cannot be advised a null
  // allocator); the allocator lets the renderer's notification go when its owner is done with it.
  allocator_.Reset();
}

void TVideoWindow::VMRAdded() {
  TComPtr<IVMRFilterConfig9> config;
  CheckDSError(renderer_.As(config));
  const TVMROptions& o = *vmrOptions_;
  // The stream count is set only when it differs from 4 or the mixer is forced. With 4 streams and
  // no forced mixer, the renderer's own setup is kept.
  const bool mixing = o.Streams() != 4 || o.Has(TVMRPreference::vpForceMixer);
  if (mixing) CheckDSError(config->SetNumberOfStreams(static_cast<DWORD>(o.Streams())));
  switch (o.Mode()) {
    case TVMRVideoMode::vmrWindowed:
      CheckDSError(renderer_.As(videoWindow_));
      break;
    case TVMRVideoMode::vmrWindowless: {
      CheckDSError(renderer_.As(windowless_));
      // The video is drawn into the control, over its client area. Wine's renderer keeps the
      // window and then fails to set a stream count of its own when one is set already.
      HRESULT hr = windowless_->SetVideoClippingWindow(Handle());
      // With a stream count set, VFW_E_WRONG_STATE from SetVideoClippingWindow is accepted; any
      // other failure throws.
      if (!(mixing && hr == VFW_E_WRONG_STATE)) CheckDSError(hr);
      PlaceRenderer();
      break;
    }
    case TVMRVideoMode::vmrRenderless:
      break;
  }
  // Of the preferences the VMR-9 has one rendering preference: no border or colour key around
  // the video. A renderer that cannot tell its preferences is left as it is.
  DWORD prefs = 0;
  if (SUCCEEDED(config->GetRenderingPrefs(&prefs))) {
    // Only the border bit changes; the renderer's other preference bits are kept.
    const DWORD want = o.Has(TVMRPreference::vpDoNotRenderColorKeyAndBorder)
                           ? (prefs | RenderPrefs9_DoNotRenderBorder)
                           : (prefs & ~static_cast<DWORD>(RenderPrefs9_DoNotRenderBorder));
    if (want != prefs) CheckDSError(config->SetRenderingPrefs(want));
  }
  vmrOptions_->ApplyAspectRatio();
}

void TVideoWindow::FilterNotify(TFilterNotification what, intptr_t) {
  switch (what) {
    case TFilterNotification::fnAdding:
      renderer_ = CreateRenderer();
      break;
    case TFilterNotification::fnAdded:
      if (!renderer_) break;
      // Normal mode only takes the window interface; every VMR mode is set up by VMRAdded.
      if (mode_ == TVideoMode::vmNormal) CheckDSError(renderer_.As(videoWindow_));
      else VMRAdded();
      break;
    case TFilterNotification::fnRemoving:
      if (renderer_) {
        // The renderer is stopped and every one of its pins disconnected before it leaves. The
        // upstream ends stay connected until ReplaceRenderer or the graph frees them.
        CheckDSError(renderer_->Stop());
        TPinList pins(renderer_.Get());
        for (int i = 0; i < pins.Count(); ++i) CheckDSError(pins.GetPin(i)->Disconnect());
      }
      ReleaseAllocator();
      break;
    case TFilterNotification::fnRemoved:
      if (videoWindow_) {
        // The renderer's window is hidden and drains into the control no more; it stays the
        // parent's child until the renderer destroys it. Given back to the desktop first, it would
        // become a top-level window there and take the activation and the keyboard focus from the
        // user (Wine activates a window that SetParent makes top-level).
        videoWindow_->put_Visible(OAFALSE);
        videoWindow_->put_MessageDrain(0);
      }
      ReleaseAllocator();
      windowless_.Reset();
      videoWindow_.Reset();
      renderer_.Reset();
      // Full screen ends with the renderer, but fullScreen_ keeps the request for the next
      // renderer.
      isFullScreen_ = false;
      fullScreenWindow_ = nullptr;
      if (HandleAllocated()) Invalidate();
      break;
    case TFilterNotification::fnRefresh:
      break;
  }
}

void TVideoWindow::ApplyWindowSettings() {
  // captioned first: full screen finds the renderer's window by its caption
  PutCaptionAndDrain();
  SetFullScreen(fullScreen_);
}

void TVideoWindow::PutCaptionAndDrain() {
  // A nameless control gives the window no caption, so VideoHandle cannot find that window by
  // name.
  if (!Name().empty()) {
    TBstr caption(Name());
    // A null BSTR means the allocation failed, reported as E_OUTOFMEMORY.
    if (!caption) CheckDSError(E_OUTOFMEMORY);
    CheckDSError(videoWindow_->put_Caption(caption.Get()));
  }
  // The drain sends the renderer window's mouse and key messages to the control.
  CheckDSError(videoWindow_->put_MessageDrain(reinterpret_cast<OAHWND>(Handle())));
}

void TVideoWindow::HandleControlEvent(TGraphControlEvent event, intptr_t) {
  // Window settings are applied when play starts, and only while some renderer input is connected.
  if (event != TGraphControlEvent::gcPlay || !HasConnectedPin()) return;
  if (mode_ == TVideoMode::vmNormal) {
    if (videoWindow_) ApplyWindowSettings();
  } else {
    SetFullScreen(fullScreen_);
  }
}

void TVideoWindow::HandleGraphEvent(long code, LONG_PTR, LONG_PTR) {
  if (code == EC_PALETTE_CHANGED && videoWindow_) {
    ApplyWindowSettings();
  } else if (code == EC_VMR_RENDERDEVICE_SET && videoWindow_ && vmrOptions_->Mode() == TVMRVideoMode::vmrWindowed) {
    PutCaptionAndDrain();
  }
}

namespace {

// put_WindowStyleEx through CheckDSError. Wine's renderer answers E_FAIL when the window's previous
// extended style was 0 (it reads SetWindowLong's answer as a failure) although the style is set:
// a failure with the style in place is a success. WS_EX_TOPMOST is not set that way (a window
// enters and leaves the top-most band only through SetWindowPos): it is not looked for.
void PutStyleEx(IVideoWindow* w, LONG style) {
  HRESULT hr = w->put_WindowStyleEx(style);
  long now = 0;
  // The top-most bit is masked out of the comparison. For example, a request for WS_EX_TOPMOST |
  // WS_EX_TOOLWINDOW counts as met when the window shows WS_EX_TOOLWINDOW alone.
  if (FAILED(hr) && SUCCEEDED(w->get_WindowStyleEx(&now)) && ((now ^ style) & ~WS_EX_TOPMOST) == 0) hr = S_OK;
  CheckDSError(hr);
}

}  // namespace

void TVideoWindow::SetFullScreen(bool v) {
  // The renderer's window is as visible as the control (the style replaces its visibility).
  auto Shown = [this]() -> LONG { return Visible() ? WS_VISIBLE : 0; };
  // Nothing changes on screen without a window interface and a connected input; only the request
  // is stored.
  if (videoWindow_ && HasConnectedPin()) {
    // The control's styles are taken before any change, so that leaving full screen can restore
    // them.
    RememberStyles();
    if (v) {
      // the renderer's window, found while it is still our parent's child
      if (!isFullScreen_) {
        const HWND video = VideoHandle();
        // The control's own handle, which VideoHandle can answer, is not remembered as the
        // full-screen window.
        fullScreenWindow_ = video != HandleIfAllocated() ? video : nullptr;
      }
      // Owner 0 makes the renderer's window top-level, so it can cover the screen.
      CheckDSError(videoWindow_->put_Owner(0));
      CheckDSError(videoWindow_->put_WindowStyle((windowStyle_ & static_cast<LONG>(0xFF3BFFFF)) | Shown()));
      LONG ex = windowStyleEx_ & static_cast<LONG>(0xFFFDFCFE);
      if (fullScreenTopMost_) ex |= WS_EX_TOPMOST;
      PutStyleEx(videoWindow_.Get(), ex);
      // The size comes from SM_CXSCREEN and SM_CYSCREEN, so the window covers the primary monitor.
      CheckDSError(videoWindow_->SetWindowPosition(0, 0, ::GetSystemMetrics(SM_CXSCREEN),
                                                   ::GetSystemMetrics(SM_CYSCREEN)));
      isFullScreen_ = true;
      // The style alone does not move a window into the top-most band or out of it: placed on top
      // of it, the video lies above every window, top-most ones too, and takes every click on it.
      PlaceFullScreenWindow(fullScreenTopMost_);
    } else {
      // A press that leaves full screen came through the full-screen window, whose X window Wine
      // destroys here: its release is dropped with it, and the capture the press gave the control
      // would take the user's next click in the main window. The press ends here.
      if (isFullScreen_ && MouseCapture()) Perform(WM_CANCELMODE);
      // Out of the top-most band first: a child keeps the mark, and Wine keeps such a child above
      // its siblings (the play strip could no longer come in front of the video).
      PlaceFullScreenWindow(false);
      fullScreenWindow_ = nullptr;
      // The window goes back to the control's parent, with child style, at the control's bounds.
      HWND parent = Parent() ? Parent()->Handle() : nullptr;
      CheckDSError(videoWindow_->put_Owner(reinterpret_cast<OAHWND>(parent)));
      CheckDSError(videoWindow_->put_WindowStyle(windowStyle_ | WS_CHILD | WS_CLIPSIBLINGS | Shown()));
      PutStyleEx(videoWindow_.Get(), windowStyleEx_);
      CheckDSError(videoWindow_->SetWindowPosition(Left(), Top(), Width(), Height()));
      isFullScreen_ = false;
      // Back among the parent's children: above the control it covers.
      if (HWND video = VideoHandle(); video && video != HandleIfAllocated())
        ::SetWindowPos(video, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    // Runs in both directions and acts only when the graph is paused.
    PresentPausedPicture();
  }
  // Windowless video stays inside the control.
  if (windowless_) isFullScreen_ = false;
  // The request is kept even when nothing on screen changed, so the next play or the next renderer
  // applies it.
  fullScreen_ = v;
}

void TVideoWindow::PlaceFullScreenWindow(bool topMost) {
  // A null, destroyed or stale handle is skipped.
  HWND w = fullScreenWindow_;
  if (!w || !::IsWindow(w)) return;
  const bool isTopMost = (::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  // SetWindowPos runs only to enter the band, or to leave it when the window is in it; a window
  // neither asked for nor top-most is left alone.
  if (topMost || isTopMost)
    ::SetWindowPos(w, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Wine's renderer does not draw a paused picture again in a window that was made full screen or
// given back to the parent: the window stays black until the graph runs (a plain program shows
// the same). Seeked to where it stands, the paused graph presents that picture again. A graph that
// cannot seek (a live source) is left as it is.
void TVideoWindow::PresentPausedPicture() {
  TFilterGraph* graph = FilterGraph();
  // Only an active, paused graph is seeked again.
  if (!graph || !graph->Active() || graph->State() != psPaused) return;
  auto seeking = graph->Query<IMediaSeeking>();
  // (Wine's graph answers the current position without reporting AM_SEEKING_CanGetCurrentPos)
  DWORD caps = AM_SEEKING_CanSeekAbsolute;
  // CheckCapabilities must answer S_OK, meaning every asked capability is there; a graph without
  // absolute seeking is left as it is.
  if (!seeking || seeking->CheckCapabilities(&caps) != S_OK) return;
  LONGLONG now = 0;
  CheckDSError(seeking->GetCurrentPosition(&now));
  // The picture is presented again at the current position; the stop position is left unchanged.
  CheckDSError(seeking->SetPositions(&now, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
}

void TVideoWindow::SetFullScreenTopMost(bool v) {
  fullScreenTopMost_ = v;
  // While full screen is requested, the new setting is applied by entering full screen again.
  if (fullScreen_) SetFullScreen(true);
}

void TVideoWindow::SetVisible(bool v) {
  inherited::SetVisible(v);
  // The renderer's window follows the control's visibility.
  if (videoWindow_) CheckDSError(videoWindow_->put_Visible(v ? OATRUE : OAFALSE));
}

namespace {

struct TRendererSearch {
  std::wstring caption;
  HWND found;
};

BOOL CALLBACK FindRendererWindow(HWND w, LPARAM l) {
  auto* s = reinterpret_cast<TRendererSearch*>(l);
  // Skipped: windows whose GetParent answers an owner rather than their real parent, and windows
  // of the framework's own controls.
  if (::GetParent(w) != ::GetAncestor(w, GA_PARENT) || FindControl(w)) return TRUE;
  wchar_t text[256] = {};
  ::GetWindowTextW(w, text, 256);
  // The first window whose caption matches ends the enumeration; a caption longer than 255
  // characters is cut and never matches.
  if (s->caption == text) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND TVideoWindow::VideoHandle() {
  // Without a window interface or a parent handle, the control's own handle is returned, or null
  // when it has none. Otherwise the answer is null when no window carries the name.
  if (!videoWindow_ || !Parent() || !Parent()->HandleAllocated()) return HandleAllocated() ? Handle() : nullptr;
  // The renderer's window: a child of our parent that this layer did not make, captioned with our
  // name. Its class differs between systems ("VideoRenderer", "wine_quartz_window").
  TRendererSearch search{Name(), nullptr};
  ::EnumChildWindows(Parent()->Handle(), &FindRendererWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void TVideoWindow::ApplyBounds(int left, int top, int width, int height) {
  inherited::ApplyBounds(left, top, width, height);
  // Moving or resizing the control moves the renderer with it.
  PlaceRenderer();
}

void TVideoWindow::Resize() {
  inherited::Resize();
  PlaceRenderer();
}

void TVideoWindow::PlaceRenderer() {
  // Windowless video fills the control's client area. Windowed video follows the control's bounds
  // in the parent's coordinates, except while it is full screen.
  if (windowless_) {
    RECT r{0, 0, Width(), Height()};
    windowless_->SetVideoPosition(nullptr, &r);
  } else if (videoWindow_ && !isFullScreen_) {
    videoWindow_->SetWindowPosition(Left(), Top(), Width(), Height());
  }
}

void TVideoWindow::Paint() {
  TCanvas* canvas = Canvas();
  canvas->Brush()->SetColor(Color());
  // The client area is filled with the control's colour first, so an area with no video shows that
  // colour.
  canvas->FillRect(ClientRect());
  // Windowless, the renderer draws the current picture (and its borders) into the control again.
  if (windowless_) windowless_->RepaintVideo(Handle(), canvas->Handle());
  if (OnPaint) OnPaint(this);
}

void TVideoWindow::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Full screen, the covering window's coordinates do not match the control's, so the cursor's
  // screen position is passed instead; the same holds for MouseUp and MouseMove.
  if (isFullScreen_) {
    POINT p{};
    ::GetCursorPos(&p);
    x = p.x;
    y = p.y;
  }
  inherited::MouseDown(button, shift, x, y);
}

void TVideoWindow::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (isFullScreen_) {
    POINT p{};
    ::GetCursorPos(&p);
    x = p.x;
    y = p.y;
  }
  inherited::MouseUp(button, shift, x, y);
}

void TVideoWindow::MouseMove(TShiftState shift, int x, int y) {
  if (isFullScreen_) {
    POINT p{};
    ::GetCursorPos(&p);
    x = p.x;
    y = p.y;
  }
  inherited::MouseMove(shift, x, y);
}

// A renderer window whose class makes no double clicks (Wine's) drains two presses where the user
// double-clicked: a press of the same button within the system's double-click time and distance of
// the previous one is the double click.
bool TVideoWindow::DrainedDoubleClick(UINT msg) {
  const DWORD pos = ::GetMessagePos();
  // The message position is in screen coordinates, each part a signed 16-bit value, so negative
  // positions on monitors left of or above the primary one survive.
  const POINT at{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
  const DWORD time = static_cast<DWORD>(::GetMessageTime());
  HWND under = ::WindowFromPoint(at);
  // A press counts as drained when the window under the cursor is neither this control nor another
  // framework control, and its class lacks CS_DBLCLKS.
  const bool drained = under && under != HandleIfAllocated() && !FindControl(under) &&
                       !(::GetClassLongPtrW(under, GCL_STYLE) & CS_DBLCLKS);
  // For example, with a 500 ms double-click time and a 4-pixel box, two left presses 300 ms and 2
  // pixels apart make a double click, because 2 <= 4/2. The unsigned time difference stays right
  // across a tick-count wrap.
  const bool twice = drained && lastPress_.msg == msg && time - lastPress_.time <= ::GetDoubleClickTime() &&
                     std::abs(at.x - lastPress_.at.x) <= ::GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                     std::abs(at.y - lastPress_.at.y) <= ::GetSystemMetrics(SM_CYDOUBLECLK) / 2;
  // A third press starts over, as with real double clicks.
  lastPress_ = drained && !twice ? TPress{msg, time, at} : TPress{};
  return twice;
}

void TVideoWindow::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // Each button's double-click message follows its press message by 2.
      if (DrainedDoubleClick(m.Msg)) m.Msg += 2;
      break;
    case WM_LBUTTONUP:
      // Full screen, the release is on the video over the whole screen: inside the control, and a
      // click (MouseUp takes the cursor's point).
      if (isFullScreen_) m.LParam = 0;
      break;
  }
  // Full screen, the point of a context menu message is the renderer window's, drained into ours:
  // the menu comes up where the cursor is.
  if (m.Msg == WM_CONTEXTMENU && fullScreen_) {
    // Only a TPopupMenu with AutoPopup is shown this way; otherwise the message goes on to
    // inherited handling.
    auto* menu = dynamic_cast<TPopupMenu*>(PopupMenu());
    if (menu && menu->AutoPopup()) {
      POINT p{};
      ::GetCursorPos(&p);
      menu->SetPopupComponent(this);
      menu->Popup(p.x, p.y);
      // A non-zero result marks the message as handled.
      m.Result = 1;
      return;
    }
  }
  inherited::WndProc(m);
}

// ---- TDSTrackBar -------------------------------------------------------------------------------
KIVO_IMPLEMENT_CLASS_PUBLISHED(TDSTrackBar)

void TDSTrackBar::Publish(TPublisher<TDSTrackBar>& p) {
  p.Object(L"FilterGraph", &TDSTrackBar::FilterGraph, &TDSTrackBar::SetFilterGraph);
  p.Integer(L"TimerInterval", &TDSTrackBar::TimerInterval, &TDSTrackBar::SetTimerInterval);
}

// ---- TDSTrackBarCore ---------------------------------------------------------------------------
TDSTrackBarCore::TDSTrackBarCore(TObject* sender, THost host)
    : sender_(sender), host_(std::move(host)), window_([this](TMessage& m) { WindowProc(m); }) {}

// The timer is killed before unbinding, so no tick reaches a core that is being destroyed.
TDSTrackBarCore::~TDSTrackBarCore() {
  ::KillTimer(window_.Handle(), 1);
  try {
    Unbind();
  } catch (...) {
    ReportTeardown(L"TDSTrackBar");
  }
}

void TDSTrackBarCore::Bind(TFilterGraph* graph) {
  // Rebinding clears the seeking interface and stops the timer; the next gcPlay starts the timer
  // again.
  if (graph == graph_) return;
  if (graph_) graph_->RemoveEventComponent(this);
  seeking_.Reset();
  EnableTimer(false);
  graph_ = graph;
  if (graph_) {
    graph_->AddEventComponent(this);
    // Bound to a graph that is already active: follow it at once.
    if (graph_->Active()) seeking_ = graph_->Query<IMediaSeeking>();
  }
}

void TDSTrackBarCore::WindowProc(TMessage& m) {
  // Timer id 1 is the only timer this window sets.
  if (m.Msg == WM_TIMER && m.WParam == 1) {
    Timer();
    return;
  }
  m.Result = ::DefWindowProcW(window_.Handle(), m.Msg, m.WParam, m.LParam);
}

void TDSTrackBarCore::SetTimerInterval(int ms) {
  interval_ = ms;
  UpdateTimer();
}

void TDSTrackBarCore::SetOnTimer(TDSTrackBarTimerEvent e) {
  onTimer_ = std::move(e);
  UpdateTimer();
}

void TDSTrackBarCore::EnableTimer(bool on) {
  timerEnabled_ = on;
  UpdateTimer();
}

// The timer is killed and set again, so a new interval takes effect at once. A zero or negative
// interval, or a disabled timer, leaves no timer.
void TDSTrackBarCore::UpdateTimer() {
  ::KillTimer(window_.Handle(), 1);
  if (interval_ > 0 && timerEnabled_ && !::SetTimer(window_.Handle(), 1, static_cast<UINT>(interval_), nullptr))
    throw EOutOfResources(L"Not enough timers available");
}

void TDSTrackBarCore::Timer() {
  // The thumb is left alone while the user drags. Positions count whole intervals: a 95000 ms file
  // with a 500 ms interval gives max 190, and 12300 ms gives position 24.
  if (dragging_ || !seeking_ || interval_ <= 0) return;
  LONGLONG duration = 0, position = 0;
  if (FAILED(seeking_->GetDuration(&duration)) || FAILED(seeking_->GetCurrentPosition(&position))) return;
  const int durationMs = RefTimeToMilliseconds(duration);
  const int positionMs = RefTimeToMilliseconds(position);
  max_ = durationMs / interval_;
  if (host_.SetRange) host_.SetRange(0, max_, positionMs / interval_);
  if (onTimer_) onTimer_(sender_, positionMs, durationMs);
}

LONGLONG TDSTrackBarCore::SeekTarget(LONGLONG stop, int position, int max) {
  // Computes stop * position / max in parts, so the product cannot overflow. For stop 1000, max 3
  // and position 2: 333 * 2 + (1 * 2) / 3 = 666. Position is clamped to 0..max, and with no range
  // or stop the target is 0.
  if (max <= 0 || stop <= 0) return 0;
  position = std::clamp(position, 0, max);
  return stop / max * position + stop % max * position / max;
}

bool TDSTrackBarCore::SeekToPosition(int position) {
  if (!seeking_) return false;
  // A file shorter than one interval gives no range: there is nothing to seek to.
  if (max_ <= 0) return false;
  LONGLONG stop = 0;
  // The stop position, not the duration, is the full length of the track.
  if (FAILED(seeking_->GetStopPosition(&stop))) return false;
  LONGLONG target = SeekTarget(stop, position, max_);
  // The stop position is passed back unchanged, with AM_SEEKING_NoPositioning.
  return SUCCEEDED(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning));
}

void TDSTrackBarCore::MouseDown(TMouseButton button) {
  if (button == TMouseButton::mbLeft) dragging_ = true;
}

void TDSTrackBarCore::MouseUp(TMouseButton button) {
  // dragging_ is cleared however the release ends, even by an exception from the seek.
  struct TEnd {
    bool& flag;
    ~TEnd() { flag = false; }
  } end{dragging_};
  // On release, playback moves to the thumb position read from the host; a host without a Position
  // callback sends it to 0.
  if (button == TMouseButton::mbLeft && seeking_) SeekToPosition(host_.Position ? host_.Position() : 0);
}

void TDSTrackBarCore::HandleControlEvent(TGraphControlEvent event, intptr_t param) {
  switch (event) {
    case TGraphControlEvent::gcPlay:
      // A host without an Enabled callback lets the timer run.
      EnableTimer(host_.Enabled ? host_.Enabled() : true);
      break;
    case TGraphControlEvent::gcPause:
    case TGraphControlEvent::gcStop:
      EnableTimer(false);
      break;
    case TGraphControlEvent::gcActivate:
      // gcActivate with 1 picks up the new graph's seeking interface; with 0 it drops the
      // interface before the graph is released.
      if (param == 1 && graph_) seeking_ = graph_->Query<IMediaSeeking>();
      else seeking_.Reset();
      break;
    default:
      break;
  }
}

void TDSTrackBarCore::HandleGraphEvent(long code, LONG_PTR, LONG_PTR) {
  // On EC_CLOCK_CHANGED the current position goes back to 0. The duration passed as stop is
  // ignored under AM_SEEKING_NoPositioning.
  if (code != EC_CLOCK_CHANGED || !seeking_) return;
  LONGLONG duration = 0, zero = 0;
  seeking_->GetDuration(&duration);
  seeking_->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, &duration, AM_SEEKING_NoPositioning);
}

}  // namespace kivo
