// KVProcs, continued: bitmaps and controls turned into frames at the output format, and the
// picture change notifier that pushes an image's look into the frame section.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ExtImage.h"
#include "KVProcs.h"
#include "Pictures.h"

namespace kivo {

// GetFrameBits with the bitmap's canvas DC and its handle.
std::int32_t GetBitmapFrameBits(const TOutputFormat& format, TBitmap* bitmap, void* buffer);
// The bitmap at `format` through FrameBuffer into WriteFrame. FrameBuffer is filled and written
// under FrameSectionLock, so producers on several threads never share it half-filled. A format
// whose frame would not fit FrameBuffer writes nothing. `source` as for WriteFrame.
void WriteBitmapFrame(const TOutputFormat& format, TBitmap* bitmap, bool force, std::int32_t source = kAnySource);
// A new bitmap of the control's size with the control painted into it; the caller frees it.
TBitmap* PaintControlToBitmap(TWinControl* control);
void WriteControlFrame(const TOutputFormat& format, TWinControl* control, bool force);
// WriteBitmapFrame of the whole bitmap stretched to the format's size, so that a bitmap of another
// size arrives whole instead of cropped. The format is read and the frame written under the lock.
void WriteScaledBitmapFrame(const TOutputFormat& format, TBitmap* bitmap, bool force, std::int32_t source);
// A new bitmap of the size of the image's parent: the parent's background with the image painted
// at its place, and nothing of the parent's other controls (a play strip or another control shown
// over the picture), so that a frame made of it carries the picture only. The image is painted
// whether or not it is shown (a source window that is not on show still captures its picture).
// The caller frees the bitmap.
TBitmap* PaintImageToBitmap(TControl* image);
// Sizes the bitmap and sets all rows from a 24-bit bottom-up frame of width x height.
void SetBitmapFromFrameBits(const void* bits, std::int32_t width, std::int32_t height, TBitmap* bitmap);
// The frame as a .bmp file (24 bits).
void SaveFrameBitsToFile(const void* bits, std::int32_t width, std::int32_t height, const std::wstring& fileName);

// Writes the image on its parent's background (PaintImageToBitmap), stretched to the output size,
// into the frame section on every change of the picture it is the change notifier of, except while
// the image's DesignInfo is 888 or the image is being destroyed, and while capture is off. With `source` (answering its owner's source index) only while that
// source is the capture source; without it the frames are no source's own (kAnySource).
class TImageCapture : public TInterfaced<IChangeNotifier> {
  KIVO_CLASS(TImageCapture, TInterfacedObject)
  explicit TImageCapture(TImage* image, std::function<std::int32_t()> source = nullptr);
  void STDMETHODCALLTYPE Changed() override;

 private:
  TImage* image_;
  std::function<std::int32_t()> source_;
};

}  // namespace kivo
