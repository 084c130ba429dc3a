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
import { root, runAgainstServer } from "./server.mjs";

const admin = { email: "tauri-admin@example.com", password: "tauri-password-Str0ng!" };
const tauriCLI = path.join(root, "tests", "e2e", "node_modules", ".bin", "tauri");

const secretKeyOf = (workDir) => path.join(workDir, "keys", "signing.key");
const publicKeyOf = (workDir) => path.join(workDir, "keys", "signing.pub");

// Tauri's key files hold the base64 of minisign's text forms.
function decodeBase64File(from, to) {
  fs.writeFileSync(to, Buffer.from(fs.readFileSync(from, "utf8").trim(), "base64"));
}

async function main() {
  await runAgainstServer(
    "tauri key",
    (workDir) => {
      const keyDir = path.join(workDir, "keys");
      fs.mkdirSync(keyDir);
      const tauriKey = path.join(keyDir, "app.key");
      execFileSync(tauriCLI, ["signer", "generate", "--ci", "-p", "", "-w", tauriKey], { stdio: "pipe" });
      decodeBase64File(tauriKey, secretKeyOf(workDir));
      decodeBase64File(`${tauriKey}.pub`, publicKeyOf(workDir));
      // The key is encrypted even with an empty password; minisign takes the empty one off.
      execFileSync("minisign", ["-C", "-W", "-s", secretKeyOf(workDir)], { input: "\n", stdio: ["pipe", "pipe", "pipe"] });
      return { ADMIN_EMAIL: admin.email, ADMIN_PASSWORD: admin.password, SIGNING_KEY_FILE: secretKeyOf(workDir) };
    },
    async ({ baseURL, workDir }) => {
      const publicKey = publicKeyOf(workDir);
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
    },
  );
}

main().catch((err) => {
  console.error(`tauri key: FAILED: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
