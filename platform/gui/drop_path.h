// Turns the data of a drop into the local path of a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::gui {

// Drop formats the windows accept, most wanted first.
inline constexpr const char* kDropTargets[] = {"text/uri-list", "text/plain;charset=utf-8", "text/plain",
                                               "UTF8_STRING"};

// The local path of the first entry of a uri list ("file:" uris only,
// percent-escapes decoded) or of plain text (a file uri or an absolute path).
// Nothing for other formats, remote uris and malformed data.
std::optional<std::string> DroppedPath(std::string_view format, std::string_view data);

// "file:///a%20b" -> "/a b"; nothing for other schemes or remote hosts.
std::optional<std::string> LocalPathFromUri(std::string_view uri);

}  // namespace platform::gui
