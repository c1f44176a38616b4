// Brings packed 16-bit mono at a whole number of kHz down to 1 kHz with the
// same filter, and the same integer arithmetic, as the stock resampler at its
// default quality, sample for sample. That resampler works through its filter
// eight taps at a time; at 48 kHz in, each output takes some three thousand,
// which cost a waveform more than half as much as decoding the audio. This
// one takes the filter's taps from the stock resampler itself (its answer to
// single full-scale impulses) and works through them sixteen at a time where
// the processor can. Other rates pass through untouched for a resampler
// behind it.
#include "mono_mix.hpp"
#include "ve/base/handover.hpp"

#include <gst/audio/audio.h>
#include <gst/base/gstbasetransform.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ve::codec::detail {
namespace {

constexpr int kOutRate = 1000;
constexpr int kPrecision = 15;  // the stock resampler's 16-bit tap precision

// The filter of a decimation by `factor`: output m is
// sat16((Σ taps[k] · x[factor·m + first + k] + 2^14) >> 15), the sum taken
// in 32 bits as the stock resampler does.
struct Kernel {
  int first = 0;
  std::vector<std::int16_t> taps;
};

std::shared_ptr<const Kernel> measure_kernel(int factor) {
  GstStructure* options = gst_structure_new_empty("resampler-options");
  gst_audio_resampler_options_set_quality(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_QUALITY_DEFAULT,
                                          factor * kOutRate, kOutRate, options);
  GstAudioResampler* r = gst_audio_resampler_new(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_FLAG_NONE,
                                                 GST_AUDIO_FORMAT_S16, 1, factor * kOutRate, kOutRate, options);
  gst_structure_free(options);
  if (!r) return nullptr;
  // One full-scale impulse for each phase, far enough apart that their
  // answers never overlap: an impulse at p gives tap (p − factor·m) at output
  // m, exactly, while every tap stays under half of full scale.
  const auto latency = static_cast<std::int64_t>(gst_audio_resampler_get_max_latency(r));
  const std::int64_t reach = 2 * latency + 2 * factor + 16;
  const std::int64_t spacing = (2 * reach / factor + 2) * factor + 1;
  const std::int64_t start = (reach / factor + 1) * factor;
  const std::int64_t length = start + factor * spacing + 2 * reach;
  std::vector<std::int16_t> in(static_cast<std::size_t>(length), 0);
  for (int j = 0; j < factor; ++j) in[static_cast<std::size_t>(start + j * spacing)] = 32767;
  const gsize out_frames = gst_audio_resampler_get_out_frames(r, static_cast<gsize>(length));
  std::vector<std::int16_t> out(out_frames, 0);
  gpointer in_planes[1] = {in.data()};
  gpointer out_planes[1] = {out.data()};
  gst_audio_resampler_resample(r, in_planes, static_cast<gsize>(length), out_planes, out_frames);
  gst_audio_resampler_free(r);

  std::map<std::int64_t, std::int16_t> by_offset;
  for (int j = 0; j < factor; ++j) {
    const std::int64_t p = start + j * spacing;
    for (std::int64_t m = (p - reach) / factor; m <= (p + reach) / factor; ++m) {
      if (m < 0 || m >= static_cast<std::int64_t>(out.size())) continue;
      by_offset[p - factor * m] = out[static_cast<std::size_t>(m)];
    }
  }
  auto kernel = std::make_shared<Kernel>();
  std::int64_t lo = 0, hi = -1;
  for (const auto& [d, v] : by_offset)
    if (v != 0) {
      if (hi < lo) lo = d;
      hi = d;
    }
  if (hi < lo) return nullptr;
  // A tap next to the edge of what was measured means the filter reaches
  // further than assumed.
  if (lo <= by_offset.begin()->first || hi >= by_offset.rbegin()->first) return nullptr;
  kernel->first = static_cast<int>(lo);
  for (std::int64_t d = lo; d <= hi; ++d) kernel->taps.push_back(by_offset.contains(d) ? by_offset[d] : 0);
  return kernel;
}

std::shared_ptr<const Kernel> kernel_for(int factor) {
  static std::mutex mutex;
  // A filter that could not be measured is not tried again either.
  static std::map<int, std::shared_ptr<const Kernel>> kernels;
  std::lock_guard lock(mutex);
  auto [at, added] = kernels.try_emplace(factor);
  if (added) at->second = measure_kernel(factor);
  return at->second;
}

inline std::int16_t finish(std::uint32_t sum) {
  const auto rounded = static_cast<std::int32_t>(sum + (1u << (kPrecision - 1))) >> kPrecision;
  return static_cast<std::int16_t>(std::clamp(rounded, -32768, 32767));
}

std::uint32_t dot_scalar(const std::int16_t* x, const std::int16_t* taps, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(x[i]) * static_cast<std::int32_t>(taps[i]));
  return sum;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::uint32_t dot_avx2(const std::int16_t* x, const std::int16_t* taps, std::size_t n) {
  __m256i acc = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i))));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s)) + dot_scalar(x + i, taps + i, n - i);
}

__attribute__((target("sse2"))) std::uint32_t dot_sse2(const std::int16_t* x, const std::int16_t* taps, std::size_t n) {
  __m128i acc = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + i))));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc)) + dot_scalar(x + i, taps + i, n - i);
}
#endif

using DotFn = std::uint32_t (*)(const std::int16_t*, const std::int16_t*, std::size_t);

DotFn pick_dot() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) return dot_avx2;
  if (__builtin_cpu_supports("sse2")) return dot_sse2;
#endif
  return dot_scalar;
}

struct Decimate {
  GstBaseTransform parent;
  int factor;  // input samples per output one; 0 passes through
  std::shared_ptr<const Kernel>* kernel;
  // Input samples from absolute index `held_from` on (index 0 is the first
  // sample after the last reset; those before it count as silence), how many
  // came in since the reset, and the next output's index.
  std::vector<std::int16_t>* held;
  std::int64_t held_from;
  std::int64_t received;
  std::int64_t next_out;
  GstClockTime origin;  // the time of input sample 0
  bool discont;
  GQueue ready;
};

struct DecimateClass {
  GstBaseTransformClass parent_class;
};

GType decimate_get_type();
#define VE_DECIMATE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), decimate_get_type(), Decimate))

G_DEFINE_TYPE(Decimate, decimate, GST_TYPE_BASE_TRANSFORM)

constexpr const char* kCaps =
    "audio/x-raw, format = (string) S16LE, rate = (int) [ 1, MAX ], channels = (int) 1, "
    "layout = (string) interleaved";

GstCaps* decimate_transform_caps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    int rate = 0;
    if (direction == GST_PAD_SINK) {
      // A whole number of kHz may come out at 1 kHz, or as it is; a filter
      // that could not be measured leaves the rate to the resampler.
      if (gst_structure_get_int(s, "rate", &rate) && rate > kOutRate && rate % kOutRate == 0 &&
          kernel_for(rate / kOutRate)) {
        GValue rates = G_VALUE_INIT, v = G_VALUE_INIT;
        gst_value_list_init(&rates, 2);
        g_value_init(&v, G_TYPE_INT);
        for (int r : {kOutRate, rate}) {
          g_value_set_int(&v, r);
          gst_value_list_append_value(&rates, &v);
        }
        g_value_unset(&v);
        gst_structure_take_value(s, "rate", &rates);
      }
    } else {
      gst_structure_set(s, "rate", GST_TYPE_INT_RANGE, 1, G_MAXINT, nullptr);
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

GstCaps* decimate_fixate_caps(GstBaseTransform*, GstPadDirection, GstCaps*, GstCaps* othercaps) {
  othercaps = gst_caps_make_writable(othercaps);
  othercaps = gst_caps_truncate(othercaps);
  GstStructure* s = gst_caps_get_structure(othercaps, 0);
  gst_structure_fixate_field_nearest_int(s, "rate", kOutRate);
  return gst_caps_fixate(othercaps);
}

void reset(Decimate& self) {
  self.held->clear();
  self.held_from = 0;
  self.received = 0;
  self.next_out = 0;
  self.origin = GST_CLOCK_TIME_NONE;
  self.discont = true;
}

void drop_ready(Decimate& self) {
  while (auto* b = static_cast<GstBuffer*>(g_queue_pop_head(&self.ready))) gst_buffer_unref(b);
}

gboolean decimate_set_caps(GstBaseTransform* base, GstCaps* in, GstCaps* out) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_DECIMATE(base);
  int in_rate = 0, out_rate = 0;
  if (!gst_structure_get_int(gst_caps_get_structure(in, 0), "rate", &in_rate) ||
      !gst_structure_get_int(gst_caps_get_structure(out, 0), "rate", &out_rate))
    return FALSE;
  drop_ready(self);
  reset(self);
  self.factor = 0;
  if (in_rate == out_rate) return TRUE;
  if (out_rate != kOutRate || in_rate % kOutRate != 0) return FALSE;
  auto kernel = kernel_for(in_rate / kOutRate);
  if (!kernel) return FALSE;
  *self.kernel = std::move(kernel);
  self.factor = in_rate / kOutRate;
  return TRUE;
}

// Works out every output whose inputs are all there (with `tail` silent
// samples after the last one at the end) into a buffer for the queue.
void produce(Decimate& self, std::int64_t tail, std::int64_t last_out) {
  static const DotFn dot = pick_dot();
  const Kernel& k = **self.kernel;
  const auto n = static_cast<std::int64_t>(k.taps.size());
  auto& held = *self.held;
  const std::int64_t have = self.received + tail;
  if (tail > 0) held.resize(held.size() + static_cast<std::size_t>(tail), 0);
  const std::int64_t from = self.next_out;
  std::vector<std::int16_t> out;
  for (;; ++self.next_out) {
    if (self.next_out >= last_out) break;
    const std::int64_t first = self.factor * self.next_out + k.first;
    if (first + n > have) break;
    out.push_back(finish(dot(held.data() + (first - self.held_from), k.taps.data(), static_cast<std::size_t>(n))));
  }
  // What the next output needs stays.
  const std::int64_t keep_from = std::min(self.factor * self.next_out + k.first, have);
  if (keep_from > self.held_from) {
    held.erase(held.begin(), held.begin() + (keep_from - self.held_from));
    self.held_from = keep_from;
  }
  if (out.empty()) return;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, out.size() * 2, nullptr);
  gst_buffer_fill(buffer, 0, out.data(), out.size() * 2);
  if (GST_CLOCK_TIME_IS_VALID(self.origin)) {
    GST_BUFFER_PTS(buffer) = self.origin + gst_util_uint64_scale(static_cast<guint64>(from), GST_SECOND, kOutRate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(out.size(), GST_SECOND, kOutRate);
  }
  if (self.discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  self.discont = false;
  ve::base::hand_over(buffer);
  g_queue_push_tail(&self.ready, buffer);
}

// At the end the filter runs out over silence, as the stock resampler's
// drain does, up to the output the last input sample falls in.
void run_out(Decimate& self) {
  if (self.factor == 0 || self.received == 0) return;
  const Kernel& k = **self.kernel;
  const std::int64_t last_out = (self.received + self.factor - 1) / self.factor;
  produce(self,
          std::max<std::int64_t>(
              0, self.factor * last_out + k.first + static_cast<std::int64_t>(k.taps.size()) - self.received),
          last_out);
}

GstFlowReturn decimate_submit(GstBaseTransform* base, gboolean, GstBuffer* inbuf) {
  ve::base::HandedOver handed(base);
  ve::base::take_over(inbuf);
  auto& self = *VE_DECIMATE(base);
  if (self.factor == 0) {
    g_queue_push_tail(&self.ready, inbuf);
    return GST_FLOW_OK;
  }
  if (GST_BUFFER_IS_DISCONT(inbuf) && self.received > 0) {
    run_out(self);
    reset(self);
  }
  if (self.received == 0) {
    self.origin = GST_BUFFER_PTS(inbuf);
    // The samples before the first are silence.
    const Kernel& k = **self.kernel;
    if (k.first < 0) {
      self.held->assign(static_cast<std::size_t>(-k.first), 0);
      self.held_from = k.first;
    }
  }
  GstMapInfo map;
  if (!gst_buffer_map(inbuf, &map, GST_MAP_READ)) {
    gst_buffer_unref(inbuf);
    return GST_FLOW_ERROR;
  }
  const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
  const std::size_t count = map.size / 2;
  self.held->insert(self.held->end(), samples, samples + count);
  self.received += static_cast<std::int64_t>(count);
  gst_buffer_unmap(inbuf, &map);
  gst_buffer_unref(inbuf);
  produce(self, 0, INT64_MAX);
  return GST_FLOW_OK;
}

GstFlowReturn decimate_generate(GstBaseTransform* base, GstBuffer** outbuf) {
  ve::base::HandedOver handed(base);
  *outbuf = static_cast<GstBuffer*>(g_queue_pop_head(&VE_DECIMATE(base)->ready));
  return GST_FLOW_OK;
}

gboolean decimate_sink_event(GstBaseTransform* base, GstEvent* event) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_DECIMATE(base);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      run_out(self);
      while (auto* b = static_cast<GstBuffer*>(g_queue_pop_head(&self.ready)))
        if (gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(base), b) != GST_FLOW_OK) break;
      drop_ready(self);
      reset(self);
      break;
    case GST_EVENT_FLUSH_STOP:
      drop_ready(self);
      reset(self);
      break;
    default: break;
  }
  return GST_BASE_TRANSFORM_CLASS(decimate_parent_class)->sink_event(base, event);
}

gboolean decimate_stop(GstBaseTransform* base) {
  ve::base::HandedOver handed(base);
  auto& self = *VE_DECIMATE(base);
  drop_ready(self);
  reset(self);
  return TRUE;
}

void decimate_finalize(GObject* object) {
  ve::base::take_over(object);
  auto& self = *VE_DECIMATE(object);
  drop_ready(self);
  delete self.held;
  delete self.kernel;
  G_OBJECT_CLASS(decimate_parent_class)->finalize(object);
}

void decimate_class_init(DecimateClass* klass) {
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(kCaps)));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(kCaps)));
  gst_element_class_set_static_metadata(element, "Decimate to 1 kHz", "Filter/Converter/Audio",
                                        "Brings 16-bit mono at whole kHz down to 1 kHz", "Quillaro");
  auto* transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->transform_caps = decimate_transform_caps;
  transform->fixate_caps = decimate_fixate_caps;
  transform->set_caps = decimate_set_caps;
  transform->submit_input_buffer = decimate_submit;
  transform->generate_output = decimate_generate;
  transform->sink_event = decimate_sink_event;
  transform->stop = decimate_stop;
  transform->passthrough_on_same_caps = FALSE;
  G_OBJECT_CLASS(klass)->finalize = decimate_finalize;
  // The first pipeline to make one of these sets the class up; GObject has it
  // done before any thread makes an instance.
  ve::base::hand_over(klass);
}

void decimate_init(Decimate* self) {
  ve::base::take_over(G_OBJECT_GET_CLASS(self));
  self->factor = 0;
  self->kernel = new std::shared_ptr<const Kernel>();
  self->held = new std::vector<std::int16_t>();
  g_queue_init(&self->ready);
  reset(*self);
  ve::base::hand_over(self);
}

}  // namespace

GstElement* make_decimate_to_1khz() { return GST_ELEMENT(g_object_new(decimate_get_type(), nullptr)); }

}  // namespace ve::codec::detail
