// Draws Dear ImGui's draw lists on the CPU into a pixel buffer: textured, vertex-coloured
// triangles inside clip rectangles, blended with the source's alpha over what is there (the
// same arithmetic as ImGui's GPU renderers: straight alpha, linear texture filtering).
//
// Triangles follow a top-left fill rule on a 1/256-pixel grid, so triangles that share an edge
// neither leave a seam nor draw its pixels twice. Pixels are sampled at their centres.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace tessarine::desktop {

// A picture the renderer samples, filtered linearly with its edges clamped. Rows top to
// bottom, straight (not premultiplied) alpha.
struct RasterTexture {
  enum class Format {
    kRgba,   // 4 bytes a texel
    kAlpha,  // 1 byte a texel: white, the byte is its alpha (the font atlas)
  };
  Format format = Format::kRgba;
  int width = 0, height = 0;
  std::vector<uint8_t> texels;
};

// An opaque frame: one 0x00RRGGBB word a pixel, rows top to bottom.
struct Canvas {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  void Resize(int w, int h);
  void Fill(uint32_t rgb);
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// 0x00RRGGBB of a colour given as 0..1 channels.
uint32_t PackRgb(const ImVec4& colour);

// Draws `count` indices (three a triangle) of `vertices` into `canvas`, only inside `clip`
// (pixels; x0,y0 inclusive and x1,y1 exclusive after truncation to whole pixels, as a GPU's
// scissor box). Each pixel's colour is the interpolated vertex colour times the texture's
// sample (white without a texture), blended over the canvas by its alpha.
void DrawTriangles(Canvas& canvas, const ImDrawVert* vertices, const ImDrawIdx* indices,
                   unsigned count, const ImVec4& clip, const RasterTexture* texture);

// Draws a whole ImGui frame. Every ImTextureID in it is a `const RasterTexture*` (nullptr:
// untextured). Positions and clip rectangles are mapped from DisplayPos and scaled by
// FramebufferScale, so the canvas has the framebuffer's size.
void RenderDrawData(const ImDrawData& data, Canvas& canvas);

}  // namespace tessarine::desktop
