// Operator accounts in a browser: the admin adds a user who signs in from a
// second browser, deactivates them (that browser is sent to sign in on its
// next page), reactivates them, resets their password, and changes their own.
import { check, checkNoProblems, expectFlash, openPage, screenshot, submitAndWait, visit } from "./lib.mjs";

// Signs in and waits for the page the sign-in form continues to.
async function signIn(page, baseURL, email, password, next = "/admin") {
  await visit(page, `${baseURL}/admin/login?next=${encodeURIComponent(next)}`);
  await page.fill('input[name="email"]', email);
  await page.fill('input[name="password"]', password);
  await submitAndWait(page, page.locator('form[action="/admin/login"] button[type="submit"]'), `${baseURL}${next}`);
}

// A refused form answers with an error status, which the browser reports as
// a console error: takes that one report off problems, failing without it.
function expectRefused(problems, status, url) {
  const at = problems.findIndex((p) => p.includes(`status of ${status} `) && p.endsWith(url));
  check(at >= 0, `no ${status} answer from ${url}; reports: ${problems.join("; ")}`);
  problems.splice(at, 1);
}

// The row of the user table for email.
function userRow(page, email) {
  return page.locator(`#users-table tr[data-email="${email}"]`);
}

// Opens the row's confirm step and submits it.
async function confirmInRow(page, email, which, urlPattern) {
  const details = userRow(page, email).locator(`details[data-confirm="${which}"]`);
  await details.locator("summary").click();
  await submitAndWait(page, details.locator('button[type="submit"]'), urlPattern);
}

async function shots(page, outDir, name) {
  for (const [width, height] of [[1366, 900], [390, 844]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, outDir, `${name}-${width}x${height}`);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

export default async function accountsFlow({ browser, baseURL, outDir, admin }) {
  const adminTab = await openPage(browser);
  const userTab = await openPage(browser);
  const page = adminTab.page;
  const other = userTab.page;
  const user = { email: "second-operator@example.com", password: "first-password-123" };
  try {
    await signIn(page, baseURL, admin.email, admin.password);
    check((await page.locator('.site-nav a[href="/admin/users"]').count()) === 1, "no Users link for an admin");
    await page.click('.site-nav a[href="/admin/users"]');
    await page.waitForURL(`${baseURL}/admin/users`);
    check((await page.locator('.site-header[data-section="users"]').count()) === 1, "users section not marked");

    // A short password is refused and nothing is stored.
    await page.fill("#user-email", user.email);
    await page.selectOption("#user-role", "admin");
    await page.fill("#user-password", "short");
    await page.$eval("#user-password", (input) => input.removeAttribute("minlength"));
    await submitAndWait(page, page.locator('#user-form button[type="submit"]'), `${baseURL}/admin/users`);
    check((await page.locator("#user-form .flash--error").innerText()).includes("at least 12 characters"), "short password not refused");
    expectRefused(adminTab.problems, 400, `${baseURL}/admin/users`);
    check((await userRow(page, user.email).count()) === 0, "refused user was stored");
    check((await page.inputValue("#user-email")) === user.email, "email not kept");

    await page.fill("#user-password", user.password);
    await submitAndWait(page, page.locator('#user-form button[type="submit"]'), /\/admin\/users\?status=user-created$/);
    await expectFlash(page, "User created.");
    check((await userRow(page, user.email).innerText()).includes("Active"), "new user not active");

    // The new user signs in from a second browser.
    await signIn(other, baseURL, user.email, user.password);
    await visit(other, `${baseURL}/admin/projects`);

    // Deactivated: the second browser is sent to sign in on its next page.
    await confirmInRow(page, user.email, "state", /status=user-deactivated$/);
    await expectFlash(page, "User deactivated.");
    check((await userRow(page, user.email).innerText()).includes("Deactivated"), "row not marked deactivated");
    await other.goto(`${baseURL}/admin/projects`);
    check(new URL(other.url()).pathname === "/admin/login", `deactivated user not sent to sign in: ${other.url()}`);
    await other.fill('input[name="email"]', user.email);
    await other.fill('input[name="password"]', user.password);
    await other.click('form[action="/admin/login"] button[type="submit"]');
    await other.waitForLoadState("load");
    check((await other.locator(".flash--error, [role=alert]").first().innerText()).includes("Invalid email or password"), "deactivated user signed in");
    expectRefused(userTab.problems, 401, `${baseURL}/admin/login`);

    // Reactivated, then a new password from the admin; the old one stops working.
    await confirmInRow(page, user.email, "state", /status=user-reactivated$/);
    await expectFlash(page, "User reactivated.");
    await signIn(other, baseURL, user.email, user.password);
    const reset = userRow(page, user.email).locator('details[data-confirm="password"]');
    await reset.locator("summary").click();
    await reset.locator('input[name="password"]').fill("reset-by-the-admin-1");
    await submitAndWait(page, reset.locator('button[type="submit"]'), /status=password-reset$/);
    await expectFlash(page, "Password reset.");
    await other.goto(`${baseURL}/admin/projects`);
    check(new URL(other.url()).pathname === "/admin/login", "reset did not end the user's session");
    await signIn(other, baseURL, user.email, "reset-by-the-admin-1");
    await shots(page, outDir, "users");

    // The admin changes their own password: the other browser (signed in as
    // the admin too) is signed out, this one stays.
    await userTab.context.clearCookies();
    await signIn(other, baseURL, admin.email, admin.password);
    await page.click('.site-nav a[href="/admin/account"]');
    await page.waitForURL(`${baseURL}/admin/account`);
    await page.fill("#current-password", "not-the-password");
    await page.fill("#new-password", "the-admins-new-password");
    await page.fill("#confirm-password", "the-admins-new-password");
    await submitAndWait(page, page.locator('#password-form button[type="submit"]'), `${baseURL}/admin/account`);
    check((await page.locator("#password-form .flash--error").innerText()).includes("current password is not correct"), "wrong current password not refused");
    expectRefused(adminTab.problems, 400, `${baseURL}/admin/account`);
    await page.fill("#current-password", admin.password);
    await page.fill("#new-password", "the-admins-new-password");
    await page.fill("#confirm-password", "the-admins-new-password");
    await submitAndWait(page, page.locator('#password-form button[type="submit"]'), /status=password-changed$/);
    await expectFlash(page, "Password changed.");
    await shots(page, outDir, "account");
    await visit(page, `${baseURL}/admin/users`);
    await other.goto(`${baseURL}/admin/users`);
    check(new URL(other.url()).pathname === "/admin/login", "the admin's other session survived the change");
    await signIn(other, baseURL, admin.email, "the-admins-new-password", "/admin/users");

    // This flow navigates right after each answer, which may cut the browser's
    // own icon fetch short; that is no fault of the pages.
    for (const tab of [adminTab, userTab]) {
      tab.problems = tab.problems.filter((p) => !/^request failed: \S+\/static\/favicon\.svg$/.test(p));
    }
    checkNoProblems(adminTab.problems, "accounts (admin)");
    checkNoProblems(userTab.problems, "accounts (second browser)");
  } finally {
    await adminTab.context.close();
    await userTab.context.close();
  }
}
