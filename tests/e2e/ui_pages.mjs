// Every main page at a desktop and a phone size: full-page screenshots, WCAG
// contrast of every visible text, the skip link, tables that scroll sideways
// with a cue instead of cutting columns off, readable <time> elements, release
// notes that keep their line breaks, and an upload cancelled mid-way that
// leaves nothing behind on the server.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { check, checkNoProblems, openPage, screenshot, visit } from "./lib.mjs";

const viewports = [
  { name: "desktop", width: 1366, height: 900 },
  { name: "phone", width: 390, height: 844 },
];

// Runs in the page: every visible text node whose colour has less than 4.5:1
// against its effective background (the first opaque background up the
// ancestors, with translucent ones blended on top of it).
function lowContrastTexts() {
  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a: a === undefined ? 1 : a };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const lin = (v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const background = (el) => {
    const layers = [];
    for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
      const color = parse(getComputedStyle(node).backgroundColor);
      if (color && color.a > 0) {
        layers.push(color);
        if (color.a >= 1) break;
      }
    }
    const dark = matchMedia("(prefers-color-scheme: dark)").matches;
    let result = dark ? { r: 0, g: 0, b: 0, a: 1 } : { r: 255, g: 255, b: 255, a: 1 };
    for (let i = layers.length - 1; i >= 0; i--) result = over(layers[i], result);
    return result;
  };
  const describe = (el) => {
    let text = el.tagName.toLowerCase();
    if (el.id) text += `#${el.id}`;
    if (el.classList.length > 0) text += `.${[...el.classList].join(".")}`;
    const parent = el.parentElement;
    return parent && parent.tagName !== "BODY" ? `${describe(parent)} > ${text}` : text;
  };

  const failures = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const el = node.parentElement;
    // Disabled controls are exempt from the contrast rule (WCAG 1.4.3).
    if (!text || !el || el.closest("script, style, option, [hidden], :disabled")) continue;
    const seen = { opacityProperty: true, visibilityProperty: true, checkOpacity: true, checkVisibilityCSS: true };
    if (!el.checkVisibility(seen)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 1 && r.height > 1);
    if (rects.length === 0) continue;
    const box = el.getBoundingClientRect();
    if (box.width <= 1 || box.height <= 1) continue; // visually hidden
    const style = getComputedStyle(el);
    const bg = background(el);
    // Translucent ancestors fade the text towards what lies behind it.
    const color = parse(style.color);
    for (let node = el; node && node.nodeType === 1; node = node.parentElement) color.a *= Number(getComputedStyle(node).opacity);
    const fg = over(color, bg);
    const [light, darkest] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
    const ratio = (light + 0.05) / (darkest + 0.05);
    if (ratio < 4.5) {
      failures.push(`${describe(el)} "${text.slice(0, 40)}": ${ratio.toFixed(2)}:1 (${style.color} on rgb(${bg.r}, ${bg.g}, ${bg.b}))`);
    }
  }
  return failures;
}

// Runs in the page: tables wider than their frame must scroll inside it with
// the edge shadow and the caption showing, a table that fits must not say it
// scrolls, and the page itself must not scroll sideways.
async function tableOverflow() {
  // Two frames: the captions' resize observers report after the first layout.
  for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  const problems = [];
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth + 1) problems.push(`page scrolls sideways: ${root.scrollWidth} > ${root.clientWidth}`);
  for (const wrap of document.querySelectorAll("table")) {
    const frame = wrap.closest(".table-wrap");
    if (!frame) {
      problems.push(`table ${wrap.id} has no scroll frame`);
      continue;
    }
    const style = getComputedStyle(frame);
    const caption = frame.previousElementSibling;
    const captionShown = !!caption && caption.classList.contains("table-hint") && caption.checkVisibility();
    if (frame.scrollWidth > frame.clientWidth) {
      if (style.overflowX !== "auto" && style.overflowX !== "scroll") problems.push(`${wrap.id}: cut off, overflow-x ${style.overflowX}`);
      if (!style.backgroundImage.includes("gradient") || !style.backgroundAttachment.includes("local")) {
        problems.push(`${wrap.id}: scrolls without the edge shadow`);
      }
      if (!captionShown) problems.push(`${wrap.id}: scrolls without the "scroll sideways" caption`);
    } else if (captionShown) {
      problems.push(`${wrap.id}: fits but still says it scrolls`);
    }
  }
  return problems;
}

async function signIn(page, baseURL, admin) {
  await visit(page, `${baseURL}/admin/login`);
  await page.fill('input[name="email"]', admin.email);
  await page.fill('input[name="password"]', admin.password);
  await Promise.all([page.waitForURL(`${baseURL}/admin`), page.click('form[action="/admin/login"] button[type="submit"]')]);
}

// Files (not directories) anywhere below dir.
function filesBelow(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).filter((name) => fs.statSync(path.join(dir, name)).isFile());
}

async function waitFor(what, limitMs, probe) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const result = await probe();
    if (result.ok) return;
    if (Date.now() > deadline) throw new Error(`${what}: ${result.detail}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Seeds what the pages show: a tag, a project with a release whose notes
// span lines, and a second project that is still empty.
async function seed(page, baseURL, workDir) {
  await visit(page, `${baseURL}/admin/tags/new`);
  await page.fill("#tag-name", "Stable Channel");
  await Promise.all([page.waitForURL(/status=tag-created$/), page.click('#tag-form button[type="submit"]')]);
  const tagURL = page.url().split("?")[0];

  await visit(page, `${baseURL}/admin/projects/new`);
  await page.fill("#project-name", "Desktop App");
  await Promise.all([page.waitForURL(/status=project-created$/), page.click('#project-form button[type="submit"]')]);
  const projectURL = page.url().split("?")[0];
  await page.selectOption("#attach-tag", { label: "Stable Channel (stable-channel)" });
  await Promise.all([page.waitForURL(/status=tag-attached$/), page.click('#attach-tag-form button[type="submit"]')]);

  check(await page.locator("details#upload").evaluate((d) => d.open), "upload form folded on a project without releases");
  const small = path.join(workDir, "desktop-1.0.0.tar.gz");
  fs.writeFileSync(small, crypto.randomBytes(4096));
  await page.fill("#release-version", "1.0.0");
  await page.fill("#release-build", "2026.12.21-with-a-long-build-label");
  await page.fill("#release-notes", "First line\nSecond line\n\n- a list item");
  await page.setInputFiles("#release-artifact", small);
  await Promise.all([page.waitForURL(/status=release-uploaded$/), page.click("#upload-submit")]);

  await visit(page, `${baseURL}/admin/projects/new`);
  await page.fill("#project-name", "Empty Tool");
  await Promise.all([page.waitForURL(/status=project-created$/), page.click('#project-form button[type="submit"]')]);

  await visit(page, `${baseURL}/admin/api-keys/new`);
  await page.fill("#key-name", "Desktop updater");
  await Promise.all([page.waitForLoadState("load"), page.click('#api-key-form button[type="submit"]')]);
  return { tagURL, projectURL };
}

async function checkReleasePage(page, projectURL) {
  await visit(page, projectURL);
  // The releases come first, the upload form folds away below them once there is one.
  const order = await page.evaluate(() => {
    const releases = document.getElementById("releases-table");
    const upload = document.getElementById("upload");
    return { folded: !upload.open, after: !!(releases.compareDocumentPosition(upload) & Node.DOCUMENT_POSITION_FOLLOWING) };
  });
  check(order.after, "the upload form comes before the releases table");
  check(order.folded, "the upload form is open although the project has a release");
  await page.click("a[data-upload-open]");
  check(await page.locator("details#upload").evaluate((d) => d.open), "the Upload release link did not unfold the form");

  const notes = page.locator("#releases-table details.notes").first();
  await notes.locator("summary").click();
  const shown = await notes.locator("p").innerText();
  check(shown === "First line\nSecond line\n\n- a list item", `notes lost their line breaks: ${JSON.stringify(shown)}`);

  const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  const times = await page.locator("time").evaluateAll((all) => all.map((t) => [t.getAttribute("datetime"), t.textContent]));
  check(times.length >= 3, `project page shows ${times.length} <time> elements`);
  for (const [datetime, text] of times) {
    check(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(datetime || ""), `<time datetime="${datetime}"> is not a UTC timestamp`);
    const d = new Date(datetime);
    const pad = (n) => String(n).padStart(2, "0");
    const want = `${d.getUTCDate()} ${months[d.getUTCMonth()]} ${d.getUTCFullYear()}, ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())} UTC`;
    check(text === want, `<time datetime="${datetime}"> reads "${text}", want "${want}"`);
  }
}

// A 40 MB upload throttled so that Cancel lands half-way; the server must
// keep no release, artifact or spool file of it.
async function checkUploadCancel(context, page, baseURL, workDir, outDir) {
  await visit(page, `${baseURL}/admin/projects`);
  await Promise.all([page.waitForLoadState("load"), page.click('#projects-table a:text("Empty Tool")')]);
  const projectURL = page.url();
  const data = path.join(workDir, "data");
  const stored = () => [...filesBelow(path.join(data, "artifacts")), ...filesBelow(path.join(data, "tmp"))];
  const before = new Set(stored());
  const big = path.join(workDir, "empty-tool-2.0.0.bin");
  fs.writeFileSync(big, crypto.randomBytes(40 * 1024 * 1024));
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: 4 * 1024 * 1024,
  });
  try {
    await page.fill("#release-version", "2.0.0");
    await page.setInputFiles("#release-artifact", big);
    await page.click("#upload-submit");
    check(await page.locator("#upload-submit").isDisabled(), "the form stays enabled while uploading");
    await page.waitForFunction(() => Number(document.getElementById("upload-bar").value) >= 15, null, { timeout: 20000 });
    const detail = await page.locator("#upload-detail").innerText();
    check(/^\d+(\.\d)? MB of 40\.0 MB · \d+(\.\d)? [KM]B\/s · about \d+ s left$/.test(detail), `upload detail reads "${detail}"`);
    const percent = Number(await page.locator("#upload-bar").getAttribute("value"));
    check(percent < 90, `the upload was nearly done (${percent} %) before it could be cancelled`);
    await page.locator("#upload").screenshot({ path: path.join(outDir, "upload-in-progress.png") });
    await page.click("#upload-cancel");
  } finally {
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  }
  check((await page.locator("#upload-failure").innerText()) === "Upload cancelled.", "no cancel notice");
  check(await page.locator("#upload-submit").isEnabled(), "the form stays disabled after the cancel");
  check(await page.locator("#upload-cancel").isHidden(), "Cancel still offered after the cancel");
  check((await page.locator("#upload-form").getAttribute("data-upload-state")) === "cancelled", "upload state not cancelled");

  await waitFor("the cancelled upload left files on the server", 10000, async () => {
    const left = stored().filter((name) => !before.has(name));
    return { ok: left.length === 0, detail: left.join(", ") };
  });
  await visit(page, projectURL);
  check((await page.locator("#releases-table").innerText()).includes("No releases yet"), "the cancelled upload left a release");
}

export default async function uiPages({ browser, baseURL, outDir, workDir, admin }) {
  const { context, page, problems } = await openPage(browser);
  try {
    await signIn(page, baseURL, admin);
    const { tagURL, projectURL } = await seed(page, baseURL, workDir);
    await checkReleasePage(page, projectURL);
    await checkUploadCancel(context, page, baseURL, workDir, outDir);

    const pages = [
      ["home", `${baseURL}/`],
      ["dashboard", `${baseURL}/admin`],
      ["projects", `${baseURL}/admin/projects`],
      ["project", projectURL],
      ["project_form", `${baseURL}/admin/projects/new`],
      ["tags", `${baseURL}/admin/tags`],
      ["tag_form", tagURL],
      ["api_keys", `${baseURL}/admin/api-keys`],
      ["api_key_form", `${baseURL}/admin/api-keys/new`],
      ["audit", `${baseURL}/admin/audit`],
      ["users", `${baseURL}/admin/users`],
      ["account", `${baseURL}/admin/account`],
    ];
    const failures = [];
    const visitAll = async (list, scheme) => {
      await page.emulateMedia({ colorScheme: scheme });
      for (const viewport of viewports) {
        await page.setViewportSize({ width: viewport.width, height: viewport.height });
        for (const [name, url] of list) {
          await visit(page, url);
          await page.mouse.move(0, 0); // no row hover left over from a click
          const where = `${name} at ${viewport.width}x${viewport.height}, ${scheme}`;
          for (const f of await page.evaluate(lowContrastTexts)) failures.push(`${where}: ${f}`);
          for (const f of await page.evaluate(tableOverflow)) failures.push(`${where}: ${f}`);
          await screenshot(page, outDir, `${name}-${viewport.name}${scheme === "dark" ? "-dark" : ""}`);
          if (name === "project") {
            const frame = page.locator(".table-wrap").first();
            await frame.screenshot({ path: path.join(outDir, `releases-frame-${viewport.name}${scheme === "dark" ? "-dark" : ""}.png`) });
          }
        }
      }
    };
    await visitAll(pages, "light");
    await visitAll(pages, "dark");

    // The skip link is the first stop of the keyboard, shows when focused and
    // moves focus to the main content.
    await page.emulateMedia({ colorScheme: "light" });
    for (const [name, url] of pages) {
      await visit(page, url);
      await page.keyboard.press("Tab");
      const skip = await page.evaluate(() => {
        const el = document.activeElement;
        const box = el.getBoundingClientRect();
        return { cls: el.className, href: el.getAttribute("href"), visible: box.top >= 0 && box.bottom <= innerHeight };
      });
      check(skip.cls === "skip-link" && skip.href === "#content", `${name}: first Tab stop is ${JSON.stringify(skip)}`);
      check(skip.visible, `${name}: the focused skip link is off screen`);
      await page.keyboard.press("Enter");
      check((await page.evaluate(() => document.activeElement.id)) === "content", `${name}: skip link does not reach the main content`);
    }

    // The sign-in page, signed out.
    await page.context().clearCookies();
    for (const viewport of viewports) {
      await page.setViewportSize({ width: viewport.width, height: viewport.height });
      for (const scheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme: scheme });
        await visit(page, `${baseURL}/admin/login`);
        for (const f of await page.evaluate(lowContrastTexts)) failures.push(`login at ${viewport.width}, ${scheme}: ${f}`);
        await screenshot(page, outDir, `login-${viewport.name}${scheme === "dark" ? "-dark" : ""}`);
      }
    }
    check(failures.length === 0, `pages fall short:\n  ${failures.join("\n  ")}`);
    // Meant failures: the cancelled upload, and icon fetches that the quick
    // page changes above cut short.
    const meant = (p) => p.startsWith("request failed: ") && (p.endsWith("/releases") || p.endsWith("/favicon.svg"));
    checkNoProblems(problems.filter((p) => !meant(p)), "ui pages");
  } finally {
    await context.close();
  }
}
