#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace conf {

// Every bound of a WebSocket connection in one place: default, unit and reason.
struct WebSocketLimits {
  // Bytes; a pad's encrypted stroke batch fits well below it, so a bigger frame is an abuse.
  std::size_t max_message = 2048;
  // No message, keep-alive or ping for this long ends the connection: the peer is gone.
  std::chrono::seconds read_wait{120};
  // A write that does not complete in this time means the peer stopped reading: it ends.
  std::chrono::seconds write_wait{60};
  // Bytes of frames queued but not yet written: about 4 s of the heaviest load (200 pads x 60
  // strokes/s, 364-byte frames). A screen that briefly falls a second behind stays open (4 MiB
  // closed such a screen in a soak run); one further behind is not catching up, so close 1008
  // rather than let its backlog grow without bound.
  std::size_t send_budget = 16 * 1024 * 1024;
  // Bytes queued on every connection together (setting SEND_BUDGET_TOTAL): whatever the number
  // of connections that stop reading, their backlog stays within this. Past it a connection
  // that already holds more than fair_share is closed (1008) rather than given more; one
  // holding less (a big screen keeping up) still gets its frames.
  std::uint64_t send_budget_total = std::uint64_t{256} * 1024 * 1024;
  std::size_t fair_share = 256 * 1024;
  // Bytes of a message body written to the log with its route: enough to see what it was, not
  // a way to fill the disk.
  std::size_t logged_body = 300;
  // How long a closing connection waits for its closing frame to leave and for the peer's.
  std::chrono::seconds close_grace{5};

  // How the loop reads and writes; not settings, so the fixed kWebSocket is used.
  // Bytes of the one read buffer every connection of a loop reads into.
  std::size_t read_buffer = 64 * 1024;
  // Reads per wake-up before a busy connection yields the loop to the others.
  int reads_per_turn = 4;
  // Frames per gathered write: two buffers each, and asio passes at most 64 buffers to one
  // system call.
  std::size_t batch_frames = 32;
  // Frames for a connection written to less than this ago wait up to this long after that
  // write, so that a stream of frames leaves in a few writes rather than one each.
  std::chrono::microseconds coalesce{150};
};

inline constexpr WebSocketLimits kWebSocket{};

// Bounds of the live session's shared state: what any guest with the key can make the server
// keep. Well-formed clients stay far below each.
struct SessionLimits {
  // Characters of an id that names a room or a cache entry (bindClient's client_id, the big
  // screen's acid): pad, round and activity ids are integers, 20 digits hold any of them.
  std::size_t id_chars = 20;
  // Rooms alive at once: a big screen per activity and a room per pad of the current rounds.
  std::size_t rooms = 10000;
  // Pad binding markers (bindClient); a marker goes with the last connection holding it.
  std::size_t pad_bindings = 10000;
  // Open connections (HTTP and WebSocket) of one remote address, this machine's excepted
  // (setting MAX_CONNECTIONS_PER_ADDRESS): a phone holds one WebSocket and a few page loads,
  // a console elsewhere a handful; a guest holding hundreds would use up the descriptors.
  std::size_t connections_per_address = 64;
  // Pad ids a connection has proven with a join token (it follows them into later rounds).
  std::size_t proven_pads = 16;
  // Rounds whose pad list is remembered (the current rounds of the activities on screen).
  std::size_t known_rounds = 64;
  // Slots one request may ask about (a pad's chooser lists its round's slots).
  std::size_t listed_slots = 256;
  // A session cache entry set without its own expiry lives this long (about 8 hours: an event
  // day), and expired entries are swept this often.
  std::chrono::seconds cache_expiry{30000};
  std::chrono::seconds cache_sweep{600};
};

inline constexpr SessionLimits kSession{};

// The ink journal: every stroke piece of an unfinished round, kept so that screens and pads that
// (re)connect are brought up to date by the server, not by the pads.
struct JournalLimits {
  // Bytes of one pad slot's pieces: a signature takes 50-200 KB, and a pad's resend after a
  // reconnection adds a copy, so this holds many times what any signer writes.
  std::size_t slot_bytes = 1024 * 1024;
  // Bytes of one round's pieces: a reloading big screen receives them all at once, so once
  // encrypted (4/3) they stay well inside its send budget.
  std::size_t round_bytes = 6 * 1024 * 1024;
  // Bytes of every unfinished round together, all held in memory.
  std::size_t total_bytes = 64 * 1024 * 1024;
  // Slots of one round that keep pieces: a round has a few pads; more ids are made up.
  std::size_t round_slots = 256;
  // New pieces go to the database in one batch this often: a kill -9 loses at most this much.
  std::chrono::milliseconds save_every{200};
  // Bytes of one catch-up message before encryption: its frame then stays under the 2,048
  // bytes a client may limit itself to (base64 of 1,535 padded bytes is 2,048). A single
  // bigger piece goes alone.
  std::size_t catch_up_message = 1535;
  // Pad slots whose activity the live board follows (rounds times pads of an event).
  std::size_t watched_slots = 4096;
  // Bytes of a pad's reported delay kept for the board.
  std::size_t delay_text = 32;
};

inline constexpr JournalLimits kJournal{};

// A finished round's export (zip) and replay: what one request may make the server read, write
// and hold.
struct ExportLimits {
  // Bytes of a round's stored images and ink together; a larger round is refused in plain
  // words. Setting EXPORT_MAX_BYTES.
  std::uint64_t round_bytes = std::uint64_t{1024} * 1024 * 1024;
  // An animation takes about ten times the bytes of its ink before compression; the data
  // folder's disk must keep this much free besides twice the round's estimate.
  std::uint64_t svg_per_ink_byte = 12;
  std::uint64_t disk_reserve = std::uint64_t{256} * 1024 * 1024;
  // One export at a time: each fills a blocking-pool thread and a temporary file.
  int at_once = 1;
  // A built zip is kept this long for the round's next download (HEAD then GET, a retry, a
  // second browser): one copy per round, however many downloads stall on it.
  std::chrono::seconds zip_kept{600};
  // What one pad's ink may hold, as the big screen bounds it: strokes, and points of all of
  // them (16 bytes each in memory).
  std::size_t pad_strokes = 2000;
  std::size_t pad_points = 200000;
  std::size_t stroke_points = 20000;
  // Bytes of ink a replay's timeline may carry in one reply.
  std::uint64_t timeline_ink_bytes = 16 * 1024 * 1024;
  // A pause between strokes longer than this plays as this long in an animation (a signer who
  // starts again minutes later leaves no empty box); the manifest keeps the real times.
  std::int64_t longest_pause_ms = 1500;
};

inline constexpr ExportLimits kExport{};

// Every bound of an HTTP request in one place.
struct HttpLimits {
  // Bytes of the request line and headers; more is answered 431.
  std::uint32_t header_bytes = 16 * 1024;
  // Waiting for a request's headers, or for a whole non-file body: a client gone quiet.
  std::chrono::seconds request_wait{120};
  // Bytes of a body that is not multipart (JSON, forms); more is answered 413.
  std::uint64_t body_bytes = 8 * 1024 * 1024;
  // Bytes of a multipart body, spooled to disk; more is answered 413. Setting UPLOAD_MAX_BYTES.
  std::uint64_t upload_bytes = std::uint64_t{2} * 1024 * 1024 * 1024;
  // A multipart body that sends nothing for this long is dropped with its spool file; uploads
  // may take long, but never silently.
  std::chrono::seconds upload_idle{30};
  // Bytes of one text field of a form, and of all of them together: they are held in memory.
  std::size_t form_field_bytes = 10 * 1024 * 1024;
  std::size_t form_text_bytes = 16 * 1024 * 1024;
  // Bytes of one part's headers.
  std::size_t part_header_bytes = 16 * 1024;
  // Bytes a multipart body is read and spooled by.
  std::size_t spool_chunk = 64 * 1024;
  // An accept that fails (no descriptors left) is tried again after this long.
  std::chrono::milliseconds accept_retry{100};
  // The vendor version query: connecting, and the whole request.
  std::chrono::milliseconds vendor_connect{5000};
  std::chrono::milliseconds vendor_request{15000};
};

inline constexpr HttpLimits kHttp{};

// Uploaded images and their thumbnails.
struct ImageLimits {
  // Pixels wide of a thumbnail; its height follows the image.
  int thumb_width = 100;
  // Images above this many pixels are refused rather than decoded.
  double max_pixels = 100e6;
  // A thumbnail taller than this many pixels comes from an absurd aspect ratio.
  double max_thumb_pixels = 16e6;
  // A BMP is decoded whole into memory (3 or 4 bytes a pixel), so it is held to fewer pixels.
  double max_bmp_pixels = 25e6;
};

inline constexpr ImageLimits kImage{};

// The database file.
struct StoreLimits {
  // Connections kept open on the file.
  int connections = 4;
  // A statement that finds the file locked retries for this long before it fails.
  std::chrono::milliseconds busy_wait{5000};
};

inline constexpr StoreLimits kStore{};

// The application log.
struct LogLimits {
  // Entries waiting for the log's thread; past it the oldest are dropped and counted. A
  // hostile burst then costs memory in proportion to this, never a stalled event loop.
  std::size_t queued_entries = 8192;
};

inline constexpr LogLimits kLog{};

// The ordered stop (Ctrl+C, a service stop, WM_CLOSE).
struct StopLimits {
  // Handlers already running (and the slow pool's thumbnails and queries) may finish and queue
  // their replies for this long.
  std::chrono::seconds handlers_finish{10};
  // Connections may send what they queued, and their closing frames, for this long.
  std::chrono::milliseconds connections_close{2000};
};

inline constexpr StopLimits kStop{};

}  // namespace conf
