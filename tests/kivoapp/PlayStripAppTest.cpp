// The play-control strips of KivoApp's source windows end to end: where each strip lies, what its
// glyph buttons show on the display (read from the X window of the strip's top-level window and
// compared with the program's own bitmaps), when the strip shows while its source plays, and what
// its buttons do. The tests move the real cursor: they run alone.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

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

std::string Hex(std::uint32_t c) {
  char b[16];
  std::snprintf(b, sizeof b, "%06X", c);
  return b;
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
              first = " (first at " + std::to_string(x) + "," + std::to_string(y) + ": " + Hex(seen) + " for " +
                      Hex(want) + ")";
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

namespace {
// A movie of the test picture: camera number `camera`, frame k carrying counter k.
void WriteMovie(const std::wstring& path, int frames) {
  std::vector<std::vector<BYTE>> bits(frames, std::vector<BYTE>(FrameBytes(320, 240)));
  for (int k = 0; k < frames; ++k) PaintPatternRgb24(bits[k].data(), 320, 240, 11, k);
  WriteRgb24Avi(path, 320, 240, 25, bits);
}
}  // namespace

// The movie page holds one movie window, whose video window and strip lie in it; while a movie
// plays, the strip's seek bar moves.
TEST_F(PlayStripApp, TheMoviePageHoldsOneMovieWindowWhoseSeekBarMovesWhileAMoviePlays) {
  const std::wstring movie = folder_.File(L"movie.avi");
  WriteMovie(movie, 100);  // 4 s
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
