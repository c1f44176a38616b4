/*
 * Turns a list of wanted features and the bytes of a video into one flat VideoAnalysis. Two
 * families of records meet here: the outer namespace holds plain result structs for the rest of
 * the editor, and the inner one holds wire records whose json_describe ties each member to the
 * service's camelCase key. Control starts at annotate; an AnnotateRequest is the body sent, an
 * OperationResponse is the shape of each reply, and its response member has the type parse_results
 * flattens. No state is shared between calls: the client, the waits and the settings are all
 * handed in.
 */
#pragma once
// Google Video Intelligence: the whole video goes inline to "videos:annotate",
// the long-running operation is polled every 5 s (60 times at most), and the
// finished annotation results are flattened into lists in seconds.
//
//   auto analysis = video_intelligence::annotate(client, video_bytes, {VideoFeature::ShotChangeDetection});
//   if (analysis) for (const auto& s : analysis->shots) use(s.start_time, s.duration);
//
// The reply records keep the service's shape and live in `video_intelligence`,
// so its `Track`, `Point` and `Segment` stay apart from the editor's own.
// Tests pass a recording sleeper in `AnnotateRun`, so 60 polls take no real time.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/google_clients.hpp"
#include "ve/assistant/providers/sleeper.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

// Four of these have a config member in VideoContext: shot changes, objects, persons and text. The
// others are requested by name alone.
enum class VideoFeature {
  ShotChangeDetection,
  ObjectTracking,
  LogoRecognition,
  TextDetection,
  PersonDetection,
  LabelDetection,
  ExplicitContentDetection,
  FaceDetection,
};
// An enum cannot carry a member json_describe, so this is a free function found through its
// json::Tag argument; it has to stay in the enum's own namespace for that lookup to work. The
// pairs mention no enumerator value and stand in the order of the enum, so keep both lists in step
// when a feature is added, moved or removed.
constexpr auto json_describe(json::Tag<VideoFeature>) {
  return json::enumeration<VideoFeature>("VideoFeature", {{"SHOT_CHANGE_DETECTION", "ShotChangeDetection"},
                                                          {"OBJECT_TRACKING", "ObjectTracking"},
                                                          {"LOGO_RECOGNITION", "LogoRecognition"},
                                                          {"TEXT_DETECTION", "TextDetection"},
                                                          {"PERSON_DETECTION", "PersonDetection"},
                                                          {"LABEL_DETECTION", "LabelDetection"},
                                                          {"EXPLICIT_CONTENT_DETECTION", "ExplicitContentDetection"},
                                                          {"FACE_DETECTION", "FaceDetection"}});
}
// "SHOT_CHANGE_DETECTION" and so on, as the service names the feature.
std::string_view wire_name(VideoFeature f);

// --- the flattened result: times in seconds, boxes and confidences as sent ---

struct DetectedShot {
  double start_time = 0.0;
  double end_time = 0.0;
  // Stored on its own instead of being computed from the two times, so code that moves either end
  // must set it again.
  double duration = 0.0;
  // Defaulted equality goes member by member with exact floating-point comparison: a time computed
  // as 0.1 + 0.2 does not equal 0.3, and a NaN makes a record unequal even to itself.
  friend bool operator==(const DetectedShot&, const DetectedShot&) = default;
};
// The box is given by its four edges, not by a corner and a size as in RoboflowDetection. The
// edges are fractions of the frame, so left 0.25 and right 0.75 on a 1920 pixel wide frame mean
// pixels 480 to 1440, a width of 960.
struct ObjectPosition {
  double time = 0.0;
  // Plain floats where the wire BoundingBox has optionals: from here on, an edge that was left out
  // and one that was sent as 0 look the same.
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  friend bool operator==(const ObjectPosition&, const ObjectPosition&) = default;
};
struct TrackedObject {
  std::string description;
  std::vector<ObjectPosition> positions;
  // Stays optional, unlike the description, so a missing id can be told from an empty one.
  std::optional<std::string> entity_id;
  // The span of the whole track, held apart from the times in positions; the two are not tied
  // together by the type.
  double start_time = 0.0;
  double end_time = 0.0;
  float confidence = 0.0f;
  friend bool operator==(const TrackedObject&, const TrackedObject&) = default;
};
// Shared by logos and labels, which can both occur several times in a video. It has no duration
// field, so take end_time - start_time where one is needed.
struct TimeRange {
  double start_time = 0.0;
  double end_time = 0.0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};
struct DetectedLogo {
  std::string description;
  std::vector<TimeRange> appearances;
  std::optional<std::string> entity_id;
  // One number for the whole logo, while on the wire each Track has a confidence of its own; a
  // single appearance therefore cannot be judged by it.
  float confidence = 0.0f;
  friend bool operator==(const DetectedLogo&, const DetectedLogo&) = default;
};
// Has room for one span and one confidence, whereas a wire TextAnnotation lists several segments
// under the same text. The rotated boxes of the frames have no place here.
struct DetectedText {
  std::string text;
  double start_time = 0.0;
  double end_time = 0.0;
  float confidence = 0.0f;
  friend bool operator==(const DetectedText&, const DetectedText&) = default;
};
// Flattens the wire Landmark, where x and y sit one level deeper inside an optional point.
struct PoseLandmark {
  std::string name;
  float x = 0.0f;
  float y = 0.0f;
  float confidence = 0.0f;
  friend bool operator==(const PoseLandmark&, const PoseLandmark&) = default;
};
// Everything in one pose belongs to the same moment: the landmarks and the box share the single
// time below.
struct PersonPose {
  std::vector<PoseLandmark> landmarks;
  double time = 0.0;
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  friend bool operator==(const PersonPose&, const PersonPose&) = default;
};
// Carries no confidence of its own because PersonTrack declares none; the only confidences for a
// person are those of the single landmarks.
struct DetectedPerson {
  std::vector<PersonPose> poses;
  double start_time = 0.0;
  double end_time = 0.0;
  friend bool operator==(const DetectedPerson&, const DetectedPerson&) = default;
};
struct DetectedLabel {
  std::string description;
  std::vector<TimeRange> segments;
  // Room for one category at most, although the wire LabelAnnotation has a list of category
  // entities.
  std::optional<std::string> category;
  float confidence = 0.0f;
  friend bool operator==(const DetectedLabel&, const DetectedLabel&) = default;
};
struct ExplicitFrameRating {
  double time = 0.0;
  // The service's word for the rating, kept as text. Do not rank ratings by comparing the strings:
  // "LIKELY" sorts before "POSSIBLE", although it is the stronger rating.
  std::string likelihood;
  friend bool operator==(const ExplicitFrameRating&, const ExplicitFrameRating&) = default;
};
struct VideoAnalysis {
  // In this and the other plain lists, empty has to serve both for a feature that was not
  // requested and for one that found nothing; a caller who needs the difference must remember what
  // it asked for.
  std::vector<DetectedShot> shots;
  std::vector<TrackedObject> objects;
  std::vector<DetectedLogo> logos;
  std::vector<DetectedText> texts;
  std::vector<DetectedPerson> people;
  std::vector<DetectedLabel> labels;
  // The only optional list, so it has three states: no value, an empty list, and a list of
  // ratings. Test for a value before looping over it.
  std::optional<std::vector<ExplicitFrameRating>> explicit_frames;
  friend bool operator==(const VideoAnalysis&, const VideoAnalysis&) = default;
};

namespace video_intelligence {

// Ends without a slash, unlike default_roboflow_api_base, so a path appended to it has to begin
// with one.
inline constexpr std::string_view default_base_url = "https://videointelligence.googleapis.com";

// --- the request ---

struct ShotChangeDetectionConfig {
  // Not optional: a config that is present has a model, and a default-built one holds the empty
  // string. To send no model, leave the whole config out of VideoContext.
  std::string model;
  // Pairs the JSON key with a member pointer. Renaming the C++ member leaves the request as it is,
  // while changing the quoted key changes what the service receives.
  static constexpr auto json_describe() {
    return json::record<ShotChangeDetectionConfig>("ShotChangeDetectionConfig",
                                                   json::field("model", &ShotChangeDetectionConfig::model));
  }
  friend bool operator==(const ShotChangeDetectionConfig&, const ShotChangeDetectionConfig&) = default;
};
struct ObjectTrackingConfig {
  std::string model;
  static constexpr auto json_describe() {
    return json::record<ObjectTrackingConfig>("ObjectTrackingConfig",
                                              json::field("model", &ObjectTrackingConfig::model));
  }
  friend bool operator==(const ObjectTrackingConfig&, const ObjectTrackingConfig&) = default;
};
// All three switches start off, so whoever builds this config must turn on each part it wants
// back.
struct PersonDetectionConfig {
  bool include_bounding_boxes = false;
  bool include_pose_landmarks = false;
  bool include_attributes = false;
  static constexpr auto json_describe() {
    using P = PersonDetectionConfig;
    return json::record<P>("PersonDetectionConfig", json::field("includeBoundingBoxes", &P::include_bounding_boxes),
                           json::field("includePoseLandmarks", &P::include_pose_landmarks),
                           json::field("includeAttributes", &P::include_attributes));
  }
  friend bool operator==(const PersonDetectionConfig&, const PersonDetectionConfig&) = default;
};
struct TextDetectionConfig {
  // Has no skip rule, since it is the config as a whole that is optional in VideoContext; an empty
  // list means no hint is given.
  std::vector<std::string> language_hints;
  static constexpr auto json_describe() {
    return json::record<TextDetectionConfig>("TextDetectionConfig",
                                             json::field("languageHints", &TextDetectionConfig::language_hints));
  }
  friend bool operator==(const TextDetectionConfig&, const TextDetectionConfig&) = default;
};
// One optional config per feature that takes one; a request fills just the members its features
// call for.
struct VideoContext {
  std::optional<ShotChangeDetectionConfig> shot_change_detection_config;
  std::optional<ObjectTrackingConfig> object_tracking_config;
  std::optional<PersonDetectionConfig> person_detection_config;
  std::optional<TextDetectionConfig> text_detection_config;
  // skip_if_none drops the key of an unset config instead of writing null. With only
  // text_detection_config set, to the single hint "en", the object is
  // {"textDetectionConfig":{"languageHints":["en"]}}.
  static constexpr auto json_describe() {
    using json::field;
    using V = VideoContext;
    return json::record<V>("VideoContext",
                           field("shotChangeDetectionConfig", &V::shot_change_detection_config).skip_if_none(),
                           field("objectTrackingConfig", &V::object_tracking_config).skip_if_none(),
                           field("personDetectionConfig", &V::person_detection_config).skip_if_none(),
                           field("textDetectionConfig", &V::text_detection_config).skip_if_none());
  }
  friend bool operator==(const VideoContext&, const VideoContext&) = default;
};
struct AnnotateRequest {
  // JSON cannot hold raw bytes, so the service takes the video here as base64, which turns every 3
  // bytes into 4 characters: a 30 MB video becomes about 40 MB of text.
  std::string input_content;
  std::vector<VideoFeature> features;
  // Left unset when no requested feature needs a config; the key is then absent from the body. The
  // other two members carry no such rule.
  std::optional<VideoContext> video_context;
  static constexpr auto json_describe() {
    using json::field;
    using A = AnnotateRequest;
    return json::record<A>("AnnotateRequest", field("inputContent", &A::input_content), field("features", &A::features),
                           field("videoContext", &A::video_context).skip_if_none());
  }
};

// --- the annotation records, read as the service sends them ---
// Every field is optional; offsets stay the service's text ("1.500s").

struct Entity {
  // Objects, logos and labels all name what was found through this record, and labels use it for
  // their categories too.
  std::optional<std::string> entity_id;
  std::optional<std::string> description;
  static constexpr auto json_describe() {
    return json::record<Entity>("Entity", json::field("entityId", &Entity::entity_id),
                                json::field("description", &Entity::description));
  }
  friend bool operator==(const Entity&, const Entity&) = default;
};
// Both ends are durations in the protobuf JSON form: decimal seconds with a trailing "s" and up to
// nine fractional digits. "3s" and "3.000001s" are both valid, so code that reads them must not
// count on a fixed number of digits.
struct Segment {
  std::optional<std::string> start_time_offset;
  std::optional<std::string> end_time_offset;
  static constexpr auto json_describe() {
    return json::record<Segment>("Segment", json::field("startTimeOffset", &Segment::start_time_offset),
                                 json::field("endTimeOffset", &Segment::end_time_offset));
  }
  friend bool operator==(const Segment&, const Segment&) = default;
};
// Protobuf JSON normally leaves out a field that holds its default, so a box that touches the left
// side of the frame can arrive without "left". A missing edge is thus more likely 0 than unknown.
struct BoundingBox {
  std::optional<float> left;
  std::optional<float> top;
  std::optional<float> right;
  std::optional<float> bottom;
  static constexpr auto json_describe() {
    using B = BoundingBox;
    return json::record<B>("BoundingBox", json::field("left", &B::left), json::field("top", &B::top),
                           json::field("right", &B::right), json::field("bottom", &B::bottom));
  }
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};
// The same shape as Point but a type of its own: this one is a corner of a RotatedBoundingBox, the
// other the place of a Landmark.
struct Vertex {
  std::optional<float> x;
  std::optional<float> y;
  static constexpr auto json_describe() {
    return json::record<Vertex>("Vertex", json::field("x", &Vertex::x), json::field("y", &Vertex::y));
  }
  friend bool operator==(const Vertex&, const Vertex&) = default;
};
// Unlike roboflow::Point, whose coordinates are plain floats, each coordinate here may be absent
// and has to be tested or defaulted before use.
struct Point {
  std::optional<float> x;
  std::optional<float> y;
  static constexpr auto json_describe() {
    return json::record<Point>("Point", json::field("x", &Point::x), json::field("y", &Point::y));
  }
  friend bool operator==(const Point&, const Point&) = default;
};
struct RotatedBoundingBox {
  // The type does not fix the number of corners, so check the size before indexing a particular
  // one.
  std::optional<std::vector<Vertex>> vertices;
  static constexpr auto json_describe() {
    return json::record<RotatedBoundingBox>("RotatedBoundingBox",
                                            json::field("vertices", &RotatedBoundingBox::vertices));
  }
  friend bool operator==(const RotatedBoundingBox&, const RotatedBoundingBox&) = default;
};

// Has the same two keys as Segment, but they lie directly in the list element instead of under a
// nested "segment".
struct ShotAnnotation {
  std::optional<std::string> start_time_offset;
  std::optional<std::string> end_time_offset;
  static constexpr auto json_describe() {
    using S = ShotAnnotation;
    return json::record<S>("ShotAnnotation", json::field("startTimeOffset", &S::start_time_offset),
                           json::field("endTimeOffset", &S::end_time_offset));
  }
  friend bool operator==(const ShotAnnotation&, const ShotAnnotation&) = default;
};
// The confidence belongs to this one stretch of the video, not to the label as a whole;
// DetectedLabel has a single number for all its segments.
struct LabelSegment {
  std::optional<Segment> segment;
  std::optional<float> confidence;
  static constexpr auto json_describe() {
    return json::record<LabelSegment>("LabelSegment", json::field("segment", &LabelSegment::segment),
                                      json::field("confidence", &LabelSegment::confidence));
  }
  friend bool operator==(const LabelSegment&, const LabelSegment&) = default;
};
struct LabelAnnotation {
  std::optional<Entity> entity;
  // Zero, one or several broader entities for the label, of which DetectedLabel can name one.
  std::optional<std::vector<Entity>> category_entities;
  std::optional<std::vector<LabelSegment>> segments;
  static constexpr auto json_describe() {
    using L = LabelAnnotation;
    return json::record<L>("LabelAnnotation", json::field("entity", &L::entity),
                           json::field("categoryEntities", &L::category_entities),
                           json::field("segments", &L::segments));
  }
  friend bool operator==(const LabelAnnotation&, const LabelAnnotation&) = default;
};
// Becomes an ExplicitFrameRating: the offset text corresponds to its time in seconds, the
// likelihood word to its text.
struct ExplicitFrame {
  std::optional<std::string> time_offset;
  std::optional<std::string> pornography_likelihood;
  static constexpr auto json_describe() {
    using E = ExplicitFrame;
    return json::record<E>("ExplicitFrame", json::field("timeOffset", &E::time_offset),
                           json::field("pornographyLikelihood", &E::pornography_likelihood));
  }
  friend bool operator==(const ExplicitFrame&, const ExplicitFrame&) = default;
};
// A single object around a list of frames, where the other annotations come as lists of records;
// hence the plain optional in AnnotationResult.
struct ExplicitAnnotation {
  std::optional<std::vector<ExplicitFrame>> frames;
  static constexpr auto json_describe() {
    return json::record<ExplicitAnnotation>("ExplicitAnnotation", json::field("frames", &ExplicitAnnotation::frames));
  }
  friend bool operator==(const ExplicitAnnotation&, const ExplicitAnnotation&) = default;
};

// Has the same keys as TimestampedObject but hangs directly under an ObjectAnnotation, while that
// one belongs to a Track.
struct ObjectFrame {
  std::optional<BoundingBox> normalized_bounding_box;
  std::optional<std::string> time_offset;
  static constexpr auto json_describe() {
    using O = ObjectFrame;
    return json::record<O>("ObjectFrame", json::field("normalizedBoundingBox", &O::normalized_bounding_box),
                           json::field("timeOffset", &O::time_offset));
  }
  friend bool operator==(const ObjectFrame&, const ObjectFrame&) = default;
};
// One annotation is one tracked object: confidence, span and frames sit on it directly, without
// the layer of tracks that logos and persons have.
struct ObjectAnnotation {
  std::optional<Entity> entity;
  std::optional<float> confidence;
  std::optional<std::vector<ObjectFrame>> frames;
  std::optional<Segment> segment;
  static constexpr auto json_describe() {
    using O = ObjectAnnotation;
    return json::record<O>("ObjectAnnotation", json::field("entity", &O::entity),
                           json::field("confidence", &O::confidence), json::field("frames", &O::frames),
                           json::field("segment", &O::segment));
  }
  friend bool operator==(const ObjectAnnotation&, const ObjectAnnotation&) = default;
};
struct TimestampedObject {
  std::optional<BoundingBox> normalized_bounding_box;
  std::optional<std::string> time_offset;
  static constexpr auto json_describe() {
    using T = TimestampedObject;
    return json::record<T>("TimestampedObject", json::field("normalizedBoundingBox", &T::normalized_bounding_box),
                           json::field("timeOffset", &T::time_offset));
  }
  friend bool operator==(const TimestampedObject&, const TimestampedObject&) = default;
};
// Used for logos. Persons have PersonTrack instead, which lacks the confidence and whose
// timestamped objects also hold landmarks.
struct Track {
  std::optional<Segment> segment;
  std::optional<float> confidence;
  std::optional<std::vector<TimestampedObject>> timestamped_objects;
  static constexpr auto json_describe() {
    return json::record<Track>("Track", json::field("segment", &Track::segment),
                               json::field("confidence", &Track::confidence),
                               json::field("timestampedObjects", &Track::timestamped_objects));
  }
  friend bool operator==(const Track&, const Track&) = default;
};
// One logo with each of its tracks; a track's segment is the counterpart of a TimeRange in
// DetectedLogo::appearances.
struct LogoAnnotation {
  std::optional<Entity> entity;
  std::optional<std::vector<Track>> tracks;
  static constexpr auto json_describe() {
    return json::record<LogoAnnotation>("LogoAnnotation", json::field("entity", &LogoAnnotation::entity),
                                        json::field("tracks", &LogoAnnotation::tracks));
  }
  friend bool operator==(const LogoAnnotation&, const LogoAnnotation&) = default;
};

struct Landmark {
  std::optional<std::string> name;
  // Optional around a record whose own members are optional, so reading x takes two tests: first
  // that the point is there, then that its x is.
  std::optional<Point> point;
  std::optional<float> confidence;
  static constexpr auto json_describe() {
    return json::record<Landmark>("Landmark", json::field("name", &Landmark::name),
                                  json::field("point", &Landmark::point),
                                  json::field("confidence", &Landmark::confidence));
  }
  friend bool operator==(const Landmark&, const Landmark&) = default;
};
struct PersonObject {
  std::optional<BoundingBox> normalized_bounding_box;
  std::optional<std::string> time_offset;
  // The part that includePoseLandmarks asks for; it can be missing while the box and the time are
  // present.
  std::optional<std::vector<Landmark>> landmarks;
  static constexpr auto json_describe() {
    using P = PersonObject;
    return json::record<P>("PersonObject", json::field("normalizedBoundingBox", &P::normalized_bounding_box),
                           json::field("timeOffset", &P::time_offset), json::field("landmarks", &P::landmarks));
  }
  friend bool operator==(const PersonObject&, const PersonObject&) = default;
};
// The span covers the whole track, and each timestamped object is one moment in it, the
// counterpart of a PersonPose.
struct PersonTrack {
  std::optional<Segment> segment;
  std::optional<std::vector<PersonObject>> timestamped_objects;
  static constexpr auto json_describe() {
    return json::record<PersonTrack>("PersonTrack", json::field("segment", &PersonTrack::segment),
                                     json::field("timestampedObjects", &PersonTrack::timestamped_objects));
  }
  friend bool operator==(const PersonTrack&, const PersonTrack&) = default;
};
// Nothing but a list of tracks: the record has no entity and no name, so a person is known only by
// position and time.
struct PersonAnnotation {
  std::optional<std::vector<PersonTrack>> tracks;
  static constexpr auto json_describe() {
    return json::record<PersonAnnotation>("PersonAnnotation", json::field("tracks", &PersonAnnotation::tracks));
  }
  friend bool operator==(const PersonAnnotation&, const PersonAnnotation&) = default;
};

// Text can run at an angle, so its frames use a list of corners where the other annotations have
// an upright BoundingBox.
struct TextFrame {
  std::optional<RotatedBoundingBox> rotated_bounding_box;
  std::optional<std::string> time_offset;
  static constexpr auto json_describe() {
    return json::record<TextFrame>("TextFrame", json::field("rotatedBoundingBox", &TextFrame::rotated_bounding_box),
                                   json::field("timeOffset", &TextFrame::time_offset));
  }
  friend bool operator==(const TextFrame&, const TextFrame&) = default;
};
// One stretch in which the text is visible, with its own confidence; the segments of one text can
// therefore differ in both.
struct TextSegment {
  std::optional<Segment> segment;
  std::optional<float> confidence;
  std::optional<std::vector<TextFrame>> frames;
  static constexpr auto json_describe() {
    return json::record<TextSegment>("TextSegment", json::field("segment", &TextSegment::segment),
                                     json::field("confidence", &TextSegment::confidence),
                                     json::field("frames", &TextSegment::frames));
  }
  friend bool operator==(const TextSegment&, const TextSegment&) = default;
};
struct TextAnnotation {
  std::optional<std::string> text;
  std::optional<std::vector<TextSegment>> segments;
  static constexpr auto json_describe() {
    return json::record<TextAnnotation>("TextAnnotation", json::field("text", &TextAnnotation::text),
                                        json::field("segments", &TextAnnotation::segments));
  }
  friend bool operator==(const TextAnnotation&, const TextAnnotation&) = default;
};

// One element of "annotationResults".
struct AnnotationResult {
  // The members from here on are independent optionals, one per kind of annotation, so a result
  // that answers one feature leaves the others without a value. Test each before use.
  std::optional<std::vector<ShotAnnotation>> shot_annotations;
  std::optional<std::vector<ObjectAnnotation>> object_annotations;
  std::optional<std::vector<LogoAnnotation>> logo_recognition_annotations;
  std::optional<std::vector<TextAnnotation>> text_annotations;
  std::optional<std::vector<PersonAnnotation>> person_detection_annotations;
  // Labels at the level of segments; the record has no member for labels given per shot or per
  // frame.
  std::optional<std::vector<LabelAnnotation>> segment_label_annotations;
  std::optional<ExplicitAnnotation> explicit_annotation;
  static constexpr auto json_describe() {
    using json::field;
    using A = AnnotationResult;
    return json::record<A>("AnnotationResult", field("shotAnnotations", &A::shot_annotations),
                           field("objectAnnotations", &A::object_annotations),
                           field("logoRecognitionAnnotations", &A::logo_recognition_annotations),
                           field("textAnnotations", &A::text_annotations),
                           field("personDetectionAnnotations", &A::person_detection_annotations),
                           field("segmentLabelAnnotations", &A::segment_label_annotations),
                           field("explicitAnnotation", &A::explicit_annotation));
  }
  friend bool operator==(const AnnotationResult&, const AnnotationResult&) = default;
};
struct AnnotationResponse {
  // No value and an empty list are different things: the first means the key was not there, the
  // second that the service sent no results.
  std::optional<std::vector<AnnotationResult>> annotation_results;
  static constexpr auto json_describe() {
    return json::record<AnnotationResponse>("AnnotationResponse",
                                            json::field("annotationResults", &AnnotationResponse::annotation_results));
  }
  friend bool operator==(const AnnotationResponse&, const AnnotationResponse&) = default;
};

// --- the operation ---

struct OperationError {
  // Plain text, unlike the optional fields of the annotation records, so an error that is present
  // always has a message to show, though it may be empty.
  std::string message;
  static constexpr auto json_describe() {
    return json::record<OperationError>("OperationError", json::field("message", &OperationError::message));
  }
  friend bool operator==(const OperationError&, const OperationError&) = default;
};
// The start reply and every poll reply, whatever its status.
struct OperationResponse {
  // Comes from the service and goes into the poll address, which is why valid_operation_name has
  // to accept it first.
  std::optional<std::string> name;
  // Often absent while the operation is running, because protobuf JSON leaves out false; absent
  // must count as not finished. Read the value itself, as in done.value_or(false): an optional
  // that holds false still tests true as a condition.
  std::optional<bool> done;
  // Has the very type parse_results takes, so a finished operation without it can be passed on and
  // yields that function's error text.
  std::optional<AnnotationResponse> response;
  // A finished long-running operation ends in either an error or a response, so look here before
  // treating the missing response as the problem.
  std::optional<OperationError> error;
  static constexpr auto json_describe() {
    using json::field;
    using O = OperationResponse;
    return json::record<O>("OperationResponse", field("name", &O::name), field("done", &O::done),
                           field("response", &O::response), field("error", &O::error));
  }
  friend bool operator==(const OperationResponse&, const OperationResponse&) = default;
};

// How one analysis waits and where it finds the service.
struct AnnotateRun {
  // Real sleeping unless replaced: 60 polls at 5 s each add up to 300 s of waiting on the calling
  // thread.
  Sleeper sleeper;
  // Scheme and host of the service; the paths below it are fixed.
  std::string base_url = std::string(default_base_url);
  // Where service-account tokens come from.
  GoogleSettings settings;
};

// The members each feature needs, in the service's fixed order; none when no feature needs one.
std::optional<VideoContext> build_video_context(const std::vector<VideoFeature>& features);

// Returns a plain record with no way to report a failure. It holds the encoded video in full, so
// for a while the caller's bytes and the larger text are both in memory.
AnnotateRequest annotate_request(base::ByteView video, const std::vector<VideoFeature>& features);

// An operation name the poll address may be built from: [A-Za-z0-9._/-]+ made
// of non-empty segments, none of them "." or "..".
bool valid_operation_name(std::string_view name);

// "No response data" when the finished operation carries no response.
std::expected<VideoAnalysis, std::string> parse_results(std::optional<AnnotationResponse> response);

// Blocks until the analysis is there or has failed, and AnnotateRun offers no progress or stop
// callback as VeoRun does, so keep it off a thread that must stay responsive. The video is a view
// that owns nothing: its bytes must stay alive and unchanged until the call returns. Failures come
// back as text in the error.
std::expected<VideoAnalysis, std::string> annotate(const VideoIntelligenceClient& c, base::ByteView video,
                                                   const std::vector<VideoFeature>& features,
                                                   const AnnotateRun& run = {});

}  // namespace video_intelligence
}  // namespace ve::assistant::providers
