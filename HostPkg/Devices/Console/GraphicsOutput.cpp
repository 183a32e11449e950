// Graphics output over a frame buffer in memory.
#include <HostGraphics.h>
#include <HostLiveInstances.h>
#include <HostMachineException.h>

#include <cstring>
#include <set>

namespace host {
namespace {

// Serves the graphics output protocol from a heap-allocated frame buffer. The Entry functions turn
// the caller's protocol pointer into its owning object through From and pass the call on. SetMode
// builds the frame and publishes its size and address in Mode_ and Info_, and Blt and Pixel then
// use Info_ for bounds and row stride. Because of that, Info_ and Frame_ must change together, and
// a mode has to be set before pixels are moved. Blt checks both the screen rectangle and the
// caller's buffer before it copies a row.
EFI_STATUS EFIAPI EntryQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  constexpr const char *kService = "EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode";
  GraphicsOutput *Gop = GraphicsOutput::From(This);
  if (Gop == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<UINTN> Size(kService, SizeOfInfo);
  CallerSlot<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *> Slot(kService, Info);
  return Gop->QueryMode(ModeNumber, Size.Get(), Slot.Get());
}
EFI_STATUS EFIAPI EntrySetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  GraphicsOutput *Gop = GraphicsOutput::From(This);
  return Gop == nullptr ? EFI_INVALID_PARAMETER : Gop->SetMode(ModeNumber);
}
EFI_STATUS EFIAPI EntryBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                           UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  GraphicsOutput *Gop = GraphicsOutput::From(This);
  return Gop == nullptr ? EFI_INVALID_PARAMETER
                        : Gop->Blt(BltBuffer, Operation, SourceX, SourceY, DestinationX, DestinationY, Width,
                                   Height, Delta);
}

// Ends the run unless the caller's buffer holds the rectangle's rows: Height
// rows Delta bytes apart, each Width pixels from column X of row Y; false
// when that range does not fit in the address space.
bool CheckBltBuffer(const uint8_t *Buffer, UINTN X, UINTN Y, UINTN Width, UINTN Height, UINTN Delta, bool Write) {
  // Height must be at least 1, or Height - 1 below wraps; Blt refuses a zero Height before it
  // calls here. For X 2, Y 1, Width 10, Height 3 and Delta 64, the range starts 64 + 8 = 72 bytes
  // into the buffer and spans 2 * 64 + 40 = 168 bytes. The last row counts only its own pixels, so
  // a buffer that ends right after them is enough.
  constexpr UINTN PixelSize = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // From the first pixel of the first row to the last pixel of the last.
  UINTN RowOffset, ColumnOffset, Offset, LastRow, RowBytes, Size;
  uintptr_t At;
  if (__builtin_mul_overflow(Y, Delta, &RowOffset) || __builtin_mul_overflow(X, PixelSize, &ColumnOffset) ||
      __builtin_add_overflow(RowOffset, ColumnOffset, &Offset) ||
      __builtin_mul_overflow(Height - 1, Delta, &LastRow) || __builtin_mul_overflow(Width, PixelSize, &RowBytes) ||
      __builtin_add_overflow(LastRow, RowBytes, &Size) ||
      __builtin_add_overflow(reinterpret_cast<uintptr_t>(Buffer), Offset, &At)) {
    return false;
  }
  void *Start = reinterpret_cast<void *>(At);
  if (Write) {
    RequireWritable("EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt", Start, Size);
  } else {
    RequireReadable("EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt", Start, Size);
  }
  return true;
}

// Whether the rectangle lies inside Width x Height, without overflow.
bool Inside(UINTN X, UINTN Y, UINTN RectWidth, UINTN RectHeight, UINTN Width, UINTN Height) {
  // Each left-hand comparison has to come first, since it keeps the subtraction after it from
  // wrapping. With Width 800, X 790 and RectWidth 20, the room left is 10 and the rectangle is
  // refused.
  return X <= Width && RectWidth <= Width - X && Y <= Height && RectHeight <= Height - Y;
}

}  // namespace

// The order matters: a mode's number is its index here, and the constructor starts in mode 0,
// which is 800 x 600 for this list.
std::vector<GraphicsMode> GraphicsOutput::DefaultModes() { return {{800, 600}, {640, 480}, {1024, 768}, {1280, 1024}}; }

GraphicsOutput::GraphicsOutput(BootServices &Boot, std::vector<GraphicsMode> Modes)
    : Boot_(Boot), Modes_(std::move(Modes)) {
  // The protocol holds the address of Mode_ and the instance holds this, so the object must stay
  // at one address while it is in use.
  Instance_ = {{EntryQueryMode, EntrySetMode, EntryBlt, &Mode_}, this};
  LiveInstances<GraphicsOutput>().insert(&Instance_.Protocol);
  Mode_.MaxMode = static_cast<UINT32>(Modes_.size());
  // Callers reach the current description through this pointer. SetMode assigns to Info_ in place,
  // so the pointer stays right across mode changes.
  Mode_.Info = &Info_;
  Mode_.SizeOfInfo = sizeof(Info_);
  SetMode(0);
}

// Once the address is erased, From gives null for it and the Entry functions answer
// EFI_INVALID_PARAMETER.
GraphicsOutput::~GraphicsOutput() { LiveInstances<GraphicsOutput>().erase(&Instance_.Protocol); }

GraphicsOutput *GraphicsOutput::From(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  // The address is looked up before anything is read through it, so a null or unknown pointer is
  // never dereferenced. The cast back to Instance needs Protocol to be its first member.
  return LiveInstances<GraphicsOutput>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

// ModeNumber must be below Modes_.size(); QueryMode and SetMode both check it before they call.
// The scan line equals the width, so rows have no padding.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::Describe(uint32_t ModeNumber) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  Info.Version = 0;
  Info.HorizontalResolution = Modes_[ModeNumber].Width;
  Info.VerticalResolution = Modes_[ModeNumber].Height;
  Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Info.PixelsPerScanLine = Modes_[ModeNumber].Width;
  return Info;
}

// A position outside the current mode gives an all-zero pixel instead of an error.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL GraphicsOutput::Pixel(uint32_t X, uint32_t Y) const {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Value{};
  if (X < Info_.HorizontalResolution && Y < Info_.VerticalResolution) {
    // Y is widened before the multiplication so that the index is computed in size_t. In an
    // 800-pixel-wide mode, X 5 and Y 2 give index 1605.
    std::memcpy(&Value, &Frame_[size_t(Y) * Info_.PixelsPerScanLine + X], sizeof(Value));
  }
  return Value;
}

// A pool copy of the mode's description, which the caller frees.
EFI_STATUS GraphicsOutput::QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // All arguments are checked before the allocation, so a refused call leaves no pool memory
  // behind. The two outputs are written only on success.
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= Modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  if (Boot_.Table()->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Buffer) !=
      EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Described = Describe(ModeNumber);
  std::memcpy(Buffer, &Described, sizeof(Described));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

// A new frame buffer of the mode's size, black.
EFI_STATUS GraphicsOutput::SetMode(UINT32 ModeNumber) {
  if (ModeNumber >= Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = Describe(ModeNumber);
  const size_t Pixels = size_t(Info.PixelsPerScanLine) * Info.VerticalResolution;
  // calloc's zeroed memory is what makes the frame black. At least one element is requested
  // because calloc may return null for a size of zero, which would look like a failed allocation.
  std::unique_ptr<uint32_t[], FreeFrame> Frame(static_cast<uint32_t *>(std::calloc(Pixels == 0 ? 1 : Pixels, sizeof(uint32_t))));
  if (Frame == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Nothing is changed until the allocation has succeeded, so a failure leaves the old mode and
  // its frame in use.
  Info_ = Info;
  // The old frame is released here and addresses into it become invalid, so FrameBufferBase has to
  // be set again afterwards.
  Frame_ = std::move(Frame);
  FramePixels_ = Pixels;
  Mode_.Mode = ModeNumber;
  Mode_.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Frame_.get());
  Mode_.FrameBufferSize = FramePixels_ * sizeof(uint32_t);
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsOutput::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                               UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                               UINTN Height, UINTN Delta) {
  if (Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0 ||
      (Operation != EfiBltVideoToVideo && BltBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN ScreenWidth = Info_.HorizontalResolution, ScreenHeight = Info_.VerticalResolution;
  const UINTN Stride = Info_.PixelsPerScanLine;
  constexpr UINTN PixelSize = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // A Delta of zero means rows packed without gaps. If the product wraps for a huge Width, the
  // result holds fewer than Width pixels and the check below refuses it.
  if (Delta == 0) {
    Delta = Width * PixelSize;
  }
  // A row of the buffer holds at least the rectangle's pixels after the
  // buffer-side column.
  const UINTN BufferX = Operation == EfiBltBufferToVideo ? SourceX : Operation == EfiBltVideoToBltBuffer ? DestinationX : 0;
  // The column is compared before it is subtracted, so the difference cannot wrap. With Delta 40 a
  // row holds 10 pixels: from column 4 a Width of 6 fits and 7 is refused.
  if (Delta % PixelSize != 0 || BufferX > Delta / PixelSize || Delta / PixelSize - BufferX < Width) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Buffer = reinterpret_cast<uint8_t *>(BltBuffer);
  auto *Screen = Frame_.get();
  switch (Operation) {
    case EfiBltVideoFill: {
      if (!Inside(DestinationX, DestinationY, Width, Height, ScreenWidth, ScreenHeight)) {
        return EFI_INVALID_PARAMETER;
      }
      uint32_t Color;
      // A fill reads just the first pixel of the caller's buffer, so the buffer need not hold the
      // whole rectangle.
      CopyFromCaller("EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt", &Color, BltBuffer, sizeof(Color));
      for (UINTN Row = 0; Row < Height; Row++) {
        // Screen counts in pixels, so Stride is not multiplied by PixelSize; Buffer in the cases
        // below counts in bytes.
        std::fill_n(Screen + (DestinationY + Row) * Stride + DestinationX, Width, Color);
      }
      return EFI_SUCCESS;
    }
    case EfiBltVideoToBltBuffer:
      // The screen rectangle is tested first, so a bad one returns an error before the buffer
      // check can end the run. The buffer is the destination here and must be writable.
      if (!Inside(SourceX, SourceY, Width, Height, ScreenWidth, ScreenHeight) ||
          !CheckBltBuffer(Buffer, DestinationX, DestinationY, Width, Height, Delta, true)) {
        return EFI_INVALID_PARAMETER;
      }
      for (UINTN Row = 0; Row < Height; Row++) {
        std::memcpy(Buffer + (DestinationY + Row) * Delta + DestinationX * PixelSize,
                    Screen + (SourceY + Row) * Stride + SourceX, Width * PixelSize);
      }
      return EFI_SUCCESS;
    case EfiBltBufferToVideo:
      // The buffer is only read in this direction, so read access is enough.
      if (!Inside(DestinationX, DestinationY, Width, Height, ScreenWidth, ScreenHeight) ||
          !CheckBltBuffer(Buffer, SourceX, SourceY, Width, Height, Delta, false)) {
        return EFI_INVALID_PARAMETER;
      }
      for (UINTN Row = 0; Row < Height; Row++) {
        std::memcpy(Screen + (DestinationY + Row) * Stride + DestinationX,
                    Buffer + (SourceY + Row) * Delta + SourceX * PixelSize, Width * PixelSize);
      }
      return EFI_SUCCESS;
    case EfiBltVideoToVideo: {
      if (!Inside(SourceX, SourceY, Width, Height, ScreenWidth, ScreenHeight) ||
          !Inside(DestinationX, DestinationY, Width, Height, ScreenWidth, ScreenHeight)) {
        return EFI_INVALID_PARAMETER;
      }
      // Overlapping rectangles: rows are copied away from the overlap.
      const bool Upward = DestinationY <= SourceY;
      for (UINTN Step = 0; Step < Height; Step++) {
        // Moving 5 rows from row 10 to row 12 starts with 14 to 16 and ends with 10 to 12. The
        // other order would overwrite row 12 before it was read.
        const UINTN Row = Upward ? Step : Height - 1 - Step;
        // Source and destination can overlap within one row when SourceY equals DestinationY,
        // which memmove allows and memcpy does not.
        std::memmove(Screen + (DestinationY + Row) * Stride + DestinationX, Screen + (SourceY + Row) * Stride + SourceX,
                     Width * PixelSize);
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

}  // namespace host
