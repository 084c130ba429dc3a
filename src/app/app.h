// The server process: builds every part in order, serves until a stop signal,
// shuts down within the deadline and closes the database last.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "db/pool_wait.h"
#include "db/store.h"
#include "metrics/metrics.h"
#include "web/server.h"

namespace tidewell::analytics {
class DownloadCounter;
}

namespace tidewell::app {

class App {
 public:
  // Builds the data directory, templates, database, migrations, store, artifact
  // store and router; artifacts that a crash left without their release rows are
  // moved aside (and logged) before anything serves.
  // Each failure is the step's prefix and its cause ("open database: ..."); after
  // the database is open a failure closes it on the way out. The logger must outlive the App.
  [[nodiscard]] static base::Result<std::unique_ptr<App>> New(config::Config cfg, const base::Logger& logger);

  // Serves until SIGINT, SIGTERM, the end of ctx or a listener failure, then shuts
  // down gracefully within ShutdownTimeout and closes the database. Download
  // counts are written every DownloadStatsFlushInterval and once more after the
  // connections have drained, before the database closes. The /metrics
  // listener, when configured, opens and stops with the main one. A second signal
  // during shutdown changes nothing. Errors: the listener's own, "shutdown server: %w"
  // when the deadline passed.
  [[nodiscard]] base::Result<void> Run(const base::Context& ctx);

  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // The /metrics listener (METRICS_ADDR) and what it shows; no registry when it is off.
  struct Monitoring {
    std::shared_ptr<metrics::Registry> Registry;
    web::ServerOptions Server;
    std::unique_ptr<db::ScopedPoolWaitObserver> PoolWait;
  };

 private:
  App(config::Config cfg, const base::Logger& logger, web::ServerOptions server, db::Store store,
      std::shared_ptr<analytics::DownloadCounter> downloads, Monitoring monitoring);

  config::Config config_;
  const base::Logger& logger_;
  web::ServerOptions server_;  // configured; the listener opens when Run starts
  db::Store store_;
  std::shared_ptr<analytics::DownloadCounter> downloads_;  // shared with the download route
  Monitoring monitoring_;
};

}  // namespace tidewell::app
