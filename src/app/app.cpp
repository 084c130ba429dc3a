#include "app/app.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "analytics/download_counter.h"
#include "analytics/flusher.h"
#include "apikeys/service.h"
#include "app/artifact_store.h"
#include "auth/service.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "db/database.h"
#include "db/migrate.h"
#include "http/middleware/metrics.h"
#include "http/openapi.h"
#include "http/render/renderer.h"
#include "http/router.h"
#include "releases/service.h"
#include "signing/key.h"
#include "storage/local_store.h"
#include "web/router.h"

namespace tidewell::app {
namespace {

using base::Fail;
using base::Result;

constexpr unsigned kDataDirMode = 0750;
// The directory of a generated signing key: only the server's user may look in.
constexpr unsigned kKeyDirMode = 0700;

// The signing key of the settings, created first when it is to be generated
// and missing; null when releases are not signed.
Result<std::shared_ptr<const signing::SigningKey>> loadSigningKey(const config::Config& cfg,
                                                                  const base::Logger& logger) {
  if (cfg.SigningKeyFile.empty()) return nullptr;
  const std::filesystem::path path(cfg.SigningKeyFile);
  std::error_code ec;
  if (cfg.SigningKeyGenerate && !std::filesystem::exists(path, ec)) {
    if (ec) return Fail(base::PathError("stat", path, ec));
    if (auto made = base::MakeDirs(path.parent_path(), kKeyDirMode); !made) return Fail(made.error());
    base::CryptoRandom random;
    auto key = signing::GenerateKey(random);
    if (!key) return Fail(key.error());
    // Another process starting on the same directory may have written it first: that key is loaded below.
    auto written = signing::WriteSecretKeyFile(*key, path);
    if (!written && std::filesystem::exists(path, ec)) written = {};
    if (!written) return Fail(written.error());
    logger.Info("signing key created: back it up, updaters that trust its public key accept nothing else",
                {{"path", path.string()}, {"public_key", signing::MinisignPublicKeyLine(key->Public())}});
  }
  auto key = signing::LoadSecretKeyFile(path);
  if (!key) return Fail(key.error());
  logger.Info("releases are signed", {{"key_id", signing::KeyIDHex(key->Public().id)},
                                      {"public_key", signing::MinisignPublicKeyLine(key->Public())}});
  return std::make_shared<const signing::SigningKey>(std::move(*key));
}

// Creates DATA_DIR/tmp for multipart spool files and removes what a crash left there.
Result<std::string> prepareSpoolDir(const std::string& dataDir) {
  const std::filesystem::path dir = std::filesystem::path(dataDir) / "tmp";
  if (auto made = base::MakeDirs(dir, kDataDirMode); !made) return Fail(made.error());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code removeError;
    std::filesystem::remove_all(entry.path(), removeError);
  }
  if (ec) return Fail(base::PathError("open", dir, ec));
  return dir.string();
}

std::string compilerName() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

// Database waits into a histogram of the registry.
class poolWaitHistogram : public db::PoolWaitObserver {
 public:
  explicit poolWaitHistogram(std::shared_ptr<metrics::Registry> registry)
      : registry_(std::move(registry)),
        waits_(registry_->NewHistogram("tidewell_db_pool_wait_seconds",
                                       "Time callers queued for the database connection, in seconds (callers that "
                                       "found it free are not counted).",
                                       metrics::DefaultSecondsBuckets())) {}
  void ObservePoolWait(base::Duration waited) noexcept override {
    waits_.Observe(std::chrono::duration<double>(waited).count());
  }

 private:
  std::shared_ptr<metrics::Registry> registry_;
  metrics::Histogram& waits_;
};

// The registry with the process's own series, and the /metrics listener that
// shows it; nothing when METRICS_ADDR is unset.
App::Monitoring newMonitoring(const config::Config& cfg) {
  if (cfg.MetricsAddr.empty()) return {};
  auto registry = std::make_shared<metrics::Registry>();
  registry
      ->NewGauge("tidewell_build_info", "The build: its version and compiler.",
                 {{"version", TW_VERSION}, {"compiler", compilerName()}})
      .Set(1);
  const double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  registry->NewGaugeFunc("process_start_time_seconds", "Start time of the process since the Unix epoch, in seconds.",
                         {}, [started] { return started; });

  web::Router routes;
  routes.Get("/metrics", [registry](web::Response& w, web::Request&) {
    w.Header().Set("Content-Type", metrics::kTextContentType);
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(200);
    w.Write(registry->WriteText());
  });
  App::Monitoring monitoring;
  monitoring.Server.Addr = cfg.MetricsAddr;
  monitoring.Server.Handler = routes.AsHandler();
  monitoring.Server.ReadTimeout = cfg.ReadTimeout;
  monitoring.Server.ReadHeaderTimeout = cfg.ReadHeaderTimeout;
  monitoring.Server.WriteTimeout = cfg.WriteTimeout;
  monitoring.Server.IdleTimeout = cfg.IdleTimeout;
  monitoring.Server.MaxHeaderBytes = cfg.MaxHeaderBytes;
  // A scrape now and then needs no more.
  monitoring.Server.Threads = 1;
  monitoring.PoolWait = std::make_unique<db::ScopedPoolWaitObserver>(std::make_shared<poolWaitHistogram>(registry));
  monitoring.Registry = std::move(registry);
  return monitoring;
}

// SIGINT and SIGTERM, blocked on this thread (and the threads it starts) and
// read from a descriptor, for as long as the object lives.
class stopSignals {
 public:
  stopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    fd_ = base::UniqueFd(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  ~stopSignals() {
    // Signals that arrived during shutdown are consumed here, so that unblocking
    // does not deliver them with their default action.
    const timespec none{};
    while (sigtimedwait(&set_, nullptr, &none) > 0) {
    }
    fd_ = base::UniqueFd();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  stopSignals(const stopSignals&) = delete;
  stopSignals& operator=(const stopSignals&) = delete;
  [[nodiscard]] int fd() const { return fd_.Get(); }

 private:
  sigset_t set_{};
  sigset_t previous_{};
  base::UniqueFd fd_;
};

// The serving task's outcome: room for exactly one result, so the task can
// always deliver it and finish, whether or not Run still waits.
class resultSlot {
 public:
  resultSlot() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  void Put(Result<void> result) {
    {
      std::lock_guard lock(mu_);
      result_ = std::move(result);
    }
    notify();
  }
  void notify() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  }
  [[nodiscard]] std::optional<Result<void>> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(result_, std::nullopt);
  }
  [[nodiscard]] int fd() const { return wake_.Get(); }

 private:
  base::UniqueFd wake_;
  std::mutex mu_;
  std::optional<Result<void>> result_;
};

enum class Woken { Result, Signal, ContextDone };

// Waits for the serving result, a stop signal or the end of ctx.
Woken waitForStop(const base::Context& ctx, const stopSignals& signals, resultSlot& slot) {
  // Cancellation of ctx wakes the wait through the result slot's descriptor.
  std::stop_callback onCancel(ctx.StopToken(), [&slot] { slot.notify(); });
  for (;;) {
    if (ctx.Done()) return Woken::ContextDone;
    int timeoutMs = -1;
    if (auto deadline = ctx.Deadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::Context::Clock::now());
      timeoutMs = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {slot.fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return Woken::ContextDone;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t n = ::read(signals.fd(), &info, sizeof info);
      return Woken::Signal;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(slot.fd(), &count, sizeof count);
      return Woken::Result;
    }
  }
}

const base::SystemClock systemClock;

// The listener's outcome as a run result: its stopping after a graceful shutdown is none.
Result<void> listenerOutcome(std::optional<Result<void>> outcome) {
  if (!outcome || *outcome || base::Is(outcome->error(), web::ErrServerClosed)) return {};
  return *outcome;
}

}  // namespace

App::App(config::Config cfg, const base::Logger& logger, web::ServerOptions server, db::Store store,
         std::shared_ptr<analytics::DownloadCounter> downloads, Monitoring monitoring)
    : config_(std::move(cfg)),
      logger_(logger),
      server_(std::move(server)),
      store_(std::move(store)),
      downloads_(std::move(downloads)),
      monitoring_(std::move(monitoring)) {}

App::~App() = default;

Result<std::unique_ptr<App>> App::New(config::Config cfg, const base::Logger& logger) {
  if (auto made = base::MakeDirs(cfg.DataDir, kDataDirMode); !made) return Fail("create data dir", made);
  auto signingKey = loadSigningKey(cfg, logger);
  if (!signingKey) return Fail("load signing key", signingKey);

  auto renderer = http::NewRenderer(cfg.TemplatesDir);
  if (!renderer) return Fail("create renderer", renderer);
  auto openAPI = http::encodeOpenAPIDocument();
  if (!openAPI) return Fail("load openapi document", openAPI);

  const base::Context background = base::Context::Background();
  auto database = db::Open(background, cfg.SQLitePath);
  if (!database) return Fail("open database", database);
  // From here on every failure closes the database as the handles holding it go away.
  if (auto migrated = db::Migrate(background, **database, cfg.MigrationsDir); !migrated) {
    return Fail("apply migrations", migrated);
  }
  db::Store store = db::NewStore(*database);

  auth::Service authService = auth::NewService(cfg, &logger, store);
  apikeys::Service apiKeyService = apikeys::NewService(store, &logger);
  if (auto bootstrapped = authService.EnsureBootstrapAdmin(background); !bootstrapped) {
    return Fail("bootstrap admin auth", bootstrapped);
  }

  auto artifacts = OpenArtifactStore(cfg, logger);
  if (!artifacts) {
    return Fail("create artifact storage", artifacts);
  }
  releases::ServiceOptions releaseOptions;
  releaseOptions.SigningKey = std::move(*signingKey);
  releases::Service releaseService = releases::NewService(store, std::move(*artifacts), &logger, releaseOptions);
  // Before anything serves: a delete a crash cut short has left its file aside.
  if (auto settled = releaseService.FinishInterruptedDeletes(background); !settled) {
    return Fail("finish interrupted deletes", settled);
  }
  // Files a crash left without their rows would block their paths for good.
  // A bucket is not listed: its orphans stay for the operator.
  if (cfg.ArtifactStore == config::ArtifactBackend::S3) {
    logger.Info("orphan sweep skipped for object storage", {{"bucket", cfg.S3Bucket}, {"prefix", cfg.S3Prefix}});
  } else if (auto swept = releaseService.MoveAsideOrphans(background); !swept) {
    return Fail("move aside orphan artifacts", swept);
  }
  // After the steps with failure messages of their own, so that it never hides one of them.
  auto spoolDir = prepareSpoolDir(cfg.DataDir);
  if (!spoolDir) {
    return Fail("create spool dir", spoolDir);
  }

  auto downloads = std::make_shared<analytics::DownloadCounter>(systemClock);
  Monitoring monitoring = newMonitoring(cfg);
  const auto httpMetrics = monitoring.Registry ? std::make_shared<http::HTTPMetrics>(monitoring.Registry) : nullptr;
  web::ServerOptions server;
  server.Addr = cfg.HTTPAddr;
  server.Handler =
      http::NewRouter(logger, std::move(*renderer), store, std::move(authService), std::move(apiKeyService),
                      std::move(releaseService), cfg, std::move(*openAPI), downloads, httpMetrics);
  server.ReadTimeout = cfg.ReadTimeout;
  server.ReadHeaderTimeout = cfg.ReadHeaderTimeout;
  server.WriteTimeout = cfg.WriteTimeout;
  server.IdleTimeout = cfg.IdleTimeout;
  server.BodyIdleTimeout = cfg.BodyIdleTimeout;
  server.MaxHeaderBytes = cfg.MaxHeaderBytes;
  server.SpoolDir = std::move(*spoolDir);

  return std::unique_ptr<App>(new App(std::move(cfg), logger, std::move(server), std::move(store), std::move(downloads),
                                      std::move(monitoring)));
}

Result<void> App::Run(const base::Context& ctx) {
  Result<void> result;
  {
    const stopSignals signals;
    // Started after the signals are blocked, so that its thread never takes SIGTERM.
    const db::Store& store = store_;
    analytics::Flusher flusher(
        *downloads_,
        [&store](const std::vector<db::DownloadCount>& batch) {
          const base::Context background = base::Context::Background();
          return store.WithTx(background, [&](db::TxStore& tx) { return tx.DownloadStats.Add(background, batch); });
        },
        config_.DownloadStatsFlushInterval, logger_);
    // Shared with the serving tasks, which may outlive this call when the
    // shutdown deadline passes.
    auto slot = std::make_shared<resultSlot>();
    std::shared_ptr<web::Server> server;
    std::shared_ptr<web::Server> metricsServer;
    std::thread serving;
    std::thread metricsServing;

    logger_.Info("starting server", {{"addr", config_.HTTPAddr},
                                     {"base_url", config_.BaseURL},
                                     {"data_dir", config_.DataDir},
                                     {"sqlite_path", config_.SQLitePath}});
    auto listening = web::Server::Listen(server_);
    std::optional<Result<web::Server>> metricsListening;
    if (listening && monitoring_.Registry) metricsListening = web::Server::Listen(monitoring_.Server);
    if (!listening) {
      slot->Put(Fail(listening.error()));
    } else if (metricsListening && !*metricsListening) {
      slot->Put(Fail((*metricsListening).error()));
    } else {
      server = std::make_shared<web::Server>(std::move(*listening));
      if (metricsListening) {
        metricsServer = std::make_shared<web::Server>(std::move(**metricsListening));
        monitoring_.Registry->NewGaugeFunc("tidewell_open_connections", "HTTP connections open on the main listener.",
                                           {}, [weak = std::weak_ptr<web::Server>(server)] {
                                             const std::shared_ptr<web::Server> open = weak.lock();
                                             return open ? static_cast<double>(open->OpenConnections()) : 0.0;
                                           });
        logger_.Info("serving metrics", {{"addr", config_.MetricsAddr}});
        metricsServing = std::thread([slot, metricsServer] { slot->Put(metricsServer->Serve()); });
      }
      serving = std::thread([slot, server] { slot->Put(server->Serve()); });
    }

    const auto timeout = std::chrono::duration_cast<base::Context::Clock::duration>(config_.ShutdownTimeout);
    // Whichever listener is left goes once the main one is done.
    const auto stopMetrics = [&](const base::Context& deadline) {
      if (!metricsServer) return;
      (void)metricsServer->Stop(deadline);
      metricsServing.join();
    };
    if (waitForStop(ctx, signals, *slot) == Woken::Result || !server) {
      // A listener ended by itself: its outcome first, before stopping the other one adds its own.
      result = listenerOutcome(slot->Take());
      if (server) (void)server->Stop(base::Context::Background().WithTimeout(timeout));
      stopMetrics(base::Context::Background().WithTimeout(timeout));
      if (serving.joinable()) serving.join();
    } else {
      const base::Context shutdown = base::Context::Background().WithTimeout(timeout);
      logger_.Info("shutting down server");
      if (auto stopped = server->Stop(shutdown); !stopped) {
        // Requests still running are abandoned: the serving task keeps the
        // server alive until they end or the process exits.
        result = Fail("shutdown server", stopped);
        serving.detach();
        stopMetrics(shutdown);
      } else {
        serving.join();
        result = listenerOutcome(slot->Take());
        stopMetrics(shutdown);
      }
    }
    // The connections have drained (or were given up): the last counts go in before the database closes.
    flusher.Stop();
  }
  store_.Close();
  return result;
}

}  // namespace tidewell::app
