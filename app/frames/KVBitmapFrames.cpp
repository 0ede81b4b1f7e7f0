/*
 * Turns bitmaps, painted controls and TImage contents into video frames for the shared capture
 * writer. Each write checks CaptureActive unless forced, takes FrameSectionLock, copies and checks
 * the output format, lets GetFrameBits fill FrameBuffer and passes the bytes to WriteFrame.
 * WriteScaledBitmapFrame first stretches a bitmap of another size to the output size.
 * TImageCapture repaints its image's parent into a bitmap on each change and writes it when its
 * source is the one being captured. SetBitmapFromFrameBits and SaveFrameBitsToFile do the reverse,
 * turning 24-bit frame bits into a bitmap or a file.
 */
#include "KVBitmapFrames.h"

#include <memory>

#include "Forms.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TImageCapture)

std::int32_t GetBitmapFrameBits(const TOutputFormat& format, TBitmap* bitmap, void* buffer) {
  if (!bitmap || bitmap->Empty()) return 0;
  return GetFrameBits(bitmap->Canvas()->Handle(), format, bitmap->Handle(), buffer);
}

void WriteBitmapFrame(const TOutputFormat& format, TBitmap* bitmap, bool force, std::int32_t source) {
  if (!force && !CaptureSetting.CaptureActive.load()) return;  // WriteFrame would write nothing
  // Producers pass the shared OutputFormat, which a connection made under the lock rewrites: the
  // format is copied and checked inside the lock, and GDI fills the buffer from that copy.
  TLock lock(FrameSectionLock);
  const TOutputFormat checked = format;
  const BITMAPINFOHEADER& h = checked.bmiHeader;
  const std::int64_t rows = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
  // Rows are padded to 32 bits. For example, width 640 at 24 bits gives (15360 + 31) / 32 * 4 =
  // 1920 bytes, so 480 rows need 921600 bytes, which must not exceed kMaxFrameBytes.
  const std::int64_t stride = ((std::int64_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  if (h.biWidth <= 0 || rows == 0 || h.biBitCount == 0 || stride * rows > kMaxFrameBytes) return;
  const std::int32_t size = GetBitmapFrameBits(checked, bitmap, FrameBuffer);
  if (size > 0) WriteFrame(FrameBuffer, size, force, source);
}

// The caller owns the returned bitmap. GdiFlush makes sure the painting has finished before its
// bits are read.
TBitmap* PaintControlToBitmap(TWinControl* control) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(control->Width(), control->Height());
  control->PaintTo(bitmap->Canvas()->Handle(), 0, 0);
  ::GdiFlush();
  return bitmap.release();
}

void WriteControlFrame(const TOutputFormat& format, TWinControl* control, bool force) {
  std::unique_ptr<TBitmap> bitmap(PaintControlToBitmap(control));
  WriteBitmapFrame(format, bitmap.get(), force);
}

void WriteScaledBitmapFrame(const TOutputFormat& format, TBitmap* bitmap, bool force, std::int32_t source) {
  if (!force && !CaptureSetting.CaptureActive.load()) return;
  if (!bitmap || bitmap->Empty()) return;
  TLock lock(FrameSectionLock);  // re-entrant: WriteBitmapFrame takes it again
  const TOutputFormat checked = format;
  const int w = checked.bmiHeader.biWidth;
  const int h = checked.bmiHeader.biHeight < 0 ? -checked.bmiHeader.biHeight : checked.bmiHeader.biHeight;
  if (w <= 0 || h <= 0 || PaddedFrameBytes(w, h) > std::uint64_t(kMaxFrameBytes)) return;
  // A bitmap already at the output size goes straight to WriteBitmapFrame without a copy.
  if (bitmap->Width() == w && bitmap->Height() == h) {
    WriteBitmapFrame(checked, bitmap, force, source);
    return;
  }
  TBitmap scaled(w, h, TPixelFormat::pf24bit);
  {
    // Unlocks the source canvas when the block ends, even if the stretch throws, so other threads
    // can draw on it again.
    struct TLocked {
      TCanvas* c;
      ~TLocked() { c->Unlock(); }
    } sourceLock{bitmap->Canvas()};
    sourceLock.c->Lock();
    const HDC dc = scaled.Canvas()->Handle();
    ::SetStretchBltMode(dc, COLORONCOLOR);
    ::StretchBlt(dc, 0, 0, w, h, bitmap->Canvas()->Handle(), 0, 0, bitmap->Width(), bitmap->Height(), SRCCOPY);
    ::GdiFlush();
  }
  WriteBitmapFrame(checked, &scaled, force, source);
}

// The bitmap is the size of the image's parent. The parent's background is erased over all of it,
// then the image paints at its own offset, clipped to its own rectangle. SaveDC and RestoreDC undo
// that origin and clip. The caller owns the result, and an image without a parent throws.
TBitmap* PaintImageToBitmap(TControl* image) {
  TWinControl* parent = image->Parent();
  if (!parent) throw EInvalidArgument(L"The image has no parent");
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(parent->Width(), parent->Height());
  parent->HandleNeeded();
  const HDC dc = bitmap->Canvas()->Handle();
  parent->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dc));
  const int saved = ::SaveDC(dc);
  ::SetViewportOrgEx(dc, image->Left(), image->Top(), nullptr);
  ::IntersectClipRect(dc, 0, 0, image->Width(), image->Height());
  image->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  ::RestoreDC(dc, saved);
  ::GdiFlush();
  return bitmap.release();
}

void SetBitmapFromFrameBits(const void* bits, std::int32_t width, std::int32_t height, TBitmap* bitmap) {
  // A positive height means the bits are read as a bottom-up 24-bit DIB.
  if (!bits || !bitmap || width <= 0 || height <= 0) throw EInvalidArgument(L"Invalid frame");
  bitmap->SetSize(width, height);
  BITMAPINFO info{};
  info.bmiHeader = DibHeader(width, height, 24);
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 3);
  ::SetDIBits(bitmap->Canvas()->Handle(), bitmap->Handle(), 0, static_cast<UINT>(height), bits, &info, DIB_RGB_COLORS);
}

void SaveFrameBitsToFile(const void* bits, std::int32_t width, std::int32_t height, const std::wstring& fileName) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  SetBitmapFromFrameBits(bits, width, height, &bitmap);
  bitmap.SaveToFile(fileName);
}

TImageCapture::TImageCapture(TImage* image, std::function<std::int32_t()> source)
    : image_(image), source_(std::move(source)) {
  // Double buffering the parent is set up once, when the capture is created.
  if (image_ && image_->Parent()) image_->Parent()->SetDoubleBuffered(true);
}

void STDMETHODCALLTYPE TImageCapture::Changed() {
  // no exception leaves an interface method: the application's handler reports it
  try {
    if (!image_ || image_->IsDestroying() || image_->DesignInfo() == 888) return;
    TWinControl* parent = image_->Parent();
    if (!parent) return;
    // a parent larger or smaller than the output (full screen) still arrives whole
    // only the capture source writes frames: the writer checks again as it writes
    const std::int32_t source = source_ ? source_() : kAnySource;
    // The frame is written only while capture is on and this source is the one selected, or any
    // source is accepted; the parent is refreshed in every case.
    if (CaptureSetting.CaptureActive.load() && (source == kAnySource || source == CaptureSetting.SourceIndex.load())) {
      std::unique_ptr<TBitmap> bitmap(PaintImageToBitmap(image_));
      WriteScaledBitmapFrame(OutputFormat, bitmap.get(), false, source);
    }
    parent->Refresh();
  } catch (...) {
    Application()->HandleException(this);
  }
}

}  // namespace kivo
