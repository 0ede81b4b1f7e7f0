/*
 * An audio-only recorder built on TRecFormAbs: it adds a file-writer filter and records into an
 * AudioRec folder beside the program with ".mp3" names. A single instance lives in gAudioRecForm,
 * created on the first show and freed by FreeAudioRecorder.
 */
#include "KVAudioRec.h"

#include "KVShared.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TAudioRecForm)

namespace {
TAudioRecForm* gAudioRecForm = nullptr;
}  // namespace

TAudioRecForm::TAudioRecForm(TComponent* owner) : TRecFormAbs(owner) {
  SetName(L"AudioRecForm");
  fltFileWriter = new TFilter(this);
  fltFileWriter->SetName(L"fltFileWriter");
  // The moniker is set only when the name parses. Otherwise QueryFilter yields null and
  // StartRecord throws.
  if (TComPtr<IMoniker> m = ParseDisplayName(kFileWriterMoniker)) fltFileWriter->BaseFilter()->SetMoniker(m.Get());
  fltFileWriter->SetFilterGraph(Graph);
  Folder = ProgramDir + L"AudioRec\\";
  Extension = L".mp3";
}

void TAudioRecForm::StartRecord() {
  // The graph is cleared and reactivated around SelectAudioDevice, so that the capture filter
  // takes the moniker chosen there.
  Graph->ClearGraph();
  Graph->SetActive(false);
  SelectAudioDevice();
  Graph->SetActive(true);
  IBaseFilter* capture = RequireFilter(fltAudioCapture, kNoAudioDeviceText);
  IBaseFilter* encoder = RequireFilter(fltLAME, kNoAudioEncoderText);
  IBaseFilter* writer = fltFileWriter->QueryFilter();
  if (!writer) throw EDirectShowException(L"No file writer", REGDB_E_CLASSNOTREG);
  ConfigureAudio(capture);
  // The folder is made and any old file of the same name removed before SetFileName, so the writer
  // starts on a fresh file.
  MakeFolder();
  DeleteExisting();
  TComPtr<IFileSinkFilter> sink;
  CheckDSError(writer->QueryInterface(IID_IFileSinkFilter, sink.PutVoid()));
  CheckDSError(sink->SetFileName(edtFileName->Text().c_str(), nullptr));
  CheckDSError(CaptureBuilder()->RenderStream(nullptr, nullptr, capture, encoder, writer));
  RunGraph();
  TRecFormAbs::StartRecord();
}

TAudioRecForm* AudioRecorder() { return gAudioRecForm; }

TAudioRecForm* ShowAudioRecorder(TwButton* recordButton) {
  // Created only once; later calls reuse the form and only update its button and position.
  if (!gAudioRecForm) gAudioRecForm = Create<TAudioRecForm>(nullptr);
  gAudioRecForm->RecordButton = recordButton;
  gAudioRecForm->FollowMainWindow();
  gAudioRecForm->Show();
  return gAudioRecForm;
}

void HideAudioRecorder() {
  if (gAudioRecForm) gAudioRecForm->Hide();
}

void FreeAudioRecorder() { FreeAndNil(gAudioRecForm); }

}  // namespace kivo
