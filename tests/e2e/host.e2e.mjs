// The host itself in a real webview, through a small program of its own
// (host_demo: two windows, in-memory pages, a few commands).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, waitFor } from "./harness.mjs";

const binary = process.env.PELMORA_HOST_DEMO;

test("host bridge, permissions, policy and events", { skip: !binary && "PELMORA_HOST_DEMO not set" }, async (t) => {
  const app = await launch({ binary });
  t.after(() => app.end());

  await t.test("both configured windows load from the app origin", async () => {
    const urls = (await app.windows()).map((w) => w.url).sort();
    assert.deepEqual(urls, ["app://localhost/index.html", "app://localhost/splash.html"]);
  });

  await app.switchTo("main");
  await waitFor(() => app.exec(() => document.body.dataset.echo), { message: "page script ran" });

  await t.test("command answers: value, error text, later answer, unknown name", async () => {
    const cases = [
      ["echo", { a: [1, "two", null] }, { ok: true, value: { a: [1, "two", null] } }],
      ["fail", {}, { ok: false, value: 'it failed "on purpose"' }],
      ["later", {}, { ok: true, value: "later" }],
      ["nope", {}, { ok: false, value: "Command nope not found" }],
      ["plugin:window|title", {}, { ok: true, value: "Demo" }],
      ["plugin:window|nope", {}, { ok: false, value: "Command plugin:window|nope not allowed by ACL" }],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
  });

  await t.test("concurrent calls each get their own answer", async () => {
    const answers = await app.browser.executeAsync((done) => {
      Promise.all([0, 1, 2, 3, 4].map((i) => window.__HOST__.invoke(i % 2 ? "later" : "echo", { i }))).then(done);
    });
    assert.deepEqual(answers, [{ i: 0 }, "later", { i: 2 }, "later", { i: 4 }]);
  });

  await t.test("bytes payloads reach the program as bytes", async () => {
    const r = await app.browser.executeAsync((done) =>
      window.__HOST__.invoke("echo", new Uint8Array([0, 1, 255, 128])).then(done, (e) => done("rejected: " + e)),
    );
    assert.deepEqual(r, { bytes: [0, 1, 255, 128] });
  });

  await t.test("a throwing handler answers the call and the program lives on", async () => {
    assert.deepEqual(await app.invoke("throw", {}), { ok: false, value: "Command throw failed: boom" });
    assert.deepEqual(await app.invoke("echo", { still: "here" }), { ok: true, value: { still: "here" } });
  });

  await t.test("the page policy refuses an inline script", async () => {
    const ran = await app.exec(() => {
      window.__inlineRan = false;
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      return new Promise((r) => setTimeout(() => r(window.__inlineRan), 200));
    });
    assert.equal(ran, false);
  });

  await t.test("events reach page listeners with event, id and payload", async () => {
    await app.exec(() => {
      window.__got = [];
      const cb = window.__HOST__.transformCallback((m) => window.__got.push(m));
      return window.__HOST__
        .invoke("plugin:event|listen", { event: "demo-event", target: { kind: "Any" }, handler: cb })
        .then((id) => (window.__listenId = id));
    });
    assert.deepEqual(await app.invoke("ping_event", { n: 7 }), { ok: true, value: null });
    const got = await waitFor(() => app.exec(() => (window.__got.length ? window.__got : null)));
    const id = await app.exec(() => window.__listenId);
    assert.deepEqual(got, [{ event: "demo-event", id, payload: { n: 7 } }]);
    const bad = await app.invoke("plugin:event|emit", { event: "bad name!", payload: 1 });
    assert.equal(bad.ok, false);
  });

  await t.test("the splash page: its nonce style applies, host commands are refused", async () => {
    await app.switchTo("splash");
    const radius = await app.exec(() => getComputedStyle(document.getElementById("card")).borderTopLeftRadius);
    assert.equal(radius, "12px");
    assert.deepEqual(await app.invoke("plugin:window|title", {}), {
      ok: false,
      value: "Command plugin:window|title not allowed by ACL",
    });
    // The program's own commands answer both windows.
    assert.deepEqual(await app.invoke("echo", { s: 1 }), { ok: true, value: { s: 1 } });
  });

  await t.test("closing the last window ends the program with code 0", async () => {
    // The hand-over may close the calling splash before its answer arrives.
    await app.invoke("show_main", {}).catch(() => undefined);
    await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, { message: "splash closed" });
    await app.switchTo("main");
    await app.closeWindow().catch(() => undefined);
    assert.equal(await app.waitForExit({ timeout: 10000 }), 0);
  });
});
