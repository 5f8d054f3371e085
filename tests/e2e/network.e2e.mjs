// The program's line to the service through a relay of our own in front of
// the stand-in: a network that stops passing packets once its connections
// are up ends a request on a kept connection in the network error, within the
// HTTP service's bound, instead of leaving the page on its placeholder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sleep, waitFor } from "./harness.mjs";
import { startStandin } from "../../tools/standin/server.mjs";
import { startRelay } from "../../tools/relay/relay.mjs";
import { serviceOrigin, standin, standinDir } from "./helpers/standin.mjs";
import { makeHome, signedOutInEnglish, signIn, start, waitForSignInScreen } from "./helpers/session.mjs";
import { click, openTab, reloadPage, toasts } from "./helpers/page.mjs";

const behind = 47616; // the stand-in's own port; the relay takes the program's

const codesShown = (app) => app.exec(() => document.querySelectorAll(".qd-qcard:not(.qd-qcard-skel)").length);
const listError = (app) => app.exec(() => document.querySelector(".qd-qr-list .qd-empty-title")?.textContent ?? null);

test("a line that goes silent on a kept connection ends in the network error", { timeout: 180000 }, async (t) => {
  // Idle connections kept 120 s, not 5: a slow machine may take longer from one request to the next.
  const running = await startStandin({ port: behind, dir: standinDir, origin: serviceOrigin, idleMs: 120000 });
  const relay = await startRelay({ port: Number(new URL(serviceOrigin).port), target: behind });
  let app = null;
  // In this order: the stand-in waits for connections still in their handshake, which the relay ends.
  t.after(async () => {
    await app?.end();
    await relay.close();
    await running.close();
  });
  await standin("POST", "/__test/reset");

  app = await start(makeHome("network"));
  await app.switchTo("main", { timeout: 20000 });
  await signedOutInEnglish(app);
  await reloadPage(app);
  await waitForSignInScreen(app);
  await signIn(app);
  await waitFor(async () => (await codesShown(app)) > 0, { timeout: 30000, message: "codes drawn" });

  await sleep(2000); // the first screen's late loads settle

  // The line dies. A switch turned (sent on a connection kept from before)
  // comes back as it was, with the network error.
  relay.stall();
  const before = await app.exec(() => document.querySelector('.qd-qcard [role="switch"]').getAttribute("aria-checked"));
  await click(app, '.qd-qcard [role="switch"]');
  await waitFor(async () => (await toasts(app)).includes("Cannot connect. Check your network."), {
    timeout: 60000,
    interval: 250,
    message: "the network error in a toast",
  });
  assert.equal(await app.exec(() => document.querySelector('.qd-qcard [role="switch"]').getAttribute("aria-checked")), before);

  // The codes asked for again end in the list's own failure, whichever
  // connection they take.
  await openTab(app, "overview");
  await waitFor(() => app.exec(() => !document.querySelector(".qd-qr-list")), { message: "left the codes" });
  await openTab(app, "qrcodes");
  await waitFor(async () => (await listError(app)) === "Cannot connect. Check your network.", {
    timeout: 60000,
    interval: 250,
    message: "the network error in the codes list",
  });
});
