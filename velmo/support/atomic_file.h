// Replacing a file's whole content so that readers (and the next start, after
// a crash) see either the old content or the new, never a part of either.
#pragma once

#include <string>
#include <string_view>

#include "velmo/support/result.h"

namespace velmo {

// Writes the content to a new file beside `path`, flushes it to the disk and
// renames it over `path` in one step. On failure `path` is left as it was and
// the new file is removed.
Result<void> replace_file_content(const std::string& path, std::string_view content);

}  // namespace velmo
