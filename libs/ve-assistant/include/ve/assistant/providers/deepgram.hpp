#pragma once
// Deepgram's pre-recorded listen service: one whole audio file in, the
// transcript with timed words out.
//
//   auto dg = DeepgramClient::for_proxy(token);           // the AI proxy setting
//   auto t = dg->transcribe(ogg_bytes, "audio/ogg");      // DetailedTranscript or an error text
//   auto again = DeepgramClient::parse_words(saved_reply);  // the same reading of a kept reply
//
// The reply records are read by key (unknown keys skipped, a key given twice
// refused) or from arrays holding every field in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/service_clients.hpp"
#include "ve/json/describe.hpp"

namespace ve::assistant::providers::deepgram {

struct Word {
  std::string word;
  double start = 0;
  double end = 0;
  float confidence = 0;
  std::optional<std::uint32_t> speaker;
  friend bool operator==(const Word&, const Word&) = default;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<Word>("Word", field("word", &Word::word), field("start", &Word::start),
                              field("end", &Word::end), field("confidence", &Word::confidence),
                              field("speaker", &Word::speaker));
  }
};

struct Sentence {
  std::string text;
  double start = 0;
  double end = 0;
  friend bool operator==(const Sentence&, const Sentence&) = default;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<Sentence>("Sentence", field("text", &Sentence::text), field("start", &Sentence::start),
                                  field("end", &Sentence::end));
  }
};

struct Paragraph {
  std::vector<Sentence> sentences;
  std::optional<std::uint32_t> speaker;
  friend bool operator==(const Paragraph&, const Paragraph&) = default;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<Paragraph>("Paragraph", field("sentences", &Paragraph::sentences),
                                   field("speaker", &Paragraph::speaker));
  }
};

struct Paragraphs {
  std::vector<Paragraph> paragraphs;
  friend bool operator==(const Paragraphs&, const Paragraphs&) = default;
  static constexpr auto json_describe() {
    return json::record<Paragraphs>("Paragraphs", json::field("paragraphs", &Paragraphs::paragraphs));
  }
};

struct Alternative {
  std::string transcript;
  std::optional<std::vector<Word>> words;
  std::optional<Paragraphs> paragraphs;
  friend bool operator==(const Alternative&, const Alternative&) = default;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<Alternative>("Alternative", field("transcript", &Alternative::transcript),
                                     field("words", &Alternative::words),
                                     field("paragraphs", &Alternative::paragraphs));
  }
};

struct Channel {
  std::vector<Alternative> alternatives;
  friend bool operator==(const Channel&, const Channel&) = default;
  static constexpr auto json_describe() {
    return json::record<Channel>("Channel", json::field("alternatives", &Channel::alternatives));
  }
};

struct Results {
  std::vector<Channel> channels;
  friend bool operator==(const Results&, const Results&) = default;
  static constexpr auto json_describe() {
    return json::record<Results>("Results", json::field("channels", &Results::channels));
  }
};

struct DeepgramResponse {
  Results results;
  friend bool operator==(const DeepgramResponse&, const DeepgramResponse&) = default;
  static constexpr auto json_describe() {
    return json::record<DeepgramResponse>("DeepgramResponse", json::field("results", &DeepgramResponse::results));
  }
};

// The query of every listen request, in this order.
inline constexpr std::string_view listen_query =
    "model=nova-3&smart_format=true&punctuate=true&diarize=true&filler_words=true&utterances=true";

// "Um," and "HMM…" are fillers; "mm-hmm", "uhm" and "hm" are not.
bool is_filler(std::string_view word);

// The reply text in UTF-8: decoded from the charset its Content-Type names
// (UTF-8 when none), each invalid sequence becoming U+FFFD.
std::string decode_reply_text(base::ByteView body, std::optional<std::string_view> content_type);

}  // namespace ve::assistant::providers::deepgram
