/*
 * Runs a pushing source filter in which each output pin owns a worker thread, driven by the
 * graph's control threads one command at a time. SendCommand blocks until the worker calls
 * AnswerCommand. Activate starts the worker and sends Init, then Pause. The worker calls
 * WorkerStarting, and PushLoop then acquires, fills and delivers samples until a command is
 * pending or the stream ends. Deactivate sends Stop and Exit and joins the thread. The filter
 * lists its pins in SourcePins under its state lock and numbers them from 1 for FindPin and
 * QueryId.
 */
#include "BaseSource.h"

#include <cwchar>
#include <new>

namespace kivo {

// A null handle means CreateEventW failed, and the constructor throws bad_alloc, so a constructed
// TBCAMEvent holds an event.
TBCAMEvent::TBCAMEvent(bool manualReset) : EventHandle(::CreateEventW(nullptr, manualReset, FALSE, nullptr)) {
  if (!EventHandle) throw std::bad_alloc();
}

// ---------------------------------------------------------------------------------------------------

TBCAMThread::TBCAMThread(TWork work, void* data) : Work(work), WorkData(data) {}

// JoinThread waits without a timeout, so the worker must already have been told to exit (CmdExit);
// otherwise destruction blocks.
TBCAMThread::~TBCAMThread() { JoinThread(); }

// Runs on the new thread, which joins the multithreaded COM apartment for the work. An exception
// from the work becomes exit code 1 instead of leaving the thread. CoUninitialize is called only
// when the matching CoInitializeEx succeeded.
DWORD WINAPI TBCAMThread::ThreadEntry(void* self) {
  auto* thread = static_cast<TBCAMThread*>(self);
  HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
  DWORD result = 1;
  try {
    result = thread->Work(thread->WorkData);
  } catch (...) {
    result = 1;
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return result;
}

// Returns false when a thread is already running or CreateThread fails. Both events are reset
// before the thread exists, so no command or answer left from an earlier run is seen by the new
// worker.
bool TBCAMThread::StartThread() {
  TBCAutoLock lock(AccessLock);
  if (ThreadRunning()) return false;
  SendEvent.ResetSignal();
  DoneEvent.ResetSignal();
  HANDLE h = ::CreateThread(nullptr, 0, &ThreadEntry, this, 0, nullptr);
  if (!h) return false;
  ThreadHandle = h;
  return true;
}

// AccessLock serializes senders, so only one command is in flight. Command is written before
// SendEvent is set, and the worker writes ReplyValue before it sets DoneEvent. DoneEvent is
// auto-reset, so this wait consumes the answer.
HRESULT TBCAMThread::SendCommand(DWORD code) {
  TBCAutoLock lock(AccessLock);
  HANDLE thread = ThreadHandle.load();
  if (!thread) return E_FAIL;
  Command = code;
  SendEvent.SetSignal();
  // A worker that ended without answering would leave the sender waiting for good.
  HANDLE waits[2] = {DoneEvent.Handle(), thread};
  // WAIT_OBJECT_0 is the answer. WAIT_OBJECT_0 + 1 means the thread handle was signalled, that is,
  // the worker has ended.
  DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  // Without an answer, the command is withdrawn so that a later worker started on this object does
  // not find it still pending.
  if (w != WAIT_OBJECT_0) {
    SendEvent.ResetSignal();
    return E_FAIL;
  }
  return ReplyValue;
}

// Blocks until a command is sent. SendEvent is manual-reset and stays set until AnswerCommand, so
// a second call before answering returns the same command at once.
DWORD TBCAMThread::WaitCommand() {
  SendEvent.WaitSignal(INFINITE);
  return Command;
}

// The non-blocking form, used by the push loop between samples. The command stays pending until it
// is answered, so WorkerMain can pick it up again later.
bool TBCAMThread::PeekCommand(DWORD& code) {
  if (!SendEvent.CheckSignal()) return false;
  code = Command;
  return true;
}

// SendEvent is cleared before DoneEvent is set, so the worker's next WaitCommand blocks.
// ReplyValue is written first, so the released sender reads this answer.
void TBCAMThread::AnswerCommand(HRESULT value) {
  ReplyValue = value;
  SendEvent.ResetSignal();
  DoneEvent.SetSignal();
}

// The exchange gives the handle to only one caller, so an explicit join followed by the destructor
// closes it once. ThreadRunning turns false here, before the thread has actually ended.
void TBCAMThread::JoinThread() {
  HANDLE h = ThreadHandle.exchange(nullptr);
  if (h) {
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
  }
}

// ---------------------------------------------------------------------------------------------------

TBCSource::TBCSource(const wchar_t* name, IUnknown* outer, REFCLSID clsid)
    : TBCBaseFilter(name, outer, new TBCCritSec, clsid) {}

// Each pin's destructor calls RemovePin, which erases it from SourcePins, so every pass shrinks
// the vector by one.
TBCSource::~TBCSource() {
  while (!SourcePins.empty()) delete SourcePins.back();  // a pin removes itself
}

// Called from the pin constructor. When push_back fails, the pin stays unlisted and the
// constructor passes E_OUTOFMEMORY out through its hr.
HRESULT TBCSource::AddPin(TBCSourceStream* pin) {
  TBCAutoLock lock(StateLock());
  try {
    SourcePins.push_back(pin);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// S_FALSE for a pin that is not listed, such as one whose AddPin failed.
HRESULT TBCSource::RemovePin(TBCSourceStream* pin) {
  TBCAutoLock lock(StateLock());
  for (auto it = SourcePins.begin(); it != SourcePins.end(); ++it) {
    if (*it == pin) {
      SourcePins.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

int TBCSource::PinCount() {
  TBCAutoLock lock(StateLock());
  return static_cast<int>(SourcePins.size());
}

// The index is zero-based. An out-of-range index gives null, and no reference is added.
TBCBasePin* TBCSource::PinAt(int index) {
  TBCAutoLock lock(StateLock());
  if (index < 0 || index >= static_cast<int>(SourcePins.size())) return nullptr;
  return SourcePins[static_cast<std::size_t>(index)];
}

// Returns -1 for a pin this filter does not list; QueryId turns that into VFW_E_NOT_FOUND.
int TBCSource::PinNumber(const TBCBasePin* pin) {
  TBCAutoLock lock(StateLock());
  for (std::size_t i = 0; i < SourcePins.size(); ++i)
    if (SourcePins[i] == pin) return static_cast<int>(i);
  return -1;
}

HRESULT STDMETHODCALLTYPE TBCSource::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return E_POINTER;
  wchar_t* end = nullptr;
  long n = std::wcstol(id, &end, 10);
  // Only an id that wcstol reads to its very end counts as a number: "2" looks up PinAt(1). "2a",
  // or an empty id, falls through to the base class's name search.
  if (end != id && *end == L'\0') {
    // The id "0" gives index -1, which PinAt rejects, so the lookup answers VFW_E_NOT_FOUND.
    TBCBasePin* p = PinAt(static_cast<int>(n - 1));
    if (!p) return VFW_E_NOT_FOUND;
    *pin = static_cast<IPin*>(p);
    // The caller gets its own reference, as FindPin's contract requires.
    p->AddRef();
    return S_OK;
  }
  return TBCBaseFilter::FindPin(id, pin);
}

HRESULT STDMETHODCALLTYPE TBCSource::GetState(DWORD timeoutMs, FILTER_STATE* state) {
  HRESULT hr = TBCBaseFilter::GetState(timeoutMs, state);
  // Only a successful Paused answer is refined. Any other state or result, including a transition
  // still under way, passes through unchanged.
  if (hr != S_OK || *state != State_Paused) return hr;
  TBCAutoLock lock(StateLock());
  // One live pin is enough to report VFW_S_CANT_CUE for the whole filter.
  for (TBCSourceStream* pin : SourcePins)
    if (pin->IsLive()) return VFW_S_CANT_CUE;
  return hr;
}

// ---------------------------------------------------------------------------------------------------

TBCSourceStream::TBCSourceStream(const wchar_t* objectName, HRESULT& hr, TBCSource* filter, const wchar_t* pinName)
    : TBCBaseOutputPin(objectName, filter, &filter->StateLock(), hr, pinName),
      SourceFilter(filter),
      Worker(&WorkerEntry, this) {
  // The pin object exists even when AddPin fails, so the creator must check hr before using it.
  HRESULT added = filter->AddPin(this);
  if (FAILED(added)) hr = added;
}

TBCSourceStream::~TBCSourceStream() {
  // StopWorker returns at once when a descendant has already stopped the worker. Otherwise the
  // thread ends here, before the pin leaves the filter's list.
  StopWorker();
  SourceFilter->RemovePin(this);
}

void TBCSourceStream::StopWorker() {
  if (!Worker.ThreadRunning()) return;
  // The buffers are decommitted before the commands, because SendCommand blocks until the worker
  // answers, and the worker answers only between samples.
  if (Allocator) Allocator->Decommit();
  Worker.SendCommand(CmdStop);
  Worker.SendCommand(CmdExit);
  Worker.JoinThread();
}

DWORD TBCSourceStream::WorkerEntry(void* self) { return static_cast<TBCSourceStream*>(self)->WorkerMain(); }

HRESULT STDMETHODCALLTYPE TBCSourceStream::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = nullptr;
  // The id is the one-based position in the filter's list, the inverse of FindPin's numeric
  // lookup: the second pin answers "2".
  int n = SourceFilter->PinNumber(this);
  if (n < 0) return VFW_E_NOT_FOUND;
  try {
    return CopyWideString(std::to_wstring(n + 1), id);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Accepts only the exact type OfferedType gives. The default OfferedType answers E_UNEXPECTED, and
// that is passed on, so a descendant must override it before the pin can connect.
HRESULT TBCSourceStream::VerifyType(const AM_MEDIA_TYPE& type) {
  TBCAutoLock lock(SourceFilter->StateLock());
  TBCMediaType offered;
  HRESULT hr = OfferedType(&offered.Type);
  if (FAILED(hr)) return hr;
  return TypesEqual(type, offered.Type) ? S_OK : E_FAIL;
}

// Only one type is offered: position 0 asks OfferedType, and every later position ends the list
// with VFW_S_NO_MORE_ITEMS.
HRESULT TBCSourceStream::ProposeType(int position, AM_MEDIA_TYPE& type) {
  TBCAutoLock lock(SourceFilter->StateLock());
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return OfferedType(&type);
}

HRESULT TBCSourceStream::Activate() {
  TBCAutoLock lock(SourceFilter->StateLock());
  if (SourceFilter->IsStarted()) return S_FALSE;
  // An unconnected pin has nothing to stream, so no worker is started for it.
  if (!HasPeer()) return S_OK;
  // RunSignal is cleared so that a live pin's worker starts out waiting for StartRun.
  RunSignal.ResetSignal();
  HRESULT hr = TBCBaseOutputPin::Activate();
  if (FAILED(hr)) return hr;
  // A pin that cannot stream gives its buffers back.
  if (!Worker.StartThread()) {
    Allocator->Decommit();
    return E_FAIL;
  }
  // CmdInit makes the worker run WorkerStarting. On failure the worker has already answered and is
  // returning, so the join does not block.
  hr = Worker.SendCommand(CmdInit);
  if (FAILED(hr)) {
    Worker.JoinThread();
    Allocator->Decommit();
    return hr;
  }
  // CmdPause sends the worker into PushLoop. From then on it answers further commands from inside
  // the loop.
  return Worker.SendCommand(CmdPause);
}

HRESULT TBCSourceStream::StartRun(REFERENCE_TIME start) {
  // RunSignal is set before the base class runs, so a live worker waiting in PushLoop wakes at
  // once.
  RunSignal.SetSignal();
  return TBCBaseOutputPin::StartRun(start);
}

HRESULT TBCSourceStream::PauseRun() {
  // Not waited for: the worker may be held in a delivery downstream until the graph runs again.
  RunSignal.ResetSignal();
  return TBCBaseOutputPin::PauseRun();
}

HRESULT TBCSourceStream::Deactivate() {
  TBCAutoLock lock(SourceFilter->StateLock());
  RunSignal.ResetSignal();
  if (!HasPeer()) return S_OK;
  HRESULT hr = TBCBaseOutputPin::Deactivate();
  if (FAILED(hr)) return hr;
  if (!Worker.ThreadRunning()) return S_OK;
  // Stop pulls the worker out of PushLoop and Exit ends WorkerMain; only after both is the join
  // sure to return.
  hr = Worker.SendCommand(CmdStop);
  if (FAILED(hr)) return hr;
  hr = Worker.SendCommand(CmdExit);
  if (FAILED(hr)) return hr;
  Worker.JoinThread();
  return S_OK;
}

// Commands that arrive before CmdInit get E_UNEXPECTED while the worker keeps waiting. After a
// failed WorkerStarting, WorkerEnding runs before the answer, so the sender sees the failure only
// once cleanup is done.
DWORD TBCSourceStream::WorkerMain() {
  for (;;) {
    DWORD cmd = Worker.WaitCommand();
    if (cmd == CmdInit) break;
    Worker.AnswerCommand(E_UNEXPECTED);
  }
  HRESULT hr = WorkerStarting();
  if (FAILED(hr)) {
    WorkerEnding();
    Worker.AnswerCommand(hr);
    return 1;
  }
  Worker.AnswerCommand(S_OK);
  for (;;) {
    DWORD cmd = Worker.WaitCommand();
    if (cmd == CmdPause || cmd == CmdRun) {
      Worker.AnswerCommand(S_OK);
      // The answer is given before PushLoop, which frees the sender while samples flow. PushLoop
      // returns on Stop without answering it, so the next WaitCommand finds Stop still pending and
      // answers it below.
      PushLoop();
    } else if (cmd == CmdStop) {
      Worker.AnswerCommand(S_OK);
    } else if (cmd == CmdExit) {
      Worker.AnswerCommand(S_OK);
      break;
    } else {
      Worker.AnswerCommand(E_NOTIMPL);
    }
  }
  // The exit code is 1 when WorkerEnding fails. SendCommand never reads exit codes.
  return FAILED(WorkerEnding()) ? 1 : 0;
}

HRESULT TBCSourceStream::PushLoop() {
  StreamStarting();
  for (;;) {
    DWORD cmd = 0;
    // Samples are produced as long as no command is pending; PeekCommand leaves the command
    // unconsumed.
    while (!Worker.PeekCommand(cmd)) {
      // A live pin that is paused blocks until a command arrives or StartRun sets RunSignal, then
      // checks again.
      if (IsLive() && !Running()) {
        // Paused: nothing until the filter runs or a command comes.
        HANDLE waits[2] = {Worker.CommandSignal(), RunSignal.Handle()};
        ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        continue;
      }
      TComPtr<IMediaSample> sample;
      HRESULT hr = AcquireSample(sample.Put(), nullptr, nullptr, 0);
      // A failed acquire is retried after 1 ms, so the loop keeps polling for commands instead of
      // returning.
      if (FAILED(hr) || !sample) {
        ::Sleep(1);
        continue;
      }
      hr = FillSample(sample.Get());
      // FillSkipped drops this sample. The TComPtr releases it as the loop moves on.
      if (hr == FillSkipped) continue;
      if (hr == S_OK) {
        hr = SendSample(sample.Get());
        // Any delivery result other than S_OK, S_FALSE included, ends pushing without
        // end-of-stream, and the worker waits in WorkerMain for the next command.
        if (hr != S_OK) return S_OK;  // downstream refused: wait for the next command
      } else if (hr == S_FALSE) {
        // The sample is released before end-of-stream goes downstream.
        sample.Reset();
        SendEndOfStream();
        return S_OK;
      } else {
        sample.Reset();
        SendEndOfStream();
        // Any other fill result is an error: after end-of-stream, the graph receives EC_ERRORABORT
        // carrying that code.
        SourceFilter->RaiseGraphEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // Run and Pause only get acknowledged while pushing; a live pin tells them apart by RunSignal,
    // not by the command.
    if (cmd == CmdRun || cmd == CmdPause) {
      Worker.AnswerCommand(S_OK);
    } else if (cmd == CmdStop) {
      return S_FALSE;  // answered by WorkerMain
    } else {
      // Exit and unknown codes get E_UNEXPECTED here and pushing goes on; Deactivate and
      // StopWorker always send Stop before Exit.
      Worker.AnswerCommand(E_UNEXPECTED);
    }
  }
}

}  // namespace kivo
