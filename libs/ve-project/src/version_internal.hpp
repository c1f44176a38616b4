#pragma once
// Helpers shared by the history's source files.

#include <filesystem>
#include <memory>
#include <string>

#include "ve/base/log.hpp"
#include "ve/project/error.hpp"
#include "ve/project/storage.hpp"

namespace ve::project::detail {

inline std::shared_ptr<spdlog::logger> vcs_log() { return base::logger("ve_project::version"); }

// The first 8 characters of the id's text form, as log lines show it.
// The same failure with the file it came from in front of its text (NotFound
// names its path already), so that whoever shows it can say which file to
// look at.
ProjectError naming_file(const ProjectError& error, const std::filesystem::path& file);

inline std::string short_id(const ObjectId& id) { return storage::hash_to_hex(id).substr(0, 8); }

}  // namespace ve::project::detail
