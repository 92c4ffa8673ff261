/*
 * Sends 0x00RRGGBB frames to X windows over a private XCB connection. Open finds the screen, reads
 * its pixel layout once into Connection and refuses a display it cannot draw on. Put then sends
 * the caller's pixels as they are when the layout matches, or through Convert when it does not, in
 * bands of rows that fit the server's request limit. Convert and Put both take the row length from
 * BytesPerRow, so that padding is counted the same way on both sides.
 */
#include "desktop/frame_output.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>

namespace tessarine::desktop {

struct FrameOutput::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_gcontext_t gc = 0;
  uint8_t depth = 0;
  Format format;
  bool native = false;  // the server takes 0x00RRGGBB words as they are
  // Limits the image bytes in one request: a server maximum of 65535 units gives 65535 * 4 - 64 =
  // 262076.
  size_t maxRequestBytes = 0;

  // Errors of the requests (a window gone, say) arrive as events: drop them.
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) free(event);
  }
};

namespace {

// countr_zero gives 32 for a zero mask, and shifting a 32-bit value by 32 is undefined, so zero
// maps to 0.
int shiftOf(uint32_t mask) { return mask == 0 ? 0 : std::countr_zero(mask); }
int widthOf(uint32_t mask) { return std::popcount(mask); }

// An 8-bit channel scaled into `mask`.
uint32_t place(uint32_t value8, uint32_t mask) {
  int bits = widthOf(mask);
  if (bits == 0) return 0;
  // Narrow channels lose their low bits: 0xFF in mask 0xF800 (5 bits, shift 11) becomes 0x1F, then
  // 0xF800. Wider ones are filled from the top, so 10 bits turn 0xFF into 0x3FC.
  uint32_t v = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (v << shiftOf(mask)) & mask;
}

}  // namespace

int FrameOutput::BytesPerRow(const Format& format, int width) {
  int bits = format.bitsPerPixel * width;
  int pad = format.scanlinePad;
  // Rounds the row up to whole pad units: 5 pixels of 24 bits are 120 bits, which a pad of 32
  // makes 128, or 16 bytes.
  return (bits + pad - 1) / pad * pad / 8;
}

void FrameOutput::Convert(const Format& format, const uint32_t* pixels, int width, int height,
                          std::vector<uint8_t>* out) {
  int stride = BytesPerRow(format, width);
  int bytes = format.bitsPerPixel / 8;
  // Zeroing the whole buffer also sets the padding at each row's end, which the loops never write.
  out->assign(static_cast<size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out->data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      uint32_t v = place((p >> 16) & 0xFF, format.redMask) |
                   place((p >> 8) & 0xFF, format.greenMask) | place(p & 0xFF, format.blueMask);
      uint8_t* at = row + x * bytes;
      for (int i = 0; i < bytes; ++i) {
        // For the 16-bit value 0xF800, msbFirst stores F8 then 00; otherwise 00 comes first.
        int shift = format.msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
        at[i] = static_cast<uint8_t>(v >> shift);
      }
    }
  }
}

std::expected<std::unique_ptr<FrameOutput>, std::string> FrameOutput::Open(
    const std::string& display) {
  auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
  int screenNumber = 0;
  xcb_connection_t* xcb = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (xcb == nullptr || xcb_connection_has_error(xcb) != 0) {
    // xcb_connect returns an object even when it fails, and that object must still be released.
    if (xcb) xcb_disconnect(xcb);
    return fail("cannot connect to the display for drawing the windows");
  }
  const xcb_setup_t* setup = xcb_get_setup(xcb);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    // Connection has no destructor, so until a FrameOutput owns it each failing path must
    // disconnect by hand.
    xcb_disconnect(xcb);
    return fail("the display has no such screen");
  }
  const xcb_screen_t* screen = screens.data;

  auto c = std::make_unique<Connection>();
  c->xcb = xcb;
  c->depth = screen->root_depth;
  c->format.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  bool found = false;
  // Depth alone does not tell the storage size (depth 24 often takes 32 bits), so it is looked up
  // in the server's list.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == c->depth) {
      c->format.bitsPerPixel = f.data->bits_per_pixel;
      c->format.scanlinePad = f.data->scanline_pad;
      found = true;
    }
  }
  bool trueColour = false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      trueColour = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                   v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
      c->format.redMask = v.data->red_mask;
      c->format.greenMask = v.data->green_mask;
      c->format.blueMask = v.data->blue_mask;
    }
  }
  int bpp = c->format.bitsPerPixel;
  if (!found || !trueColour || (bpp != 16 && bpp != 24 && bpp != 32)) {
    xcb_disconnect(xcb);
    return fail("the display's pixel format is not supported (depth " +
                std::to_string(c->depth) + ", true colour 16, 24 or 32 bits a pixel needed)");
  }
  c->native = bpp == 32 && c->format.redMask == 0xFF0000 && c->format.greenMask == 0xFF00 &&
              c->format.blueMask == 0xFF &&
              c->format.msbFirst == (std::endian::native == std::endian::big);
  // In bytes (the server counts 4-byte units), less the request's own header.
  c->maxRequestBytes = static_cast<size_t>(xcb_get_maximum_request_length(xcb)) * 4 - 64;

  c->gc = xcb_generate_id(xcb);
  uint32_t noExposures = 0;
  xcb_create_gc(xcb, c->gc, screen->root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  xcb_flush(xcb);

  std::unique_ptr<FrameOutput> out(new FrameOutput());
  out->connection_ = std::move(c);
  return out;
}

FrameOutput::~FrameOutput() {
  if (connection_ && connection_->xcb) {
    xcb_free_gc(connection_->xcb, connection_->gc);
    xcb_disconnect(connection_->xcb);
  }
}

void FrameOutput::Put(unsigned long window, const uint32_t* pixels, int width, int height) {
  Connection& c = *connection_;
  // The size check also keeps the stride, a divisor below, from being zero.
  if (width <= 0 || height <= 0 || xcb_connection_has_error(c.xcb) != 0) return;
  std::vector<uint8_t> converted;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(pixels);
  int stride = width * 4;
  if (!c.native) {
    Convert(c.format, pixels, width, height, &converted);
    data = converted.data();
    stride = BytesPerRow(c.format, width);
  }
  // As many rows a request as the server takes.
  int rowsPerRequest = std::max(1, static_cast<int>(c.maxRequestBytes / static_cast<size_t>(stride)));
  // A native frame of 1920 x 1080 has a stride of 7680; with 262076 bytes a request that is 34
  // rows, so 31 full bands and a last one of 26.
  for (int y = 0; y < height; y += rowsPerRequest) {
    int rows = std::min(rowsPerRequest, height - y);
    xcb_put_image(c.xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(window), c.gc,
                  static_cast<uint16_t>(width), static_cast<uint16_t>(rows), 0,
                  static_cast<int16_t>(y), 0, c.depth,
                  static_cast<uint32_t>(static_cast<size_t>(stride) * rows),
                  data + static_cast<size_t>(y) * stride);
  }
  xcb_flush(c.xcb);
  c.drain();
}

}  // namespace tessarine::desktop
