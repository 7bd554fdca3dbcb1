#pragma once
// --help and --version: what range_sum is, and what MPI it was built for and runs with.

#include "core/launcher.hpp"

#include <string>
#include <string_view>

/// The usage, the options and the exit statuses (from status_meanings), as --help prints them,
/// without the last line's newline.
std::string help_text();

/// range_sum's version, the MPI it was built for (`built_for`, family `built_family`), the
/// first line of the version of the MPI library it loads (`running_with`), and whether the two
/// are of one family, as --version prints them, without the last line's newline.
std::string version_text(std::string_view built_for, MpiFamily built_family,
                         std::string_view running_with);
