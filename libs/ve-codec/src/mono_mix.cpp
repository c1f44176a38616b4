// A transform that mixes one or two channels of 32-bit float or 16-bit
// samples, packed or planar, down to packed 16-bit mono at the same rate, and
// gathers the result into buffers of a second each. audioconvert does the mix
// through its general chain (unpack, mix by matrix, convert, quantise, pack),
// which costs a waveform decode a third as much again as decoding the audio,
// and a separate gathering element would copy every sample once more and
// allocate a buffer per compressed frame; this is one pass over the samples
// straight into the second's buffer. Anything else (more channels, other
// sample formats) it leaves to an audioconvert in front of it, which passes
// what this accepts straight on.
#include "mono_mix.hpp"
#include "ve/base/handover.hpp"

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
  // The second being filled and its samples so far; the time of the last
  // resynchronisation and the samples sent or gathered since, which give each
  // second's time as a gathering element's would.
  GstBuffer* filling;
  gsize filled;
  GstClockTime filling_pts;
  GstClockTime resync_pts;
  guint64 since_resync;
  // Tells a real break in the timestamps from their usual rounding.
  GstAudioStreamAlign* align;
  bool discont;        // the next second does not follow the last one sent
  GstSegment segment;  // the input's, to clip the decoder's run-in and run-out
  GQueue full;         // whole seconds the base class has not taken yet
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
  ve::base::HandedOver handed(base);
  return gst_audio_info_from_caps(&VE_MONO_MIX(base)->in, in);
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

// Mixes n samples of the mapped input, from sample `from` on, into dst.
void mix_into(const GstAudioInfo& info, const GstAudioBuffer& in, gsize from, gsize n, std::int16_t* dst) {
  const int channels = GST_AUDIO_INFO_CHANNELS(&info);
  const bool planar = GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_NON_INTERLEAVED;
  const bool is_float = GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32LE;
  const gsize width = is_float ? 4 : 2;
  // The pointer to channel c's first sample and the step between samples.
  const auto channel = [&](int c) -> std::pair<const std::uint8_t*, gsize> {
    if (planar) return {static_cast<const std::uint8_t*>(in.planes[c]) + from * width, 1};
    return {static_cast<const std::uint8_t*>(in.planes[0]) + (from * channels + c) * width,
            static_cast<gsize>(channels)};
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
}

// Hands the second being filled (whole or not) to the queue of finished ones.
void finish_second(MonoMix& self) {
  if (!self.filling) return;
  if (self.filled == 0) {
    gst_buffer_unref(self.filling);
  } else {
    const auto rate = static_cast<std::uint64_t>(GST_AUDIO_INFO_RATE(&self.in));
    gst_buffer_set_size(self.filling, static_cast<gssize>(self.filled * 2));
    GST_BUFFER_PTS(self.filling) = self.filling_pts;
    GST_BUFFER_DURATION(self.filling) = gst_util_uint64_scale_round(self.filled, GST_SECOND, rate);
    if (self.discont) GST_BUFFER_FLAG_SET(self.filling, GST_BUFFER_FLAG_DISCONT);
    self.discont = false;
    ve::base::hand_over(self.filling);
    g_queue_push_tail(&self.full, self.filling);
  }
  self.filling = nullptr;
  self.filled = 0;
}

void drop_seconds(MonoMix& self) {
  if (self.filling) gst_buffer_unref(self.filling);
  self.filling = nullptr;
  self.filled = 0;
  self.resync_pts = GST_CLOCK_TIME_NONE;
  self.since_resync = 0;
  if (self.align) gst_audio_stream_align_mark_discont(self.align);
  self.discont = true;
  while (auto* b = static_cast<GstBuffer*>(g_queue_pop_head(&self.full))) gst_buffer_unref(b);
}

GstFlowReturn mono_mix_submit(GstBaseTransform* base, gboolean, GstBuffer* inbuf) {
  ve::base::HandedOver handed(base);
  ve::base::take_over(inbuf);
  auto& self = *VE_MONO_MIX(base);
  const auto& info = self.in;
  const gsize rate = static_cast<gsize>(GST_AUDIO_INFO_RATE(&info));
  if (rate == 0) {
    gst_buffer_unref(inbuf);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  // Samples outside the segment (before an exact seek's start, after its
  // stop) are not part of the stream.
  inbuf = gst_audio_buffer_clip(inbuf, &self.segment, static_cast<gint>(rate), GST_AUDIO_INFO_BPF(&info));
  if (!inbuf) return GST_FLOW_OK;
  GstAudioBuffer in;
  if (!gst_audio_buffer_map(&in, &info, inbuf, GST_MAP_READ)) {
    gst_buffer_unref(inbuf);
    return GST_FLOW_ERROR;
  }
  const gsize n = in.n_samples;
  const GstClockTime pts = GST_BUFFER_PTS(inbuf);
  // A break in the timestamps beyond what the default gathering element
  // tolerates (40 ms, lasting a second), or a buffer marked as one, starts a
  // new second at the buffer's time. (The base class's discontinuity flag
  // stays raised until something is sent, so it would break every buffer
  // while the first second gathers.)
  if (!self.align) self.align = gst_audio_stream_align_new(static_cast<gint>(rate), 40 * GST_MSECOND, GST_SECOND);
  gst_audio_stream_align_set_rate(self.align, static_cast<gint>(rate));
  const bool is_discont = GST_BUFFER_IS_DISCONT(inbuf) || GST_BUFFER_FLAG_IS_SET(inbuf, GST_BUFFER_FLAG_RESYNC) ||
                          !GST_CLOCK_TIME_IS_VALID(self.resync_pts);
  if (GST_CLOCK_TIME_IS_VALID(pts) &&
      gst_audio_stream_align_process(self.align, is_discont, pts, static_cast<guint>(n), nullptr, nullptr, nullptr)) {
    finish_second(self);
    self.discont = true;
    self.resync_pts = pts;
    self.since_resync = 0;
  }
  for (gsize done = 0; done < n;) {
    if (!self.filling) {
      self.filling = gst_buffer_new_allocate(nullptr, rate * 2, nullptr);
      self.filled = 0;
      self.filling_pts = GST_CLOCK_TIME_IS_VALID(self.resync_pts)
                             ? self.resync_pts + gst_util_uint64_scale(self.since_resync, GST_SECOND, rate)
                             : GST_CLOCK_TIME_NONE;
    }
    const gsize take = std::min(n - done, rate - self.filled);
    GstMapInfo out;
    if (!gst_buffer_map(self.filling, &out, GST_MAP_WRITE)) {
      gst_audio_buffer_unmap(&in);
      gst_buffer_unref(inbuf);
      return GST_FLOW_ERROR;
    }
    mix_into(info, in, done, take, reinterpret_cast<std::int16_t*>(out.data) + self.filled);
    gst_buffer_unmap(self.filling, &out);
    self.filled += take;
    self.since_resync += take;
    done += take;
    if (self.filled == rate) finish_second(self);
  }
  gst_audio_buffer_unmap(&in);
  gst_buffer_unref(inbuf);
  return GST_FLOW_OK;
}

GstFlowReturn mono_mix_generate(GstBaseTransform* base, GstBuffer** outbuf) {
  ve::base::HandedOver handed(base);
  *outbuf = static_cast<GstBuffer*>(g_queue_pop_head(&VE_MONO_MIX(base)->full));
  return GST_FLOW_OK;
}

gboolean mono_mix_sink_event(GstBaseTransform* base, GstEvent* event) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_MONO_MIX(base);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_CAPS:
      // What was gathered goes out before the end, or before the time or the
      // format it belongs to changes.
      finish_second(self);
      while (auto* b = static_cast<GstBuffer*>(g_queue_pop_head(&self.full)))
        if (gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(base), b) != GST_FLOW_OK) break;
      drop_seconds(self);
      if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) gst_event_copy_segment(event, &self.segment);
      break;
    case GST_EVENT_FLUSH_STOP:
      drop_seconds(self);
      gst_segment_init(&self.segment, GST_FORMAT_TIME);
      break;
    default: break;
  }
  return GST_BASE_TRANSFORM_CLASS(mono_mix_parent_class)->sink_event(base, event);
}

gboolean mono_mix_stop(GstBaseTransform* base) {
  ve::base::HandedOver handed(base);
  drop_seconds(*VE_MONO_MIX(base));
  return TRUE;
}

void mono_mix_finalize(GObject* object) {
  ve::base::take_over(object);
  auto& self = *VE_MONO_MIX(object);
  drop_seconds(self);
  if (self.align) gst_audio_stream_align_free(self.align);
  G_OBJECT_CLASS(mono_mix_parent_class)->finalize(object);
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
  transform->submit_input_buffer = mono_mix_submit;
  transform->generate_output = mono_mix_generate;
  transform->sink_event = mono_mix_sink_event;
  transform->stop = mono_mix_stop;
  // Mono 16-bit input is still gathered into seconds.
  transform->passthrough_on_same_caps = FALSE;
  G_OBJECT_CLASS(klass)->finalize = mono_mix_finalize;
  // The first pipeline to make one of these sets the class up; GObject has it
  // done before any thread makes an instance.
  ve::base::hand_over(klass);
}

void mono_mix_init(MonoMix* self) {
  ve::base::take_over(G_OBJECT_GET_CLASS(self));
  gst_audio_info_init(&self->in);
  self->filling = nullptr;
  self->filled = 0;
  self->filling_pts = GST_CLOCK_TIME_NONE;
  self->resync_pts = GST_CLOCK_TIME_NONE;
  self->since_resync = 0;
  self->align = nullptr;
  self->discont = true;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  g_queue_init(&self->full);
  ve::base::hand_over(self);
}

}  // namespace

GstElement* make_mono_mix() { return GST_ELEMENT(g_object_new(mono_mix_get_type(), nullptr)); }

}  // namespace ve::codec::detail
