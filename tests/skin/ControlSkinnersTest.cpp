// The skinners of glyph buttons, menu buttons, speed buttons, check items of other component sets,
// button tabs, tab sets, page controls taking tab pictures, date-time pickers, status bars and
// media players, on real windows under Xvfb with the test skin, read back from the pixels; the
// dispatch choosing each of them; a skinned form holding them leaving nothing behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <functional>

#include "Forms.h"
#include "SkinDispatch.h"
#include "SkinManager.h"
#include "SkinMessages.h"
#include "SkinPaint.h"
#include "SkinDraw.h"
#include "SkinTestControls.h"
#include "SkinnedForm.h"
#include "SkinnerTestUtil.h"
#include "Skinners.h"
#include "SysUtils.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS_PUBLISHED(TBitBtn)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TPngBitBtn)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TPngSpeedbutton)
KIVO_IMPLEMENT_CLASS(TRzMenuButton)
KIVO_IMPLEMENT_CLASS(TDateTimePicker)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TAdvPageControl)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TTabSet)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TMediaPlayer)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TRzCheckBox)
KIVO_IMPLEMENT_CLASS(TRzRadioButton)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TcxCheckBoxProperties)
KIVO_IMPLEMENT_CLASS_PUBLISHED(TcxCheckBox)

namespace {

using namespace kivo::test;

// Key colour of every cell's 3-pixel border; where it lies, the tests expect to see the button's
// own frame colour, so it is drawn see-through.
constexpr COLORREF kGlyphKey = RGB(0, 128, 128);
// The inner colour of cell k (from 1) of the test glyph strips.
COLORREF GlyphCellColor(int k) { return RGB(30 * k, 200, 60 + 20 * k); }

// A strip of `cells` glyphs of 16 x 16: a 3-pixel key-coloured border round a solid square.
void MakeGlyphStrip(TBitmap* b, int cells) {
  // 24 bits per pixel, so each written colour is stored exactly as given and can be compared pixel
  // for pixel.
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(16 * cells, 16);
  HDC dc = b->Canvas()->Handle();
  // Cell k spans x = 16(k - 1) to 16k. The whole cell is keyed first, then the square from 3 to 13
  // overwrites its middle. In cell 1, pixel (8, 8) is the cell colour, while (1, 8) and (14, 8)
  // are key. After the loop, GdiFlush makes GDI finish the batched fills before the bitmap is
  // read.
  for (int k = 1; k <= cells; ++k) {
    FillColor(dc, RECT{(k - 1) * 16, 0, k * 16, 16}, static_cast<TColor>(kGlyphKey));
    FillColor(dc, RECT{(k - 1) * 16 + 3, 3, k * 16 - 3, 13}, static_cast<TColor>(GlyphCellColor(k)));
  }
  ::GdiFlush();
}

// Turns system colour constants such as clBtnFace into the plain RGB value a captured pixel holds,
// so the two can be compared.
COLORREF Rgb(TColor c) { return ColorToRGB(c); }

// Pixels other than the background in a rectangle.
int Inked(const TWindowShot& shot, const RECT& r, COLORREF background) {
  // Area less the background pixels: a 10 x 2 rectangle with 15 background pixels gives 5.
  return (r.right - r.left) * (r.bottom - r.top) - shot.Count(r, background);
}

// Rows holding anything but the background, counted as separate bands (text lines).
int Bands(const TWindowShot& shot, const RECT& r, COLORREF background) {
  // Scans one-pixel rows from top to bottom and counts each change from a blank row to an inked
  // one. Rows going blank, ink, ink, blank, ink give 2 bands. A rectangle that starts inside ink
  // counts that first band too, because inBand starts false.
  int bands = 0;
  bool inBand = false;
  for (int y = r.top; y < r.bottom; ++y) {
    const bool has = Inked(shot, RECT{r.left, y, r.right, y + 1}, background) > 0;
    if (has && !inBand) ++bands;
    inBand = has;
  }
  return bands;
}

// Fixture on a 560 x 440 form from TSkinnerFormTest, whose host, skin, form and other members the
// tests use. Its helpers attach a skinner and read pixels back once the windows have painted.
class ControlSkinnersTest : public TSkinnerFormTest {
 protected:
  ControlSkinnersTest() : TSkinnerFormTest(L"control skinners", 560, 440) {}
  template <class S>
  S* Skin(TControl* c, const std::function<void(S*)>& before = nullptr) {
    // The optional hook runs before AttachControl, so settings such as GraphicProperty or Kind are
    // in place before the skinner is attached to the host.
    S* s = new S(c);
    if (before) before(s);
    s->AttachControl(&host, skin, false, &host.canvas);
    // The whole form is settled, so a skinned control without a window of its own is painted too
    // before any pixels are read.
    Settle(form->Handle());
    return s;
  }
  TWindowShot Shot(TWinControl* c) {
    // Lets the control's window finish painting first, so the shot shows the look after the last
    // state change.
    Settle(c->Handle());
    return TWindowShot(c->Handle());
  }
  // A pixel of the form's client area.
  COLORREF FormPixel(int x, int y) {
    Settle(form->Handle());
    RECT wr;
    ::GetWindowRect(form->Handle(), &wr);
    POINT o{0, 0};
    ::ClientToScreen(form->Handle(), &o);
    // TWindowShot coordinates start at the window's outer corner, so the client origin's offset is
    // added. With the window at screen x 100 and the client origin at 108, client x 5 is read at
    // 13.
    return TWindowShot(form->Handle()).At(o.x - wr.left + x, o.y - wr.top + y);
  }
  // The colour SkinColor gives for one frame of the skin's button picture. The tests read pixel
  // (1, 1) of a button against it to tell which frame is drawn.
  COLORREF ButtonFrame(int frame) const { return SkinColor(testskin::pButtons, frame); }
  // The skin's button face colour as RGB: what an unframed button area shows.
  COLORREF Face() const { return Rgb(skin->Color(scButtonFace)); }

};

// ---- layout ----------------------------------------------------------------------------------------

TEST(ButtonLayoutTest, PlacesGlyphAndTextByLayoutMarginAndSpacing) {
  // Each row gives ButtonLayout's inputs together with the glyph corner, text start, text size and
  // draw flags it must produce; a margin or spacing of -1 is the automatic value.
  struct TCase {
    const char* name;
    SIZE client, glyph, text;
    int layout, margin, spacing;
    bool autoMargin, speed;
    POINT glyphAt;
    int textAt;  // x for layouts 0 and 1, y for 2 and 3
    UINT flags;
  };
  // Worked from the rows. In the first, glyph, spacing and text take 16 + 4 + 30 = 50 of 75,
  // leaving (75 - 50) div 2 = 12, so the glyph is at 12 and the text at 12 + 16 + 4 = 32. With
  // both values automatic, (75 - 16 - 30) div 3 = 9 serves as margin and spacing, giving 9 and 34.
  // With margin 5 and automatic spacing, (75 - 5 - 16 - 30) div 2 = 12 puts the text at 33.
  const TCase cases[] = {
      {"bit button, automatic margin", {75, 25}, {16, 16}, {30, 13}, 0, -1, 4, true, false, {12, 5}, 32, DT_WORDBREAK},
      {"speed button, one further", {75, 25}, {16, 16}, {30, 13}, 0, -1, 4, true, true, {13, 5}, 33, DT_WORDBREAK},
      {"a given margin centred by the alignment", {75, 25}, {16, 16}, {30, 13}, 0, 2, 4, true, false, {12, 5}, 32,
       DT_WORDBREAK},
      {"a given margin", {75, 25}, {16, 16}, {30, 13}, 0, 2, 4, false, false, {2, 5}, 22, DT_WORDBREAK},
      {"automatic margin and spacing", {75, 25}, {16, 16}, {30, 13}, 0, -1, -1, true, false, {9, 5}, 34, DT_WORDBREAK},
      {"automatic spacing", {75, 25}, {16, 16}, {30, 13}, 0, 5, -1, false, false, {5, 5}, 33, DT_WORDBREAK},
      {"glyph right", {75, 25}, {16, 16}, {30, 13}, 1, -1, 4, true, false, {47, 5}, 13, DT_WORDBREAK | DT_RIGHT},
      {"glyph top", {60, 60}, {16, 16}, {30, 13}, 2, -1, 4, true, false, {22, 13}, 33, DT_WORDBREAK | DT_CENTER},
      {"glyph bottom", {60, 60}, {16, 16}, {30, 13}, 3, -1, 4, true, false, {22, 31}, 14, DT_WORDBREAK | DT_CENTER},
      {"no text: no spacing", {75, 25}, {16, 16}, {0, 0}, 0, -1, 4, true, false, {29, 5}, 45, DT_WORDBREAK},
      {"no text, speed button", {75, 25}, {16, 16}, {0, 0}, 0, -1, 4, true, true, {30, 5}, 46, DT_WORDBREAK},
  };
  // Glyph on top in a 60 x 60 client: the stack is 16 + 4 + 13 = 33 high, so the glyph's y is (60
  // - 33) div 2 = 13 and the text's is 13 + 16 + 4 = 33. At the bottom, the glyph sits at 60 - 13
  // - 16 = 31 and the text at 31 - 4 - 13 = 14.
  for (const TCase& c : cases) {
    const TButtonPlacement p =
        ButtonLayout(c.client, c.glyph, c.text, c.layout, c.margin, c.spacing, c.autoMargin, c.speed);
    EXPECT_EQ(p.Glyph.x, c.glyphAt.x) << c.name;
    EXPECT_EQ(p.Glyph.y, c.glyphAt.y) << c.name;
    // Layouts 0 and 1 place the text along x, layouts 2 and 3 along y, so only that coordinate is
    // compared. The text rectangle must keep the given text size.
    EXPECT_EQ(c.layout <= 1 ? p.Text.left : p.Text.top, c.textAt) << c.name;
    EXPECT_EQ(p.Text.right - p.Text.left, c.text.cx) << c.name;
    EXPECT_EQ(p.Text.bottom - p.Text.top, c.text.cy) << c.name;
    EXPECT_EQ(p.Flags, c.flags) << c.name;
  }
}

TEST(ButtonLayoutTest, ReplaceFirstAndLayoutNames) {
  // Only the first "||" becomes a line break; the rest of the string stays as it is, and an empty
  // pattern changes nothing.
  EXPECT_EQ(ReplaceFirst(L"One||Two||Three", L"||", L"\r\n"), L"One\r\nTwo||Three");
  EXPECT_EQ(ReplaceFirst(L"||", L"||", L"\r\n"), L"\r\n");
  EXPECT_EQ(ReplaceFirst(L"plain", L"||", L"\r\n"), L"plain");
  EXPECT_EQ(ReplaceFirst(L"a|b", L"", L"x"), L"a|b");
  EXPECT_EQ(LayoutOfName(L"blGlyphLeft"), 0);
  // Layout names compare without regard to case, and an unknown name falls back to layout 0.
  EXPECT_EQ(LayoutOfName(L"BLGLYPHRIGHT"), 1);
  EXPECT_EQ(LayoutOfName(L"blGlyphTop"), 2);
  EXPECT_EQ(LayoutOfName(L"blGlyphBottom"), 3);
  EXPECT_EQ(LayoutOfName(L"blSomethingElse"), 0);
}

TEST(ButtonLayoutTest, DisabledGlyphIsEmbossedOnButtonFace) {
  TBitmap glyph;
  MakeGlyphStrip(&glyph, 1);
  // A single 16 x 16 cell with the key border and a solid centre, turned into its disabled picture
  // of the same size.
  TObjectPtr<TBitmap> d = MakeDisabledGlyph(&glyph);
  ASSERT_EQ(d->Width(), 16);
  ASSERT_EQ(d->Height(), 16);
  // (8, 8) lies in the solid centre, which spans 3 to 12. (13, 13) is just past its lower right
  // corner (12, 12). (0, 15) and (2, 2) lie in the key border.
  HDC dc = d->Canvas()->Handle();
  EXPECT_EQ(::GetPixel(dc, 0, 15), Rgb(clBtnFace));       // see-through stays face
  EXPECT_EQ(::GetPixel(dc, 8, 8), Rgb(clBtnShadow));      // the glyph in shadow
  EXPECT_EQ(::GetPixel(dc, 13, 13), Rgb(clBtnHighlight)); // its highlight one pixel lower right
  EXPECT_EQ(::GetPixel(dc, 2, 2), Rgb(clBtnFace));
}

// ---- buttons ---------------------------------------------------------------------------------------

TEST_F(ControlSkinnersTest, BitButtonShowsTheGlyphCellOfItsStateAtTheLayoutPlace) {
  // A 75 x 25 button with a three-cell strip and no caption. The table's cases run in order, each
  // starting from the state the one before left behind.
  auto* button = Place<TBitBtn>(10, 10, 75, 25);
  MakeGlyphStrip(button->Glyph(), 3);
  button->SetNumGlyphs(3);
  auto* s = Skin<TSkinBitButton>(button);
  HWND h = button->Handle();
  // no caption: the glyph centred, at (75 - 16) div 2 = 29, y (25 - 16 + 1) div 2 = 5
  struct TCase {
    const char* name;
    std::function<void()> make;
    int frame, cell;
  };
  // While the button is down it shows frame 2 and cell 3; "focused and pressed" only adds focus to
  // the button still held from the previous case. Releasing it and removing the mouse leaves frame
  // 5 with cell 1.
  const TCase cases[] = {
      {"normal", [] {}, 1, 1},
      {"pressed", [&] { ::SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); }, 2, 3},
      {"focused and pressed", [&] { button->SetFocus(); }, 2, 3},
      {"released, focused", [&] {
         ::SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
         ::SendMessageW(h, WM_MOUSELEAVE, 0, 0);
       }, 5, 1},
  };
  for (const TCase& c : cases) {
    c.make();
    const TWindowShot shot = Shot(button);
    EXPECT_EQ(shot.At(1, 1), ButtonFrame(c.frame)) << c.name;
    // (37, 13) is the glyph's centre. (30, 13) lies in its key border and (47, 13) just right of
    // its 29 + 16 = 45 edge; both must show the frame colour, since there is no caption.
    EXPECT_EQ(shot.At(29 + 8, 5 + 8), GlyphCellColor(c.cell)) << c.name;
    EXPECT_EQ(shot.At(29 + 1, 5 + 8), ButtonFrame(c.frame)) << c.name << ": the key colour is see-through";
    EXPECT_EQ(shot.At(29 + 2 + 16, 5 + 8), ButtonFrame(c.frame)) << c.name;
  }
  // With the focus elsewhere, the disabled button is drawn with frame 3 and its first cell
  // embossed, its centre in the shadow colour.
  other->SetFocus();
  button->SetEnabled(false);
  const TWindowShot disabled = Shot(button);
  EXPECT_EQ(disabled.At(1, 1), ButtonFrame(3));
  EXPECT_EQ(disabled.At(29 + 8, 5 + 8), Rgb(clBtnShadow));  // the embossed first cell
  EXPECT_EQ(s->CurrentFrame(), 3);
}

TEST_F(ControlSkinnersTest, BitButtonCaptionBreaksAtTheFirstDoubleBarOnly) {
  // A tall button, so two caption lines fit. Bands counts the text lines inside the frame margins
  // against frame 1's colour.
  auto* button = Place<TBitBtn>(10, 10, 160, 60);
  Skin<TSkinBitButton>(button);
  const RECT inside{4, 4, 156, 56};  // inside the frame's margins
  const COLORREF face = ButtonFrame(1);
  button->SetCaption(L"Ab");
  EXPECT_EQ(Bands(Shot(button), inside, face), 1);
  button->SetCaption(L"Ab||Cd");
  EXPECT_EQ(Bands(Shot(button), inside, face), 2);
  // the second pair stays on the second line as two bars
  button->SetCaption(L"Ab||Cd||Ef");
  const TWindowShot three = Shot(button);
  EXPECT_EQ(Bands(three, inside, face), 2);
  button->SetCaption(L"Ab||CdEf");
  const TWindowShot without = Shot(button);
  // The same text with the second bar pair removed. Fewer inked pixels shows that the two bars
  // were drawn as characters rather than dropped.
  EXPECT_GT(Inked(three, inside, face), Inked(without, inside, face));
}

TEST_F(ControlSkinnersTest, PngBitButtonDrawsItsGraphicPropertyWhole) {
  auto* button = Place<TPngBitBtn>(10, 10, 75, 25);
  MakeGlyphStrip(button->PngImage(), 2);  // drawn whole: both cells side by side
  // GraphicProperty names the property the picture is taken from. With two 16-pixel cells drawn
  // whole, cell 1's centre lands at 21 + 8 = 29 and cell 2's at 21 + 16 + 8 = 45.
  Skin<TSkinBitButton>(button, [](TSkinBitButton* s) { s->GraphicProperty = L"PngImage"; });
  const TWindowShot shot = Shot(button);
  // (75 - 32) div 2 = 21
  EXPECT_EQ(shot.At(21 + 8, 5 + 8), GlyphCellColor(1));
  EXPECT_EQ(shot.At(21 + 16 + 8, 5 + 8), GlyphCellColor(2));
}

TEST_F(ControlSkinnersTest, MenuButtonDrawsItsArrowTriangleAtTheRight) {
  auto* button = Place<TRzMenuButton>(10, 10, 90, 26);
  button->SetCaption(L"Menu");
  auto* s = Skin<TSkinMenuButton>(button);
  const int w = 90, h = 26;
  const COLORREF arrow = Rgb(clWindowText);
  TWindowShot shot = Shot(button);
  EXPECT_EQ(shot.At(1, 1), ButtonFrame(1));
  // The arrow is a triangle near the right edge, point down. Its tip (78, 13) and both ends of the
  // row above, 76 and 80, are in the arrow colour; a point four rows below the tip and one at x 73
  // are not.
  EXPECT_EQ(shot.At(w - 12, h / 2), arrow);
  EXPECT_EQ(shot.At(w - 14, h / 2 - 1), arrow);
  EXPECT_EQ(shot.At(w - 10, h / 2 - 1), arrow);
  EXPECT_NE(shot.At(w - 12, h / 2 + 4), arrow);
  EXPECT_NE(shot.At(w - 17, h / 2 - 1), arrow);
  // focused: frame 4, no frame 5
  button->SetFocus();
  EXPECT_EQ(Shot(button).At(1, 1), ButtonFrame(4));
  EXPECT_EQ(s->MenuFrame(), 4);
  other->SetFocus();
  // Disabled with the focus elsewhere: frame 3, and the arrow in the shadow colour.
  button->SetEnabled(false);
  shot = Shot(button);
  EXPECT_EQ(shot.At(1, 1), ButtonFrame(3));
  EXPECT_EQ(shot.At(w - 12, h / 2), Rgb(clBtnShadow));
}

TEST_F(ControlSkinnersTest, SpeedButtonFlatDownAndHoverFramesAndCells) {
  // Grouped, with AllowAllUp, which is how the test sets the button down and later up again.
  auto* button = Place<TSpeedButton>(20, 200, 75, 25);
  MakeGlyphStrip(button->Glyph(), 4);
  button->SetNumGlyphs(4);
  button->SetFlat(true);
  button->SetGroupIndex(1);
  button->SetAllowAllUp(true);
  auto* s = Skin<TSkinSpeedButton>(button);
  // The speed button has no window. Its skinner sits in the host's list with no Control, repaints
  // through the button itself, and the button answers kSkinMsgIsSkinned with 1. Its pixels are
  // therefore read off the form.
  EXPECT_EQ(host.list, std::vector<TSkinControl*>{s});
  EXPECT_EQ(s->Control, nullptr);
  EXPECT_EQ(s->RepaintTarget, button);
  EXPECT_EQ(button->Perform(kSkinMsgIsSkinned), 1);
  // the speed button's glyph sits one further: (75 - 16) div 2 + 1 = 30
  auto frameAt = [&] { return FormPixel(20 + 1, 200 + 1); };
  auto glyphAt = [&] { return FormPixel(20 + 30 + 8, 200 + 5 + 8); };
  // The frame is read one pixel inside the button's corner on the form, and the glyph at 30 + 8, 5
  // + 8 from the button's origin.
  EXPECT_EQ(frameAt(), Face()) << "a flat idle button shows no frame";
  EXPECT_EQ(glyphAt(), GlyphCellColor(1));
  button->Perform(CM_MOUSEENTER);
  EXPECT_EQ(frameAt(), ButtonFrame(4));
  button->Perform(CM_MOUSELEAVE);
  EXPECT_EQ(frameAt(), Face());
  button->SetDown(true);
  EXPECT_EQ(frameAt(), ButtonFrame(2));
  // Down selects the fourth cell together with frame 2.
  EXPECT_EQ(glyphAt(), GlyphCellColor(4));
  EXPECT_EQ(s->SpeedFrame(), 2);
  // two cells of 32: no fourth cell, so the first, at (75 - 32) div 2 + 1 = 22
  button->SetNumGlyphs(2);
  button->Invalidate();
  EXPECT_EQ(FormPixel(20 + 22 + 8, 200 + 5 + 8), GlyphCellColor(1));
  button->SetDown(false);
  button->SetFlat(false);
  EXPECT_EQ(frameAt(), ButtonFrame(1));
  button->SetEnabled(false);
  EXPECT_EQ(frameAt(), ButtonFrame(3));
  // freed: the button paints itself again
  s->Free();
  EXPECT_TRUE(host.list.empty());
  EXPECT_EQ(button->Perform(kSkinMsgIsSkinned), 0);
  button->SetEnabled(true);
  EXPECT_NE(frameAt(), ButtonFrame(1));
}

TEST_F(ControlSkinnersTest, SpeedButtonPressIsSeenByTheButtonAndClicks) {
  auto* button = Place<TSpeedButton>(20, 200, 75, 25);
  button->SetCaption(L"Go");
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  Skin<TSkinSpeedButton>(button);
  // Mouse messages reach the button itself through Perform. The skinned look follows the press
  // (frame 2) and the release (frame 1), and the release counts as exactly one click.
  button->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(FormPixel(21, 201), ButtonFrame(2));
  button->Perform(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(FormPixel(21, 201), ButtonFrame(1));
}

// The caption beside a button's glyph (or graphic): idle in the skin's normal caption colour
// ("NormalColour2"), under the mouse in the font's own colour where the skin has no colour for that
// look (a bit button with a glyph keeps the normal caption colour in every look), disabled in the
// disabled colour. Read in the button's right half, where the caption lies and the glyph does not.
TEST_F(ControlSkinnersTest, GlyphButtonCaptionsAreInTheColourOfTheirLook) {
  // Three distinct colours to tell the looks apart: the font's own colour, the skin's normal
  // caption colour and the disabled shadow.
  const COLORREF ink = RGB(150, 20, 60), normal = RGB(11, 22, 33), grey = Rgb(clBtnShadow);
  const int W = 130, H = 30;
  struct TKind {
    const char* name;
    bool windowed;
    const wchar_t* graphic;
    COLORREF hot;
  };
  // The hot column: only the plain bit button, drawn with a glyph, keeps the normal colour under
  // the mouse.
  const TKind kinds[] = {{"speed button", false, L"", ink},
                         {"graphic speed button", false, L"PngImage", ink},
                         {"bit button", true, L"", normal},
                         {"graphic bit button", true, L"PngImage", ink}};
  for (const TKind& k : kinds) {
    SCOPED_TRACE(k.name);
    TControl* button = nullptr;
    const std::wstring graphic = k.graphic;
    if (k.windowed) {
      // For this conditional to compile, TPngBitBtn must derive from TBitBtn, so b is a TBitBtn*
      // and is cast down to reach PngImage. The speed-button branch below works the same way.
      auto* b = graphic.empty() ? Place<TBitBtn>(20, 200, W, H) : Place<TPngBitBtn>(20, 200, W, H);
      MakeGlyphStrip(graphic.empty() ? b->Glyph() : static_cast<TPngBitBtn*>(b)->PngImage(), 1);
      Skin<TSkinBitButton>(b, [&](TSkinBitButton* s) { s->GraphicProperty = graphic; });
      button = b;
    } else {
      auto* b = graphic.empty() ? Place<TSpeedButton>(20, 200, W, H) : Place<TPngSpeedbutton>(20, 200, W, H);
      MakeGlyphStrip(graphic.empty() ? b->Glyph() : static_cast<TPngSpeedbutton*>(b)->PngImage(), 1);
      Skin<TSkinSpeedButton>(b, [&](TSkinSpeedButton* s) { s->GraphicProperty = graphic; });
      button = b;
    }
    button->SetCaption(L"Mmmmmmm");
    button->Font()->SetColor(static_cast<TColor>(ink));
    button->Font()->SetStyle(fsBold);  // strokes wide enough to hold whole pixels of the colour
    auto* windowed = dynamic_cast<TWinControl*>(button);
    // pixels of a colour in the right half of the button, inside the frame's margins
    auto count = [&](COLORREF c) {
      if (k.windowed) return Shot(windowed).Count(RECT{W / 2, 3, W - 3, H - 3}, c);
      Settle(form->Handle());
      RECT wr;
      ::GetWindowRect(form->Handle(), &wr);
      POINT o{0, 0};
      ::ClientToScreen(form->Handle(), &o);
      const int x = o.x - wr.left + 20, y = o.y - wr.top + 200;
      return TWindowShot(form->Handle()).Count(RECT{x + W / 2, y + 3, x + W - 3, y + H - 3}, c);
    };
    // Speed buttons get CM_MOUSEENTER and CM_MOUSELEAVE. Bit buttons get a WM_MOUSEMOVE at their
    // centre with the real cursor moved there first; on leaving, the cursor is parked away before
    // WM_MOUSELEAVE.
    auto hover = [&](bool on) {
      if (!k.windowed) {
        button->Perform(on ? CM_MOUSEENTER : CM_MOUSELEAVE);
        return;
      }
      if (on) {
        POINT p{W / 2, H / 2};
        ::ClientToScreen(windowed->Handle(), &p);
        ::SetCursorPos(p.x, p.y);
        ::SendMessageW(windowed->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(W / 2, H / 2));
      } else {
        ParkCursor();
        ::SendMessageW(windowed->Handle(), WM_MOUSELEAVE, 0, 0);
      }
    };
    struct TLook {
      const char* name;
      std::function<void()> make;
      COLORREF want;
    };
    // The looks run in order on one button, each after the one before. The hover look expects the
    // kind's own hot colour.
    const TLook looks[] = {
        {"idle", [] {}, normal},
        {"under the mouse", [&] { hover(true); }, k.hot},
        {"idle again", [&] { hover(false); }, normal},
        {"disabled", [&] { button->SetEnabled(false); }, grey},
        {"enabled again", [&] { button->SetEnabled(true); }, normal},
    };
    for (const TLook& l : looks) {
      l.make();
      // More than 20 pixels of the wanted colour, and none of either other colour.
      EXPECT_GT(count(l.want), 20) << l.name;
      for (COLORREF other : {ink, normal, grey})
        if (other != l.want) {
          EXPECT_EQ(count(other), 0) << l.name;
        }
    }
    // The cursor is parked and the button freed, so the next kind is placed at the same spot with
    // nothing left over.
    ParkCursor();
    button->Free();
  }
}

// ---- check items of other component sets --------------------------------------------------------

TEST_F(ControlSkinnersTest, CheckItemsGetGlyphStripsBuiltFromTheSkin) {
  // The skin's check picture holds four cells, w wide each. cellAt samples the centre of the cell
  // at a 1-based position of a built strip.
  TBitmap* check = skin->Buttons->CheckBitmap.get();
  ASSERT_EQ(skin->Buttons->CheckButtonFrame, 4);
  const int w = check->Width() / 4;
  auto cellAt = [&](TBitmap* strip, int position) {
    return ::GetPixel(strip->Canvas()->Handle(), (position - 1) * w + w / 2, strip->Height() / 2);
  };
  struct TCase {
    int kind;
    int cells;
    std::vector<std::pair<int, int>> positions;  // (position, source cell)
  };
  // Each row gives the kind handed to TSkinObjImage, the number of cells in the strip it builds,
  // and pairs of strip position and skin cell. Kind 1 lays 9 cells, with skin cell 1 at positions
  // 1 and 4 and cell 3 at 7.
  const TCase cases[] = {
      {1, 9, {{1, 1}, {4, 1}, {2, 2}, {5, 2}, {7, 3}, {8, 4}}},
      {2, 6, {{1, 1}, {3, 1}, {2, 2}, {4, 2}, {5, 3}, {6, 4}}},
      {3, 6, {{1, 1}, {4, 1}, {2, 2}, {5, 2}}},
  };
  for (const TCase& c : cases) {
    TControl* control = c.kind == 1 ? static_cast<TControl*>(Place<TRzCheckBox>(10, 10, 100, 20))
                      : c.kind == 2 ? static_cast<TControl*>(Place<TRzRadioButton>(10, 40, 100, 20))
                                    : static_cast<TControl*>(Place<TcxCheckBox>(10, 70, 100, 20));
    auto* s = Skin<TSkinObjImage>(control, [&](TSkinObjImage* o) { o->Kind = static_cast<std::uint8_t>(c.kind); });
    // Kind 3 builds into the control's Properties()->Glyph(); kinds 1 and 2 build into
    // CustomGlyphs().
    TBitmap* strip = c.kind == 3 ? static_cast<TcxCheckBox*>(control)->Properties()->Glyph()
                                 : static_cast<TRzCheckBox*>(control)->CustomGlyphs();
    ASSERT_EQ(strip->Width(), c.cells * w) << c.kind;
    // The radio kind is compared with the radio picture, the two check kinds with the check
    // picture.
    const int picture = c.kind == 2 ? testskin::pRadio : testskin::pCheck;
    for (const auto& [position, cell] : c.positions)
      EXPECT_EQ(cellAt(strip, position), SkinColor(picture, cell)) << c.kind << " at " << position;
    if (c.kind == 3) {
      // The strip's see-through colour is 0xFF00FF, and Restore empties the strip again.
      EXPECT_EQ(strip->TransparentColor(), static_cast<TColor>(0xFF00FF));
      s->Restore();
      EXPECT_TRUE(strip->Empty());
    } else {
      auto* item = static_cast<TRzCheckBox*>(control);
      // 16711935 is 0xFF00FF written in decimal, the same see-through colour. Custom glyphs are
      // switched on, and Restore switches them off.
      EXPECT_EQ(item->TransparentColor(), 16711935);
      EXPECT_TRUE(item->UseCustomGlyphs());
      EXPECT_EQ(item->useChanges, 2);  // off, then on
      s->Restore();
      EXPECT_FALSE(item->UseCustomGlyphs());
    }
  }
}

// ---- tabs ------------------------------------------------------------------------------------------

TEST_F(ControlSkinnersTest, TabSetSkipsATabThatDoesNotFitAndDrawsALaterShorterOne) {
  auto* tabs = Place<TTabSet>(10, 10, 240, 24);
  tabs->Font()->SetSize(12);  // strokes wide enough to hold whole pixels of the caption colours
  for (const wchar_t* t : {L"Alpha", L"This caption is much too long for the tab set", L"Be"}) tabs->Tabs()->Add(t);
  // The third tab, the short "Be", is the selected one.
  tabs->SetTabIndex(2);
  Skin<TSkinTab31>(tabs);
  TBitmap measure;
  measure.SetSize(1, 1);
  measure.Canvas()->Font()->Assign(tabs->Font());
  // Each tab is expected to be its caption width plus 9, measured with the tab set's font on a
  // scratch canvas. If "Alpha" measures 40, w0 is 49 and the selected third tab starts at 5 + 49 =
  // 54.
  const int w0 = measure.Canvas()->TextWidth(L"Alpha") + 9, w2 = measure.Canvas()->TextWidth(L"Be") + 9;
  // The long middle tab must not fit in what is left after 10 pixels and the first tab, so it has
  // to be skipped while the shorter tab after it is still drawn.
  ASSERT_GT(measure.Canvas()->TextWidth(L"This caption is much too long for the tab set") + 9, 240 - 10 - w0);
  const TWindowShot shot = Shot(tabs);
  const COLORREF red = RGB(255, 0, 0);
  EXPECT_EQ(shot.Count(RECT{0, 0, 240, 24}, red), 0) << "the skin covers the tab set's own painting";
  EXPECT_EQ(shot.At(2, 2), Face());                             // the start margin
  EXPECT_EQ(shot.At(5 + 1, 1), SkinColor(testskin::pTabs, 1));  // the first tab
  EXPECT_EQ(shot.At(5 + w0 + 1, 1), SkinColor(testskin::pTabs, 2));  // the third, selected, right after
  EXPECT_EQ(shot.At(5 + w0 + w2 - 2, 1), SkinColor(testskin::pTabs, 2));
  EXPECT_EQ(shot.At(5 + w0 + w2 + 2, 1), Face());  // nothing after it
  // the captions: the selected tab's in the focused colour, the others' in the normal one
  const RECT first{5, 0, 5 + w0, 24}, third{5 + w0, 0, 5 + w0 + w2, 24};
  // At least 16 pixels of the right caption colour in each tab's area, and none of the other.
  EXPECT_GT(shot.Count(first, testskin::kTabText), 15);
  EXPECT_EQ(shot.Count(first, testskin::kTabTextFocused), 0);
  EXPECT_GT(shot.Count(third, testskin::kTabTextFocused), 15);
  EXPECT_EQ(shot.Count(third, testskin::kTabText), 0);
}

TEST_F(ControlSkinnersTest, ButtonTabsAreDrawnFromTheButtonFrames) {
  auto* pages = Place<TPageControl>(10, 10, 300, 160);
  pages->SetStyle(TTabStyle::tsButtons);
  AddSheets(pages, {L"One", L"Two"});
  pages->SetActivePageIndex(1);
  Skin<TSkinTabBtn>(pages);
  HWND h = pages->Handle();
  // The tab that has the focus, as reported by the tab control itself, is drawn pressed with frame
  // 2; the other tab uses frame 1. Each is read one pixel in and two pixels down from its item
  // rectangle's corner.
  const int focus = static_cast<int>(::SendMessageW(h, TCM_GETCURFOCUS, 0, 0));
  const TWindowShot shot = Shot(pages);
  for (int i = 0; i < 2; ++i) {
    RECT item;
    ASSERT_TRUE(::SendMessageW(h, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(shot.At(item.left + 1, item.top + 2), ButtonFrame(i == focus ? 2 : 1)) << i;
  }
}

TEST_F(ControlSkinnersTest, SideTabsAreComposedAlongAndTurnedIntoTheirStrip) {
  // Tabs on the left, then on the right; each pass uses a fresh page control, freed at its end.
  for (TTabPosition side : {TTabPosition::tpLeft, TTabPosition::tpRight}) {
    auto* pages = Place<TPageControl>(10, 10, 300, 200);
    pages->SetTabPosition(side);
    AddSheets(pages, {L"One", L"Two", L"Three"});
    pages->SetActivePageIndex(2);
    Skin<TSkinTab>(pages);
    HWND h = pages->Handle();
    const int focus = static_cast<int>(::SendMessageW(h, TCM_GETCURFOCUS, 0, 0));
    const TWindowShot shot = Shot(pages);
    RECT pane{0, 0, 300, 200};
    ::SendMessageW(h, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&pane));
    for (int i = 0; i < 3; ++i) {
      RECT item;
      ASSERT_TRUE(::SendMessageW(h, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&item)));
      if (side == TTabPosition::tpLeft)
        EXPECT_LT(item.right, pane.left);
      else
        EXPECT_GT(item.left, pane.right);
      // a corner of each tab, off its label, where the tab really is
      const COLORREF want = SkinColor(testskin::pTabs, i == focus ? 2 : 1);
      // Opposite corners of the item, inset 3 and 4, show the tab picture's cell: 2 for the
      // focused tab, 1 for the rest. The picture therefore fills the whole side item.
      EXPECT_EQ(shot.At(item.left + 3, item.top + 3), want) << static_cast<int>(side) << " tab " << i;
      EXPECT_EQ(shot.At(item.right - 4, item.bottom - 4), want) << static_cast<int>(side) << " tab " << i;
    }
    pages->Free();
  }
}

// Records the tab-item requests that reach a tab control window.
struct TItemProbe {
  // Window procedure set by Install. It finds its probe through the window property, counts ANSI
  // and wide item requests, and passes every message on with the CallWindowProc of the character
  // set it was installed with.
  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TItemProbe*>(::GetPropW(w, L"KivoItemProbe"));
    if (msg == TCM_GETITEMA) ++self->ansi;
    if (msg == TCM_GETITEMW) ++self->wide;
    return self->unicode ? ::CallWindowProcW(self->previous, w, msg, wp, lp)
                         : ::CallWindowProcA(self->previous, w, msg, wp, lp);
  }
  // The property is set before the procedure is swapped, so Proc finds its probe from the first
  // message on. Installing through SetWindowLongPtrA makes the window ANSI; the W call keeps it
  // Unicode.
  void Install(HWND w, bool wide) {
    unicode = wide;
    ::SetPropW(w, L"KivoItemProbe", this);
    previous = reinterpret_cast<WNDPROC>(unicode ? ::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc))
                                                 : ::SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
  // Puts the previous procedure back with the matching call, then removes the property. It must
  // run while the probe is alive, because Proc reads the probe through the property on every
  // message.
  void Remove(HWND w) {
    if (unicode)
      ::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    else
      ::SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    ::RemovePropW(w, L"KivoItemProbe");
  }
  // The character set Install used, so Proc and Remove use the matching calls.
  bool unicode = false;
  WNDPROC previous = nullptr;
  // Counts of TCM_GETITEMA and TCM_GETITEMW requests seen.
  int ansi = 0, wide = 0;
};

TEST_F(ControlSkinnersTest, TabItemsAreAskedInTheWindowsOwnCharacterSet) {
  for (bool unicode : {false, true}) {
    // A plain tab control window with two items, skinned through AttachWindow with no control,
    // once as an ANSI window and once as a Unicode one.
    HWND tabs = ::CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE, 10, 10, 300, 120, form->Handle(),
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(tabs);
    for (int i = 0; i < 2; ++i) {
      wchar_t text[] = L"Tab";
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = text;
      ::SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    // an ANSI subclass makes the window an ANSI one
    TItemProbe probe;
    probe.Install(tabs, unicode);
    // The window's character set is fixed before the skinner attaches, and TabUnicode must match
    // it.
    ASSERT_EQ(::IsWindowUnicode(tabs) != FALSE, unicode);
    auto* s = new TSkinTab(nullptr);
    s->AttachWindow(tabs, skin, &host, &host.canvas);
    EXPECT_EQ(s->TabUnicode, unicode ? 1 : 0);
    // Cleared so only the requests of one PaintFrame are counted: two in the window's own
    // character set, none in the other.
    probe.ansi = probe.wide = 0;
    s->PaintFrame(nullptr);
    // The skinner is freed before the probe comes off the window.
    s->Free();
    probe.Remove(tabs);
    EXPECT_EQ(probe.ansi, unicode ? 0 : 2) << unicode;
    EXPECT_EQ(probe.wide, unicode ? 2 : 0) << unicode;
    ::DestroyWindow(tabs);
  }
}

TEST_F(ControlSkinnersTest, AdvancedPageControlTakesTabPicturesAndGivesThemBack) {
  auto* pages = Place<TAdvPageControl>(10, 10, 300, 160);
  // Lime is the page control's own colour, so the skin's button face replacing it is visible.
  pages->SetColor(clLime);
  AddSheets(pages, {L"One"});
  auto* s = new TSkinAdvPage(pages);
  s->Kind = 4;
  s->AttachControl(&host, skin, true, &host.canvas);
  // The tab pictures are built 100 x 21 from the skin's tab cells. The middle pixel (50, 10) holds
  // cell 1 in the normal picture and cell 2 in the active one.
  ASSERT_EQ(pages->TabBackGround()->Width(), 100);
  ASSERT_EQ(pages->TabBackGround()->Height(), 21);
  EXPECT_EQ(PixelOf(*pages->TabBackGround(), 50, 10), SkinColor(testskin::pTabs, 1));
  EXPECT_EQ(PixelOf(*pages->TabBackGroundActive(), 50, 10), SkinColor(testskin::pTabs, 2));
  EXPECT_EQ(pages->Color(), skin->Color(scButtonFace));
  // Restore empties both pictures but leaves the colour the skin set.
  s->Restore();
  EXPECT_TRUE(pages->TabBackGround()->Empty());
  EXPECT_TRUE(pages->TabBackGroundActive()->Empty());
  EXPECT_EQ(pages->Color(), skin->Color(scButtonFace)) << "the tab pictures go, the skin's colour stays";
  s->Free();
}

// ---- date-time picker ------------------------------------------------------------------------------

TEST_F(ControlSkinnersTest, DateTimeArrowCoversTheDropDownButtonAndOpensTheCalendar) {
  auto* picker = Place<TDateTimePicker>(10, 10, 160, 24);
  auto* s = Skin<TSkinDateTime>(picker);
  ASSERT_TRUE(s->ArrowButton);
  HWND arrow = s->ArrowButton->Handle();
  HWND h = picker->Handle();
  EXPECT_EQ(::GetParent(arrow), h);
  EXPECT_TRUE(::IsWindowVisible(arrow));
  // WS_CLIPCHILDREN keeps the picker's own painting off the arrow child.
  EXPECT_TRUE(::GetWindowLongPtrW(h, GWL_STYLE) & WS_CLIPCHILDREN);
  const int cx = ::GetSystemMetrics(SM_CXHSCROLL);
  // The arrow is SM_CXHSCROLL wide and 24 - 4 = 20 high, at x 160 - cx - 4. If cx is 17, it starts
  // at 139.
  EXPECT_EQ(s->ArrowButton->Left(), 160 - cx - 4);
  EXPECT_EQ(s->ArrowButton->Width(), cx);
  EXPECT_EQ(s->ArrowButton->Height(), 20);
  // the arrow cell of the skin, stretched over the button
  TDataSkinObject* cells = skin->ComboxArrow.get();
  ASSERT_TRUE(cells && cells->HasPicture());
  // The skin's combo arrow picture is cut into max(1, Frame) cells. Cell 1, the idle look, is
  // copied onto a cx x 20 bitmap, and all cx * 20 of the arrow's pixels must match it.
  const RECT cell = SkinFrameRect(cells->Bitmap.get(), false, std::max(1, cells->Frame), 1);
  TBitmap expected;
  expected.SetPixelFormat(TPixelFormat::pf24bit);
  expected.SetSize(cx, 20);
  expected.Canvas()->CopyRect(RECT{0, 0, cx, 20}, cells->Bitmap->Canvas(), cell);
  const TWindowShot shot = Shot(s->ArrowButton);
  int same = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < cx; ++x) same += shot.At(x, y) == PixelOf(expected, x, y);
  EXPECT_EQ(same, cx * 20);
  // hovered: cell 4
  s->ArrowButton->Perform(CM_MOUSEENTER);
  EXPECT_EQ(s->ArrowButton->Hover, 1);
  const RECT hotCell = SkinFrameRect(cells->Bitmap.get(), false, std::max(1, cells->Frame), 4);
  expected.Canvas()->CopyRect(RECT{0, 0, cx, 20}, cells->Bitmap->Canvas(), hotCell);
  const TWindowShot hot = Shot(s->ArrowButton);
  same = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < cx; ++x) same += hot.At(x, y) == PixelOf(expected, x, y);
  EXPECT_EQ(same, cx * 20);
  s->ArrowButton->Perform(CM_MOUSELEAVE);
  EXPECT_EQ(s->ArrowButton->Hover, 0);
  // the frame round the picker
  const TWindowShot frame = Shot(picker);
  // The frame round the picker at mid height: the outer column in the skin's button shadow, the
  // next column white.
  EXPECT_EQ(frame.At(0, 12), Rgb(skin->Color(scButtonShadow)));
  EXPECT_EQ(frame.At(1, 12), RGB(255, 255, 255));

  HWND calendar = reinterpret_cast<HWND>(::SendMessageW(h, DTM_GETMONTHCAL, 0, 0));
  // The calendar must not be open yet. A full click in the arrow's middle must open it, with
  // messages pumped for up to 5000 ms while waiting.
  EXPECT_FALSE(calendar && ::IsWindowVisible(calendar));
  ::SendMessageW(arrow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx / 2, 8));
  ::SendMessageW(arrow, WM_LBUTTONUP, 0, MAKELPARAM(cx / 2, 8));
  ASSERT_TRUE(PumpUntil([&] {
    HWND c = reinterpret_cast<HWND>(::SendMessageW(h, DTM_GETMONTHCAL, 0, 0));
    return c && ::IsWindowVisible(c);
  }, 5000));
  // Closed both by DTM_CLOSEMONTHCAL and by an Escape posted to the calendar, then messages are
  // pumped for 100 ms so the close finishes before teardown.
  calendar = reinterpret_cast<HWND>(::SendMessageW(h, DTM_GETMONTHCAL, 0, 0));
  ::SendMessageW(h, DTM_CLOSEMONTHCAL, 0, 0);
  ::PostMessageW(calendar, WM_KEYDOWN, VK_ESCAPE, 0);
  PumpFor(100);
}

// ---- media player ----------------------------------------------------------------------------------

class MediaPlayerSkinTest : public ControlSkinnersTest {
 protected:
  // Every test starts with a 270 x 30 player skinned by TSkinMP, which lays a window of its own,
  // Overlay, over it. In the button masks, bit 0 is play, bit 1 pause and bit 2 stop.
  void SetUp() override {
    ControlSkinnersTest::SetUp();
    player = Place<TMediaPlayer>(10, 10, 270, 30);
    player->SetVisibleButtons(0x7);  // play, pause, stop
    player->SetEnabledButtons(0x5);  // play, stop
    player->SetColoredButtons(0x1);  // play
    s = Skin<TSkinMP>(player);
    ASSERT_TRUE(s->Overlay);
    overlay = s->Overlay->Handle();
    Settle(overlay);
  }
  TMediaPlayer* player = nullptr;
  TSkinMP* s = nullptr;
  HWND overlay = nullptr;
};

TEST_F(MediaPlayerSkinTest, OverlayCoversThePlayerWithFramesAndGlyphs) {
  // The overlay is a sibling of the player on the form, carries the skin's disable tag, and has
  // exactly the player's screen rectangle.
  EXPECT_EQ(::GetParent(overlay), form->Handle());
  EXPECT_EQ(s->Overlay->Tag(), skin->DisableTag());
  RECT a, b;
  ::GetWindowRect(overlay, &a);
  ::GetWindowRect(player->Handle(), &b);
  EXPECT_TRUE(::EqualRect(&a, &b));
  // above the player
  bool overlayFirst = false;
  // Siblings are walked from the top of the z-order; the overlay must be met before the player.
  for (HWND w = ::GetTopWindow(form->Handle()); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
    if (w == overlay) overlayFirst = true;
    if (w == player->Handle()) break;
  }
  EXPECT_TRUE(overlayFirst);
  const TWindowShot shot(overlay);
  EXPECT_EQ(s->Overlay->VisibleCount, 3);
  // Three visible buttons share 270 pixels, 90 each, so x 1, 91 and 181 read the frames of play,
  // pause and stop.
  EXPECT_EQ(s->Overlay->ButtonWidth, 90);
  EXPECT_EQ(shot.At(1, 1), ButtonFrame(1));    // play
  EXPECT_EQ(shot.At(91, 1), ButtonFrame(3));   // pause, disabled
  EXPECT_EQ(shot.At(181, 1), ButtonFrame(1));  // stop
  EXPECT_EQ(shot.Count(RECT{0, 0, 270, 30}, RGB(255, 0, 0)), 0);
  // the glyphs of the program's resources: coloured play, disabled pause, enabled stop
  EXPECT_GT(shot.Count(RECT{0, 0, 90, 30}, RGB(0, 150, 0)), 20);
  EXPECT_GT(shot.Count(RECT{90, 0, 180, 30}, RGB(150, 150, 150)), 20);
  EXPECT_GT(shot.Count(RECT{180, 0, 270, 30}, RGB(16, 16, 16)), 20);
  EXPECT_EQ(shot.Count(RECT{0, 0, 270, 30}, RGB(128, 128, 0)), 0) << "the glyphs' key colour is see-through";
  // nothing visible: a plain face
  player->SetVisibleButtons(0);
  s->Overlay->Invalidate();
  Settle(overlay);
  EXPECT_EQ(TWindowShot(overlay).Count(RECT{0, 0, 270, 30}, Face()), 270 * 30);
}

TEST_F(MediaPlayerSkinTest, HitTestGivesABorderToTheLeftButton) {
  // x 90 and 180 lie on the borders and go to the left button; 0 and 270 still count as inside,
  // and 271 is past the end and gives 9. HitTest also leaves its answer in HitIndex.
  const struct {
    int x, button;
  } cases[] = {{0, 0}, {89, 0}, {90, 0}, {91, 1}, {180, 1}, {181, 2}, {270, 2}, {271, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(s->Overlay->HitTest(c.x), c.button) << c.x;
    EXPECT_EQ(s->Overlay->HitIndex, c.button) << c.x;
  }
}

TEST_F(MediaPlayerSkinTest, PressOverOneButtonAndReleaseOverAnotherSendsOnlyTheButtonDown) {
  ::SendMessageW(overlay, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 5));
  Settle(overlay);
  EXPECT_EQ(s->Overlay->PressedIndex, 0);
  EXPECT_EQ(TWindowShot(overlay).At(1, 1), ButtonFrame(2));
  ::SendMessageW(overlay, WM_LBUTTONUP, 0, MAKELPARAM(200, 5));
  Settle(overlay);
  ASSERT_EQ(player->Seen.size(), 1u);
  EXPECT_EQ(player->Seen[0], std::make_pair(static_cast<UINT>(WM_LBUTTONDOWN), 0));
  EXPECT_TRUE(player->Clicks.empty());
  EXPECT_EQ(TWindowShot(overlay).At(1, 1), ButtonFrame(1));
  // press and release over stop: the player gets both and clicks stop
  player->Seen.clear();
  ::SendMessageW(overlay, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 5));
  ::SendMessageW(overlay, WM_LBUTTONUP, 0, MAKELPARAM(230, 5));
  // Press at 200 and release at 230 both fall within stop (181 to 270). The player sees down and
  // up for button 2, clicks it once, and the overlay no longer holds the capture.
  ASSERT_EQ(player->Seen.size(), 2u);
  EXPECT_EQ(player->Seen[1], std::make_pair(static_cast<UINT>(WM_LBUTTONUP), 2));
  EXPECT_EQ(player->Clicks, std::vector<int>{2});
  EXPECT_NE(::GetCapture(), overlay);
}

TEST_F(MediaPlayerSkinTest, OverlayFollowsThePlayersVisibilityAndBounds) {
  // The overlay shows and hides with the player, and takes the player's new bounds after a settle.
  player->SetVisible(false);
  Settle(form->Handle());
  EXPECT_FALSE(::IsWindowVisible(overlay));
  player->SetVisible(true);
  Settle(form->Handle());
  EXPECT_TRUE(::IsWindowVisible(overlay));
  player->SetBounds(30, 80, 180, 26);
  Settle(form->Handle());
  EXPECT_EQ(s->Overlay->Left(), 30);
  EXPECT_EQ(s->Overlay->Top(), 80);
  EXPECT_EQ(s->Overlay->Width(), 180);
  EXPECT_EQ(s->Overlay->Height(), 26);
  // switched off: the overlay goes
  s->Restore();
  EXPECT_EQ(s->Overlay, nullptr);
  EXPECT_FALSE(::IsWindow(overlay));
}

// ---- the dispatch ----------------------------------------------------------------------------------

TEST(SkinnerCreatorsTest, EveryKindOfTheDispatchHasACreator) {
  RegisterControlSkinners();
  // After registration, every kind strictly between None and Count must have a creator.
  for (int k = static_cast<int>(TSkinnerKind::None) + 1; k < static_cast<int>(TSkinnerKind::Count); ++k)
    EXPECT_NE(FindSkinnerCreator(static_cast<TSkinnerKind>(k)), nullptr) << SkinnerKindName(static_cast<TSkinnerKind>(k));
}

// One table: every kind the dispatch can choose, for a control of that kind, makes a skinner of
// the kind's class through its registered creator.
TEST_F(ControlSkinnersTest, EveryKindMakesASkinnerOfItsClass) {
  RegisterControlSkinners();
  struct TCase {
    TSkinnerKind kind;
    std::function<TControl*()> make;
    int mode;
  };
  // Shared by the Tab, TabBtn and TabSheet rows. For TabSheet the first sheet is the control, and
  // its page control is what gets freed.
  auto pages = [&] {
    auto* p = Place<TPageControl>(10, 10, 200, 120);
    AddSheets(p, {L"Page"});
    return p;
  };
  const TCase table[] = {
      {TSkinnerKind::Button, [&] { return Place<TButton>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::BitButton, [&] { return Place<TBitBtn>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::MenuButton, [&] { return Place<TRzMenuButton>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::SpeedButton, [&] { return Place<TSpeedButton>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::CheckBox, [&] { return Place<TCheckBox>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::RadioButton, [&] { return Place<TRadioButton>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::ObjImage, [&] { return Place<TRzCheckBox>(10, 10, 80, 24); }, kObjImageCheck},
      {TSkinnerKind::Tab, pages, 0},
      {TSkinnerKind::TabBtn, pages, 0},
      {TSkinnerKind::Tab31, [&] { return Place<TTabSet>(10, 10, 200, 24); }, 0},
      {TSkinnerKind::TabSheet, [&] { return pages()->Pages(0); }, 0},
      {TSkinnerKind::AdvPage, [&] { return Place<TAdvPageControl>(10, 10, 200, 120); }, kAdvPageMode},
      {TSkinnerKind::Edit, [&] { return Place<TEdit>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::ComBox, [&] { return Place<TComboBox>(10, 10, 80, 24); }, 0},
      {TSkinnerKind::DateTime, [&] { return Place<TDateTimePicker>(10, 10, 150, 24); }, 0},
      {TSkinnerKind::UpDown, [&] { return Place<TUpDown>(10, 10, 17, 30); }, 0},
      {TSkinnerKind::TrackBar, [&] { return Place<TTrackBar>(10, 10, 150, 30); }, 0},
      {TSkinnerKind::Progress, [&] { return Place<TProgressBar>(10, 10, 150, 16); }, 0},
      {TSkinnerKind::Box, [&] { return Place<TPanel>(10, 10, 150, 60); }, 0},
      {TSkinnerKind::BoxH, [&] { return Place<TPanel>(10, 10, 150, 60); }, 0},
      {TSkinnerKind::GroupBox, [&] { return Place<TGroupBox>(10, 10, 150, 60); }, 0},
      {TSkinnerKind::MediaPlayer, [&] { return Place<TMediaPlayer>(10, 10, 270, 30); }, 0},
      {TSkinnerKind::Scrollbar, [&] { return Place<TMemo>(10, 10, 150, 60); }, 0},
      {TSkinnerKind::ScControl, [&] { return Place<TScrollBar>(10, 10, 150, 17); }, 0},
      {TSkinnerKind::ListView, [&] { return Place<TListView>(10, 10, 150, 60); }, 0},
      {TSkinnerKind::Sizer, [&] { return Place<TPanel>(10, 10, 150, 60); }, 0},
  };
  // Marks the kinds the table lists. The final loop fails for any kind from 1 up to Count without
  // a row, so each new kind needs a row here.
  std::vector<bool> covered(static_cast<std::size_t>(TSkinnerKind::Count), false);
  for (const TCase& c : table) {
    covered[static_cast<std::size_t>(c.kind)] = true;
    TSkinnerCreator create = FindSkinnerCreator(c.kind);
    ASSERT_NE(create, nullptr) << SkinnerKindName(c.kind);
    TControl* control = c.make();
    // Filled per row: the kind, the skin, the host canvas, the control with its window handle
    // (null for a control without a window), the control as owner, and the row's mode.
    TSkinnerRequest r;
    r.Kind = c.kind;
    r.SkinData = skin;
    r.Canvas = &host.canvas;
    r.Control = control;
    auto* wc = dynamic_cast<TWinControl*>(control);
    r.Handle = wc ? wc->Handle() : nullptr;
    r.Owner = control;
    r.Mode = c.mode;
    TSkinControl* made = create(r);
    ASSERT_NE(made, nullptr) << SkinnerKindName(c.kind);
    // The skinner's class name must be the kind's name, and the control must own it.
    EXPECT_EQ(made->ClassName(), SkinnerKindName(c.kind));
    EXPECT_EQ(made->Owner(), control) << SkinnerKindName(c.kind);
    Settle(form->Handle());
    TControl* top = control;
    while (top->Parent() && top->Parent() != form) top = top->Parent();
    top->Free();  // takes its skinner with it
    Settle(form->Handle());
  }
  for (int k = 1; k < static_cast<int>(TSkinnerKind::Count); ++k)
    EXPECT_TRUE(covered[static_cast<std::size_t>(k)]) << SkinnerKindName(static_cast<TSkinnerKind>(k));
}

// A form holding one of each control these skinners are for.
struct TGlyphControlsForm {
  // Places each control with the form as owner and parent at a fixed spot, giving glyph strips,
  // captions, sheets and tabs so the skinners have something to draw.
  explicit TGlyphControlsForm(TForm* f) : form(f) {
    auto place = [&](auto* c, int x, int y, int w, int h) {
      c->SetBounds(x, y, w, h);
      c->SetParent(form);
      return c;
    };
    bit = place(new TBitBtn(form), 10, 10, 80, 26);
    MakeGlyphStrip(bit->Glyph(), 1);
    bit->SetCaption(L"Bit");
    png = place(new TPngBitBtn(form), 100, 10, 80, 26);
    MakeGlyphStrip(png->PngImage(), 1);
    menu = place(new TRzMenuButton(form), 190, 10, 90, 26);
    menu->SetCaption(L"Menu");
    speed = place(new TSpeedButton(form), 290, 10, 60, 26);
    speed->SetCaption(L"Speed");
    pngSpeed = place(new TPngSpeedbutton(form), 360, 10, 60, 26);
    check = place(new TRzCheckBox(form), 10, 45, 100, 20);
    radio = place(new TRzRadioButton(form), 120, 45, 100, 20);
    cxCheck = place(new TcxCheckBox(form), 230, 45, 100, 20);
    buttonTabs = place(new TPageControl(form), 10, 75, 200, 100);
    buttonTabs->SetStyle(TTabStyle::tsButtons);
    // Sheets are owned by the form and joined to their page control through SetPageControl.
    auto* sheet = new TTabSheet(form);
    sheet->SetCaption(L"Page");
    sheet->SetPageControl(buttonTabs);
    tabSet = place(new TTabSet(form), 220, 75, 200, 24);
    tabSet->Tabs()->Add(L"One");
    tabSet->Tabs()->Add(L"Two");
    tabSet->SetTabIndex(0);
    advPages = place(new TAdvPageControl(form), 220, 105, 200, 90);
    auto* advSheet = new TTabSheet(form);
    advSheet->SetCaption(L"Adv");
    advSheet->SetPageControl(advPages);
    picker = place(new TDateTimePicker(form), 10, 200, 150, 24);
    player = place(new TMediaPlayer(form), 170, 200, 270, 30);
    // The status bar gets no bounds; its three panels get the texts "panel 0" to "panel 2".
    status = new TStatusBar(form);
    status->SetParent(form);
    for (int i = 0; i < 3; ++i) status->Panels()->Add()->SetText(L"panel " + IntToStr(i));
  }
  // Raw pointers to controls the form owns, valid only while the form lives.
  TForm* form;
  TBitBtn* bit;
  TPngBitBtn* png;
  TRzMenuButton* menu;
  TSpeedButton* speed;
  TPngSpeedbutton* pngSpeed;
  TRzCheckBox* check;
  TRzRadioButton* radio;
  TcxCheckBox* cxCheck;
  TPageControl* buttonTabs;
  TTabSet* tabSet;
  TAdvPageControl* advPages;
  TDateTimePicker* picker;
  TMediaPlayer* player;
  TStatusBar* status;
};

class SkinnedGlyphControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no skin manager, the skinners registered and the test skin loaded.
    // Each Skin3rd line maps a control class to a skinner name as "class=name".
    FreeSkinManager();
    RegisterControlSkinners();
    data = new TSkinData(nullptr);
    data->SetSkinFile(TestFile(L"kivotest.skn"));
    ASSERT_FALSE(data->NoSkin);
    data->Skin3rd()->Add(L"TBitBtn=bitbtn");
    data->Skin3rd()->Add(L"TDateTimePicker=datetimepicker");
    data->Skin3rd()->Add(L"TAdvPageControl=advpagecontrol");
    // status bars are the application's to skin
    data->OnSkinControl = [](TObject*, TSkinData*, TWinControl*, TControl* control, const std::wstring& cls,
                             TSkinControl*& skinned) {
      // The class name arrives upper-cased, as the comparison shows. This hook is where the status
      // bar gets its TSkinStatusBar.
      if (cls == L"TSTATUSBAR") skinned = new TSkinStatusBar(control);
    };
    // The cursor is parked so no control starts out in its hover look.
    ParkCursor();
  }
  void TearDown() override {
    // The form goes first, then the skin manager, the skin data and the application.
    if (form) form->Free();
    FreeSkinManager();
    data->Free();
    DoneApplication();
  }
  // Null while there is no skin manager, or while the form is not in its list.
  TSkinnedForm* SkinOf() const { return SkinManager() ? SkinManager()->FindWindow(form->Handle()) : nullptr; }
  // Makes the form with its controls and shows it skinned.
  TGlyphControlsForm ShowSkinned() {
    // The controls are placed before the skin is switched on and the form shown. The wait for
    // kFormSkinned allows 10 seconds.
    form = Create<TForm>(Application());
    form->SetBounds(60, 60, 480, 330);
    TGlyphControlsForm controls(form);
    data->SetActive(true);
    form->Show();
    EXPECT_TRUE(PumpUntil([&] { return SkinOf() && SkinOf()->State == kFormSkinned; }, 10000));
    Settle(form->Handle());
    return controls;
  }
  // The skinner made for the control (a speed button's lists no control: it is found among the
  // button's own components).
  TSkinControl* SkinnerOf(TControl* c) const {
    if (TSkinControl* s = SkinOf() ? SkinOf()->FindSkinnerOf(c) : nullptr) return s;
    for (TComponent* owned : c->ComponentList())
      if (auto* s = dynamic_cast<TSkinSpeedButton*>(owned)) return s;
    return nullptr;
  }

  TSkinData* data = nullptr;
  TForm* form = nullptr;
};

TEST_F(SkinnedGlyphControlsTest, EachControlGetsTheSkinnerOfItsKind) {
  // Each control must get the skinner class its row names; the row's lambda checks the kind or
  // graphic property where these matter.
  TGlyphControlsForm f = ShowSkinned();
  ASSERT_TRUE(SkinOf());
  struct TCase {
    TControl* control;
    const wchar_t* skinner;
    std::function<void(TSkinControl*)> more;
  };
  const TCase table[] = {
      {f.bit, L"TSkinBitButton", [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinBitButton*>(s)->GraphicProperty, L""); }},
      {f.png, L"TSkinBitButton",
       [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinBitButton*>(s)->GraphicProperty, L"PngImage"); }},
      {f.menu, L"TSkinMenuButton", nullptr},
      {f.speed, L"TSkinSpeedButton",
       [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinSpeedButton*>(s)->GraphicProperty, L""); }},
      {f.pngSpeed, L"TSkinSpeedButton",
       [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinSpeedButton*>(s)->GraphicProperty, L"PngImage"); }},
      {f.check, L"TSkinObjImage", [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinObjImage*>(s)->Kind, 1); }},
      {f.radio, L"TSkinObjImage", [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinObjImage*>(s)->Kind, 2); }},
      {f.cxCheck, L"TSkinObjImage", [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinObjImage*>(s)->Kind, 3); }},
      {f.buttonTabs, L"TSkinTabBtn", nullptr},
      {f.tabSet, L"TSkinTab31", nullptr},
      {f.advPages, L"TSkinAdvPage", [](TSkinControl* s) { EXPECT_EQ(static_cast<TSkinAdvPage*>(s)->Kind, 4); }},
      {f.picker, L"TSkinDateTime", [](TSkinControl* s) { EXPECT_NE(static_cast<TSkinDateTime*>(s)->ArrowButton, nullptr); }},
      {f.player, L"TSkinMP", [](TSkinControl* s) { EXPECT_NE(static_cast<TSkinMP*>(s)->Overlay, nullptr); }},
      {f.status, L"TSkinStatusBar", nullptr},
  };
  for (const TCase& c : table) {
    TSkinControl* s = SkinnerOf(c.control);
    ASSERT_NE(s, nullptr) << c.control->ClassName();
    EXPECT_EQ(s->ClassName(), c.skinner) << c.control->ClassName();
    if (c.more) c.more(s);
  }
  // the media player's overlay carries the disable tag: the dispatch leaves it alone
  auto* mp = static_cast<TSkinMP*>(SkinnerOf(f.player));
  EXPECT_EQ(SkinnerOf(mp->Overlay), nullptr);
  // Frame 1 of the button picture at the bit button's corner shows that the skin is drawn.
  EXPECT_EQ(TWindowShot(f.bit->Handle()).At(1, 1), SkinColor(testskin::pButtons, 1));
  // switching the skin off gives every control back
  data->SetActive(false);
  // Once the manager drops the form, every control must be back to its own drawing: no skinned
  // answer, no custom glyphs and empty tab pictures.
  ASSERT_TRUE(PumpUntil([&] { return SkinOf() == nullptr; }, 10000));
  EXPECT_EQ(f.speed->Perform(kSkinMsgIsSkinned), 0);
  EXPECT_EQ(::SendMessageW(f.bit->Handle(), kSkinMsgIsSkinned, 0, 0), 0);
  EXPECT_FALSE(f.check->UseCustomGlyphs());
  EXPECT_TRUE(f.advPages->TabBackGround()->Empty());
}

TEST_F(SkinnedGlyphControlsTest, StatusBarPanelsEdgesAndGrip) {
  TGlyphControlsForm f = ShowSkinned();
  TStatusBar* bar = f.status;
  // Panel widths 80, 80 and 40. The first keeps its default bevel and is drawn lowered (cell 1),
  // the second has none (cell 3), the third is raised (cell 2).
  bar->Panels()->Items(0)->SetWidth(80);
  bar->Panels()->Items(1)->SetWidth(80);
  bar->Panels()->Items(1)->SetBevel(TStatusPanelBevel::pbNone);
  bar->Panels()->Items(2)->SetWidth(40);  // narrower than what is left
  bar->Panels()->Items(2)->SetBevel(TStatusPanelBevel::pbRaised);
  bar->Invalidate();
  Settle(bar->Handle());
  ASSERT_TRUE(::GetWindowLongPtrW(bar->Handle(), GWL_STYLE) & SBARS_SIZEGRIP);
  RECT r;
  ::GetWindowRect(bar->Handle(), &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const TWindowShot shot(bar->Handle());
  RECT p[3];
  // Panel rectangles come from the bar itself; row y lies one pixel below their top.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(::SendMessageW(bar->Handle(), SB_GETRECT, i, reinterpret_cast<LPARAM>(&p[i])));
  const int y = p[0].top + 1;
  EXPECT_EQ(shot.At(p[0].left + 1, y), SkinColor(testskin::pStatusBar, 1));  // lowered
  EXPECT_EQ(shot.At(p[1].left + 1, y), SkinColor(testskin::pStatusBar, 3));  // no bevel: the flat cell
  EXPECT_EQ(shot.At(p[2].left + 1, y), SkinColor(testskin::pStatusBar, 2));  // raised
  // the last panel reaches the bar's right side, under the grip
  EXPECT_EQ(shot.At(w - 1, y), SkinColor(testskin::pStatusBar, 2));
  // the grip: cell 5 of the extra images in the lower right corner
  const int g = data->ExtraImages->Bitmap->Width() / 5;
  // g is the width of one of the five extra-image cells. The point half a cell in from the lower
  // right corner holds cell 5, and just left of the grip the raised last panel shows.
  EXPECT_EQ(shot.At(w - 1 - g / 2, h - 1 - g / 2), SkinColor(testskin::pExtra, 5));
  EXPECT_EQ(shot.At(w - 1 - g - 2, h - 3), SkinColor(testskin::pStatusBar, 2));

  // an owner's drawing event gets each panel's rectangle inside its edge
  std::vector<std::pair<int, RECT>> drawn;
  // Drawn rectangles are the panel rectangles moved in 2 pixels on every side: a panel at {0, 2,
  // 80, 22} is drawn at {2, 4, 78, 20}. A repaint may raise the event more than once, so only the
  // first three calls are checked, in panel order.
  bar->OnDrawPanel = [&](TStatusBar*, TStatusPanel* panel, const RECT& rect) { drawn.emplace_back(panel->Index(), rect); };
  bar->Invalidate();
  Settle(bar->Handle());
  ASSERT_GE(drawn.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    RECT want = p[i];
    ::InflateRect(&want, -2, -2);
    EXPECT_EQ(drawn[static_cast<std::size_t>(i)].first, i);
    EXPECT_TRUE(::EqualRect(&drawn[static_cast<std::size_t>(i)].second, &want)) << i;
  }
  // The handler captures drawn by reference, so it is cleared before the simple-mode paint.
  bar->OnDrawPanel = nullptr;

  // simple mode with an empty text: the lowered edge over the whole bar
  bar->SetSimplePanel(true);
  // With an empty simple text, the lowered cell covers the left edge, the middle and the place
  // where the raised panel was.
  bar->SetSimpleText(L"");
  bar->Invalidate();
  Settle(bar->Handle());
  const TWindowShot simple(bar->Handle());
  EXPECT_EQ(simple.At(1, h / 2), SkinColor(testskin::pStatusBar, 1));
  EXPECT_EQ(simple.At(w / 2, 1), SkinColor(testskin::pStatusBar, 1));
  EXPECT_EQ(simple.At(p[2].left + 1, 1), SkinColor(testskin::pStatusBar, 1));
}

TEST_F(SkinnedGlyphControlsTest, OpeningAndClosingTheSkinnedFormLeavesNothingBehind) {
  // One cycle shows the skinned form and checks the two skinners that make windows of their own.
  // It then frees the form and waits up to 10 seconds until the manager no longer knows its
  // window.
  auto cycle = [&] {
    {
      // The control pointers leave scope before the form that owns them is freed.
      TGlyphControlsForm f = ShowSkinned();
      ASSERT_NE(SkinnerOf(f.player), nullptr);
      ASSERT_NE(SkinnerOf(f.picker), nullptr);
    }
    // The handle is kept to look the closed window up in the manager after the form is gone.
    HWND closed = form->Handle();
    form->Free();
    form = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return !SkinManager() || !SkinManager()->FindWindow(closed); }, 10000));
    PumpFor(50);
  };
  cycle();  // caches and first-use objects
  // Counts taken after the warm-up cycle. Two more cycles must leave both the GDI high-water mark
  // and the kernel handle count where they were.
  const int gdi0 = GdiHighWater(), handles0 = CountKernelHandles();
  cycle();
  cycle();
  const int gdi1 = GdiHighWater(), handles1 = CountKernelHandles();
  EXPECT_EQ(gdi1, gdi0);
  EXPECT_EQ(handles1, handles0);
}

}  // namespace
}  // namespace kivo
