// Runs browser flows against the real server: starts build/bin/server on a
// free 127.0.0.1 port with a fresh data directory and a first admin, waits for
// /healthz, drives headless chromium through each flow named on the command
// line (smoke, admin_flow, downloads_chart), saves screenshots, and stops the server by its PID.
// Exit status: 0 when every flow passed, 1 on a failure. A missing chromium
// or playwright-core is a failure too: scripts/setup installs both, so their
// absence means a broken setup, which a skip would hide.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { root, startServer, stopServer } from "./server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.env.TW_E2E_OUT || path.join(root, "build", "e2e-screenshots");
const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const flowNames = process.argv.slice(2).length > 0 ? process.argv.slice(2) : ["smoke"];
const runLimitMs = Number(process.env.TW_E2E_TIMEOUT_MS || 180000);

export const admin = { email: "e2e-admin@example.com", password: "e2e-password-Str0ng!" };

function missing(message) {
  console.error(`e2e: FAILED: ${message}`);
  process.exit(1);
}

async function main() {
  let chromium;
  try {
    ({ chromium } = await import("playwright-core"));
  } catch {
    missing("playwright-core is not installed (run scripts/setup, or npm ci in tests/e2e)");
  }
  if (!fs.existsSync(chromiumPath)) missing(`no chromium at ${chromiumPath} (run scripts/setup)`);
  fs.mkdirSync(outDir, { recursive: true });
  fs.mkdirSync(path.join(root, "build"), { recursive: true });
  const workDir = fs.mkdtempSync(path.join(root, "build", "e2e-run-"));
  const logPath = path.join(outDir, "server.log");
  let server;
  let baseURL;
  try {
    ({ server, baseURL } = await startServer({
      workDir,
      logPath,
      extraEnv: {
        ADMIN_EMAIL: admin.email,
        ADMIN_PASSWORD: admin.password,
        MAX_UPLOAD_BYTES: String(64 * 1024 * 1024),
        // The flows sign in more than the default burst allows.
        APP_LOGIN_RATE_LIMIT_BURST: "50",
        APP_LOGIN_RATE_LIMIT_PER_MINUTE: "600",
      },
    }));
  } catch (err) {
    fs.rmSync(workDir, { recursive: true, force: true });
    throw new Error(`${err.message}; server log in ${logPath}`);
  }
  console.log(`e2e: server pid ${server.pid} on ${baseURL}, data in ${workDir}`);

  let browser;
  let failed = false;
  const timer = setTimeout(() => {
    console.error(`e2e: run exceeded ${runLimitMs} ms`);
    failed = true;
    if (browser) browser.close().catch(() => {});
  }, runLimitMs);
  try {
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
    console.error(`e2e: server log in ${logPath}`);
  } finally {
    clearTimeout(timer);
    if (browser) await browser.close().catch(() => {});
    await stopServer(server);
    fs.rmSync(workDir, { recursive: true, force: true });
  }
  console.log(`e2e: screenshots in ${outDir}`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(`e2e: FAILED: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
