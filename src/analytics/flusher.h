// Writes a DownloadCounter's counts on a timer from its own thread, and once
// more when stopped, so that counts are at most one interval late and a
// graceful stop loses none. A crash loses what was counted since the last write.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "analytics/download_counter.h"
#include "base/clock.h"
#include "base/log.h"

namespace tidewell::analytics {

class Flusher {
 public:
  // Starts flushing counter through write every interval (greater than zero).
  // counter, write's targets and logger must outlive the flusher. A failed
  // flush is logged as "download stats flush failed" and retried at the next one.
  Flusher(DownloadCounter& counter, BatchWriter write, base::Duration interval, const base::Logger& logger);
  // Stops as Stop does.
  ~Flusher();
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Ends the timer thread, then flushes what is left; later calls do nothing.
  void Stop();

 private:
  void run();
  void flush();

  DownloadCounter& counter_;
  BatchWriter write_;
  base::Duration interval_;
  const base::Logger& logger_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tidewell::analytics
