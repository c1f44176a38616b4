// A transform that mixes one or two channels of 32-bit float or 16-bit
// samples, packed or planar, down to packed 16-bit mono at the same rate.
// audioconvert does the same through its general chain (unpack, mix by
// matrix, convert, quantise, pack), which costs a waveform decode a third as
// much again as decoding the audio; this is one pass over the samples.
// Anything else (more channels, other sample formats) it leaves to an
// audioconvert in front of it, which passes what this accepts straight on.
#include "mono_mix.hpp"

#include <gst/audio/audio.h>
#include <gst/base/gstbasetransform.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ve::codec::detail {
namespace {

struct MonoMix {
  GstBaseTransform parent;
  GstAudioInfo in;
};

struct MonoMixClass {
  GstBaseTransformClass parent_class;
};

GType mono_mix_get_type();
#define VE_MONO_MIX(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), mono_mix_get_type(), MonoMix))

G_DEFINE_TYPE(MonoMix, mono_mix, GST_TYPE_BASE_TRANSFORM)

constexpr const char* kSinkCaps =
    "audio/x-raw, format = (string) { F32LE, S16LE }, rate = (int) [ 1, MAX ], channels = (int) [ 1, 2 ], "
    "layout = (string) { interleaved, non-interleaved }";
constexpr const char* kSrcCaps =
    "audio/x-raw, format = (string) S16LE, rate = (int) [ 1, MAX ], channels = (int) 1, layout = (string) interleaved";

GstCaps* mono_mix_transform_caps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_remove_fields(s, "format", "channels", "layout", "channel-mask", nullptr);
    if (direction == GST_PAD_SINK) {
      gst_structure_set(s, "format", G_TYPE_STRING, "S16LE", "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING,
                        "interleaved", nullptr);
    } else {
      GValue formats = G_VALUE_INIT, layouts = G_VALUE_INIT, v = G_VALUE_INIT;
      gst_value_list_init(&formats, 2);
      gst_value_list_init(&layouts, 2);
      g_value_init(&v, G_TYPE_STRING);
      for (const char* f : {"F32LE", "S16LE"}) {
        g_value_set_string(&v, f);
        gst_value_list_append_value(&formats, &v);
      }
      for (const char* l : {"interleaved", "non-interleaved"}) {
        g_value_set_string(&v, l);
        gst_value_list_append_value(&layouts, &v);
      }
      gst_structure_take_value(s, "format", &formats);
      gst_structure_take_value(s, "layout", &layouts);
      gst_structure_set(s, "channels", GST_TYPE_INT_RANGE, 1, 2, nullptr);
      g_value_unset(&v);
    }
    out = gst_caps_merge_structure(out, s);
  }
  if (filter) {
    GstCaps* both = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(out);
    out = both;
  }
  return out;
}

gboolean mono_mix_set_caps(GstBaseTransform* base, GstCaps* in, GstCaps*) {
  return gst_audio_info_from_caps(&VE_MONO_MIX(base)->in, in);
}

gboolean mono_mix_transform_size(GstBaseTransform* base, GstPadDirection direction, GstCaps*, gsize size, GstCaps*,
                                 gsize* other) {
  const auto& in = VE_MONO_MIX(base)->in;
  const gsize bpf = static_cast<gsize>(GST_AUDIO_INFO_BPF(&in));
  if (bpf == 0) return FALSE;
  *other = direction == GST_PAD_SINK ? size / bpf * 2 : size / 2 * bpf;
  return TRUE;
}

// Undithered rounding to nearest, as the converter does with dithering off;
// a step of 1/32,768 either way lies far below anything a lane can show.
inline std::int16_t to_s16(float x) {
  return static_cast<std::int16_t>(std::lrint(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
}

// (l + r) / 2 of planar channels, eight samples at a time where SSE2 is there.
void mix_planar(const float* l, const float* r, std::int16_t* dst, gsize n) {
  gsize i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(0.5f * 32768.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  const auto half = [&](gsize at) {
    const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(l + at), _mm_loadu_ps(r + at)), scale);
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
  };
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(half(i), half(i + 4)));
#endif
  for (; i < n; ++i) dst[i] = to_s16((l[i] + r[i]) * 0.5f);
}

GstFlowReturn mono_mix_transform(GstBaseTransform* base, GstBuffer* inbuf, GstBuffer* outbuf) {
  auto& info = VE_MONO_MIX(base)->in;
  GstAudioBuffer in;
  if (!gst_audio_buffer_map(&in, &info, inbuf, GST_MAP_READ)) return GST_FLOW_ERROR;
  const gsize n = in.n_samples;
  const int channels = GST_AUDIO_INFO_CHANNELS(&info);
  const bool planar = GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_NON_INTERLEAVED;
  const bool is_float = GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32LE;
  GstMapInfo out;
  if (!gst_buffer_map(outbuf, &out, GST_MAP_WRITE) || out.size < n * 2) {
    gst_audio_buffer_unmap(&in);
    return GST_FLOW_ERROR;
  }
  auto* dst = reinterpret_cast<std::int16_t*>(out.data);
  // The pointer to channel c's first sample and the step between samples.
  const auto channel = [&](int c) -> std::pair<const std::uint8_t*, gsize> {
    if (planar) return {static_cast<const std::uint8_t*>(in.planes[c]), 1};
    return {static_cast<const std::uint8_t*>(in.planes[0]) + c * (is_float ? 4 : 2), static_cast<gsize>(channels)};
  };
  const auto [p0, step] = channel(0);
  const auto [p1, step1] = channel(channels > 1 ? 1 : 0);
  (void)step1;
  if (is_float) {
    const auto* l = reinterpret_cast<const float*>(p0);
    const auto* r = reinterpret_cast<const float*>(p1);
    if (channels == 1)
      for (gsize i = 0; i < n; ++i) dst[i] = to_s16(l[i * step]);
    else if (step == 1)
      mix_planar(l, r, dst, n);
    else
      for (gsize i = 0; i < n; ++i) dst[i] = to_s16((l[i * step] + r[i * step]) * 0.5f);
  } else {
    const auto* l = reinterpret_cast<const std::int16_t*>(p0);
    const auto* r = reinterpret_cast<const std::int16_t*>(p1);
    if (channels == 1)
      for (gsize i = 0; i < n; ++i) dst[i] = l[i * step];
    else
      for (gsize i = 0; i < n; ++i) dst[i] = static_cast<std::int16_t>((l[i * step] + r[i * step]) >> 1);
  }
  gst_buffer_unmap(outbuf, &out);
  gst_audio_buffer_unmap(&in);
  gst_buffer_set_size(outbuf, static_cast<gssize>(n * 2));
  return GST_FLOW_OK;
}

void mono_mix_class_init(MonoMixClass* klass) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(kSinkCaps)));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(kSrcCaps)));
  gst_element_class_set_static_metadata(element, "Mono mix", "Filter/Converter/Audio",
                                        "Mixes one or two channels down to 16-bit mono", "Quillaro");
  auto* transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->transform_caps = mono_mix_transform_caps;
  transform->set_caps = mono_mix_set_caps;
  transform->transform_size = mono_mix_transform_size;
  transform->transform = mono_mix_transform;
  transform->passthrough_on_same_caps = TRUE;
}

void mono_mix_init(MonoMix* self) { gst_audio_info_init(&self->in); }

}  // namespace

GstElement* make_mono_mix() { return GST_ELEMENT(g_object_new(mono_mix_get_type(), nullptr)); }

}  // namespace ve::codec::detail
