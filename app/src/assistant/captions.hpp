#pragma once
// Captions cut from a clip's cached speech transcript: short lines of what
// the clip actually plays, broken where a reader would expect a new line.
#include <span>
#include <string>
#include <vector>

#include "ve/project/transcript_cache.hpp"

namespace ve::app {

struct TranscriptCaption {
  double start = 0.0;  // the first word's start, seconds of the media file
  double end = 0.0;    // the last word's end
  std::string text;    // trimmed words joined by one blank; may be empty
  friend bool operator==(const TranscriptCaption&, const TranscriptCaption&) = default;
};

// Captions of the words with `source_in` <= start < `source_out`, in order.
// A caption ends before a word when it has eight words, spans more than
// 3.5 s, its text ends with ".", "!" or "?", or the word follows a pause of
// more than 0.7 s. A last caption without text is dropped.
std::vector<TranscriptCaption> cut_captions(std::span<const project::transcript_cache::TranscriptWord> words,
                                            double source_in, double source_out);

}  // namespace ve::app
