// electron-updater against the real server, under plain Node: its own generic
// provider and Linux updater (DebUpdater) with a stand-in for the Electron app
// and an HTTP executor over Node's http, so that no Electron is needed. It
// checks for an update with a bearer key, downloads the file and lets the
// library check its SHA-512; with the stored digest tampered, the same download
// must fail the library's check. Stops the server by its PID; exit status 0
// when all held.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";

import { createKey, signIn } from "./keys.mjs";
import { runAgainstServer } from "./server.mjs";

const require = createRequire(import.meta.url);
const { HttpExecutor, configureRequestUrl, configureRequestOptions } = require("builder-util-runtime");
const { DebUpdater } = require("electron-updater");

const admin = { email: "electron-admin@example.com", password: "electron-password-Str0ng!" };

class NodeHttpExecutor extends HttpExecutor {
  // The library's own streaming download, which checks the file's sha512 as it arrives.
  download(url, destination, options) {
    return options.cancellationToken.createPromise((resolve, reject, onCancel) => {
      const requestOptions = { headers: options.headers || undefined };
      configureRequestUrl(url, requestOptions);
      configureRequestOptions(requestOptions);
      this.doDownload(
        requestOptions,
        {
          destination,
          options,
          onCancel,
          callback: (error) => (error == null ? resolve(destination) : reject(error)),
          responseHandler: null,
        },
        0,
      );
    });
  }

  createRequest(options, callback) {
    const request = http.request(options);
    request.on("response", callback);
    return request;
  }
}

// An updater of an installed app at version in a fresh directory of workDir,
// reading feedURL with key.
function newUpdater(workDir, feedURL, key, version) {
  const dir = fs.mkdtempSync(path.join(workDir, "app-"));
  // What a packaged app ships next to itself; the download reads its cache directory name.
  fs.writeFileSync(path.join(dir, "app-update.yml"), `provider: generic\nurl: ${feedURL}\nupdaterCacheDirName: app-updater\n`);
  const app = {
    version,
    name: "app",
    isPackaged: true,
    appUpdateConfigPath: path.join(dir, "app-update.yml"),
    userDataPath: dir,
    baseCachePath: dir,
    whenReady: () => Promise.resolve(),
    relaunch() {},
    quit() {},
    onQuit() {},
  };
  // The provider takes the executor when the feed is set: set the executor first.
  const updater = new DebUpdater(null, app);
  updater.httpExecutor = new NodeHttpExecutor();
  updater.setFeedURL({ provider: "generic", url: feedURL });
  updater.requestHeaders = { Authorization: `Bearer ${key}` };
  updater.autoDownload = false;
  updater.logger = { info() {}, warn() {}, error() {}, debug() {} };
  return updater;
}

async function main() {
  await runAgainstServer("electron-updater", () => ({ ADMIN_EMAIL: admin.email, ADMIN_PASSWORD: admin.password }), async ({ baseURL, workDir }) => {
    const jar = await signIn(baseURL, admin);
    const publisher = await createKey(baseURL, jar, {
      name: "ci",
      can_upload: "1",
      can_manage_projects: "1",
      scope_mode: "all_projects",
    });
    const reader = await createKey(baseURL, jar, { name: "app", can_download: "1", scope_mode: "all_projects" });
    const send = (method, target, body, headers = {}) =>
      fetch(baseURL + target, { method, body, headers: { Authorization: `Bearer ${publisher}`, ...headers } });
    let res = await send("PUT", "/api/v1/projects/app", JSON.stringify({ name: "App" }), {
      "Content-Type": "application/json",
    });
    assert.equal(res.status, 201, await res.text());
    const artifact = crypto.randomBytes(300 << 10);
    const form = new FormData();
    for (const [k, v] of Object.entries({ version: "1.5.0", platform: "linux-x86_64", release_notes: "Faster sync" })) {
      form.append(k, v);
    }
    form.append("artifact", new Blob([artifact]), "app_1.5.0_amd64.deb");
    res = await send("POST", "/api/v1/projects/app/releases", form);
    const uploaded = await res.text();
    assert.equal(res.status, 201, uploaded);
    const { release } = JSON.parse(uploaded);

    const feedURL = `${baseURL}/api/v1/projects/app/feeds/electron`;
    const updater = newUpdater(workDir, feedURL, reader, "1.4.0");
    const result = await updater.checkForUpdates();
    assert.equal(result.isUpdateAvailable, true, "1.5.0 is an update of 1.4.0");
    assert.equal(result.updateInfo.version, "1.5.0");
    assert.equal(result.updateInfo.releaseNotes, "Faster sync");
    const files = await updater.downloadUpdate();
    assert.deepEqual(fs.readFileSync(files[0]), artifact, "the downloaded file is the release's");

    const current = await newUpdater(workDir, feedURL, reader, "1.5.0").checkForUpdates();
    assert.equal(current.isUpdateAvailable, false, "1.5.0 is not an update of itself");

    // A digest that is not the file's: the library's own check refuses the download.
    const dbPath = path.join(workDir, "data", "db.sqlite");
    const wrong = crypto.createHash("sha512").update("other bytes").digest("hex");
    execFileSync("sqlite3", [dbPath, `UPDATE releases SET checksum_sha512 = '${wrong}' WHERE id = ${release.id}`]);
    const tampered = newUpdater(workDir, feedURL, reader, "1.4.0");
    await tampered.checkForUpdates();
    await assert.rejects(tampered.downloadUpdate(), (err) => {
      assert.match(String(err && (err.code || err.message)), /ERR_CHECKSUM_MISMATCH|sha512 checksum mismatch/);
      return true;
    });
    console.log("electron-updater: update found, downloaded and verified; a tampered digest refused");
  });
}

main().catch((err) => {
  console.error(`electron-updater: FAILED: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
