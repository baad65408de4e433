#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/params.hpp"

namespace server {

struct MultipartForm;

struct CaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// One HTTP request as the handlers see it, free of the network library's types.
struct HttpRequest : util::ParamSource {
  std::string method;
  std::string target;                                      // as sent
  std::string path;                                        // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded pairs, in order
  std::map<std::string, std::string, CaseLess> headers;
  std::string body;                 // small bodies
  std::filesystem::path body_file;  // multipart bodies are spooled to this file
  std::string remote;
  std::map<std::string, std::string> session;  // values of a valid session cookie
  std::map<std::string, std::string> context;  // values attached by middleware

  HttpRequest();
  ~HttpRequest();
  HttpRequest(HttpRequest&&) noexcept;
  HttpRequest& operator=(HttpRequest&&) noexcept;

  std::string Header(std::string_view name) const;
  // First query value of key, "" when absent.
  std::string Query(std::string_view key) const override;
  // First form field of key (URL-encoded or multipart body), "" when absent.
  std::string Form(std::string_view key) override;
  const std::string& BodyText() const override { return body; }
  // The parsed multipart form, or nothing when the body is not one or cannot be read.
  server::MultipartForm* Multipart(std::string* error = nullptr);

 private:
  void ParseForm();
  bool form_parsed_ = false;
  std::vector<std::pair<std::string, std::string>> form_;
  std::unique_ptr<server::MultipartForm> multipart_;
  std::string multipart_error_;
};

// A file region to send as the body.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpResponse : util::ReplyTarget {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<FileBody> file;
  bool head_only = false;  // send the headers of the body but not the body itself
  // Held until the reply has left, then released: a file made for this reply removes itself.
  std::shared_ptr<void> keep;

  void Set(std::string name, std::string value);
  std::string Get(std::string_view name) const;
  void Text(unsigned code, std::string content_type, std::string content) override;
};

}  // namespace server
