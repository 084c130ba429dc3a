// Runs browser flows against the real server: starts build/bin/server on a
// free 127.0.0.1 port with a fresh data directory and a first admin, waits for
// /healthz, drives headless chromium through each flow named on the command
// line (smoke, admin_flow), saves screenshots, and stops the server by its PID.
// Exit status: 0 when every flow passed, 1 on a failure. A missing chromium
// or playwright-core is a failure too: scripts/setup installs both, so their
// absence means a broken setup, which a skip would hide.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");
const binDir = process.env.TW_BIN_DIR || path.join(root, "build", "bin");
const outDir = process.env.TW_E2E_OUT || path.join(root, "build", "e2e-screenshots");
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const flowNames = process.argv.slice(2).length > 0 ? process.argv.slice(2) : ["smoke"];
const runLimitMs = Number(process.env.TW_E2E_TIMEOUT_MS || 180000);

export const admin = { email: "e2e-admin@example.com", password: "e2e-password-Str0ng!" };

function missing(message) {
  console.error(`e2e: FAILED: ${message}`);
  process.exit(1);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForHealth(baseURL, server, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (server.exitCode !== null) throw new Error(`server exited with status ${server.exitCode} during start-up`);
    try {
      const res = await fetch(`${baseURL}/healthz`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error(`server did not answer /healthz within ${limitMs} ms`);
}

async function stopServer(server) {
  if (server.exitCode !== null || server.signalCode !== null) return;
  const exited = new Promise((resolve) => server.once("exit", resolve));
  process.kill(server.pid, "SIGTERM");
  const done = await Promise.race([exited.then(() => true), sleep(15000).then(() => false)]);
  if (!done) {
    console.error("e2e: server ignored SIGTERM for 15 s; killing it");
    process.kill(server.pid, "SIGKILL");
    await exited;
  }
}

async function main() {
  let chromium;
  try {
    ({ chromium } = await import("playwright-core"));
  } catch {
    missing("playwright-core is not installed (run scripts/setup, or npm ci in tests/e2e)");
  }
  if (!fs.existsSync(chromiumPath)) missing(`no chromium at ${chromiumPath} (run scripts/setup)`);
  const serverPath = path.join(binDir, "server");
  if (!fs.existsSync(serverPath)) throw new Error(`no server program at ${serverPath}; build it with scripts/build`);

  fs.mkdirSync(outDir, { recursive: true });
  fs.mkdirSync(path.join(root, "build"), { recursive: true });
  const workDir = fs.mkdtempSync(path.join(root, "build", "e2e-run-"));
  const port = await freePort();
  const baseURL = `http://127.0.0.1:${port}`;
  const env = {
    PATH: process.env.PATH,
    HOME: process.env.HOME || workDir,
    APP_ADDR: `127.0.0.1:${port}`,
    APP_BASE_URL: baseURL,
    DATA_DIR: path.join(workDir, "data"),
    MIGRATIONS_DIR: path.join(root, "migrations"),
    TEMPLATES_DIR: path.join(root, "web", "templates"),
    STATIC_DIR: path.join(root, "web", "static"),
    ADMIN_EMAIL: admin.email,
    ADMIN_PASSWORD: admin.password,
    MAX_UPLOAD_BYTES: String(64 * 1024 * 1024),
    // The flows sign in more than the default burst allows.
    APP_LOGIN_RATE_LIMIT_BURST: "50",
    APP_LOGIN_RATE_LIMIT_PER_MINUTE: "600",
  };
  const log = fs.openSync(path.join(outDir, "server.log"), "w");
  const server = spawn(serverPath, [], { cwd: root, env, stdio: ["ignore", log, log] });
  console.log(`e2e: server pid ${server.pid} on ${baseURL}, data in ${workDir}`);

  let browser;
  let failed = false;
  const timer = setTimeout(() => {
    console.error(`e2e: run exceeded ${runLimitMs} ms`);
    failed = true;
    if (browser) browser.close().catch(() => {});
  }, runLimitMs);
  try {
    await waitForHealth(baseURL, server, 20000);
    const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
    for (const name of flowNames) {
      const flow = await import(path.join(here, `${name}.mjs`));
      const started = Date.now();
      console.log(`e2e: ${name} ...`);
      await flow.default({ browser, baseURL, outDir, workDir, admin });
      console.log(`e2e: ${name} passed in ${Date.now() - started} ms`);
    }
  } catch (err) {
    failed = true;
    console.error(`e2e: FAILED: ${err && err.stack ? err.stack : err}`);
    console.error(`e2e: server log in ${path.join(outDir, "server.log")}`);
  } finally {
    clearTimeout(timer);
    if (browser) await browser.close().catch(() => {});
    await stopServer(server);
    fs.closeSync(log);
    fs.rmSync(workDir, { recursive: true, force: true });
  }
  console.log(`e2e: screenshots in ${outDir}`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(`e2e: FAILED: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
