// The whole admin workspace in a browser: sign in, tags, a project with a
// derived slug, a release uploaded through the form with its progress bar (then
// its notes edited, withdrawn, restored and deleted), an
// API key used against the client API and revoked, and the tag delete rules.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { check, checkNoProblems, expectFlash, openPage, screenshot, submitAndWait, visit } from "./lib.mjs";

async function createTag(page, baseURL, name) {
  await visit(page, `${baseURL}/admin/tags/new`);
  await page.fill("#tag-name", name);
  await submitAndWait(page, page.locator('#tag-form button[type="submit"]'), /\/admin\/tags\/\d+\?status=tag-created$/);
  await expectFlash(page, "Tag created.");
  return Number(new URL(page.url()).pathname.split("/").pop());
}

export default async function adminFlow({ browser, baseURL, outDir, workDir, admin }) {
  const { context, page, problems } = await openPage(browser);
  try {
    // Sign in; the guard sends us to the sign-in page first.
    await page.goto(`${baseURL}/admin`);
    check(new URL(page.url()).pathname === "/admin/login", `not sent to sign in: ${page.url()}`);
    await page.fill('input[name="email"]', admin.email);
    await page.fill('input[name="password"]', admin.password);
    await submitAndWait(page, page.locator('form[action="/admin/login"] button[type="submit"]'), `${baseURL}/admin`);
    check((await page.locator('.site-header[data-section="dashboard"]').count()) === 1, "dashboard not marked");
    await screenshot(page, outDir, "dashboard");

    const betaID = await createTag(page, baseURL, "Beta Channel");
    const spareID = await createTag(page, baseURL, "Spare Label");

    // A project whose slug is derived from its name.
    await visit(page, `${baseURL}/admin/projects`);
    await page.click('a[href="/admin/projects/new"] >> nth=0');
    await page.waitForURL(`${baseURL}/admin/projects/new`);
    await page.fill("#project-name", "E2E Desktop App");
    await page.fill("#project-slug", "");
    await submitAndWait(page, page.locator('#project-form button[type="submit"]'), /\/admin\/projects\/\d+\?status=project-created$/);
    await expectFlash(page, "Project created.");
    const projectURL = page.url().split("?")[0];
    check((await page.locator("#overview-title + dl code").first().innerText()) === "e2e-desktop-app", "slug not derived");

    // Attach, detach and attach again (the key below selects by this tag).
    const attach = async () => {
      await page.selectOption("#attach-tag", String(betaID));
      await submitAndWait(page, page.locator('#attach-tag-form button[type="submit"]'), /status=tag-attached$/);
      await expectFlash(page, "Tag attached to the project.");
      check((await page.locator("#attached-tags .chip", { hasText: "Beta Channel" }).count()) === 1, "tag not listed");
    };
    await attach();
    await submitAndWait(page, page.locator("#attached-tags .chip", { hasText: "Beta Channel" }).locator("button"), /status=tag-detached$/);
    await expectFlash(page, "Tag detached from the project.");
    check((await page.locator("#attached-tags .chip").count()) === 0, "tag still attached");
    await attach();

    // Upload a release through the form and watch the progress bar.
    const artifact = path.join(workDir, "e2e-desktop-1.0.0.bin");
    fs.writeFileSync(artifact, crypto.randomBytes(24 * 1024 * 1024));
    const checksum = crypto.createHash("sha256").update(fs.readFileSync(artifact)).digest("hex");
    const checksum512 = crypto.createHash("sha512").update(fs.readFileSync(artifact)).digest("hex");
    const seen = [];
    await page.exposeFunction("twProgress", (value) => seen.push(value));
    await page.evaluate(() => {
      const bar = document.getElementById("upload-bar");
      new MutationObserver(() => window.twProgress(bar.value)).observe(bar, { attributes: true });
    });
    // Slow the upload down so the bar moves visibly.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", {
      offline: false,
      latency: 0,
      downloadThroughput: -1,
      uploadThroughput: 12 * 1024 * 1024,
    });
    await page.fill("#release-version", "1.0.0");
    await page.fill("#release-build", "e2e");
    await page.fill("#release-platform", "linux-x86_64");
    await page.fill("#release-notes", "First release from the browser test.");
    await page.setInputFiles("#release-artifact", artifact);
    await submitAndWait(page, page.locator("#upload-submit"), /status=release-uploaded$/);
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    check(seen.length > 0 && Math.max(...seen) === 100, `progress bar did not reach 100 %: ${JSON.stringify(seen)}`);
    check(seen.some((v) => v > 0 && v < 100), `progress bar showed no step between 0 and 100: ${JSON.stringify(seen)}`);
    await expectFlash(page, "Release uploaded.");
    const row = page.locator("#releases-table tbody tr", { hasText: "1.0.0" });
    check((await row.count()) === 1, "release not listed");
    check((await row.locator(".checksum__value").innerText()).trim() === checksum, "listed checksum differs from the file's");
    check(await row.locator('.copy-button[data-copy-target^="sha-"]').isVisible(), "checksum copy button hidden");
    check((await row.locator(".checksum__sha512").innerText()).trim() === checksum512, "listed SHA-512 differs from the file's");
    check(await row.locator('.copy-button[data-copy-target^="sha512-"]').isVisible(), "SHA-512 copy button hidden");
    check((await row.getByText("platform linux-x86_64").count()) === 1, "platform not listed");
    await screenshot(page, outDir, "project_detail");

    // The release's own actions: notes, withdraw, restore, then delete behind its confirm.
    await row.locator("details[id^=notes-edit-] summary").click();
    await row.locator("textarea[name=release_notes]").fill("Notes edited in the browser.");
    await submitAndWait(page, row.locator("form[id^=notes-form-] button"), /status=release-notes-saved$/);
    await expectFlash(page, "Release notes saved.");
    check((await row.locator("textarea[name=release_notes]").inputValue()) === "Notes edited in the browser.", "notes not saved");
    await submitAndWait(page, row.locator("form[id^=withdraw-] button"), /status=release-withdrawn$/);
    await expectFlash(page, "Release withdrawn.");
    check((await row.locator(".badge", { hasText: "Inactive" }).count()) === 1, "withdrawn release not inactive");
    await submitAndWait(page, row.locator("form[id^=restore-] button"), /status=release-restored$/);
    await expectFlash(page, "Release restored");
    check(!(await row.locator("form[id^=delete-form-] button").isVisible()), "delete offered without its confirm");
    await row.locator("details[id^=delete-confirm-] summary").click();
    await submitAndWait(page, row.locator("form[id^=delete-form-] button"), /status=release-deleted$/);
    await expectFlash(page, "Release deleted");
    check((await row.count()) === 0, "deleted release still listed");

    await visit(page, `${baseURL}/admin/projects`);
    await screenshot(page, outDir, "projects");

    // An API key that sees projects carrying the beta tag.
    await visit(page, `${baseURL}/admin/api-keys/new`);
    await page.fill("#key-name", "E2E updater");
    await page.check('input[name="scope_mode"][value="tag_allow_list"]');
    await page.check(`input[name="tag_id"][value="${betaID}"]`);
    await Promise.all([page.waitForLoadState("load"), page.locator('#api-key-form button[type="submit"]').click()]);
    await page.waitForSelector("#raw-key");
    const rawKey = (await page.locator("#raw-key").innerText()).trim();
    check(rawKey.length > 20, `raw key looks wrong: ${rawKey}`);
    const quickStart = await page.locator("#quick-start-commands").innerText();
    check(quickStart.includes(rawKey) && quickStart.includes("/api/v1/projects/e2e-desktop-app/releases/latest"), "quick start lacks key or project");
    await screenshot(page, outDir, "api_key_created");

    const listProjects = () => fetch(`${baseURL}/api/v1/projects`, { headers: { Authorization: `Bearer ${rawKey}` } });
    let res = await listProjects();
    check(res.status === 200, `client API answered ${res.status} with the new key`);
    check((await res.text()).includes("e2e-desktop-app"), "client API does not list the project");

    // Revoke: the same key is refused.
    await visit(page, `${baseURL}/admin/api-keys`);
    await page.click('#api-keys-table a.row-title >> text="E2E updater"');
    await page.click("#toggle-confirm summary");
    await submitAndWait(page, page.locator('#toggle-form button[type="submit"]'), /status=api-key-revoked$/);
    await expectFlash(page, "API key revoked.");
    check((await page.locator("#raw-key").count()) === 0, "raw key shown again");
    res = await listProjects();
    check(res.status === 401, `revoked key answered ${res.status}, want 401`);
    await visit(page, `${baseURL}/admin/api-keys`);
    await screenshot(page, outDir, "api_keys");

    // An unused tag can be deleted; a used one lists its projects instead.
    await visit(page, `${baseURL}/admin/tags/${spareID}`);
    await page.click("#delete-confirm summary");
    await submitAndWait(page, page.locator('#delete-tag-form button[type="submit"]'), /\/admin\/tags\?status=tag-deleted$/);
    await expectFlash(page, "Tag deleted.");
    check((await page.locator("#tags-table", { hasText: "Spare Label" }).count()) === 0, "deleted tag still listed");
    await screenshot(page, outDir, "tags");

    await visit(page, `${baseURL}/admin/tags/${betaID}`);
    check((await page.locator("#tag-projects", { hasText: "E2E Desktop App" }).count()) === 1, "used tag lacks its project");
    check((await page.locator("#delete-tag-form").count()) === 0, "used tag offers delete");
    await screenshot(page, outDir, "tag_detail");

    // The audit trail: the project's own entries from its page, then the filter form.
    await visit(page, projectURL);
    await Promise.all([page.waitForLoadState("load"), page.click("#audit-link")]);
    check((await page.locator('.site-header[data-section="audit"]').count()) === 1, "audit page not marked");
    const projectActions = await page.locator("#audit-table tbody code").allInnerTexts();
    check(projectActions.includes("project.create") && projectActions.includes("project.tag.attach"),
      `project entries: ${JSON.stringify(projectActions)}`);
    check(!projectActions.includes("api_key.create"), "project entries hold another target's");
    await visit(page, `${baseURL}/admin/audit`);
    await page.selectOption("#audit-action", "api_key.revoke");
    await Promise.all([page.waitForLoadState("load"), page.locator('#audit-filter button[type="submit"]').click()]);
    check(new URL(page.url()).searchParams.get("action") === "api_key.revoke", `filter not in the address: ${page.url()}`);
    check((await page.locator("#audit-table tbody tr[data-entry]").count()) === 1, "revocation not listed once");
    check(!(await page.content()).includes(rawKey), "raw key on the audit page");
    await visit(page, `${baseURL}/admin/audit`);
    await screenshot(page, outDir, "audit");

    await page.goto(projectURL);
    checkNoProblems(problems, "admin flow");
  } finally {
    await context.close();
  }
}
