// KVFilter: KivoSrc, the virtual camera. One output pin offers 320 x 240 RGB24 at 15 to 25 frames a
// second (25 until a client sets another rate) and fills each sample with the frame last written
// into the frame section.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <memory>
#include <vector>

#include "BaseSource.h"
#include "KVFilterId.h"
#include "KVSection.h"

namespace kivo {

// Not declared by MinGW's headers.
inline constexpr GUID kAMPROPSETID_Pin = {0x9b00f101, 0x1567, 0x11d1, {0xb3, 0xf1, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};
inline constexpr GUID kPIN_CATEGORY_CAPTURE = {0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};

constexpr REFERENCE_TIME kKivoFrameTime = 400000;        // 25 frames a second
constexpr REFERENCE_TIME kKivoMaxFrameInterval = 666666;  // 15 frames a second

class TKVPushSource;

class TKVOutputPin : public TBCSourceStream, public IAMStreamConfig, public IKsPropertySet {
 public:
  TKVOutputPin(HRESULT& hr, TKVPushSource* filter);
  ~TKVOutputPin() override;

  KIVO_BC_FORWARD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  HRESULT FillSample(IMediaSample* sample) override;
  HRESULT OfferedType(AM_MEDIA_TYPE* type) override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Activate() override;
  HRESULT StartRun(REFERENCE_TIME start) override;
  HRESULT PauseRun() override;
  HRESULT Deactivate() override;
  bool IsLive() const override { return true; }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override { return E_FAIL; }

  // IAMStreamConfig
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) override;
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;
  // IKsPropertySet
  HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, void* instance, DWORD instanceSize, void* data,
                                DWORD dataSize) override;
  HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, void* instance, DWORD instanceSize, void* data,
                                DWORD dataSize, DWORD* returned) override;
  HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  class TFormatChange;

  HRESULT NewOfferedType(AM_MEDIA_TYPE** type);
  // SetFormat past its checks of the type: `interval` is the offered one `asked` stands for. Called
  // with the graph locked where the graph can do it; takes the format lock.
  HRESULT ChangeFormat(const AM_MEDIA_TYPE& type, REFERENCE_TIME asked, REFERENCE_TIME interval);
  // ChangeFormat's work, under the format lock.
  HRESULT ApplyFormat(const AM_MEDIA_TYPE& type, REFERENCE_TIME asked, REFERENCE_TIME interval);
  // The frame interval of the stream, its type and its schedule (the filter stopped).
  void SetFrameTime(REFERENCE_TIME interval);
  // SetFrameTime under the filter's lock; VFW_E_NOT_STOPPED unless the filter is stopped.
  HRESULT ChangeFrameTime(REFERENCE_TIME interval);
  // Takes the connection to `peer` down and makes it anew with `type`, at once and on this thread,
  // where the graph's own reconnection may do it later on another thread (Windows) or leave the
  // filters downstream as they were (Wine). Where the pins cannot all hold `type`, they are
  // connected again with `previous`, at its rate, and the failure is answered; where not even that
  // can be done, VFW_E_NOT_CONNECTED: a connection is left apart.
  HRESULT ConnectAnew(IFilterGraph* graph, IPin* peer, const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& previous);

  VIDEOINFOHEADER Format;
  std::unique_ptr<TFrameSectionReader> Reader;
  std::atomic<LONGLONG> FrameNumber{0};
  std::vector<BYTE> LastFrame;  // the streaming thread's: the last frame read, as it went out
  // The streaming thread's: samples in a row that sent no new frame. Once the picture has stood
  // for kStandingSamples, the looks for a new frame before a read's time come kStandingLookMs apart
  // (else every millisecond): the first new frame may leave that much later, by its time at the
  // latest.
  static constexpr int kStandingSamples = 25;
  static constexpr DWORD kStandingLookMs = 4;
  int StillSamples = 0;
  REFERENCE_TIME FrameTime = kKivoFrameTime;  // under the filter's lock; set while stopped
  TFrameSchedule Schedule{kKivoFrameTime};  // when each read of the run is due
  // One change of format at a time: taken after the graph's lock (where the change runs with the
  // graph locked) and before the filter's.
  TBCCritSec FormatLock;
  bool Changing = false;  // under FormatLock: a change is under way
};

class TKVPushSource : public TBCSource {
 public:
  static TBCUnknown* CreateByFactory(TBCClassFactory& factory, IUnknown* outer, HRESULT& hr);
  TKVPushSource(const wchar_t* name, HRESULT& hr, IUnknown* outer);

  // The filter's own interfaces, then the pin's (IAMStreamConfig, IKsPropertySet, ...).
  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  TKVOutputPin* Pin = nullptr;  // owned through the source's pin list
};

}  // namespace kivo
