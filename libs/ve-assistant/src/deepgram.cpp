/*
 * Sends audio to Deepgram, either directly or through the proxy, and turns the JSON reply into a
 * transcript whose words are marked as filler or not. transcribe picks the address and credential
 * through endpoint, checks the credential, sends the request and sorts failures into messages. A
 * good reply goes through decode_reply_text, which converts its bytes to UTF-8, and then
 * parse_words, which calls is_filler for each word. The ICU helpers at the top let the trimming
 * work on whole characters instead of bytes.
 */
#include "ve/assistant/providers/deepgram.hpp"

#include <fmt/format.h>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

namespace {

constexpr std::string_view listen_address = "https://api.deepgram.com/v1/listen";

using project::transcript_cache::DetailedTranscript;
using project::transcript_cache::TranscriptWord;

// Decodes the character starting at byte i and sets next to the byte after it. Ill-formed bytes
// come back as U+FFFD, and U8_NEXT still moves forward over them, so the loop in trim_by cannot
// stall. The index must be below the size.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& next) {
  UChar32 c = 0;
  auto at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  next = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Mirror of code_point_at for walking backwards: end is one past the character and start receives
// its first byte, so end must be above zero.
char32_t code_point_before(std::string_view s, std::size_t end, std::size_t& start) {
  auto at = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
  start = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Drops characters from both ends while `drop` holds.
template <class Pred>
std::string_view trim_by(std::string_view s, Pred drop) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t next = 0;
    if (!drop(code_point_at(s, begin, next))) break;
    begin = next;
  }
  // The second loop stops at the begin found by the first, so text made up wholly of dropped
  // characters ends with both equal and yields an empty view instead of a negative length.
  while (end > begin) {
    std::size_t start = 0;
    if (!drop(code_point_before(s, end, start))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Letter numbers and other numbers count as well as decimal digits, so a character such as ½ is
// kept by the trimming in is_filler.
bool is_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::optional<std::string> charset_of(std::string_view content_type) {
  std::string lower(content_type);
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  // Lowering ASCII letters keeps the length, so an offset found in the lowered copy is valid in
  // the original, from which the value is cut with its case intact. For text/plain;
  // charset="ISO-8859-1"; a=b the result is ISO-8859-1, without quotes.
  auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view v = std::string_view(content_type).substr(at + 8);
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

namespace deepgram {

bool is_filler(std::string_view word) {
  static constexpr std::string_view fillers[] = {"uh",  "um",  "er",  "ah",  "eh",   "mm",
                                                 "umm", "uhh", "erm", "hmm", "mhmm", "uh-huh"};
  // White space goes first, then outer punctuation, but hyphens stay so that "uh-huh" can match. "
  // Um, " becomes "Um" and then "um", a filler; "uh-" keeps its hyphen and is not one.
  std::string_view core =
      trim_by(trim_by(word, is_white_space), [](char32_t c) { return !is_alphanumeric(c) && c != U'-'; });
  // Six bytes is the length of the longest entry, "uh-huh", so longer words are turned away before
  // a copy is made. A longer filler added to the list needs this limit raised.
  if (core.empty() || core.size() > 6) return false;
  std::string lower(core);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return std::ranges::find(fillers, lower) != std::end(fillers);
}

std::string decode_reply_text(base::ByteView body, std::optional<std::string_view> content_type) {
  std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
  auto is_utf8 = [](std::string cs) {
    std::ranges::transform(cs, cs.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return cs == "utf-8" || cs == "utf8";
  };
  if (!charset || charset->empty() || is_utf8(*charset)) return base::utf8::from_lossy(body);
  iconv_t cd = iconv_open("UTF-8", charset->c_str());
  // A charset iconv does not know: read it as UTF-8 rather than lose the reply.
  if (cd == reinterpret_cast<iconv_t>(-1)) return base::utf8::from_lossy(body);
  std::string out;
  out.reserve(body.size());
  char* in = const_cast<char*>(reinterpret_cast<const char*>(body.data()));
  std::size_t in_left = body.size();
  char buffer[4096];
  // Each pass converts as much as fits in the buffer and appends it before looking at the result,
  // because iconv may have written output even when it reports an error. A full buffer (E2BIG)
  // just starts another pass; iconv has already moved in and in_left forward.
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character, then go on after its first byte.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    // Calling iconv without buffers puts the converter back in its initial state, so a stateful
    // charset does not carry a half-read sequence past the skipped byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace deepgram

std::expected<DeepgramClient, std::string> DeepgramClient::for_proxy(std::string access_token) {
  auto base = ai_proxy_base_url();
  if (!base) return std::unexpected(base.error());
  return DeepgramClient{"", std::move(*base), std::move(access_token), HttpClient()};
}

Endpoint DeepgramClient::endpoint() const {
  // A set proxy_base_url decides both the address and the kind of credential. transcribe makes the
  // same choice when it checks the credential, so the two must change together.
  if (proxy_base_url) return {proxy_url(*proxy_base_url, "deepgram", listen_address), bearer(auth_jwt)};
  return {std::string(listen_address), fmt::format("Token {}", api_key)};
}

std::expected<DetailedTranscript, std::string> DeepgramClient::transcribe(base::ByteView audio,
                                                                          std::string_view content_type) const {
  Endpoint to = endpoint();
  if (!is_header_safe_credential(proxy_base_url ? auth_jwt : api_key))
    return std::unexpected(fmt::format("Request failed (or timed out after 120s): {}", invalid_credential));
  auto reply = http.send(HttpRequest::post(fmt::format("{}?{}", to.url, deepgram::listen_query))
                             .header("Authorization", std::move(to.authorization))
                             .bytes(audio, content_type)
                             .time_limit(time_limit));
  if (!reply) {
    const HttpError& e = reply.error();
    // Without a response head there is no status to report, so this counts as a failed request.
    // Once the head has come, a non-2xx status outranks the broken body, and a 2xx one is reported
    // as a read failure.
    if (!e.head_received)
      return std::unexpected(fmt::format("Request failed (or timed out after 120s): {}", e.message));
    // The head said failure but its body never came whole: the status still decides.
    if (e.status && (*e.status < 200 || *e.status > 299))
      return std::unexpected(fmt::format("Deepgram API error {}: ", status_text(*e.status)));
    return std::unexpected(fmt::format("Failed to read response body: {}", e.message));
  }
  if (!reply->ok())
    return std::unexpected(fmt::format("Deepgram API error {}: {}", reply->status_text(), reply->text()));
  return parse_words(deepgram::decode_reply_text(reply->body, reply->header("Content-Type")));
}

// Uses the first alternative of the first channel and ignores the rest. A reply without a word
// list still succeeds, giving the transcript text and no words.
std::expected<DetailedTranscript, std::string> DeepgramClient::parse_words(std::string_view reply) {
  auto parsed = json::from_str<deepgram::DeepgramResponse>(reply);
  if (!parsed) return std::unexpected(fmt::format("Failed to parse Deepgram response: {}", parsed.error().to_string()));
  auto& channels = parsed->results.channels;
  if (channels.empty() || channels.front().alternatives.empty())
    return std::unexpected(std::string("No transcription alternatives in response"));
  deepgram::Alternative& alt = channels.front().alternatives.front();
  DetailedTranscript out;
  if (alt.words) {
    out.words.reserve(alt.words->size());
    for (auto& w : *alt.words) {
      // The filler test must come before the braces below, which move w.word away.
      bool filler = deepgram::is_filler(w.word);
      out.words.push_back(TranscriptWord{std::move(w.word), w.start, w.end, w.speaker, filler, w.confidence});
    }
  }
  out.text = std::move(alt.transcript);
  return out;
}

}  // namespace ve::assistant::providers
