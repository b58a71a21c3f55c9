/*
 * Extracts a local file path from drop data. A uri list yields its first non-comment line. The
 * plain-text formats of kDropTargets yield their first line, either as an absolute path or as a
 * file uri. LocalPathFromUri strips "file:" and an empty or localhost host, then decodes percent
 * escapes.
 */
#include "platform/gui/drop_path.h"

#include <cctype>

namespace platform::gui {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  // A trailing '\0' is trimmed too, so a terminator at the end of drop data is not taken as text.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\0'))
    s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<std::string> LocalPathFromUri(std::string_view uri) {
  if (!StartsWithNoCase(uri, "file:")) return std::nullopt;
  uri.remove_prefix(5);
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
  }
  if (uri.empty() || uri.front() != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%') {
      // Two hex digits must follow '%'. For example, "/a%20b" decodes 0x20 to a space, while
      // "/a%2" at the end fails.
      if (i + 2 >= uri.size() || HexValue(uri[i + 1]) < 0 || HexValue(uri[i + 2]) < 0) return std::nullopt;
      char c = static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
      if (c == '\0') return std::nullopt;  // a path cannot hold it
      path.push_back(c);
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  return path;
}

std::optional<std::string> DroppedPath(std::string_view format, std::string_view data) {
  if (format == "text/uri-list") {
    // One uri per line; '#' lines are comments.
    while (!data.empty()) {
      size_t end = data.find('\n');
      std::string_view line = Trim(data.substr(0, end));
      // For a last line without '\n', end is npos, and data is emptied after that line.
      data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
      if (line.empty() || line.front() == '#') continue;
      // Only the first entry is used, even when it is not a local file uri.
      return LocalPathFromUri(line);
    }
    return std::nullopt;
  }
  bool plain = false;
  for (const char* target : kDropTargets) plain = plain || (format == target && format != "text/uri-list");
  if (!plain) return std::nullopt;
  std::string_view text = Trim(data);
  size_t end = text.find('\n');
  if (end != std::string_view::npos) text = Trim(text.substr(0, end));
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(text);
  }
  return LocalPathFromUri(text);
}

}  // namespace platform::gui
