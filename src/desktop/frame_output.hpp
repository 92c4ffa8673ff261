// Puts finished frames (0x00RRGGBB pixels) on X windows, over a display connection of its own.
//
// The connection is an XCB one: it reports errors as events, which are dropped, so a frame
// put on a window that someone else has just destroyed costs nothing, and a lost connection
// only stops the frames (Xlib would call the process-wide error handlers instead).
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <string>
#include <vector>

namespace tessarine::desktop {

class FrameOutput {
 public:
  // Connects to `display` (an X display name), or says why not: no connection, or a screen
  // whose pixel format is not one of true-colour 16, 24 or 32 bits.
  static std::expected<std::unique_ptr<FrameOutput>, std::string> Open(const std::string& display);
  ~FrameOutput();
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  // Puts `pixels` (width x height, rows top to bottom) at the top left of X window `window`
  // of the default screen's depth, and sends it at once. Thread-safe.
  void Put(unsigned long window, const uint32_t* pixels, int width, int height);

  struct Format {
    int bitsPerPixel = 32;
    int scanlinePad = 32;
    bool msbFirst = false;  // the server's image byte order
    uint32_t redMask = 0xFF0000, greenMask = 0xFF00, blueMask = 0xFF;
  };
  // Converts 0x00RRGGBB rows into the server's image layout (`out` is resized).
  static void Convert(const Format& format, const uint32_t* pixels, int width, int height,
                      std::vector<uint8_t>* out);
  static int BytesPerRow(const Format& format, int width);

 private:
  FrameOutput() = default;
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace tessarine::desktop
