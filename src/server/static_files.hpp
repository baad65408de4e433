#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/router.hpp"

namespace server {

// Joins a decoded, slash-separated path below root. Nothing when any segment is "..", holds
// a backslash, a colon or NUL, or when the result resolves outside root.
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& root,
                                              std::string_view rel);

// Who may see a folder's listing; an empty function lists no folder (404).
using FolderListing = std::function<bool(const HttpRequest&)>;

// Serves the files below root for requests under prefix; folders get a listing when
// may_list allows it (else 403), or 404 without one.
Handler StaticDir(std::filesystem::path root, std::string prefix, FolderListing may_list = {});
// Serves one file.
Handler StaticFile(std::filesystem::path file);
// Answers with a file: Last-Modified, ETag, conditional GET, single byte ranges.
void ServeFile(const HttpRequest& req, HttpResponse& res, const std::filesystem::path& file);

// A Content-Disposition that saves the file as `name` (UTF-8): the file name cleaned of what no
// file system takes, an ASCII stand-in for old clients and the exact name in RFC 5987's form.
// Empty when nothing of the name is left. `ascii` replaces the stand-in when given.
std::string Attachment(std::string_view name, std::string_view ascii = {});

std::string MimeType(std::string_view extension);
std::string HttpDate(std::int64_t unix_seconds);
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace server
