/*
 * Answers requests for files and folders on disk, with cache validation, byte ranges and download
 * names. StaticDir turns the request path into a disk path through SafeJoin, then lists the folder
 * or passes the file to ServeFile; StaticFile goes to ServeFile with a fixed path. ServeFile reads
 * no content itself: it sets the headers and leaves a path, an offset and a length in the response
 * for the sender.
 */
#include "server/static_files.hpp"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"

namespace server {
namespace fs = std::filesystem;

namespace {

// Compares whole components, not text, so /data/files2 does not count as below /data/files. Both
// paths must be resolved beforehand, or ".." and links would make the answer meaningless.
bool StartsWith(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Whole seconds since 1970, the precision of HTTP dates; 0 when the time cannot be read.
std::int64_t MTime(const fs::path& file) {
  std::error_code ec;
  auto ft = fs::last_write_time(file, ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(ft);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Escapes both kinds of quotes too, so the result fits in an attribute as well as in text.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void ListFolder(HttpResponse& res, const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened yields an end iterator, hence an empty list.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = platform::Utf8(e.path().filename());
    if (e.is_directory(ec)) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& n : names) {
    bool dir = n.back() == '/';
    // The folder's slash is taken off before encoding and put back after it, since it would
    // otherwise become %2F.
    std::string href(boost::urls::encode(dir ? n.substr(0, n.size() - 1) : n, boost::urls::pchars));
    if (dir) href += '/';
    // "./" keeps a name such as "javascript:x" a relative link.
    body += "<a href=\"./" + href + "\">" + HtmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  res.Text(200, "text/html; charset=utf-8", std::move(body));
}

// Days from 1970-01-01 to the given date, negative before it. Years are counted from March, which
// puts the leap day last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
// 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

// Parses "bytes=a-b" for a file of `size` bytes; 1 = range, 0 = ignore, -1 = unsatisfiable.
int ParseRange(std::string_view h, std::uint64_t size, std::uint64_t& start, std::uint64_t& len) {
  // `start` and `len` are written only when the result is 1, so the caller's defaults survive the
  // other results.
  if (h.rfind("bytes=", 0) != 0) return 0;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return 0;  // several ranges: send it whole
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return -1;
  auto num = [](std::string_view s, std::uint64_t& v) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // The whole text must be digits that fit 64 bits; "5x", a sign or an overflow fails.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.find_first_not_of(' ') == std::string_view::npos) {
    if (!num(b, y) || y == 0) return -1;  // suffix range
    if (size == 0) return -1;
    // The last y bytes: "bytes=-500" of 1000 gives start 500 and len 500, and of a 200-byte file
    // all 200.
    len = std::min(y, size);
    start = size - len;
    return 1;
  }
  // A start at or past the end cannot be met, which also rules out every start in an empty file.
  if (!num(a, x) || x >= size) return -1;
  if (b.find_first_not_of(' ') == std::string_view::npos) {
    y = size - 1;
  } else if (!num(b, y) || y < x) {
    return -1;
  }
  // An end past the file is clipped: "bytes=900-2000" of 1000 gives start 900 and len 100.
  y = std::min(y, size - 1);
  start = x;
  len = y - x + 1;
  return 1;
}

// At most this many bytes of a download's name are kept, cut on a character's start.
constexpr std::size_t kNameBytes = 180;

// Drops control characters, path separators and what Windows forbids in names. With quotes and
// line breaks gone, the result can stand inside a quoted header value.
std::string CleanFileName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f ||
        std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos)
      continue;
    out += char(c);
  }
  if (out.size() > kNameBytes) {
    // out[cut] is the first byte to go. If it continues a character, the cut moves back to that
    // character's start: one at bytes 179 to 181 is dropped whole, leaving 179 bytes.
    std::size_t cut = kNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Windows drops leading and trailing dots and blanks itself; a name of only those is none.
  auto keep = out.find_first_not_of(". ");
  if (keep == std::string::npos) return {};
  return out;
}

}  // namespace

// Gives the name twice: a plain form for clients that know nothing else, and filename* with the
// UTF-8 bytes percent-encoded. Returns "" when cleaning leaves no name, and the caller then sends
// no header.
std::string Attachment(std::string_view name, std::string_view ascii_name) {
  std::string clean = CleanFileName(name);
  if (clean.empty()) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string ascii, star = "UTF-8''";
  for (unsigned char c : clean) {
    // Works byte by byte, so "é" becomes "__" here and %C3%A9 below. '%' is replaced because some
    // clients decode it in the plain form.
    if (ascii_name.empty()) ascii += c < 0x80 && c != '%' ? char(c) : '_';
    if (std::isalnum(c) ||
        std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos) {
      star += char(c);
    } else {
      star += '%';
      star += kHex[c >> 4];
      star += kHex[c & 15];
    }
  }
  // Cleaning keeps bytes above 0x7f, so the caller must pass a name that is ASCII already.
  if (!ascii_name.empty()) ascii = CleanFileName(ascii_name);
  return "attachment; filename=\"" + ascii + "\"; filename*=" + star;
}

// Joins in two stages: each segment is checked as text, then the resolved result is checked
// against the resolved root. `rel` is taken as it stands; no percent-decoding happens here. A file
// that does not exist can still pass, so callers test for existence.
std::optional<fs::path> SafeJoin(const fs::path& root, std::string_view rel) {
  fs::path out = root;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view seg = rel.substr(i, j - i);
    i = j + 1;
    // Skipping empty segments makes "/a//b" equal to "a/b". It also keeps an absolute path from
    // reaching /=, which would replace the root.
    if (seg.empty() || seg == ".") continue;
    // On Windows a backslash separates folders and a colon marks a drive or a stream, so both are
    // refused along with "..". A zero byte would end the path early in system calls.
    if (seg == ".." || seg.find('\\') != std::string_view::npos ||
        seg.find(':') != std::string_view::npos || seg.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    out /= platform::PathFromUtf8(seg);  // URL text is UTF-8, whatever the code page
  }
  std::error_code ec;
  // Resolves symbolic links, so a link below the root that points elsewhere is refused. The root
  // is resolved as well, since it may itself lie behind a link.
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::weakly_canonical(out, ec);
  if (ec || !StartsWith(real, real_root)) return std::nullopt;
  return out;
}

// Expects the extension with its dot, in either case. An unknown one gets the generic binary type,
// which browsers usually download instead of showing.
std::string MimeType(std::string_view ext) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".bmp", "image/bmp"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
  };
  std::string lower(ext);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, t] : table) {
    if (lower == e) return t;
  }
  return "application/octet-stream";
}

// HTTP dates need English names whatever the locale, so they come from these tables and not from
// strftime.
std::string HttpDate(std::int64_t t) {
  std::tm tm = platform::UtcTime(static_cast<std::time_t>(t));
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  char wd[4] = {}, mon[4] = {};
  int d = 0, y = 0, h = 0, mi = 0, s = 0;
  std::string t(text);
  // Field widths keep every number in range; a date outside them is no date at all.
  if (std::sscanf(t.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT", wd, &d, mon, &y, &h, &mi, &s) != 7)
    return std::nullopt;
  // The widths still let a sign through, as in "-1", so negative values are refused here.
  if (d < 1 || y < 1 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned m = 0; m < 12; ++m) {
    if (std::strcmp(mon, months[m]) == 0) {
      // "Thu, 01 Jan 1970 01:02:03 GMT" gives 0 + 3600 + 120 + 3 = 3723. The weekday is read but
      // not compared.
      return DaysFromCivil(y, m + 1, static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
    }
  }
  return std::nullopt;
}

void ServeFile(const HttpRequest& req, HttpResponse& res, const fs::path& file) {
  std::error_code ec;
  std::uint64_t size = fs::file_size(file, ec);
  // Also true for a folder, which has no file size.
  if (ec) {
    res.Text(404, "text/plain; charset=utf-8", "404 page not found");
    return;
  }
  std::int64_t mtime = MTime(file);
  char etag[64];
  // Time and size in hex, with the quotes as part of the tag: time 16 and size 1000 give "10-3e8".
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(mtime),
                static_cast<unsigned long long>(size));
  res.Set("Accept-Ranges", "bytes");
  res.Set("Last-Modified", HttpDate(mtime));
  res.Set("ETag", etag);
  res.Set("Content-Type", MimeType(file.extension().string()));
  // "?download=name": saved under the name the page gives it.
  if (std::string name = req.Query("download"); !name.empty()) {
    if (std::string disposition = Attachment(name); !disposition.empty())
      res.Set("Content-Disposition", disposition);
  }

  std::string inm = req.Header("If-None-Match");
  bool not_modified = false;
  // If-None-Match takes precedence; the date counts only when that header is absent. Searching for
  // the tag also finds it within a list or behind W/.
  if (!inm.empty()) {
    not_modified = inm == "*" || inm.find(etag) != std::string::npos;
  } else if (auto ims = ParseHttpDate(req.Header("If-Modified-Since"))) {
    not_modified = mtime <= *ims;
  }
  if (not_modified && (req.method == "GET" || req.method == "HEAD")) {
    res.status = 304;
    return;
  }

  std::uint64_t start = 0, len = size;
  std::string range = req.Header("Range");
  std::string if_range = req.Header("If-Range");
  // The range holds only if the client's copy is still current. Otherwise it is dropped and the
  // whole file goes out, so the client does not join pieces of two versions.
  if (!range.empty() && !if_range.empty()) {
    auto date = ParseHttpDate(if_range);
    if (!(if_range == etag || (date && *date >= mtime))) range.clear();
  }
  if (!range.empty()) {
    int r = ParseRange(range, size, start, len);
    if (r < 0) {
      res.Text(416, "text/plain; charset=utf-8", "invalid range: failed to overlap");
      res.Set("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    if (r > 0) {
      res.status = 206;
      // The end is inclusive: start 900 and len 100 of 1000 give "bytes 900-999/1000".
      res.Set("Content-Range", "bytes " + std::to_string(start) + "-" +
                                   std::to_string(start + len - 1) + "/" + std::to_string(size));
    }
  }
  res.file = FileBody{file, start, len};
  // HEAD shares every step with GET up to here, so both get the same headers.
  res.head_only = req.method == "HEAD";
}

Handler StaticFile(fs::path file) {
  return [file](HttpRequest& req, HttpResponse& res) { ServeFile(req, res, file); };
}

Handler StaticDir(fs::path root, std::string prefix, FolderListing may_list) {
  return [root, prefix, may_list](HttpRequest& req, HttpResponse& res) {
    // `prefix` must be the one the tree was registered under: substr throws if the path is
    // shorter.
    std::string_view rel = std::string_view(req.path).substr(prefix.size());
    auto path = SafeJoin(root, rel);
    std::error_code ec;
    if (!path || !fs::exists(*path, ec)) {
      res.Text(404, "text/plain; charset=utf-8", "404 page not found");
      return;
    }
    if (fs::is_directory(*path, ec)) {
      // Without a callback a folder looks as if it did not exist; a callback that declines gives
      // 403.
      if (!may_list) {
        res.Text(404, "text/plain; charset=utf-8", "404 page not found");
        return;
      }
      if (!may_list(req)) {
        res.Text(403, "text/plain; charset=utf-8", "403 folder listing not allowed");
        return;
      }
      // Without the final slash a browser would resolve the listing's "./name" links against the
      // parent folder. The target is relative too: /files/docs is sent to "./docs/".
      if (req.path.back() != '/') {
        res.status = 301;
        std::size_t slash = req.path.find_last_of('/');
        res.Set("Location", "." + req.path.substr(slash) + "/");
        return;
      }
      ListFolder(res, *path);
      res.head_only = req.method == "HEAD";
      return;
    }
    // SafeJoin drops the empty last segment, so "/a.txt/" would reach the file; it is refused
    // here.
    if (req.path.back() == '/') {
      res.Text(404, "text/plain; charset=utf-8", "404 page not found");
      return;
    }
    ServeFile(req, res, *path);
  };
}

}  // namespace server
