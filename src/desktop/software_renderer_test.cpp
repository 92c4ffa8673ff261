// Cases: which pixels a triangle covers (centres, the top-left rule); meshes of triangles that
// share edges, drawn half transparent (no seam, no pixel twice); clip rectangles; blending;
// vertex colours; linear texture sampling of RGBA and alpha textures; a whole ImGui frame
// (a filled rectangle, text from the font atlas, display offset and framebuffer scale); the
// conversion of frames into the X server's pixel layouts.
#include "desktop/software_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "desktop/frame_output.hpp"

namespace tessarine::desktop {
namespace {

constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
const ImVec4 kEverything(-1e5f, -1e5f, 1e5f, 1e5f);

struct Mesh {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  void vertex(float x, float y, ImU32 col = kWhite, float u = 0, float v = 0) {
    vertices.push_back(ImDrawVert{ImVec2(x, y), ImVec2(u, v), col});
  }
  void triangle(int a, int b, int c) {
    indices.push_back(static_cast<ImDrawIdx>(a));
    indices.push_back(static_cast<ImDrawIdx>(b));
    indices.push_back(static_cast<ImDrawIdx>(c));
  }
  void draw(Canvas& canvas, const ImVec4& clip = kEverything,
            const RasterTexture* texture = nullptr) const {
    DrawTriangles(canvas, vertices.data(), indices.data(),
                  static_cast<unsigned>(indices.size()), clip, texture);
  }
};

Canvas blank(int w, int h, uint32_t rgb = 0) {
  Canvas c;
  c.Resize(w, h);
  c.Fill(rgb);
  return c;
}

// The canvas as rows of '#' (changed) and '.' (background), for readable failures.
std::string picture(const Canvas& c, uint32_t background = 0) {
  std::string out;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) out += c.At(x, y) == background ? '.' : '#';
    out += '\n';
  }
  return out;
}

int red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int blue(uint32_t p) { return static_cast<int>(p & 0xFF); }

TEST(SoftwareRenderer, CoversThePixelsWhoseCentresAreInside) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1, x2, y2;
    std::string want;
  } cases[] = {
      // Centre (x+.5, y+.5) inside x+y < 4; the centres on the slanted edge (a bottom-right
      // edge) are left to the neighbour.
      {"right triangle", 0, 0, 4, 0, 0, 4, "###.\n##..\n#...\n....\n"},
      // The same triangle the other way round: orientation does not matter.
      {"reversed", 0, 0, 0, 4, 4, 0, "###.\n##..\n#...\n....\n"},
      // Half-pixel offsets put centres exactly on the top and left edges: they are in.
      // The centre (1.5, 1.5) on the slanted edge is not.
      {"top-left edges", 0.5f, 0.5f, 2.5f, 0.5f, 0.5f, 2.5f, "##..\n#...\n....\n....\n"},
      {"thin sliver misses every centre", 0.1f, 0.1f, 3.9f, 0.2f, 0.1f, 0.3f,
       "....\n....\n....\n....\n"},
      {"zero area", 0, 0, 2, 2, 4, 4, "....\n....\n....\n....\n"},
      {"off the canvas", -10, -10, -5, -10, -10, -5, "....\n....\n....\n....\n"},
      {"larger than the canvas", -100, -100, 300, -100, -100, 300,
       "####\n####\n####\n####\n"},
  };
  for (const Case& c : cases) {
    Canvas canvas = blank(4, 4);
    Mesh m;
    m.vertex(c.x0, c.y0);
    m.vertex(c.x1, c.y1);
    m.vertex(c.x2, c.y2);
    m.triangle(0, 1, 2);
    m.draw(canvas);
    EXPECT_EQ(picture(canvas), c.want) << c.name;
    for (uint32_t p : canvas.pixels) EXPECT_TRUE(p == 0 || p == 0xFFFFFF) << c.name;
  }
}

// Half-transparent white over black: a pixel drawn once is 128, twice 191, never 0 inside.
TEST(SoftwareRenderer, SharedEdgesNeitherGapNorOverlap) {
  const ImU32 half = IM_COL32(255, 255, 255, 128);
  struct Case {
    const char* name;
    Mesh mesh;
    int wantCovered;  // -1: any, checked only for 0 and 2
  };
  std::vector<Case> cases;
  {
    Mesh m;  // a quad on fractional corners, split along its diagonal
    m.vertex(1.3f, 1.7f, half);
    m.vertex(13.6f, 1.7f, half);
    m.vertex(13.6f, 12.2f, half);
    m.vertex(1.3f, 12.2f, half);
    m.triangle(0, 1, 2);
    m.triangle(0, 2, 3);
    // Columns 1..13 (centres 1.5..13.5), rows 2..11 (centres 2.5..11.5).
    cases.push_back({"split quad", m, 13 * 10});
  }
  {
    Mesh m;  // a fan of 12 triangles around an off-grid centre, alternating windings
    m.vertex(8.25f, 7.75f, half);
    for (int i = 0; i < 12; ++i) {
      double a = i * 2 * M_PI / 12;
      m.vertex(static_cast<float>(8.25 + 7 * std::cos(a)), static_cast<float>(7.75 + 7 * std::sin(a)),
               half);
    }
    for (int i = 0; i < 12; ++i) {
      int b = 1 + i, c = 1 + (i + 1) % 12;
      if (i % 2 == 0) {
        m.triangle(0, b, c);
      } else {
        m.triangle(0, c, b);
      }
    }
    cases.push_back({"fan", m, -1});
  }
  {
    Mesh m;  // a grid of 3 x 3 quads on a fractional pitch
    for (int j = 0; j <= 3; ++j) {
      for (int i = 0; i <= 3; ++i) m.vertex(0.4f + i * 4.3f, 0.9f + j * 4.7f, half);
    }
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        int a = j * 4 + i, b = a + 1, c = a + 5, d = a + 4;
        m.triangle(a, b, c);
        m.triangle(a, c, d);
      }
    }
    // x centres 0.5..13.5 inside [0.4, 13.3): 13 columns; y centres 1.5..14.5 in [0.9, 15.0): 14.
    cases.push_back({"grid", m, 13 * 14});
  }
  for (const Case& c : cases) {
    Canvas canvas = blank(16, 16);
    c.mesh.draw(canvas);
    int covered = 0;
    for (uint32_t p : canvas.pixels) {
      EXPECT_TRUE(p == 0 || p == 0x808080) << c.name << ": pixel " << std::hex << p << "\n"
                                           << picture(canvas);
      if (p == 0x808080) ++covered;
    }
    if (c.wantCovered >= 0) EXPECT_EQ(covered, c.wantCovered) << c.name;
    EXPECT_GT(covered, 0) << c.name;
  }
}

TEST(SoftwareRenderer, ClipRectangles) {
  struct Case {
    const char* name;
    ImVec4 clip;
    int x0, y0, x1, y1;  // the pixels expected drawn, exclusive ends
  } cases[] = {
      {"inside", ImVec4(2, 3, 5, 7), 2, 3, 5, 7},
      {"fractional, truncated as a scissor box", ImVec4(2.7f, 3.2f, 5.9f, 7.6f), 2, 3, 5, 7},
      {"past the canvas", ImVec4(-4, -4, 40, 40), 0, 0, 8, 8},
      {"empty", ImVec4(5, 5, 5, 9), 0, 0, 0, 0},
      {"inverted", ImVec4(6, 6, 2, 2), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Canvas canvas = blank(8, 8);
    Mesh m;
    m.vertex(-1, -1);
    m.vertex(9, -1);
    m.vertex(9, 9);
    m.vertex(-1, 9);
    m.triangle(0, 1, 2);
    m.triangle(0, 2, 3);
    m.draw(canvas, c.clip);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        bool want = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        EXPECT_EQ(canvas.At(x, y), want ? 0xFFFFFFu : 0u)
            << c.name << " at " << x << "," << y << "\n" << picture(canvas);
      }
    }
  }
}

TEST(SoftwareRenderer, BlendsWithTheSourceAlpha) {
  struct Case {
    uint32_t below;
    ImU32 colour;
    uint32_t want;
  } cases[] = {
      {0x000000, IM_COL32(255, 255, 255, 255), 0xFFFFFF},
      {0x000000, IM_COL32(255, 255, 255, 128), 0x808080},  // 127.5 rounds up
      {0xFFFFFF, IM_COL32(0, 0, 0, 64), 0xBFBFBF},          // 255 * 191/255 = 191
      {0x102030, IM_COL32(0, 0, 0, 0), 0x102030},           // fully transparent: unchanged
      // 200*(1-a) + 0*a, 100*(1-a), 0*(1-a) + 255*a, a = 64/255
      {0xC86400, IM_COL32(0, 0, 255, 64), 0x964B40},
      {0x336699, IM_COL32(200, 10, 90, 255), 0xC80A5A},
  };
  for (const Case& c : cases) {
    Canvas canvas = blank(2, 2, c.below);
    Mesh m;
    m.vertex(0, 0, c.colour);
    m.vertex(2, 0, c.colour);
    m.vertex(2, 2, c.colour);
    m.vertex(0, 2, c.colour);
    m.triangle(0, 1, 2);
    m.triangle(0, 2, 3);
    m.draw(canvas);
    for (uint32_t p : canvas.pixels) {
      EXPECT_EQ(p, c.want) << std::hex << "below " << c.below << " colour " << c.colour;
    }
  }
}

TEST(SoftwareRenderer, InterpolatesVertexColours) {
  // Red on the left edge to blue on the right, over 10 pixels: centre x+.5 gives a weight
  // of (x+.5)/10 to blue.
  Canvas canvas = blank(10, 2);
  Mesh m;
  m.vertex(0, 0, IM_COL32(255, 0, 0, 255));
  m.vertex(10, 0, IM_COL32(0, 0, 255, 255));
  m.vertex(10, 2, IM_COL32(0, 0, 255, 255));
  m.vertex(0, 2, IM_COL32(255, 0, 0, 255));
  m.triangle(0, 1, 2);
  m.triangle(0, 2, 3);
  m.draw(canvas);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) {
      double t = (x + 0.5) / 10;
      uint32_t p = canvas.At(x, y);
      EXPECT_NEAR(red(p), 255 * (1 - t), 1.0) << x;
      EXPECT_EQ(green(p), 0);
      EXPECT_NEAR(blue(p), 255 * t, 1.0) << x;
    }
  }
  // Alpha fading to nothing: the anti-aliased fringe ImGui draws around its shapes.
  Canvas fringe = blank(4, 1);
  Mesh f;
  f.vertex(0, 0, IM_COL32(255, 255, 255, 255));
  f.vertex(4, 0, IM_COL32(255, 255, 255, 0));
  f.vertex(4, 1, IM_COL32(255, 255, 255, 0));
  f.vertex(0, 1, IM_COL32(255, 255, 255, 255));
  f.triangle(0, 1, 2);
  f.triangle(0, 2, 3);
  f.draw(fringe);
  int want[] = {223, 159, 96, 32};  // 255 * (1 - (x+.5)/4), rounded
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(red(fringe.At(x, 0)), want[x], 1) << x;
}

RasterTexture checker2x2() {
  RasterTexture t;
  t.format = RasterTexture::Format::kRgba;
  t.width = 2;
  t.height = 2;
  // red, green / blue, white (half transparent)
  t.texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  return t;
}

TEST(SoftwareRenderer, SamplesTexturesLinearlyWithClampedEdges) {
  RasterTexture t = checker2x2();
  struct Case {
    const char* name;
    float u0, v0, u1, v1;  // the quad's texture corners over a 4 x 4 pixel quad
    int x, y;
    uint32_t want;
  } cases[] = {
      // Pixel centres map to u = (x+.5)/4: 0.125 is clamped to texel 0, 0.375 blends a quarter in.
      {"corner texel", 0, 0, 1, 1, 0, 0, 0xFF0000},
      {"a quarter of the next texel", 0, 0, 1, 1, 1, 0, 0xBF4000},
      {"clamped at the far edges", 0, 0, 1, 1, 3, 0, 0x00FF00},
      // Row 1 (v = 0.375) takes a quarter of the texture's second row: blue there.
      {"a quarter of the next row", 0, 0, 1, 1, 0, 1, 0xBF0040},
      {"half-transparent texel over black", 0, 0, 1, 1, 3, 3, 0x808080},
      {"texel centre exactly", 0.25f, 0.75f, 0.25f, 0.75f, 2, 2, 0x0000FF},
  };
  for (const Case& c : cases) {
    Canvas canvas = blank(4, 4);
    Mesh m;
    m.vertex(0, 0, kWhite, c.u0, c.v0);
    m.vertex(4, 0, kWhite, c.u1, c.v0);
    m.vertex(4, 4, kWhite, c.u1, c.v1);
    m.vertex(0, 4, kWhite, c.u0, c.v1);
    m.triangle(0, 1, 2);
    m.triangle(0, 2, 3);
    m.draw(canvas, kEverything, &t);
    EXPECT_EQ(canvas.At(c.x, c.y), c.want) << c.name << std::hex << " got " << canvas.At(c.x, c.y);
  }
  // An alpha texture is white with that alpha, times the vertex colour.
  RasterTexture glyph;
  glyph.format = RasterTexture::Format::kAlpha;
  glyph.width = 2;
  glyph.height = 1;
  glyph.texels = {255, 51};
  Canvas canvas = blank(2, 1, 0xFFFFFF);
  Mesh m;
  const ImU32 ink = IM_COL32(0, 0, 200, 255);
  m.vertex(0, 0, ink, 0, 0);
  m.vertex(2, 0, ink, 1, 0);
  m.vertex(2, 1, ink, 1, 1);
  m.vertex(0, 1, ink, 0, 1);
  m.triangle(0, 1, 2);
  m.triangle(0, 2, 3);
  m.draw(canvas, kEverything, &glyph);
  EXPECT_EQ(canvas.At(0, 0), 0x0000C8u);
  // 20 % ink: 255 * 0.8 = 204 in red and green, 255 * 0.8 + 200 * 0.2 = 244 in blue.
  EXPECT_EQ(canvas.At(1, 0), 0xCCCCF4u) << std::hex << canvas.At(1, 0);
}

// A real ImGui frame through RenderDrawData: the context's own draw lists and font atlas.
class ImGuiFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // The windows' own font, anti-aliased.
    ImFont* font = io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16);
    ASSERT_NE(font, nullptr);
    unsigned char* alpha = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&alpha, &w, &h);
    font_.format = RasterTexture::Format::kAlpha;
    font_.width = w;
    font_.height = h;
    font_.texels.assign(alpha, alpha + static_cast<size_t>(w) * h);
    io.Fonts->SetTexID(static_cast<ImTextureID>(&font_));
    io.DisplaySize = ImVec2(120, 40);
    io.DeltaTime = 1.0f / 60;
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }

  ImGuiContext* ctx_ = nullptr;
  RasterTexture font_;
};

TEST_F(ImGuiFrame, DrawsShapesAndText) {
  ImGui::NewFrame();
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(ImVec2(10, 10), ImVec2(30, 20), IM_COL32(0, 128, 255, 255));
  draw->AddText(ImVec2(40, 10), IM_COL32(0, 0, 0, 255), "Hello");
  ImGui::EndFrame();
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  data->DisplayPos = ImVec2(0, 0);

  Canvas canvas = blank(120, 40, 0xFFFFFF);
  RenderDrawData(*data, canvas);
  EXPECT_EQ(canvas.At(10, 10), 0x0080FFu);
  EXPECT_EQ(canvas.At(29, 19), 0x0080FFu);
  EXPECT_EQ(canvas.At(9, 10), 0xFFFFFFu);
  EXPECT_EQ(canvas.At(30, 19), 0xFFFFFFu);
  // The text: dark ink inside 40..80 x 10..23, with lighter anti-aliased edges, nothing outside.
  int ink = 0, grey = 0, outside = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 35; x < 120; ++x) {
      uint32_t p = canvas.At(x, y);
      if (p == 0xFFFFFF) continue;
      bool in = x >= 40 && x < 80 && y >= 10 && y < 24;
      if (!in) ++outside;
      if (red(p) != green(p) || green(p) != blue(p)) ADD_FAILURE() << "not grey: " << std::hex << p;
      if (red(p) < 64) ++ink;
      else ++grey;
    }
  }
  EXPECT_GT(ink, 20);
  EXPECT_GT(grey, 5);
  EXPECT_EQ(outside, 0);

  // Moved by the display's position and doubled by the framebuffer scale.
  data->DisplayPos = ImVec2(5, 5);
  data->FramebufferScale = ImVec2(2, 2);
  Canvas doubled = blank(240, 80, 0xFFFFFF);
  RenderDrawData(*data, doubled);
  EXPECT_EQ(doubled.At(10, 10), 0x0080FFu);  // (10 - 5) * 2
  EXPECT_EQ(doubled.At(49, 29), 0x0080FFu);  // (30 - 5) * 2 - 1
  EXPECT_EQ(doubled.At(50, 29), 0xFFFFFFu);
  EXPECT_EQ(doubled.At(9, 10), 0xFFFFFFu);
}

TEST(FrameOutput, ConvertsToTheServersLayout) {
  const uint32_t pixels[] = {0x123456, 0xFF8001};
  struct Case {
    const char* name;
    FrameOutput::Format format;
    std::vector<uint8_t> want;
  } cases[] = {
      {"32 bits, LSB first", {32, 32, false, 0xFF0000, 0xFF00, 0xFF},
       {0x56, 0x34, 0x12, 0, 0x01, 0x80, 0xFF, 0}},
      {"32 bits, MSB first", {32, 32, true, 0xFF0000, 0xFF00, 0xFF},
       {0, 0x12, 0x34, 0x56, 0, 0xFF, 0x80, 0x01}},
      {"32 bits, blue high", {32, 32, false, 0xFF, 0xFF00, 0xFF0000},
       {0x12, 0x34, 0x56, 0, 0xFF, 0x80, 0x01, 0}},
      // 5-6-5: 0x12>>3=2, 0x34>>2=13, 0x56>>3=10 -> 0x11AA; 31, 32, 0 -> 0xFC00; row padded to 4.
      {"16 bits", {16, 32, false, 0xF800, 0x07E0, 0x1F}, {0xAA, 0x11, 0x00, 0xFC}},
      {"24 bits, padded rows", {24, 32, false, 0xFF0000, 0xFF00, 0xFF},
       {0x56, 0x34, 0x12, 0x01, 0x80, 0xFF, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    FrameOutput::Convert(c.format, pixels, 2, 1, &out);
    EXPECT_EQ(out, c.want) << c.name;
    EXPECT_EQ(static_cast<int>(out.size()), FrameOutput::BytesPerRow(c.format, 2)) << c.name;
  }
}

}  // namespace
}  // namespace tessarine::desktop
