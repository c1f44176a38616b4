// Draws the application icon: a quill laid across a play mark on a dark
// rounded square, 1024 x 1024 RGBA, anti-aliased from signed distances.
// Usage: make_icon <output.png>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Builds the image one pixel at a time, sampling at the pixel's centre and stacking layers from
// back to front: square, rim, triangle, shadow, vane, shaft. Each sd_ function returns a distance
// in pixels, cover turns it into a 0 to 1 weight, and over blends a premultiplied colour by that
// weight into the running pixel. The order of the over calls is the stacking order. Only after the
// last layer is the pixel divided by its alpha and stored as bytes, and the PNG is written once
// the whole buffer is full.
constexpr int kSize = 1024;

struct V2 {
  float x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
float len(V2 a) { return std::sqrt(dot(a, a)); }
float cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }

struct Rgba {
  float r, g, b, a;  // premultiplied
};

Rgba colour(float r, float g, float b, float a = 1.0f) { return {r * a, g * a, b * a, a}; }
Rgba mix(Rgba p, Rgba q, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}
Rgba hex(unsigned v, float a = 1.0f) {
  return colour(((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f, a);
}

// Source-over for premultiplied colours, so coverage scales src's colour and alpha alike. Opaque
// white at coverage 0.5 on an empty pixel gives 0.5 in all four channels, which becomes full white
// at half alpha once divided out.
void over(Rgba& dst, Rgba src, float coverage) {
  const float a = src.a * coverage;
  const float k = 1.0f - a;
  dst.r = src.r * coverage + dst.r * k;
  dst.g = src.g * coverage + dst.g * k;
  dst.b = src.b * coverage + dst.b * k;
  dst.a = a + dst.a * k;
}

// Pixel coverage of a shape from its signed distance (negative inside).
float cover(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

// `half` includes the rounding: the box is shrunk by r and the distance then lowered by r, so r
// must not exceed either half extent.
float sd_round_box(V2 p, V2 centre, V2 half, float r) {
  V2 q{std::fabs(p.x - centre.x) - half.x + r, std::fabs(p.y - centre.y) - half.y + r};
  V2 outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
  return len(outside) + std::min(std::max(q.x, q.y), 0.0f) - r;
}

float sd_segment(V2 p, V2 a, V2 b) {
  V2 pa = p - a, ba = b - a;
  // Clamping keeps the nearest point between the ends, which gives round caps. a and b must
  // differ, or this divides by zero.
  float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
  return len(pa - ba * h);
}

float sd_triangle(V2 p, V2 p0, V2 p1, V2 p2) {
  V2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  V2 v0 = p - p0, v1 = p - p1, v2 = p - p2;
  V2 pq0 = v0 - e0 * std::clamp(dot(v0, e0) / dot(e0, e0), 0.0f, 1.0f);
  V2 pq1 = v1 - e1 * std::clamp(dot(v1, e1) / dot(e1, e1), 0.0f, 1.0f);
  V2 pq2 = v2 - e2 * std::clamp(dot(v2, e2) / dot(e2, e2), 0.0f, 1.0f);
  // The sign of the winding, so the corners may be given in either order and the inside still
  // comes out negative.
  float s = cross(e0, e2) < 0 ? -1.0f : 1.0f;
  // Squared distances are compared so that one square root at the end is enough.
  float dx = std::min({dot(pq0, pq0), dot(pq1, pq1), dot(pq2, pq2)});
  float dy = std::min({s * cross(v0, e0), s * cross(v1, e1), s * cross(v2, e2)});
  return -std::sqrt(dx) * (dy < 0 ? -1.0f : 1.0f);
}

// A pointed leaf between a and b, `half_width` at its middle.
float sd_leaf(V2 p, V2 a, V2 b, float half_width) {
  V2 axis = b - a;
  float length = len(axis);
  V2 u = axis * (1.0f / length);
  V2 mid = (a + b) * 0.5f;
  V2 q = p - mid;
  float along = std::fabs(dot(q, u));
  float across = std::fabs(cross(u, q));
  float half = length * 0.5f;
  // Each side of the leaf is an arc through both tips. For the vane, half is about 303 and
  // half_width 92, so r is about 546 and the arc's centre lies d, about 454, beyond the axis.
  float r = (half * half + half_width * half_width) / (2.0f * half_width);
  float d = r - half_width;
  // Past the end of the arc the nearest point is the tip itself, so the distance is measured to
  // that instead of to the circle.
  if ((along - half) * d > across * half) return len(V2{across, along - half});
  return len(V2{across + d, along}) - r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon <output.png>\n");
    return 2;
  }

  const V2 centre{512, 512};
  const V2 tri0{372, 318}, tri1{372, 706}, tri2{708, 512};
  const V2 nib{276, 812};
  const V2 vane_a{388, 668}, vane_b{790, 214};
  const float vane_half = 92.0f;
  const V2 shaft_end = vane_a + (vane_b - vane_a) * 0.93f;
  // The two cuts start on the vane's axis and run out to opposite sides of it.
  const V2 cut1a = vane_a + (vane_b - vane_a) * 0.52f, cut1b = cut1a + V2{-96, -28};
  const V2 cut2a = vane_a + (vane_b - vane_a) * 0.70f, cut2b = cut2a + V2{80, 40};
  const V2 shadow_offset{10, 16};

  std::vector<unsigned char> out(static_cast<size_t>(kSize) * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const V2 p{x + 0.5f, y + 0.5f};
      Rgba px{0, 0, 0, 0};

      const float d_bg = sd_round_box(p, centre, {412, 412}, 186);
      // Runs from 0 at y = 100 to 1 at y = 924, the square's top and bottom. The rim's alpha uses
      // it too, fading from 0.10 to nothing.
      const float t_bg = (p.y - 100.0f) / 824.0f;
      over(px, mix(hex(0x34343A), hex(0x141417), t_bg), cover(d_bg));
      // A faint rim light along the top edge.
      over(px, hex(0xFFFFFF, 0.10f * (1.0f - t_bg)), cover(std::fabs(d_bg + 2.0f) - 1.5f) * cover(d_bg));

      // Taking 34 off the distance grows the triangle by 34 pixels and rounds its corners.
      const float d_tri = sd_triangle(p, tri0, tri1, tri2) - 34.0f;
      const float t_tri = dot(p - V2{340, 300}, V2{0.6f, 0.8f}) / 460.0f;
      over(px, mix(hex(0xFFB347), hex(0xFF5A36), t_tri), cover(d_tri));

      const float d_vane = sd_leaf(p, vane_a, vane_b, vane_half);
      const float d_shadow = sd_leaf(p - shadow_offset, vane_a, vane_b, vane_half);
      // A 28 pixel ramp: 1 at 14 pixels inside the edge, 0.5 on it, 0 at 14 outside. Squaring
      // makes the edge value 0.25, and the background's cover keeps the shadow off the transparent
      // corners.
      const float soft = std::clamp(0.5f - d_shadow / 28.0f, 0.0f, 1.0f);
      over(px, hex(0x000000, 0.38f), soft * soft * cover(d_bg));

      const float d_cuts = std::min(sd_segment(p, cut1a, cut1b), sd_segment(p, cut2a, cut2b)) - 5.0f;
      // The cuts are removed from the vane's coverage, not painted, so the layers below show
      // through them.
      const float vane_cover = cover(d_vane) * (1.0f - cover(d_cuts));
      const float t_vane = dot(p - vane_a, V2{0.66f, -0.75f}) / 600.0f;
      over(px, mix(hex(0xDADAE2), hex(0xFAFAFC), t_vane), vane_cover);

      // The shaft tapers to the nib; dark across the vane, light where it is bare.
      V2 sa = nib, sb = shaft_end;
      float h = std::clamp(dot(p - sa, sb - sa) / dot(sb - sa, sb - sa), 0.0f, 1.0f);
      // Half the shaft's thickness: 3 at the nib, 5.5 a quarter of the way along, 8 at the far
      // end.
      float width = 3.0f + 5.0f * std::sqrt(h);
      float d_shaft = len(p - (sa + (sb - sa) * h)) - width;
      bool on_vane = d_vane < 0.0f;
      over(px, on_vane ? hex(0x8A8A96) : hex(0xF2F2F4), cover(d_shaft));

      unsigned char* o = &out[(static_cast<size_t>(y) * kSize + x) * 4];
      const float a = std::clamp(px.a, 0.0f, 1.0f);
      // PNG stores straight alpha, so the premultiplied colour is divided out here; a fully
      // transparent pixel becomes 0 instead of dividing by zero.
      auto channel = [a](float c) {
        float straight = a > 0 ? c / a : 0.0f;
        return static_cast<unsigned char>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255.0f));
      };
      o[0] = channel(px.r);
      o[1] = channel(px.g);
      o[2] = channel(px.b);
      o[3] = static_cast<unsigned char>(std::lround(a * 255.0f));
    }
  }

  // A global of the stb writer, read during the write, so it has to be set first.
  stbi_write_png_compression_level = 9;
  if (!stbi_write_png(argv[1], kSize, kSize, 4, out.data(), kSize * 4)) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
