// A page's request leaves when the page makes it, not when it asks for the
// answer: the page's fetch_send calls are held back on their way to the host,
// and the service must see the request meanwhile.
//
// The page's requests belong to its document: a reload (as after a language
// change, a sign-out or a page crash) ends every request the old document
// made and did not read to the end, large bodies held back half-way included.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sleep } from "./harness.mjs";
import { waitFor } from "./harness.mjs";
import { serviceOrigin, standinCounters, useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start } from "./helpers/session.mjs";
import { openTab, reloadPage } from "./helpers/page.mjs";

// Three times what the host buffers for a page that does not read.
const large = `${serviceOrigin}/__test/large?bytes=${12 * 1024 * 1024}`;
const fetchArgs = (url) => ({ method: "GET", url, headers: [], body: null, start: true });

test("a reload ends the requests the old document left unread", { timeout: 120000 }, async (t) => {
  await useStandin(t);
  const app = await start(makeHome("requests"));
  t.after(() => app.end());
  await app.switchTo("main", { timeout: 20000 });

  // One started and never taken, one taken and read a little: both held back by the host.
  const untaken = await app.invoke("plugin:http|fetch", fetchArgs(large));
  const taken = await app.invoke("plugin:http|fetch", fetchArgs(large));
  assert.ok(untaken.ok && taken.ok, JSON.stringify([untaken, taken]));
  const sent = await app.invoke("plugin:http|fetch_send", { rid: taken.value });
  assert.equal(sent.ok && sent.value.status, 200, JSON.stringify(sent));
  const piece = await app.invoke("plugin:http|fetch_read_body", { rid: sent.value.rid });
  assert.ok(piece.ok && piece.value.done === false, JSON.stringify(piece));
  await sleep(500); // both fill what the host buffers for them

  await reloadPage(app);

  // The test build's HTTP service says what it holds once its engine let them
  // go (no transfer, so no paused one, buffered body or stream of theirs), and
  // the host knows neither request any more.
  await app.waitForStderr(/http: 2 requests of the old document in main ended; 0 held, 0 running\n/, { timeout: 20000 });
  assert.deepEqual(await app.invoke("plugin:http|fetch_send", { rid: untaken.value }), {
    ok: false,
    value: `invalid request id ${untaken.value}`,
  });
  assert.deepEqual(await app.invoke("plugin:http|fetch_read_body", { rid: sent.value.rid }), {
    ok: false,
    value: `invalid body id ${sent.value.rid}`,
  });
});

test("a page's request reaches the service before the page asks for its answer", { timeout: 120000 }, async (t) => {
  await useStandin(t);
  const app = await start(makeHome("requests-early"));
  t.after(() => app.end());
  await app.switchTo("main", { timeout: 20000 });
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await signIn(app, { ready: ".qd-shell .qd-qcard-title" });

  // Ahead of the host's own listener (capture, at the window): a fetch_send
  // call is taken out of the way and kept, to be sent again once let go.
  await app.exec(() => {
    window.__e2eHeld = [];
    window.__e2eLetGo = false;
    window.addEventListener(
      "host-bridge:call",
      (e) => {
        if (window.__e2eLetGo) return;
        const message = JSON.parse(e.detail.slice(e.detail.indexOf("\n") + 1));
        if (message.cmd !== "plugin:http|fetch_send") return;
        e.stopImmediatePropagation();
        e.preventDefault();
        window.__e2eHeld.push(e.detail);
      },
      true,
    );
  });
  const before = (await standinCounters()).accountRequests;
  // the overview asks for its statistics
  await openTab(app, "overview");
  await waitFor(() => app.exec(() => window.__e2eHeld.length > 0), { timeout: 15000, message: "the page asked for an answer" });
  await waitFor(async () => (await standinCounters()).accountRequests > before, {
    timeout: 15000,
    message: "the request reached the service while the page's fetch_send was held",
  });

  await app.exec(() => {
    window.__e2eLetGo = true;
    for (const detail of window.__e2eHeld.splice(0)) window.dispatchEvent(new CustomEvent("host-bridge:call", { detail, cancelable: true }));
  });
  // and the answers, taken late, still reach the page
  await waitFor(
    () => app.exec(() => [...document.querySelectorAll(".qd-overview .qd-kpi-value")].some((v) => /\d/.test(v.textContent))),
    { timeout: 20000, message: "the overview's figures" },
  );
  assert.equal(await app.exec(() => window.__e2eHeld.length), 0);
});
