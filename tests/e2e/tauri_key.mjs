// A key made by Tauri's own `tauri signer generate` (the @tauri-apps/cli
// package) signs releases once `minisign -C -W` has taken off its empty
// password: the real server loads it as SIGNING_KEY_FILE, signs an upload, and
// the signature in the Tauri update answer verifies with minisign against the
// public key file that the CLI wrote next to the key, as Tauri's updater
// checks it. Stops the server by its PID; exit status 0 when all held.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import { createKey, signIn } from "./keys.mjs";
import { root, startServer, stopServer } from "./server.mjs";

const admin = { email: "tauri-admin@example.com", password: "tauri-password-Str0ng!" };
const runLimitMs = Number(process.env.TW_E2E_TIMEOUT_MS || 120000);
const tauriCLI = path.join(root, "tests", "e2e", "node_modules", ".bin", "tauri");

// Tauri's key files hold the base64 of minisign's text forms.
function decodeBase64File(from, to) {
  fs.writeFileSync(to, Buffer.from(fs.readFileSync(from, "utf8").trim(), "base64"));
}

async function main() {
  fs.mkdirSync(path.join(root, "build"), { recursive: true });
  const workDir = fs.mkdtempSync(path.join(root, "build", "e2e-tauri-"));
  const keyDir = path.join(workDir, "keys");
  fs.mkdirSync(keyDir);
  const tauriKey = path.join(keyDir, "app.key");
  execFileSync(tauriCLI, ["signer", "generate", "--ci", "-p", "", "-w", tauriKey], { stdio: "pipe" });
  const secretKey = path.join(keyDir, "signing.key");
  const publicKey = path.join(keyDir, "signing.pub");
  decodeBase64File(tauriKey, secretKey);
  decodeBase64File(`${tauriKey}.pub`, publicKey);
  // The key is encrypted even with an empty password; minisign takes the empty one off.
  execFileSync("minisign", ["-C", "-W", "-s", secretKey], { input: "\n", stdio: ["pipe", "pipe", "pipe"] });

  const logPath = path.join(workDir, "server.log");
  const { server, baseURL } = await startServer({
    workDir,
    logPath,
    extraEnv: { ADMIN_EMAIL: admin.email, ADMIN_PASSWORD: admin.password, SIGNING_KEY_FILE: secretKey },
  });
  const timer = setTimeout(() => {
    console.error(`tauri key: run exceeded ${runLimitMs} ms`);
    process.kill(server.pid, "SIGKILL");
    process.exit(1);
  }, runLimitMs);
  let failed = false;
  try {
    const jar = await signIn(baseURL, admin);
    const publisher = await createKey(baseURL, jar, {
      name: "ci",
      can_upload: "1",
      can_manage_projects: "1",
      scope_mode: "all_projects",
    });
    const reader = await createKey(baseURL, jar, { name: "app", can_download: "1", scope_mode: "all_projects" });
    let res = await fetch(`${baseURL}/api/v1/projects/app`, {
      method: "PUT",
      body: JSON.stringify({ name: "App" }),
      headers: { Authorization: `Bearer ${publisher}`, "Content-Type": "application/json" },
    });
    assert.equal(res.status, 201, await res.text());
    const artifact = crypto.randomBytes(200 << 10);
    const form = new FormData();
    for (const [k, v] of Object.entries({ version: "1.1.0", platform: "linux-x86_64" })) form.append(k, v);
    form.append("artifact", new Blob([artifact]), "app_1.1.0_amd64.AppImage.tar.gz");
    res = await fetch(`${baseURL}/api/v1/projects/app/releases`, {
      method: "POST",
      body: form,
      headers: { Authorization: `Bearer ${publisher}` },
    });
    assert.equal(res.status, 201, await res.text());

    res = await fetch(`${baseURL}/api/v1/projects/app/feeds/tauri/linux/x86_64/1.0.0`, {
      headers: { Authorization: `Bearer ${reader}` },
    });
    const answer = await res.text();
    assert.equal(res.status, 200, answer);
    const update = JSON.parse(answer);
    assert.equal(update.version, "1.1.0");
    const file = path.join(workDir, "update.bin");
    const download = await fetch(update.url, { headers: { Authorization: `Bearer ${reader}` } });
    assert.equal(download.status, 200);
    fs.writeFileSync(file, Buffer.from(await download.arrayBuffer()));
    const signature = `${file}.minisig`;
    fs.writeFileSync(signature, Buffer.from(update.signature, "base64"));
    execFileSync("minisign", ["-V", "-m", file, "-x", signature, "-p", publicKey], { stdio: "pipe" });

    fs.appendFileSync(file, "x");
    assert.throws(() => execFileSync("minisign", ["-V", "-m", file, "-x", signature, "-p", publicKey], { stdio: "pipe" }));
    console.log("tauri key: a key from `tauri signer generate` signs releases that minisign verifies");
  } catch (err) {
    failed = true;
    console.error(`tauri key: FAILED: ${err && err.stack ? err.stack : err}`);
    console.error(`tauri key: server log:\n${fs.readFileSync(logPath, "utf8").split("\n").slice(-30).join("\n")}`);
  } finally {
    clearTimeout(timer);
    await stopServer(server);
    fs.rmSync(workDir, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(`tauri key: FAILED: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
