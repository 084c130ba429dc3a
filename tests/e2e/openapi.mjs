// Checks the client API's OpenAPI document against the real server: the
// document is valid OpenAPI (swagger-parser), the server serves it as the file
// holds it, and every route's real answers, statuses and bodies, are among the
// ones it documents and match their schemas (ajv). Seeds its keys through the
// admin pages; stops the server by its PID. Exit status 0 when all held.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import SwaggerParser from "@apidevtools/swagger-parser";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

import { createKey, signIn } from "./keys.mjs";
import { root, runAgainstServer } from "./server.mjs";

const admin = { email: "openapi-admin@example.com", password: "openapi-password-Str0ng!" };
const documentPath = path.join(root, "web", "api", "openapi.json");
// The request limit is this plus 1 MiB for the form around the artifact.
const uploadLimit = 1 << 20;

// The documented path template that target's path matches.
function templateOf(doc, target) {
  const pathname = new URL(target, "http://x").pathname;
  for (const template of Object.keys(doc.paths)) {
    const re = new RegExp("^" + template.replace(/\{[^}]+\}/g, "[^/]+") + "$");
    if (re.test(pathname)) return template;
  }
  return null;
}

async function main() {
  const text = fs.readFileSync(documentPath, "utf8");
  // validate() checks the document against the OpenAPI 3.1 schema and resolves every $ref.
  await SwaggerParser.validate(JSON.parse(text));
  const doc = await SwaggerParser.dereference(JSON.parse(text));
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  addFormats(ajv);
  const compiled = new Map();
  const validatorOf = (schema) => {
    if (!compiled.has(schema)) compiled.set(schema, ajv.compile(schema));
    return compiled.get(schema);
  };

  const exercised = new Set();
  await runAgainstServer("openapi", () => ({
      ADMIN_EMAIL: admin.email,
      ADMIN_PASSWORD: admin.password,
      MAX_UPLOAD_BYTES: String(uploadLimit),
      // Room for the whole run, then a refusal once it is spent.
      APP_CLIENT_RATE_LIMIT_BURST: "200",
      APP_CLIENT_RATE_LIMIT_PER_MINUTE: "1",
      SIGNING_KEY_GENERATE: "true",
      DOWNLOAD_STATS_FLUSH_INTERVAL: "100ms",
    }), async ({ baseURL }) => {
    const served = await fetch(`${baseURL}/api/v1/openapi.json`);
    assert.equal(served.status, 200);
    assert.equal(served.headers.get("content-type"), "application/json; charset=utf-8");
    assert.deepEqual(await served.json(), JSON.parse(text), "the server serves the document the file holds");

    const jar = await signIn(baseURL, admin);
    const everything = await createKey(baseURL, jar, {
      name: "everything",
      can_download: "1",
      can_upload: "1",
      can_delete: "1",
      can_manage_projects: "1",
      scope_mode: "all_projects",
    });
    const uploadOnly = await createKey(baseURL, jar, { name: "upload only", can_upload: "1", scope_mode: "all_projects" });
    const downloadOnly = await createKey(baseURL, jar, {
      name: "download only",
      can_download: "1",
      scope_mode: "all_projects",
    });

    // One request: its answer must be documented for the route, with the headers
    // it requires and a body its schema accepts.
    const call = async (method, target, { key = everything, status, body, headers = {} } = {}) => {
      const init = { method, headers: { ...headers }, redirect: "manual" };
      if (key) init.headers.Authorization = `Bearer ${key}`;
      if (body !== undefined) init.body = body;
      const res = await fetch(baseURL + target, init);
      const raw = Buffer.from(await res.arrayBuffer());
      const where = `${method} ${target}`;
      if (status !== undefined) assert.equal(res.status, status, `${where}: ${raw.toString().slice(0, 200)}`);
      const template = templateOf(doc, target);
      assert.ok(template, `${where}: no documented path`);
      const operation = doc.paths[template][method.toLowerCase()];
      assert.ok(operation, `${where}: no documented operation`);
      const answer = operation.responses[String(res.status)];
      assert.ok(answer, `${where}: status ${res.status} is not documented`);
      exercised.add(`${method} ${template}`);
      for (const [name, header] of Object.entries(answer.headers || {})) {
        if (header.required) assert.ok(res.headers.has(name), `${where}: ${res.status} without ${name}`);
      }
      const json = answer.content && answer.content["application/json"];
      if (json) {
        assert.match(res.headers.get("content-type") || "", /^application\/json/, `${where}: content type`);
        const value = JSON.parse(raw.toString());
        const valid = validatorOf(json.schema);
        assert.ok(valid(value), `${where} ${res.status}: ${ajv.errorsText(valid.errors)}\n${raw}`);
        return { res, value };
      }
      if (!answer.content) assert.equal(raw.length, 0, `${where}: ${res.status} documents no body`);
      return { res, raw };
    };
    const json = (value) => ({ body: JSON.stringify(value), headers: { "Content-Type": "application/json" } });
    const upload = (fields, bytes) => {
      const form = new FormData();
      for (const [k, v] of Object.entries(fields)) form.append(k, v);
      if (bytes !== undefined) form.append("artifact", new Blob([bytes]), "app.bin");
      return { body: form };
    };
    const artifact = Buffer.from("release bytes of the app\n".repeat(40));
    const sha = crypto.createHash("sha256").update(artifact).digest("hex");

    await call("GET", "/api/v1", { key: null, status: 200 });
    await call("GET", "/api/v1/openapi.json", { key: null, status: 200 });

    await call("PUT", "/api/v1/projects/app", { status: 201, ...json({ name: "App", description: "The app" }) });
    await call("PUT", "/api/v1/projects/app", { status: 200, ...json({ name: "App", description: "The app" }) });
    await call("PUT", "/api/v1/projects/empty", { status: 201, ...json({ name: "Empty" }) });
    await call("PUT", "/api/v1/projects/app", { status: 400, ...json({ description: "no name" }) });
    await call("PUT", "/api/v1/projects/app", { status: 413, ...json({ name: "x".repeat(100 << 10) }) });
    await call("PUT", "/api/v1/projects/app", { key: downloadOnly, status: 403, ...json({ name: "App" }) });

    await call("GET", "/api/v1/projects", { status: 200 });
    await call("GET", "/api/v1/projects", { key: null, status: 401 });
    await call("GET", "/api/v1/projects", { key: "not-a-key", status: 401 });
    await call("GET", "/api/v1/projects", { key: uploadOnly, status: 403 });
    await call("GET", "/api/v1/projects/app", { status: 200 });
    await call("GET", "/api/v1/projects/nowhere", { status: 404 });

    const releases = "/api/v1/projects/app/releases";
    const first = await call("POST", releases, { status: 201, ...upload({ version: "1.0.0", build: "1" }, artifact) });
    assert.equal(first.res.headers.get("location"), `/api/v1/releases/${first.value.release.id}`);
    await call("POST", releases, { status: 200, ...upload({ version: "1.0.0", build: "1" }, artifact) });
    await call("POST", releases, { status: 409, ...upload({ version: "1.0.0", build: "1" }, Buffer.from("other")) });
    const second = await call("POST", releases, {
      status: 201,
      ...upload({ version: "1.1.0", build: "2", checksum_sha256: sha }, artifact),
    });
    await call("POST", releases, {
      status: 422,
      ...upload({ version: "1.2.0", checksum_sha256: "0".repeat(64) }, artifact),
    });
    await call("POST", releases, { status: 400, ...upload({ build: "3" }, artifact) });
    await call("POST", releases, { status: 413, ...upload({ version: "9" }, Buffer.alloc(2 * uploadLimit + 4096)) });
    await call("POST", "/api/v1/projects/nowhere/releases", { status: 404, ...upload({ version: "1" }, artifact) });
    await call("POST", releases, { key: downloadOnly, status: 403, ...upload({ version: "1" }, artifact) });

    const page = await call("GET", `${releases}?limit=1`, { status: 200 });
    assert.equal(page.value.next_before, second.value.release.id);
    const last = await call("GET", `${releases}?limit=1&before=${page.value.next_before}`, { status: 200 });
    assert.equal(last.value.next_before, null);
    await call("GET", `${releases}?limit=zero`, { status: 400 });
    await call("GET", "/api/v1/projects/nowhere/releases", { status: 404 });
    const latest = await call("GET", `${releases}/latest`, { status: 200 });
    await call("GET", "/api/v1/projects/empty/releases/latest", { status: 404 });
    const linux = await call("POST", releases, {
      status: 201,
      ...upload({ version: "1.1.0", build: "2", platform: "linux-x86_64" }, artifact),
    });
    assert.equal(linux.value.release.platform, "linux-x86_64");
    assert.equal(linux.value.release.checksum_sha512, crypto.createHash("sha512").update(artifact).digest("hex"));
    await call("POST", releases, { status: 400, ...upload({ version: "1.1.0", platform: "Linux" }, artifact) });
    const ofLinux = await call("GET", `${releases}/latest?platform=linux-x86_64`, { status: 200 });
    assert.equal(ofLinux.value.release.id, linux.value.release.id);
    const ofOther = await call("GET", `${releases}/latest?platform=windows-x86_64`, { status: 200 });
    assert.equal(ofOther.value.release.id, second.value.release.id);
    await call("GET", `${releases}/latest?platform=Not%20One`, { status: 400 });
    const etag = ofLinux.res.headers.get("etag");
    await call("GET", `${releases}/latest?platform=linux-x86_64`, { status: 304, headers: { "If-None-Match": etag } });
    await call("GET", `${releases}/latest`, { status: 200, headers: { "If-None-Match": latest.res.headers.get("etag") } });
    await call("GET", `/api/v1/releases/${linux.value.release.id}`, { status: 304, headers: { "If-None-Match": etag } });

    // The update feeds: the linux file of 1.1.0 is the newest with a platform.
    const feeds = "/api/v1/projects/app/feeds";
    const tagged = async (target, status, type) => {
      const { res } = await call("GET", target, { status });
      if (type) assert.equal(res.headers.get("content-type"), type, target);
      await call("GET", target, { status: 304, headers: { "If-None-Match": res.headers.get("etag") } });
    };
    await tagged(`${feeds}/electron/latest-linux.yml`, 200, "text/yaml; charset=utf-8");
    await call("GET", `${feeds}/electron/latest-win.yml`, { status: 404 });
    await call("GET", "/api/v1/projects/empty/feeds/electron/latest.yml", { status: 404 });
    await call("GET", `${feeds}/electron/latest.yml`, { key: uploadOnly, status: 403 });
    await tagged(`${feeds}/tauri/linux/x86_64/1.0.0`, 200, "application/json; charset=utf-8");
    await tagged(`${feeds}/tauri/linux/x86_64/v1.1.0`, 204);
    await call("GET", `${feeds}/tauri/linux/x86_64/one`, { status: 400 });
    await call("GET", `${feeds}/tauri/beos/x86_64/1.0.0`, { status: 404 });
    await call("GET", `${feeds}/tauri/linux/x86_64/1.0.0`, { key: null, status: 401 });
    await tagged(`${feeds}/tauri.json`, 200, "application/json; charset=utf-8");
    await call("GET", "/api/v1/projects/empty/feeds/tauri.json", { status: 404 });
    await tagged(`${feeds}/appcast.xml?platform=linux-x86_64`, 200, "application/rss+xml; charset=utf-8");
    await call("GET", `${feeds}/appcast.xml?platform=Linux`, { status: 400 });
    await call("GET", "/api/v1/projects/nowhere/feeds/appcast.xml", { status: 404 });
    const nightly = await call("POST", releases, {
      status: 201,
      ...upload({ version: "nightly", platform: "windows-x86_64" }, artifact),
    });
    await call("GET", `${feeds}/electron/latest.yml`, { status: 409 });
    await call("GET", `${feeds}/tauri/windows/x86_64/1.0.0`, { status: 409 });
    await call("GET", `${feeds}/tauri.json`, { status: 409 });
    await call("DELETE", `/api/v1/releases/${nightly.value.release.id}`, { status: 204 });
    await call("DELETE", `/api/v1/releases/${linux.value.release.id}`, { status: 204 });

    const id = second.value.release.id;
    await call("GET", `/api/v1/releases/${id}`, { status: 200 });
    await call("GET", "/api/v1/releases/abc", { status: 400 });
    await call("GET", "/api/v1/releases/999999", { status: 404 });
    const whole = await call("GET", `/api/v1/releases/${id}/download`, { status: 200 });
    assert.deepEqual(whole.raw, artifact);
    const modified = whole.res.headers.get("last-modified");
    await call("GET", `/api/v1/releases/${id}/download`, { status: 206, headers: { Range: "bytes=0-9" } });
    await call("GET", `/api/v1/releases/${id}/download`, { status: 304, headers: { "If-Modified-Since": modified } });
    await call("GET", `/api/v1/releases/${id}/download`, { status: 416, headers: { Range: "bytes=999999-" } });
    await call("GET", "/api/v1/releases/999999/download", { status: 404 });
    await call("GET", "/api/v1/releases/abc/download", { status: 400 });
    // The counts of those downloads reach the stats within the flush interval.
    const stats = "/api/v1/projects/app/stats";
    let counted = null;
    for (let i = 0; i < 50 && !(counted && counted.value.total.downloads >= 2); i++) {
      if (i > 0) await new Promise((done) => setTimeout(done, 100));
      counted = await call("GET", `${stats}?days=7`, { status: 200 });
    }
    assert.equal(counted.value.total.downloads, 2, "the 200 and the 206 from 0");
    assert.equal(counted.value.daily.length, 7);
    await call("GET", stats, { status: 200 });
    await call("GET", `${stats}?days=366`, { status: 400 });
    await call("GET", "/api/v1/projects/nowhere/stats", { status: 404 });
    const minisig = await call("GET", `/api/v1/releases/${id}/download.minisig`, { status: 200 });
    assert.match(minisig.raw.toString(), /^untrusted comment: .*\n\S+\ntrusted comment: timestamp:\d+\tfile:app\.bin\t/);
    await call("GET", "/api/v1/releases/999999/download.minisig", { status: 404 });
    await call("POST", releases, { status: 400, ...upload({ version: "9.0.0", signature: "not one" }, artifact) });

    await call("POST", `/api/v1/releases/${id}/withdraw`, { status: 200 });
    await call("GET", `/api/v1/releases/${id}`, { status: 404 });
    await call("POST", `/api/v1/releases/${id}/restore`, { status: 200 });
    await call("POST", `/api/v1/releases/${id}/withdraw`, { key: downloadOnly, status: 403 });
    await call("POST", "/api/v1/releases/999999/restore", { status: 404 });
    await call("POST", "/api/v1/releases/abc/withdraw", { status: 400 });
    await call("DELETE", `/api/v1/releases/${first.value.release.id}`, { status: 204 });
    await call("DELETE", `/api/v1/releases/${first.value.release.id}`, { status: 404 });
    await call("DELETE", "/api/v1/releases/abc", { status: 400 });

    // Spend what is left of the burst: the refusal is documented too.
    let limited = false;
    for (let i = 0; i < 250 && !limited; i++) {
      const { res } = await call("GET", "/api/v1/projects");
      limited = res.status === 429;
    }
    assert.ok(limited, "the client rate limit answers 429");

    for (const [template, item] of Object.entries(doc.paths)) {
      for (const method of ["get", "put", "post", "delete"]) {
        if (item[method]) {
          const name = `${method.toUpperCase()} ${template}`;
          assert.ok(exercised.has(name), `${name} is documented but was never called`);
        }
      }
    }
    console.log(`openapi: ${exercised.size} operations answered as documented`);
  });
}

main().catch((err) => {
  console.error(`openapi: FAILED: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
