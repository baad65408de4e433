/*
 * Implements the request and response that handlers work with. Form and Multipart parse the body
 * on the first call and keep the result, so a request nobody asks for a form costs no parsing.
 */
#include "server/http_types.hpp"

#include <algorithm>
#include <cctype>

#include "server/multipart.hpp"
#include "util/url.hpp"

namespace server {

bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Defaulted here, where MultipartForm is a complete type, because unique_ptr needs that to destroy
// it.
HttpRequest::HttpRequest() = default;
HttpRequest::~HttpRequest() = default;
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;

std::string HttpRequest::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::string HttpRequest::Query(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

void HttpRequest::ParseForm() {
  // Set before parsing, so a body of another type or one that fails to parse leaves form_ empty
  // and is not tried again.
  form_parsed_ = true;
  std::string type = Header("Content-Type");
  std::string lower = type;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind("application/x-www-form-urlencoded", 0) == 0) {
    form_ = util::ParseQueryPairs(body);
  } else if (lower.rfind("multipart/form-data", 0) == 0) {
    if (auto* mp = Multipart()) form_ = mp->fields;
  }
}

server::MultipartForm* HttpRequest::Multipart(std::string* error) {
  // Either a form or an error text is kept, so the body is read once and later calls return the
  // same outcome.
  if (!multipart_ && multipart_error_.empty()) {
    auto form = std::make_unique<server::MultipartForm>();
    std::string err = server::ReadMultipart(Header("Content-Type"), body_file, body, *form);
    if (err.empty()) {
      multipart_ = std::move(form);
    } else {
      multipart_error_ = err;
    }
  }
  if (error) *error = multipart_error_;
  return multipart_.get();
}

std::string HttpRequest::Form(std::string_view key) {
  if (!form_parsed_) ParseForm();
  for (const auto& [k, v] : form_) {
    if (k == key) return v;
  }
  return "";
}

void HttpResponse::Set(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    // Neither name sorts before the other, so they are equal but for case: setting "content-type"
    // replaces the value under "Content-Type".
    if (!CaseLess{}(k, name) && !CaseLess{}(name, k)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string HttpResponse::Get(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (!CaseLess{}(k, name) && !CaseLess{}(name, k)) return v;
  }
  return "";
}

void HttpResponse::Text(unsigned code, std::string content_type, std::string content) {
  status = code;
  Set("Content-Type", std::move(content_type));
  body = std::move(content);
  // The session sends file in preference to body, so one left set would hide this text.
  file.reset();
}

}  // namespace server
