// The toast a notification becomes on Windows: its XML document and the
// application id it is shown under. Pure text work, kept portable so that the
// format is tested everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::plugins {

inline constexpr std::string_view TOAST_APP_ID = "io.morvik.desktop";
// What the notification layer uses when no id is set.
inline constexpr std::string_view POWERSHELL_APP_ID =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

struct ToastDocument {
  std::string xml;
};

// The five characters '"', '&', '\'', '<' and '>' as their XML entities.
std::string xml_escaped(std::string_view text);

// A short, silent toast without actions: the title in the first line, an
// empty second one and the body in the third. Windows 10 and later (major
// version above 6) take the generic template.
ToastDocument make_toast_document(std::string_view title, std::string_view body, unsigned windows_major_version);

// The id for a program in `program_folder`; none for a build-output folder
// (...\target\debug, ...\target\release), whose program is not registered.
std::optional<std::string_view> toast_app_id(std::string_view program_folder);

}  // namespace velmo::plugins
