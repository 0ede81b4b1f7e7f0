/*
 * Builds and runs a DirectShow capture graph for one camera. The device's source filter feeds the
 * system colour space converter, which feeds a sample grabber set to RGB24 and then the video
 * window. The grabber's callback runs on the streaming thread under frameLock_. It hands each
 * frame to PassFrame, which writes the frame as it is when its size matches the output and no
 * image processor is on; otherwise it applies the processors on a GDI bitmap and/or stretches the
 * frame into an output canvas before writing. Play tears down the old graph, binds the device by
 * name, checks both filters, picks a format, connects the streams, sizes the buffers and starts
 * the graph, in that order. WriteCurrentFrame supplies a frame when no stream is running.
 */
#include "KVFCameraWindow.h"

#include <uuids.h>
#include <dvdmedia.h>

#include <algorithm>
#include <cstring>

#include "Dialogs.h"
#include "KVFCameraSource.h"
#include "KVMessage.h"
#include "KVProcessorList.h"
#include "KVShared.h"
#include "Threads.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TCameraWindow)

namespace {
// The system's Colour Space Converter in the DirectShow filter category.
constexpr wchar_t kConverterMoniker[] =
    L"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{1643E180-90F5-11CE-97D5-00AA0055595A}";
constexpr DWORD kRunStateWaitMs = 3000;

// A frame of width x height at 24 bits, bottom-up, from the output format's header.
TOutputFormat FrameFormat(std::int32_t width, std::int32_t height) {
  // The header is copied from OutputFormat and then forced to 24-bit BI_RGB. A positive height
  // means the rows run bottom-up.
  TOutputFormat f = OutputFormat;
  f.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  f.bmiHeader.biWidth = width;
  f.bmiHeader.biHeight = height;
  f.bmiHeader.biPlanes = 1;
  f.bmiHeader.biBitCount = 24;
  f.bmiHeader.biCompression = BI_RGB;
  f.bmiHeader.biSizeImage = static_cast<DWORD>(PaddedFrameBytes(width, height));
  return f;
}
}  // namespace

// Reset runs first, so a failed Make leaves an empty canvas with no DC. The bitmap is at least 1 x
// 1 for GDI, but Width and Height keep the requested values, even 0. COLORONCOLOR is the mode the
// later StretchDIBits into this DC uses.
bool TFrameCanvas::Make(HDC screen, std::int32_t width, std::int32_t height) {
  Reset();
  TMemDCOwner dc(::CreateCompatibleDC(screen));
  TBitmapOwner bitmap(::CreateCompatibleBitmap(screen, std::max(width, 1), std::max(height, 1)));
  if (!dc || !bitmap) return false;
  ::SelectObject(dc.Get(), bitmap.Get());
  ::SetStretchBltMode(dc.Get(), COLORONCOLOR);
  Bitmap = std::move(bitmap);
  DC = std::move(dc);
  Width = width;
  Height = height;
  return true;
}

// The DC goes before the bitmap that is selected into it, because GDI does not delete a bitmap
// while it is still selected.
void TFrameCanvas::Reset() {
  DC.Reset();
  Bitmap.Reset();
  Width = Height = 0;
}

std::wstring CameraOpenErrorText(HRESULT code) {
  // The code appears in hex in the error box text.
  return Format(L"不能开启摄像头（错误：%8x），请检查摄像头是否插好，并且没有被其他程序占用。",
                static_cast<unsigned long>(code));
}

TCameraWindow::TCameraWindow(TComponent* owner, const wchar_t* name) : TSourceWindowAbs(owner) {
  SetName(name);
  Font()->SetName(L"宋体");
  Font()->SetHeight(-12);
  Font()->SetCharset(GB2312_CHARSET);
  // The buffer is sized for the largest frame up front. MakeBuffers only ever grows it.
  ScaleBuffer.resize(kMaxFrameBytes);

  Graph = new TFilterGraph(this);
  Graph->SetName(L"Graph");
  Graph->SetMode(TGraphMode::gmCapture);
  Graph->SetGraphEdit(true);
  Graph->SetLinearVolume(true);
  Graph->OnDSEvent = Method(this, &TCameraWindow::GraphDSEvent);

  Window = new TVideoWindow(this);
  Window->SetName(L"Window");
  Window->SetColor(clBlack);
  Window->SetAlign(TAlign::alClient);
  Window->SetParent(this);
  Window->SetFilterGraph(Graph);
  // full screen above every window, the stay-on-top recorder and a main window left in the top-most
  // band too: it takes every click on it
  Window->SetFullScreenTopMost(true);
  Window->OnDblClick = Method(this, &TCameraWindow::WindowDblClick);

  SourceFilter = new TFilter(this);
  SourceFilter->SetName(L"SourceFilter");
  SourceFilter->SetFilterGraph(Graph);

  Sample = new TSampleGrabber(this);
  Sample->SetName(L"Sample");
  {
    // The grabber takes only RGB24 video, and this is what the converter placed ahead of it
    // supplies.
    TMediaType type(MEDIATYPE_Video);
    type.SetSubtype(MEDIASUBTYPE_RGB24);
    type.SetFormatType(FORMAT_VideoInfo);
    AM_MEDIA_TYPE* t = type.AMType();
    t->bFixedSizeSamples = TRUE;
    t->bTemporalCompression = FALSE;
    t->lSampleSize = 1;
    Sample->SetMediaType(&type);
  }
  Sample->SetFilterGraph(Graph);
  Sample->OnBuffer = Method(this, &TCameraWindow::SampleBuffer);

  ConvertFilter = new TFilter(this);
  ConvertFilter->SetName(L"ConvertFilter");
  // When the name does not parse, the filter has no moniker. Play then reports it when QueryFilter
  // fails.
  if (TComPtr<IMoniker> m = ParseDisplayName(kConverterMoniker)) ConvertFilter->BaseFilter()->SetMoniker(m.Get());
  ConvertFilter->SetFilterGraph(Graph);

  // Keeps the play controls above the client-aligned video window, which is added after them.
  pnlPlayControl->BringToFront();
}

TCameraWindow::~TCameraWindow() = default;

void TCameraWindow::BeforeDestruction() {
  // the graph goes before the buffers its streaming thread uses
  try {
    Graph->SetActive(false);
  } catch (...) {
  }
  TSourceWindowAbs::BeforeDestruction();
}

// Reports kStateNone when there is no graph.
std::int32_t TCameraWindow::State() { return Graph ? Graph->State() : kStateNone; }

bool TCameraWindow::IsFullScreen() { return Window->FullScreen(); }

void TCameraWindow::SetFullScreen(bool value) {
  TSourceWindowAbs::SetFullScreen(value);
  Window->SetFullScreen(value);
}

void TCameraWindow::WindowDblClick(TObject*) { SetFullScreen(!IsFullScreen()); }

// Any graph event only refreshes the buttons.
void TCameraWindow::GraphDSEvent(TObject*, long, LONG_PTR, LONG_PTR) { UpdateButtons(); }

void TCameraWindow::ShowErrorBox(const std::wstring& text) { MessageDlg(text, TMsgDlgType::mtError, MsgDlgButton(mbOK)); }

void TCameraWindow::ShowOpenError(HRESULT code) { ShowErrorBox(CameraOpenErrorText(code)); }

// Binds the filter's moniker again to learn why the filter could not be made. When that binding
// succeeds anyway, E_NOINTERFACE is reported, because the filter still was not created.
HRESULT TCameraWindow::BindResult(TFilter* filter) {
  TComPtr<IMoniker> moniker = filter->BaseFilter()->RestoreMoniker();
  if (!moniker) return VFW_E_NOT_FOUND;
  TComPtr<IBaseFilter> bound;
  const HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, bound.PutVoid());
  return FAILED(hr) ? hr : E_NOINTERFACE;
}

bool TCameraWindow::Play(std::int32_t index, bool automatic) {
  bool result = TSourceWindowAbs::Play(index, automatic);
  // Pending messages run here before the long graph build, but only when this is the main thread.
  if (::GetCurrentThreadId() == MainThreadID()) Application()->ProcessMessages();

  // KivoMsg keeps a busy overlay painted over the video while this thread builds the graph; it
  // goes on every way out
  ShowWaitMessage(Window->Handle(), 0, L"正在开启视频");
  struct THideWait {
    ~THideWait() { HideWaitMessage(); }
  } hideWait;

  auto* page = dynamic_cast<TCameraSource*>(Source);
  if (!page || page->cmbCameras->Items()->Count() == 0) return result;
  if (index == kPlayCurrent) {
    index = page->cmbCameras->ItemIndex();
    if (index < 0) return result;
  }
  // The index is checked against DeviceIds, the list it indexes. If the same device already has a
  // built graph, it is left running and not restarted.
  if (index < 0 || index >= static_cast<std::int32_t>(page->DeviceIds.size())) return result;
  const std::wstring device = page->DeviceIds[index];
  if (device == CurrentDevice && State() != kStateNone) return result;

  Stop();
  CurrentDevice.clear();  // nothing is current once the old graph is gone
  // the device is bound by its display name as it is listed now, never by an older list position
  TComPtr<IMoniker> moniker = FindVideoDevice(device);
  // The old graph is emptied and deactivated before the new moniker is set.
  Graph->ClearGraph();
  Graph->SetActive(false);
  // Each failure shows the error box and ends the call through Abort. The THideWait guard still
  // removes the overlay.
  if (!moniker) {
    ShowOpenError(VFW_E_NOT_FOUND);
    Abort();
  }
  SourceFilter->BaseFilter()->SetMoniker(moniker.Get());
  Graph->SetActive(true);
  // a filter that could not be made (a device gone, a machine without the converter) is reported
  // with the HRESULT its binding gives
  for (TFilter* f : {SourceFilter, ConvertFilter}) {
    if (!f->QueryFilter()) {
      const HRESULT hr = BindResult(f);
      Graph->SetActive(false);
      ShowOpenError(hr);
      Abort();
    }
  }
  // The format is chosen on the source's first pin before the pins are connected.
  ConfigureSource(SourceFilter->QueryFilter());
  if (auto builder = Graph->Query<ICaptureGraphBuilder2>()) {
    // Connects the source to the converter, then the converter through the grabber to the video
    // window.
    builder->RenderStream(nullptr, nullptr, SourceFilter->QueryFilter(), nullptr, ConvertFilter->QueryFilter());
    builder->RenderStream(nullptr, nullptr, ConvertFilter->QueryFilter(), Sample->QueryFilter(), Window->QueryFilter());
  }
  PrepareBuffers();
  if (const HRESULT hr = StartGraph(); FAILED(hr)) {
    Stop();  // a camera that cannot start leaves the window stopped
    ShowOpenError(hr);
    Abort();
  }
  // Image processors start only when the graph really reached playing. CurrentDevice is set even
  // when it did not.
  result = State() == kStatePlaying;
  if (result) StartImageProcessors();
  CurrentDevice = device;
  return result;
}

// Starts the graph and, on failure, shows the error and ends the call through Abort.
void TCameraWindow::RunGraph() {
  const HRESULT code = StartGraph();
  if (SUCCEEDED(code)) return;
  ShowOpenError(code);
  Abort();
}

HRESULT TCameraWindow::StartGraph() {
  HRESULT code = S_OK;
  try {
    Graph->Play();
    // Run may answer S_FALSE although a filter failed to start: the graph's state tells
    if (auto control = Graph->Query<IMediaControl>()) {
      OAFilterState state = State_Stopped;
      // Waits up to kRunStateWaitMs for the graph to settle. A failed answer becomes the result.
      const HRESULT hr = control->GetState(kRunStateWaitMs, &state);
      if (FAILED(hr)) code = hr;
    }
  } catch (const EDirectShowException& e) {
    code = e.ResultCode;
  }
  return code;
}

bool TCameraWindow::Stop() {
  TSourceWindowAbs::Stop();
  try {
    Graph->Stop();
  } catch (const EDirectShowException&) {
    // the graph is released below whatever its stop answered
  }
  // The state is read before the graph is deactivated. The result tells whether the stop actually
  // reached stopped.
  const std::int32_t state = State();
  Graph->SetActive(false);
  UpdateButtons();
  return state == kStateStopped;
}

bool TCameraWindow::Pause() {
  // A graph that is not playing counts as already paused.
  if (State() != kStatePlaying) return true;
  Graph->Pause();
  return State() == kStatePaused;
}

bool TCameraWindow::Resume(bool) {
  // Only a paused graph resumes. Any other state returns false.
  if (State() != kStatePaused) return false;
  Graph->Play();
  return State() == kStatePlaying;
}

void TCameraWindow::ConfigureSource(IBaseFilter* filter) {
  if (!filter) return;
  TPinList pins(filter);
  if (pins.Count() > 0) SelectFormat(pins.FirstPin());
}

void TCameraWindow::SelectFormat(IPin* pin) {
  TComPtr<IAMStreamConfig> config;
  if (!pin || FAILED(pin->QueryInterface(IID_IAMStreamConfig, config.PutVoid()))) return;
  AM_MEDIA_TYPE* current = nullptr;
  if (SUCCEEDED(config->GetFormat(&current))) DeleteMediaType(current);
  std::unique_ptr<TEnumMediaType> types = TEnumMediaType::CreateFromPin(pin);
  if (!types) return;
  const LONG width = OutputWidth.load(), height = OutputHeight.load();
  for (int i = 0; i < types->Count(); ++i) {
    AM_MEDIA_TYPE* t = types->GetItem(i)->AMType();
    if (t->majortype != MEDIATYPE_Video || !t->pbFormat) continue;
    const BITMAPINFOHEADER* header = nullptr;
    if (t->formattype == FORMAT_VideoInfo && t->cbFormat >= sizeof(VIDEOINFOHEADER))
      header = &reinterpret_cast<const VIDEOINFOHEADER*>(t->pbFormat)->bmiHeader;
    else if (t->formattype == FORMAT_VideoInfo2 && t->cbFormat >= sizeof(VIDEOINFOHEADER2))
      header = &reinterpret_cast<const VIDEOINFOHEADER2*>(t->pbFormat)->bmiHeader;
    // The first video type whose header matches the output size exactly (height included, sign and
    // all) is set. Say the output is 640 x 480: a 1280 x 720 type is skipped. If nothing matches,
    // the device keeps its format and PassFrame scales its frames.
    if (!header || header->biWidth != width || header->biHeight != height) continue;
    config->SetFormat(t);
    if (SUCCEEDED(config->GetFormat(&current))) DeleteMediaType(current);
    return;
  }
}

// If neither query succeeds, VideoWidth and VideoHeight keep their earlier values.
void TCameraWindow::ReadVideoSize() {
  // the size the grabber's input negotiated: the frames the callback gets
  if (ISampleGrabber* grabber = Sample->SampleGrabber()) {
    AM_MEDIA_TYPE type{};
    if (SUCCEEDED(grabber->GetConnectedMediaType(&type))) {
      const bool known = type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER);
      if (known) {
        const BITMAPINFOHEADER& h = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
        VideoWidth = h.biWidth;
        // The height is stored as a positive number, whichever direction the rows run.
        VideoHeight = std::abs(h.biHeight);
      }
      FreeMediaType(type);
      if (known) return;
    }
  }
  TComPtr<IBasicVideo> video;
  if (SUCCEEDED(Window->QueryInterface(__uuidof(IBasicVideo), video.PutVoid()))) {
    long w = 0, h = 0;
    if (SUCCEEDED(video->GetVideoSize(&w, &h))) {
      VideoWidth = w;
      VideoHeight = h;
    }
  }
}

void TCameraWindow::PrepareBuffers() {
  ReadVideoSize();
  MakeBuffers();
}

// The source canvas is built at the video size and the output canvas at the output size. FrameInfo
// and ScaleInfo describe those two sizes.
void TCameraWindow::MakeBuffers() {
  const std::int32_t outW = OutputWidth.load(), outH = OutputHeight.load();
  TWindowDC screen(nullptr);
  SourceCanvas.Make(screen.Get(), VideoWidth, VideoHeight);
  OutputCanvas.Make(screen.Get(), outW, outH);
  FrameInfo = FrameFormat(VideoWidth, VideoHeight);
  ScaleInfo = FrameFormat(outW, outH);
  if (ScaleBuffer.size() < ScaleInfo.bmiHeader.biSizeImage) ScaleBuffer.resize(ScaleInfo.bmiHeader.biSizeImage);
}

void TCameraWindow::SampleBuffer(TObject*, double, BYTE* buffer, long length) {
  // WriteCurrentFrame takes the same lock, so frames from the two never interleave.
  TLock lock(frameLock_);
  // every copy is bounded by the frame the graph negotiated: a shorter sample is no frame of it
  if (!buffer || length < static_cast<long>(FrameInfo.bmiHeader.biSizeImage)) return;
  PassFrame(buffer);
}

// Works on the buffer in place. Example: video 1280 x 720 with output 640 x 480 is stretched into
// the output canvas, read into ScaleBuffer and written. With 640 x 480 on both sides and no
// effects, the buffer is written as it is.
void TCameraWindow::PassFrame(BYTE* buffer) {
  const std::int32_t frameBytes = static_cast<std::int32_t>(FrameInfo.bmiHeader.biSizeImage);
  if (VideoWidth <= 0 || VideoHeight <= 0) return;
  const bool effects = AnyImageProcessorEnabled();
  const bool sameSize = VideoWidth == ScaleInfo.bmiHeader.biWidth && VideoHeight == ScaleInfo.bmiHeader.biHeight;
  if (sameSize && !effects) {
    if (IsCaptureTarget()) WriteFrame(buffer, frameBytes, false, SourceIndex);
    return;
  }
  // The processed pixels replace the buffer's own content. Effects are applied before the
  // capture-target check, so they run whether or not this window feeds the camera.
  if (effects && SourceCanvas.DC) {
    ::SetDIBits(SourceCanvas.DC.Get(), SourceCanvas.Bitmap.Get(), 0, VideoHeight, buffer, FrameInfo.Info(),
                DIB_RGB_COLORS);
    ApplyImageProcessors(SourceCanvas.DC.Get(), SourceCanvas.Bitmap.Get(), FrameInfo.Info());
    ::GetDIBits(SourceCanvas.DC.Get(), SourceCanvas.Bitmap.Get(), 0, VideoHeight, buffer, FrameInfo.Info(),
                DIB_RGB_COLORS);
  }
  if (!IsCaptureTarget()) return;
  if (!sameSize) {
    if (!OutputCanvas.DC) return;
    ::StretchDIBits(OutputCanvas.DC.Get(), 0, 0, OutputCanvas.Width, OutputCanvas.Height, 0, 0, VideoWidth,
                    VideoHeight, buffer, FrameInfo.Info(), DIB_RGB_COLORS, SRCCOPY);
    const std::int32_t n = GetFrameBits(OutputCanvas.DC.Get(), ScaleInfo, OutputCanvas.Bitmap.Get(), ScaleBuffer.data());
    // Only a read that returned bytes is written.
    if (n > 0) WriteFrame(ScaleBuffer.data(), n, false, SourceIndex);
    return;
  }
  WriteFrame(buffer, frameBytes, false, SourceIndex);
}

std::vector<BYTE> TCameraWindow::GrabbedFrame() {
  std::vector<BYTE> frame;
  ISampleGrabber* grabber = Sample->SampleGrabber();
  long size = 0;
  // The first call only asks for the size. The second copies the grabber's last sample.
  if (!grabber || FAILED(grabber->GetCurrentBuffer(&size, nullptr)) || size <= 0) return frame;
  frame.resize(static_cast<std::size_t>(size));
  if (FAILED(grabber->GetCurrentBuffer(&size, reinterpret_cast<long*>(frame.data())))) frame.clear();
  return frame;
}

void TCameraWindow::WriteCurrentFrame() {
  if (!IsCaptureTarget()) return;
  const std::int32_t state = State();
  // While the graph plays, the grabber's callback does the writing.
  if (state == kStatePlaying) return;
  // the grabber's copy is taken outside the frame lock, which the grabber's callback waits for
  std::vector<BYTE> frame = state == kStatePaused ? GrabbedFrame() : std::vector<BYTE>();
  TLock lock(frameLock_);
  // A window whose buffers were never built gets them at the output size. The zeroed frame then
  // goes straight out as a black frame with no scaling.
  if (state != kStatePaused && (VideoWidth <= 0 || VideoHeight <= 0 || !SourceCanvas.DC)) {
    // never built: the black area at the output size (no graph streams into the buffers)
    VideoWidth = OutputWidth.load();
    VideoHeight = OutputHeight.load();
    MakeBuffers();
  }
  const std::size_t frameBytes = FrameInfo.bmiHeader.biSizeImage;
  // A stopped window, or a failed or short grab, sends zeros (black) at the frame's full size.
  if (frame.size() < frameBytes) frame.assign(frameBytes, 0);
  PassFrame(frame.data());
}

}  // namespace kivo
