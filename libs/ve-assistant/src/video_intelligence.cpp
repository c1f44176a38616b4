/*
 * Runs a video through Google's Video Intelligence REST API and flattens the reply into plain
 * result lists. The annotate function builds the request, posts it and, unless the operation is
 * already done, polls it by name until it finishes, fails or runs out of attempts. The finished
 * response goes to parse_results, where the add_ helpers replace missing optional fields with
 * defaults and move strings and lists out of the reply. Authentication and URL building are shared
 * by the start request and the polls, so both take the same route.
 */
#include "ve/assistant/providers/video_intelligence.hpp"

#include <fmt/format.h>

#include <chrono>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/proxy.hpp"

namespace ve::assistant::providers {

std::string_view wire_name(VideoFeature f) {
  switch (f) {
    case VideoFeature::ShotChangeDetection: return "SHOT_CHANGE_DETECTION";
    case VideoFeature::ObjectTracking: return "OBJECT_TRACKING";
    case VideoFeature::LogoRecognition: return "LOGO_RECOGNITION";
    case VideoFeature::TextDetection: return "TEXT_DETECTION";
    case VideoFeature::PersonDetection: return "PERSON_DETECTION";
    case VideoFeature::LabelDetection: return "LABEL_DETECTION";
    case VideoFeature::ExplicitContentDetection: return "EXPLICIT_CONTENT_DETECTION";
    case VideoFeature::FaceDetection: return "FACE_DETECTION";
  }
  // Reached just for a value outside the enumerators. The switch has no default case, so a
  // compiler can warn when a new feature is added without its wire name.
  return "SHOT_CHANGE_DETECTION";
}

namespace video_intelligence {
namespace {

// With the five second wait below, this allows 60 * 5 = 300 seconds of sleeping, plus the time the
// requests themselves take.
constexpr int max_polls = 60;
constexpr std::chrono::milliseconds poll_wait{std::chrono::seconds(5)};

// Google's offsets share one rule across the speech and video clients.
double seconds(const std::optional<std::string>& offset) {
  // A missing offset and one that cannot be read both become 0.0, so callers cannot tell either
  // from the very start of the video.
  return offset ? duration_text_seconds(*offset).value_or(0.0) : 0.0;
}
double start_of(const std::optional<Segment>& s) { return s ? seconds(s->start_time_offset) : 0.0; }
double end_of(const std::optional<Segment>& s) { return s ? seconds(s->end_time_offset) : 0.0; }

// Moves the list out and leaves the optional holding an empty vector, so a second call on the same
// field yields nothing. Callers that need the list twice keep the result in a local.
template <class T>
std::vector<T> take(std::optional<std::vector<T>>& list) {
  return list ? std::move(*list) : std::vector<T>{};
}

// Moves the text out of the entity but leaves the entity itself in place, which is why id_of can
// still be called on it afterwards.
std::string description_of(std::optional<Entity>& e) {
  return e && e->description ? std::move(*e->description) : std::string();
}
std::optional<std::string> id_of(std::optional<Entity>& e) { return e ? std::move(e->entity_id) : std::nullopt; }

struct Edges {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};
Edges edges_of(const BoundingBox& b) {
  return {b.left.value_or(0.0f), b.top.value_or(0.0f), b.right.value_or(0.0f), b.bottom.value_or(0.0f)};
}

void add_objects(std::vector<ObjectAnnotation>& from, std::vector<TrackedObject>& to) {
  for (auto& o : from) {
    TrackedObject t;
    t.description = description_of(o.entity);
    t.entity_id = id_of(o.entity);
    t.start_time = start_of(o.segment);
    t.end_time = end_of(o.segment);
    t.confidence = o.confidence.value_or(0.0f);
    for (auto& f : take(o.frames)) {
      // A frame without a box is dropped, since a position with no place would look like a box of
      // zero size. The object itself is kept even if no positions remain.
      if (!f.normalized_bounding_box) continue;
      const Edges e = edges_of(*f.normalized_bounding_box);
      t.positions.push_back({seconds(f.time_offset), e.left, e.top, e.right, e.bottom});
    }
    to.push_back(std::move(t));
  }
}

void add_logos(std::vector<LogoAnnotation>& from, std::vector<DetectedLogo>& to) {
  for (auto& l : from) {
    DetectedLogo d;
    d.description = description_of(l.entity);
    d.entity_id = id_of(l.entity);
    // Held in a local because the tracks are read twice: first for the confidence, then for the
    // appearances.
    auto tracks = take(l.tracks);
    // The first track's confidence stands for the whole logo, even if that track has no segment
    // and so adds no appearance. With no tracks the field keeps its default.
    if (!tracks.empty()) d.confidence = tracks.front().confidence.value_or(0.0f);
    for (const auto& t : tracks)
      if (t.segment) d.appearances.push_back({start_of(t.segment), end_of(t.segment)});
    to.push_back(std::move(d));
  }
}

void add_texts(std::vector<TextAnnotation>& from, std::vector<DetectedText>& to) {
  for (auto& a : from) {
    const std::string text = a.text.value_or("");
    // Makes one record per segment and copies the text into it, so a text with three segments
    // gives three records and a text with none gives no record.
    for (const auto& s : take(a.segments))
      to.push_back({text, start_of(s.segment), end_of(s.segment), s.confidence.value_or(0.0f)});
  }
}

void add_people(std::vector<PersonAnnotation>& from, std::vector<DetectedPerson>& to) {
  for (auto& a : from) {
    // Tracks, not annotations, become people: an annotation with two tracks adds two entries.
    for (auto& track : take(a.tracks)) {
      DetectedPerson p;
      p.start_time = start_of(track.segment);
      p.end_time = end_of(track.segment);
      for (auto& o : take(track.timestamped_objects)) {
        PersonPose pose;
        pose.time = seconds(o.time_offset);
        // Unlike an object's frame, a pose without a box is kept, because its time and landmarks
        // are still of use.
        if (o.normalized_bounding_box) {
          const Edges e = edges_of(*o.normalized_bounding_box);
          pose.left = e.left, pose.top = e.top, pose.right = e.right, pose.bottom = e.bottom;
        }
        for (auto& l : take(o.landmarks)) {
          // A landmark with no point is dropped, while one that has a point but lacks a coordinate
          // gets 0.0 for it.
          if (!l.point) continue;
          pose.landmarks.push_back({l.name ? std::move(*l.name) : std::string(), l.point->x.value_or(0.0f),
                                    l.point->y.value_or(0.0f), l.confidence.value_or(0.0f)});
        }
        p.poses.push_back(std::move(pose));
      }
      to.push_back(std::move(p));
    }
  }
}

void add_labels(std::vector<LabelAnnotation>& from, std::vector<DetectedLabel>& to) {
  for (auto& a : from) {
    DetectedLabel d;
    d.description = description_of(a.entity);
    // The first category stands for the label and any further ones are dropped. The emptiness
    // check must come first, since front() on an empty vector is undefined.
    if (a.category_entities && !a.category_entities->empty())
      d.category = std::move(a.category_entities->front().description);
    auto segments = take(a.segments);
    // As with logos, the first segment's confidence is used for the whole label, and segments
    // without a time range add nothing to the list.
    if (!segments.empty()) d.confidence = segments.front().confidence.value_or(0.0f);
    for (const auto& s : segments)
      if (s.segment) d.segments.push_back({start_of(s.segment), end_of(s.segment)});
    to.push_back(std::move(d));
  }
}

std::vector<ExplicitFrameRating> explicit_frames(ExplicitAnnotation& a) {
  std::vector<ExplicitFrameRating> out;
  // A frame without a rating is kept and marked UNKNOWN, so its time still shows up in the
  // results.
  for (auto& f : take(a.frames))
    out.push_back({seconds(f.time_offset),
                   f.pornography_likelihood ? std::move(*f.pornography_likelihood) : std::string("UNKNOWN")});
  return out;
}

// The key form's client sends its key on every request; the others ask for a token each time.
std::expected<std::string, std::string> bearer_token(const VideoIntelligenceClient& c, const AnnotateRun& run,
                                                     std::string_view none) {
  // The service account takes precedence over a key when both are set. With neither, the caller's
  // own text is returned, which lets a failure during polling read differently from one at the
  // start.
  if (c.use_service_account) return get_access_token(c, run.settings);
  if (c.api_key) return *c.api_key;
  return std::unexpected(std::string(none));
}

std::string address(const VideoIntelligenceClient& c, const AnnotateRun& run, std::string_view path) {
  // The full direct URL is built first because the proxy form wraps that URL rather than replacing
  // its base.
  std::string direct = std::string(trim_proxy_base(run.base_url)) + std::string(path);
  if (c.proxy) return gcloud_proxy_url(c.proxy->proxy_base_url, direct);
  return direct;
}

}  // namespace

// Collects the settings for those features that have any. Repeating a feature just sets the same
// values again, and the order of the features does not matter.
std::optional<VideoContext> build_video_context(const std::vector<VideoFeature>& features) {
  VideoContext context;
  bool any = false;
  for (VideoFeature f : features) {
    switch (f) {
      case VideoFeature::ShotChangeDetection:
        context.shot_change_detection_config = ShotChangeDetectionConfig{"builtin/stable"};
        any = true;
        break;
      case VideoFeature::ObjectTracking:
        context.object_tracking_config = ObjectTrackingConfig{"builtin/stable"};
        any = true;
        break;
      case VideoFeature::TextDetection:
        context.text_detection_config = TextDetectionConfig{{"en"}};
        any = true;
        break;
      case VideoFeature::PersonDetection:
        context.person_detection_config = PersonDetectionConfig{true, true, true};
        any = true;
        break;
      // Logo, label, explicit content and face detection carry no settings here. A request made up
      // of just these returns nullopt instead of an empty context.
      default: break;
    }
  }
  if (!any) return std::nullopt;
  return context;
}

AnnotateRequest annotate_request(base::ByteView video, const std::vector<VideoFeature>& features) {
  return AnnotateRequest{base::base64_encode(video), features, build_video_context(features)};
}

// Accepts letters, digits, dot, underscore, slash and hyphen, then checks the name segment by
// segment. Since '%', '?', '#' and ':' are refused, the name cannot bring in an escape, a query, a
// fragment or a scheme.
bool valid_operation_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '_' || ch == '/' || ch == '-';
    if (!ok) return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view segment = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    // Refuses empty and dot segments, which could lead the path out of its place. "operations/12"
    // passes; "a//b", "/a" and "a/" fail on an empty segment, and "a/../b" fails on its second
    // one.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Takes the response by value because the helpers move strings and lists out of it. No response at
// all is an error, but a response without results is a success with empty lists.
std::expected<VideoAnalysis, std::string> parse_results(std::optional<AnnotationResponse> response) {
  if (!response) return std::unexpected("No response data");
  VideoAnalysis out;
  if (!response->annotation_results) return out;
  for (auto& r : *response->annotation_results) {
    for (const auto& s : take(r.shot_annotations)) {
      // The duration is derived rather than read from the reply: a start of 2.5 and an end of 6.0
      // give 3.5.
      const double start = seconds(s.start_time_offset);
      const double end = seconds(s.end_time_offset);
      out.shots.push_back({start, end, end - start});
    }
    // The add_ helpers append, so findings from several result records end up in one list, in
    // reply order.
    if (r.object_annotations) add_objects(*r.object_annotations, out.objects);
    if (r.logo_recognition_annotations) add_logos(*r.logo_recognition_annotations, out.logos);
    if (r.text_annotations) add_texts(*r.text_annotations, out.texts);
    if (r.person_detection_annotations) add_people(*r.person_detection_annotations, out.people);
    if (r.segment_label_annotations) add_labels(*r.segment_label_annotations, out.labels);
    if (r.explicit_annotation) out.explicit_frames = explicit_frames(*r.explicit_annotation);
  }
  return out;
}

std::expected<VideoAnalysis, std::string> annotate(const VideoIntelligenceClient& c, base::ByteView video,
                                                   const std::vector<VideoFeature>& features, const AnnotateRun& run) {
  const AnnotateRequest body = annotate_request(video, features);
  auto token = bearer_token(c, run, "No authentication configured");
  if (!token) return std::unexpected(token.error());
  auto start = HttpRequest::post(address(c, run, "/v1/videos:annotate"));
  start.header("Content-Type", "application/json").header("Authorization", bearer(*token));
  start.json_text(json::to_string(body).value());
  auto reply = c.http.send(start);
  if (!reply) return std::unexpected(fmt::format("Request failed: {}", reply.error().message));
  if (!reply->ok())
    return std::unexpected(fmt::format("Video Intelligence API error {}: {}", reply->status_text(), reply->text()));
  auto started = json::from_str<OperationResponse>(reply->raw_text());
  if (!started) return std::unexpected(fmt::format("Failed to parse response: {}", started.error().to_string()));
  // The error is tested before done, because a failed operation can also be marked done. In the
  // other order it would be reported as missing response data.
  if (started->error) return std::unexpected(fmt::format("API error: {}", started->error->message));
  if (started->done == true) return parse_results(std::move(started->response));
  if (!started->name) return std::unexpected("No operation name returned");
  // The name comes from the reply and the poll carries a bearer: it may only name an operation below "/v1/".
  if (!valid_operation_name(*started->name)) return std::unexpected("Invalid operation name in response");
  const std::string poll_url = address(c, run, "/v1/" + *started->name);

  for (int attempt = 1; attempt <= max_polls; ++attempt) {
    // The wait comes before the request, so the first poll also goes out five seconds after the
    // start reply.
    run.sleeper.sleep_for(poll_wait);
    // Asked for again on each round, since a token taken at the start might expire while a long
    // analysis is still running.
    auto poll_token = bearer_token(c, run, "No authentication configured for polling");
    if (!poll_token) return std::unexpected(poll_token.error());
    auto polled = c.http.send(HttpRequest::get(poll_url).header("Authorization", bearer(*poll_token)));
    if (!polled) return std::unexpected(fmt::format("Poll request failed: {}", polled.error().message));
    // A failed poll still carries the operation's error record, so the status is not looked at.
    auto state = json::from_str<OperationResponse>(polled->raw_text());
    if (!state) return std::unexpected(fmt::format("Failed to parse poll response: {}", state.error().to_string()));
    if (state->error) return std::unexpected(fmt::format("Operation error: {}", state->error->message));
    if (state->done == true) return parse_results(std::move(state->response));
  }
  return std::unexpected("Video analysis timed out");
}

}  // namespace video_intelligence
}  // namespace ve::assistant::providers
