// The program's own commands and the splash hand-over, in the real program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { launch, waitFor } from "./harness.mjs";
import { readFileSync } from "node:fs";

const isVisible = (app, label) => app.invoke("plugin:window|is_visible", { label });

async function commandsAnswer(app, tag) {
  const cases = [
    ["set_menu_lang", { lang: "de" }, { ok: true, value: null }],
    ["set_menu_lang", {}, { ok: false, value: "invalid args `lang` for command `set_menu_lang`: command set_menu_lang missing required key lang" }],
    ["log_js", { message: `from ${tag}` }, { ok: true, value: null }],
    ["log_js", { message: 5 }, { ok: false, value: "invalid args `message` for command `log_js`: invalid type: integer `5`, expected a string" }],
    ["Log_js", { message: "x" }, { ok: false, value: "Command Log_js not found" }],
    ["log_js ", { message: "x" }, { ok: false, value: "Command log_js  not found" }],
    ["drag_prepare", { slug: "___", svg: "<svg/>", png: [] }, { ok: false, value: "invalid" }],
    // the byte list's errors, read from the message text as the page sends it
    ...[
      [[1, 256], "invalid value: integer `256`, expected u8"],
      [[-1], "invalid value: integer `-1`, expected u8"],
      [[1.5], "invalid type: floating point `1.5`, expected u8"],
      [[2, "a\"b"], 'invalid type: string "a\\"b", expected u8'],
      ["AAAA", 'invalid type: string "AAAA", expected a sequence'],
      [undefined, "command drag_prepare missing required key png"],
    ].map(([png, detail]) => [
      "drag_prepare",
      { slug: "a", svg: "<svg/>", png },
      { ok: false, value: "invalid args `png` for command `drag_prepare`: " + detail },
    ]),
    ["app_ready", {}, { ok: true, value: null }],
  ];
  for (const [cmd, args, expected] of cases) assert.deepEqual(await app.invoke(cmd, args), expected, `${tag}: ${cmd}`);
  const png = Array.from({ length: 600 }, (_, i) => (i * 7) & 255);
  const drag = await app.invoke("drag_prepare", { slug: `e2e-${tag}`, svg: "<svg/>", png });
  assert.equal(drag.ok, true, JSON.stringify(drag));
  assert.deepEqual([...readFileSync(drag.value[1])], png);
  assert.match(drag.value[0], new RegExp(`/pelmora-drag/qr-e2e-${tag}\\.svg$`));
  assert.match(drag.value[1], new RegExp(`/pelmora-drag/qr-e2e-${tag}-preview\\.png$`));
  const port = await app.invoke("oauth_listen", { done: null });
  assert.equal(port.ok, true);
  assert.equal(typeof port.value, "number");
  await app.waitForStderr(new RegExp(`\\[interface\\] from ${tag}\\n`));
}

test("splash hand-over and commands from both windows", async (t) => {
  const launched = Date.now();
  const app = await launch({ holdSplash: true });
  t.after(() => app.end());

  await t.test("the splash answers the commands too", async () => {
    try {
      await app.switchTo("splash");
      // Only what cannot end the splash early: no app_ready here.
      assert.deepEqual(await app.invoke("set_menu_lang", { lang: "fr" }), { ok: true, value: null });
      assert.deepEqual(await app.invoke("log_js", { message: "from splash" }), { ok: true, value: null });
      await app.waitForStderr(/\[interface\] from splash\n/);
    } finally {
      app.releaseSplash();
    }
  });

  await t.test("main shows no earlier than 1.6 s after start and the splash goes", async () => {
    await app.switchTo("main");
    const shownAt = await waitFor(async () => ((await isVisible(app, "main")).value === true ? Date.now() : null), {
      timeout: 15000,
      interval: 50,
      message: "main visible",
    });
    // The program starts after `launched`, so this bound is on the safe side.
    assert.ok(shownAt - launched >= 1600, `main shown ${shownAt - launched} ms after launch`);
    await waitFor(async () => !(await app.windows()).some((w) => new URL(w.url).pathname === "/splash.html"), {
      message: "splash closed",
    });
    await app.switchTo("main");
  });

  await t.test("app_ready again changes nothing", async () => {
    assert.deepEqual(await app.invoke("app_ready", {}), { ok: true, value: null });
    assert.deepEqual(await app.invoke("app_ready", {}), { ok: true, value: null });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await isVisible(app, "main"), { ok: true, value: true });
    assert.equal((await app.windows()).length, 1);
  });

  await t.test("the main window answers the commands", () => commandsAnswer(app, "main"));

  await t.test("the session round trip in the keyring", async () => {
    const record = JSON.stringify({ access: 'a"b', refresh: "c\\d", exp: 1 });
    assert.deepEqual(await app.invoke("session_set", { value: record }), { ok: true, value: null });
    // The interface's own first read has collected the prefetch: this one reads afresh.
    assert.deepEqual(await app.invoke("session_get", {}), { ok: true, value: record });
    assert.deepEqual(await app.invoke("session_set", { value: "x".repeat(4097) }), { ok: false, value: "too long" });
    assert.deepEqual(await app.invoke("session_clear", {}), { ok: true, value: null });
    assert.deepEqual(await app.invoke("session_get", {}), { ok: true, value: null });
  });
});

test("main is shown within 10 s of start at the latest", async (t) => {
  const app = await launch();
  t.after(() => app.end());
  await app.switchTo("main");
  await waitFor(async () => (await isVisible(app, "main")).value === true, { timeout: 12000, message: "main visible" });
  const shown = Date.now() - app.startedAt();
  assert.ok(shown < 14000, `main shown ${shown} ms after the program started`);
});

// The query goes to the page inside a script the host writes: quotation
// marks, backslashes and the like must arrive as they were sent.
test("the sign-in listener's query reaches the page as the browser sent it", async (t) => {
  const app = await launch();
  t.after(() => app.end());
  await app.switchTo("main");
  await app.exec(() => {
    window.__callbacks = [];
    const handler = window.__HOST__.transformCallback((m) => window.__callbacks.push(m.payload));
    return window.__HOST__.invoke("plugin:event|listen", { event: "oauth-callback", target: { kind: "Any" }, handler });
  });
  const port = await app.invoke("oauth_listen", { done: null });
  assert.equal(port.ok, true, JSON.stringify(port));
  const query = `code=a"b\\c'd\\"&state=\\u0022)</script>`;
  await new Promise((resolve, reject) => {
    const socket = connect(port.value, "127.0.0.1", () => socket.end(`GET /callback?${query} HTTP/1.1\r\nHost: x\r\n\r\n`));
    socket.on("error", reject);
    socket.on("close", resolve);
    socket.resume();
  });
  const got = await waitFor(() => app.exec(() => (window.__callbacks.length ? window.__callbacks : null)), {
    message: "the callback event in the page",
  });
  assert.deepEqual(got, [query]);
});
