// The sites, members and connected tools pages in the real program against the
// stand-in service: signed in through the fake system browser, then driven
// through the real webview.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { standinCounters, standinState, useStandin } from "./helpers/standin.mjs";
import { makeHome, signIn, start, startSignedOut } from "./helpers/session.mjs";
import { click, openTab, toasts, waitForState } from "./helpers/page.mjs";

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

/** Presses the button of that text, inside the element of the class when given. */
async function clickButton(app, label, inClass = null) {
  const scope = inClass ? `//*[contains(concat(" ", @class, " "), " ${inClass} ")]` : "";
  await click(app, `${scope}//button[normalize-space()="${label}"]`);
}

test("sites, members and connected tools", async (t) => {
  await useStandin(t);

  const home = makeHome("account");
  // Start signed out and in English, whatever the desktop holds.
  await startSignedOut(home);
  const app = await start(home);
  t.after(() => app.end());
  await app.switchTo("main");
  await signIn(app, { message: "dashboard shown" });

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
        // each connected card loads its own detail: wait for both
        return d["Studio Martin"] === "studio-martin.com" && d["Agence Lumen"] === "agence-lumen.fr" ? d : null;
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
    const toast = await toasts(app);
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

  await t.test('a site whose access expired reads "Access removed" on the sites page, the connected tools page and in the switcher', async () => {
    const expiredCard = () =>
      app.exec(() => {
        const card = [...document.querySelectorAll(".qd-site")].find((c) => c.querySelector("h3").textContent === "Atelier Nord");
        return card ? [card.querySelector(".qd-status").textContent, card.querySelector(".qd-form-error")?.textContent ?? null] : null;
      });
    // the sites page asked for the site's detail, as it does for every connected site
    await waitForState(expiredCard, "the expired site's card", (c) => c?.[1] !== null, { timeout: 15000 });
    assert.deepEqual(await expiredCard(), ["Access removed", "Access to this site expired. Connect it again from the extension."]);
    const before = (await standinCounters()).accountRequests;

    await openTab(app, "integrations");
    const rows = await waitForState(
      () => app.exec(() => Object.fromEntries([...document.querySelectorAll(".qd-int-row")].map((r) => [r.querySelector("strong").textContent, r.querySelector(".qd-status").textContent]))),
      "Webflow rows",
      (r) => Object.keys(r).length > 0,
    );
    assert.deepEqual([rows["Atelier Nord"], rows["Studio Martin"], rows["Old shop"]], ["Access removed", "Connected", "Access removed"]);

    await click(app, ".qd-ws-btn");
    const options = await waitForState(
      () => app.exec(() => Object.fromEntries([...document.querySelectorAll(".qd-ws-pop [role=option]")].map((o) => [o.querySelector(".qd-space-name").textContent, o.querySelector(".qd-space-off")?.textContent ?? null]))),
      "switcher options",
      (o) => Object.keys(o).length > 0,
    );
    assert.deepEqual([options["Atelier Nord"], options["Studio Martin"]], ["Access removed", null]);
    await app.browser.keys("Escape");
    // told from what the sites page learnt: the connections are all that was asked for
    await app.browser.$(".qd-int-grid").waitForExist({ timeout: 15000 });
    assert.equal((await standinCounters()).accountRequests - before, 1);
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
    const state = await standinState();
    assert.equal(state.activeSessions, 0);
    assert.equal((await app.invoke("session_get", {})).value, null, "the stored session is gone");
  });
});
