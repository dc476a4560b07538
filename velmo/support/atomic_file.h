// Replacing a file's whole content so that readers (and the next start, after
// a crash) see either the old content or the new, never a part of either.
#pragma once

#include <string>
#include <string_view>

#include "velmo/support/result.h"

namespace velmo {

// The new file of a replacement is "<file>" + PENDING_FILE_INFIX + six
// letters or digits, made with mode 0600: a name that marks it as this code's
// own, so that no one else's file beside it is ever taken for one.
inline constexpr std::string_view PENDING_FILE_INFIX = ".velmo-pending-";

// Writes the content to a new file beside `path`, flushes it to the disk and
// renames it over `path` in one step: whatever `path` was (a link, a
// read-only file) it becomes the new regular file. On failure `path` is left
// as it was and the new file is removed. The new file is locked (flock) while
// it is written.
Result<void> replace_file_content(const std::string& path, std::string_view content);

// Whether a name in the folder of `filename` is that of a new file made by
// replace_file_content for it.
bool is_pending_file_name(std::string_view name, std::string_view filename);

// Removes the new files that replacements of `folder`/`filename` left behind
// (a process killed mid-write): regular files of this user with a pending
// file's name that no replacement holds locked. Nothing else is touched.
void remove_abandoned_pending_files(const std::string& folder, std::string_view filename);

}  // namespace velmo
