// Helpers shared by the browser flows.
import path from "node:path";

// Throws with message unless ok.
export function check(ok, message) {
  if (!ok) throw new Error(message);
}

// The browser fetches the tab's icon on its own and drops that fetch when the
// page moves on or closes first: no fault of the page. A missing icon still
// shows, as a 404 answer rather than a failed request.
function droppedIconFetch(req) {
  return req.url().endsWith("/static/favicon.svg") && req.failure()?.errorText === "net::ERR_ABORTED";
}

// A new page that records console errors and uncaught exceptions (a content
// security policy violation shows up as a console error).
export async function openPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (msg) => {
    if (msg.type() !== "error") return;
    const where = (msg.location() && msg.location().url) || "";
    if (!where.endsWith("/favicon.ico")) problems.push(`console: ${msg.text()} ${where}`.trim());
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("requestfailed", (req) => {
    if (req.url().endsWith("/favicon.ico") || droppedIconFetch(req)) return;
    problems.push(`request failed: ${req.url()}`);
  });
  return { context, page, problems };
}

// Fails when the page logged errors so far.
export function checkNoProblems(problems, where) {
  check(problems.length === 0, `${where}: the browser reported:\n  ${problems.join("\n  ")}`);
}

export async function screenshot(page, outDir, name) {
  await page.screenshot({ path: path.join(outDir, `${name}.png`), fullPage: true });
}

// Loads url and checks the answer's status.
export async function visit(page, url, status = 200) {
  const res = await page.goto(url, { waitUntil: "load" });
  check(res !== null, `no answer for ${url}`);
  check(res.status() === status, `${url} answered ${res.status()}, want ${status}`);
  return res;
}

// The text of the page's flash message, "" when it shows none.
async function flashText(page) {
  const flash = page.locator(".flash");
  return (await flash.count()) > 0 ? (await flash.first().innerText()).trim() : "";
}

export async function expectFlash(page, want) {
  const text = await flashText(page);
  check(text.includes(want), `flash is "${text}", want "${want}" at ${page.url()}`);
}

// Clicks button (which submits its form) and waits for the next page.
export async function submitAndWait(page, button, urlPattern) {
  await Promise.all([page.waitForURL(urlPattern), button.click()]);
}
