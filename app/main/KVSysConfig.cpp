/*
 * Keeps the "System" section of the app's ini file in SysConfig and builds a shared list of the
 * output formats offered by the first pin of the program's own capture filter. StartSysConfigUnit
 * initialises COM, creates the list, loads the settings and fills the list, and EndSysConfigUnit
 * frees the list and registers the save at exit. The dialog copies the list into its combo box,
 * shows SysConfig in its controls, and its Apply and OK buttons write the controls back and save.
 * ShowSysConfig runs the dialog modally and exposes it through ShownSysConfigForm only while it is
 * open.
 */
#include "KVSysConfig.h"

#include <memory>


#include <dshow.h>
#include <dvdmedia.h>

#include "KVFilterId.h"
#include "KVInstance.h"
#include "KVMakeControl.h"
#include "KVShared.h"
#include "Menus.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TKVSysConfigForm)

namespace {
constexpr wchar_t kSection[] = L"System";
// The list owns the TMediaType objects attached to its entries. ClearFormatList frees them.
TStringList* gFormatList = nullptr;
// This is set only while ShowSysConfig's modal loop runs.
TKVSysConfigForm* gShownForm = nullptr;
// {860BB310-5D01-11D0-BD3B-00A0C911CE86}
constexpr GUID kVideoInputCategory = {0x860bb310, 0x5d01, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
}  // namespace

void LoadSystemSettings() {
  TObjectPtr<TIniFile> ini = CreateAppIniFile();
  TSysConfig& c = SysConfig;
  c.AutoLogin = ini->ReadBool(kSection, L"AutoLogin", false);
  // one choice for the KivoApp of both halves of the system, whichever changed it last: what the Run
  // value says rather than this folder's record of it
  c.AutoStart = AutoRunEnabled();
  c.AutoPlay = ini->ReadBool(kSection, L"AutoPlay", false);
  c.CloseToTray = ini->ReadBool(kSection, L"CloseToTray", true);
  c.CloseExit = ini->ReadBool(kSection, L"CloseExit", false);
  const std::wstring hotKey = ini->ReadString(kSection, L"TrayHotKey", L"");
  // An empty or missing hot key means 0, that is, no shortcut.
  c.TrayHotKey = hotKey.empty() ? 0 : TextToShortCut(hotKey);
  SetCaptureActive(ini->ReadBool(kSection, L"CaptureActive", true));
  c.ActiveSource = ini->ReadString(kSection, L"ActiveSource", L"");
  c.CaptureSource = ini->ReadString(kSection, L"CaptureSource", L"");
  c.VideoFormat = ini->ReadString(kSection, L"VideoFormat", L"");
  // No capture source is chosen until the main window restores one.
  SetCaptureSourceIndex(-1);
}

void SaveSystemSettings() {
  {
    // The inner block releases the ini object, after UpdateFile has written it, before the Run
    // value is set.
    TObjectPtr<TIniFile> ini = CreateAppIniFile();
    const TSysConfig& c = SysConfig;
    // The writes are batched and reach the file in one go at UpdateFile.
    ini->BeginUpdate();
    ini->WriteBool(kSection, L"AutoLogin", c.AutoLogin);
    ini->WriteBool(kSection, L"AutoStart", c.AutoStart);
    ini->WriteBool(kSection, L"AutoPlay", c.AutoPlay);
    ini->WriteBool(kSection, L"CloseToTray", c.CloseToTray);
    ini->WriteBool(kSection, L"CloseExit", c.CloseExit);
    ini->WriteString(kSection, L"TrayHotKey", ShortCutToText(c.TrayHotKey));
    ini->WriteBool(kSection, L"CaptureActive", CaptureActive());
    ini->WriteString(kSection, L"ActiveSource", c.ActiveSource);
    ini->WriteString(kSection, L"CaptureSource", c.CaptureSource);
    ini->WriteString(kSection, L"VideoFormat", c.VideoFormat);
    ini->UpdateFile();
  }
  SetAutoRun(SysConfig.AutoStart);
}

TStringList* FormatList() { return gFormatList; }

void ClearFormatList() {
  if (!gFormatList) return;
  for (int i = 0; i < gFormatList->Count(); ++i) {
    // Each entry's media type is freed before the strings are cleared, so nothing is left unowned.
    if (TObject* o = gFormatList->Objects(i)) o->Free();
  }
  gFormatList->Clear();
}

std::wstring FormatDescription(const TMediaType* mediaType) {
  const AM_MEDIA_TYPE* t = mediaType ? mediaType->AMType() : nullptr;
  // Anything other than a VideoInfo block large enough for a VIDEOINFOHEADER gives an empty
  // description.
  if (!t || t->formattype != FORMAT_VideoInfo || t->cbFormat == 0 || !t->pbFormat ||
      t->cbFormat < sizeof(VIDEOINFOHEADER))
    return std::wstring();
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(t->pbFormat);
  const BITMAPINFOHEADER& h = vih->bmiHeader;
  // A 640 by 480, 24-bit type reads "<compression name> 640 x 480, 24 bits". A top-down bitmap
  // shows a negative height.
  return Format(L"%s %d x %d, %d bits", GetCompressionName(h.biCompression), static_cast<int>(h.biWidth),
                static_cast<int>(h.biHeight), static_cast<int>(h.biBitCount));
}

void BuildFormatList() {
  if (!gFormatList) return;
  TObjectPtr<TSysDevEnum> devices(new TSysDevEnum(kVideoInputCategory));
  int index = -1;
  for (int i = 0; i < devices->FilterCount(); ++i) {
    // The first device whose class matches the program's filter is used.
    if (devices->GetFilterEntry(i).CLSID == CLSID_KivoFilterSource) {
      index = i;
      break;
    }
  }
  // Each early return leaves the list as it was. The old entries are cleared only once the new
  // types can be read.
  if (index < 0) return;
  TComPtr<IBaseFilter> filter = devices->GetBaseFilter(index);
  if (!filter) return;
  TObjectPtr<TPinList> pins(new TPinList(filter.Get()));
  if (pins->Count() == 0) return;
  std::unique_ptr<TEnumMediaType> types = TEnumMediaType::CreateFromPin(pins->FirstPin());
  gFormatList->BeginUpdate();
  try {
    ClearFormatList();
    for (int i = 0; types && i < types->Count(); ++i) {
      // The list owns the copy, and the combo box text later matches it by its description.
      auto* copy = new TMediaType(types->GetItem(i));
      gFormatList->AddObject(FormatDescription(copy), copy);
    }
  } catch (...) {
    gFormatList->EndUpdate();
    throw;
  }
  gFormatList->EndUpdate();
}

void StartSysConfigUnit() {
  ::CoInitialize(nullptr);
  if (!gFormatList) gFormatList = new TStringList();
  LoadSystemSettings();
  BuildFormatList();
}

void EndSysConfigUnit() {
  // The owned media types are freed before the list itself.
  if (gFormatList) {
    ClearFormatList();
    FreeAndNil(gFormatList);
  }
  // The settings are saved at exit through the shared exit-save routine.
  SaveAtExit(&SaveSystemSettings);
}

// ---- The dialog -------------------------------------------------------------------------------------
TKVSysConfigForm::TKVSysConfigForm(TComponent* owner) : TForm(owner) {
  SetName(L"KVSysConfigForm");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  SetCaption(L"系统设置");
  SetClientWidth(489);
  SetClientHeight(374);
  SetColor(clWhite);
  Font()->SetName(L"宋体");
  Font()->SetHeight(-12);
  SetPosition(TPosition::poMainFormCenter);

  pnlMain = MakeControl<TPanel>(this, this, L"pnlMain", 0, 0, 489, 374);
  pnlMain->SetAlign(TAlign::alClient);
  pnlMain->SetBevelOuter(TBevelCut::bvNone);
  pnlMain->SetColor(clWhite);
  SysBook = MakeControl<TPageControl>(this, pnlMain, L"SysBook", 0, 0, 489, 374);
  SysBook->SetAlign(TAlign::alClient);
  SysBook->SetTabHeight(18);
  tsBasic = new TTabSheet(this);
  tsBasic->SetName(L"tsBasic");
  tsBasic->SetCaption(L"基本设置");
  tsBasic->SetPageControl(SysBook);

  grpFormat = MakeControl<TGroupBox>(this, tsBasic, L"grpFormat", 12, 10, 453, 97, L"视频输出格式");
  lblFormat = MakeControl<TLabel>(this, grpFormat, L"lblFormat", 11, 24, 200, 14, L"设置Kivo输出格式");
  cmbFormats = MakeControl<TComboBox>(this, grpFormat, L"cmbFormats", 11, 45, 265, 20);
  cmbFormats->SetStyle(TComboBoxStyle::csDropDownList);

  grpStart = MakeControl<TGroupBox>(this, tsBasic, L"grpStart", 12, 118, 453, 101, L"启动");
  chkAutoStart = MakeControl<TCheckBox>(this, grpStart, L"chkAutoStart", 11, 24, 300, 17, L"开机后自动启动Tamro");
  chkAutoLogin = MakeControl<TCheckBox>(this, grpStart, L"chkAutoLogin", 11, 48, 300, 17, L"启动后自动登录");
  chkAutoPlay = MakeControl<TCheckBox>(this, grpStart, L"chkAutoPlay", 11, 72, 300, 17, L"启动后自动播放");

  grpExit = MakeControl<TGroupBox>(this, tsBasic, L"grpExit", 12, 230, 453, 77, L"退出");
  rbCloseExit = MakeControl<TRadioButton>(this, grpExit, L"rbCloseExit", 11, 24, 300, 17, L"退出程序");
  rbCloseToTray = MakeControl<TRadioButton>(this, grpExit, L"rbCloseToTray", 11, 48, 300, 17,
                                      L"缩小到系统托盘区，不退出程序");

  btnOK = MakeControl<TButton>(this, tsBasic, L"btnOK", 230, 320, 75, 18, L"确定");
  btnOK->SetModalResult(mrOk);
  btnOK->SetDefault(true);  // Enter
  // OK applies what Apply applies, then closes (its modal result); Cancel closes without applying
  btnOK->OnClick = Method(this, &TKVSysConfigForm::btnApplyClick);
  btnCancel = MakeControl<TButton>(this, tsBasic, L"btnCancel", 310, 320, 75, 18, L"取消");
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetCancel(true);  // Escape
  btnApply = MakeControl<TButton>(this, tsBasic, L"btnApply", 390, 320, 75, 18, L"应用");
  btnApply->OnClick = Method(this, &TKVSysConfigForm::btnApplyClick);
  OnCreate = Method(this, &TKVSysConfigForm::FormCreate);
}

void TKVSysConfigForm::FormCreate(TObject*) {
  SysBook->SetActivePageIndex(0);
  // The combo box gets its own copy of the descriptions.
  if (gFormatList) cmbFormats->Items()->Assign(gFormatList);
  LoadControls();
}

void TKVSysConfigForm::LoadControls() {
  const TSysConfig& c = SysConfig;
  chkAutoLogin->SetChecked(c.AutoLogin);
  chkAutoStart->SetChecked(c.AutoStart);
  chkAutoPlay->SetChecked(c.AutoPlay);
  rbCloseToTray->SetChecked(c.CloseToTray);
  rbCloseExit->SetChecked(c.CloseExit);
  const int i = cmbFormats->Items()->IndexOf(c.VideoFormat);  // ignoring case
  // A saved format missing from the list falls back to the first entry. An empty list selects
  // nothing.
  if (i >= 0) cmbFormats->SetItemIndex(i);
  else if (cmbFormats->Items()->Count() > 0) cmbFormats->SetItemIndex(0);
}

void TKVSysConfigForm::StoreControls() {
  TSysConfig& c = SysConfig;
  c.AutoLogin = chkAutoLogin->Checked();
  c.AutoStart = chkAutoStart->Checked();
  c.AutoPlay = chkAutoPlay->Checked();
  c.CloseToTray = rbCloseToTray->Checked();
  c.CloseExit = rbCloseExit->Checked();
  // The description text is stored, and LoadControls matches it back with IndexOf.
  c.VideoFormat = cmbFormats->Text();
}

void TKVSysConfigForm::btnApplyClick(TObject*) {
  StoreControls();
  SaveSystemSettings();
}

void ShowSysConfig(int pageIndex) {
  // The form is freed when this function returns.
  TObjectPtr<TKVSysConfigForm> form(Create<TKVSysConfigForm>(nullptr));
  // An index outside the page range is ignored.
  if (pageIndex >= 0 && pageIndex < form->SysBook->PageCount()) form->SysBook->SetActivePageIndex(pageIndex);
  gShownForm = form.get();
  // The pointer is cleared on every exit from the function, including an exception out of
  // ShowModal.
  struct TForget {
    ~TForget() { gShownForm = nullptr; }
  } forget;
  form->ShowModal();
}

TKVSysConfigForm* ShownSysConfigForm() { return gShownForm; }

}  // namespace kivo
