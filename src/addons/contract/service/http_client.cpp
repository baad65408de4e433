/*
 * Sends a blocking form POST with libcurl and can read the reply as a JSON object. PostReq encodes
 * the parameters for both the query and the form and gathers the reply through Collect;
 * PostReqToMap builds on it and checks the kind of JSON. Only transport failures count as errors:
 * the HTTP status is not examined, so the body of a 500 reply is returned like any other.
 */
#include "addons/contract/service/http_client.hpp"

#include <curl/curl.h>

#include <boost/json.hpp>
#include <mutex>

#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "util/log.hpp"
#include "util/url.hpp"

namespace addons::contract::service {

using util::Error;
using util::JsonObjectText;
using util::NewLog;
using util::QueryEscape;

namespace {
// libcurl calls this for each chunk, which has no terminating zero. Returning any count other than
// size * n would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}
}  // namespace

util::Error PostReq(const std::string& url, const std::map<std::string, std::string>& params,
                    std::string& body) {
  static std::once_flag once;
  // Global setup must come before the first handle and may not be thread-safe, hence the
  // once_flag.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  body.clear();
  std::string query, form;
  // For a=1 and b=2 the query becomes "a=1&b=2&", with a closing '&', and the form "a=1&b=2".
  for (const auto& [k, v] : params) {
    query += QueryEscape(k) + "=" + QueryEscape(v) + "&";
    if (!form.empty()) form += '&';
    form += QueryEscape(k) + "=" + QueryEscape(v);
  }
  std::string target = url + "?" + query;
  CURL* curl = curl_easy_init();
  if (!curl) return Error::Of("curl: cannot create a handle");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer, so form must stay alive and unchanged until the transfer
  // ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(conf::kHttp.vendor_connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(conf::kHttp.vendor_request.count()));
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    Error err = Error::Of("Post \"" + target + "\": " + curl_easy_strerror(rc));
    NewLog().Error(err.Text(), err);
    // Drops the part of a reply that arrived before the failure.
    body.clear();
    return err;
  }
  return {};
}

util::Error PostReqToMap(const std::string& url, const std::map<std::string, std::string>& params,
                         std::optional<util::JsonObjectText>& out) {
  out.reset();
  std::string body;
  if (auto err = PostReq(url, params, body)) return err;
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec || v.is_null()) return Error::Of(conf::msg::kEmptyVendorReply);
  if (!v.is_object())
    return Error::Of("json: cannot unmarshal " + std::string(boost::json::to_string(v.kind())) +
                     " into a map");
  // v served only to check the kind; the result is parsed from the reply's own text.
  out = JsonObjectText::Parse(body);
  return {};
}

}  // namespace addons::contract::service
