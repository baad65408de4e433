// Parameter reading over arbitrary query strings and bodies, plain and encrypted.
#include <boost/json.hpp>
#include <cstdint>
#include <string>

#include "server/http_types.hpp"
#include "util/aes.hpp"
#include "util/params.hpp"
#include "util/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static initializer sets the key on the first input alone; later inputs reuse it.
  static bool keyed = (util::SetAesKey("0123456789abcdef"), true);
  (void)keyed;
  std::string input(reinterpret_cast<const char*>(data), size);
  // Without a newline, cut is npos: substr then takes the whole input as the query and the body
  // stays empty.
  std::size_t cut = input.find('\n');
  server::HttpRequest req;
  req.query = util::ParseQueryPairs(input.substr(0, cut));
  if (cut != std::string::npos) req.body = input.substr(cut + 1);
  // The parity of the input's length picks the body format: 7 bytes give a form, 8 give JSON.
  req.headers["Content-Type"] = size % 2 ? "application/x-www-form-urlencoded" : "application/json";
  try {
    (void)util::GetParams(req, "acid");
    (void)util::PostParams(req, "acid");
    (void)util::PostParamsArr(req, "client_ids");
  } catch (const std::runtime_error&) {
    // undecryptable params fail the request by design
  }
  return 0;
}
