// Starting and stopping build/bin/server for the tests of this folder: a free
// 127.0.0.1 port, a fresh data directory, and a stop by the server's PID.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "..", "..");
export const binDir = process.env.TW_BIN_DIR || path.join(root, "build", "bin");

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

// Starts the server with the settings in extraEnv over the defaults, its
// output to logPath, and waits until /healthz answers. Returns the child
// process and its base URL; stop it with stopServer.
export async function startServer({ workDir, logPath, extraEnv = {} }) {
  const serverPath = path.join(binDir, "server");
  if (!fs.existsSync(serverPath)) throw new Error(`no server program at ${serverPath}; build it with scripts/build`);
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
    ...extraEnv,
  };
  const log = fs.openSync(logPath, "w");
  const server = spawn(serverPath, [], { cwd: root, env, stdio: ["ignore", log, log] });
  fs.closeSync(log);
  try {
    await waitForHealth(baseURL, server, 20000);
  } catch (err) {
    await stopServer(server);
    throw err;
  }
  return { server, baseURL };
}

export async function stopServer(server) {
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

// Runs a test of this folder against a fresh server: makes a work directory in
// build/, asks setUp(workDir) for the server's extra settings, starts it, and
// runs body({ baseURL, workDir }) within TW_E2E_TIMEOUT_MS (120 s). On failure
// prints the error and the tail of the server log. Stops the server by its PID,
// removes the directory and exits: 0 when body held.
export async function runAgainstServer(name, setUp, body) {
  const runLimitMs = Number(process.env.TW_E2E_TIMEOUT_MS || 120000);
  fs.mkdirSync(path.join(root, "build"), { recursive: true });
  const workDir = fs.mkdtempSync(path.join(root, "build", `e2e-${name.replace(/[^a-z]+/g, "-")}-`));
  const logPath = path.join(workDir, "server.log");
  let failed = false;
  try {
    const { server, baseURL } = await startServer({ workDir, logPath, extraEnv: setUp(workDir) });
    const timer = setTimeout(() => {
      console.error(`${name}: run exceeded ${runLimitMs} ms`);
      process.kill(server.pid, "SIGKILL");
      process.exit(1);
    }, runLimitMs);
    try {
      await body({ baseURL, workDir });
    } catch (err) {
      failed = true;
      console.error(`${name}: FAILED: ${err && err.stack ? err.stack : err}`);
      console.error(`${name}: server log:\n${fs.readFileSync(logPath, "utf8").split("\n").slice(-30).join("\n")}`);
    } finally {
      clearTimeout(timer);
      await stopServer(server);
    }
  } catch (err) {
    failed = true;
    console.error(`${name}: FAILED: ${err && err.stack ? err.stack : err}`);
  } finally {
    fs.rmSync(workDir, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}
