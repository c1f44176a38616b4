#pragma once
// A 64-bit fingerprint of a whole project, so that a session thread exports and
// ships a project only when something in it changed. The input is the project's
// compact binary form: every record's fields in declaration order, nothing
// skipped; it is built, hashed and dropped, never stored or sent.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ve/collab/error.hpp"
#include "ve/core/project.hpp"

namespace ve::collab {

// The compact binary form. The only failure is a project or media path that is
// not valid UTF-8.
std::expected<std::vector<std::uint8_t>, CollabError> encode_project(const core::Project& project);

// SipHash-1-3 under the zero key, fed the form's byte count as an 8-byte
// little-endian integer and then the bytes.
std::uint64_t project_fingerprint(std::span<const std::uint8_t> form);

// Both steps, without a second copy of the form.
std::expected<std::uint64_t, CollabError> fingerprint_project(const core::Project& project);

}  // namespace ve::collab
