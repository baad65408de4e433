#include "addons/contract/service/ink_saver.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>

#include "addons/contract/model/ink_journal.hpp"
#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "platform/executors.hpp"
#include "util/log.hpp"

namespace addons::contract::service {

namespace {

namespace net = boost::asio;

// One batch in the database, or back in the journal to try again: nothing is dropped. The
// failures are logged thinned (1st, 2nd, 4th, ...), a full disk would fail every batch.
util::Error SaveBatch(websocket::Journal& journal, std::vector<websocket::JournalChange> changes) {
  static std::atomic<std::uint64_t> failures{0};
  if (changes.empty()) return {};
  auto err = model::ink_journal::Save(changes);
  if (!err) return {};
  journal.PutBack(std::move(changes));
  std::uint64_t n = ++failures;
  if ((n & (n - 1)) == 0) {
    util::NewLog().Error(conf::msg::kInkNotSaved + err.Text(), "failures " + std::to_string(n));
  }
  return err;
}

// Taking and saving under one lock keeps the batches in order whoever saves them.
util::Error TakeAndSave(websocket::Journal& journal) {
  static std::mutex order;
  std::lock_guard lock(order);
  return SaveBatch(journal, journal.TakeChanges());
}

class Saver : public std::enable_shared_from_this<Saver> {
 public:
  Saver(websocket::Journal& journal, net::io_context& loop) : journal_(journal), timer_(loop) {}

  void Wait() {
    timer_.expires_after(conf::kJournal.save_every);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      self->Tick();
      self->Wait();
    });
  }

 private:
  // Batches leave one at a time, and each is taken when it is saved (TakeAndSave), so they
  // reach the database in the order they were made, also beside an export's SaveInkNow.
  void Tick() {
    if (!journal_.Pending() || busy_.exchange(true)) return;
    platform::RunInBackground([self = shared_from_this()] {
      (void)TakeAndSave(self->journal_);
      self->busy_ = false;
    });
  }

  websocket::Journal& journal_;
  net::steady_timer timer_;
  std::atomic<bool> busy_{false};
};

}  // namespace

void LoadInk(websocket::Journal& journal) {
  if (auto err = model::ink_journal::EnsureTable()) {
    util::NewLog().Error(conf::msg::kInkTableNotMade + err.Text(), err);
    return;
  }
  if (auto err = model::ink_journal::Load(journal)) {
    util::NewLog().Error(conf::msg::kInkNotLoaded + err.Text(), err);
  }
}

void StartInkSaver(websocket::Journal& journal, net::io_context& loop) {
  std::make_shared<Saver>(journal, loop)->Wait();
}

util::Error SaveInkNow(websocket::Journal& journal) {
  return TakeAndSave(journal);
}

}  // namespace addons::contract::service
