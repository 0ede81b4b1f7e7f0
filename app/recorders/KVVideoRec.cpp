/*
 * Records the virtual camera, compressed by a codec whose friendly name contains "xvid", into an
 * AVI file, with the chosen audio device encoded through LAME into the same file when a device is
 * chosen. StartRecord does the work in a fixed order: it clears and deactivates the graph, picks
 * the audio device, camera and compressor, reactivates the graph, checks that every needed filter
 * is bound, prepares the folder and file, builds the mux, renders both streams into it, and only
 * then runs the graph and starts the caption timer. One recorder window serves the whole program;
 * it is created on its first show and lives until FreeVideoRecorder.
 */
#include "KVVideoRec.h"

#include <uuids.h>

#include <cwctype>

#include "KVShared.h"
#include "SysUtils.h"
#include "KVFilterId.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TVideoRecForm)

namespace {

// The single recorder. ShowVideoRecorder creates it and FreeVideoRecorder sets it back to null.
TVideoRecForm* gVideoRecForm = nullptr;

// The Xvid codec as the video compressor category lists it.
constexpr wchar_t kXvidMoniker[] = L"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\xvid";

// The first pin of the given direction, or an empty pointer when there is none; a pin whose
// QueryDirection fails is skipped.
TComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  TPinList pins(filter);
  for (int i = 0; i < pins.Count(); ++i) {
    PIN_DIRECTION d = PINDIR_INPUT;
    if (SUCCEEDED(pins.GetPin(i)->QueryDirection(&d)) && d == direction) return TComPtr<IPin>(pins.GetPin(i));
  }
  return {};
}
}  // namespace

TVideoRecForm::TVideoRecForm(TComponent* owner) : TRecFormAbs(owner) {
  SetName(L"VideoRecForm");
  btnStart->SetCaption(L"录像");
  btnPause->SetVisible(true);
  fltVideoCapture = new TFilter(this);
  fltVideoCapture->SetName(L"fltVideoCapture");
  fltVideoCapture->SetFilterGraph(Graph);
  fltCompress = new TFilter(this);
  fltCompress->SetName(L"fltCompress");
  // The Xvid moniker is set only when its display name parses; StartRecord chooses the compressor
  // again by name on every start.
  if (TComPtr<IMoniker> m = ParseDisplayName(kXvidMoniker)) fltCompress->BaseFilter()->SetMoniker(m.Get());
  fltCompress->SetFilterGraph(Graph);
  // The sound joins the graph only when a device is chosen (StartRecord).
  fltAudioCapture->SetFilterGraph(nullptr);
  fltLAME->SetFilterGraph(nullptr);
  Folder = ProgramDir + L"VideoRec\\";
  Extension = L".avi";
}

// Choosing this item makes SelectAudioDevice answer false, so the recording has no sound stream.
void TVideoRecForm::AddExtraItems() { cmbDevList->Items()->Add(kNoAudioItem); }

void TVideoRecForm::SelectVirtualCamera() {
  SelectVideoCategory(kVideoInputDeviceCategory);
  TComPtr<IMoniker> moniker;
  for (int i = 0; i < VideoEnum->FilterCount() && !moniker; ++i)
    if (VideoEnum->GetFilterEntry(i).CLSID == CLSID_KivoFilterSource) moniker = VideoEnum->GetMoniker(i);
  fltVideoCapture->BaseFilter()->SetMoniker(moniker.Get());
}

void TVideoRecForm::SelectCompressor(const std::wstring& name) {
  SelectVideoCategory(kVideoCompressorCategory);
  // A case-insensitive substring match on the friendly name, so "xvid" finds "XviD MPEG-4 Codec";
  // the first match wins.
  const std::wstring wanted = LowerCase(name);
  TComPtr<IMoniker> moniker;
  for (int i = 0; i < VideoEnum->FilterCount() && !moniker; ++i)
    if (LowerCase(VideoEnum->GetFilterEntry(i).FriendlyName).find(wanted) != std::wstring::npos)
      moniker = VideoEnum->GetMoniker(i);
  fltCompress->BaseFilter()->SetMoniker(moniker.Get());
}

// Builds the AVI mux and the file writer for edtFileName's name and returns the mux as the target
// of RenderStream. Only E_NOTIMPL leads to the hand-built path; any other failure raises through
// CheckDSError.
TComPtr<IBaseFilter> TVideoRecForm::MakeAviOutput() {
  const std::wstring name = edtFileName->Text();
  TComPtr<ICaptureGraphBuilder2> builder = CaptureBuilder();
  TComPtr<IBaseFilter> mux;
  TComPtr<IFileSinkFilter> sink;
  const HRESULT hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(), mux.Put(), sink.Put());
  if (hr != E_NOTIMPL) {
    CheckDSError(hr);
    return mux;
  }
  // A builder without file output (Wine's): the same two filters, put in by hand.
  TComPtr<IGraphBuilder> graph = Graph->Query<IGraphBuilder>();
  if (!graph) throw EDirectShowException(L"No filter graph", E_NOINTERFACE);
  TComPtr<IBaseFilter> writer;
  CheckDSError(::CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, mux.PutVoid()));
  CheckDSError(::CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.PutVoid()));
  CheckDSError(writer->QueryInterface(IID_IFileSinkFilter, sink.PutVoid()));
  CheckDSError(sink->SetFileName(name.c_str(), nullptr));
  CheckDSError(graph->AddFilter(mux.Get(), L"AVI Mux"));
  CheckDSError(graph->AddFilter(writer.Get(), L"File Writer"));
  // The mux's first output pin is joined straight to the writer's first input pin, with no filter
  // in between.
  TComPtr<IPin> out = FirstPin(mux.Get(), PINDIR_OUTPUT), in = FirstPin(writer.Get(), PINDIR_INPUT);
  if (!out || !in) throw EDirectShowException(L"No pins to connect the file writer", VFW_E_NOT_FOUND);
  CheckDSError(graph->ConnectDirect(out.Get(), in.Get(), nullptr));
  TComPtr<IConfigInterleaving> interleaving;
  // Interleaving is set only when the mux exposes IConfigInterleaving; without it the mux keeps
  // its own mode.
  if (SUCCEEDED(mux->QueryInterface(IID_IConfigInterleaving, interleaving.PutVoid())))
    CheckDSError(interleaving->put_Mode(INTERLEAVE_FULL));
  return mux;
}

void TVideoRecForm::StartRecord() {
  // Filter membership and monikers change while the graph is inactive; the new choices apply when
  // SetActive(true) runs below.
  Graph->ClearGraph();
  Graph->SetActive(false);
  // The sound and its encoder are in the graph only when a device is chosen.
  const bool withSound = SelectAudioDevice();
  fltAudioCapture->SetFilterGraph(withSound ? Graph : nullptr);
  fltLAME->SetFilterGraph(withSound ? Graph : nullptr);
  SelectVirtualCamera();
  SelectCompressor(L"xvid");
  Graph->SetActive(true);
  IBaseFilter* sound = nullptr;
  IBaseFilter* encoder = nullptr;
  if (withSound) {
    sound = RequireFilter(fltAudioCapture, kNoAudioDeviceText);
    encoder = RequireFilter(fltLAME, kNoAudioEncoderText);
    // The capture format and mixer line are set before RenderStream connects the device's pins.
    ConfigureAudio(sound);
  }
  IBaseFilter* compressor = RequireFilter(fltCompress, kNoVideoCompressorText);
  IBaseFilter* camera = fltVideoCapture->QueryFilter();
  if (!camera) throw EDirectShowException(L"Kivo Filter Source is not registered", REGDB_E_CLASSNOTREG);
  MakeFolder();
  // The folder must exist and any older file of the same name must be gone before the writer opens
  // the file.
  DeleteExisting();
  TComPtr<IBaseFilter> mux = MakeAviOutput();
  TComPtr<ICaptureGraphBuilder2> builder = CaptureBuilder();
  // The capture pin goes through the compressor into the mux; the sound goes through the encoder
  // into the same mux, so both streams end up in one AVI.
  CheckDSError(builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, camera, compressor, mux.Get()));
  if (sound) CheckDSError(builder->RenderStream(nullptr, nullptr, sound, encoder, mux.Get()));
  // The camera made the frame section if no viewer had: the frame that waits for one goes in now, so
  // that the recording begins with it rather than with what the retry finds a second later.
  OfferPendingFrame();
  RunGraph();
  // The base part starts the caption timer only after the graph runs; an exception earlier leaves
  // the timer off.
  TRecFormAbs::StartRecord();
}

TVideoRecForm* VideoRecorder() { return gVideoRecForm; }

TVideoRecForm* ShowVideoRecorder(TwButton* recordButton) {
  // Created without an owner on the first call; later calls reuse the window and only change the
  // record button it reports to.
  if (!gVideoRecForm) gVideoRecForm = Create<TVideoRecForm>(nullptr);
  gVideoRecForm->RecordButton = recordButton;
  gVideoRecForm->FollowMainWindow();
  gVideoRecForm->Show();
  return gVideoRecForm;
}

void HideVideoRecorder() {
  if (gVideoRecForm) gVideoRecForm->Hide();
}

// The pointer is reset to null, so a later ShowVideoRecorder creates a new recorder.
void FreeVideoRecorder() { FreeAndNil(gVideoRecForm); }
}  // namespace kivo
