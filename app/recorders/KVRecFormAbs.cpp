/*
 * The base form for the recorders. It builds a small stay-on-top panel with a device list, an
 * input-line list, a file name and start/stop/pause buttons, and a capture graph with
 * audio-capture and fltLAME filters. A derived StartRecord builds and runs the graph, then calls
 * this StartRecord, which starts a one-second timer that shows the elapsed time in the main
 * window's caption. Graph events that end a recording are posted back as WM_RECORDING_ENDED tagged
 * with recordNumber_. AbandonGraph increments that number, so events from a finished recording are
 * ignored. The form docks to the main window through WM_DOCK_* messages and keeps device-list
 * refreshes until no recording runs.
 */
#include "KVRecFormAbs.h"

#include <shellapi.h>
#include <mmreg.h>

#include <algorithm>

#include "KVMakeControl.h"
#include "KVShared.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TRecFormAbs)

namespace {

// The longest time RunGraph waits for the graph's state transition.
constexpr DWORD kRunStateWaitMs = 5000;
// Matched inside device names to pick a default entry when nothing was chosen before.
constexpr wchar_t kStereoMix[] = L"混音";

// A panel with a single-line border.
class TBorderPanel : public TPanel {
 public:
  using TPanel::TPanel;

 protected:
  void CreateParams(TCreateParams& p) override {
    TPanel::CreateParams(p);
    p.Style |= WS_BORDER;
  }
};

std::wstring PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo returns the owning filter with a reference added; releasing it here keeps the
  // call balanced.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION d = PINDIR_INPUT;
  // The HRESULT is ignored; on failure the pin counts as an input.
  pin->QueryDirection(&d);
  return d;
}

}  // namespace

// EC_ERRORABORT and any other code show the result, formatted as an unsigned number.
std::wstring RecordingEndedText(long code, HRESULT result) {
  switch (code) {
    case EC_DEVICE_LOST:
      return kRecordDeviceLostText;
    case EC_COMPLETE:
      return kRecordStreamEndedText;
    default:
      return Format(kRecordErrorFormat, static_cast<unsigned long>(result));
  }
}

TRecFormAbs::TRecFormAbs(TComponent* owner) : TForm(owner) {
  SetName(L"RecFormAbs");
  SetBorderStyle(TFormBorderStyle::bsNone);
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetClientWidth(320);
  SetClientHeight(98);
  Font()->SetName(L"宋体");
  Font()->SetHeight(-12);
  Font()->SetCharset(GB2312_CHARSET);

  pnlBack = MakeControl<TBorderPanel>(this, this, L"pnlBack", 0, 0, 320, 98);
  pnlBack->SetAlign(TAlign::alClient);
  pnlBack->SetBevelOuter(TBevelCut::bvNone);
  Label1 = MakeControl<TLabel>(this, pnlBack, L"Label1", 6, 12, 50, 14, L"录音设备");
  cmbDevList = MakeControl<TComboBox>(this, pnlBack, L"cmbDevList", 58, 8, 175, 20);
  cmbDevList->SetStyle(TComboBoxStyle::csDropDownList);
  cmbDevList->OnChange = Method(this, &TRecFormAbs::cmbDevListChange);
  cmbInputs = MakeControl<TComboBox>(this, pnlBack, L"cmbInputs", 234, 8, 77, 20);
  cmbInputs->SetStyle(TComboBoxStyle::csDropDownList);
  Label4 = MakeControl<TLabel>(this, pnlBack, L"Label4", 6, 38, 50, 14, L"保存文件");
  edtFileName = MakeControl<TEdit>(this, pnlBack, L"edtFileName", 58, 34, 252, 20);
  btnStart = MakeControl<TButton>(this, pnlBack, L"btnStart", 52, 66, 70, 24, L"录音");
  btnStart->OnClick = Method(this, &TRecFormAbs::btnStartClick);
  btnStop = MakeControl<TButton>(this, pnlBack, L"btnStop", 125, 66, 70, 24, L"停止");
  btnStop->OnClick = Method(this, &TRecFormAbs::btnStopClick);
  btnOpenDir = MakeControl<TButton>(this, pnlBack, L"btnOpenDir", 198, 66, 70, 24, L"目录");
  btnOpenDir->OnClick = Method(this, &TRecFormAbs::btnOpenDirClick);
  btnPause = MakeControl<TButton>(this, pnlBack, L"btnPause", 271, 66, 40, 24, L"暂停");
  btnPause->SetVisible(false);
  btnPause->OnClick = Method(this, &TRecFormAbs::btnPauseClick);
  btnResume = MakeControl<TButton>(this, pnlBack, L"btnResume", 271, 66, 40, 24, L"继续");
  btnResume->SetVisible(false);
  btnResume->OnClick = Method(this, &TRecFormAbs::btnResumeClick);

  Graph = new TFilterGraph(this);
  Graph->SetName(L"Graph");
  Graph->SetMode(TGraphMode::gmCapture);
  Graph->SetGraphEdit(true);
  Graph->SetLinearVolume(true);
  Graph->OnDSEvent = Method(this, &TRecFormAbs::GraphEvent);
  fltAudioCapture = new TFilter(this);
  fltAudioCapture->SetName(L"fltAudioCapture");
  fltAudioCapture->SetFilterGraph(Graph);
  fltLAME = new TFilter(this);
  fltLAME->SetName(L"fltLAME");
  if (TComPtr<IMoniker> m = ParseDisplayName(kLameEncoderMoniker)) fltLAME->BaseFilter()->SetMoniker(m.Get());
  fltLAME->SetFilterGraph(Graph);

  OnCreate = Method(this, &TRecFormAbs::FormCreate);
  OnDestroy = Method(this, &TRecFormAbs::FormDestroy);
  OnShow = Method(this, &TRecFormAbs::FormShow);
  OnHide = Method(this, &TRecFormAbs::FormHide);
  OnClose = Method(this, &TRecFormAbs::FormClose);
}

TRecFormAbs::~TRecFormAbs() = default;

void TRecFormAbs::BeforeDestruction() {
  // A recording still running ends here, so that its file is complete.
  if (HandleAllocated()) ::KillTimer(HandleIfAllocated(), kRecordCaptionTimer);
  AbandonGraph();
  TForm::BeforeDestruction();
}

void TRecFormAbs::FormCreate(TObject*) {
  AudioEnum = std::make_unique<TSysDevEnum>();
  VideoEnum = std::make_unique<TSysDevEnum>();
  // Pause and resume sit exactly over start, so ShowButton swaps three buttons in one spot.
  btnPause->SetBounds(btnStart->Left(), btnStart->Top(), btnStart->Width(), btnStart->Height());
  btnResume->SetBounds(btnStart->Left(), btnStart->Top(), btnStart->Width(), btnStart->Height());
  ShowButton(btnStart);
  ListAudioDevices();
  SelectVideoCategory(kVideoInputDeviceCategory);
  // The form docks only when the main window's handle is known; FormDestroy detaches it on the
  // same condition.
  if (MainWindowHandle)
    ::SendMessageW(MainWindowHandle, WM_DOCK_ATTACH, reinterpret_cast<WPARAM>(Handle()), reinterpret_cast<LPARAM>(this));
}

void TRecFormAbs::FormDestroy(TObject*) {
  AudioEnum.reset();
  VideoEnum.reset();
  if (MainWindowHandle && HandleAllocated())
    ::SendMessageW(MainWindowHandle, WM_DOCK_DETACH, reinterpret_cast<WPARAM>(HandleIfAllocated()), 0);
}

void TRecFormAbs::FormShow(TObject*) {
  if (MainWindowHandle) ::SendMessageW(MainWindowHandle, WM_RECORD_STATE, 1, reinterpret_cast<LPARAM>(RecordButton));
  // While recording, the file name being written is left as it is.
  if (Recording()) return;
  MakeFileName();
  edtFileName->SelectAll();
  if (edtFileName->HandleAllocated()) ::SendMessageW(edtFileName->Handle(), EM_SCROLLCARET, 0, 0);
}

void TRecFormAbs::FormHide(TObject*) {
  if (MainWindowHandle)
    ::SendMessageW(MainWindowHandle, WM_RECORD_STATE, Recording() ? 1 : 0, reinterpret_cast<LPARAM>(RecordButton));
}

void TRecFormAbs::FormClose(TObject*, TCloseAction& action) { action = TCloseAction::caHide; }

// Paused or playing both count as recording.
bool TRecFormAbs::Recording() { return Graph->State() > psStopped; }

// Builds a new name each time from the folder, a time stem and the extension.
void TRecFormAbs::MakeFileName() { edtFileName->SetText(Folder + MakeTimeStem() + Extension); }

// Index mapping: 0 to audioDeviceCount_-1 are devices, GoneIndex is the unplugged device kept in
// the list, and any other item gives an empty device (empty Id).
TRecFormAbs::TAudioDevice TRecFormAbs::ChosenDevice() const {
  const int i = cmbDevList->ItemIndex();
  if (i >= 0 && i < audioDeviceCount_ && i < static_cast<int>(audioDevices_.size())) return audioDevices_[i];
  if (i >= 0 && i == GoneIndex()) return gone_;
  return {};
}

void TRecFormAbs::ListAudioDevices() {
  // what was chosen: a device by its display name (also one that is gone), an extra item by its text
  const TAudioDevice chosenDevice = ChosenDevice();
  const int before = cmbDevList->ItemIndex();
  // Text is kept only when the selection is not a device, so an extra item can be found again by
  // its text.
  const std::wstring chosenExtra =
      chosenDevice.Id.empty() && before >= 0 ? cmbDevList->Items()->Strings(before) : std::wstring();
  // Makes cmbDevListChange ignore OnChange during the refill; TFilled clears the flag again even
  // if an exception leaves.
  filling_ = true;
  struct TFilled {
    bool& flag;
    ~TFilled() { flag = false; }
  } filled{filling_};
  AudioEnum->SelectCategory(kAudioInputDeviceCategory);
  audioDevices_.clear();
  gone_ = {};
  audioDeviceCount_ = 0;
  int chosen = -1;
  TStrings* items = cmbDevList->Items();
  items->BeginUpdate();
  try {
    items->Clear();
    const int count = AudioEnum->FilterCount();
    for (int i = 0; i < count; ++i) {
      const TSysDevEntry entry = AudioEnum->GetFilterEntry(i);
      // A device is found again by its display name, compared without regard to case; only the
      // first match counts.
      if (chosen < 0 && !chosenDevice.Id.empty() && _wcsicmp(entry.DisplayName.c_str(), chosenDevice.Id.c_str()) == 0)
        chosen = i;
      audioDevices_.push_back({entry.DisplayName, entry.FriendlyName});
      items->Add(entry.FriendlyName);
    }
    audioDeviceCount_ = count;
    // the chosen device unplugged stays the one chosen
    if (chosen < 0 && !chosenDevice.Id.empty()) {
      gone_ = chosenDevice;
      // Add returns the new index: with three devices listed, the gone entry lands at 3 and stays
      // chosen.
      chosen = items->Add(kDeviceGoneMark + gone_.Name);
    }
    AddExtraItems();
  } catch (...) {
    items->EndUpdate();
    throw;
  }
  items->EndUpdate();
  // Extra items follow the devices and are matched by their text, skipping the gone entry.
  for (int i = audioDeviceCount_; i < items->Count() && chosen < 0 && !chosenExtra.empty(); ++i)
    if (i != GoneIndex() && items->Strings(i) == chosenExtra) chosen = i;
  // kept is true when the old device, the gone entry or the old extra item was found; only then do
  // the input lines stay untouched.
  const bool kept = chosen >= 0;
  // Fallback order: the first item containing kStereoMix, then the first item, and -1 when the
  // list is empty.
  for (int i = 0; i < items->Count() && chosen < 0; ++i)
    if (items->Strings(i).find(kStereoMix) != std::wstring::npos) chosen = i;
  if (chosen < 0 && items->Count() > 0) chosen = 0;
  cmbDevList->SetItemIndex(chosen);
  filling_ = false;
  // the same device keeps its lines and the line chosen, also while it is gone
  if (!kept) cmbDevListChange(cmbDevList);
}

void TRecFormAbs::DevicesChanged() {
  // While recording, the refresh is deferred; CloseRecord runs it once the recording is over.
  devicesChanged_ = Recording();
  if (!devicesChanged_) ListAudioDevices();
}

void TRecFormAbs::SelectVideoCategory(const GUID& category) { VideoEnum->SelectCategory(category); }

void TRecFormAbs::cmbDevListChange(TObject*) {
  if (filling_) return;
  // While an unplugged device is listed, choosing it again changes nothing. Choosing another item
  // rebuilds the list without the gone entry before reading the lines.
  if (GoneIndex() >= 0) {
    // the device that is gone keeps its lines; another choice takes its item out of the list
    if (cmbDevList->ItemIndex() == GoneIndex()) return;
    ListAudioDevices();
  }
  const int i = cmbDevList->ItemIndex();
  // Extra and gone items have no lines of their own, so cmbInputs is left as it was.
  if (i < 0 || i >= audioDeviceCount_) return;
  TComPtr<IBaseFilter> filter;
  if (TComPtr<IMoniker> moniker = FindDeviceMoniker(kAudioInputDeviceCategory, audioDevices_[i].Id))
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()))) filter.Reset();
  TStrings* lines = cmbInputs->Items();
  lines->BeginUpdate();
  lines->Clear();
  if (filter) {
    TPinList pins(filter.Get());
    for (int j = 0; j < pins.Count(); ++j)
      if (DirectionOf(pins.GetPin(j)) == PINDIR_INPUT) lines->Add(PinName(pins.GetPin(j)));
  }
  lines->EndUpdate();
  // The first line is preselected, or none when the device has no inputs.
  cmbInputs->SetItemIndex(lines->Count() > 0 ? 0 : -1);
}

bool TRecFormAbs::SelectAudioDevice() {
  const TAudioDevice chosen = ChosenDevice();
  // the device chosen, wherever the system lists it now
  TComPtr<IMoniker> moniker;
  // The lookup uses the display name, so a device found at another index is still the one chosen.
  if (!chosen.Id.empty()) moniker = FindDeviceMoniker(kAudioInputDeviceCategory, chosen.Id);
  fltAudioCapture->BaseFilter()->SetMoniker(moniker.Get());
  // not another device in its place: the user is told which one is missing
  if (!chosen.Id.empty() && !moniker) throw Exception(kNoAudioDeviceText + std::wstring(L"：") + chosen.Name);
  // True only when a device was chosen; an extra item gives a null moniker and false.
  return !chosen.Id.empty();
}

void TRecFormAbs::ConfigureAudio(IBaseFilter* capture) {
  TPinList pins(capture);
  IPin* output = nullptr;
  std::vector<IPin*> inputs;
  // Only the first output pin is used. All input pins are collected in pin order, so cmbInputs'
  // index picks the same pin listed in cmbDevListChange.
  for (int i = 0; i < pins.Count(); ++i) {
    IPin* pin = pins.GetPin(i);
    if (DirectionOf(pin) == PINDIR_OUTPUT) {
      if (!output) output = pin;
    } else {
      inputs.push_back(pin);
    }
  }
  if (!output) return;
  std::unique_ptr<TEnumMediaType> types = TEnumMediaType::CreateFromPin(output);
  DWORD bestRate = 0;
  WORD bestChannels = 0;
  const AM_MEDIA_TYPE* best = nullptr;
  // Two passes: the first finds the highest sample rate, the second the most channels at that
  // rate. With 44100/1, 48000/1 and 48000/2, the rate becomes 48000 and the 48000/2 format is
  // chosen.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; types && i < types->Count(); ++i) {
      const AM_MEDIA_TYPE* t = types->GetItem(i)->AMType();
      // Formats without a full WAVEFORMATEX block are skipped in both passes.
      if (t->formattype != FORMAT_WaveFormatEx || !t->pbFormat || t->cbFormat < sizeof(WAVEFORMATEX)) continue;
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(t->pbFormat);
      if (pass == 0) {
        bestRate = std::max<DWORD>(bestRate, wf->nSamplesPerSec);
      } else if (wf->nSamplesPerSec == bestRate && wf->nChannels > bestChannels) {
        bestChannels = wf->nChannels;
        best = t;
      }
    }
  }
  // When no format qualifies, the pin keeps its current format.
  if (best) {
    TComPtr<IAMStreamConfig> config;
    if (SUCCEEDED(output->QueryInterface(IID_IAMStreamConfig, config.PutVoid())))
      CheckDSError(config->SetFormat(const_cast<AM_MEDIA_TYPE*>(best)));
  }
  const int line = cmbInputs->ItemIndex();
  if (line >= 0 && line < static_cast<int>(inputs.size())) {
    TComPtr<IAMAudioInputMixer> mixer;
    // Only the chosen input line is enabled; a pin without a mixer interface is left alone.
    if (SUCCEEDED(inputs[line]->QueryInterface(IID_IAMAudioInputMixer, mixer.PutVoid())))
      CheckDSError(mixer->put_Enable(TRUE));
  }
}

void TRecFormAbs::DeleteExisting() {
  const std::wstring name = edtFileName->Text();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  // A missing name or a directory means there is nothing to delete.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (!::DeleteFileW(name.c_str()))
    throw EDirectShowException(L"Cannot delete " + name, HRESULT_FROM_WIN32(::GetLastError()));
}

void TRecFormAbs::MakeFolder() {
  if (!MakeMissingFolder(Folder)) throw Exception(L"不能建立文件夹 " + Folder);
}

IBaseFilter* TRecFormAbs::RequireFilter(TFilter* filter, const wchar_t* missingText) {
  // A filter not attached to a graph counts as missing, and the given text is thrown.
  IBaseFilter* f = filter->FilterGraph() ? filter->QueryFilter() : nullptr;
  if (!f) throw Exception(missingText);
  return f;
}

TComPtr<ICaptureGraphBuilder2> TRecFormAbs::CaptureBuilder() {
  TComPtr<ICaptureGraphBuilder2> builder = Graph->Query<ICaptureGraphBuilder2>();
  if (!builder) throw EDirectShowException(L"No capture graph builder", E_NOINTERFACE);
  return builder;
}

void TRecFormAbs::RunGraph() {
  Graph->Play();
  // Run may answer S_FALSE while the filters start: the graph's state tells how it ended.
  if (auto control = Graph->Query<IMediaControl>()) {
    OAFilterState state = State_Stopped;
    // GetState waits up to kRunStateWaitMs. An intermediate state is a success code, so only a
    // failure throws.
    const HRESULT hr = control->GetState(kRunStateWaitMs, &state);
    if (FAILED(hr)) CheckDSError(hr);
  }
}

void TRecFormAbs::AbandonGraph() noexcept {
  // whatever the graph still reports belongs to a recording that is over
  ++recordNumber_;
  // Cleared so that GraphEvent accepts the end of the next recording.
  endCode_ = 0;
  // Each step has its own try, so a throwing ClearGraph does not skip the deactivation, and the
  // function stays noexcept.
  try {
    Graph->ClearGraph();
  } catch (...) {
    // released below whatever the stop answered
  }
  try {
    Graph->SetActive(false);
  } catch (...) {
  }
}

void TRecFormAbs::StartRecord() {
  // Without a main window, or when it answers 0 to WM_GET_VIDEO_WINDOW, neither the timer nor the
  // state message happens.
  if (!MainWindowHandle || !::SendMessageW(MainWindowHandle, WM_GET_VIDEO_WINDOW, 0, 0)) return;
  StartTime = Now();
  ::SetTimer(Handle(), kRecordCaptionTimer, 1000, nullptr);
  ::SendMessageW(MainWindowHandle, WM_RECORD_STATE, Graph->State() == psPlaying ? 1 : 0,
                 reinterpret_cast<LPARAM>(RecordButton));
}

void TRecFormAbs::btnStartClick(TObject*) {
  try {
    StartRecord();
  } catch (...) {
    // A failed start drops the half-built graph before the exception goes on.
    AbandonGraph();
    throw;
  }
  // Pause appears only if the graph really plays.
  if (Graph->State() == psPlaying) ShowButton(btnPause);
}

void TRecFormAbs::PauseRecord() {
  if (Graph->State() == psPlaying) Graph->Pause();
  if (Graph->State() == psPaused) ShowButton(btnResume);
}

void TRecFormAbs::ResumeRecord() {
  if (Graph->State() == psPaused) Graph->Play();
  if (Graph->State() == psPlaying) ShowButton(btnPause);
}

void TRecFormAbs::StopRecord() {
  // The graph goes whatever its stop answers; a failure to stop is reported afterwards.
  std::exception_ptr failure;
  try {
    Graph->Stop();
  } catch (...) {
    failure = std::current_exception();
  }
  CloseRecord();
  // Rethrown only after CloseRecord has reset the timer, caption, buttons and file name.
  if (failure) std::rethrow_exception(failure);
}

void TRecFormAbs::EndRecording() {
  // the graph cleared as at the recorder's destruction: stopped, its file whole
  if (Recording()) CloseRecord();
}

void TRecFormAbs::CloseRecord() {
  if (MainWindowHandle) ::SetWindowTextW(MainWindowHandle, MainCaption.c_str());
  if (HandleAllocated()) ::KillTimer(HandleIfAllocated(), kRecordCaptionTimer);
  AbandonGraph();
  // After AbandonGraph the state is normally below paused, so the start button comes back.
  if (Graph->State() < psPaused) ShowButton(btnStart);
  MakeFileName();
  // Runs the device refresh that DevicesChanged deferred during the recording.
  if (devicesChanged_) DevicesChanged();
}

void TRecFormAbs::GraphEvent(TObject*, long code, LONG_PTR param1, LONG_PTR param2) {
  // EC_DEVICE_LOST's second parameter is 1 when the device came back
  const bool ends = code == EC_ERRORABORT || code == EC_COMPLETE || (code == EC_DEVICE_LOST && param2 == 0);
  // Only the first ending event of a recording is taken: a nonzero endCode_ means one is already
  // posted.
  if (!ends || endCode_ != 0 || !Recording()) return;
  endCode_ = code;
  endResult_ = code == EC_ERRORABORT ? static_cast<HRESULT>(param1) : S_OK;
  // Posted, not handled here, and tagged with recordNumber_; WndProc drops it if another recording
  // has started since.
  if (!::PostMessageW(Handle(), WM_RECORDING_ENDED, recordNumber_, 0)) RaiseLastOSError();
}

void TRecFormAbs::EndRecordingByItself() {
  const long code = endCode_;
  const HRESULT result = endResult_;
  // Both values are read first because StopRecord's AbandonGraph resets endCode_.
  if (code == 0) return;
  StopRecord();
  // told as the recorders' other failures are
  Application()->MessageBox(RecordingEndedText(code, result), Application()->Title(), MB_OK | MB_ICONSTOP);
}

void TRecFormAbs::btnPauseClick(TObject*) { PauseRecord(); }
void TRecFormAbs::btnResumeClick(TObject*) { ResumeRecord(); }
void TRecFormAbs::btnStopClick(TObject*) { StopRecord(); }

void TRecFormAbs::btnOpenDirClick(TObject*) {
  ::ShellExecuteW(Handle(), L"open", Folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TRecFormAbs::ShowButton(TButton* button) {
  // Exactly one of the three buttons stays visible and on top.
  for (TButton* b : {btnStart, btnPause, btnResume}) {
    if (b == button) continue;
    b->SetVisible(false);
  }
  button->SetVisible(true);
  button->BringToFront();
}

void TRecFormAbs::FollowMainWindow() {
  if (!MainWindowHandle) return;
  // WM_GET_PREVIEW_RECT answers a RECT pointer. The recorder's left and bottom align with it: for
  // a bottom of 600 and a height of 98, the top becomes 502.
  const auto* r = reinterpret_cast<const RECT*>(::SendMessageW(MainWindowHandle, WM_GET_PREVIEW_RECT, 0, 0));
  if (!r) return;
  SetLeft(r->left);
  SetTop(r->bottom - Height());
}

// Whenever the main window shows or comes up, a shown recorder lies above it: the main window may
// stay in the top-most band when it comes back from the tray (an owned window keeps that band under
// Wine), so placed after it, even a stay-on-top recorder would lie below it. Placed under it first,
// the lift to the top is a move even where the recorder was on top already, and the display follows
// it (without a window manager Wine raises a window on the screen only when it moves to the top).
void TRecFormAbs::LiftAboveMainWindow(UINT mainFlags) {
  const HWND self = Handle();
  const UINT shown = mainFlags & SWP_SHOWWINDOW;
  ::SetWindowPos(self, MainWindowHandle, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // the main window brought up by the user keeps the activation
  ::SetWindowPos(self, FormStyle() == TFormStyle::fsStayOnTop ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | (shown ? SWP_SHOWWINDOW : SWP_NOACTIVATE));
}

void TRecFormAbs::ShowElapsedTime() {
  if (!MainWindowHandle) return;
  // The elapsed time is appended to the saved main caption, formatted by CaptionFormat.
  const std::wstring caption = MainCaption + FormatDateTime(CaptionFormat(), Now() - StartTime);
  ::SetWindowTextW(MainWindowHandle, caption.c_str());
}

void TRecFormAbs::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_TIMER:
      if (m.WParam == kRecordCaptionTimer) {
        ShowElapsedTime();
        return;
      }
      break;
    case WM_RECORDING_ENDED:
      // End notices from earlier recordings are dropped by the number check.
      if (m.WParam == recordNumber_) EndRecordingByItself();
      return;
    case WM_DOCK_FOLLOW: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(m.LParam);
      if (!pos) return;
      // When the main window hides, the recorder hides too, without moving or reordering.
      if (pos->flags & SWP_HIDEWINDOW) {
        ::SetWindowPos(Handle(), nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
        return;
      }
      FollowMainWindow();
      // Lifted only when it is shown and the main window was shown or changed its z-order.
      if (Visible() && ((pos->flags & SWP_SHOWWINDOW) || !(pos->flags & SWP_NOZORDER))) LiftAboveMainWindow(pos->flags);
      return;
    }
    default:
      break;
  }
  TForm::WndProc(m);
}

}  // namespace kivo
