// The album source of KivoApp.exe end to end: KivoApp started from a fresh program folder with an
// album list and album settings, its slide show started with the play button of the album window's
// strip, and a viewer of "Kivo Filter Source" in another process classifying what it receives.
//
// The pictures are 320 x 240 with four coloured quarters; every picture of a test has a different
// colour in each quarter, so a frame is "picture X" when every sampled point shows X's quarter
// colour, a transition step between X and Y when every point shows X's or Y's colour and both
// occur, and anything else (a cropped or misplaced frame) is neither.
// Pictures larger than the album carry a border band as well, and must arrive shrunk whole at
// their place.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AlbumPictureUtil.h"
#include "GuiTestUtil.h"
#include "KivoAppFixture.h"
#include "PictureCodecs.h"

using namespace kivo;
using namespace kivo::test;

namespace {

constexpr int kW = 320, kH = 240;

// Quarter colours of a picture: top-left, top-right, bottom-left, bottom-right.
using TQuarters = std::array<COLORREF, 4>;
const std::map<char, TQuarters> kPictures = {
    {'A', {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)}},
    {'B', {RGB(255, 255, 0), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}},
    {'C', {RGB(0, 255, 255), RGB(255, 0, 255), RGB(255, 255, 255), RGB(0, 0, 0)}},
};

COLORREF QuarterColour(const TQuarters& q, int x, int y) { return q[(y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0)]; }

// A 24-bit bottom-up .bmp of picture `name`.
std::string QuarterBmp(char name) {
  const TQuarters& q = kPictures.at(name);
  return BmpBytes(kW, kH, [&q](int x, int y) { return QuarterColour(q, x, y); });
}

// An animated GIF whose frames are the pictures named in `frames`, each shown `delay` hundredths.
std::string QuarterGif(const std::string& frames, int delay) {
  TGifPicture g;
  g.Width = kW;
  g.Height = kH;
  g.LoopCount = 0;
  for (char name : frames) {
    const TQuarters& q = kPictures.at(name);
    TGifFrame f;
    f.Width = kW;
    f.Height = kH;
    f.HasControl = true;
    f.Delay = delay;
    f.Disposal = gdKeep;
    for (COLORREF c : q) f.LocalPalette.push_back(TGifColour{GetRValue(c), GetGValue(c), GetBValue(c)});
    f.Indices.resize(std::size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) f.Indices[std::size_t(y) * kW + x] = static_cast<std::uint8_t>((y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0));
    g.GlobalPalette = f.LocalPalette;
    g.Frames.push_back(f);
  }
  const std::vector<std::uint8_t> bytes = EncodeGif(g);
  return std::string(bytes.begin(), bytes.end());
}

// What a frame shows: a picture's letter, 'M' for a step between two of `pictures`, '?' otherwise
// ('-' for no frame). Points on a grid of 16 x 12, each in the middle of its 20 x 20 cell.
char Classify(const std::vector<BYTE>& frame, const std::string& pictures) {
  if (frame.size() != std::size_t((kW * 3 + 3) & ~3) * kH) return '-';
  const int stride = (kW * 3 + 3) & ~3;
  std::map<char, int> hits;
  int points = 0, mixedOk = 0;
  for (int gy = 0; gy < 12; ++gy)
    for (int gx = 0; gx < 16; ++gx) {
      const int x = gx * 20 + 10, y = gy * 20 + 10;
      const BYTE* p = frame.data() + std::size_t(kH - 1 - y) * stride + std::size_t(x) * 3;
      const COLORREF c = RGB(p[2], p[1], p[0]);
      ++points;
      bool any = false;
      for (char name : pictures)
        if (NearColour(c, QuarterColour(kPictures.at(name), x, y))) {
          ++hits[name];
          any = true;
        }
      if (any) ++mixedOk;
    }
  for (char name : pictures)
    if (hits[name] == points) return name;
  if (mixedOk == points) {
    int present = 0;
    for (char name : pictures)
      if (hits[name] >= points / 20) ++present;
    if (present >= 2) return 'M';
  }
  return '?';
}

// The classes seen while `within` ms pass, repeats collapsed ("?BMAMB").
struct TSeen {
  std::string Sequence;
  std::map<char, int> Count;
  int LateUnknown = 0;  // '?' frames after the first whole picture
};
TSeen Watch(TFrameViewer& viewer, const std::string& pictures, double withinMs,
            const std::function<bool(const TSeen&)>& enough = nullptr) {
  TSeen seen;
  const double deadline = NowMs() + withinMs;
  while (NowMs() < deadline) {
    const char c = Classify(viewer.Frame(), pictures);
    ++seen.Count[c];
    if (c == '?' && seen.Sequence.find_first_not_of("?M-") != std::string::npos) ++seen.LateUnknown;
    if (seen.Sequence.empty() || seen.Sequence.back() != c) seen.Sequence += c;
    if (enough && enough(seen)) break;
    ::Sleep(10);
  }
  return seen;
}
bool Has(const TSeen& s, const std::string& part) { return s.Sequence.find(part) != std::string::npos; }

// The share of points of a 16 x 12 grid over the whole screen, read back from the display, that
// show one of `pictures` stretched over the screen (a picture's quarter colour, or a transition
// step's, at the point's place).
double ScreenShare(const std::string& pictures) {
  const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
  HDC screen = ::GetDC(nullptr);
  if (!screen) return 0;
  int points = 0, shown = 0;
  for (int gy = 0; gy < 12; ++gy)
    for (int gx = 0; gx < 16; ++gx) {
      const int x = gx * 20 + 10, y = gy * 20 + 10;
      const COLORREF c = ::GetPixel(screen, x * sw / kW, y * sh / kH);
      ++points;
      for (char name : pictures)
        if (NearColour(c, QuarterColour(kPictures.at(name), x, y))) {
          ++shown;
          break;
        }
    }
  ::ReleaseDC(nullptr, screen);
  return double(shown) / points;
}

// The rows of the album window that its play strip covers on the screen, and the strip's colour.
constexpr int kStripRows = 26;
constexpr COLORREF kStripColour = RGB(43, 43, 43);
bool Exactly(COLORREF a, COLORREF b) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(GetRValue(a), GetRValue(b)) <= 8 && d(GetGValue(a), GetGValue(b)) <= 8 && d(GetBValue(a), GetBValue(b)) <= 8;
}

// Which of `pictures` a frame shows whole, the rows under the strip's place included ('-' for no
// frame, '?' for none); `why` tells what the strip's rows hold when they are not the picture's.
char WholeUnderTheStrip(const std::vector<BYTE>& frame, const std::string& pictures, std::string& why) {
  why.clear();
  const char c = Classify(frame, pictures);
  if (c == '-') return c;
  const int stride = (kW * 3 + 3) & ~3;
  int points = 0, picture = 0, bandRows = 0;
  for (int y = kH - kStripRows; y < kH; ++y) {
    bool band = true;
    for (int x = 2; x < kW; x += 4) {
      const BYTE* p = frame.data() + std::size_t(kH - 1 - y) * stride + std::size_t(x) * 3;
      const COLORREF at = RGB(p[2], p[1], p[0]);
      band = band && Exactly(at, kStripColour);
      ++points;
      if (kPictures.count(c) && Exactly(at, QuarterColour(kPictures.at(c), x, y))) ++picture;
    }
    if (band) ++bandRows;
  }
  if (bandRows) why = "the strip's colour (43,43,43) over " + std::to_string(bandRows) + " of the bottom 26 rows";
  else if (picture != points) why = std::to_string(points - picture) + " of " + std::to_string(points) + " points of the bottom 26 rows not the picture's";
  else if (c == 'M' || c == '?') why = "no picture whole";
  return why.empty() ? c : '?';
}

// A point on thumbnail `index` of the album list whose window lies at `list` (one row of cells 56
// pixels wide, each the 48-pixel frame with its margins).
POINT ThumbnailPoint(const RECT& list, int index) { return {list.left + 32 + index * 56, list.top + 28}; }

struct TWholeCase {
  const wchar_t* File;
  TBandedPicture Picture;
  RECT Place;  // in the 320 x 240 frame
  COLORREF Around;
};

struct TAlbumSettings {
  std::string Interval = "2";
  int ImageView = 7;  // centred, stretched, proportions kept
  int EffectIndex = 4;  // style 5, the new picture revealed from the left at its place
  int Mode = 2;         // manual: the chosen style every time
  bool GifStatic = false;
};

class AlbumApp : public TKivoAppTest {
 protected:
  std::wstring Picture(const std::wstring& name, const std::string& bytes) {
    const std::size_t slash = name.find_last_of(L'\\');
    if (slash != std::wstring::npos) ::CreateDirectoryW(folder_.File(name.substr(0, slash)).c_str(), nullptr);
    EXPECT_TRUE(folder_.Write(name, bytes));
    return folder_.File(name);
  }
  void Start(const std::vector<std::wstring>& items, const TAlbumSettings& s = {}) {
    std::string list = "[Items]\r\n";
    for (std::size_t i = 0; i < items.size(); ++i) list += std::to_string(i) + "=" + Narrow(items[i]) + "\r\n";
    ASSERT_TRUE(folder_.Write(L"curalbum.dat", list));
    ASSERT_TRUE(folder_.Write(L"KivoApp.ini",
                              "[System]\r\nActiveSource=Album\r\nCaptureSource=Album\r\nCaptureActive=1\r\n"
                              "[Album]\r\nImageView=" + std::to_string(s.ImageView) +
                                  "\r\nChangeInterval=" + s.Interval +
                                  "\r\nEffectIndex=" + std::to_string(s.EffectIndex) +
                                  "\r\nEffectChangeMode=" + std::to_string(s.Mode) +
                                  "\r\nGIFStatic=" + (s.GifStatic ? "1" : "0") + "\r\n"));
    ASSERT_NO_FATAL_FAILURE(Launch());
    // a click on the album's tab before that would start the album as the page reads its settings
    ASSERT_NO_FATAL_FAILURE(WaitPagesLoaded());
    ASSERT_EQ(viewer_.Open(), "ok");
  }
  HWND AlbumWindow() {
    const auto w = ChildrenOf(main_, L"TAlbumWindow");
    return w.empty() ? nullptr : w.front();
  }
  // What the album window and its strip show, for a failure's message.
  std::string AlbumWindowState() {
    HWND album = AlbumWindow();
    if (!album) return "KivoApp has no album window";
    std::string out = "the album: " + DescribeWindow(album) + (::IsWindowVisible(main_) ? "" : ", the main window hidden");
    for (HWND p : ChildrenOf(album, L"TPanel"))
      if (::GetParent(p) == album) out += "; its strip: " + DescribeWindow(p);
    POINT cursor{};
    ::GetCursorPos(&cursor);
    return out + "; the cursor at " + std::to_string(cursor.x) + "," + std::to_string(cursor.y);
  }
  // The play button of the album window's strip (shown while the album does not play).
  void ClickPlay() {
    HWND strip = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          HWND album = AlbumWindow();
          for (HWND p : album ? ChildrenOf(album, L"TPanel") : std::vector<HWND>{})
            if (::GetParent(p) == album && ::IsWindowVisible(p)) strip = p;
          return strip != nullptr;
        },
        10000))
        << "no strip over the album window: " << AlbumWindowState();
    TKivoAppRun::ClickAt(strip, 13, 13);
  }
  // A double click on the picture-show control, wherever the album window is.
  void DoubleClickPicture(HWND album) {
    ASSERT_NE(album, nullptr);
    const auto shows = ChildrenOf(album, L"TPictureShow");
    ASSERT_EQ(shows.size(), 1u);
    ::PostMessageW(shows.front(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(100, 100));
    ::PostMessageW(shows.front(), WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
  }
  // The album playing its pictures A, B, C (interval and effect from `settings`) stopped on C by
  // its strip; the album window (nullptr with a failure reported).
  HWND ShowStoppedLastPicture(const TAlbumSettings& settings);
  void SlowDoubleClicksOnTheStoppedAlbum(UINT doubleClickTime, const std::vector<DWORD>& gaps);

  // Plays `cases` as the album list and expects each picture to reach the camera whole at its
  // place at some time: each stands whole for a while once its transition has ended.
  void ExpectEachWholeOnCamera(const std::vector<TWholeCase>& cases, const TAlbumSettings& settings) {
    std::vector<std::wstring> files;
    for (const TWholeCase& c : cases) files.push_back(Picture(c.File, c.Picture.FileBytes(c.File)));
    Start(files, settings);
    if (HasFatalFailure()) return;
    ClickPlay();
    std::vector<std::string> last(cases.size());
    std::vector<bool> seen(cases.size(), false);
    const int stride = (kW * 3 + 3) & ~3;
    const double deadline = NowMs() + 10000.0 * double(cases.size());
    while (std::find(seen.begin(), seen.end(), false) != seen.end() && NowMs() < deadline) {
      const std::vector<BYTE> frame = viewer_.Frame();
      if (frame.size() == std::size_t(stride) * kH)
        for (std::size_t k = 0; k < cases.size(); ++k) {
          last[k] = CheckShownWhole(cases[k].Picture, cases[k].Place, kW, kH, cases[k].Around, [&](int x, int y) {
            const BYTE* p = frame.data() + std::size_t(kH - 1 - y) * stride + std::size_t(x) * 3;
            return RGB(p[2], p[1], p[0]);
          });
          if (last[k].empty()) seen[k] = true;
        }
      ::Sleep(10);
    }
    for (std::size_t k = 0; k < cases.size(); ++k)
      EXPECT_TRUE(seen[k]) << Narrow(cases[k].File) << " never whole; in the last frame " << last[k];
  }

  TFrameViewer viewer_;
};

}  // namespace

TEST_F(AlbumApp, TwoPicturesAlternateThroughTransitionFramesThatMixThem) {
  const std::wstring a = Picture(L"pictures\\a.bmp", QuarterBmp('A'));
  const std::wstring b = Picture(L"pictures\\b picture.bmp", QuarterBmp('B'));
  Start({a, b});
  if (HasFatalFailure()) return;
  ClickPlay();  // nothing chosen in the list: the show starts with the last picture
  TSeen seen = Watch(viewer_, "AB", 20000, [](const TSeen& s) { return Has(s, "BMAMBMA"); });
  EXPECT_TRUE(Has(seen, "BMAMBMA")) << seen.Sequence;
  EXPECT_GT(seen.Count['M'], 4) << "too few transition steps: " << seen.Sequence;
}

TEST_F(AlbumApp, PicturesTallerOrWiderThanTheAlbumReachTheCameraShrunkWholeAndCentred) {
  // centred with proportions kept, not stretched: only a picture larger than the album is resized
  const std::vector<TWholeCase> cases = {{L"portrait.bmp", kPortrait, kTallPlace, RGB(0, 0, 0)},
                                         {L"wide.bmp", kWide, kFlatPlace, RGB(0, 0, 0)}};
  TAlbumSettings settings;
  settings.ImageView = 5;
  ExpectEachWholeOnCamera(cases, settings);
}

TEST_F(AlbumApp, WithStretchingOnPicturesAndGifsLargerThanTheAlbumReachTheCameraShrunkWholeAndCentred) {
  // a GIF is captured from its own control on the album's white
  const std::vector<TWholeCase> cases = {{L"portrait.bmp", kPortrait, kTallPlace, RGB(0, 0, 0)},
                                         {L"wide.bmp", kWide, kFlatPlace, RGB(0, 0, 0)},
                                         {L"portrait.gif", kPortrait, kTallPlace, RGB(255, 255, 255)},
                                         {L"wide.gif", kWide, kFlatPlace, RGB(255, 255, 255)}};
  ExpectEachWholeOnCamera(cases, TAlbumSettings{});
}

TEST_F(AlbumApp, FullScreenAndBackKeepTheFramesWhole) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  const std::wstring b = Picture(L"b.bmp", QuarterBmp('B'));
  Start({a, b});
  if (HasFatalFailure()) return;
  ClickPlay();
  TSeen seen = Watch(viewer_, "AB", 15000, [](const TSeen& s) { return Has(s, "BMA"); });
  ASSERT_TRUE(Has(seen, "BMA")) << seen.Sequence;

  HWND album = AlbumWindow();
  const HWND page = ::GetParent(album);
  DoubleClickPicture(album);
  HWND full = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (full = ::GetParent(album)) != page && full != nullptr; }, 10000))
      << "the album window stayed in its page";
  EXPECT_EQ(::GetWindowLongW(full, GWL_STYLE) & WS_CHILD, 0) << "the full-screen form is not a top-level window";
  RECT r{};
  EXPECT_TRUE(WaitUntil([&] { return ::GetClientRect(album, &r) && r.right > kW && r.bottom > kH; }, 10000))
      << "the album window did not grow: " << r.right << " x " << r.bottom;
  // in full screen the steps and pictures still arrive whole at 320 x 240
  seen = Watch(viewer_, "AB", 15000, [](const TSeen& s) { return Has(s, "AMBMA") || Has(s, "BMAMB"); });
  EXPECT_TRUE(Has(seen, "AMBMA") || Has(seen, "BMAMB")) << seen.Sequence;
  EXPECT_LE(seen.LateUnknown, 2) << seen.Sequence;
  // and the form still covers the screen once the display has answered: the pictures are seen
  // over the whole screen (other programs' windows on the shared display may hide a few points)
  const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
  RECT fr{};
  EXPECT_TRUE(::GetWindowRect(full, &fr) && fr.left == 0 && fr.top == 0 && fr.right == sw && fr.bottom == sh)
      << "the full-screen form is " << fr.left << "," << fr.top << " - " << fr.right << "," << fr.bottom;
  EXPECT_TRUE(::GetClientRect(album, &r) && r.right == sw && r.bottom == sh) << r.right << " x " << r.bottom;
  double share = 0;
  EXPECT_TRUE(WaitUntil([&] { return (share = ScreenShare("AB")) >= 0.8; }, 10000))
      << "the screen shows the pictures at " << int(share * 100) << "% of the points";

  DoubleClickPicture(album);
  ASSERT_TRUE(WaitUntil([&] { return ::GetParent(album) == page; }, 10000)) << "the album window did not come back";
  EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(full); }, 10000)) << "the full-screen form stayed";
  EXPECT_TRUE(WaitUntil([&] { return ::GetClientRect(album, &r) && r.right == kW && r.bottom == kH; }, 10000))
      << r.right << " x " << r.bottom;
  seen = Watch(viewer_, "AB", 15000, [](const TSeen& s) { return Has(s, "AMBMA") || Has(s, "BMAMB"); });
  EXPECT_TRUE(Has(seen, "AMBMA") || Has(seen, "BMAMB")) << seen.Sequence;
  EXPECT_LE(seen.LateUnknown, 2) << seen.Sequence;
}

TEST_F(AlbumApp, AGifIsShownAnimatedWithoutATransitionAlsoInFullScreen) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  const std::wstring gif = Picture(L"anim.gif", QuarterGif("BC", 30));
  Start({a, gif}, TAlbumSettings{"4"});
  if (HasFatalFailure()) return;
  ClickPlay();  // the GIF first: its frames B and C in turn, never a step between them
  TSeen seen = Watch(viewer_, "BC", 3500);
  EXPECT_TRUE(Has(seen, "BCB") || Has(seen, "CBC")) << "not animated: " << seen.Sequence;
  EXPECT_EQ(seen.Count['M'], 0) << seen.Sequence;
  // then the bitmap
  seen = Watch(viewer_, "ABC", 6000, [](const TSeen& s) { return Has(s, "A"); });
  EXPECT_TRUE(Has(seen, "A")) << seen.Sequence;
  // the GIF again, at once, and in full screen still whole and animated
  seen = Watch(viewer_, "BC", 8000, [](const TSeen& s) { return Has(s, "BCB") || Has(s, "CBC"); });
  ASSERT_TRUE(Has(seen, "BCB") || Has(seen, "CBC")) << seen.Sequence;
  HWND album = AlbumWindow();
  const HWND page = ::GetParent(album);
  ::PostMessageW(album, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(100, 100));
  ASSERT_TRUE(WaitUntil([&] { return ::GetParent(album) != page; }, 10000));
  // the album window takes the form's size when it moves into it (the screen here is 4:3)
  RECT r{};
  EXPECT_TRUE(WaitUntil([&] { return ::GetClientRect(album, &r) && r.right > kW && r.right * 3 == r.bottom * 4; }, 10000))
      << "the album window is " << r.right << " x " << r.bottom;
  ::Sleep(300);
  seen = Watch(viewer_, "BC", 1500);
  EXPECT_TRUE(Has(seen, "BC") || Has(seen, "CB")) << "not animated in full screen: " << seen.Sequence;
  EXPECT_LE(seen.LateUnknown, 1) << seen.Sequence;
  ::PostMessageW(album, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(100, 100));
  EXPECT_TRUE(WaitUntil([&] { return ::GetParent(album) == page; }, 10000));
}

TEST_F(AlbumApp, AGifStopsWritingFramesWhenAnotherSourceBecomesTheCaptureSource) {
  const std::wstring gif = Picture(L"anim.gif", QuarterGif("BC", 30));
  Start({gif});
  if (HasFatalFailure()) return;
  ClickPlay();
  TSeen seen = Watch(viewer_, "BC", 8000, [](const TSeen& s) { return Has(s, "BCB") || Has(s, "CBC"); });
  ASSERT_TRUE(Has(seen, "BCB") || Has(seen, "CBC")) << "not animated: " << seen.Sequence;
  // the camera (source 0) becomes the capture source; the album goes on playing in its window
  const UINT setCaptureSource = 0x10A4;
  ::SendMessageW(main_, setCaptureSource, 0, 0);
  ::Sleep(500);
  seen = Watch(viewer_, "BC", 3000);
  EXPECT_FALSE(Has(seen, "BC") || Has(seen, "CB")) << "the album still writes: " << seen.Sequence;
}

// While the album's strip shows over its animated GIF (the pointer resting on it while the album
// plays, or the album stopped and the GIF's thumbnail clicked), the camera gets the GIF's picture
// alone: its frames, one after the other, whole also where the strip lies on the screen. The strip
// stays on the screen.
TEST_F(AlbumApp, AGifReachesTheCameraWithoutTheStripShownOverIt) {
  const std::wstring c = Picture(L"c.bmp", QuarterBmp('C'));
  const std::wstring gif = Picture(L"anim.gif", QuarterGif("AB", 30));
  ParkRealCursor();
  Start({c, gif}, TAlbumSettings{"60"});
  if (HasFatalFailure()) return;
  // the album's tab (the third of the source tabs at client y 270, 80 wide each) unfolds the page
  // with the list, folded away at the start
  HWND list = ChildOf(main_, L"TAlbumList");
  ASSERT_NE(list, nullptr);
  app_->ClickMainAt(2 * 80 + 40, 270 + 11);
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(list) != FALSE; }, 10000)) << "the album's tab did not unfold its list";
  ClickPlay();  // the GIF, the last picture
  TSeen seen = Watch(viewer_, "AB", 10000, [](const TSeen& s) { return Has(s, "ABA") || Has(s, "BAB"); });
  ASSERT_TRUE(Has(seen, "ABA") || Has(seen, "BAB")) << "the GIF is not animated on the camera: " << seen.Sequence;
  HWND album = AlbumWindow();
  HWND strip = nullptr;
  for (HWND p : ChildrenOf(album, L"TPanel"))
    if (::GetParent(p) == album) strip = p;
  ASSERT_NE(strip, nullptr) << "the album window has no strip";

  // Frames for a while with the strip shown: each whole, the GIF's two pictures in turn.
  auto expectGifAloneWhileStripShows = [&](const char* how) {
    SCOPED_TRACE(how);
    std::map<char, int> whole;
    std::string firstWrong, sequence;
    const double deadline = NowMs() + Slackened(2500);
    while (NowMs() < deadline && !(whole['A'] >= 2 && whole['B'] >= 2)) {
      std::string why;
      const char k = WholeUnderTheStrip(viewer_.Frame(), "AB", why);
      if (k == 'A' || k == 'B') ++whole[k];
      if (!why.empty() && firstWrong.empty()) firstWrong = why;
      if (sequence.empty() || sequence.back() != k) sequence += k;
      ::Sleep(20);
    }
    EXPECT_EQ(firstWrong, "") << "the camera's frame is not the GIF's picture alone where the strip shows; frames: "
                              << sequence;
    EXPECT_TRUE(whole['A'] > 0 && whole['B'] > 0) << "the GIF's pictures did not both reach the camera whole: " << sequence;
    // the preview keeps its strip
    EXPECT_TRUE(::IsWindowVisible(strip)) << "the strip went from the screen";
    const TShot shot = ShotOf(main_);
    RECT r{};
    ::GetWindowRect(strip, &r);
    POINT onStrip{r.left + 200, r.top + kStripRows / 2};
    ::ScreenToClient(main_, &onStrip);
    const int x = shot.Client.x + onStrip.x, y = shot.Client.y + onStrip.y;
    ASSERT_FALSE(shot.Image.Empty()) << "no picture of the main window: " << shot.Why;
    ASSERT_TRUE(x >= 0 && y >= 0 && x < shot.Image.Width && y < shot.Image.Height) << "the strip lies outside the main window";
    const std::uint32_t px = shot.Image.At(x, y);
    EXPECT_TRUE(Exactly(RGB(px >> 16, (px >> 8) & 0xFF, px & 0xFF), kStripColour))
        << "the preview does not show the strip: " << std::hex << px;
  };

  // the album plays: the strip shows while the display's pointer rests on it
  RECT r{};
  ::GetWindowRect(album, &r);
  const POINT onStrip{r.left + 200, r.bottom - kStripRows / 2};
  ASSERT_EQ(DisplayMouse(onStrip), "");
  ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(strip) != FALSE; }, 10000)) << "no strip under the pointer";
  ::Sleep(400);  // a step of the GIF after the strip came
  expectGifAloneWhileStripShows("the playing album, the pointer resting on the strip");

  // stopped with the strip's stop, the strip stays; the picture, then the GIF clicked in the list
  ASSERT_EQ(DisplayMouse(POINT{r.left + 13, r.bottom - kStripRows / 2}, "sleep 0.2 click 1"), "");
  auto clickThumbnail = [&](int index) {
    RECT l{};
    ::GetWindowRect(list, &l);
    ASSERT_EQ(DisplayMouse(ThumbnailPoint(l, index), "sleep 0.2 click 1"), "");
    ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED) == index; }, 5000))
        << "the click did not choose thumbnail " << index;
  };
  ASSERT_NO_FATAL_FAILURE(clickThumbnail(0));
  seen = Watch(viewer_, "C", 10000, [](const TSeen& s) { return s.Sequence.back() == 'C'; });
  ASSERT_EQ(seen.Sequence.back(), 'C') << "the picture clicked in the list did not reach the camera: " << seen.Sequence;
  ASSERT_NO_FATAL_FAILURE(clickThumbnail(1));
  ParkRealCursor();
  EXPECT_TRUE(WaitUntil([&] { return Classify(viewer_.Frame(), "C") != 'C'; }, 10000))
      << "the GIF clicked in the list did not reach the camera";
  expectGifAloneWhileStripShows("the stopped album, its GIF clicked in the list");
}

TEST_F(AlbumApp, WithGifStaticTheGifComesThroughTheTransitionAndStandsStill) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  const std::wstring gif = Picture(L"anim.gif", QuarterGif("BC", 30));
  TAlbumSettings s;
  s.GifStatic = true;
  Start({a, gif}, s);
  if (HasFatalFailure()) return;
  ClickPlay();
  TSeen seen = Watch(viewer_, "AB", 12000, [](const TSeen& x) { return Has(x, "BMAMB"); });
  EXPECT_TRUE(Has(seen, "BMAMB")) << seen.Sequence;
  // its second frame (C) never shows: C's colours are neither A's nor B's
  EXPECT_LE(seen.LateUnknown, 2) << seen.Sequence;
}

TEST_F(AlbumApp, AMissingPictureIsSkippedQuietlyAndTheListIsWrittenBack) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  const std::wstring b = Picture(L"b.bmp", QuarterBmp('B'));
  const std::wstring missing = folder_.File(L"gone.bmp");
  Start({a, missing, b});
  if (HasFatalFailure()) return;
  ClickPlay();  // b, a, (the missing one: a stays), b
  TSeen seen = Watch(viewer_, "AB", 15000, [](const TSeen& x) { return Has(x, "BMAMB"); });
  EXPECT_TRUE(Has(seen, "BMAMB")) << seen.Sequence;
  EXPECT_GT(seen.Count['A'], 0);

  // "移除图片" with nothing chosen rewrites the current list: every entry, the missing one too
  const auto buttons = ChildrenOf(main_, L"TButton");
  HWND remove = nullptr;
  for (HWND w : buttons)
    if (TextOfWindow(w) == L"移除图片") remove = w;
  ASSERT_NE(remove, nullptr);
  ASSERT_TRUE(folder_.Write(L"curalbum.dat", ""));
  ::PostMessageW(remove, BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return IniValue(folder_.File(L"curalbum.dat"), L"Items", L"2") == b; }, 10000));
  EXPECT_EQ(IniValue(folder_.File(L"curalbum.dat"), L"Items", L"0"), a);
  EXPECT_EQ(IniValue(folder_.File(L"curalbum.dat"), L"Items", L"1"), missing);
}

// Pictures removed with "移除图片" (the last one each time, chosen with the keys Home and End) are
// gone from the album's list file, and from the album when KivoApp starts again.
TEST_F(AlbumApp, PicturesRemovedFromTheAlbumStayGoneAfterARestart) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  const std::wstring b = Picture(L"b.bmp", QuarterBmp('B'));
  const std::wstring c = Picture(L"c.bmp", QuarterBmp('C'));
  Start({a, b, c});
  if (HasFatalFailure()) return;
  const HWND remove = ChildOf(main_, L"TButton", L"移除图片");
  ASSERT_NE(remove, nullptr);
  HWND list = ChildOf(main_, L"TAlbumList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  for (LRESULT left : {2, 1}) {
    // (End alone moves nothing where the last picture already has the focus)
    for (WPARAM key : {VK_HOME, VK_END}) {
      ::SendMessageW(list, WM_KEYDOWN, key, 1);
      ::SendMessageW(list, WM_KEYUP, key, 0xC0000001);
    }
    ASSERT_EQ(::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1) << "Home and End chose no picture";
    DWORD_PTR result = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(remove, BM_CLICK, 0, 0, SMTO_NORMAL, 15000, &result)) << "the click was not answered";
    ASSERT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), left);
  }
  const std::wstring file = folder_.File(L"curalbum.dat");
  EXPECT_EQ(IniValue(file, L"Items", L"0"), a);
  EXPECT_EQ(IniValue(file, L"Items", L"1"), L"") << "a removed picture is still in the list file";
  EXPECT_EQ(IniValue(file, L"Items", L"2"), L"") << "a removed picture is still in the list file";

  ASSERT_TRUE(app_->Exit().has_value()) << "the tray menu's exit did not end KivoApp";
  app_.reset();
  ASSERT_NO_FATAL_FAILURE(Launch());
  list = ChildOf(main_, L"TAlbumList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1) << "removed pictures came back with the new start";
}

// The real mouse on the stopped album's picture: a double click goes full screen and another comes
// back, and neither turns the picture (a single click would, to the previous one on this side).
TEST_F(AlbumApp, ADoubleClickOnTheStoppedAlbumGoesFullScreenAndBackWithTheSamePicture) {
  HWND album = ShowStoppedLastPicture(TAlbumSettings{"60"});
  if (HasFatalFailure() || !album) return;
  RECT r{};
  ::GetWindowRect(album, &r);
  const HWND page = ::GetParent(album);
  // past the wait for a second click (the double-click time) and a transition the click would start
  const double settle = 3000;

  RealDoubleClick(POINT{r.left + 80, r.top + 100});
  EXPECT_TRUE(WaitUntil([&] { return ::GetParent(album) != page; }, 10000)) << "the double click did not go full screen";
  TSeen seen = Watch(viewer_, "ABC", settle);
  EXPECT_EQ(seen.Sequence, "C") << "in full screen";
  double share = 0;
  EXPECT_TRUE(WaitUntil([&] { return (share = ScreenShare("C")) >= 0.8; }, 10000))
      << "the screen shows the picture at " << int(share * 100) << "% of the points";

  RealDoubleClick(POINT{::GetSystemMetrics(SM_CXSCREEN) / 4, ::GetSystemMetrics(SM_CYSCREEN) / 2});
  EXPECT_TRUE(WaitUntil([&] { return ::GetParent(album) == page; }, 10000)) << "the double click did not come back";
  seen = Watch(viewer_, "ABC", settle);
  EXPECT_EQ(seen.Sequence, "C") << "back in the page";
  ParkRealCursor();
}

// Back from full screen, the first click of the display's own mouse on the playing album's strip
// stops the album (the camera's test of the same says more).
TEST_F(AlbumApp, BackFromFullScreenTheFirstClickOnTheStripStopsThePlayingAlbum) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  const std::wstring b = Picture(L"b.bmp", QuarterBmp('B'));
  ParkRealCursor();
  Start({a, b});
  if (HasFatalFailure()) return;
  ClickPlay();
  TSeen seen = Watch(viewer_, "AB", 15000, [](const TSeen& s) { return Has(s, "BMA"); });
  ASSERT_TRUE(Has(seen, "BMA")) << "the album does not play: " << seen.Sequence;
  HWND album = AlbumWindow();
  const HWND page = ::GetParent(album);
  RECT r{};
  ::GetWindowRect(album, &r);
  ASSERT_EQ(DisplayMouse(POINT{r.left + 80, r.top + 100}, "sleep 0.2 click --repeat 2 --delay 100 1"), "");
  ASSERT_TRUE(WaitUntil([&] { return ::GetParent(album) != page; }, 10000)) << "the double click did not go full screen";
  ::Sleep(1500);  // past the wait for a second click
  // the second press held until the full-screen form has gone
  const POINT inFullScreen{::GetSystemMetrics(SM_CXSCREEN) / 4, ::GetSystemMetrics(SM_CYSCREEN) / 2};
  ASSERT_EQ(DisplayMouse(inFullScreen, "click 1 mousedown 1"), "");
  const bool back = WaitUntil([&] { return ::GetParent(album) == page; }, 10000);
  ASSERT_EQ(DisplayMouse(inFullScreen, "mouseup 1"), "");
  ASSERT_TRUE(back) << "the double click did not leave full screen";
  ::Sleep(1500);

  // the strip shows under the pointer while the album plays, its stop button at the left
  const POINT onStop{r.left + 13, r.bottom - 13};
  ASSERT_EQ(DisplayMouse(onStop), "");
  ASSERT_TRUE(WaitUntil(
      [&] {
        HWND under = ::WindowFromPoint(onStop);
        return ::GetParent(under) == album && ClassOfWindow(under) == L"TPanel";
      },
      10000))
      << "no strip under the pointer";
  ASSERT_EQ(DisplayMouse(onStop, "sleep 0.2 click 1"), "");
  ParkRealCursor();
  ::Sleep(1500);
  // stopped: the picture stands, whole or a step of the transition the stop cut short
  seen = Watch(viewer_, "AB", 6000);
  EXPECT_TRUE(seen.Sequence == "A" || seen.Sequence == "B" || seen.Sequence == "M")
      << "the first click on the strip's stop did not stop the album: " << seen.Sequence;
}

HWND AlbumApp::ShowStoppedLastPicture(const TAlbumSettings& settings) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  const std::wstring b = Picture(L"b.bmp", QuarterBmp('B'));
  const std::wstring c = Picture(L"c.bmp", QuarterBmp('C'));
  ParkRealCursor();
  Start({a, b, c}, settings);
  if (HasFatalFailure()) return nullptr;
  ClickPlay();  // the last picture
  TSeen seen = Watch(viewer_, "ABC", 15000, [](const TSeen& s) { return Has(s, "C"); });
  EXPECT_TRUE(Has(seen, "C")) << seen.Sequence;
  // stopped by the strip's stop button, which shows under the cursor while the album plays
  HWND album = AlbumWindow();
  RECT r{};
  ::GetWindowRect(album, &r);
  ::SetCursorPos(r.left + 13, r.bottom - 13);
  ClickPlay();
  ParkRealCursor();
  ::Sleep(500);
  seen = Watch(viewer_, "ABC", 1000);
  EXPECT_EQ(seen.Sequence, "C") << "the album did not stop on its last picture";
  return album;
}

// Slow double clicks with the real mouse on the stopped album's picture (the second press `gap` ms
// after the first click): each goes full screen or back, and none turns the picture as a click
// would. The system's double-click time is `doubleClickTime` (set before KivoApp starts).
void AlbumApp::SlowDoubleClicksOnTheStoppedAlbum(UINT doubleClickTime, const std::vector<DWORD>& gaps) {
  TSystemDoubleClickTime time(doubleClickTime);
  HWND album = ShowStoppedLastPicture(TAlbumSettings{"60"});
  if (HasFatalFailure() || !album) return;
  const HWND page = ::GetParent(album);
  RECT r{};
  ::GetWindowRect(album, &r);
  bool full = false;
  for (DWORD gap : gaps) {
    SCOPED_TRACE("second press " + std::to_string(gap) + " ms after the first click, double-click time " +
                 std::to_string(doubleClickTime) + " ms");
    // left of the middle, where a click shows the previous picture
    RealDoubleClick(full ? POINT{::GetSystemMetrics(SM_CXSCREEN) / 4, ::GetSystemMetrics(SM_CYSCREEN) / 2}
                         : POINT{r.left + 80, r.top + 100},
                    gap);
    full = !full;
    EXPECT_TRUE(WaitUntil([&] { return (::GetParent(album) != page) == full; }, 10000))
        << "the double click did not " << (full ? "go full screen" : "leave full screen");
    const TSeen seen = Watch(viewer_, "ABC", doubleClickTime + 2500);
    EXPECT_EQ(seen.Sequence, "C") << "the picture turned as the album " << (full ? "went full screen" : "left full screen");
  }
  ParkRealCursor();
}

TEST_F(AlbumApp, ASlowDoubleClickOnTheStoppedAlbumGoesFullScreenAndBackWithTheSamePicture) {
  SlowDoubleClicksOnTheStoppedAlbum(500, {300, 450});
}

TEST_F(AlbumApp, WithALongerDoubleClickTimeASlowDoubleClickOnTheStoppedAlbumTurnsNoPicture) {
  SlowDoubleClicksOnTheStoppedAlbum(900, {700, 700});
}

// A click on the stopped album waits for a double click; when the album starts playing meanwhile
// (its play button), the click no longer turns the picture: the album plays on from the chosen one.
TEST_F(AlbumApp, AClickOnTheAlbumTurnsNoPictureWhenTheAlbumStartedPlayingDuringItsWait) {
  HWND album = ShowStoppedLastPicture(TAlbumSettings{"60"});
  if (HasFatalFailure() || !album) return;
  const auto shows = ChildrenOf(album, L"TPictureShow");
  ASSERT_EQ(shows.size(), 1u);
  HWND strip = nullptr;
  for (HWND p : ChildrenOf(album, L"TPanel"))
    if (::GetParent(p) == album && ::IsWindowVisible(p)) strip = p;
  ASSERT_NE(strip, nullptr) << "no strip over the stopped album";
  // the glyph button takes a click with the cursor on it; the picture's click there (left of the
  // middle) would show the previous picture
  RECT s{};
  ::GetWindowRect(strip, &s);
  ::SetCursorPos(s.left + 13, s.top + 13);
  ::Sleep(300);
  ::PostMessageW(shows.front(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(13, 100));
  ::PostMessageW(shows.front(), WM_LBUTTONUP, 0, MAKELPARAM(13, 100));
  // the play button's click, handled while the picture's click waits
  ::PostMessageW(strip, WM_MOUSEMOVE, 0, MAKELPARAM(13, 13));
  ::PostMessageW(strip, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(13, 13));
  ::PostMessageW(strip, WM_LBUTTONUP, 0, MAKELPARAM(13, 13));
  const TSeen seen = Watch(viewer_, "ABC", 5000);
  EXPECT_EQ(seen.Sequence, "C") << "the click turned the picture after the album started playing";
  ParkRealCursor();
}

// The exit chosen in the tray menu while a click on the album waits for a double click ends KivoApp.
TEST_F(AlbumApp, AnExitChosenWhileAClickWaitsForADoubleClickEndsKivoApp) {
  HWND album = ShowStoppedLastPicture(TAlbumSettings{"60"});
  if (HasFatalFailure() || !album) return;
  const auto shows = ChildrenOf(album, L"TPictureShow");
  ASSERT_EQ(shows.size(), 1u);
  // the click's messages first in the queue; the tray menu opens while its wait runs
  ::PostMessageW(shows.front(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 100));
  ::PostMessageW(shows.front(), WM_LBUTTONUP, 0, MAKELPARAM(200, 100));
  EXPECT_TRUE(app_->Exit(20000).has_value()) << "KivoApp did not end: the exit chosen during the wait was lost";
}

// The full-screen album takes every double click on it after the recorder came back from the tray
// (which leaves the main window in the top-most band under Wine) and hid again: a double click where
// the main window lies underneath leaves full screen as one elsewhere does, and neither turns the
// picture.
TEST_F(AlbumApp, AFullScreenAlbumTakesEveryDoubleClickAfterTheRecorderCameBackFromTheTray) {
  HWND album = ShowStoppedLastPicture(TAlbumSettings{"60"});
  if (HasFatalFailure() || !album) return;
  HWND recorder = RecorderBackFromTheTray();
  ASSERT_NE(recorder, nullptr);
  ClickAudioRecorderButton();
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(recorder); }, 10000)) << "录音 did not hide the recorder";
  const HWND page = ::GetParent(album);
  RECT r{}, mainRect{};
  ::GetWindowRect(album, &r);
  ::GetWindowRect(main_, &mainRect);
  for (const POINT at : {POINT{mainRect.left + 60, mainRect.top + 80},
                         POINT{::GetSystemMetrics(SM_CXSCREEN) - 100, ::GetSystemMetrics(SM_CYSCREEN) - 100}}) {
    const bool inside = ::PtInRect(&mainRect, at) != FALSE;
    SCOPED_TRACE(inside ? "inside the main window's place" : "outside the main window's place");
    RealDoubleClick(POINT{r.left + 80, r.top + 100});
    ASSERT_TRUE(WaitUntil([&] { return ::GetParent(album) != page; }, 10000)) << "the double click did not go full screen";
    HWND full = ::GetAncestor(album, GA_ROOT);
    EXPECT_TRUE(WaitUntil([&] { return LiesAbove(full, main_); }, 5000)) << "the full-screen window lies below the main window";
    RealMouse(at, 0);
    EXPECT_TRUE(WaitUntil([&] { return ::GetAncestor(::WindowFromPoint(at), GA_ROOT) == full; }, 5000))
        << "the " << Narrow(ClassOfWindow(::WindowFromPoint(at))) << " of a "
        << Narrow(ClassOfWindow(::GetAncestor(::WindowFromPoint(at), GA_ROOT))) << " takes the clicks";
    RealDoubleClick(at);
    EXPECT_TRUE(WaitUntil([&] { return ::GetParent(album) == page; }, 10000)) << "the double click did not leave full screen";
    const TSeen seen = Watch(viewer_, "ABC", 3000);
    EXPECT_EQ(seen.Sequence, "C") << "the picture turned";
    if (::GetParent(album) != page) return;
  }
  ParkRealCursor();
}

// The transition mode of the album page's 过渡效果 sheet, chosen as a user does (a click on its radio
// button, or the arrow key from the one that has the focus) and applied with the sheet's 应用: the
// settings hold the mode chosen, and the page shows it checked again after a restart.
TEST_F(AlbumApp, TheTransitionModeChosenIsSavedAndComesBackAfterARestart) {
  const std::wstring a = Picture(L"a.bmp", QuarterBmp('A'));
  Start({a});
  if (HasFatalFailure()) return;
  struct TModeCase {
    const wchar_t* Radio;
    const wchar_t* Key;  // VK_LEFT from the radio of `From`, or a click when empty
    const wchar_t* From;
    const wchar_t* Saved;
  };
  const wchar_t* const kRadios[] = {L"顺序选择", L"随机选择", L"手工选择"};
  // the page starts on 手工选择 (EffectChangeMode 2)
  const TModeCase cases[] = {{L"随机选择", nullptr, nullptr, L"1"},
                             {L"顺序选择", nullptr, nullptr, L"0"},
                             {L"手工选择", nullptr, nullptr, L"2"},
                             {L"随机选择", L"left", L"手工选择", L"1"}};
  // The sheet 过渡效果 of the album page, chosen with a click on its tab: the tabs lie along the page
  // control's bottom, the last one is the sheet's (another process's tab control keeps its tabs'
  // places to itself: the clicks go along the row until that tab is chosen).
  auto showSheet = [&]() -> bool {
    HWND page = ChildOf(main_, L"TAlbumSource");
    HWND book = page ? ChildOf(page, L"TPageControl") : nullptr;
    if (!book || ::SendMessageW(book, TCM_GETITEMCOUNT, 0, 0) != 3) return false;
    // the album's tab (the third of the source tabs at client y 270, 80 wide each) unfolds the page
    app_->ClickMainAt(2 * 80 + 40, 270 + 11);
    RECT client{};
    if (!WaitUntil([&] { return ::IsWindowVisible(book) && ::GetClientRect(book, &client) && client.bottom > 40; }, 10000))
      return false;
    for (int x = client.right - 10; x > 0 && ::SendMessageW(book, TCM_GETCURSEL, 0, 0) != 2; x -= 20)
      TKivoAppRun::ClickAt(book, x, client.bottom - 10);
    return WaitUntil([&] { return ::SendMessageW(book, TCM_GETCURSEL, 0, 0) == 2; }, 5000);
  };
  auto radio = [&](const wchar_t* text) { return ChildOf(main_, L"TRadioButton", text, L"TGroupBox"); };
  auto checked = [&]() {
    std::wstring on;
    for (const wchar_t* r : kRadios)
      if (HWND b = radio(r); b && ::SendMessageW(b, BM_GETCHECK, 0, 0) == BST_CHECKED) on += on.empty() ? r : L"+" + std::wstring(r);
    return on;
  };
  ASSERT_EQ(checked(), L"手工选择");
  for (const TModeCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Radio) + (c.Key ? " by the arrow key" : " by a click"));
    ASSERT_TRUE(showSheet()) << "the sheet 过渡效果 did not show";
    if (c.Key) {
      HWND from = radio(c.From);
      ASSERT_NE(from, nullptr);
      // the radio that has the focus, then the key to its left neighbour
      TKivoAppRun::ClickAt(from, 5, 9);
      ASSERT_TRUE(WaitUntil([&] { return HoldsFocus(from); }, 5000)) << "the radio did not take the focus";
      ::PostMessageW(from, WM_KEYDOWN, VK_LEFT, 1);
      ::PostMessageW(from, WM_KEYUP, VK_LEFT, 0xC0000001);
    } else {
      HWND b = radio(c.Radio);
      ASSERT_NE(b, nullptr);
      TKivoAppRun::ClickAt(b, 5, 9);
    }
    ASSERT_TRUE(WaitUntil([&] { return checked() == c.Radio; }, 5000)) << "checked: " << Narrow(checked());
    // the sheet's own 应用 (the sheet holds the group of the radio buttons)
    HWND apply = nullptr;
    for (HWND b : ChildrenOf(main_, L"TButton", L"应用"))
      if (::GetParent(b) == ::GetParent(::GetParent(radio(c.Radio)))) apply = b;
    ASSERT_NE(apply, nullptr) << "no 应用 on the sheet";
    DWORD_PTR result = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(apply, BM_CLICK, 0, 0, SMTO_NORMAL, 15000, &result));
    EXPECT_EQ(IniValue(folder_.IniFile(), L"Album", L"EffectChangeMode"), c.Saved);

    ASSERT_TRUE(app_->Exit().has_value()) << "the tray menu's exit did not end KivoApp";
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(Launch());
    EXPECT_TRUE(WaitUntil([&] { return checked() == c.Radio; }, 10000))
        << "after the restart the page shows " << Narrow(checked());
  }
}
