#include "desktop/software_renderer.hpp"

#include <algorithm>
#include <cmath>

namespace tessarine::desktop {

namespace {

constexpr int kSubBits = 8;  // vertex positions on a 1/256-pixel grid
constexpr int64_t kOne = int64_t{1} << kSubBits;
constexpr int64_t kHalf = kOne / 2;

struct Rgba {
  float r = 1, g = 1, b = 1, a = 1;
};

Rgba unpackVertex(ImU32 c) {  // ImGui's colours: R in the low byte, A in the high
  constexpr float k = 1.0f / 255;
  return {static_cast<float>(c & 0xFF) * k, static_cast<float>((c >> 8) & 0xFF) * k,
          static_cast<float>((c >> 16) & 0xFF) * k, static_cast<float>(c >> 24) * k};
}

int64_t toGrid(float v) {
  // Far-off geometry (wholly clipped anyway) stays within range of the edge arithmetic.
  float clamped = std::clamp(v, -1.0e6f, 1.0e6f);
  return static_cast<int64_t>(std::lround(clamped * static_cast<float>(kOne)));
}

// Floor of a / kOne for any sign.
int64_t floorGrid(int64_t a) { return a >= 0 ? a >> kSubBits : -((-a + kOne - 1) >> kSubBits); }

// Linear filtering with clamped edges, texel centres at (i + 0.5) / size.
// The alpha of an alpha texture at (u, v), filtered as `sample` does.
[[gnu::always_inline]] inline float sampleAlpha(const RasterTexture& t, float u, float v) {
  float x = std::max(u * static_cast<float>(t.width) - 0.5f, -1.0f);
  float y = std::max(v * static_cast<float>(t.height) - 0.5f, -1.0f);
  int x0 = static_cast<int>(x + 1.0f) - 1, y0 = static_cast<int>(y + 1.0f) - 1;
  float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  int x1 = std::clamp(x0 + 1, 0, t.width - 1), y1 = std::clamp(y0 + 1, 0, t.height - 1);
  x0 = std::clamp(x0, 0, t.width - 1);
  y0 = std::clamp(y0, 0, t.height - 1);
  const uint8_t* r0 = t.texels.data() + static_cast<size_t>(y0) * t.width;
  const uint8_t* r1 = t.texels.data() + static_cast<size_t>(y1) * t.width;
  float top = static_cast<float>(r0[x0]) + (static_cast<float>(r0[x1]) - r0[x0]) * fx;
  float bottom = static_cast<float>(r1[x0]) + (static_cast<float>(r1[x1]) - r1[x0]) * fx;
  return (top + (bottom - top) * fy) * (1.0f / 255);
}

inline Rgba sample(const RasterTexture& t, float u, float v) {
  float x = u * static_cast<float>(t.width) - 0.5f;
  float y = v * static_cast<float>(t.height) - 0.5f;
  // Coordinates below -1 are clamped to the first texel anyway; above it, truncating
  // x + 1 floors x.
  x = std::max(x, -1.0f);
  y = std::max(y, -1.0f);
  int x0 = static_cast<int>(x + 1.0f) - 1, y0 = static_cast<int>(y + 1.0f) - 1;
  float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  int x1 = std::clamp(x0 + 1, 0, t.width - 1), y1 = std::clamp(y0 + 1, 0, t.height - 1);
  x0 = std::clamp(x0, 0, t.width - 1);
  y0 = std::clamp(y0, 0, t.height - 1);
  float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  constexpr float k = 1.0f / 255;
  if (t.format == RasterTexture::Format::kAlpha) {
    const uint8_t* p = t.texels.data();
    auto at = [&](int xx, int yy) { return static_cast<float>(p[yy * t.width + xx]); };
    float a = (at(x0, y0) * w00 + at(x1, y0) * w10 + at(x0, y1) * w01 + at(x1, y1) * w11) * k;
    return {1, 1, 1, a};
  }
  const uint8_t* p = t.texels.data();
  auto at = [&](int xx, int yy, int ch) {
    return static_cast<float>(p[(static_cast<size_t>(yy) * t.width + xx) * 4 + ch]);
  };
  Rgba out;
  float* channels[4] = {&out.r, &out.g, &out.b, &out.a};
  for (int ch = 0; ch < 4; ++ch) {
    *channels[ch] = (at(x0, y0, ch) * w00 + at(x1, y0, ch) * w10 + at(x0, y1, ch) * w01 +
                     at(x1, y1, ch) * w11) *
                    k;
  }
  return out;
}

inline uint8_t toByte(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// dst = src * a + dst * (1 - a), per channel in 8 bits, rounded.
[[gnu::always_inline]] inline void blendBytes(uint32_t& dst, uint32_t r, uint32_t g, uint32_t b,
                                              uint32_t a) {
  if (a == 0) return;
  if (a == 255) {
    dst = (r << 16) | (g << 8) | b;
    return;
  }
  uint32_t keep = 255 - a;
  uint32_t d = dst;
  uint32_t outR = (r * a + ((d >> 16) & 0xFF) * keep + 127) / 255;
  uint32_t outG = (g * a + ((d >> 8) & 0xFF) * keep + 127) / 255;
  uint32_t outB = (b * a + (d & 0xFF) * keep + 127) / 255;
  dst = (outR << 16) | (outG << 8) | outB;
}

[[gnu::always_inline]] inline void blend(uint32_t& dst, const Rgba& src) {
  blendBytes(dst, toByte(src.r), toByte(src.g), toByte(src.b), toByte(src.a));
}

struct GridVertex {
  int64_t x, y;
  float u, v;
  Rgba colour;
};

struct PixelBox {
  int x0, y0, x1, y1;  // x1, y1 exclusive
};

// Twice the signed area of (a, b, p): positive when p lies on the inner side of a -> b for
// the orientation used below.
int64_t edge(const GridVertex& a, const GridVertex& b, int64_t px, int64_t py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Pixels exactly on an edge belong to the triangle only when the edge is a top or a left one
// (y grows downwards; the triangle is oriented so that its inside is on each edge's positive
// side): its neighbour across the edge then does not take them.
int64_t bias(const GridVertex& a, const GridVertex& b) {
  int64_t dx = b.x - a.x, dy = b.y - a.y;
  bool topLeft = dy < 0 || (dy == 0 && dx > 0);
  return topLeft ? 0 : -1;
}

// Narrows [*k0, *k1] to the steps k at which w + k * dw >= 0; false when none are left.
bool span(int64_t w, int64_t dw, int64_t* k0, int64_t* k1) {
  if (dw == 0) return w >= 0;
  if (dw > 0) {
    if (w < 0) *k0 = std::max(*k0, (-w + dw - 1) / dw);  // the first k reaching 0
  } else {
    if (w < 0) return false;
    *k1 = std::min(*k1, w / -dw);  // the last k still at or above 0
  }
  return *k0 <= *k1;
}

void drawTriangle(Canvas& canvas, GridVertex v0, GridVertex v1, GridVertex v2,
                  const PixelBox& clip, const RasterTexture* texture) {
  int64_t area = edge(v0, v1, v2.x, v2.y);
  if (area == 0) return;
  if (area < 0) {
    std::swap(v1, v2);
    area = -area;
  }
  // The pixels whose centres can lie inside, within the clip box.
  int64_t minX = std::min({v0.x, v1.x, v2.x}), maxX = std::max({v0.x, v1.x, v2.x});
  int64_t minY = std::min({v0.y, v1.y, v2.y}), maxY = std::max({v0.y, v1.y, v2.y});
  int64_t bx0 = std::max<int64_t>(clip.x0, floorGrid(minX - kHalf + kOne - 1));
  int64_t bx1 = std::min<int64_t>(clip.x1 - 1, floorGrid(maxX - kHalf));
  int64_t by0 = std::max<int64_t>(clip.y0, floorGrid(minY - kHalf + kOne - 1));
  int64_t by1 = std::min<int64_t>(clip.y1 - 1, floorGrid(maxY - kHalf));
  if (bx0 > bx1 || by0 > by1) return;

  // Edge functions at the first pixel centre, and their steps per pixel.
  int64_t px = bx0 * kOne + kHalf, py = by0 * kOne + kHalf;
  int64_t w0Row = edge(v1, v2, px, py) + bias(v1, v2);
  int64_t w1Row = edge(v2, v0, px, py) + bias(v2, v0);
  int64_t w2Row = edge(v0, v1, px, py) + bias(v0, v1);
  int64_t w0dx = -(v2.y - v1.y) * kOne, w0dy = (v2.x - v1.x) * kOne;
  int64_t w1dx = -(v0.y - v2.y) * kOne, w1dy = (v0.x - v2.x) * kOne;
  int64_t w2dx = -(v1.y - v0.y) * kOne, w2dy = (v1.x - v0.x) * kOne;
  // The biases shift which pixels are inside, not the weights: take them back out for those.
  int64_t b0 = bias(v1, v2), b1 = bias(v2, v0), b2 = bias(v0, v1);

  auto same = [](const Rgba& a, const Rgba& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
  };
  bool flatColour = same(v0.colour, v1.colour) && same(v0.colour, v2.colour);
  bool flatUv = v0.u == v1.u && v0.u == v2.u && v0.v == v1.v && v0.v == v2.v;
  bool flatTexel = texture == nullptr || flatUv;
  Rgba texel0 = texture != nullptr && flatUv ? sample(*texture, v0.u, v0.v) : Rgba{};
  Rgba flat{v0.colour.r * texel0.r, v0.colour.g * texel0.g, v0.colour.b * texel0.b,
            v0.colour.a * texel0.a};
  bool solid = flatColour && flatTexel;
  if (solid && flat.a <= 0) return;
  float invArea = 1.0f / static_cast<float>(area);

  uint32_t opaque = solid && flat.a >= 1
                        ? (uint32_t{toByte(flat.r)} << 16) | (uint32_t{toByte(flat.g)} << 8) |
                              toByte(flat.b)
                        : 0;
  bool fillOpaque = solid && flat.a >= 1;
  int64_t width = bx1 - bx0 + 1;
  bool glyphs = flatColour && !flatTexel && texture->format == RasterTexture::Format::kAlpha;
  float du = (v0.u * static_cast<float>(w0dx) + v1.u * static_cast<float>(w1dx) +
              v2.u * static_cast<float>(w2dx)) *
             invArea;
  float dv = (v0.v * static_cast<float>(w0dx) + v1.v * static_cast<float>(w1dx) +
              v2.v * static_cast<float>(w2dx)) *
             invArea;
  uint32_t inkR = toByte(v0.colour.r), inkG = toByte(v0.colour.g), inkB = toByte(v0.colour.b);
  float inkA = v0.colour.a;
  for (int64_t y = by0; y <= by1; ++y, w0Row += w0dy, w1Row += w1dy, w2Row += w2dy) {
    // The run of pixels of this row inside all three edges, exactly as testing each would.
    int64_t k0 = 0, k1 = width - 1;
    if (!span(w0Row, w0dx, &k0, &k1) || !span(w1Row, w1dx, &k0, &k1) ||
        !span(w2Row, w2dx, &k0, &k1) || k0 > k1) {
      continue;
    }
    uint32_t* row = canvas.pixels.data() + static_cast<size_t>(y) * canvas.width + bx0;
    if (fillOpaque) {
      std::fill(row + k0, row + k1 + 1, opaque);
      continue;
    }
    if (solid) {
      for (int64_t k = k0; k <= k1; ++k) blend(row[k], flat);
      continue;
    }
    int64_t w0 = w0Row + k0 * w0dx, w1 = w1Row + k0 * w1dx, w2 = w2Row + k0 * w2dx;
    if (glyphs) {
      // Text: one colour, the coverage from the atlas; texture coordinates step evenly
      // along the row from their exact value at its first pixel.
      float l0 = static_cast<float>(w0 - b0) * invArea;
      float l1 = static_cast<float>(w1 - b1) * invArea;
      float l2 = static_cast<float>(w2 - b2) * invArea;
      float u = v0.u * l0 + v1.u * l1 + v2.u * l2, v = v0.v * l0 + v1.v * l1 + v2.v * l2;
      for (int64_t k = k0; k <= k1; ++k, u += du, v += dv) {
        float coverage = sampleAlpha(*texture, u, v);
        if (coverage <= 0) continue;
        blendBytes(row[k], inkR, inkG, inkB, toByte(coverage * inkA));
      }
      continue;
    }
    for (int64_t k = k0; k <= k1; ++k, w0 += w0dx, w1 += w1dx, w2 += w2dx) {
      float l0 = static_cast<float>(w0 - b0) * invArea;
      float l1 = static_cast<float>(w1 - b1) * invArea;
      float l2 = static_cast<float>(w2 - b2) * invArea;
      Rgba c = v0.colour;
      if (!flatColour) {
        c.r = v0.colour.r * l0 + v1.colour.r * l1 + v2.colour.r * l2;
        c.g = v0.colour.g * l0 + v1.colour.g * l1 + v2.colour.g * l2;
        c.b = v0.colour.b * l0 + v1.colour.b * l1 + v2.colour.b * l2;
        c.a = v0.colour.a * l0 + v1.colour.a * l1 + v2.colour.a * l2;
      }
      Rgba t = texel0;
      if (!flatTexel) {
        t = sample(*texture, v0.u * l0 + v1.u * l1 + v2.u * l2, v0.v * l0 + v1.v * l1 + v2.v * l2);
      }
      blend(row[k], {c.r * t.r, c.g * t.g, c.b * t.b, c.a * t.a});
    }
  }
}

GridVertex toGridVertex(const ImDrawVert& v) {
  return {toGrid(v.pos.x), toGrid(v.pos.y), v.uv.x, v.uv.y, unpackVertex(v.col)};
}

}  // namespace

void Canvas::Resize(int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
  pixels.assign(static_cast<size_t>(width) * height, 0);
}

void Canvas::Fill(uint32_t rgb) { std::fill(pixels.begin(), pixels.end(), rgb); }

uint32_t PackRgb(const ImVec4& colour) {
  return (uint32_t{toByte(colour.x)} << 16) | (uint32_t{toByte(colour.y)} << 8) |
         toByte(colour.z);
}

void DrawTriangles(Canvas& canvas, const ImDrawVert* vertices, const ImDrawIdx* indices,
                   unsigned count, const ImVec4& clip, const RasterTexture* texture) {
  if (clip.z <= clip.x || clip.w <= clip.y) return;
  // Whole pixels, truncated as a scissor box is, then kept on the canvas.
  int cx0 = static_cast<int>(clip.x), cy0 = static_cast<int>(clip.y);
  PixelBox box{std::max(0, cx0), std::max(0, cy0),
               std::min(canvas.width, cx0 + static_cast<int>(clip.z - clip.x)),
               std::min(canvas.height, cy0 + static_cast<int>(clip.w - clip.y))};
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return;
  if (texture != nullptr && (texture->width <= 0 || texture->height <= 0)) texture = nullptr;
  for (unsigned i = 0; i + 2 < count; i += 3) {
    drawTriangle(canvas, toGridVertex(vertices[indices[i]]),
                 toGridVertex(vertices[indices[i + 1]]), toGridVertex(vertices[indices[i + 2]]),
                 box, texture);
  }
}

void RenderDrawData(const ImDrawData& data, Canvas& canvas) {
  ImVec2 offset = data.DisplayPos, scale = data.FramebufferScale;
  bool identity = offset.x == 0 && offset.y == 0 && scale.x == 1 && scale.y == 1;
  std::vector<ImDrawVert> mapped;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList* list = data.CmdLists[n];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    if (!identity) {
      mapped.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
      for (ImDrawVert& v : mapped) {
        v.pos.x = (v.pos.x - offset.x) * scale.x;
        v.pos.y = (v.pos.y - offset.y) * scale.y;
      }
      vertices = mapped.data();
    }
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      ImVec4 clip((cmd.ClipRect.x - offset.x) * scale.x, (cmd.ClipRect.y - offset.y) * scale.y,
                  (cmd.ClipRect.z - offset.x) * scale.x, (cmd.ClipRect.w - offset.y) * scale.y);
      DrawTriangles(canvas, vertices + cmd.VtxOffset, list->IdxBuffer.Data + cmd.IdxOffset,
                    cmd.ElemCount, clip, static_cast<const RasterTexture*>(cmd.TextureId));
    }
  }
}

}  // namespace tessarine::desktop
