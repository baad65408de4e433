#pragma once
#include <boost/asio/detail/config.hpp>
#include <utility>

#include "platform/asio_executors.hpp"

#if defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#define CONTRACT_READ_WAIT_WITHOUT_REARM 1
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/memory.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#endif

namespace platform {

#ifdef CONTRACT_READ_WAIT_WITHOUT_REARM
namespace detail {

namespace ad = boost::asio::detail;

// Set while a wait is being started, so the reactor's speculative attempt reports "not yet"
// without a system call; once the descriptor signals, the wait is done.
inline thread_local bool starting_wait = false;

template <class Handler, class IoExecutor>
class ReadableOp : public ad::reactor_op {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ReadableOp);

  ReadableOp(Handler& handler, const IoExecutor& io_ex)
      : ad::reactor_op(boost::system::error_code(), &ReadableOp::Perform, &ReadableOp::Complete),
        handler_(std::move(handler)),
        work_(handler_, io_ex) {}

  static status Perform(ad::reactor_op*) { return starting_wait ? not_done : done; }

  static void Complete(void* owner, ad::operation* base, const boost::system::error_code&,
                       std::size_t) {
    auto* o = static_cast<ReadableOp*>(base);
    ptr p = {std::addressof(o->handler_), o, o};
    ad::handler_work<Handler, IoExecutor> w(std::move(o->work_));
    ad::binder1<Handler, boost::system::error_code> handler(o->handler_, o->ec_);
    p.h = std::addressof(handler.handler_);
    p.reset();
    if (owner) w.complete(handler, handler.handler_);
  }

 private:
  Handler handler_;
  ad::handler_work<Handler, IoExecutor> work_;
};

}  // namespace detail
#endif

// A connection's socket whose read wait costs no system call of its own.
//
// Asio's `async_wait(wait_read)` re-arms the descriptor in epoll (`epoll_ctl`) on every call,
// and `async_read_some` first tries a read that fails when the socket was just drained. The
// descriptor is registered edge-triggered for reading once, when the socket is opened, so a
// wait started right after a read that drained the socket needs neither: data arriving later
// raises a new edge. Only the loop's own thread reads and waits, so no edge is missed between
// the read and the wait. Elsewhere (Windows) the standard wait is used.
class ReadableSocket : public LoopSocket {
 public:
  explicit ReadableSocket(LoopSocket&& socket)
      : LoopSocket(std::move(socket))
#ifdef CONTRACT_READ_WAIT_WITHOUT_REARM
        ,
        reactor_(&boost::asio::use_service<boost::asio::detail::epoll_reactor>(
            static_cast<boost::asio::io_context&>(get_executor().context())))
#endif
  {
  }

  // Calls `handler(error_code)` once the socket may have data. Start it only after a read
  // returned less than asked or would block.
  template <class Handler>
  void AwaitReadable(Handler handler) {
#ifdef CONTRACT_READ_WAIT_WITHOUT_REARM
    using Op = detail::ReadableOp<Handler, executor_type>;
    namespace ad = boost::asio::detail;
    auto& impl = impl_.get_implementation();
    typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
    p.p = new (p.v) Op(handler, get_executor());
    detail::starting_wait = true;
    reactor_->start_op(ad::epoll_reactor::read_op, impl.socket_, impl.reactor_data_, p.p, false,
                       true);
    detail::starting_wait = false;
    p.v = p.p = nullptr;
#else
    async_wait(boost::asio::socket_base::wait_read, std::move(handler));
#endif
  }

#ifdef CONTRACT_READ_WAIT_WITHOUT_REARM
 private:
  boost::asio::detail::epoll_reactor* reactor_;
#endif
};

}  // namespace platform
