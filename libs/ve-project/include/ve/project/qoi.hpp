#pragma once
// QOI 1.0 images: the form in which the thumbnail cache keeps every image on
// disk and in memory.
//
// The encoder always writes 4 channels and colour space 1 (linear). The
// decoder returns the file's own channel count per pixel (3 or 4; a 3-channel
// file is not widened to RGBA), ignores whatever follows the last pixel and
// does not require the end marker. Failures are SerializationError texts
// "QOI encode failed: <kind>" / "QOI decode failed: <kind>".

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ve/project/error.hpp"

namespace ve::project::thumbnail_cache {

// Why an image was refused; the names are part of the error texts.
enum class QoiError : std::uint8_t {
  NotEnoughPixelData,      // encoder: fewer than width × height × 4 bytes
  NotEnoughData,           // decoder: shorter than the header, or the chunks end early
  InvalidMagic,            // decoder: no "qoif"
  InvalidChannelsValue,    // decoder: channels other than 3 or 4
  InvalidColorSpaceValue,  // decoder: colour space other than 0 or 1 (checked first)
  ImageTooLarge,           // either: more than qoi_max_pixels pixels
};

std::string_view qoi_error_name(QoiError error) noexcept;

// No image larger than this is encoded or decoded, so that a header cannot ask
// for an allocation the machine cannot make.
inline constexpr std::uint64_t qoi_max_pixels = 400'000'000;

inline constexpr std::size_t qoi_header_size = 14;
inline constexpr std::size_t qoi_end_marker_size = 8;

// A decoded image: width × height pixels of `channels` bytes each, rows from
// the top.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  friend bool operator==(const DecodedImage&, const DecodedImage&) = default;
};

// Encodes the first width × height × 4 bytes of RGBA `pixels`; further bytes
// are ignored.
Result<std::vector<std::uint8_t>> encode_qoi(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> pixels);

// The encoder's working memory (room for the worst case, five bytes a pixel),
// kept between images so that a run of them allocates it, and has its pages
// mapped, once.
class QoiScratch {
 public:
  std::uint8_t* room(std::size_t bytes);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};
Result<std::vector<std::uint8_t>> encode_qoi(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> pixels, QoiScratch& scratch);

Result<DecodedImage> decode_qoi(std::span<const std::uint8_t> data);

// The error value of a failed encode or decode.
ProjectError qoi_encode_error(QoiError kind);
ProjectError qoi_decode_error(QoiError kind);

}  // namespace ve::project::thumbnail_cache
