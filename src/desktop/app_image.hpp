// AppImage: the highest-resolution picture of the embedded icon file icons/app.icns.
#pragma once

#include <string_view>

#include "desktop/toolkit.hpp"

namespace tessarine::desktop {

// Decodes the largest 32-bit picture of an ICNS file (1024, 512, 256, 128, 48, 32 or 16
// pixels) into RGBA. Returns an empty image when the bytes are not a decodable icon file.
Image DecodeICNS(std::string_view bytes);

// The embedded icon file's bytes, or an empty view when the program carries none.
std::string_view EmbeddedIcon();

// PNG bytes of `image` scaled to `size` pixels square (the tray takes icons as image files).
// Empty when the image is empty or cannot be encoded.
std::string EncodePNG(const Image& image, int size);

}  // namespace tessarine::desktop
