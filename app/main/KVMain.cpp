/*
 * Builds the main window in code: a left column holding a two-page preview notebook (idle page and
 * per-source capture pages), a tool bar, a collapsible function area with four source tabs and
 * pages, and a web strip, plus a right pane for effects and a tray menu. The constructor lays out
 * the controls and creates one window/page pair per source. FormCreate links each pair, applies
 * the skin, collapses the function area and starts two timers. The one-shot timer's DelayedStart
 * then loads the sources and restores the saved choices. ShowSourcePage picks the page on show and
 * SetCaptureSource picks the page that feeds capture, and both are recorded in SysConfig. WndProc
 * answers the messages of docked and recorder windows and makes docked windows follow this one.
 */
#include "KVMain.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <wininet.h>

#include <algorithm>

#include "DSGraph.h"
#include "KVAudioRec.h"
#include "KVMakeControl.h"
#include "KVShared.h"
#include "KVSysConfig.h"
#include "KVVideoRec.h"
#include "Skinners.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TKVMainForm)

TKVMainForm* KVMainForm = nullptr;
// The order matches the pages of bookCapture and bookSource and the TabButtons slots, so an index
// means the same source everywhere.
const wchar_t* const kSourcePageNames[kSourceCount] = {L"Camera", L"Movie", L"Album", L"Snag"};

namespace {
constexpr intptr_t kSkinDisableTag = 99;
constexpr TColor kToolBarColor = 12615680;
constexpr TColor kSourceBarColor = 14069310;
constexpr wchar_t kReplyAddress[] = L"https://kivo.invalid/feedback";

// A panel gets no outer bevel and takes its alignment at once, so the given size holds only along
// the axis the alignment leaves free.
TPanel* MakePanel(TComponent* owner, TWinControl* parent, const wchar_t* name, int x, int y, int w, int h,
                  TAlign align) {
  TPanel* p = MakeControl<TPanel>(owner, parent, name, x, y, w, h);
  p->SetBevelOuter(TBevelCut::bvNone);
  p->SetAlign(align);
  return p;
}

// Each tool button is 30 by 30 at the top of the bar. The constructor places them 31 apart (x 1,
// 32, 63, 94), which leaves one-pixel gaps, and puts the last two at 258 and 289 so that they end
// at 319.
TwButton* ToolButton(TComponent* owner, TWinControl* parent, const wchar_t* name, int x, const wchar_t* glyph) {
  TwButton* b = MakeControl<TwButton>(owner, parent, name, x, 0, 30, 30);
  b->SetBorderStyle(TwBorderStyle::bsNone);
  b->SetColor(kToolBarColor);
  b->SetColorFocused(kToolBarColor);
  LoadButtonGlyphs(b, glyph);
  return b;
}

// A "file:" address of a local file, as the web control takes it; empty when there is none.
std::wstring FileUrl(const std::wstring& path) {
  // The buffer is sized to the longest URL WinINet allows. n goes in as the buffer size and comes
  // back as the number of characters written, and the resize below trims the string to that count.
  std::wstring url(INTERNET_MAX_URL_LENGTH, L'\0');
  DWORD n = static_cast<DWORD>(url.size());
  if (FAILED(::UrlCreateFromPathW(path.c_str(), &url[0], &n, 0))) return {};
  url.resize(n);
  return url;
}

// Every page of the notebook, including any it had before, is set to fill it, and the first page
// is selected.
void AddPages(TNotebook* book, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* n : names) book->Pages()->Add(n);
  for (int i = 0; i < book->PageCount(); ++i) book->Page(i)->SetAlign(TAlign::alClient);
  book->SetPageIndex(0);
}
}  // namespace

// Controls are placed with fixed design coordinates. Later code turns bookFunction's height of 259
// and pnlRight's width of 319 into the amounts the window grows and shrinks by.
TKVMainForm::TKVMainForm(TComponent* owner) : TForm(owner) {
  SetName(L"KVMainForm");
  SetCaption(L"YelkKivo");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetShowHint(true);
  if (HICON icon = ::LoadIconW(HInstance(), L"MAINICON")) SetIcon(icon);
  SetClientWidth(639);
  SetClientHeight(553);

  // left column
  pnlMain = MakePanel(this, this, L"pnlMain", 0, 0, 320, 553, TAlign::alLeft);
  bookWindow = MakeControl<TNotebook>(this, pnlMain, L"bookWindow", 0, 0, 320, 240);
  bookWindow->SetAlign(TAlign::alTop);
  bookWindow->SetColor(clBlack);
  AddPages(bookWindow, {L"About", L"Capture"});
  AboutFrame = new TAboutFrame(this);  // writes the idle picture
  AboutFrame->SetParent(bookWindow->Page(0));
  AboutFrame->SetAlign(TAlign::alClient);
  // The idle page can ask for the capture page; the request only switches bookWindow's page.
  AboutFrame->OnShowCapturePage = [this](TObject*) { ShowCapturePage(); };
  bookCapture = MakeControl<TNotebook>(this, bookWindow->Page(1), L"bookCapture", 0, 0, 320, 240);
  bookCapture->SetAlign(TAlign::alClient);
  bookCapture->SetColor(clBlack);
  // CreateSourcePair puts source i's window on page i, so these names must stay in
  // kSourcePageNames order for SetActivePage(name) to reach the right window.
  AddPages(bookCapture, {L"Camera", L"Movie", L"Album", L"Snag"});

  pnlToolBar = MakePanel(this, pnlMain, L"pnlToolBar", 0, 240, 320, 30, TAlign::alTop);
  pnlToolBar->SetColor(kToolBarColor);
  pnlToolBar->SetTag(kSkinDisableTag);
  btnDisCapture = ToolButton(this, pnlToolBar, L"btnDisCapture", 1, L"KV_DISCAPTURE");
  btnDisCapture->SetGroupIndex(101);
  btnVideoRec = ToolButton(this, pnlToolBar, L"btnVideoRec", 32, L"KV_VIDEOREC");
  btnVideoRec->SetGroupIndex(500);
  btnAudioRec = ToolButton(this, pnlToolBar, L"btnAudioRec", 63, L"KV_AUDIOREC");
  btnAudioRec->SetGroupIndex(500);
  btnPhoto = ToolButton(this, pnlToolBar, L"btnPhoto", 94, L"KV_PHOTO");
  btnSysConfig = ToolButton(this, pnlToolBar, L"btnSysConfig", 258, L"KV_SYSCONFIG");
  btnEffect = ToolButton(this, pnlToolBar, L"btnEffect", 289, L"KV_EFFECT");
  btnEffect->SetGroupIndex(108);
  btnDisCapture->SetHint(L"停止输出");
  btnVideoRec->SetHint(L"录像");
  btnAudioRec->SetHint(L"录音");
  btnPhoto->SetHint(L"拍照");
  btnSysConfig->SetHint(L"系统设置");
  btnEffect->SetHint(L"特效");

  bookFunction = MakeControl<TNotebook>(this, pnlMain, L"bookFunction", 0, 270, 320, 259);
  bookFunction->SetAlign(TAlign::alTop);
  AddPages(bookFunction, {L"Source"});
  pnlSource = MakePanel(this, bookFunction->Page(0), L"pnlSource", 0, 0, 320, 22, TAlign::alTop);
  pnlSource->SetColor(kSourceBarColor);
  pnlSource->SetTag(kSkinDisableTag);
  const wchar_t* tabNames[kSourceCount] = {L"btnSrcCamera", L"btnSrcMovie", L"btnSrcAlbum", L"btnSrcSnag"};
  const wchar_t* tabCaptions[kSourceCount] = {L"摄像头", L"媒体", L"相册", L"   屏幕捕捉"};
  TBitmap checkOn, checkOff;
  const bool haveOn = LoadGlyphResource(checkOn, L"KV_CHECK_ON");
  const bool haveOff = LoadGlyphResource(checkOff, L"KV_CHECK_OFF");
  for (int i = 0; i < kSourceCount; ++i) {
    // Four 80-pixel tabs fill the 320-pixel bar exactly.
    TwButton* tab = MakeControl<TwButton>(this, pnlSource, tabNames[i], i * 80, 0, 80, 22);
    tab->SetCaption(tabCaptions[i]);
    tab->SetGroupIndex(110);
    tab->SetAllowAllUp(false);
    tab->SetBorderStyle(TwBorderStyle::bsNone);
    tab->SetColor(kSourceBarColor);
    tab->SetColorFocused(clWhite);
    tab->SetGlyphCheckedLeft(4);
    tab->SetGlyphCheckedTop(4);
    if (haveOn) tab->GlyphChecked()->SetGlyph(&checkOn);
    if (haveOff) tab->GlyphUnChecked()->SetGlyph(&checkOff);
    // All four tabs share these two handlers. A handler tells the tabs apart by the DesignInfo
    // index that FormCreate gives each tab.
    tab->OnClick = Method(this, &TKVMainForm::btnSrcCameraClick);
    tab->OnCheckChanged = Method(this, &TKVMainForm::btnSrcCameraCheckChanged);
    TabButtons[i] = tab;
  }
  btnSrcCamera = TabButtons[0];
  btnSrcMovie = TabButtons[1];
  btnSrcAlbum = TabButtons[2];
  btnSrcSnag = TabButtons[3];
  bookSource = MakeControl<TNotebook>(this, bookFunction->Page(0), L"bookSource", 0, 22, 320, 237);
  bookSource->SetAlign(TAlign::alClient);
  AddPages(bookSource, {L"Camera", L"Movie", L"Album", L"Snag"});
  // This runs after both notebooks have their four pages, because each pair is parented to page i
  // of each.
  for (int i = 0; i < kSourceCount; ++i) CreateSourcePair(i, bookCapture->Page(i), bookSource->Page(i));

  pnlBroad = MakePanel(this, pnlMain, L"pnlBroad", 0, 529, 320, 24, TAlign::alBottom);
  pnlBroad->SetTag(kSkinDisableTag);
  bookBroad = MakeControl<TNotebook>(this, pnlBroad, L"bookBroad", 0, 0, 320, 24);
  bookBroad->SetAlign(TAlign::alClient);
  AddPages(bookBroad, {L"Msg"});
  AdBrowser = MakeControl<TWebBrowser>(this, bookBroad->Page(0), L"AdBrowser", 0, 0, 320, 24);
  AdBrowser->SetAlign(TAlign::alClient);

  // right column: the effect pane's place
  pnlRight = MakePanel(this, this, L"pnlRight", 320, 0, 319, 553, TAlign::alClient);
  pnlRight->SetColor(clWhite);
  EffectManA = new TEffectMan(this);
  EffectManA->SetName(L"EffectManA");
  EffectManA->SetBounds(0, 0, 319, 553);
  EffectManA->SetParent(pnlRight);
  EffectManA->SetAlign(TAlign::alClient);

  TrayPopup = new TPopupMenu(this);
  TrayPopup->SetName(L"TrayPopup");
  TrayPopup->SetAutoHotkeys(TMenuAutoFlag::maManual);
  miShowMainForm = new TMenuItem(this);
  miShowMainForm->SetName(L"miShowMainForm");
  miShowMainForm->SetCaption(L"打开YelkKivo窗口");
  miShowMainForm->OnClick = Method(this, &TKVMainForm::miShowMainFormClick);
  miReply = new TMenuItem(this);
  miReply->SetName(L"miReply");
  miReply->SetCaption(L"论坛反馈");
  miReply->OnClick = Method(this, &TKVMainForm::miReplyClick);
  miExit = new TMenuItem(this);
  miExit->SetName(L"miExit");
  miExit->SetCaption(L"退出YelkKivo");
  miExit->OnClick = Method(this, &TKVMainForm::miExitClick);
  for (TMenuItem* mi : {miShowMainForm, miReply, miExit}) TrayPopup->Items()->Add(mi);

  btnDisCapture->OnClick = Method(this, &TKVMainForm::btnDisCaptureClick);
  btnVideoRec->OnClick = Method(this, &TKVMainForm::btnVideoRecClick);
  btnAudioRec->OnClick = Method(this, &TKVMainForm::btnAudioRecClick);
  btnPhoto->OnClick = Method(this, &TKVMainForm::btnPhotoClick);
  btnSysConfig->OnClick = Method(this, &TKVMainForm::btnSysConfigClick);
  btnEffect->OnClick = Method(this, &TKVMainForm::btnEffectClick);

  // The form's event handlers are attached last, after every control they touch exists.
  OnCreate = Method(this, &TKVMainForm::FormCreate);
  OnClose = Method(this, &TKVMainForm::FormClose);
  OnDestroy = Method(this, &TKVMainForm::FormDestroy);
}

// The source window and page of one index. Each source unit creates its pair here, the window on
// windowPage and the page on sourcePage: 0 TCameraWindow / TCameraSource, 1 TMovieWindow /
// TMovieSource, 2 TAlbumWindow / TAlbumSource, 3 TSnagWindow / TSnagSource (SnagWindowA carries
// Tag 99). A source whose unit is not part of the program yet leaves its slots empty.
void TKVMainForm::CreateSourcePair(int index, TPage* windowPage, TPage* sourcePage) {
  TSourceWindowAbs* window = nullptr;
  TSourceAbs* page = nullptr;
  switch (index) {
    case 0:
      window = CameraWindowA = Create<TCameraWindow>(this);
      page = CameraSourceA = Create<TCameraSource>(this);
      break;
    case 1:
      window = MovieWindowA = Create<TMovieWindow>(this);
      page = MovieSourceA = Create<TMovieSource>(this);
      break;
    case 2:
      window = AlbumWindowA = Create<TAlbumWindow>(this);
      page = AlbumSourceA = Create<TAlbumSource>(this);
      break;
    case 3:
      window = SnagWindowA = Create<TSnagWindow>(this);
      page = SnagSourceA = Create<TSnagSource>(this);
      break;
    default:
      break;
  }
  if (window) {
    window->SetParent(windowPage);
    window->SetAlign(TAlign::alClient);
  }
  if (page) {
    page->SetParent(sourcePage);
    page->SetAlign(TAlign::alClient);
  }
  // Both slots are written even when they are null. Every loop over SourceWindows and SourcePages
  // checks for null before use.
  SourceWindows[index] = window;
  SourcePages[index] = page;
}

// DesignInfo is used as storage here. pnlRight's value holds the open width of the effect pane and
// the form's value holds the width without the pane. FormCreate sets both, and btnEffectClick sets
// the form's value again.
int TKVMainForm::EffectOpenWidth() const { return pnlRight->DesignInfo(); }
int TKVMainForm::CollapsedWidth() const { return DesignInfo(); }
// The area counts as collapsed when only the 22-pixel tab bar shows, that is, when bookFunction is
// exactly as tall as pnlSource.
bool TKVMainForm::FunctionAreaCollapsed() const { return bookFunction->Height() == pnlSource->Height(); }

void TKVMainForm::FormCreate(TObject*) {
  // 1
  MainCaption = Caption();
  // These handles are cached once the window exists, since Handle() creates the window on first
  // use.
  MainWindowHandle = Handle();
  PreviewWindowHandle = bookWindow->Handle();
  // 2: a background erase that reaches the message loop is dropped
  Application()->OnMessage = [](MSG& msg, bool& handled) {
    if (msg.message == WM_ERASEBKGND) handled = true;
  };
  // 3
  DockedWindows.clear();
  // 4
  TrayIcon = new TwTrayIcon(this);
  TrayIcon->SetName(L"TrayIcon");
  TrayIcon->SetMinimizeToTray(true);
  TrayIcon->SetPopupMenu(TrayPopup);
  TrayIcon->SetIconHandle(Icon());
  TrayIcon->SetIconVisible(false);
  TrayIcon->SetIconVisible(true);
  TrayIcon->SetHint(Caption());
  TrayIcon->OnDblClick = Method(this, &TKVMainForm::miShowMainFormClick);
  // 5: the skin of the program folder; a missing file leaves every window as it is
  RegisterControlSkinners();
  SkinData = new TSkinData(this);
  SkinData->SetName(L"SkinData");
  SkinData->SetSkinFile(ProgramDir + L"kivoapp.skn");
  SkinData->SetActive(true);
  // 6
  for (int i = 0; i < kSourceCount; ++i) {
    // Each tab, page and window stores its index in DesignInfo. The tab click handlers read it
    // back to find their page.
    TabButtons[i]->SetDesignInfo(i);
    if (SourcePages[i]) SourcePages[i]->SetDesignInfo(i);
    if (SourceWindows[i]) {
      SourceWindows[i]->SetDesignInfo(i);
      // Window and page are linked both ways. A pair that lacks one side gets a null link on the
      // other.
      SourceWindows[i]->Source = SourcePages[i];
      SourceWindows[i]->SourceIndex = i;
    }
    if (SourcePages[i]) SourcePages[i]->Window = SourceWindows[i];
  }
  // 7
  SetLeft((Screen()->Width() - Width()) / 2);
  SetTop((Screen()->Height() - Height()) / 2);
  // 8, 9, 10
  bookWindow->SetPageIndex(0);
  // The area starts open at 259 pixels, so this call collapses it. It stores 259 - 22 = 237 in
  // bookFunction's DesignInfo and cuts the client height from 553 to 316. Timer 1001 then fires
  // once after 300 ms, because WndProc kills every timer id above 1000.
  ShowFunctionArea(L"");
  ::SetTimer(Handle(), kDelayedStartTimer, 300, nullptr);
  // 11
  pnlRight->SetDesignInfo(pnlRight->Width());
  SetWidth(pnlMain->Width() + 6);
  SetDesignInfo(Width());
  // 12
  ::SetTimer(Handle(), kTrackPlayTimer, 500, nullptr);
  // 13
  RunDriverTool(L"Remove");
}

// This runs once, from timer 1001, after the form is up. Every existing window and page loads
// first, so the restores below find their sources ready. The capture source is restored without
// writing its frame, and then the saved page is shown.
void TKVMainForm::DelayedStart() {
  for (int i = 0; i < kSourceCount; ++i) {
    if (SourceWindows[i]) SourceWindows[i]->LoadWindow();
    if (SourcePages[i]) SourcePages[i]->LoadSource();
  }
  SetCaptureSource(SysConfig.CaptureSource, false);
  ShowSourcePage(SysConfig.ActiveSource);
  // A down button means the output is off, so the button shows the inverse of CaptureActive.
  btnDisCapture->SetDown(!CaptureActive());
  EffectManA->BuildTabs();
  // our own page beside the program; without it, or without the web control, the strip stays empty
  const std::wstring page = ProgramDir + kAdPage;
  const std::wstring url = FileExists(page) ? FileUrl(page) : std::wstring();
  if (!url.empty()) AdBrowser->Navigate(url);
}

void TKVMainForm::ShowSourcePage(const std::wstring& pageName) {
  // An empty name falls back to the Camera page.
  const std::wstring name = pageName.empty() ? std::wstring(L"Camera") : pageName;
  const int i = bookSource->PageIndex();
  // The page being left is deactivated first. A PageIndex of -1 means no page has been shown yet.
  if (i >= 0) {
    if (SourceWindows[i]) SourceWindows[i]->DeactivateWindow();
    if (SourcePages[i]) SourcePages[i]->DeactivateSource();
  }
  bookWindow->SetActivePage(L"Capture");
  bookCapture->SetActivePage(name);
  bookFunction->SetActivePage(L"Source");
  bookSource->SetActivePage(name);
  // j is -1 when the name matches no page, and then no tab or source is activated.
  const int j = bookSource->PageIndex();
  if (j >= 0) {
    TabButtons[j]->SetDown(true);
    if (SourceWindows[j]) SourceWindows[j]->ActivateWindow();
    if (SourcePages[j]) SourcePages[j]->ActivateSource();
  }
  SysConfig.ActiveSource = pageName;
  // When the page now on show is already playing, it also becomes the capture source.
  if (j >= 0 && SourceWindows[j] && SourceWindows[j]->State() == kStatePlaying) SetCaptureSource(pageName);
}

void TKVMainForm::SetCaptureSource(const std::wstring& pageName, bool showNow) {
  // This guards against re-entry. SetChecked below fires the tab's OnCheckChanged, which calls
  // back here and returns at once.
  if (settingCaptureSource_) return;
  settingCaptureSource_ = true;
  // The guard is reset on every return, the early ones included.
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{settingCaptureSource_};
  const std::wstring name = pageName.empty() ? std::wstring(L"Camera") : pageName;
  const int index = bookSource->Pages()->IndexOf(name);
  // A name that matches no page changes nothing: no tab, no setting, no index.
  if (index < 0) return;
  TabButtons[index]->SetChecked(true);
  SysConfig.CaptureSource = pageName;
  SetCaptureSourceIndex(index);
  // the camera shows the new source's picture from now on, not the last frame of the one before
  if (showNow) WriteCaptureSourceFrame();
}

void TKVMainForm::WriteCaptureSourceFrame() {
  // The range check covers -1, the index that means no capture source is set.
  const int index = SysConfig.CaptureSourceIndex.load();
  if (index >= 0 && index < kSourceCount && SourceWindows[index]) SourceWindows[index]->WriteCurrentFrame();
}

void TKVMainForm::ShowCapturePage() { bookWindow->SetActivePage(L"Capture"); }

void TKVMainForm::ShowFunctionArea(const std::wstring& pageName) {
  // Alignment stays off while the heights change and comes back on when the helper goes out of
  // scope, on any path.
  DisableAlign();
  struct TRealign {
    TKVMainForm* f;
    ~TRealign() { f->EnableAlign(); }
  } realign{this};
  // A collapsed area opens by its stored amount. For example, 316 + 237 gives a client height of
  // 553, bookFunction becomes 22 + 237 = 259 high, and pnlBroad moves to 2 pixels below it.
  if (FunctionAreaCollapsed()) {
    if (!pageName.empty()) bookFunction->SetActivePage(pageName);
    const int grow = bookFunction->DesignInfo();
    SetClientHeight(ClientHeight() + grow);
    bookFunction->SetHeight(pnlSource->Height() + grow);
    pnlBroad->SetTop(bookFunction->Top() + bookFunction->Height() + 2);
  } else if (!pageName.empty()) {
    bookFunction->SetActivePage(pageName);
  } else {
    // An open area given no name collapses, and the removed height is kept for the next opening.
    const int shrink = bookFunction->Height() - pnlSource->Height();
    bookFunction->SetDesignInfo(shrink);
    bookFunction->SetHeight(pnlSource->Height());
    SetClientHeight(ClientHeight() - shrink);
  }
}

// Timer 901 polls this every 500 ms. Its id is below 1000, so WndProc keeps it running.
void TKVMainForm::TrackPlayControls() {
  POINT p{};
  ::GetCursorPos(&p);
  HWND w = ::WindowFromPoint(p);
  HWND h = HoverWindow;
  // Nothing happens while the cursor stays on the same window or on a parent or child of the last
  // window.
  if (w == h || (h != NoHoverWindow() && (::IsChild(w, h) || ::IsChild(h, w)))) return;
  HoverWindow = NoHoverWindow();
  DWORD pid = 0;
  if (w) ::GetWindowThreadProcessId(w, &pid);
  // Play controls may show only for windows of this process. Other processes' windows, or no
  // window at all, give false.
  bool allowed = w && pid == ::GetCurrentProcessId();
  for (TSourceWindowAbs* win : SourceWindows)
    if (win) win->HoverPlayControls(p, allowed);
}

void TKVMainForm::FollowDocked(UINT flags) {
  WINDOWPOS pos{};
  pos.flags = flags;
  // A copy is iterated because a docked window may answer with WM_DOCK_DETACH during SendMessage.
  // That handler erases from DockedWindows while the loop is still running.
  const std::vector<HWND> docked = DockedWindows;
  for (HWND d : docked) ::SendMessageW(d, WM_DOCK_FOLLOW, 0, reinterpret_cast<LPARAM>(&pos));
}

void TKVMainForm::FormClose(TObject*, TCloseAction& action) {
  // During an exit, or with no tray icon, the close proceeds as usual.
  if (!TrayIcon || Exiting) return;
  TrayIcon->HideMainForm();
  // caNone keeps the form alive while it is hidden to the tray.
  action = TCloseAction::caNone;
  // Hiding takes a while under Wine without a window manager, and the tray icon's show can come
  // in meanwhile: the window it brought back keeps its docked windows.
  if (!::IsWindowVisible(Handle())) FollowDocked(SWP_HIDEWINDOW);
}

// The tray icon's double-click also runs this handler.
void TKVMainForm::miShowMainFormClick(TObject*) {
  if (!TrayIcon) return;
  TrayIcon->ShowMainForm();
  // Docked windows are shown together with the main window.
  FollowDocked(SWP_SHOWWINDOW);
}

void TKVMainForm::miReplyClick(TObject*) {
  ::ShellExecuteW(Handle(), L"open", kReplyAddress, nullptr, nullptr, SW_SHOWNORMAL);
}

void TKVMainForm::miExitClick(TObject*) {
  // FormClose sees this flag and lets the close through instead of hiding the window to the tray.
  Exiting = true;
  Close();
}

void TKVMainForm::FormDestroy(TObject*) {
  // Only the repeating timer is killed here. The one-shot timer kills itself when it fires.
  if (HandleAllocated()) ::KillTimer(HandleIfAllocated(), kTrackPlayTimer);
  FreeAndNil(EffectManA);  // its tabs close their forms
  // recordings still running end with complete files, before the sources stop
  FreeRecorders();
  // Sources stop only after the recorders that read from them are gone.
  for (TSourceWindowAbs* win : SourceWindows)
    if (win) win->Stop();
  DockedWindows.clear();
}

void TKVMainForm::FreeRecorders() {
  FreeVideoRecorder();
  FreeAudioRecorder();
}

void TKVMainForm::EndRecordings() {
  if (TVideoRecForm* video = VideoRecorder()) video->EndRecording();
  if (TAudioRecForm* audio = AudioRecorder()) audio->EndRecording();
}

void TKVMainForm::btnDisCaptureClick(TObject*) {
  // The button's state is read after the click, and down means off, so on is true when the button
  // has come up.
  const bool on = !btnDisCapture->Down();
  // back on, the camera shows the picture on show now, not the one from before the output went off
  if (!SetCaptureActive(on) && on) WriteCaptureSourceFrame();
}

void TKVMainForm::btnSysConfigClick(TObject*) { ShowSysConfig(0); }

void TKVMainForm::btnSrcCameraClick(TObject* sender) {
  auto* tab = static_cast<TwButton*>(sender);
  const int index = tab->DesignInfo();
  // Clicking the tab of the page already shown opens or closes the function area.
  if (bookSource->PageIndex() == index) {
    ShowFunctionArea(L"");
    return;
  }
  ShowFunctionArea(L"Source");
  // Only a tab that is down shows its page.
  if (tab->Down()) ShowSourcePage(bookSource->Pages()->Strings(index));
}

void TKVMainForm::btnSrcCameraCheckChanged(TObject* sender) {
  auto* tab = static_cast<TwButton*>(sender);
  // Any of the four tabs lands here. An uncheck changes nothing.
  if (tab->Checked()) SetCaptureSource(bookSource->Pages()->Strings(tab->DesignInfo()));
}

void TKVMainForm::btnEffectClick(TObject*) {
  // When the button comes up, the window goes back to the stored collapsed width.
  if (!btnEffect->Down()) {
    SetWidth(CollapsedWidth());
  } else if (pnlRight->Width() < 20) {
    // closing gives back the width the window has now: a skin's frame may have widened it since the start
    SetDesignInfo(Width());
    SetWidth(Width() + EffectOpenWidth());
  }
}

void TKVMainForm::btnVideoRecClick(TObject*) {
  if (btnVideoRec->Down()) ShowVideoRecorder(btnVideoRec);
  else HideVideoRecorder();
}

void TKVMainForm::btnAudioRecClick(TObject*) {
  if (btnAudioRec->Down()) ShowAudioRecorder(btnAudioRec);
  else HideAudioRecorder();
}

// A photo of the preview area, then its folder opened. A photo that cannot be taken or saved is
// reported by the application's handler.
void TKVMainForm::btnPhotoClick(TObject*) {
  const std::wstring file = TakePhoto();
  // The folder runs up to and including the last backslash, so D:\Photos\p1.jpg gives D:\Photos\.
  // A path without a backslash gives npos + 1 = 0 and an empty folder.
  const std::wstring folder = file.substr(0, file.find_last_of(L'\\') + 1);
  ::ShellExecuteW(Handle(), L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// A dialog border has no minimise box of its own; this window keeps the one its border icons ask
// for: minimised, it goes to the tray.
void TKVMainForm::CreateParams(TCreateParams& p) {
  TForm::CreateParams(p);
  if ((BorderIcons() & biSystemMenu) && (BorderIcons() & biMinimize)) p.Style |= WS_MINIMIZEBOX;
}

void TKVMainForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_TIMER: {
      const UINT_PTR id = m.WParam;
      // Ids above 1000 are one-shot: 1001 (delayed start) is killed on its first tick, while 901
      // (play controls) keeps running.
      if (id > 1000) ::KillTimer(Handle(), id);
      if (id == kDelayedStartTimer) DelayedStart();
      else if (id == kTrackPlayTimer) TrackPlayControls();
      else TForm::WndProc(m);
      return;
    }
    // The base class handles the message first. The same WINDOWPOS pointer is then passed to each
    // docked window so that it can follow the move.
    case WM_WINDOWPOSCHANGED: {
      TForm::WndProc(m);
      // The copy is iterated for the same reason as in FollowDocked: a detach while the loop runs
      // changes the vector.
      const std::vector<HWND> docked = DockedWindows;
      for (HWND d : docked) ::SendMessageW(d, WM_DOCK_FOLLOW, 0, m.LParam);
      return;
    }
    case WM_DOCK_ATTACH:
      // WParam carries the docked window's handle.
      DockedWindows.push_back(reinterpret_cast<HWND>(m.WParam));
      // a form given in LParam is skinned as part of the main window
      if (m.LParam && SkinData)
        if (auto* docked = dynamic_cast<TComponent*>(reinterpret_cast<TObject*>(m.LParam)))
          SkinData->SkinComponent(this, docked);
      return;
    case WM_DOCK_DETACH: {
      const HWND d = reinterpret_cast<HWND>(m.WParam);
      // Erase-remove drops every copy of the handle, so a window attached twice is fully detached.
      DockedWindows.erase(std::remove(DockedWindows.begin(), DockedWindows.end(), d), DockedWindows.end());
      return;
    }
    case WM_GET_PREVIEW_RECT: {
      // The client area of the preview notebook is converted to screen coordinates.
      const RECT r = bookWindow->ClientRect();
      const POINT tl = bookWindow->ClientToScreen(POINT{r.left, r.top});
      const POINT br = bookWindow->ClientToScreen(POINT{r.right, r.bottom});
      PreviewRect = RECT{tl.x, tl.y, br.x, br.y};
      // The result points to this form's PreviewRect. It is usable only inside this process and is
      // overwritten by the next request.
      m.Result = reinterpret_cast<LRESULT>(&PreviewRect);
      return;
    }
    case WM_GET_VIDEO_WINDOW: {
      m.Result = 0;
      const int index = bookWindow->PageIndex();
      TSourceWindowAbs* win = index >= 0 && index < kSourceCount ? SourceWindows[index] : nullptr;
      if (win) {
        for (TComponent* c : win->ComponentList()) {
          if (auto* video = dynamic_cast<TVideoWindow*>(c)) {
            m.Result = reinterpret_cast<LRESULT>(video);
            break;
          }
        }
      }
      return;
    }
    case WM_SET_CAPTURE_SOURCE: {
      // The page index comes in LParam and is checked against the page count before use.
      const int index = static_cast<int>(m.LParam);
      if (index >= 0 && index < bookSource->PageCount()) SetCaptureSource(bookSource->Pages()->Strings(index));
      return;
    }
    case WM_RECORD_STATE: {
      auto* sender = reinterpret_cast<TwButton*>(m.LParam);
      // WParam 0 means the sender is idle. For example, the video recorder reporting 1 disables
      // the audio button, and reporting 0 enables it again.
      if (sender == btnVideoRec) btnAudioRec->SetEnabled(m.WParam == 0);
      else if (sender == btnAudioRec) btnVideoRec->SetEnabled(m.WParam == 0);
      return;
    }
    case WM_ENDSESSION:
      // Windows ends the process after this answer (the restart manager may leave it running):
      // recordings end and the settings are saved as at the normal exit. The recorders are not
      // freed here: a message box of theirs may be running in their own window procedure.
      if (m.WParam) {
        EndRecordings();
        SaveAtExit(&SaveSystemSettings);
        ReportExitSaveFailures(Application()->Title());
      }
      TForm::WndProc(m);
      return;
    case WM_END_RECORDINGS:
      EndRecordings();
      return;
    case WM_DEVICECHANGE:
      // Every existing source page lists its devices again, before the recorders do.
      for (TSourceAbs* page : SourcePages)
        if (page) page->DevicesChanged();
      // the recorders made so far list their sound devices again
      if (TAudioRecForm* audio = AudioRecorder()) audio->DevicesChanged();
      if (TVideoRecForm* video = VideoRecorder()) video->DevicesChanged();
      TForm::WndProc(m);
      return;
    default:
      TForm::WndProc(m);
  }
}

void SkinEmbeddedForm(TControl* control) {
  // Nothing is done until the main form and its skin exist.
  if (!control || !KVMainForm || !KVMainForm->SkinData) return;
  TSkinData* skin = KVMainForm->SkinData;
  if (auto* form = dynamic_cast<TCustomForm*>(control)) {
    skin->SkinComponent(KVMainForm, form);
    return;
  }
  // the outermost form the control sits on: an embedded form's own parent chain ends in the main window
  TCustomForm* outer = nullptr;
  // The loop keeps the last form it finds, which is the outermost one. The whole skin of that form
  // is then updated.
  for (TWinControl* p = control->Parent(); p; p = p->Parent())
    if (auto* f = dynamic_cast<TCustomForm*>(p)) outer = f;
  if (outer) skin->UpdateSkinControl(outer, nullptr);
}

// This installs SkinEmbeddedForm as the hook that other units call to skin their embedded forms.
void StartMainUnit() { SkinFormProc = &SkinEmbeddedForm; }
}  // namespace kivo
