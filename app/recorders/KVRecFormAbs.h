// KVRecFormAbs: TRecFormAbs, the base of the two recorder windows (sound into MP3, the virtual camera
// into AVI): a small borderless window docked over the bottom of the main window's preview, with the
// audio device and line lists, the file name, the start / pause / resume / stop buttons, the folder
// button, and the main window's caption counting the recording time (timer 133).
#pragma once

#include <windows.h>
#include <strmif.h>

#include <memory>
#include <string>

#include "DSGraph.h"
#include "DSUtil.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "SysUtils.h"
#include "wButton.h"

namespace kivo {

constexpr UINT_PTR kRecordCaptionTimer = 133;

// {33D9A762-90C8-11D0-BD43-00A0C911CE86}
inline constexpr GUID kAudioInputDeviceCategory = {0x33d9a762, 0x90c8, 0x11d0, {0xbd, 0x43, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
// {860BB310-5D01-11D0-BD3B-00A0C911CE86}
inline constexpr GUID kVideoInputDeviceCategory = {0x860bb310, 0x5d01, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
// {33D9A760-90C8-11D0-BD43-00A0C911CE86}
inline constexpr GUID kVideoCompressorCategory = {0x33d9a760, 0x90c8, 0x11d0, {0xbd, 0x43, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
// The LAME encoder in the audio compressor category.
inline constexpr wchar_t kLameEncoderMoniker[] =
    L"@device:sw:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\LAME Audio Encoder";

// The messages of the recorders' failures (shown by the application's exception handler).
inline constexpr wchar_t kNoVideoCompressorText[] = L"找不到视频压缩器";
inline constexpr wchar_t kNoAudioDeviceText[] = L"找不到录音设备";
inline constexpr wchar_t kNoAudioEncoderText[] = L"找不到音频压缩器";
// The messages of a recording that ended by itself (stopped as the stop button does).
inline constexpr wchar_t kRecordDeviceLostText[] = L"录音设备已断开，录制已停止。";
inline constexpr wchar_t kRecordStreamEndedText[] = L"录制的数据流已结束，录制已停止。";
// Before the chosen device's name in the device list while it is unplugged (it stays the one
// chosen); first, so that the narrow list shows it.
inline constexpr wchar_t kDeviceGoneMark[] = L"（已断开）";
// With the HRESULT (Format's %8x).
inline constexpr wchar_t kRecordErrorFormat[] = L"录制出错（错误：%8x），录制已停止。";
// The recorder's own message: a recording ended by itself (WParam: the recording's number).
constexpr UINT WM_RECORDING_ENDED = WM_APP + 0x133;

// The message for a graph event that ends a recording (EC_DEVICE_LOST, EC_ERRORABORT, EC_COMPLETE).
std::wstring RecordingEndedText(long code, HRESULT result);

class TRecFormAbs : public TForm {
  KIVO_CLASS(TRecFormAbs, TForm)
  explicit TRecFormAbs(TComponent* owner);
  ~TRecFormAbs() override;
  void BeforeDestruction() override;

  TPanel* pnlBack;
  TLabel* Label1;
  TComboBox* cmbDevList;
  TComboBox* cmbInputs;
  TLabel* Label4;
  TEdit* edtFileName;
  TButton* btnStart;
  TButton* btnStop;
  TButton* btnOpenDir;
  TButton* btnPause;
  TButton* btnResume;
  TFilterGraph* Graph;
  TFilter* fltAudioCapture;
  TFilter* fltLAME;

  std::unique_ptr<TSysDevEnum> AudioEnum;
  std::unique_ptr<TSysDevEnum> VideoEnum;
  std::wstring Folder;     // with a trailing backslash
  std::wstring Extension;  // with its dot
  TDateTime StartTime = 0;
  TwButton* RecordButton = nullptr;  // the main window's button that shows this recorder

  // The audio input devices into cmbDevList and the extra items after them. The device chosen before
  // (by its display name) or extra item stays chosen, with its line; else the preselection. A chosen
  // device that is gone stays the one chosen, listed after the devices with kDeviceGoneMark (a start
  // then fails, naming it), and is chosen again when it comes back.
  virtual void ListAudioDevices();
  // A device came or went: a recorder that is not recording lists its devices again; one that is
  // does so once the recording has stopped.
  void DevicesChanged();
  virtual void SelectVideoCategory(const GUID& category);
  // Items after the devices (none here).
  virtual void AddExtraItems() {}
  // Builds the graph and runs it (descendants), then the base part: the caption timer.
  virtual void StartRecord();
  // The caption pattern of the elapsed time (FormatDateTime).
  virtual std::wstring CaptionFormat() const { return L"hh:nn:ss"; }

  // Items of cmbDevList that are devices present (the first ones).
  int AudioDeviceCount() const { return audioDeviceCount_; }
  // Whether a recording is running or paused.
  bool Recording();
  void MakeFileName();
  // fltAudioCapture's moniker := the chosen device's, found by its display name among the devices
  // enumerated now; nothing for an extra item and for no choice. Answers whether a device was chosen.
  // A chosen device that is gone raises kNoAudioDeviceText with its name (the moniker cleared).
  bool SelectAudioDevice();
  // The device's format with the highest rate, then the most channels; the chosen mixer line on.
  void ConfigureAudio(IBaseFilter* capture);
  void DeleteExisting();
  // Makes Folder when it is missing; raises when it cannot.
  void MakeFolder();
  void PauseRecord();
  void ResumeRecord();
  void StopRecord();
  // A graph event while recording: a lost device, an error abort or an end of stream nobody asked
  // for ends the recording (on the recorder's own message, outside the graph's event handling).
  void GraphEvent(TObject* sender, long code, LONG_PTR param1, LONG_PTR param2);
  // Stops a recording that ended by itself as the stop button does, then says why.
  void EndRecordingByItself();
  // The session or the process ends: a running or paused recording stops now with a whole file, as
  // the recorder's destruction stops it; the recorder stays (it may be inside its own message box).
  void EndRecording();
  // Only this one of btnStart, btnPause and btnResume is shown.
  void ShowButton(TButton* button);
  // Left on the preview's left, bottom on the preview's bottom.
  void FollowMainWindow();
  // Above the main window (shown too when the main window's change showed it).
  void LiftAboveMainWindow(UINT mainFlags);
  // The main window's caption with the elapsed time (timer 133).
  void ShowElapsedTime();

  void FormCreate(TObject* sender);
  void FormDestroy(TObject* sender);
  void FormShow(TObject* sender);
  void FormHide(TObject* sender);
  void FormClose(TObject* sender, TCloseAction& action);
  void cmbDevListChange(TObject* sender);
  void btnStartClick(TObject* sender);
  void btnStopClick(TObject* sender);
  void btnPauseClick(TObject* sender);
  void btnResumeClick(TObject* sender);
  void btnOpenDirClick(TObject* sender);

  void WndProc(TMessage& m) override;

 protected:
  // The bound filter of a component, or an exception with the text when it has none.
  static IBaseFilter* RequireFilter(TFilter* filter, const wchar_t* missingText);
  // The graph's capture graph builder (raises when the graph has none).
  TComPtr<ICaptureGraphBuilder2> CaptureBuilder();
  // Runs the graph and waits until it runs; raises when it cannot.
  void RunGraph();
  // A failed start leaves nothing running and no graph.
  void AbandonGraph() noexcept;

 private:
  bool filling_ = false;
  // The number of the current recording (a new one after every stop), and the event that ended it
  // by itself (0: none).
  WPARAM recordNumber_ = 0;
  long endCode_ = 0;
  HRESULT endResult_ = S_OK;
  int audioDeviceCount_ = 0;
  struct TAudioDevice {
    std::wstring Id;    // the moniker's display name
    std::wstring Name;  // the friendly name
  };
  // The devices listed, in list order.
  std::vector<TAudioDevice> audioDevices_;
  // The chosen device while it is gone (listed after the devices); no Id: none.
  TAudioDevice gone_;
  // A device came or went during the recording.
  bool devicesChanged_ = false;
  // The item of the chosen device that is gone; -1 when there is none.
  int GoneIndex() const { return gone_.Id.empty() ? -1 : audioDeviceCount_; }
  // The chosen device, listed or gone; no Id for an extra item or no choice.
  TAudioDevice ChosenDevice() const;
  // What follows a stop of the graph: the caption and the buttons back, the next file name, and the
  // device list brought up to date.
  void CloseRecord();
};

}  // namespace kivo
