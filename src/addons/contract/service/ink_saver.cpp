#include "addons/contract/service/ink_saver.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <memory>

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
void SaveBatch(websocket::Journal& journal, std::vector<websocket::JournalChange> changes) {
  static std::atomic<std::uint64_t> failures{0};
  if (changes.empty()) return;
  auto err = model::ink_journal::Save(changes);
  if (!err) return;
  journal.PutBack(std::move(changes));
  std::uint64_t n = ++failures;
  if ((n & (n - 1)) == 0) {
    util::NewLog().Error(conf::msg::kInkNotSaved + err.Text(), "failures " + std::to_string(n));
  }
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
  // Batches leave one at a time, so they reach the database in the order they were taken.
  void Tick() {
    if (busy_.exchange(true)) return;
    auto changes = journal_.TakeChanges();
    if (changes.empty()) {
      busy_ = false;
      return;
    }
    platform::RunInBackground([self = shared_from_this(), changes = std::move(changes)]() mutable {
      SaveBatch(self->journal_, std::move(changes));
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

void SaveInkNow(websocket::Journal& journal) {
  SaveBatch(journal, journal.TakeChanges());
}

}  // namespace addons::contract::service
