// Album pictures whose every part tells where it lies, and the check that a view shows one of them
// whole at its place: a picture is four coloured quarters inside a border band of its own colour,
// so that a cut-off edge, a picture out of place or one stretched out of shape all show.
#pragma once

#include <windows.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "PictureCodecs.h"
#include "TestSupport.h"

namespace kivo::test {

struct TBandedPicture {
  int W, H, Band;
  COLORREF Border;
  std::array<COLORREF, 4> Quarters;  // top-left, top-right, bottom-left, bottom-right

  COLORREF At(int x, int y) const {
    if (x < Band || y < Band || x >= W - Band || y >= H - Band) return Border;
    return Quarters[(y >= H / 2 ? 2 : 0) + (x >= W / 2 ? 1 : 0)];
  }
  std::string Bmp() const {
    return BmpBytes(W, H, [this](int x, int y) { return At(x, y); });
  }
  // The picture's file bytes for a file of that name: a GIF for a ".gif" name, else a .bmp.
  std::string FileBytes(const std::wstring& name) const {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, L".gif") == 0 ? Gif() : Bmp();
  }
  // A one-frame GIF of the picture: the border is colour 0, the quarters 1 to 4.
  std::string Gif() const {
    TGifPicture g;
    g.Width = W;
    g.Height = H;
    for (COLORREF c : {Border, Quarters[0], Quarters[1], Quarters[2], Quarters[3]})
      g.GlobalPalette.push_back(TGifColour{GetRValue(c), GetGValue(c), GetBValue(c)});
    TGifFrame f;
    f.Width = W;
    f.Height = H;
    f.Indices.resize(std::size_t(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const COLORREF c = At(x, y);
        std::uint8_t index = 0;
        for (std::uint8_t q = 0; q < 4; ++q)
          if (Quarters[q] == c && c != Border) index = std::uint8_t(q + 1);
        f.Indices[std::size_t(y) * W + x] = index;
      }
    g.Frames = {f};
    const std::vector<std::uint8_t> bytes = EncodeGif(g);
    return std::string(bytes.begin(), bytes.end());
  }
};

// A portrait and a wide picture, each larger than a 320 x 240 album, and where each shows in it
// shrunk whole and centred.
inline const TBandedPicture kPortrait{
    160, 480, 16, RGB(255, 255, 255), {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)}};
inline const TBandedPicture kWide{
    640, 120, 16, RGB(255, 0, 255), {RGB(0, 255, 255), RGB(255, 128, 0), RGB(128, 0, 255), RGB(0, 128, 0)}};
constexpr RECT kTallPlace{120, 0, 200, 240}, kFlatPlace{0, 90, 320, 150};

inline bool NearColour(COLORREF a, COLORREF b) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(GetRValue(a), GetRValue(b)) < 48 && d(GetGValue(a), GetGValue(b)) < 48 && d(GetBValue(a), GetBValue(b)) < 48;
}

// Whether a view of vw x vh pixels, read through pixel(x, y), shows `picture` scaled into `place`
// and `around` everywhere else. Read are every fourth column of every fourth row, the last ones, and
// the lines 2 pixels inside and 3 outside each side of `place`; a point whose neighbours 2 pixels
// away would show another colour (a boundary that rounding may move) is passed over. Answers "" or
// the first wrong point.
inline std::string CheckShownWhole(const TBandedPicture& picture, const RECT& place, int vw, int vh, COLORREF around,
                                   const std::function<COLORREF(int, int)>& pixel) {
  const int pw = place.right - place.left, ph = place.bottom - place.top;
  if (pw <= 0 || ph <= 0) return "empty place";
  auto want = [&](int x, int y) {
    if (x < place.left || y < place.top || x >= place.right || y >= place.bottom) return around;
    return picture.At(int(std::floor((x - place.left + 0.5) * picture.W / pw)),
                      int(std::floor((y - place.top + 0.5) * picture.H / ph)));
  };
  auto lines = [](int size, LONG first, LONG end) {
    std::vector<int> v;
    for (int k = 0; k < size; k += 4) v.push_back(k);
    for (LONG k : {LONG(size - 1), first + 2, first - 3, end - 3, end + 2})
      if (k >= 0 && k < size) v.push_back(int(k));
    return v;
  };
  for (int y : lines(vh, place.top, place.bottom))
    for (int x : lines(vw, place.left, place.right)) {
      const COLORREF c = want(x, y);
      if (want(x - 2, y) != c || want(x + 2, y) != c || want(x, y - 2) != c || want(x, y + 2) != c) continue;
      const COLORREF got = pixel(x, y);
      if (NearColour(got, c)) continue;
      char text[96];
      std::snprintf(text, sizeof text, "(%d, %d) shows %06lX, want %06lX (COLORREF)", x, y,
                    static_cast<unsigned long>(got), static_cast<unsigned long>(c));
      return text;
    }
  return "";
}

}  // namespace kivo::test
