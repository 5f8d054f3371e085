// The HTTP service's waits in the real program against the stand-in, in this
// file's own network: kept connections whose line dies (every packet of them
// dropped while new connections pass, as after a Wi-Fi or VPN switch, a NAT
// that forgot them or a resume) cost no failure, with or without the system
// reporting a network change; and a file that the service takes 45 s to make
// is waited for on a line that is alive.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdtempSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { startStandin } from "../../tools/standin/server.mjs";
import { findWindows, saveDialogTitle, typeInSaveDialog } from "./helpers/desktop.mjs";
import { changeNetwork, dropConnections, openConnections, pageGets, restoreLine } from "./helpers/line.mjs";
import { serviceOrigin, standin, standinDir, standinFault, useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start, storedSession } from "./helpers/session.mjs";
import { click, openTab, toasts, waitForState } from "./helpers/page.mjs";
import { shown } from "./helpers/screens.mjs";
import { waitFor } from "./harness.mjs";

const port = Number(new URL(serviceOrigin).port);
const account = serviceOrigin + "/api/account";
// Hang guards only: generous enough for a loaded machine, never a bound the test asserts.
const guard = 150000;

/** What the codes tab shows: its cards and its failure, if any. */
const codesView = (app) =>
  app.exec(() => ({
    hash: location.hash,
    cards: document.querySelectorAll(".qd-qr-grid .qd-qcard:not(.qd-qcard-skel)").length,
    failure: document.querySelector(".qd-qr-list .qd-empty-title")?.textContent ?? null,
    toasts: [...document.querySelectorAll(".qd-toast")].map((t) => t.textContent),
  }));

test("kept connections whose line dies cost no failure", { timeout: 1200000 }, async (t) => {
  // Idle connections kept for 10 minutes: the ones the program holds must still be there to die.
  const running = await startStandin({ port, dir: standinDir, idleMs: 600000 });
  const answered = []; // the account paths the stand-in has answered, in order
  running.server.on("request", (req, res) => res.on("finish", () => answered.push(req.url.split("?")[0])));
  let app = null;
  t.after(async () => {
    await app?.end();
    await restoreLine();
    await running.close();
  });
  await standin("POST", "/__test/reset");
  app = await start(makeHome("deadline"));
  await app.switchTo("main", { timeout: 20000 });
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#overview" });
  await signIn(app);
  await shown(app, ".qd-page h1", "overview");
  const token = (await storedSession(app)).access;

  /** The line of every connection open to the service dies now; with `change`, the system reports a network change. */
  async function lineDies(change) {
    // a request just made (after an earlier drop, however it went), so the service holds a kept connection it would reuse
    await pageGets(app, account, token, 1, { guardMs: guard });
    const ports = await openConnections(port);
    assert.ok(ports.length > 0, "connections open to the service");
    await dropConnections(ports, port);
    if (change) await changeNetwork();
  }

  // Each case's rules go once it is over, so that no later connection can take a port they name.
  t.afterEach(() => restoreLine());
  for (const [label, change] of [
    ["", false],
    [" and the system reports a network change", true],
  ]) {
    await t.test(`the line dies${label}: the next three GETs are answered`, async () => {
      await lineDies(change);
      const gets = await pageGets(app, account, token, 3, { guardMs: guard });
      assert.deepEqual(gets.map((g) => g.status ?? g.error), [200, 200, 200], JSON.stringify(gets));
    });

    await t.test(`the line dies${label}: the codes tab opened then shows its cards, not the network error`, async () => {
      await openTab(app, "overview");
      await shown(app, ".qd-page h1", "overview");
      await lineDies(change);
      const before = answered.length;
      await openTab(app, "qrcodes");
      // the list's own request answered since, or a failure on screen
      const v = await waitForState(
        () => codesView(app),
        "the codes or a failure",
        (x) => x.failure !== null || x.toasts.length > 0 || (x.cards > 0 && answered.slice(before).includes("/api/account/qrcodes")),
        { timeout: guard, label: "last view" },
      );
      assert.deepEqual([v.failure, v.toasts, v.cards > 0], [null, [], true]);
    });
  }
});

test("a file that the service takes 45 s to make is waited for and saved", { timeout: 600000 }, async (t) => {
  const running = await useStandin(t);
  assert.ok(running, "a stand-in of this test's own (tools/isolated)");
  const app = await start(makeHome("deadline-file"));
  t.after(() => app.end());
  await app.switchTo("main", { timeout: 20000 });
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#stats" });
  await signIn(app);
  await shown(app, ".qd-stats .qd-table", "statistics");
  const token = (await storedSession(app)).access;
  const csv = await standin("GET", "/api/account/stats?site=site-studio&days=30&format=csv&kind=details", { token });
  assert.equal(csv.status, 200);
  const expected = csv.body;

  // How each export request of the program ends at the stand-in: the page shows nothing when one fails.
  const exports = [];
  running.server.on("request", (req, res) => {
    if (!req.url.includes("format=csv")) return;
    const entry = { ended: null };
    exports.push(entry);
    res.on("finish", () => (entry.ended ??= "answered"));
    res.on("close", () => (entry.ended ??= "given up by the program"));
  });
  // and the interface's error log, where a failed export goes
  const logged = () => app.stderr().split("\n").filter((l) => l.startsWith("[interface] "));
  const loggedBefore = logged().length;
  await standinFault({ kind: "slow", path: "/api/account/stats", method: "GET", ms: 45000 });
  await click(app, "button*=Export CSV");
  await click(app, "button=Details (hours, cities, systems…)");
  // the save dialog comes once the file is in, or the request is given up
  const outcome = await waitForState(
    async () => ({
      dialog: (await findWindows(`^${saveDialogTitle}$`)).length > 0,
      exports: exports.map((e) => e.ended),
      errors: logged().slice(loggedBefore),
      toasts: await toasts(app),
    }),
    "the save dialog or the request given up",
    (x) => x.dialog || x.toasts.length > 0 || x.errors.length > 0 || x.exports.includes("given up by the program"),
    { timeout: guard, label: "last seen" },
  );
  assert.deepEqual(outcome, { dialog: true, exports: ["answered"], errors: [], toasts: [] });
  const file = join(mkdtempSync(join(tmpdir(), "pelmora-slow-")), "pelmora-details-30d.csv");
  await typeInSaveDialog(file);
  await waitFor(() => existsSync(file) && readFileSync(file, "utf8") === expected, { message: "the whole file written", timeout: 20000 });
  assert.match(expected, /^slug,name,category,scans,unique\n/);
});
