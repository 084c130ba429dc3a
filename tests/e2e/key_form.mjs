// The API key form in a browser: the live warning while the scope reaches no
// project, a reload of the page that revealed a new key (Chromium posts the
// form again) and a double click on submit, each leaving exactly one key; and
// the admin not-found page a browser gets.
import { check, checkNoProblems, openPage, screenshot, submitAndWait, visit } from "./lib.mjs";

async function keysNamed(page, baseURL, name) {
  await visit(page, `${baseURL}/admin/api-keys`);
  return page.locator("#api-keys-table a.row-title", { hasText: name }).count();
}

async function warningShown(page) {
  return page.locator("#scope-warning").isVisible();
}

export default async function keyForm({ browser, baseURL, outDir, admin }) {
  const { page, context, problems } = await openPage(browser);
  try {
    await page.goto(`${baseURL}/admin/login`);
    await page.fill('input[name="email"]', admin.email);
    await page.fill('input[name="password"]', admin.password);
    await submitAndWait(page, page.locator('form[action="/admin/login"] button[type="submit"]'), `${baseURL}/admin`);

    await visit(page, `${baseURL}/admin/projects/new`);
    await page.fill("#project-name", "Key Form App");
    await submitAndWait(page, page.locator('#project-form button[type="submit"]'), /\/admin\/projects\/\d+\?status=project-created$/);
    const projectID = new URL(page.url()).pathname.split("/").pop();

    // The warning follows the scope as it is chosen, without a round trip.
    await visit(page, `${baseURL}/admin/api-keys/new`);
    check(await warningShown(page), "no warning for an empty allow list");
    const projectBox = page.locator(`input[name="project_id"][value="${projectID}"]`);
    await projectBox.check();
    check(!(await warningShown(page)), "warning with the project allowed");
    await page.check('input[name="scope_mode"][value="project_deny_list"]');
    check(await warningShown(page), "no warning when the only project is denied");
    await page.check('input[name="scope_mode"][value="all_projects"]');
    check(!(await warningShown(page)), "warning for all projects");
    await screenshot(page, outDir, "key_form");

    // Create, then reload the page that shows the secret: the form is posted again.
    await page.fill("#key-name", "Reloaded key");
    await submitAndWait(page, page.locator("#key-submit"), `${baseURL}/admin/api-keys`);
    const rawKey = (await page.locator("#raw-key").innerText()).trim();
    check(rawKey.length === 48, `no raw key revealed: "${rawKey}"`);
    const again = await page.reload({ waitUntil: "load" });
    check(again !== null && again.request().method() === "POST", "the reload did not post the form again");
    check(again.status() === 409, `the repeated post answered ${again.status()}, want 409`);
    check((await page.locator("h1").innerText()).includes("already created"), "no already-created page");
    check((await page.locator("#created-prefix").innerText()).trim() === `${rawKey.slice(0, 17)}…`, "wrong key named");
    check(!(await page.content()).includes(rawKey), "the secret shown again");
    await screenshot(page, outDir, "key_created_again");
    await Promise.all([page.waitForURL(/\/admin\/api-keys\/\d+$/), page.click("#created-key-link")]);
    check((await page.locator("#key-name").inputValue()) === "Reloaded key", "link does not lead to the key");
    check((await keysNamed(page, baseURL, "Reloaded key")) === 1, "the reload created a second key");

    // A second click while the server is slow posts nothing more: the page
    // shows the new secret (a second post would end on the already-created
    // page), and one key exists.
    await visit(page, `${baseURL}/admin/api-keys/new`);
    await page.fill("#key-name", "Double clicked key");
    await page.check('input[name="scope_mode"][value="all_projects"]');
    const slowPost = async (route) => {
      if (route.request().method() === "POST") await new Promise((resolve) => setTimeout(resolve, 600));
      await route.continue();
    };
    await page.route(`${baseURL}/admin/api-keys`, slowPost);
    await page.locator("#key-submit").scrollIntoViewIfNeeded();
    const button = await page.locator("#key-submit").boundingBox();
    const arrived = page.waitForURL(`${baseURL}/admin/api-keys`);
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    await page.waitForTimeout(150);
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    await arrived;
    await page.waitForLoadState("load");
    await page.unroute(`${baseURL}/admin/api-keys`, slowPost);
    check((await page.locator("#raw-key").count()) === 1, "the double click did not end on the revealed key");
    check((await keysNamed(page, baseURL, "Double clicked key")) === 1, "the double click created two keys");

    // A browser gets a page for an admin address that does not exist.
    const missing = await page.goto(`${baseURL}/admin/no-such-page`);
    check(missing.status() === 404, `missing admin page answered ${missing.status()}`);
    check((await page.locator("h1").innerText()) === "Page not found", "no not-found page");
    check((await page.locator('#error-page a[href="/admin"]').count()) === 1, "no way back");

    // Chromium reports the two refusals asked for above as console errors, and
    // navigating on at once (the double click, the reload) cancels the icon's load.
    const expected = [
      `status of 409 (Conflict) ${baseURL}/admin/api-keys`,
      `status of 404 (Not Found) ${baseURL}/admin/no-such-page`,
      "/static/favicon.svg",
    ];
    checkNoProblems(problems.filter((p) => !expected.some((e) => p.endsWith(e))), "key form");
  } finally {
    await context.close();
  }
}
