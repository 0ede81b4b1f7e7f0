/*
 * Builds message-box forms and wraps the system file, font and colour dialogs. A message dialog is
 * an ordinary modal form laid out by hand from a message type, which picks the caption and icon,
 * and a bit set of buttons. Each common dialog's Execute runs the same three steps. Prepare fills
 * a TSetup with buffers and the system structure that points into them. RunSystemDialog fires
 * OnShow and OnClose around the call and turns a failure code into an exception. TakeResult copies
 * the answer back only when the user confirmed, so a cancelled dialog leaves every property as it
 * was.
 */
#include "Dialogs.h"

#include <algorithm>

#include "Pictures.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TMessageForm)
KIVO_IMPLEMENT_CLASS(TCommonDialog)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TOpenDialog)
KIVO_IMPLEMENT_CLASS(TSaveDialog)
KIVO_IMPLEMENT_CLASS(TOpenPictureDialog)
KIVO_IMPLEMENT_CLASS(TFontDialog)
KIVO_IMPLEMENT_CLASS(TColorDialog)

// ---- Message dialog ---------------------------------------------------------------------------
namespace {
// The system icon of a message kind, drawn by the form.
class TMessageIcon : public TGraphicControl {
  KIVO_CLASS(TMessageIcon, TGraphicControl)
  TMessageIcon(TComponent* owner, LPCWSTR icon) : TGraphicControl(owner), icon_(icon) { SetBounds(0, 0, 32, 32); }

 protected:
  // LoadIconW with a null module loads a stock system icon; when that fails nothing is drawn. The
  // icon is drawn at 32×32 at the control's origin.
  void Paint() override {
    if (HICON h = ::LoadIconW(nullptr, icon_)) ::DrawIconEx(Canvas()->Handle(), 0, 0, h, 32, 32, 0, nullptr, DI_NORMAL);
  }

 private:
  LPCWSTR icon_;
};
KIVO_IMPLEMENT_CLASS(TMessageIcon)

struct TButtonKind {
  const wchar_t* name;
  const wchar_t* caption;
  // The table is indexed by the button's bit number in CreateMessageDialog, so its order must
  // follow those bits. The Help entry carries mrNone, so it sets no modal result.
  int result;
};
// texts in the program's language, as a Chinese Windows shows them, with their letters
const TButtonKind kButtons[] = {
    {L"Yes", L"是(&Y)", mrYes},         {L"No", L"否(&N)", mrNo},           {L"OK", L"确定", mrOk},
    {L"Cancel", L"取消", mrCancel},      {L"Abort", L"中止(&A)", mrAbort},   {L"Retry", L"重试(&R)", mrRetry},
    {L"Ignore", L"忽略(&I)", mrIgnore},  {L"All", L"全部(&A)", mrAll},       {L"NoToAll", L"全否(&O)", mrNoToAll},
    {L"YesToAll", L"全是(&A)", mrYesToAll}, {L"Help", L"帮助(&H)", mrNone},
};
// captions in the program's language; a custom box takes the application's title
const wchar_t* const kCaptions[] = {L"警告", L"错误", L"信息", L"确认", nullptr};
// Indexed together with kCaptions by the message type's integer value. A null entry means no icon
// is created and the text starts at the left margin.
const LPCWSTR kIcons[] = {IDI_WARNING, IDI_ERROR, IDI_INFORMATION, IDI_QUESTION, nullptr};
}  // namespace

TMessageForm::TMessageForm(TComponent* owner) : TForm(owner) {
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);
  SetColor(clBtnFace);
  // KeyPreview lets the form see keys before the focused button does, which is what lets
  // DoKeyPress route a bare letter to a button.
  SetKeyPreview(true);
}
// Only a key the form's own handling left unused is offered to the buttons as a dialog character.
// Clearing it when a button took it stops it going any further.
bool TMessageForm::DoKeyPress(wchar_t& key) {
  if (TForm::DoKeyPress(key)) return true;
  // a button's letter answers without Alt too, as on the system's message boxes
  if (Perform(CM_DIALOGCHAR, key, 0)) {
    key = 0;
    return true;
  }
  return false;
}

// Layout example with an icon and OK plus Cancel on a 1920-pixel screen. x = 48, and the label is
// 640 wide. count = 2, so rowWidth = 2·75 + 8 = 158. clientW = max(48 + 640 + 8, 158 + 16) = 696,
// so the row starts at bx = (696 − 158) / 2 = 269. The returned form belongs to the caller.
TMessageForm* CreateMessageDialog(const std::wstring& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
  // The holder frees the half-built form if building it throws; release() at the end hands it
  // over.
  TObjectPtr<TMessageForm> f(Create<TMessageForm>(Application()));
  int t = static_cast<int>(type);
  f->SetCaption(kCaptions[t] ? kCaptions[t] : Application()->Title());
  const int margin = 8, buttonW = 75, buttonH = 25, gap = 8;
  int x = margin;
  if (kIcons[t]) {
    auto* icon = new TMessageIcon(f.get(), kIcons[t]);
    icon->SetName(L"Image");
    icon->SetParent(f.get());
    icon->SetBounds(margin, margin, 32, 32);
    x += 32 + margin;
  }
  f->Message = new TLabel(f.get());
  f->Message->SetName(L"Message");
  f->Message->SetParent(f.get());
  f->Message->SetWordWrap(true);
  f->Message->SetBounds(x, margin, std::max(200, Screen()->Width() / 3), 13);
  f->Message->SetCaption(msg);
  // The label's height is read after its caption is set. The max keeps the buttons below the
  // 32-pixel icon even for a one-line message.
  int textBottom = std::max(f->Message->Top() + f->Message->Height(), margin + 32);
  int count = 0;
  for (int b = 0; b <= mbHelp; ++b)
    if (buttons & (1u << b)) ++count;
  int rowWidth = count * buttonW + (count > 0 ? (count - 1) * gap : 0);
  int clientW = std::max(x + f->Message->Width() + margin, rowWidth + 2 * margin);
  int bx = (clientW - rowWidth) / 2, by = textBottom + 2 * margin;
  bool defaultSet = false;
  for (int b = 0; b <= mbHelp; ++b) {
    if (!(buttons & (1u << b))) continue;
    auto* btn = new TButton(f.get());
    btn->SetName(kButtons[b].name);
    btn->SetParent(f.get());
    btn->SetCaption(kButtons[b].caption);
    btn->SetModalResult(kButtons[b].result);
    btn->SetBounds(bx, by, buttonW, buttonH);
    // The first OK or Yes in bit order becomes the default; when neither is present, the first
    // button is used instead.
    if (!defaultSet && (b == mbOK || b == mbYes)) {
      btn->SetDefault(true);
      defaultSet = true;
    }
    // Escape maps to Cancel, or to No when the set has no Cancel.
    if (b == mbCancel || (b == mbNo && !(buttons & MsgDlgButton(mbCancel)))) btn->SetCancel(true);
    f->Buttons.push_back(btn);
    bx += buttonW + gap;
  }
  if (!defaultSet && !f->Buttons.empty()) f->Buttons.front()->SetDefault(true);
  f->SetClientSize(clientW, by + buttonH + margin);
  if (!f->Buttons.empty()) f->SetActiveControl(f->Buttons.front());
  return f.release();
}

int MessageDlg(const std::wstring& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  TObjectPtr<TMessageForm> f(CreateMessageDialog(msg, type, buttons));
  return f->ShowModal();
}

void ShowMessage(const std::wstring& msg) { MessageDlg(msg, TMsgDlgType::mtCustom, MsgDlgButton(mbOK)); }

// ---- TCommonDialog ----------------------------------------------------------------------------
HWND TCommonDialog::OwnerWindow() {
  // An active form's window is used only if it already exists, so asking for an owner never
  // creates a window.
  if (TCustomForm* f = Screen()->ActiveForm())
    if (f->HandleAllocated()) return f->HandleIfAllocated();
  return Application()->Handle();
}
// The error code is read before OnClose runs, so nothing the handler does can change it. A plain
// cancel returns false without throwing, because its extended error is zero.
bool TCommonDialog::RunSystemDialog(const std::function<bool()>& run, const std::wstring& kind) {
  if (OnShow) OnShow(this);
  bool ok = run();
  DWORD err = ok ? 0 : ::CommDlgExtendedError();
  if (OnClose) OnClose(this);
  if (err) throw EInvalidOperation(kind + L" dialog failed (error " + IntToHex(err, 4) + L")");
  return ok;
}

// ---- TOpenDialog ------------------------------------------------------------------------------
void TOpenDialog::Publish(TPublisher<TOpenDialog>& p) {
  p.String(L"Filter", &TOpenDialog::Filter, &TOpenDialog::SetFilter);
  p.Integer(L"FilterIndex", &TOpenDialog::FilterIndex, &TOpenDialog::SetFilterIndex);
  p.String(L"FileName", &TOpenDialog::FileName, &TOpenDialog::SetFileName);
  p.String(L"InitialDir", &TOpenDialog::InitialDir, &TOpenDialog::SetInitialDir);
  p.String(L"DefaultExt", &TOpenDialog::DefaultExt, &TOpenDialog::SetDefaultExt);
  p.String(L"Title", &TOpenDialog::Title, &TOpenDialog::SetTitle);
}
TOpenDialog::TOpenDialog(TComponent* owner) : TCommonDialog(owner), files_(std::make_unique<TStringList>()) {}
TOpenDialog::~TOpenDialog() = default;

// The '|' separators become NULs and the list is ended by an extra NUL. For example, "Text|*.txt"
// becomes "Text\0*.txt\0\0". An empty filter passes nullptr instead.
void TOpenDialog::Prepare(TSetup& s) const {
  s.filter.clear();
  for (wchar_t ch : filter_) s.filter += ch == L'|' ? L'\0' : ch;
  if (!s.filter.empty()) s.filter += L'\0';
  s.filter += L'\0';
  // room for many names in a multiple selection
  s.file.assign(options_ & ofAllowMultiSelect ? 0x10000 : MAX_PATH * 2, L'\0');
  std::copy_n(fileName_.begin(), std::min(fileName_.size(), s.file.size() - 1), s.file.begin());
  s.initialDir = initialDir_;
  s.defaultExt = defaultExt_;
  s.title = title_;
  // lpstrDefExt takes the extension without its dot, so ".txt" is passed as "txt".
  if (s.defaultExt.size() > 0 && s.defaultExt[0] == L'.') s.defaultExt.erase(0, 1);
  OPENFILENAMEW& o = s.ofn;
  o = OPENFILENAMEW{};
  o.lStructSize = sizeof(o);
  o.hwndOwner = OwnerWindow();
  o.lpstrFilter = filter_.empty() ? nullptr : s.filter.c_str();
  o.nFilterIndex = static_cast<DWORD>(filterIndex_);
  o.lpstrFile = s.file.data();
  o.nMaxFile = static_cast<DWORD>(s.file.size());
  o.lpstrInitialDir = s.initialDir.empty() ? nullptr : s.initialDir.c_str();
  o.lpstrTitle = s.title.empty() ? nullptr : s.title.c_str();
  o.lpstrDefExt = s.defaultExt.empty() ? nullptr : s.defaultExt.c_str();
  // the option bits are the OFN_ bits in the same order
  static const DWORD kFlags[] = {OFN_READONLY, OFN_OVERWRITEPROMPT, OFN_HIDEREADONLY, OFN_NOCHANGEDIR, OFN_SHOWHELP,
                                 OFN_NOVALIDATE, OFN_ALLOWMULTISELECT, OFN_EXTENSIONDIFFERENT, OFN_PATHMUSTEXIST,
                                 OFN_FILEMUSTEXIST, OFN_CREATEPROMPT, OFN_SHAREAWARE, OFN_NOREADONLYRETURN,
                                 OFN_NOTESTFILECREATE, OFN_NONETWORKBUTTON, OFN_NOLONGNAMES, 0, OFN_NODEREFERENCELINKS,
                                 OFN_ENABLEINCLUDENOTIFY, OFN_ENABLESIZING};
  // Explorer style is always on, so a multiple selection comes back NUL-separated. Option bit 16
  // maps to 0 and adds no flag.
  o.Flags = OFN_EXPLORER;
  for (int i = 0; i < 20; ++i)
    if (options_ & (1u << i)) o.Flags |= kFlags[i];
}

// With several names the buffer holds the folder and then each name, e.g. "C:\d\0a.txt\0b.txt\0\0"
// gives C:\d\a.txt and C:\d\b.txt. A single pick is one full path followed by a NUL, so the loop
// is skipped. This relies on the buffer being zero-filled in Prepare.
void TOpenDialog::TakeResult(const TSetup& s) {
  files_->Clear();
  const wchar_t* p = s.file.data();
  std::wstring first = p;
  p += first.size() + 1;
  if ((options_ & ofAllowMultiSelect) && *p) {
    // a folder, then the names chosen in it
    std::wstring dir = IncludeTrailingPathDelimiter(first);
    while (*p) {
      std::wstring name = p;
      files_->Add(dir + name);
      p += name.size() + 1;
    }
  } else {
    files_->Add(first);
  }
  fileName_ = files_->Count() > 0 ? files_->Get(0) : std::wstring();
  filterIndex_ = static_cast<int>(s.ofn.nFilterIndex);
}

// The only difference between open and save; TSaveDialog reuses all of TOpenDialog's preparation
// and parsing.
bool TOpenDialog::RunDialog(OPENFILENAMEW& ofn) { return ::GetOpenFileNameW(&ofn) != FALSE; }
bool TSaveDialog::RunDialog(OPENFILENAMEW& ofn) { return ::GetSaveFileNameW(&ofn) != FALSE; }

bool TOpenDialog::Execute() {
  TSetup s;
  Prepare(s);
  // The lambda captures the setup by reference, and the setup outlives the call because it is a
  // local of Execute.
  bool ok = RunSystemDialog([&] { return RunDialog(s.ofn); }, L"File");
  if (ok) TakeResult(s);
  return ok;
}

TOpenPictureDialog::TOpenPictureDialog(TComponent* owner, const std::wstring& filter) : TOpenDialog(owner) {
  // An empty filter is replaced by the graphic filter built for the TGraphic class.
  SetFilter(filter.empty() ? GraphicFilter(TGraphic::StaticClass()) : filter);
}

// ---- TFontDialog ------------------------------------------------------------------------------
TFontDialog::TFontDialog(TComponent* owner) : TCommonDialog(owner), font_(std::make_unique<TFont>()) {}
TFontDialog::~TFontDialog() = default;
void TFontDialog::Prepare(TSetup& s) const {
  s.lf = font_->LogFont();
  CHOOSEFONTW& c = s.cf;
  c = CHOOSEFONTW{};
  c.lStructSize = sizeof(c);
  c.hwndOwner = OwnerWindow();
  c.lpLogFont = &s.lf;
  // ColorToRGB is used rather than the raw TColor, so the dialog always gets a plain RGB value.
  c.rgbColors = ColorToRGB(font_->Color());
  c.Flags = CF_INITTOLOGFONTSTRUCT | CF_SCREENFONTS;
  if (options_ & fdEffects) c.Flags |= CF_EFFECTS;
  if (options_ & fdAnsiOnly) c.Flags |= CF_SCRIPTSONLY;
  if (options_ & fdTrueTypeOnly) c.Flags |= CF_TTONLY;
  if (options_ & fdFixedPitchOnly) c.Flags |= CF_FIXEDPITCHONLY;
  if (options_ & fdForceFontExist) c.Flags |= CF_FORCEFONTEXIST;
  if (options_ & fdNoFaceSel) c.Flags |= CF_NOFACESEL;
  if (options_ & fdNoSizeSel) c.Flags |= CF_NOSIZESEL;
  if (options_ & fdNoStyleSel) c.Flags |= CF_NOSTYLESEL;
  // The size limit is applied only when MaxFontSize is positive, even with fdLimitSize set.
  if ((options_ & fdLimitSize) && MaxFontSize > 0) {
    c.Flags |= CF_LIMITSIZE;
    c.nSizeMin = MinFontSize;
    c.nSizeMax = MaxFontSize;
  }
}
void TFontDialog::TakeResult(const TSetup& s) {
  font_->AssignLogFont(s.lf);
  // The colour is read back only with fdEffects, the only case in which CF_EFFECTS was set.
  if (options_ & fdEffects) font_->SetColor(static_cast<TColor>(s.cf.rgbColors));
}
bool TFontDialog::Execute() {
  TSetup s;
  Prepare(s);
  bool ok = RunSystemDialog([&] { return ::ChooseFontW(&s.cf) != FALSE; }, L"Font");
  if (ok) TakeResult(s);
  return ok;
}

// ---- TColorDialog -----------------------------------------------------------------------------
TColorDialog::TColorDialog(TComponent* owner) : TCommonDialog(owner), customColors_(std::make_unique<TStringList>()) {}
TColorDialog::~TColorDialog() = default;
// The custom colours come from the entries ColorA to ColorP, written in hex. A missing entry gives
// white, and text that does not parse as hex gives 0.
void TColorDialog::Prepare(TSetup& s) const {
  for (int i = 0; i < 16; ++i) {
    std::wstring v = customColors_->Values(std::wstring(L"Color") + static_cast<wchar_t>(L'A' + i));
    s.custom[i] = v.empty() ? 0xFFFFFF : static_cast<COLORREF>(wcstoul(v.c_str(), nullptr, 16));
  }
  CHOOSECOLORW& c = s.cc;
  c = CHOOSECOLORW{};
  c.lStructSize = sizeof(c);
  c.hwndOwner = OwnerWindow();
  c.rgbResult = ColorToRGB(color_);
  c.lpCustColors = s.custom;
  c.Flags = CC_RGBINIT;
  if (options_ & cdFullOpen) c.Flags |= CC_FULLOPEN;
  if (options_ & cdPreventFullOpen) c.Flags |= CC_PREVENTFULLOPEN;
  if (options_ & cdShowHelp) c.Flags |= CC_SHOWHELP;
  if (options_ & cdSolidColor) c.Flags |= CC_SOLIDCOLOR;
  if (options_ & cdAnyColor) c.Flags |= CC_ANYCOLOR;
}
// All 16 custom colours are written back as six hex digits, in the same form that Prepare reads on
// the next Execute.
void TColorDialog::TakeResult(const TSetup& s) {
  color_ = static_cast<TColor>(s.cc.rgbResult);
  for (int i = 0; i < 16; ++i)
    customColors_->SetValue(std::wstring(L"Color") + static_cast<wchar_t>(L'A' + i), IntToHex(s.custom[i], 6));
}
bool TColorDialog::Execute() {
  TSetup s;
  Prepare(s);
  bool ok = RunSystemDialog([&] { return ::ChooseColorW(&s.cc) != FALSE; }, L"Colour");
  if (ok) TakeResult(s);
  return ok;
}

}  // namespace kivo
