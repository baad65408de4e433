/*
 * Answers requests for the Swagger UI: the index page comes from text compiled in here, and the
 * scripts, styles and other files it names come from the assets folder through StaticDir.
 */
#include "server/docs.hpp"

#include "server/static_files.hpp"

namespace server {

namespace {
// The addresses in the page are relative, so from /swagger/index.html the browser asks for
// ./doc.json as /swagger/doc.json.
constexpr const char* kIndex = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <title>Swagger UI</title>
  <link rel="stylesheet" type="text/css" href="./swagger-ui.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
</head>
<body>
<div id="swagger-ui"></div>
<script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
<script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
<script>
window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "./doc.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
</script>
</body>
</html>
)";
}  // namespace

Handler DocsHandler(std::filesystem::path assets) {
  auto files = StaticDir(assets, "/swagger");
  // files is captured by value, so the handler keeps working after DocsHandler has returned.
  return [files](HttpRequest& req, HttpResponse& res) {
    if (req.path == "/swagger/" || req.path == "/swagger/index.html") {
      if (req.path == "/swagger/") {
        res.status = 301;
        res.Set("Location", "/swagger/index.html");
        return;
      }
      res.Text(200, "text/html; charset=utf-8", kIndex);
      return;
    }
    files(req, res);
  };
}

}  // namespace server
