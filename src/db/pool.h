// Internal: the pool of one connection. A caller that finds it taken sleeps in
// a queue and gives up when its context ends. Whoever holds the lease is the
// only user of the connection until the lease goes away.
#pragma once

#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "base/pauser.h"
#include "db/connection.h"
#include "db/database.h"

namespace tidewell::db {

class connPool;

// The right to use the connection; released when the last copy of the
// shared pointer that holds it goes away.
class lease {
 public:
  explicit lease(std::shared_ptr<connPool> pool);
  ~lease();
  lease(const lease&) = delete;
  lease& operator=(const lease&) = delete;

  [[nodiscard]] connection& conn() const;

 private:
  std::shared_ptr<connPool> pool_;
};

class connPool : public std::enable_shared_from_this<connPool> {
 public:
  explicit connPool(std::unique_ptr<connection> conn) : conn_(std::move(conn)) {}

  // Waits for the connection. A running caller may take a just-released
  // connection ahead of waiting ones: handing it to a sleeper costs two
  // context switches per statement, which measured four times slower under
  // load. Waiters are woken in arrival order. A caller on a stack that can
  // pause (base::CurrentPauser) pauses it, so that its thread serves other
  // requests meanwhile; any other caller sleeps. Fails with the context's
  // error when it ends first, and with ErrDBClosed once the pool is closing.
  [[nodiscard]] base::Result<std::shared_ptr<lease>> acquire(const base::Context& ctx);

  // Refuses new callers at once, fails those waiting, waits for the holder
  // to finish and then closes the connection. Later calls do nothing.
  void close();

  // Runs work with the connection held from its first statement to its last
  // (see Database::Visit). The statements of the work, and nested visits, reuse
  // the held connection.
  [[nodiscard]] base::Result<void> visit(const base::Context& ctx, const VisitWork& work);

 private:
  friend class lease;
  // Woken: the connection was released to this waiter. Running and Done: its
  // work is being run, or has been, by the caller holding the connection.
  enum class waitState { Waiting, Woken, Refused, Running, Done };
  struct waiter {
    std::condition_variable_any wake;  // a sleeping thread's
    base::Pauser::Wake resume;         // a paused stack's; empty for a thread
    waitState state = waitState::Waiting;
    const VisitWork* work = nullptr;  // a visit's, which the holder may run
    std::exception_ptr thrown;        // what that work threw on the holder's thread
  };

  [[nodiscard]] base::Result<std::shared_ptr<lease>> acquirePaused(const base::Context& ctx, base::Pauser& pauser,
                                                                   std::unique_lock<std::mutex>& lock);
  // Marks w woken (or refused) and ends its wait; mu_ held. Returns what
  // resumes a paused waiter, to be called once mu_ is released.
  [[nodiscard]] static base::Pauser::Wake signal(waiter& w, waitState state);
  // Waits in the queue as self, pausing the caller's stack: until the
  // connection is released to it and free (Woken; mu_ held), or the holder has
  // run its work (Done). Errors: the context's, ErrDBClosed.
  [[nodiscard]] base::Result<waitState> pauseInQueue(const base::Context& ctx, base::Pauser& pauser,
                                                     std::unique_lock<std::mutex>& lock, waiter& self);
  // Waits in the queue with work, which either the holder runs (Done) or this
  // caller runs itself once the connection is released to it.
  [[nodiscard]] base::Result<void> visitPaused(const base::Context& ctx, const VisitWork& work, base::Pauser& pauser,
                                               std::unique_lock<std::mutex>& lock);
  // Runs work and then the work of the visits queued right behind, holding
  // held for caller; mu_ held on entry, released on return.
  void host(std::shared_ptr<lease> held, const void* caller, const VisitWork& work, std::unique_lock<std::mutex>& lock);
  // Runs work on the held connection, in a read transaction when it only reads.
  void runWork(const VisitWork& work);
  void release();
  // Takes the free connection; mu_ held.
  [[nodiscard]] std::shared_ptr<lease> take();

  std::mutex mu_;
  bool held_ = false;
  bool closed_ = false;
  std::list<waiter*> queue_;
  const void* keeper_ = nullptr;  // the caller whose visit holds the current lease
  std::weak_ptr<lease> kept_;
  std::condition_variable idle_;  // signalled when the connection is released with nobody waiting
  std::unique_ptr<connection> conn_;
};

}  // namespace tidewell::db
