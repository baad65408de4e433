// The multipart reader over arbitrary bodies with a fixed boundary.
#include <cstdint>
#include <string>

#include "server/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  server::MultipartForm form;
  (void)server::ReadMultipart("multipart/form-data; boundary=XyZ", {}, body, form);
  return 0;
}
