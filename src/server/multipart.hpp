#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct MultipartFile {
  std::string field;
  std::string filename;        // base name of the client's file name
  std::filesystem::path temp;  // spooled content
  std::uint64_t size = 0;
};

// A multipart/form-data body: text fields in memory, file parts spooled to temporary files
// that are removed with the form.
struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<MultipartFile> files;

  MultipartForm() = default;
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  ~MultipartForm();
  // The first file part of that field name.
  const MultipartFile* File(std::string_view field) const;
};

std::string MultipartBoundary(std::string_view content_type);

// Reads the body from `file` when it is set, else from `memory`, streaming file parts to
// disk. Returns "" on success or the reason it could not be read.
std::string ReadMultipart(std::string_view content_type, const std::filesystem::path& file,
                          std::string_view memory, MultipartForm& out);

}  // namespace server
