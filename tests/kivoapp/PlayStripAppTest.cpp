// The play-control strips of KivoApp's source windows end to end: where each strip lies, what its
// glyph buttons show on the display (read from the X window of the strip's top-level window and
// compared with the program's own bitmaps), when the strip shows while its source plays, and what
// its buttons do. The tests move the real cursor: they run alone.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "AviWriter.h"
#include "KivoAppFixture.h"
#include "PatternFrame.h"
#include "TestDevices.h"

using namespace kivo;
using namespace kivo::test;
using namespace kivo::testdev;

namespace {

constexpr int kStripHeight = 26;
constexpr std::uint32_t kStripColour = 0x2B2B2B;
constexpr std::uint32_t kKey = 0xFF00FF;  // see-through in the glyph bitmaps

// A glyph button of a strip: its place on the strip (x, width) and the program's bitmap it shows.
struct TStripButton {
  const char* Name;
  int X, Width;
  const wchar_t* Glyph;
};
const TStripButton kPlay{"play", 1, 24, L"KV_PLAY"}, kStop{"stop", 27, 24, L"KV_STOP"},
    kNext{"next", 53, 32, L"KV_NEXT"}, kPrev{"previous", 87, 32, L"KV_PREV"},
    kFullScreen{"full screen", 121, 24, L"KV_FULLSCREEN"};

// A bitmap of KivoApp.exe's resources, top-down, 0xRRGGBB; empty when missing.
TXImage ProgramBitmap(const std::wstring& exe, const std::wstring& name) {
  TXImage image;
  TModuleOwner module(::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return image;
  TBitmapOwner bitmap(
      static_cast<HBITMAP>(::LoadImageW(module.Get(), name.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  BITMAP info{};
  if (!bitmap || !::GetObjectW(bitmap.Get(), sizeof(info), &info)) return image;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = info.bmWidth;
  bi.bmiHeader.biHeight = -info.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(std::size_t(info.bmWidth) * info.bmHeight);
  TWindowDC dc(nullptr);
  if (::GetDIBits(dc.Get(), bitmap.Get(), 0, info.bmHeight, pixels.data(), &bi, DIB_RGB_COLORS) != info.bmHeight)
    return image;
  image.Width = info.bmWidth;
  image.Height = info.bmHeight;
  for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
  image.Pixels = std::move(pixels);
  return image;
}

bool Close(std::uint32_t a, std::uint32_t b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int((a >> (8 * i)) & 0xFF) - int((b >> (8 * i)) & 0xFF)) > 8) return false;
  return true;
}

RECT WindowRect(HWND w) {
  RECT r{};
  ::GetWindowRect(w, &r);
  return r;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " x " +
         std::to_string(r.bottom - r.top);
}

// Where a strip lies against its window: empty when at the window's bottom edge, full width, its
// own height, inside a window that has an area.
std::string StripPlacement(HWND strip) {
  if (!strip) return "no strip";
  HWND window = ::GetParent(strip);
  RECT client{};
  ::GetClientRect(window, &client);
  ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const RECT r = WindowRect(strip);
  if (client.right <= client.left || client.bottom <= client.top) return "the window is " + Describe(client);
  if (r.left != client.left || r.right != client.right || r.bottom != client.bottom ||
      r.bottom - r.top != kStripHeight)
    return "the strip lies at " + Describe(r) + " in the window at " + Describe(client);
  return "";
}

// Cursor positions that keep clear of every window of the test.
void ParkCursor() { ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 2, ::GetSystemMetrics(SM_CYSCREEN) - 2); }
POINT StripPoint(HWND strip, int x) {
  const RECT r = WindowRect(strip);
  return {r.left + x, r.top + kStripHeight / 2};
}

class PlayStripApp : public TKivoAppTest {
 protected:
  void Start(const std::string& activeSource) {
    ParkCursor();
    ASSERT_TRUE(folder_.Write(L"KivoApp.ini", "[System]\r\nActiveSource=" + activeSource + "\r\nCaptureSource=" +
                                                  activeSource + "\r\nCaptureActive=1\r\n"));
    ASSERT_NO_FATAL_FAILURE(Launch());
  }
  // The strip of a source window (the window of a class below the main window or, in full screen,
  // below the full-screen form).
  HWND Strip(const std::wstring& windowCls, HWND top = nullptr) {
    return ChildOf(top ? top : main_, L"TPanel", L"", windowCls);
  }
  // Waits (bounded) until the strip shows at its window's bottom edge; the finding (empty when so).
  std::string WaitPlaced(const std::wstring& windowCls, HWND top = nullptr) {
    std::string finding = "not looked at";
    WaitUntil(
        [&] {
          HWND strip = Strip(windowCls, top);
          finding = !strip ? "no strip" : !::IsWindowVisible(strip) ? "the strip is hidden" : StripPlacement(strip);
          return finding.empty();
        },
        10000);
    return finding;
  }
  // What the buttons of a strip show on the display against the program's bitmaps `<glyph><look>`:
  // each bitmap's see-through pixels show the strip's grey, the others the bitmap's colour. Empty
  // when every button shows its bitmap.
  std::string GlyphsShown(HWND strip, const std::vector<TStripButton>& buttons, const std::wstring& look = L"") {
    HWND top = ::GetAncestor(strip, GA_ROOT);
    const TShot shot = ShotOf(top);
    if (shot.Image.Empty()) return shot.Why;
    const RECT topRect = WindowRect(top), stripRect = WindowRect(strip);
    std::string finding;
    for (const TStripButton& b : buttons) {
      const TXImage glyph = ProgramBitmap(folder_.Exe(), b.Glyph + look);
      if (glyph.Empty() || glyph.Width != b.Width) {
        finding += std::string(b.Name) + ": no bitmap of its width in the program; ";
        continue;
      }
      const int x0 = stripRect.left - topRect.left + b.X, y0 = stripRect.top - topRect.top + 1;
      int wrong = 0, marks = 0;
      std::string first;
      for (int y = 0; y < glyph.Height; ++y)
        for (int x = 0; x < glyph.Width; ++x) {
          const int sx = x0 + x, sy = y0 + y;
          if (sx < 0 || sy < 0 || sx >= shot.Image.Width || sy >= shot.Image.Height) {
            ++wrong;
            continue;
          }
          const std::uint32_t want = glyph.At(x, y) == kKey ? kStripColour : glyph.At(x, y);
          if (glyph.At(x, y) != kKey) ++marks;
          const std::uint32_t seen = shot.Image.At(sx, sy);
          if (!Close(seen, want)) {
            if (wrong++ == 0)
              first = " (first at " + std::to_string(x) + "," + std::to_string(y) + ": " + PixelHex(seen) + " for " +
                      PixelHex(want) + ")";
          }
        }
      if (marks == 0) finding += std::string(b.Name) + ": its bitmap is empty; ";
      if (wrong) finding += std::string(b.Name) + ": " + std::to_string(wrong) + " pixels differ" + first + "; ";
    }
    return finding;
  }
  std::string WaitGlyphs(HWND strip, const std::vector<TStripButton>& buttons, const std::wstring& look = L"") {
    std::string finding = "not looked at";
    WaitUntil([&] { return (finding = GlyphsShown(strip, buttons, look)).empty(); }, 10000);
    return finding;
  }
  // A strip's button clicked as a user does, with the cursor over it.
  void ClickButton(HWND strip, const TStripButton& b) {
    const POINT p = StripPoint(strip, b.X + b.Width / 2);
    ::SetCursorPos(p.x, p.y);
    TKivoAppRun::ClickAt(strip, b.X + b.Width / 2, kStripHeight / 2);
  }
};

// One source window stopped: its strip and the buttons it shows.
struct TStoppedCase {
  const char* Source;
  const wchar_t* WindowClass;
  std::vector<TStripButton> Buttons;
};
void PrintTo(const TStoppedCase& c, std::ostream* os) { *os << c.Source; }

class StoppedStrip : public PlayStripApp, public ::testing::WithParamInterface<TStoppedCase> {};

}  // namespace

// A window that does not play shows its strip at its bottom edge, full width, each button with its
// glyph, and the glyph's hot look under the cursor.
TEST_P(StoppedStrip, ShowsAtTheWindowsBottomEdgeWithItsGlyphs) {
  const TStoppedCase& c = GetParam();
  Start(c.Source);
  if (HasFatalFailure()) return;
  EXPECT_EQ(WaitPlaced(c.WindowClass), "");
  HWND strip = Strip(c.WindowClass);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(WaitGlyphs(strip, c.Buttons), "");
  const TStripButton& hot = c.Buttons.front();
  const POINT p = StripPoint(strip, hot.X + hot.Width / 2);
  ::SetCursorPos(p.x, p.y);
  EXPECT_EQ(WaitGlyphs(strip, {hot}, L"_HOT"), "") << "under the cursor";
  ParkCursor();
  EXPECT_EQ(WaitGlyphs(strip, {hot}), "") << "after the cursor left";
}

INSTANTIATE_TEST_SUITE_P(EverySource, StoppedStrip,
                         ::testing::Values(TStoppedCase{"Camera", L"TCameraWindow", {kPlay, kStop, kFullScreen}},
                                           TStoppedCase{"Movie", L"TMovieWindow", {kPlay, kStop, kNext, kPrev, kFullScreen}},
                                           TStoppedCase{"Album", L"TAlbumWindow", {kPlay, kNext, kPrev, kFullScreen}},
                                           TStoppedCase{"Snag", L"TSnagWindow", {kPlay}}),
                         [](const ::testing::TestParamInfo<TStoppedCase>& i) { return std::string(i.param.Source); });

namespace {

// The looks of a strip glyph as the artwork draws them: the mark in light grey on the see-through
// key (plain); a lighter pad with the mark in white (hot); a darker pad with the mark in light grey
// one pixel down and to the right (pressed). The pads leave the corners see-through.
constexpr std::uint32_t kMarkColour = 0xDCDCDC, kHotMark = 0xFFFFFF, kHotPad = 0x555555, kDownPad = 0x121212;

// What a mark is: the shape a user reads it as.
enum class TMark {
  PointsRight,         // play: a triangle pointing right
  Square,              // stop
  TwoBars,             // pause: two upright bars side by side
  PointsRightAtABar,   // next: a triangle pointing right at an upright bar on its right
  PointsLeftAtABar,    // previous: a triangle pointing left at an upright bar on its left
  FourCorners,         // full screen: four corner brackets round an empty middle
};

struct TMarkPixels {
  std::set<std::pair<int, int>> Pixels;  // (x, y)
  int Left = 1 << 20, Top = 1 << 20, Right = -1, Bottom = -1;  // inclusive bounds
  void Add(int x, int y) {
    Pixels.insert({x, y});
    Left = std::min(Left, x);
    Top = std::min(Top, y);
    Right = std::max(Right, x);
    Bottom = std::max(Bottom, y);
  }
  bool Has(int x, int y) const { return Pixels.count({x, y}) != 0; }
  int Column(int x) const {
    int n = 0;
    for (int y = Top; y <= Bottom; ++y) n += Has(x, y);
    return n;
  }
};

// Empty when the mark has the shape of `kind`; else what differs.
std::string ShapeFinding(const TMarkPixels& m, TMark kind) {
  if (m.Pixels.empty()) return "no mark";
  const int height = m.Bottom - m.Top + 1, width = m.Right - m.Left + 1;
  if (height < 10) return "a mark only " + std::to_string(height) + " pixels high";
  std::vector<int> h;
  for (int x = m.Left; x <= m.Right; ++x) h.push_back(m.Column(x));
  const int n = int(h.size()), full = *std::max_element(h.begin(), h.end());
  auto falls = [&](int from, int to) {  // never rises from column `from` to column `to`
    for (int i = from; i < to; ++i)
      if (h[i + 1] > h[i]) return false;
    return true;
  };
  auto rises = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (h[i + 1] < h[i]) return false;
    return true;
  };
  const int apex = int(std::min_element(h.begin(), h.end()) - h.begin());
  std::string columns;
  for (int v : h) columns += std::to_string(v) + " ";
  const std::string seen = " (column heights " + columns + ")";
  switch (kind) {
    case TMark::PointsRight:
      if (h.front() >= full - 1 && h.back() * 2 < full && falls(0, n - 1)) return "";
      return "not a triangle pointing right" + seen;
    case TMark::Square:
      if (std::all_of(h.begin(), h.end(), [&](int v) { return v == full; }) && std::abs(width - height) <= 1)
        return "";
      return "not a square" + seen;
    case TMark::TwoBars: {
      int bars = 0;
      for (int i = 0; i < n; ++i) {
        if (h[i] != 0 && h[i] != full) return "not upright bars" + seen;
        if (h[i] == full && (i == 0 || h[i - 1] == 0)) ++bars;
      }
      if (bars == 2) return "";
      return std::to_string(bars) + " bars" + seen;
    }
    case TMark::PointsRightAtABar:
      if (h.front() >= full - 1 && h.back() >= full - 1 && apex > n / 2 && falls(0, apex) && h[apex] * 2 < full) return "";
      return "not a triangle pointing right at a bar" + seen;
    case TMark::PointsLeftAtABar:
      if (h.front() >= full - 1 && h.back() >= full - 1 && apex < n / 2 && rises(apex, n - 1) && h[apex] * 2 < full) return "";
      return "not a triangle pointing left at a bar" + seen;
    case TMark::FourCorners: {
      const int cx = (m.Left + m.Right) / 2, cy = (m.Top + m.Bottom) / 2;
      for (int y = m.Top; y <= m.Bottom; ++y)
        if (m.Has(cx, y)) return "the middle column is not empty";
      for (int x = m.Left; x <= m.Right; ++x)
        if (m.Has(x, cy)) return "the middle row is not empty";
      // each bracket's outer corner is marked, its inner corner not
      for (const auto& c : {std::pair<int, int>{m.Left, m.Top}, {m.Right, m.Top}, {m.Left, m.Bottom}, {m.Right, m.Bottom}})
        if (!m.Has(c.first, c.second)) return "a corner without its bracket";
      const int inset = 2;
      for (const auto& c : {std::pair<int, int>{m.Left + inset, m.Top + inset}, {m.Right - inset, m.Top + inset},
                            {m.Left + inset, m.Bottom - inset}, {m.Right - inset, m.Bottom - inset}})
        if (m.Has(c.first, c.second)) return "a bracket filled in";
      return "";
    }
  }
  return "unknown mark";
}

// Empty when the pad of a hot or pressed look fills the glyph but its corners; else what differs.
std::string PadFinding(const TXImage& g, std::uint32_t pad) {
  for (const auto& c : {std::pair<int, int>{0, 0}, {g.Width - 1, 0}, {0, g.Height - 1}, {g.Width - 1, g.Height - 1}})
    if (g.At(c.first, c.second) != kKey) return "a corner is not see-through";
  int padded = 0;
  for (int y = 0; y < g.Height; ++y)
    for (int x = 0; x < g.Width; ++x) padded += g.At(x, y) == pad;
  // a pad round the mark over most of the glyph
  if (padded * 2 < g.Width * g.Height) return "the pad " + PixelHex(pad) + " covers only " + std::to_string(padded) + " pixels";
  for (const auto& p : {std::pair<int, int>{2, 2}, {g.Width - 3, 2}, {2, g.Height - 3}, {g.Width - 3, g.Height - 3}})
    if (g.At(p.first, p.second) != pad) return "the pad does not reach its edges";
  return "";
}

struct TGlyphCase {
  const wchar_t* Name;
  int Width;
  TMark Mark;
};

}  // namespace

// The strip's artwork as it looks: every glyph's mark has the shape its button stands for, and the
// hot and pressed looks are the same mark on their own pads (white when hot, moved one pixel down
// and to the right when pressed).
TEST(StripArtwork, EachGlyphShowsItsMarkAndItsHotAndPressedLooksDifferAsDrawn) {
  const std::wstring exe = StagedProgramDir() + L"KivoApp.exe";
  const TGlyphCase cases[] = {{L"KV_PLAY", 24, TMark::PointsRight},        {L"KV_STOP", 24, TMark::Square},
                              {L"KV_PAUSE", 24, TMark::TwoBars},           {L"KV_NEXT", 32, TMark::PointsRightAtABar},
                              {L"KV_PREV", 32, TMark::PointsLeftAtABar},  {L"KV_FULLSCREEN", 24, TMark::FourCorners}};
  for (const TGlyphCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Name));
    const TXImage plain = ProgramBitmap(exe, c.Name), hot = ProgramBitmap(exe, std::wstring(c.Name) + L"_HOT"),
                  down = ProgramBitmap(exe, std::wstring(c.Name) + L"_DOWN");
    for (const TXImage* g : {&plain, &hot, &down}) {
      ASSERT_FALSE(g->Empty()) << "a look is missing";
      ASSERT_EQ(g->Width, c.Width);
      ASSERT_EQ(g->Height, 24);
    }
    // plain: the mark alone on the see-through key
    TMarkPixels mark;
    for (int y = 0; y < plain.Height; ++y)
      for (int x = 0; x < plain.Width; ++x) {
        if (plain.At(x, y) == kKey) continue;
        EXPECT_EQ(PixelHex(plain.At(x, y)), PixelHex(kMarkColour)) << "plain, at " << x << "," << y;
        mark.Add(x, y);
      }
    EXPECT_EQ(ShapeFinding(mark, c.Mark), "") << "plain";
    if (!mark.Pixels.empty()) {
      EXPECT_LE(std::abs((mark.Left + mark.Right + 1) - c.Width), 3) << "the mark is not in the glyph's middle";
      EXPECT_LE(std::abs((mark.Top + mark.Bottom + 1) - 24), 3) << "the mark is not in the glyph's middle";
    }
    // hot and pressed: the same mark on a pad, in place or moved
    struct TLook {
      const char* name;
      const TXImage* image;
      std::uint32_t pad, markColour;
      int shift;
    } const looks[] = {{"hot", &hot, kHotPad, kHotMark, 0}, {"pressed", &down, kDownPad, kMarkColour, 1}};
    for (const TLook& l : looks) {
      SCOPED_TRACE(l.name);
      EXPECT_EQ(PadFinding(*l.image, l.pad), "");
      int wrong = 0;
      std::string first;
      for (int y = 0; y < l.image->Height; ++y)
        for (int x = 0; x < l.image->Width; ++x) {
          const bool marked = mark.Has(x - l.shift, y - l.shift);
          const std::uint32_t seen = l.image->At(x, y);
          const bool ok = marked ? seen == l.markColour : seen != l.markColour;
          if (!ok && wrong++ == 0)
            first = " (first at " + std::to_string(x) + "," + std::to_string(y) + ": " + PixelHex(seen) + ")";
        }
      EXPECT_EQ(wrong, 0) << "pixels where the mark is not the plain mark" << (l.shift ? " moved" : "") << first;
    }
  }
}

// While a camera plays its strip shows only with the cursor over its place; the strip's stop and
// play stop and start the camera.
TEST_F(PlayStripApp, WhileACameraPlaysTheStripShowsUnderTheCursorAndItsButtonsStopAndStartIt) {
  std::string why;
  ASSERT_TRUE(TestDevicesInstalled(&why)) << why;
  Start("Camera");
  if (HasFatalFailure()) return;
  TFrameViewer viewer;
  ASSERT_EQ(viewer.Open(), "ok");
  auto counterRises = [&](DWORD timeoutMs) {
    const TPatternReading r0 = viewer.Reading();
    TPatternReading r;
    return WaitUntil([&] { return (r = viewer.Reading()).Found && r.Camera == 1 && (!r0.Found || r.Counter > r0.Counter + 10); },
                     timeoutMs);
  };
  auto counterStands = [&] {
    ::Sleep(1000);
    const TPatternReading a = viewer.Reading();
    ::Sleep(1000);
    const TPatternReading b = viewer.Reading();
    return a.Found && b.Found && a.Counter == b.Counter;
  };
  HWND combo = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        combo = ChildOf(main_, L"TComboBox", L"", L"TCameraSource");
        return combo && ::SendMessageW(combo, CB_GETCOUNT, 0, 0) >= 1;
      },
      10000));
  TKivoAppRun::ChooseItem(combo, 0);
  ASSERT_TRUE(counterRises(20000)) << "the camera did not start";

  HWND strip = Strip(L"TCameraWindow");
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(strip); }, 10000)) << "shown with the cursor away";
  const POINT over = StripPoint(strip, 160);
  ::SetCursorPos(over.x, over.y);
  EXPECT_EQ(WaitPlaced(L"TCameraWindow"), "") << "with the cursor over the strip's place";
  ParkCursor();
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(strip); }, 10000)) << "still shown after the cursor left";

  ::SetCursorPos(over.x, over.y);
  ASSERT_EQ(WaitPlaced(L"TCameraWindow"), "");
  ClickButton(strip, kStop);
  ParkCursor();
  EXPECT_TRUE(counterStands()) << "the strip's stop did not stop the camera";
  EXPECT_EQ(WaitPlaced(L"TCameraWindow"), "") << "a stopped camera's strip";
  ClickButton(strip, kPlay);
  ParkCursor();
  EXPECT_TRUE(counterRises(20000)) << "the strip's play did not start the camera";
}

// The movie page holds one movie window, whose video window and strip lie in it; while a movie
// plays, the strip's seek bar moves.
TEST_F(PlayStripApp, TheMoviePageHoldsOneMovieWindowWhoseSeekBarMovesWhileAMoviePlays) {
  const std::wstring movie = folder_.File(L"movie.avi");
  WritePatternAvi(movie, 320, 240, 11, 100);  // 4 s
  ASSERT_TRUE(folder_.Write(L"curmovies.dat", "[Movies]\r\n0=" + Narrow(movie) + "\r\n"));
  Start("Movie");
  if (HasFatalFailure()) return;

  const std::vector<HWND> windows = ChildrenOf(main_, L"TMovieWindow");
  ASSERT_EQ(windows.size(), 1u) << "movie windows on the page";
  HWND window = windows.front();
  RECT client{};
  EXPECT_TRUE(WaitUntil([&] { return ::GetClientRect(window, &client) && client.right == 320 && client.bottom == 240; },
                        10000))
      << Describe(client);
  for (const wchar_t* cls : {L"TVideoWindow", L"TPanel"}) {
    HWND child = ChildOf(main_, cls, L"", L"TMovieWindow");
    ASSERT_NE(child, nullptr) << Narrow(cls);
    EXPECT_EQ(::GetParent(child), window) << Narrow(cls);
    RECT visible{}, r = WindowRect(child), w = WindowRect(window);
    EXPECT_TRUE(::IntersectRect(&visible, &r, &w)) << Narrow(cls) << " at " << Describe(r) << " in " << Describe(w);
  }
  EXPECT_EQ(WaitPlaced(L"TMovieWindow"), "");

  HWND strip = Strip(L"TMovieWindow");
  ClickButton(strip, kPlay);
  HWND seek = ChildOf(strip, L"TDSTrackBar");
  ASSERT_NE(seek, nullptr);
  std::set<LRESULT> positions;
  WaitUntil(
      [&] {
        positions.insert(::SendMessageW(seek, TBM_GETPOS, 0, 0));
        return positions.size() >= 3;
      },
      15000);
  EXPECT_GE(positions.size(), 3u) << "the seek bar stands at " << *positions.begin();
  ParkCursor();
}

// In full screen the album's strip lies at the screen's bottom edge with its full-screen button
// pressed, and back in the page at the window's bottom edge again.
TEST_F(PlayStripApp, TheAlbumsStripFollowsItsWindowIntoFullScreenAndBack) {
  Start("Album");
  if (HasFatalFailure()) return;
  ASSERT_EQ(WaitPlaced(L"TAlbumWindow"), "");
  HWND strip = Strip(L"TAlbumWindow");
  HWND album = ::GetParent(strip);
  const HWND page = ::GetParent(album);
  ClickButton(strip, kFullScreen);
  ParkCursor();
  HWND full = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (full = ::GetParent(album)) != page && full != nullptr; }, 10000))
      << "the album window stayed in its page";
  const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
  RECT r{};
  EXPECT_TRUE(WaitUntil([&] { return ::GetClientRect(album, &r) && r.right == sw && r.bottom == sh; }, 10000))
      << Describe(r);
  EXPECT_EQ(WaitPlaced(L"TAlbumWindow", full), "") << "in full screen";
  EXPECT_EQ(WaitGlyphs(strip, {kPlay, kNext, kPrev}), "") << "in full screen";
  EXPECT_EQ(WaitGlyphs(strip, {kFullScreen}, L"_DOWN"), "") << "in full screen";

  ClickButton(strip, kFullScreen);
  ParkCursor();
  ASSERT_TRUE(WaitUntil([&] { return ::GetParent(album) == page; }, 10000)) << "the album window did not come back";
  EXPECT_TRUE(WaitUntil([&] { return ::GetClientRect(album, &r) && r.right == 320 && r.bottom == 240; }, 10000))
      << Describe(r);
  EXPECT_EQ(WaitPlaced(L"TAlbumWindow"), "") << "after full screen";
  EXPECT_EQ(WaitGlyphs(strip, {kPlay, kNext, kPrev, kFullScreen}), "") << "after full screen";
}

// While the album plays its strip shows only with the cursor over its place, and then with the stop
// button in the play button's place and next, previous and full screen in theirs.
TEST_F(PlayStripApp, WhileTheAlbumPlaysItsStripShowsItsButtonsInTheirPlaces) {
  // two pictures: the program's own idle picture twice
  const std::string picture = Narrow(folder_.File(L"default.bmp"));
  ASSERT_TRUE(folder_.Write(L"curalbum.dat", "[Items]\r\n0=" + picture + "\r\n1=" + picture + "\r\n"));
  Start("Album");
  if (HasFatalFailure()) return;
  ASSERT_EQ(WaitPlaced(L"TAlbumWindow"), "");
  HWND strip = Strip(L"TAlbumWindow");
  ClickButton(strip, kPlay);
  ParkCursor();
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(strip); }, 10000)) << "the album does not play";
  const POINT over = StripPoint(strip, 200);  // over the strip, right of its buttons
  ::SetCursorPos(over.x, over.y);
  EXPECT_EQ(WaitPlaced(L"TAlbumWindow"), "") << "with the cursor over the strip's place";
  const TStripButton stopInPlayPlace{"stop", kPlay.X, kPlay.Width, L"KV_STOP"};
  EXPECT_EQ(WaitGlyphs(strip, {stopInPlayPlace, kNext, kPrev, kFullScreen}), "") << "while the album plays";

  // the stop there stops the album: the play button comes back in its place
  ClickButton(strip, stopInPlayPlace);
  ParkCursor();
  EXPECT_EQ(WaitPlaced(L"TAlbumWindow"), "") << "a stopped album's strip";
  EXPECT_EQ(WaitGlyphs(strip, {kPlay, kNext, kPrev, kFullScreen}), "") << "after the stop";
}
