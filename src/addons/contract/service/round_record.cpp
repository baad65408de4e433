/*
 * Turns a finished round into a zip on disk or into a JSON timeline. Both paths load the round,
 * its activity and its pads, flush pending ink, weigh the stored ink against a bound and then
 * rebuild each pad's strokes from the journal. The export collects images and generated SVGs as
 * hashed entries, describes them in a manifest and lets libzip pack them. Finished zips sit in a
 * mutex-guarded cache keyed by round and are shared with running downloads by reference count, so
 * the file goes with its last holder.
 */
#include "addons/contract/service/round_record.hpp"

#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "addons/contract/model/active.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/ink_journal.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/service/ink_saver.hpp"
#include "addons/contract/service/signature_ink.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "conf/version.hpp"
#include "platform/platform.hpp"
#include "server/static_files.hpp"
#include "util/files.hpp"
#include "util/json_writer.hpp"
#include "util/sha256.hpp"

namespace addons::contract::service {

namespace fs = std::filesystem;
using util::Error;

namespace {

// A finished round with what the record names.
struct Finished {
  model::KxContractRound round;
  model::Active activity;
  std::vector<model::KxContractClient> pads;
};

// Fills out step by step, so after an error it may be half filled. The caller passes its own
// wording for a round that is not finished, as export and replay word it differently.
Error LoadFinished(std::uint64_t id, const char* not_finished, Finished& out) {
  const db::Value key = static_cast<std::int64_t>(id);
  // A failed query and a missing row (id still 0) give the same answer.
  if (auto err = model::round::Detail(key, out.round); err || out.round.id == 0) {
    return Error::Of(conf::msg::kRoundNotFound);
  }
  if (out.round.status != model::round::kFinished) return Error::Of(not_finished);
  (void)model::active::GetActive(static_cast<std::int64_t>(out.round.acid), out.activity);
  if (auto err = model::client::GetAllClient({{"round_id", key}}, -1, -1, out.pads)) {
    return Error::Of(conf::msg::kInkRecordNotRead + err.Text());
  }
  return {};
}

// The ink bytes the database keeps of each pad of the round (pads it does not know are made
// up by guests: left out).
std::uint64_t InkBytes(std::uint64_t round, const std::vector<model::KxContractClient>& pads,
                       Error& err) {
  std::vector<model::ink_journal::SlotSize> slots;
  // The caller must look at err before trusting the sum, which covers just the slots that were
  // handed back.
  err = model::ink_journal::Slots(round, slots);
  std::uint64_t bytes = 0;
  for (const auto& s : slots) {
    for (const auto& p : pads) {
      if (p.id == s.slot) bytes += s.bytes;
    }
  }
  return bytes;
}

// Feeds the journal's pieces to a builder that merges them by stroke key; Take then sorts the
// strokes by start time. After an error the result may hold part of the ink, so check err first.
PadInk ReadPad(std::uint64_t round, std::uint64_t pad, Error& err) {
  PadInkBuilder builder;
  err = model::ink_journal::ForEachPiece(
      round, pad, [&](std::int64_t at_ms, std::string_view data) { builder.Add(at_ms, data); });
  return builder.Take();
}

// A stored upload ("upload/<name>", as the upload route answers) inside the upload folder.
std::optional<fs::path> StoredFile(std::string_view stored) {
  // "/upload/a.png" and "upload/a.png" both lead to the file "a.png".
  if (!stored.empty() && stored.front() == '/') stored.remove_prefix(1);
  constexpr std::string_view kPrefix = "upload/";
  if (stored.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  auto path = server::SafeJoin(conf::UploadDir(), stored.substr(kPrefix.size()));
  std::error_code ec;
  // A missing file or a folder counts as no image, not as an error; the error_code overload keeps
  // this from throwing.
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

// The pixel size of a PNG, from its header.
bool PngSize(const fs::path& file, double& width, double& height) {
  std::ifstream in(file, std::ios::binary);
  // 24 bytes reach just far enough: 8 of signature, 4 of chunk length, 4 of chunk type, then width
  // and height with 4 each.
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), h) ||
      std::string_view(reinterpret_cast<char*>(h + 12), 4) != "IHDR") {
    return false;
  }
  // Big-endian bytes 00 00 02 80 give 2 * 256 + 128 = 640. Each byte is widened to 32 bits
  // unsigned first, as shifting a promoted int by 24 could reach its sign bit.
  auto be32 = [&](int at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) |
           (std::uint32_t{h[at + 2]} << 8) | std::uint32_t{h[at + 3]};
  };
  // Both outputs are written even when a zero makes the result false; on the earlier returns they
  // keep the caller's values.
  width = be32(16);
  height = be32(20);
  return width > 0 && height > 0;
}

// The result includes the dot: "a.png" gives ".png". A name without an extension gets ".bin", so
// it can be appended directly to a zip name.
std::string Extension(const fs::path& file) {
  std::string ext = platform::Utf8(file.extension());
  return ext.empty() ? ".bin" : ext;
}

// UTC text with milliseconds; 1500 gives "1970-01-01T00:00:01.500Z". Negative times are clamped to
// the epoch.
std::string IsoTime(std::int64_t ms) {
  using namespace std::chrono;
  sys_time<milliseconds> t{milliseconds{std::max<std::int64_t>(ms, 0)}};
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> hms{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                int(hms.subseconds().count()));
  return buf;
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Counts in units of 1024 * 1024 bytes: 1572864 gives "1.5 MB".
std::string Megabytes(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
  return buf;
}

// One file of the zip: on disk, or (the manifests) in memory.
struct Entry {
  std::string name;
  // An empty path is the sign that content holds the data; WriteZip picks its source by this.
  fs::path file;
  std::string content;
  bool store = false;  // already compressed (images): stored as it is
  std::string sha256;
  // Stays 0 for the two in-memory manifests, which the manifest's file list leaves out.
  std::uint64_t bytes = 0;
};

// Hashes first and appends after, so a failure leaves entries unchanged. The file is not copied:
// WriteZip reads it again from its place, so it must stay as it is until then for the hash to
// match.
Error AddFile(std::vector<Entry>& entries, std::string name, const fs::path& file, bool store) {
  Entry e{std::move(name), file, {}, store, {}, 0};
  if (auto err = util::Sha256OfFile(file, e.sha256, e.bytes)) return err;
  entries.push_back(std::move(e));
  return {};
}

// Writes, hashes and counts each part as WriteSvg hands it over, so the SVG is neither held whole
// nor read back. The entry must come in with bytes at 0.
Error WriteAnimation(const PadInk& ink, const SvgFrame& frame, const fs::path& file, Entry& e) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  util::Sha256 sha;
  WriteSvg(ink, frame, [&](std::string_view part) {
    out.write(part.data(), static_cast<std::streamsize>(part.size()));
    sha.Update(part);
    e.bytes += part.size();
  });
  // Closing flushes the last buffered bytes, so a full disk may show up only now. A failed open or
  // write leaves the stream failed too, and this one test catches them all.
  out.close();
  if (!out) return Error::Of("cannot write " + e.name);
  e.file = file;
  e.sha256 = sha.HexDigest();
  return {};
}

// A failed zip_open leaves just a code and no archive to ask. The text is copied out before
// zip_error_fini releases the storage behind it.
std::string ZipError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// The zip written by libzip (to a file of its own, renamed into place when complete): the
// files are read from disk as they are compressed, never held whole.
Error WriteZip(const fs::path& zip, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* za = zip_open(platform::Utf8(zip).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) return Error::Of(ZipError(code));
  for (const auto& e : entries) {
    // The buffer source neither copies nor frees the content (last argument 0), so entries must
    // live until zip_close has returned.
    zip_source_t* src = e.file.empty()
                            ? zip_source_buffer(za, e.content.data(), e.content.size(), 0)
                            : zip_source_file(za, platform::Utf8(e.file).c_str(), 0, -1);
    // On success the archive takes over src; on failure it still belongs to this function and has
    // to be freed below.
    zip_int64_t index = src ? zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      // Copied before the discard, since the message belongs to the archive.
      std::string why = zip_strerror(za);
      zip_discard(za);
      return Error::Of(why);
    }
    if (e.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // libzip does its reading, compressing and writing here, so an unreadable source or a full disk
  // appears at this point. A failed close leaves the archive open, hence the discard.
  if (zip_close(za) < 0) {
    std::string why = zip_strerror(za);
    zip_discard(za);
    return Error::Of(why);
  }
  return {};
}

// Work folders and finished zips share this folder, so one look at its free space covers both.
fs::path ExportDir() {
  return conf::DataDir() / "export";
}

// What an export left behind when the server stopped during it or its download.
void RemoveStale(const fs::path& dir) {
  std::error_code ec;
  // An hour since the last write marks an entry as left behind.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // On failure last_write_time returns the smallest time, which would pass as old; testing e2 as
    // well keeps such entries.
    if (fs::last_write_time(it->path(), e2) < old && !e2) fs::remove_all(it->path(), e2);
  }
}

// A built zip, removed when neither the cache nor a download holds it any more.
struct BuiltZip {
  // Hold this through a shared_ptr and do not copy it: destroying a copy would delete the file
  // under the other holders.
  fs::path zip;
  ~BuiltZip() {
    std::error_code ec;
    fs::remove(zip, ec);
  }
};

// The last zip built for each round, while it is fresh and the round's files are as they were.
struct CachedZip {
  std::string state;  // the round's stored files and ink, as their sizes and names tell
  std::shared_ptr<BuiltZip> built;
  std::uint64_t bytes = 0;
  std::string file_name, title;
  // Steady clock, so setting the system time neither expires nor prolongs an entry.
  std::chrono::steady_clock::time_point made;
};

std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}
// Touch the map only with CacheMutex held.
std::map<std::uint64_t, CachedZip>& Cache() {
  static std::map<std::uint64_t, CachedZip> cache;
  return cache;
}

// Under CacheMutex: zips older than their time go (the file with its last download).
void PruneCache() {
  // No timer drives this: it runs when an export looks into the cache and when a download ends.
  auto now = std::chrono::steady_clock::now();
  std::erase_if(Cache(),
                [&](const auto& kv) { return now - kv.second.made > conf::kExport.zip_kept; });
}

// Call with CacheMutex held, and with no remover in out yet: replacing one would run its deleter,
// which locks the same mutex.
void FillFrom(const CachedZip& c, RoundExport& out) {
  out.zip = c.built->zip;
  out.bytes = c.bytes;
  out.file_name = c.file_name;
  out.title = c.title;
  // A download holds the file; its end also lets expired zips go.
  out.remover = std::shared_ptr<void>(new std::shared_ptr<BuiltZip>(c.built), [](void* p) {
    // The download's hold goes before the lock is taken, so a zip already replaced in the cache is
    // deleted without making others wait.
    delete static_cast<std::shared_ptr<BuiltZip>*>(p);
    std::lock_guard lock(CacheMutex());
    PruneCache();
  });
}

// Clears an export's work folder on every return, errors included. The zip lies beside that
// folder, not in it, and so survives.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// What the manifest says of one pad.
struct PadSummary {
  // Points into Finished::pads, which must outlive the summary and not be resized meanwhile.
  const model::KxContractClient* pad = nullptr;
  bool ink = false;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::size_t strokes = 0;
  std::string image;      // its name in the zip, or empty
  std::string animation;  // the same
};

// The key is written in both cases, so a reader can tell "no file" from a format without the
// field.
void NameOrNull(util::JsonWriter& w, const char* key, const std::string& name) {
  w.Key(key);
  if (name.empty()) {
    w.Null();
  } else {
    w.String(name);
  }
}

// Needs the complete entry list with final hashes, so it comes after the last file is added. It
// cannot list its own hash; that goes into manifest.sha256.
std::string Manifest(const Finished& f, const std::string& contract,
                     const std::vector<PadSummary>& pads, const std::vector<Entry>& entries) {
  util::JsonWriter w;
  w.BeginObject();
  w.Key("activity").BeginObject().Key("id").Int(f.activity.id);
  w.Key("name").String(f.activity.active_name).EndObject();
  w.Key("round").BeginObject().Key("id").Uint(f.round.id).Key("name").String(f.round.round_name);
  NameOrNull(w, "contract", contract);
  w.EndObject();
  w.Key("pads").BeginArray();
  for (const auto& p : pads) {
    w.BeginObject().Key("id").Uint(p.pad->id).Key("slot").Uint(p.pad->id);
    w.Key("sort").Uint(p.pad->sort).Key("name").String(p.pad->client_name);
    w.Key("color").String(p.pad->pen_color);
    if (p.ink) {
      w.Key("start").String(IsoTime(p.start_ms)).Key("end").String(IsoTime(p.end_ms));
      w.Key("start_ms").Int(p.start_ms).Key("end_ms").Int(p.end_ms);
      // Real time from first to last point, pauses included. The SVG's own duration can be
      // shorter, because WriteSvg caps long pauses.
      w.Key("duration_ms").Int(p.end_ms - p.start_ms).Key("strokes").Uint(p.strokes);
    } else {
      w.Key("start").Null().Key("end").Null().Key("duration_ms").Null();
    }
    NameOrNull(w, "image", p.image);
    NameOrNull(w, "animation", p.animation);
    w.EndObject();
  }
  w.EndArray();
  w.Key("exported_at").String(IsoTime(NowMs()));
  w.Key("server_version").String(conf::ServerVersion());
  w.Key("files").BeginArray();
  for (const auto& e : entries) {
    w.BeginObject().Key("name").String(e.name).Key("bytes").Uint(e.bytes);
    w.Key("sha256").String(e.sha256).EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

}  // namespace

// Checks run from cheap to costly: round state, cache, free slot, size bound, disk space; files
// are created after that. On success out shares ownership of the zip.
Error ExportRound(websocket::Journal& journal, std::uint64_t round_id, RoundExport& out) {
  Finished f;
  if (auto err = LoadFinished(round_id, conf::msg::kExportNotFinished, f)) return err;
  (void)SaveInkNow(journal);  // the last batch of the round's ink too (a failure is logged)

  // The round's size as stored, against the bound and the disk.
  Error err;
  std::uint64_t ink_bytes = InkBytes(round_id, f.pads, err);
  if (err) return Error::Of(conf::msg::kInkRecordNotRead + err.Text());
  std::uint64_t image_bytes = 0;
  // A file that StoredFile does not find adds nothing here and is left out of the zip later.
  auto size_of = [&](const std::string& stored) {
    std::error_code ec;
    auto file = StoredFile(stored);
    std::uintmax_t size = file ? fs::file_size(*file, ec) : 0;
    if (file && !ec) image_bytes += size;
  };
  size_of(f.round.contract_img);
  for (const auto& p : f.pads) size_of(p.sign_img);
  // With 1200 ink bytes, 50000 image bytes, contract "upload/c.png" and pad 7 signed as
  // "upload/s.png", this becomes "1200/50000/upload/c.png/7:upload/s.png". New ink or a renamed
  // image changes the text and forces a rebuild.
  std::string state =
      std::to_string(ink_bytes) + "/" + std::to_string(image_bytes) + "/" + f.round.contract_img;
  for (const auto& p : f.pads) state += "/" + std::to_string(p.id) + ":" + p.sign_img;
  {
    // The cache is asked before a slot is taken, so a ready zip is served even while other exports
    // fill the limit.
    std::lock_guard lock(CacheMutex());
    PruneCache();
    auto it = Cache().find(round_id);
    if (it != Cache().end() && it->second.state == state) {
      FillFrom(it->second, out);
      return {};
    }
  }
  static std::atomic<int> running{0};
  // fetch_add returns the count before this call: with a limit of 2 the third caller sees 2, takes
  // its increment back and is refused. Adding first keeps two callers from sharing the last slot.
  if (running.fetch_add(1) >= conf::kExport.at_once) {
    --running;
    return Error::Of(conf::msg::kExportBusy);
  }
  // Declared before the work folder's guard and so destroyed after it: the slot is freed once the
  // folder is gone.
  struct Leave {
    ~Leave() { --running; }
  } leave;
  std::uint64_t bound = conf::Get().export_max_bytes;
  if (image_bytes + ink_bytes > bound) {
    return Error::Of(conf::msg::kExportTooLarge + Megabytes(image_bytes + ink_bytes) + " > " +
                     Megabytes(bound));
  }
  fs::path dir = ExportDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  RemoveStale(dir);
  // Doubled because the SVGs lie in the work folder while the zip is written. With 10 MB of
  // images, 2 MB of ink and a factor of 5 it asks for 2 * (10 + 10) = 40 MB plus the reserve.
  std::uint64_t need =
      2 * (image_bytes + ink_bytes * conf::kExport.svg_per_ink_byte) + conf::kExport.disk_reserve;
  auto space = fs::space(dir, ec);
  // If the free space cannot be read, the export goes on without this check.
  if (!ec && space.available < need) {
    return Error::Of(conf::msg::kExportNoSpace + Megabytes(need) + " > " +
                     Megabytes(space.available));
  }
  // Only the file name of the temporary path is used; it names both the work folder and the zip.
  std::string name =
      util::TempFilePath("round-" + std::to_string(round_id) + "-").filename().string();
  RemoveOnExit work{dir / name};
  fs::create_directories(work.path, ec);
  // Also catches a failure to create the export folder itself, whose error was not looked at
  // above.
  if (ec) return Error::Of(conf::msg::kExportFailed + ec.message());

  // The files, each hashed as it is written or read; names in the zip are ASCII.
  std::vector<Entry> entries;
  std::string contract;
  // No contract image is fine and becomes null in the manifest, but one that exists and cannot be
  // hashed ends the export.
  if (auto file = StoredFile(f.round.contract_img)) {
    contract = "contract" + Extension(*file);
    if (auto e = AddFile(entries, contract, *file, true)) {
      return Error::Of(conf::msg::kExportFailed + e.Text());
    }
  }
  std::vector<PadSummary> pads;
  for (const auto& pad : f.pads) {
    PadSummary sum;
    sum.pad = &pad;
    std::string id = std::to_string(pad.id);
    // The pad's pen area is the first choice of size, and a readable PNG replaces it. An 800x400
    // ink area in a 1600x800 image is then drawn at scale 2 (zoom 1), matching the picture.
    SvgFrame frame{double(pad.pc_pen_width), double(pad.pc_pen_height), pad.pc_pen_zoom};
    if (auto file = StoredFile(pad.sign_img)) {
      sum.image = "signatures/" + id + Extension(*file);
      if (auto e = AddFile(entries, sum.image, *file, true)) {
        return Error::Of(conf::msg::kExportFailed + e.Text());
      }
      (void)PngSize(*file, frame.width, frame.height);
    }
    PadInk ink = ReadPad(round_id, pad.id, err);
    if (err) return Error::Of(conf::msg::kInkRecordNotRead + err.Text());
    if (!ink.Empty()) {
      // Without a usable size the ink's own area is taken, so the drawing keeps its proportions.
      if (frame.width <= 0 || frame.height <= 0) {
        frame.width = ink.area_w;
        frame.height = ink.area_h;
      }
      sum.ink = true;
      sum.start_ms = ink.StartMs();
      sum.end_ms = ink.EndMs();
      sum.strokes = ink.strokes.size();
      sum.animation = "signatures/" + id + ".svg";
      // Not marked as stored: SVG is text and compresses well.
      Entry e{sum.animation, {}, {}, false, {}, 0};
      if (auto werr = WriteAnimation(ink, frame, work.path / (id + ".svg"), e)) {
        return Error::Of(conf::msg::kExportFailed + werr.Text());
      }
      entries.push_back(std::move(e));
    }
    pads.push_back(std::move(sum));
  }
  std::string manifest = Manifest(f, contract, pads, entries);
  util::Sha256 manifest_sha;
  manifest_sha.Update(manifest);
  // Hash, two spaces and name form the line layout that sha256sum can check after unpacking.
  std::string sums = manifest_sha.HexDigest() + "  manifest.json\n";
  for (const auto& e : entries) sums += e.sha256 + "  " + e.name + "\n";
  std::vector<Entry> all;
  all.push_back({"manifest.json", {}, std::move(manifest), false, {}, 0});
  all.push_back({"manifest.sha256", {}, std::move(sums), false, {}, 0});
  // Moves the entries away, so the manifest and the sums must be complete by now.
  for (auto& e : entries) all.push_back(std::move(e));

  fs::path zip = dir / (name + ".zip");
  if (auto zerr = WriteZip(zip, all)) {
    // The zip has no owner yet, so whatever was written is removed by hand.
    fs::remove(zip, ec);
    return Error::Of(conf::msg::kExportFailed + zerr.Text());
  }
  CachedZip cached;
  // From here BuiltZip owns the file, and the early return below deletes it too.
  cached.built = std::make_shared<BuiltZip>();
  cached.built->zip = zip;
  cached.state = std::move(state);
  cached.bytes = fs::file_size(zip, ec);
  if (ec) return Error::Of(conf::msg::kExportFailed + ec.message());
  cached.file_name = "round-" + std::to_string(round_id) + ".zip";
  cached.title = f.activity.active_name + "-" + f.round.round_name + ".zip";
  cached.made = std::chrono::steady_clock::now();
  std::lock_guard lock(CacheMutex());
  // Must come before the move into the cache, which empties cached.
  FillFrom(cached, out);
  Cache()[round_id] = std::move(cached);  // an older zip of the round goes with its downloads
  return {};
}

// Builds the whole JSON in memory and caches nothing, hence its own bound on the ink size.
Error RoundTimeline(websocket::Journal& journal, std::uint64_t round_id, std::string& json) {
  Finished f;
  if (auto err = LoadFinished(round_id, conf::msg::kReplayNotFinished, f)) return err;
  (void)SaveInkNow(journal);
  Error err;
  if (InkBytes(round_id, f.pads, err) > conf::kExport.timeline_ink_bytes) {
    return Error::Of(conf::msg::kReplayTooLarge);
  }
  if (err) return Error::Of(conf::msg::kInkRecordNotRead + err.Text());
  std::vector<std::pair<std::uint32_t, PadInk>> pads;
  std::int64_t zero = 0;
  std::int64_t end = 0;
  for (const auto& pad : f.pads) {
    PadInk ink = ReadPad(round_id, pad.id, err);
    if (err) return Error::Of(conf::msg::kInkRecordNotRead + err.Text());
    // Pads without ink are skipped: their start of 0 would drag the round's zero back to the
    // epoch.
    if (ink.Empty()) continue;
    // The first pad sets zero outright, as the initial 0 would win each min. Pads running 5000 to
    // 9000 and 4200 to 8000 give zero 4200, end 9000 and a duration of 4800.
    zero = pads.empty() ? ink.StartMs() : std::min(zero, ink.StartMs());
    end = std::max(end, ink.EndMs());
    pads.emplace_back(pad.id, std::move(ink));
  }
  util::JsonWriter w;
  w.BeginObject()
      .Key("round_id")
      .Uint(round_id)
      .Key("duration_ms")
      .Int(pads.empty() ? 0 : end - zero);
  w.Key("pads").BeginArray();
  for (const auto& [id, ink] : pads) {
    w.BeginObject().Key("client_id").Uint(id);
    // Offsets from the round's zero; in that example the first pad runs from 800 to 4800.
    w.Key("start_ms").Int(ink.StartMs() - zero).Key("end_ms").Int(ink.EndMs() - zero);
    w.Key("area").BeginArray().Double(ink.area_w).Double(ink.area_h).EndArray();
    w.Key("strokes").BeginArray();
    for (const auto& s : ink.strokes) {
      // t counts from the round's zero, while the times inside p count from the stroke's own
      // start; a replay adds the two.
      w.BeginObject().Key("t").Int(s.start_ms - zero).Key("c").String(s.color);
      w.Key("w").BeginArray().Double(s.min_width).Double(s.max_width).EndArray();
      w.Key("p").BeginArray();
      // Four numbers per point in one flat array, coordinates in tenths of a pixel: x 12.3 is sent
      // as 123. Received leaves out the gaps of pieces that did not arrive.
      for (const auto& p : s.Received()) w.Int(p.x10).Int(p.y10).Int(p.ms).Int(p.pressure100);
      w.EndArray().EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndArray().EndObject();
  json = w.Take();
  return {};
}

}  // namespace addons::contract::service
