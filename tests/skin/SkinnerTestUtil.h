// Helpers of the skinner tests: a skinned-window stand-in that lists skinners, the test skin
// loaded, and message pumping.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../gui/GuiTestUtil.h"
#include "ComCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "Handles.h"
#include "SkinControl.h"
#include "SkinData.h"
#include "SkinTestUtil.h"
#include "TestSkinLayout.h"

namespace kivo::test {

// Lists skinners the way a skinned window does.
class TTestHost : public TSkinnerHost {
 public:
  explicit TTestHost(HWND wnd = nullptr) : wnd_(wnd) {}
  bool AddSkinner(TSkinControl* s) override {
    if (std::find(list.begin(), list.end(), s) != list.end()) return true;
    list.push_back(s);
    return false;
  }
  void RemoveSkinner(TSkinControl* s) override {
    auto it = std::find(list.rbegin(), list.rend(), s);
    if (it != list.rend()) list.erase(std::next(it).base());
  }
  HWND SkinnedWindow() const override { return wnd_; }
  TCanvas* SharedCanvas() override { return &canvas; }
  void SetWindow(HWND w) { wnd_ = w; }

  std::vector<TSkinControl*> list;
  TCanvas canvas;

 private:
  HWND wnd_;
};

// The colour of a frame of a picture of the test skin, as a COLORREF.
inline COLORREF SkinColor(int picture, int frame) { return static_cast<COLORREF>(testskin::ColorOf(picture, frame)); }

// The mouse far from every test window (tests that move it put it back at once: the display is
// shared with the other test programs).
inline void ParkCursor() { ::SetCursorPos(1020, 764); }

// Paints what is pending and lets posted messages run.
inline void Settle(HWND wnd = nullptr, DWORD ms = 30) {
  if (wnd) ::UpdateWindow(wnd);
  PumpFor(ms);
}

// A control of class T owned by a form, placed on it or on one of its controls.
template <class T>
T* PlaceControl(TComponent* form, TWinControl* parent, int x, int y, int w, int h) {
  T* c = new T(form);
  c->SetBounds(x, y, w, h);
  c->SetParent(parent);
  return c;
}

// A shown form with the test skin loaded and the skinner host over it; an edit in its lower right
// corner holds the focus away from the controls under test.
class TSkinnerFormTest : public ::testing::Test {
 protected:
  TSkinnerFormTest(const wchar_t* caption, int width, int height) : caption_(caption), width_(width), height_(height) {}
  void SetUp() override {
    skin = new TSkinData(nullptr);
    skin->SetSkinFile(TestFile(L"kivotest.skn"));
    ASSERT_FALSE(skin->NoSkin);
    form = Create<TForm>(Application());
    form->SetBounds(40, 40, width_, height_);
    form->SetCaption(caption_);
    form->Show();
    host.SetWindow(form->Handle());
    other = Place<TEdit>(width_ - 120, height_ - 80, 80, 22);
    other->SetFocus();
    ParkCursor();
    Settle(form->Handle());
  }
  void TearDown() override {
    ParkCursor();
    if (form) form->Free();
    skin->Free();
  }
  template <class T>
  T* Place(int x, int y, int w, int h, TWinControl* parent = nullptr) {
    return PlaceControl<T>(form, parent ? parent : form, x, y, w, h);
  }
  // One sheet of the form per caption on a page control, in order.
  void AddSheets(TPageControl* pages, std::initializer_list<const wchar_t*> captions) {
    for (const wchar_t* caption : captions) {
      auto* sheet = new TTabSheet(form);
      sheet->SetCaption(caption);
      sheet->SetPageControl(pages);
    }
  }

  TSkinData* skin = nullptr;
  TForm* form = nullptr;
  TEdit* other = nullptr;
  TTestHost host;

 private:
  const wchar_t* caption_;
  int width_, height_;
};

}  // namespace kivo::test
