// End-to-end fixture: KivoApp.exe as a user runs it.
//
// TKivoAppRun copies the program folder the build makes (every deliverable and KivoApp's own files,
// staged beside the test programs in "program\") into a fresh folder whose name holds a blank, starts
// KivoApp.exe there as a separate process and waits for its main window. Tests then look at it and
// drive it from outside with real messages:
//   - windows are found by class name and text, restricted to KivoApp's process (MainWindow,
//     FindWindowOf, ChildAt for the window at a point of the main window's client area, ChildOf
//     below a window) and read with their messages (ComboItems, EditText, BoxText);
//   - message boxes are waited for until they show (WaitMessageBox) and listed (MessageBoxTexts);
//   - windowless glyph buttons are clicked by mouse messages sent to the window they sit on, at
//     their client coordinates (ClickAt);
//   - the tray icon is driven through its message window (class "TPUtilWindow", text "TwTrayIcon")
//     with the icon's callback message 0x7400 (Tray); a popup menu is worked with key messages
//     sent to its "#32768" window (ChooseMenuItem);
//   - Exit() ends KivoApp through the tray menu's exit item and waits for the process; Kill() ends
//     it from outside; EndSession() ends it as Windows does when the user logs off;
//   - TKivoAppTest is the test fixture of one run from a fresh folder.
// A TFrameViewer is a separate viewer process of "Kivo Filter Source" that saves the frames it gets.
// Every wait is bounded. Tests using these hold the LOCKs kivoapp, registry and framesection.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Handles.h"
#include "PatternFrame.h"
#include "TestSupport.h"

namespace kivo::test {

constexpr UINT kTrayCallback = 0x7400;

// The staged program folder of the build (beside the test programs).
std::wstring StagedProgramDir();
// This folder of the tests in the build of the other architecture (i686 for an x86_64 test and the
// other way round), with a trailing backslash: its "program\" and its viewer run in the other half
// of the system.
std::wstring OtherArchDir();

// A fresh program folder: the staged program files copied into a new temporary folder.
class TProgramFolder {
 public:
  TProgramFolder() : TProgramFolder(StagedProgramDir()) {}
  // From another staged folder (the other architecture's program, OtherArchDir).
  explicit TProgramFolder(const std::wstring& stagedDir);
  ~TProgramFolder();
  TProgramFolder(const TProgramFolder&) = delete;
  TProgramFolder& operator=(const TProgramFolder&) = delete;
  const std::wstring& Path() const { return path_; }  // with a trailing backslash
  std::wstring File(const std::wstring& name) const { return path_ + name; }
  std::wstring Exe() const { return File(L"KivoApp.exe"); }
  std::wstring IniFile() const { return File(L"KivoApp.ini"); }
  // Copies a file into the folder (creating sub-folders of name).
  bool Put(const std::wstring& source, const std::wstring& name);
  bool Write(const std::wstring& name, const std::string& bytes);
  void Remove(const std::wstring& name);

 private:
  std::wstring path_;
};

// Top-level windows of a process with a class (empty: any class; and text when given).
std::vector<HWND> WindowsOf(DWORD pid, const std::wstring& cls, const std::optional<std::wstring>& text = {});
HWND FindWindowOf(DWORD pid, const std::wstring& cls, const std::optional<std::wstring>& text = {});
std::wstring ClassOfWindow(HWND w);
std::wstring TextOfWindow(HWND w);
// Ends every update client stand-in (kivo_update_stub) that shows its dialog.
void EndUpdateStubDialogs();
// Waits (bounded) until pred holds; answers whether it did.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs);

// Child windows of top at any depth with a class, and with a text and a parent of a class where
// these are given (empty: any).
std::vector<HWND> ChildrenOf(HWND top, const std::wstring& cls, const std::wstring& text = L"",
                             const std::wstring& parentCls = L"");
HWND ChildOf(HWND top, const std::wstring& cls, const std::wstring& text = L"", const std::wstring& parentCls = L"");
// The texts of a message box and its controls: "<caption>: <text> | <text> | ".
std::wstring BoxText(HWND box);
// A combo box's items and selection, and an edit control's text, asked of the control with its
// messages (another process's control keeps its text to itself).
std::vector<std::wstring> ComboItems(HWND combo);
int ComboIndex(HWND combo);
std::wstring EditText(HWND edit);
// Whether a window (of any process) has the keyboard focus of the thread that made it.
bool HoldsFocus(HWND w);
// A text for a test's output and for the ASCII paths of the test prefix: ASCII as it is, any other
// character as \uXXXX.
std::string Narrow(const std::wstring& s);

// One run of KivoApp.exe.
class TKivoAppRun {
 public:
  explicit TKivoAppRun(const TProgramFolder& folder);
  ~TKivoAppRun();  // kills the process if it still runs
  TKivoAppRun(const TKivoAppRun&) = delete;
  TKivoAppRun& operator=(const TKivoAppRun&) = delete;

  bool Started() const { return process_.Valid(); }
  DWORD Pid() const { return pid_; }
  HANDLE Process() const { return process_.Get(); }
  bool Running() const;
  // Waits for the process to end; its exit code, or nothing on time-out.
  std::optional<DWORD> WaitExit(DWORD timeoutMs);
  // The main window "YelkKivo" (class TKVMainForm), waiting up to timeoutMs for it.
  HWND WaitMainWindow(DWORD timeoutMs = 20000);
  // The main window once it shows; nullptr when it did not come or did not show.
  HWND WaitMainWindowShown();
  HWND MainWindow() const;
  // The deepest child window of the main window at a point of its client area.
  HWND ChildAt(int clientX, int clientY) const;
  // A left click at client coordinates of a window (the window a windowless button sits on).
  static void ClickAt(HWND wnd, int x, int y);
  // A left click at a point of the main window's client area, given to the window there.
  void ClickMainAt(int clientX, int clientY) const;
  // Picks item `index` of a combo box as a user does: the selection, then its notification
  // (posted, since the choice may show a message box).
  static void ChooseItem(HWND combo, int index);
  // The settings dialog, opened by its tool bar button (it runs modally, so the click is posted),
  // once shown and, where the program has its skin, in the skin's frame (SkinFramed): the skin
  // frames a window by a message it posts to it as the window activates, so the dialog shows
  // first at its plain size. nullptr when it did not come so, with `why` saying what did not.
  HWND OpenSettingsDialog(std::string* why = nullptr) const;
  // The effect pane, opened by its tool bar button: its colour effect form (TColorProcForm), or
  // nullptr when it did not show.
  HWND OpenColourEffect() const;
  // The colour effect's flip switched on: the effect pane opened, the form's 图像翻转 and 启用
  // clicked. Answers the 启用 box (a second click switches the effect off), or nullptr when the form
  // or its boxes did not show.
  HWND FlipWithColourEffect() const;
  // The tray icon's message window.
  HWND TrayWindow() const;
  // Sends the icon's callback with a mouse message (WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, ...); posted
  // so that a menu it opens does not block the test.
  void Tray(UINT mouseMessage) const;
  // The first visible message box of a class ("#32770": the system's, "TMessageForm": the
  // program's own), waiting up to timeoutMs; nullptr when none showed. A box is found while it is
  // still being built (no text yet, every button), so it is answered only once it is visible.
  HWND WaitMessageBox(const std::wstring& cls, DWORD timeoutMs) const;
  // The texts (BoxText) of every message box of the process, of both classes.
  std::vector<std::wstring> MessageBoxTexts() const;
  // A shown top-level window of the process with a class, waiting up to timeoutMs; nullptr when
  // none showed.
  HWND WaitShown(const std::wstring& cls, DWORD timeoutMs) const;
  // The open popup menu of the process, waiting up to timeoutMs.
  HWND WaitPopupMenu(DWORD timeoutMs = 5000) const { return WaitShown(L"#32768", timeoutMs); }
  // Chooses item `index` (0-based) of the open popup menu of `count` items with the keyboard.
  bool ChooseMenuItem(int index, int count) const;
  // The tray menu's exit item; answers the exit code when the process ended in time.
  std::optional<DWORD> Exit(DWORD timeoutMs = 20000);
  void Kill();
  // Ends the process as Windows ends a session: every top-level window of the process is asked
  // (WM_QUERYENDSESSION), then told (WM_ENDSESSION, true), each answer waited for; then the
  // process is ended from outside.
  void EndSession();
  // The session-end messages alone, with the reason in LParam (ENDSESSION_CLOSEAPP: the restart
  // manager's, which leaves the process running afterwards); answers whether every window answered.
  bool SendSessionEnd(LPARAM reason);

 private:
  THandleOwner process_;
  DWORD pid_ = 0;
  // The main window found at the start, whatever its caption shows by now (a recording adds the
  // elapsed time to it).
  HWND Main() const { return main_ && ::IsWindow(main_) ? main_ : MainWindow(); }
  HWND main_ = nullptr;  // the main window WaitMainWindow found
  bool skin_ = false;    // the program folder has the skin file
};
// Whether the skin has given a top-level window its frame: fitted to the frame, the window gets a
// window region, the frame's outline.
bool SkinFramed(HWND w);

// The real mouse (SendInput) at a screen point: a move there with the button flags given (0: a move
// alone); a left click; a left double click whose second press comes `gapMs` after the first
// click's release. Tests using them run alone (SERIAL_TESTS).
void RealMouse(POINT at, DWORD buttons);
void RealClick(POINT at);
void RealDoubleClick(POINT at, DWORD gapMs = 0);
// The cursor parked in the screen's bottom right corner, where no window of a test is.
void ParkRealCursor();
// The display's own mouse, as a user's reaches Wine: xdotool's events through the X server, which
// Wine takes from the X window under the pointer (SendInput's go into the system's queue instead,
// past the X windows). The pointer is moved to `at`, then xdotool's `actions` are carried out
// ("click 1", "mousedown 1", "sleep 0.2 click --repeat 2 --delay 100 1"); answers "" once they
// are done, otherwise what went wrong. Tests using it run alone (SERIAL_TESTS).
std::string DisplayMouse(POINT at, const std::string& actions = "");
// Whether the display's X server has the X window of the top-level window `top` under the screen
// point (the pointer is moved there). Without a window manager, Wine leaves the X window of a window
// that went away or became a child (a closed dialog, the full-screen picture given back to its
// place) on the screen for up to two seconds while it waits for the manager's answer: a click
// there in that time reaches that X window and is lost.
bool DisplayShowsAt(HWND top, POINT at);
// The system's double-click time set for a scope and written to the user's settings, so that a
// KivoApp started in the scope reads it; the time before is given back when the scope ends.
class TSystemDoubleClickTime {
 public:
  explicit TSystemDoubleClickTime(UINT ms);
  ~TSystemDoubleClickTime();
  TSystemDoubleClickTime(const TSystemDoubleClickTime&) = delete;
  TSystemDoubleClickTime& operator=(const TSystemDoubleClickTime&) = delete;

 private:
  UINT before_;
};
// Whether the window lies above `below` in the z-order (met first going down from the top).
bool LiesAbove(HWND w, HWND below);
// A shown top-level window of a process that covers the whole screen (a full-screen window), or
// nullptr.
HWND FullScreenWindowOf(DWORD pid);

// A test of the running program: KivoApp started from a fresh program folder with Launch; at the end
// (TearDown) no message box may be left open and the program ends through its tray menu.
class TKivoAppTest : public ::testing::Test {
 protected:
  // Starts KivoApp from folder_ and waits until its main window shows.
  void Launch();
  // Waits until KivoApp's start-up has read the pages' settings (300 ms after its main window was
  // made; the album page's style list is filled then). A page shown before that, with a click on its
  // tab, is active as its settings are read, and the album then starts playing by itself.
  void WaitPagesLoaded();
  void TearDown() override;
  // The audio recorder shown with the tool bar's 录音, the main window minimised to the tray with
  // its caption's box (the real mouse) and brought back with the tray icon's double click, the
  // recorder with it: its window, or nullptr (a failure is reported). Under Wine the main window
  // is then left in the top-most band (an owned window's HWND_NOTOPMOST is not carried out while a
  // top-most window, here the stay-on-top recorder, lies above its owner).
  HWND RecorderBackFromTheTray();
  // The audio recorder's 录音 on the main window's tool bar, clicked with the real mouse.
  void ClickAudioRecorderButton();

  TProgramFolder folder_;
  std::unique_ptr<TKivoAppRun> app_;
  HWND main_ = nullptr;
};

// A viewer process of "Kivo Filter Source" (kivo_frame_client) that keeps the last frame it got.
class TFrameViewer {
 public:
  TFrameViewer() : TFrameViewer(HelperPath(L"kivo_frame_client")) {}
  // The viewer program of another build (OtherArchDir).
  explicit TFrameViewer(const std::wstring& clientExe);
  std::string Open() { return child_.Call("open", 30000); }
  long Count();
  // The last frame's pixels (320 x 240 x 3, bottom-up), or empty when none came.
  std::vector<BYTE> Frame();
  // The last frame read as a test picture (PatternFrame.h); not found when no frame came.
  TPatternReading Reading();
  // The different pictures received so far, in the order they came (the first 16; a picture
  // repeated in a row once).
  std::vector<std::vector<BYTE>> Pictures();
  // Waits (bounded) until the last frame equals expected; answers whether it did.
  bool WaitForFrame(const std::vector<BYTE>& expected, DWORD timeoutMs);

 private:
  // The pixels of a frame the viewer saved with this command, or empty.
  std::vector<BYTE> Fetch(const std::string& command);

  TChildProcess child_;
  std::wstring file_;
};

// The pixels of a 24-bit .bmp file drawn unscaled at (0, 0) on a white 320 x 240 frame (bottom-up
// BGR rows), read here without the program's picture code.
std::vector<BYTE> IdleFrameFromBmp(const std::wstring& bmpFile);

// Ini values as KivoApp wrote them (empty when missing).
std::wstring IniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key);

// A top-level window's picture on the display (its own X window, read with xwd), and where its
// client area lies in it: on Xvfb a top-level window that lies wholly inside another one shows
// black in the picture of the whole screen although its own X window holds what was drawn.
struct TShot {
  TXImage Image;
  std::string Window;  // the window as it was when looked at (DescribeWindow)
  // Why there is no picture: the window as Windows and as the X server have it, and what xwd said
  // (or how the X window's size differs from the window's).
  std::string Why;
  POINT Client{};  // the client area's origin in the picture
  // How SettledShotOf came to it: when each look was taken and what it found.
  std::string Looks;
};
TShot ShotOf(HWND w);
// The picture once `ready` finds it so (where given) and two looks in a row find it the same,
// looked for up to timeoutMs: a program shows a change a while after the state that makes it (it
// repaints, and Wine hands what it painted to the X server, when its thread gets to it). When it
// did not come so, the last look's picture, or with none its Why, which then tells every look.
TShot SettledShotOf(HWND w, const std::function<bool(const TShot&)>& ready = nullptr, DWORD timeoutMs = 10000);
// The most common colour of a rectangle of a picture, and how many of its pixels stand out from it
// (text, edges, glyphs); a rectangle drawn black or in one colour has none.
struct TArea {
  std::uint32_t Ground = 0;
  int Marks = 0;
};
TArea LookAt(const TXImage& image, RECT r);
// A pixel of a picture (0x00RRGGBB) for messages: "RRGGBB".
std::string PixelHex(std::uint32_t pixel);
// What a picture of a form or dialog lacks: "" when every shown control with a caption (push
// buttons, boxes, lists, edits) shows it (text, edges); otherwise which are not drawn. `checked`
// gets how many were looked at.
std::string ControlsDrawn(HWND form, const TShot& s, int* checked = nullptr);
// Why two pictures of a window cannot be compared pixel for pixel: "" when both are there and of one
// size.
std::string Incomparable(const TShot& a, const TShot& b);

}  // namespace kivo::test
