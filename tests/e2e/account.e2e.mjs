// The sites, members and connected tools pages in the real program against the
// stand-in service: signed in through the fake system browser, then driven
// through the real webview.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, repoRoot, waitFor } from "./harness.mjs";
import { startStandin } from "../../tools/standin/server.mjs";

const PORT = 47615;
const STANDIN_DIR = "/tmp/pelmora-standin";
// the seeded account's sites, as the shell names them (the hosted one takes the shell's own name)
const seededSites = [
  "Studio Martin",
  "My QR codes (Pelmora)",
  "Agence Lumen",
  "Bistro du Port",
  "Nouveau site",
  "portfolio-camille",
  "Atelier Nord",
  "Old shop",
];

function standin(method, path, body) {
  const ca = readFileSync(join(STANDIN_DIR, "cert.pem"));
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = https.request(
      { host: "127.0.0.1", port: PORT, method, path, ca, agent: false, headers: data ? { "Content-Type": "application/json" } : {} },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on("error", reject);
    req.end(data);
  });
}

function start(home) {
  return launch({
    dataHome: home,
    env: {
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      PELMORA_FAKE_BROWSER_LOG: join(home, "fake-browser.log"),
    },
  });
}

/** Presses the button of that text, inside the element of the class when given. */
async function clickButton(app, label, inClass = null) {
  const scope = inClass ? `//*[contains(concat(" ", @class, " "), " ${inClass} ")]` : "";
  const b = await app.browser.$(`${scope}//button[normalize-space()="${label}"]`);
  await b.waitForClickable({ timeout: 10000 });
  await b.click();
}

/** Goes to a tab the way a link to "#" + tab does. */
async function openTab(app, tab) {
  await app.exec((t) => {
    location.hash = "#" + t;
  }, tab);
}

test("sites, members and connected tools", async (t) => {
  let running;
  try {
    running = await startStandin({ port: PORT, dir: STANDIN_DIR });
  } catch (e) {
    if (e.code !== "EADDRINUSE") throw e;
    running = null; // one is already up, not ours to stop
  }
  t.after(() => running?.close());
  await standin("POST", "/__test/reset");

  const home = mkdtempSync(join(tmpdir(), "pelmora-e2e-account-"));
  execFileSync(join(repoRoot, "tools/standin/install-fake-browser.sh"), [home]);

  // Start signed out and in English, whatever the desktop holds.
  let app = await start(home);
  try {
    await app.switchTo("main");
    await app.invoke("session_clear", {});
    await app.exec(() => localStorage.setItem("pel-lang", "en"));
  } finally {
    await app.end();
  }
  app = await start(home);
  t.after(() => app.end());
  await app.switchTo("main");
  await clickButton(app, "Sign in");
  await waitFor(() => app.exec(() => !!document.querySelector(".qd-shell")), { timeout: 30000, message: "dashboard shown" });

  await t.test("the sites page lists the seeded sites", async () => {
    await openTab(app, "sites");
    const titles = await waitFor(
      async () => {
        const list = await app.exec(() => [...document.querySelectorAll(".qd-site-grid .qd-site h3")].map((h) => h.textContent));
        return list.length === seededSites.length ? list : null;
      },
      { timeout: 15000, message: "site cards" },
    );
    assert.deepEqual(titles, seededSites);
    // a connected card loads its detail; the disconnected one shows no domain
    const domains = await waitFor(
      async () => {
        const d = await app.exec(() =>
          Object.fromEntries(
            [...document.querySelectorAll(".qd-site")].map((c) => [c.querySelector("h3").textContent, c.querySelector(".qd-site-meta dd").textContent]),
          ),
        );
        return d["Studio Martin"] === "studio-martin.com" ? d : null;
      },
      { timeout: 15000, message: "site details" },
    );
    assert.equal(domains["Old shop"], "—");
    assert.equal(domains["Agence Lumen"], "agence-lumen.fr");
  });

  await t.test("a member is invited and removed", async () => {
    const card = '//section[contains(@class,"qd-site")][.//h3[text()="Studio Martin"]]';
    const members = await app.browser.$(`${card}//button[normalize-space()="Members"]`);
    await members.waitForClickable({ timeout: 10000 });
    await members.click();
    const input = await app.browser.$('.qd-modal input[type="email"]');
    await input.waitForDisplayed({ timeout: 10000 });
    await input.setValue("  robin@example.com ");
    await clickButton(app, "Invite", "qd-modal");
    const rowOf = (email) => `//li[contains(@class,"qd-member")][.//div[contains(@class,"qd-member-name")][starts-with(normalize-space(),"${email}")]]`;
    const row = await app.browser.$(rowOf("robin@example.com"));
    await row.waitForExist({ timeout: 10000 });
    assert.equal(await input.getValue(), "");
    const toast = await app.exec(() => [...document.querySelectorAll(".qd-toast")].map((x) => x.textContent));
    assert.ok(toast.includes("robin@example.com was added. An email invites them to sign in."), JSON.stringify(toast));

    const remove = await app.browser.$(`${rowOf("robin@example.com")}//button[@title="Remove from the team"]`);
    await remove.click();
    await waitFor(async () => !(await app.browser.$(rowOf("robin@example.com")).isExisting()), {
      timeout: 10000,
      message: "member removed",
    });
    // the others stay
    assert.ok(await app.browser.$(rowOf("alex@example.com")).isExisting());
    await app.browser.keys("Escape");
    await waitFor(async () => !(await app.exec(() => !!document.querySelector(".qd-modal"))), { message: "dialog closed" });
  });

  await t.test("a connection is disconnected", async () => {
    await openTab(app, "integrations");
    const figma = '//section[contains(@class,"qd-int-card")][.//strong[text()="Pelmora for Figma"]]';
    const count = await app.browser.$(`${figma}//*[text()="Connected · 1 device"]`);
    await count.waitForExist({ timeout: 15000 });
    // this program's own connection is marked
    const thisApp = await app.exec(() => document.querySelector(".qd-int-this")?.textContent ?? null);
    assert.equal(thisApp, "this app");
    await (await app.browser.$(`${figma}//button[text()="Disconnect"]`)).click();
    const dialog = await app.browser.$('//div[@role="dialog"][.//h2[text()="Disconnect Pelmora for Figma?"]]');
    await dialog.waitForExist({ timeout: 10000 });
    await clickButton(app, "Disconnect", "qd-modal-foot");
    await app.browser.$(`${figma}//*[text()="Not connected"]`).waitForExist({ timeout: 10000 });
    assert.equal(await app.exec(() => !!document.querySelector(".qd-modal")), false);
    // still signed in: only the other tool lost its access
    assert.equal(await app.exec(() => !!document.querySelector(".qd-shell")), true);
  });

  await t.test("signing out everywhere ends every session and returns to the sign-in screen", async () => {
    await openTab(app, "profile");
    await clickButton(app, "Sign out everywhere");
    await app.browser.$('//button[normalize-space()="Sign in"]').waitForExist({ timeout: 20000 });
    const state = JSON.parse((await standin("GET", "/__test/state")).text);
    assert.equal(state.activeSessions, 0);
    assert.equal((await app.invoke("session_get", {})).value, null, "the stored session is gone");
  });
});
