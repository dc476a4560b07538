/*
 * Builds a fixed toast XML document with the escaped title and body placed in its first and third
 * text lines, and picks the application id from the program's folder.
 */
#include "velmo/plugins/toast_document.h"

#include "velmo/support/xml_escape.h"

namespace velmo::plugins {

std::string xml_escaped(std::string_view text) {
  return support::xml_escaped(text, support::XmlQuotes::Escaped);
}

ToastDocument make_toast_document(std::string_view title, std::string_view body, unsigned windows_major_version) {
  // For example, major version 10 gives ToastGeneric and major version 6 gives ToastText04.
  const std::string_view binding = windows_major_version > 6 ? "ToastGeneric" : "ToastText04";
  ToastDocument doc;
  doc.xml = "<toast duration=\"short\"><visual><binding template=\"";
  doc.xml += binding;
  doc.xml += "\"><text id=\"1\">";
  doc.xml += xml_escaped(title);
  doc.xml += "</text><text id=\"2\"></text><text id=\"3\">";
  doc.xml += xml_escaped(body);
  doc.xml += "</text></binding></visual><audio silent=\"true\"/></toast>";
  return doc;
}

std::optional<std::string_view> toast_app_id(std::string_view program_folder) {
  // This is a case-sensitive suffix match with backslash separators, so a folder written with
  // forward slashes still gets the id.
  if (program_folder.ends_with("\\target\\debug") || program_folder.ends_with("\\target\\release")) {
    return std::nullopt;
  }
  return TOAST_APP_ID;
}

}  // namespace velmo::plugins
