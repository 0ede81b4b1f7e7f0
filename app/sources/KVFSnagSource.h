// The screen-region source's settings page: region or window mode, the region's numbers, mouse
// tracing, the window picker, and the capture-region frame on the desktop. Settings live in the
// section [Snag] of the program's ini file.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "ExtCtrls.h"
#include "KVFWindowAbs.h"
#include "KVSnagWnd.h"
#include "StdCtrls.h"
#include "wButton.h"

namespace kivo {

class TSnagWindow;

constexpr UINT_PTR kPickTimer = 1006;
constexpr UINT kPickIntervalMs = 100;
// The picker's cursor in the screen's cursor list (KivoApp's cursor resource 10).
constexpr TCursor kPickerCursor = 100;
constexpr int kPickerCursorResource = 10;

// The display monitors' rectangles (the primary screen's when none can be listed). The functions
// below take such a list; an empty one stands for the primary screen.
std::vector<RECT> ScreenRects();
// A stored region brought onto the screens: its size at least the output size and at most the
// extent of the screens' bounding rectangle, its left and top not before that rectangle's, and a
// region that then shows no screen moved the least that puts it on the nearest one.
RECT FitRegionToScreens(long long left, long long top, long long width, long long height,
                        const std::vector<RECT>& screens);
// The region typed on the page as left, top, width and height, checked against the screens:
// answers "" with the region to take (a size below the output size raised to it; partly off the
// screens as typed), or why it is refused: a number that is not a whole one, a size of 0 or less or
// beyond the screens' extent, a place that shows no screen.
std::wstring CheckTypedRegion(const std::array<std::wstring, 4>& texts, const std::vector<RECT>& screens,
                              RECT& region);

class TSnagSource : public TSourceAbs {
  KIVO_CLASS(TSnagSource, TSourceAbs)
  explicit TSnagSource(TComponent* owner);
  ~TSnagSource() override;
  void AfterConstruction() override;

  TRadioButton* rbSnagRect;
  TCheckBox* chkTraceMouse;
  TLabel* lblStart;
  TLabel* lblLeft;
  TEdit* edtSnagLeft;
  TLabel* lblTop;
  TEdit* edtSnagTop;
  TLabel* lblSize;
  TLabel* lblWidth;
  TEdit* edtSnagWidth;
  TLabel* lblHeight;
  TEdit* edtSnagHeight;
  TLabel* lblNote;
  TRadioButton* rbSnagWindow;
  TwButton* imgSnagWindow;
  TLabel* lblSnagHint;
  TButton* btnStartSnag;
  TButton* btnStopSnag;
  TButton* btnHideSnagRect;
  TButton* btnShowSnagRect;

  TSnagRectObject* SnagRect = nullptr;  // owned
  bool Picking = false;
  HWND PickedWindow = nullptr;
  RECT LastPickRect{0, 0, 0, 0};
  bool ResumeAfterDrag = false;
  // The region last taken from the four numbers (read, typed and checked, or dragged): what is
  // applied and saved.
  RECT TakenRegion{0, 0, 0, 0};

  TSnagWindow* SnagWindow() const;
  void LoadSettings();
  void SaveSettings();
  void ApplySource(bool restart) override;
  void ApplyEdit(TEdit* edit);
  // Takes the four numbers as TakenRegion when they check (the edits then show the region taken);
  // otherwise the edits show TakenRegion again, a box says why, and the answer is false.
  bool TakeEdits();
  // The edits of left, top, width and height, in that order.
  std::array<TEdit*, 4> RegionEdits() const { return {edtSnagLeft, edtSnagTop, edtSnagWidth, edtSnagHeight}; }
  // The four edits show the region's numbers, not modified.
  void ShowRegionNumbers(const RECT& r);
  void ShowFrame();
  void ShowRegionFrame();
  void ShowWindowFrame();
  void ShowStopButton();
  void ShowStartButton();
  void StartPick();
  void EndPick(bool keep);
  // One look of the picker's timer: the window under the cursor while the button is held.
  void PickStep();

  void rbSnagTypeClick(TObject* sender);
  void chkTraceMouseClick(TObject* sender);
  void RectEditExit(TObject* sender);
  void RectEditKeyDown(TObject* sender, WORD& key, TShiftState shift);
  void RectEditKeyPress(TObject* sender, wchar_t& key);
  void imgSnagWindowMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
  void btnStartSnagClick(TObject* sender);
  void btnStopSnagClick(TObject* sender);
  void btnHideSnagRectClick(TObject* sender);
  void btnShowSnagRectClick(TObject* sender);
  void PauseForDrag(TObject* sender);
  void DragUpdate(TObject* sender);
  void EndDrag(TObject* sender);

  void WndProc(TMessage& m) override;
};

}  // namespace kivo
