// The page's requests belong to its document: a reload (as after a language
// change, a sign-out or a page crash) ends every request the old document
// made and did not read to the end, large bodies held back half-way included.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sleep } from "./harness.mjs";
import { serviceOrigin, useStandin } from "./helpers/standin.mjs";
import { makeHome, start } from "./helpers/session.mjs";
import { reloadPage } from "./helpers/page.mjs";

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
