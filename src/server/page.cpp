/*
 * Renders the page template once and then answers requests from the resulting string, which the
 * handler holds as its own copy. A template changed on disk therefore shows only after LoadPage
 * has run again and a new handler is made.
 */
#include "server/page.hpp"

#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>

#include "platform/platform.hpp"

namespace server {

util::Error LoadPage(const std::filesystem::path& path, std::string& rendered) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return util::Error::Of("html/template: pattern matches no files: `" + platform::Utf8(path) +
                           "`");
  std::stringstream ss;
  ss << in.rdbuf();
  kainjow::mustache::mustache tmpl(ss.str());
  if (!tmpl.is_valid()) return util::Error::Of("html/template: " + tmpl.error_message());
  kainjow::mustache::data data;
  data.set("title", "contract");
  rendered = tmpl.render(data);
  // Rendering can fail after a clean parse, so validity is tested again; `rendered` has been
  // overwritten by then.
  if (!tmpl.is_valid()) return util::Error::Of("html/template: " + tmpl.error_message());
  return {};
}

Handler PageHandler(std::string rendered) {
  return [rendered](HttpRequest&, HttpResponse& res) {
    res.Text(200, "text/html; charset=utf-8", rendered);
  };
}

}  // namespace server
