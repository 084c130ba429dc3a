// Admin-page helpers of the tests of this folder that need API keys: signing
// in and creating a key through the real forms.
import assert from "node:assert/strict";

// Cookies of the admin session, carried by hand.
export class Jar {
  cookies = new Map();
  take(res) {
    for (const line of res.headers.getSetCookie()) {
      const [pair] = line.split(";");
      const at = pair.indexOf("=");
      this.cookies.set(pair.slice(0, at), pair.slice(at + 1));
    }
  }
  header() {
    return [...this.cookies].map(([k, v]) => `${k}=${v}`).join("; ");
  }
}

function csrfOf(html) {
  const m = html.match(/name="csrf_token" value="([^"]+)"/);
  assert.ok(m, "a form carries a csrf token");
  return m[1];
}

// Signs in and creates a key with the form fields given; returns the raw key.
export async function createKey(baseURL, jar, fields) {
  const send = async (target, init = {}) => {
    const res = await fetch(baseURL + target, {
      ...init,
      redirect: "manual",
      headers: { ...(init.headers || {}), Cookie: jar.header() },
    });
    jar.take(res);
    return res;
  };
  const form = await send("/admin/api-keys/new");
  assert.equal(form.status, 200, "the new key form opens");
  const body = new URLSearchParams({ csrf_token: csrfOf(await form.text()), ...fields });
  let res = await send("/admin/api-keys", {
    method: "POST",
    body: body.toString(),
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
  });
  if (res.status === 303 || res.status === 302) res = await send(res.headers.get("location"));
  const page = await res.text();
  const m = page.match(/id="raw-key">([^<]+)</);
  assert.ok(m, `the created key is revealed (status ${res.status})`);
  return m[1];
}

export async function signIn(baseURL, admin) {
  const jar = new Jar();
  const form = await fetch(`${baseURL}/admin/login`);
  jar.take(form);
  const body = new URLSearchParams({ csrf_token: csrfOf(await form.text()), email: admin.email, password: admin.password });
  const res = await fetch(`${baseURL}/admin/login`, {
    method: "POST",
    body: body.toString(),
    redirect: "manual",
    headers: { "Content-Type": "application/x-www-form-urlencoded", Cookie: jar.header() },
  });
  assert.equal(res.status, 303, "the admin signs in");
  jar.take(res);
  return jar;
}
