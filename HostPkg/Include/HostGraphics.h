// Graphics output with several modes over a frame buffer in memory, and a
// simple pointer whose movements the platform (or a test) reports.
#pragma once

#include <HostBootServices.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimplePointer.h>
#include <Uefi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <functional>
#include <vector>

namespace host {

struct GraphicsMode {
  uint32_t Width;
  uint32_t Height;
};

// 32-bit blue-green-red-reserved pixels, one scan line per row of the mode.
class GraphicsOutput {
 public:
  // Mode 0, the mode at start, is 800 x 600; then 640 x 480, 1024 x 768 and
  // 1280 x 1024.
  static std::vector<GraphicsMode> DefaultModes();

  // QueryMode's records come from Boot's pool.
  explicit GraphicsOutput(BootServices &Boot, std::vector<GraphicsMode> Modes = DefaultModes());
  ~GraphicsOutput();
  GraphicsOutput(const GraphicsOutput &) = delete;
  GraphicsOutput &operator=(const GraphicsOutput &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  // The pixel at a place of the current mode.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(uint32_t X, uint32_t Y) const;

  EFI_STATUS QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  EFI_STATUS SetMode(UINT32 ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                 UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                 UINTN Delta);

  static GraphicsOutput *From(EFI_GRAPHICS_OUTPUT_PROTOCOL *This);

 private:
  struct Instance {
    EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
    GraphicsOutput *Owner;
  };
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Describe(uint32_t ModeNumber) const;

  BootServices &Boot_;
  Instance Instance_;
  std::vector<GraphicsMode> Modes_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info_{};
  // The frame buffer, from calloc: a buffer this large comes as fresh zero
  // pages, so setting a mode does not write every pixel.
  struct FreeFrame {
    void operator()(uint32_t *Frame) const { std::free(Frame); }
  };
  std::unique_ptr<uint32_t[], FreeFrame> Frame_;
  size_t FramePixels_ = 0;
};

class PointerDevice {
 public:
  explicit PointerDevice(BootServices &Boot);
  ~PointerDevice();
  PointerDevice(const PointerDevice &) = delete;
  PointerDevice &operator=(const PointerDevice &) = delete;

  EFI_SIMPLE_POINTER_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  // The device moved or its buttons changed; GetState reports it.
  void Report(int32_t X, int32_t Y, int32_t Z, bool Left, bool Right);
  // Where scripted events come from: the next one when it is due (motion
  // and the left button), asked for whenever GetState is called.
  std::function<bool(int32_t &X, int32_t &Y, bool &Left)> Scripted;

  EFI_STATUS Reset();
  EFI_STATUS GetState(EFI_SIMPLE_POINTER_STATE *State);

  static PointerDevice *From(EFI_SIMPLE_POINTER_PROTOCOL *This);

 private:
  struct Instance {
    EFI_SIMPLE_POINTER_PROTOCOL Protocol;
    PointerDevice *Owner;
  };

  BootServices &Boot_;
  Instance Instance_;
  EFI_SIMPLE_POINTER_MODE Mode_{};
  EFI_SIMPLE_POINTER_STATE State_{};
  bool Changed_ = false;
};

}  // namespace host
