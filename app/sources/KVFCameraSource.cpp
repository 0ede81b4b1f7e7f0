/*
 * Lists the video capture devices in a combo box and keeps the chosen one, by its moniker display
 * name, in the app's ini file under the Camera section. DeviceIds runs parallel to the combo's
 * items, so an item index is also an index into DeviceIds. The Updating counter keeps SaveSettings
 * from writing back what LoadSettings is reading, and keeps device-change notices from relisting
 * during a load. Loading stops a selection made while loading from starting the preview window. A
 * new selection is saved and, when the source is active, passed to the window through
 * PlayOrResume.
 */
#include "KVFCameraSource.h"

#include <uuids.h>

#include <algorithm>
#include <cwctype>

#include "DSUtil.h"
#include "Dialogs.h"
#include "KVMakeControl.h"
#include "KVShared.h"
#include "SysUtils.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TCameraSource)

namespace {
constexpr wchar_t kSection[] = L"Camera";
constexpr wchar_t kActiveId[] = L"ActiveID";

// Raises and lowers a nesting counter for a scope.
struct TRaise {
  explicit TRaise(std::int32_t& n) : n_(n) { ++n_; }
  ~TRaise() { --n_; }
  std::int32_t& n_;
};
}  // namespace

// Returns the 4 characters after the first "id_", matched without regard to case. For a name
// holding "vid_1234&pid_5678", the first match is inside "vid_", so the result is "1234". A name
// with no "id_" comes back whole.
std::wstring DeviceItemId(const std::wstring& displayName) {
  const std::size_t at = LowerCase(displayName).find(L"id_");
  if (at == std::wstring::npos) return displayName;
  return displayName.substr(at + 3, 4);
}

// Entries whose moniker name holds "device:sw" are left out. Each item's object is the
// enumerator's index i, which can differ from the item's position once an entry has been skipped.
// The TEnd guard calls EndUpdate even when the enumeration throws.
void ListVideoDevices(TStrings* strings, std::vector<std::wstring>& ids) {
  TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
  strings->BeginUpdate();
  struct TEnd {
    TStrings* s;
    ~TEnd() { s->EndUpdate(); }
  } end{strings};
  strings->Clear();
  ids.clear();
  for (int i = 0; i < devices.FilterCount(); ++i) {
    const TSysDevEntry entry = devices.GetFilterEntry(i);
    TComPtr<IMoniker> moniker = devices.GetMoniker(i);
    if (!moniker) continue;
    const std::wstring name = MonikerDisplayName(moniker.Get());
    if (LowerCase(name).find(L"device:sw") != std::wstring::npos) continue;
    ids.push_back(name);
    strings->AddObject(entry.FriendlyName + L" ID: " + DeviceItemId(name),
                       reinterpret_cast<TObject*>(static_cast<intptr_t>(i)));
  }
}

TComPtr<IMoniker> FindVideoDevice(const std::wstring& displayName) {
  return FindDeviceMoniker(CLSID_VideoInputDeviceCategory, displayName);
}

TCameraSource::TCameraSource(TComponent* owner) : TSourceAbs(owner) {
  SetName(L"CameraSourceA");
  Font()->SetName(L"宋体");
  Font()->SetHeight(-12);
  Font()->SetCharset(GB2312_CHARSET);
  Label1 = MakeControl<TLabel>(this, this, L"Label1", 10, 13, 50, 12, L"视频设备");
  cmbCameras = MakeControl<TComboBox>(this, this, L"cmbCameras", 63, 9, 246, 20);
  cmbCameras->SetStyle(TComboBoxStyle::csDropDownList);
  btnDriverParams = MakeControl<TButton>(this, this, L"btnDriverParams", 234, 208, 75, 18, L"设备参数");
  btnRefresh = MakeControl<TButton>(this, this, L"btnRefresh", 154, 208, 75, 18, L"刷新设备");
  cmbCameras->OnChange = Method(this, &TCameraSource::cmbCamerasChange);
  btnDriverParams->OnClick = Method(this, &TCameraSource::btnDriverParamsClick);
  btnRefresh->OnClick = Method(this, &TCameraSource::btnRefreshClick);
}

// Loading is reset by TDone on every way out. The raised Updating counter holds through both the
// relist and the settings read.
void TCameraSource::LoadSource() {
  TSourceAbs::LoadSource();
  Loading = true;
  struct TDone {
    bool& f;
    ~TDone() { f = false; }
  } done{Loading};
  TRaise raise(Updating);
  RefreshDevices();
  LoadSettings();
}

void TCameraSource::DevicesChanged() {
  TSourceAbs::DevicesChanged();
  // A device change that arrives during a load is ignored, because the load lists the devices
  // itself.
  if (Updating <= 0) RefreshDevices();
}

// The selection follows ActiveId, compared without regard to case. When that device is gone, the
// window is stopped and the first device is chosen, or none when the list is empty.
void TCameraSource::RefreshDevices() {
  ListVideoDevices(cmbCameras->Items(), DeviceIds);
  const auto it = std::find_if(DeviceIds.begin(), DeviceIds.end(),
                               [&](const std::wstring& id) { return LowerCase(id) == LowerCase(ActiveId); });
  if (!ActiveId.empty() && it != DeviceIds.end()) {
    cmbCameras->SetItemIndex(static_cast<int>(it - DeviceIds.begin()));
    return;
  }
  if (Window) Window->Stop();
  cmbCameras->SetItemIndex(DeviceIds.empty() ? -1 : 0);
}

// Selects the stored device and runs the change handler directly, so that it becomes ActiveId.
// Since Updating is raised here, that handler's SaveSettings writes nothing.
void TCameraSource::LoadSettings() {
  TRaise raise(Updating);
  const std::wstring id = CreateAppIniFile()->ReadString(kSection, kActiveId, L"");
  if (id.empty()) return;
  const auto it = std::find_if(DeviceIds.begin(), DeviceIds.end(),
                               [&](const std::wstring& d) { return LowerCase(d) == LowerCase(id); });
  if (it == DeviceIds.end()) return;
  cmbCameras->SetItemIndex(static_cast<int>(it - DeviceIds.begin()));
  cmbCamerasChange(cmbCameras);
}

void TCameraSource::SaveSettings() {
  if (Updating > 0) return;
  auto ini = CreateAppIniFile();
  const std::wstring id = SelectedId();
  // An empty selection removes the whole section rather than storing an empty id.
  if (id.empty()) ini->EraseSection(kSection);
  else ini->WriteString(kSection, kActiveId, id);
}

std::wstring TCameraSource::SelectedId() const {
  const int i = cmbCameras->ItemIndex();
  return i >= 0 && i < static_cast<int>(DeviceIds.size()) ? DeviceIds[i] : std::wstring();
}

// Choosing the device that is already active does nothing. An empty selection stops the window and
// forgets the active device.
void TCameraSource::cmbCamerasChange(TObject*) {
  if (ComponentState() & csLoading) return;
  const std::wstring id = SelectedId();
  if (id.empty()) {
    if (Window) Window->Stop();
    ActiveId.clear();
    return;
  }
  if (id == ActiveId) return;
  ActiveId = id;
  SaveSettings();
  // The window is started as a user start (automatic false), and only outside a load while the
  // source is active.
  if (!Loading && Active && Window) Window->PlayOrResume(false);
}

void TCameraSource::btnDriverParamsClick(TObject*) {
  const std::wstring id = SelectedId();
  if (id.empty()) return;
  // bound by its display name: the device listed at that place may have changed since
  TComPtr<IBaseFilter> filter;
  if (TComPtr<IMoniker> moniker = FindVideoDevice(id))
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
  if (filter && HasFilterPropertyPage(filter.Get(), TPropertyPageKind::ppDefault))
    ShowFilterPropertyPage(Handle(), filter.Get(), TPropertyPageKind::ppDefault);
  else
    ShowMessage(L"此设备没有设置参数的窗口");
}

void TCameraSource::btnRefreshClick(TObject*) { RefreshDevices(); }
}  // namespace kivo
