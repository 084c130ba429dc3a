// Internal: the pool of one connection. A caller that finds it taken sleeps in
// a queue and gives up when its context ends. Whoever holds the lease is the
// only user of the connection until the lease goes away.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/context.h"
#include "base/error.h"
#include "base/pauser.h"
#include "db/connection.h"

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

  // From the caller's next acquire on, its lease is stored in *slot, so that it
  // stays with the caller, and acquires by the same caller share it, until
  // endKeep. A caller is its stack's pauser, or its thread.
  void beginKeep(std::shared_ptr<lease>* slot);
  void endKeep();

 private:
  friend class lease;
  enum class waitState { Waiting, Woken, Refused };
  struct waiter {
    std::condition_variable_any wake;  // a sleeping thread's
    base::Pauser::Wake resume;         // a paused stack's; empty for a thread
    waitState state = waitState::Waiting;
  };

  [[nodiscard]] base::Result<std::shared_ptr<lease>> acquirePaused(const base::Context& ctx, base::Pauser& pauser,
                                                                   std::unique_lock<std::mutex>& lock);
  // Marks w woken (or refused) and ends its wait; mu_ held. Returns what
  // resumes a paused waiter, to be called once mu_ is released.
  [[nodiscard]] static base::Pauser::Wake signal(waiter& w, waitState state);
  void release();
  // Takes the free connection for caller, keeping it when the caller asked to; mu_ held.
  [[nodiscard]] std::shared_ptr<lease> take(const void* caller);

  std::mutex mu_;
  bool held_ = false;
  bool closed_ = false;
  std::list<waiter*> queue_;
  std::unordered_map<const void*, std::shared_ptr<lease>*> keeping_;  // callers and where their lease goes
  const void* keeper_ = nullptr;                                      // the caller that keeps the current lease
  std::weak_ptr<lease> kept_;
  std::condition_variable idle_;  // signalled when the connection is released with nobody waiting
  std::unique_ptr<connection> conn_;
};

}  // namespace tidewell::db
