// KVSnagWnd: the capture-region frame on the desktop. Four thin topmost strips just outside the
// captured rectangle; dragging a strip moves the rectangle, dragging one of the eight handles on
// them resizes it at 320:240, never below the output size.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>

#include "Forms.h"
#include "StdCtrls.h"

namespace kivo {

class TSnagRectObject;

// Handle numbers: 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right, 5 bottom, 6 bottom-left,
// 7 left.
constexpr int kNoHandle = -1;

// Frame modes (bits): moving allowed, resizing allowed (handles shown).
constexpr std::int32_t kFrameMove = 1, kFrameResize = 2;

// The call that makes a strip's layered window opaque: SetLayeredWindowAttributes (tests put in
// one that refuses, as a system may that takes no layered child windows).
using TSetLayeredAttributes = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);
extern TSetLayeredAttributes SnagSetLayeredAttributes;

// One strip: a borderless topmost tool window with three 8 x 8 handle labels.
class TBorderForm : public TForm {
  KIVO_CLASS(TBorderForm, TForm)
  TBorderForm(TComponent* owner, TSnagRectObject* frame);

  TLabel* HandleTopLeft = nullptr;
  TLabel* HandleMiddle = nullptr;
  TLabel* HandleBottomRight = nullptr;

  // Cursor size-all when moving is allowed; handles visible when resizing is.
  void SetMode(std::int32_t mode);
  // Places the three handles for the strip's current size.
  void LayoutHandles();
  // Passes the mouse to the windows below the strip (a layered, transparent window), or takes it.
  // Where the system refuses the strip the layered style, it stays a plain strip that takes it.
  bool MouseThrough() const { return mouseThrough_; }
  void SetMouseThrough(bool value);

 protected:
  void CreateParams(TCreateParams& p) override;
  void CreateWnd() override;
  void Resize() override;

 private:
  void ApplyMouseThrough();

  TSnagRectObject* frame_;
  bool mouseThrough_ = false;
};

class TSnagRectObject : public TObject {
  KIVO_CLASS(TSnagRectObject, TObject)
  TSnagRectObject();
  ~TSnagRectObject() override;

  static constexpr int BorderWidth = 3;
  TBorderForm* LeftStrip = nullptr;
  TBorderForm* TopStrip = nullptr;
  TBorderForm* RightStrip = nullptr;
  TBorderForm* BottomStrip = nullptr;
  TColor BorderColor = 12632256;  // light gray
  TColor HandleColor = 255;       // red
  bool KeepAspect = true;
  std::int32_t AspectX = 320, AspectY = 240;

  TNotifyEvent OnBeginDrag;
  TNotifyEvent OnDrag;
  TNotifyEvent OnEndDrag;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  RECT BoundsRect() const { return RECT{left_, top_, left_ + width_, top_ + height_}; }
  std::int32_t Mode() const { return mode_; }
  bool VisibleFrame() const { return visibleFrame_; }
  // From the drag's begin event to its end event.
  bool Dragging() const { return moving_ || resizing_; }
  HWND MessageWindow() const;

  void SetWidth(int value);
  void SetHeight(int value);
  // Left, Top, Width, Height from the rectangle, laid out; the strips stay shown or hidden.
  void Place(const RECT& r);
  // Place, and the strips shown while the frame is visible.
  void SetBounds(const RECT& r);
  void SetBoundsFromWindow(HWND window);
  void ShowStrips();
  void HideStrips();
  void SetVisibleFrame(bool value);
  void SetMode(std::int32_t mode);
  // While the region follows the mouse the strips let it through to what lies below them; otherwise
  // they take it and are dragged.
  bool MouseThrough() const { return mouseThrough_; }
  void SetMouseThrough(bool value);
  void MoveBy(int dx, int dy);
  void ResizeBy(int dx, int dy, int handle);
  void Layout();
  void Repaint();
  // True when the window is one of the four strips.
  bool IsStrip(HWND window) const;

  // A mouse-down at a screen point on a strip (handle kNoHandle) or on one of its handles starts a
  // drag: the frame follows the mouse's moves from that point.
  void BeginDrag(int handle, POINT at);

 private:
  void MessageProc(TMessage& m);
  void MouseMoveTo(POINT screen);
  void EndDrag();
  std::array<TBorderForm*, 4> Strips() const { return {LeftStrip, TopStrip, RightStrip, BottomStrip}; }

  std::unique_ptr<TUtilWindow> messageWindow_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::int32_t mode_ = kFrameMove | kFrameResize;
  bool visibleFrame_ = true;
  bool mouseThrough_ = false;
  POINT last_{0, 0};
  bool moving_ = false;
  bool resizing_ = false;
  int handle_ = kNoHandle;
};

}  // namespace kivo
