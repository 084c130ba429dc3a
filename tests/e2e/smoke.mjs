// The public home page loads with its stylesheet and scripts and no
// content-security-policy complaints; the admin sign-in path answers.
import { check, checkNoProblems, openPage, screenshot, visit } from "./lib.mjs";

export default async function smoke({ browser, baseURL, outDir }) {
  const { context, page, problems } = await openPage(browser);
  try {
    const res = await visit(page, `${baseURL}/`);
    check((res.headers()["content-security-policy"] || "").includes("script-src 'self'"), "home page lacks its CSP");
    check((await page.title()) === "Client Update API Ready", `home title is ${await page.title()}`);
    check(await page.locator("h1").isVisible(), "home page has no visible heading");
    const styled = await page.evaluate(() => getComputedStyle(document.querySelector(".site-header")).borderBottomStyle);
    check(styled === "solid", "the stylesheet did not apply");
    await screenshot(page, outDir, "home");
    checkNoProblems(problems, "home page");

    const login = await page.goto(`${baseURL}/admin/login`, { waitUntil: "load" });
    check(login !== null && login.status() > 0, "no HTTP answer for /admin/login");
    if (login.status() === 200) {
      check((await page.locator('form[action="/admin/login"]').count()) === 1, "sign-in page has no sign-in form");
      await screenshot(page, outDir, "login");
      checkNoProblems(problems, "sign-in page");
    } else {
      console.log(`e2e: /admin/login answered ${login.status()}; no sign-in page yet`);
    }
  } finally {
    await context.close();
  }
}
