// Download statistics in a browser: a scripted set of downloads through the
// client API (two whole files, a range from 0, a range from 100, a HEAD,
// which the route refuses, and a 304), then the project page's chart and table and the dashboard's top
// projects show the three that count. Screenshots at desktop and phone sizes.
import { check, checkNoProblems, openPage, screenshot, visit } from "./lib.mjs";
import { createKey, signIn } from "./keys.mjs";

const sizes = [
  { name: "desktop", width: 1366, height: 900 },
  { name: "phone", width: 390, height: 844 },
];

export default async function downloadsChart({ browser, baseURL, outDir, admin }) {
  const jar = await signIn(baseURL, admin);
  const key = await createKey(baseURL, jar, {
    name: "chart client",
    can_download: "1",
    can_upload: "1",
    can_manage_projects: "1",
    scope_mode: "all_projects",
  });
  const api = (target, init = {}) =>
    fetch(baseURL + target, { ...init, headers: { ...(init.headers || {}), Authorization: `Bearer ${key}` } });

  const put = await api("/api/v1/projects/chart-app", {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: "Chart App" }),
  });
  check(put.status === 201, `project created: ${put.status}`);
  const projectID = (await put.json()).id;
  const form = new FormData();
  form.append("version", "1.0.0");
  form.append("artifact", new Blob([Buffer.alloc(1000, 7)]), "chart-app.bin");
  const published = await api("/api/v1/projects/chart-app/releases", { method: "POST", body: form });
  check(published.status === 201, `release published: ${published.status}`);
  const releaseID = (await published.json()).release.id;

  const download = `/api/v1/releases/${releaseID}/download`;
  const script = [
    [{}, 200],
    [{}, 200],
    [{ headers: { Range: "bytes=0-99" } }, 206],
    [{ headers: { Range: "bytes=100-" } }, 206],
    [{ method: "HEAD" }, 405],
    [{ headers: { "If-Modified-Since": "Fri, 01 Jan 2100 00:00:00 GMT" } }, 304],
  ];
  for (const [init, status] of script) {
    const res = await api(download, init);
    await res.arrayBuffer();
    check(res.status === status, `${JSON.stringify(init)} answered ${res.status}, want ${status}`);
  }
  // Counts are written within the flush interval (2 s by default).
  let stats = null;
  for (let i = 0; i < 50; i++) {
    stats = await (await api("/api/v1/projects/chart-app/stats?days=30")).json();
    if (stats.total.downloads >= 3) break;
    await new Promise((done) => setTimeout(done, 200));
  }
  check(stats.total.downloads === 3, `counted ${JSON.stringify(stats.total)}, want 3 downloads`);
  check(stats.total.bytes === 3000, `sent ${stats.total.bytes} bytes, want 1000 + 1000 + 100 + 900`);
  check(stats.daily.length === 30, `${stats.daily.length} days`);

  const { context, page, problems } = await openPage(browser);
  try {
    await page.goto(`${baseURL}/admin/login`);
    await page.fill('input[name="email"]', admin.email);
    await page.fill('input[name="password"]', admin.password);
    await Promise.all([page.waitForURL(/\/admin$/), page.click('button[type="submit"]')]);

    await visit(page, `${baseURL}/admin/projects/${projectID}`);
    const chart = page.locator("#downloads-chart");
    check((await chart.count()) === 1, "the project page has the chart");
    check((await chart.getAttribute("role")) === "img", "the chart is an image to assistive technology");
    const label = await chart.getAttribute("aria-label");
    check(label.includes("3 downloads in total"), `chart label: ${label}`);
    const bars = chart.locator("rect.downloads__bar");
    check((await bars.count()) === 30, `${await bars.count()} bars, want 30`);
    const today = stats.to;
    const bar = chart.locator(`rect[data-date="${today}"]`);
    check((await bar.getAttribute("data-downloads")) === "3", "today's bar counts 3");
    check(Number(await bar.getAttribute("height")) > 0, "today's bar has a height");
    const title = await bar.locator("title").textContent();
    check(title === `${today}: 3 downloads`, `bar title: ${title}`);
    const row = page.locator("#downloads-table tr", { hasText: today });
    // Inside a closed <details>: the text is there for screen readers, not laid out.
    check((await row.textContent()).includes("3"), "the table holds the same count");
    const total = await page.locator(`[data-release-downloads="${releaseID}"]`).innerText();
    check(total.trim() === "3 downloads", `release row: ${total}`);
    for (const size of sizes) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await screenshot(page, outDir, `downloads-project-${size.name}`);
    }

    await page.setViewportSize({ width: 1366, height: 900 });
    await visit(page, `${baseURL}/admin`);
    const top = page.locator("#top-projects-table tbody tr", { hasText: "Chart App" });
    check((await top.count()) === 1, "the dashboard lists the project among the top ones");
    const cells = await top.locator("td").allInnerTexts();
    check(cells[1] === "3", `dashboard downloads: ${cells.join(" | ")}`);
    check((await top.locator(`a[href="/admin/projects/${projectID}"]`).count()) === 1, "the name links to the project");
    for (const size of sizes) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await screenshot(page, outDir, `downloads-dashboard-${size.name}`);
    }
    checkNoProblems(problems, "downloads chart");
  } finally {
    await context.close();
  }
}
