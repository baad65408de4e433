/*
 * Parses a multipart/form-data body in one forward pass, from a file or a memory buffer.
 * ReadMultipart pulls chunks from Source into a single sliding buffer, where `pos` marks the first
 * byte not yet consumed; need tops the buffer up and compact drops what is done with. The
 * parameters of a part's Content-Disposition decide whether its bytes are collected as a text
 * field or written to a temporary file. Temporary files belong to the MultipartForm and go with
 * it, so a caller must use them while the form lives.
 */
#include "server/multipart.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include "conf/limits.hpp"
#include "util/aes.hpp"
#include "util/files.hpp"

namespace server {
namespace fs = std::filesystem;

namespace {

// Chunked reader over a file or a memory buffer.
class Source {
 public:
  // An empty path selects the memory buffer. Only a view of it is kept, so its bytes must outlive
  // the Source.
  Source(const fs::path& file, std::string_view memory) : memory_(memory) {
    if (!file.empty()) {
      in_.open(file, std::ios::binary);
      use_file_ = true;
    }
  }
  bool ok() const { return !use_file_ || in_.is_open(); }
  // Appends up to one chunk to buf; false at the end.
  bool More(std::string& buf) {
    if (use_file_) {
      char tmp[conf::kHttp.spool_chunk];
      in_.read(tmp, sizeof tmp);
      // The last read of a file is usually short and puts the stream into a failed state, so the
      // byte count decides: a tail of 10 bytes is still appended, and the next call returns false.
      auto n = in_.gcount();
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
    if (memory_.empty()) return false;
    std::size_t n = std::min(conf::kHttp.spool_chunk, memory_.size());
    buf.append(memory_.substr(0, n));
    memory_.remove_prefix(n);
    return true;
  }

 private:
  std::ifstream in_;
  std::string_view memory_;
  bool use_file_ = false;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Value of parameter `name` in a header value such as: form-data; name="img"; filename="a.png",
// or nothing when the parameter is absent.
std::optional<std::string> FindHeaderParam(std::string_view value, std::string_view name) {
  // Starts at the first ';', so the leading value, such as form-data, is not taken for a
  // parameter.
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    // The key is lowered but `name` is not, so callers pass it in lower case.
    std::string key = Lower(value.substr(i, eq - i));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::size_t j = eq + 1;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        // A backslash makes the next character literal: "a\"b.png" yields a"b.png instead of
        // ending at the inner quote.
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v += value[j];
      }
      if (j < value.size()) ++j;
    } else {
      while (j < value.size() && value[j] != ';') v += value[j++];
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    }
    if (key == name) return v;
    // Goes on from the end of the value, so a ';' inside quotes does not start a new parameter.
    i = value.find(';', j);
  }
  return std::nullopt;
}

std::string HeaderParam(std::string_view value, std::string_view name) {
  return FindHeaderParam(value, name).value_or("");
}

// Cuts at either kind of slash, whatever the server's platform: C:\docs\a.png and docs/a.png both
// give a.png.
std::string BaseName(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

}  // namespace

MultipartForm::~MultipartForm() {
  // Errors are dropped, since a destructor must not throw and a file that is already gone is no
  // failure.
  std::error_code ec;
  for (const auto& f : files) fs::remove(f.temp, ec);
}

const MultipartFile* MultipartForm::File(std::string_view field) const {
  for (const auto& f : files) {
    if (f.field == field) return &f;
  }
  return nullptr;
}

// Only the type is compared without regard to case; the boundary keeps its case because it must
// match the body byte for byte.
std::string MultipartBoundary(std::string_view content_type) {
  if (Lower(content_type).rfind("multipart/", 0) != 0) return "";
  return HeaderParam(content_type, "boundary");
}

std::string ReadMultipart(std::string_view content_type, const fs::path& file,
                          std::string_view memory, MultipartForm& out) {
  std::string boundary = MultipartBoundary(content_type);
  if (boundary.empty()) return "request Content-Type isn't multipart/form-data";
  Source src(file, memory);
  if (!src.ok()) return "multipart: body is not readable";
  const std::string delim = "--" + boundary;
  // Inside a part the line break before the delimiter belongs to the delimiter, so it is not
  // stored as content.
  const std::string term = "\r\n" + delim;
  std::string buf;
  std::size_t pos = 0;
  std::size_t text_bytes = 0;  // of all text fields so far

  // Makes at least n unread bytes available at `pos`, or returns false when the source ends first.
  auto need = [&](std::size_t n) {
    while (buf.size() - pos < n) {
      if (!src.More(buf)) return false;
    }
    return true;
  };
  // Waits until more than a chunk is consumed, so the rest is not moved for every small step. It
  // shifts the buffer, so an index other than `pos` must not be used across a call.
  auto compact = [&] {
    if (pos > conf::kHttp.spool_chunk) {
      buf.erase(0, pos);
      pos = 0;
    }
  };

  // Preamble up to the first delimiter.
  while (true) {
    std::size_t at = buf.find(delim, pos);
    if (at != std::string::npos) {
      pos = at + delim.size();
      break;
    }
    // The delimiter may be split between two chunks, so the last bytes stay in the buffer for the
    // next search.
    if (buf.size() > delim.size()) pos = buf.size() - delim.size();
    compact();
    if (!src.More(buf)) return "multipart: NextPart: EOF";
  }

  while (true) {
    // After a delimiter: "--" ends the body, CRLF starts a part.
    if (!need(2)) return "multipart: NextPart: EOF";
    if (buf.compare(pos, 2, "--") == 0) return "";
    while (need(1) && (buf[pos] == ' ' || buf[pos] == '\t')) {
      ++pos;
      compact();  // any amount of padding is read in constant memory
    }
    if (!need(2) || buf.compare(pos, 2, "\r\n") != 0) return "multipart: malformed delimiter";
    pos += 2;

    // Part headers.
    std::size_t header_end;
    while ((header_end = buf.find("\r\n\r\n", pos)) == std::string::npos) {
      // Checked before each further read, so headers without a closing blank line cannot grow the
      // buffer without end.
      if (buf.size() - pos > conf::kHttp.part_header_bytes)
        return "multipart: part headers too large";
      if (!src.More(buf)) return "multipart: NextPart: unexpected EOF";
    }
    // Includes the CRLF of the last header line, so the line loop finds an end for every line. The
    // view points into `buf` and is void once `buf` changes.
    std::string_view headers(buf.data() + pos, header_end + 2 - pos);
    std::string disposition;
    for (std::size_t ls = 0; ls < headers.size();) {
      std::size_t le = headers.find("\r\n", ls);
      std::string_view line = headers.substr(ls, le - ls);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          Lower(line.substr(0, colon)) == "content-disposition") {
        disposition = std::string(line.substr(colon + 1));
      }
      ls = le + 2;
    }
    std::string name = HeaderParam(disposition, "name");
    // A file part is one with a filename parameter, not one whose text merely says "filename".
    auto filename_param = FindHeaderParam(disposition, "filename");
    // An empty filename still makes a file part: browsers send filename="" for a file input left
    // blank.
    bool is_file = filename_param.has_value();
    std::string filename = BaseName(filename_param.value_or(""));
    pos = header_end + 4;

    // Part body up to CRLF + delimiter.
    std::ofstream sink;
    MultipartFile part;
    std::string field_value;
    if (is_file) {
      part.field = name;
      part.filename = filename;
      part.temp = util::TempFilePath("contract-part-");
      sink.open(part.temp, std::ios::binary);
      if (!sink) return "multipart: cannot spool the file part";
      out.files.push_back(part);  // registered now so that its file is removed on failure
    }
    auto emit = [&](std::string_view bytes) {
      if (is_file) {
        sink.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The list holds a copy of `part`, so the size is counted there; the last entry is the
        // current part until the next one is registered.
        out.files.back().size += bytes.size();
        return static_cast<bool>(sink);
      }
      // Text is held in memory, so each field and the sum of all fields have a limit, both tested
      // before anything is appended.
      if (field_value.size() + bytes.size() > conf::kHttp.form_field_bytes) return false;
      if (text_bytes + bytes.size() > conf::kHttp.form_text_bytes) return false;
      text_bytes += bytes.size();
      field_value.append(bytes);
      return true;
    };
    std::size_t search = pos;
    while (true) {
      std::size_t at = buf.find(term, search);
      if (at != std::string::npos) {
        // A delimiter is followed by "--" or a line end; anything else is part of the body.
        std::size_t after = at + term.size();
        // Two more bytes are needed to judge the match. If the source ends first, the match is
        // accepted and the outer loop reports the EOF.
        while (buf.size() < after + 2 && src.More(buf)) {
        }
        if (buf.size() >= after + 2 && buf.compare(after, 2, "--") != 0 &&
            buf.compare(after, 2, "\r\n") != 0 && buf[after] != ' ' && buf[after] != '\t') {
          // With boundary "ab", a content line starting "--abc" is data. `pos` stays where it is,
          // so the skipped bytes are emitted later.
          search = at + 1;
          continue;
        }
        if (!emit(std::string_view(buf).substr(pos, at - pos)))
          return "multipart: part too large or not writable";
        pos = at + term.size();
        break;
      }
      // The tail may be the start of a delimiter and is held back. For boundary "abc" the term has
      // 7 bytes, so 6 are kept: of 100 unread bytes, 94 are emitted.
      std::size_t keep = term.size() - 1;
      if (buf.size() - pos > keep) {
        std::size_t n = buf.size() - pos - keep;
        if (!emit(std::string_view(buf).substr(pos, n)))
          return "multipart: part too large or not writable";
        pos += n;
      }
      compact();
      search = pos;
      if (!src.More(buf)) return "multipart: NextPart: unexpected EOF";
    }
    // Repeated names are kept as separate entries, in the order of the body.
    if (!is_file) out.fields.emplace_back(name, std::move(field_value));
    compact();
  }
}

}  // namespace server
