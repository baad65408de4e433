#pragma once
#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace util {

// What an upload answers: the client's file name, the stored path and an empty type.
struct UploadDesc {
  std::string name;
  std::string path;  // "upload/" + generated name + extension
  std::string type;
  std::string ToJson() const;
};

// Lower-cased extension with its dot, kept only when it is letters, digits, "_" or "-".
std::string UploadExtension(std::string_view client_name);
// Stores an uploaded file, spooled at `temp`, under a generated name in the upload folder and
// starts its thumbnail. `client_name` is the name the client gave it.
Error UploadFile(const std::string& client_name, const std::filesystem::path& temp,
                 UploadDesc& out);

// Decodes origin (bounded in size) and writes a 100-pixel-wide Lanczos-3 thumbnail in the
// format of thumb's extension. Reasons for failure go to standard output.
void CreateThumb(const std::filesystem::path& origin, const std::filesystem::path& thumb);
// Height of a 100-pixel-wide thumbnail: rounded half up, at least 1.
int ThumbHeight(int width, int height);

}  // namespace util
