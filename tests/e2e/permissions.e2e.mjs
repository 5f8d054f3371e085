// Which host commands each window may call, through the real bridge of the
// real program: the command check, the HTTP scope and the opener's scope.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, waitFor } from "./harness.mjs";
import { installAddressRecorder, switchToMainAfterHandOver } from "./helpers/desktop.mjs";
import { ensureStandin, serviceOrigin } from "./helpers/standin.mjs";

const acl = (name) => ({ ok: false, value: `Command ${name} not allowed by ACL` });
const fetchArgs = (url) => ({ method: "GET", url, headers: [], body: null });
const scopeRefusal = (url) => ({ ok: false, value: `url not allowed on the configured scope: ${url}` });
const openRefusal = (url) => ({ ok: false, value: `Not allowed to open url ${url}` });

// Run in a page: every way to the host that the page finds (the host object,
// the message handler, or a listener that takes the bridge's calls).
function hostWays() {
  const found = [];
  if (window.__HOST__) found.push("window.__HOST__");
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.__host_ipc) found.push("window.webkit.messageHandlers.__host_ipc");
  const call = new CustomEvent("host-bridge:call", { detail: '1\n{"cmd":"log_js","args":{"message":"from a remote page"}}', cancelable: true });
  if (!window.dispatchEvent(call)) found.push("a listener of the bridge's calls");
  return found;
}

// Runs the calls in the page at once: the splash lives only ~1.6 s.
function invokeAll(app, calls) {
  return app.browser.executeAsync((list, done) => {
    Promise.all(
      list.map(([c, a]) =>
        window.__HOST__.invoke(c, a).then(
          (value) => ({ ok: true, value }),
          (e) => ({ ok: false, value: typeof e === "string" ? e : String(e) }),
        ),
      ),
    ).then(done);
  }, calls);
}

test("permission check from the splash window", async (t) => {
  const cases = [
    ["plugin:http|fetch", fetchArgs(`${serviceOrigin}/signup`), acl("plugin:http|fetch")],
    ["plugin:window|internal_toggle_maximize", { label: "splash" }, acl("plugin:window|internal_toggle_maximize")],
    ["plugin:opener|open_url", { url: "https://example.com/" }, acl("plugin:opener|open_url")],
    ["plugin:dialog|save", { options: {} }, acl("plugin:dialog|save")],
    ["plugin:clipboard-manager|read_text", {}, acl("plugin:clipboard-manager|read_text")],
    ["plugin:process|restart", {}, acl("plugin:process|restart")],
    ["plugin:window|is_visible", { label: "splash" }, acl("plugin:window|is_visible")],
    ["log_js", { message: "permission check from splash" }, { ok: true, value: null }],
    // Allowed for the splash: its card is the window's drag region.
    ["plugin:window|start_dragging", { label: "splash" }, { ok: true, value: null }],
  ];
  // The driver does not always reach the splash before the hand-over: a few tries.
  for (let attempt = 1; attempt <= 3; attempt++) {
    const app = await launch();
    try {
      try {
        await app.switchTo("splash", { timeout: 2500, interval: 50 });
      } catch {
        continue;
      }
      let results;
      try {
        results = await invokeAll(app, [...cases.map(([c, a]) => [c, a]), ["session_get", {}]]);
      } catch (e) {
        // Closed by the hand-over meanwhile: the driver says so, or it only
        // says it could not read the result of a script whose window is gone.
        if (/no such window/.test(String(e))) continue;
        if (/Could not parse script result/.test(String(e)) && (await app.browser.getWindowHandles()).length === 1) continue;
        throw e;
      }
      for (let i = 0; i < cases.length; i++) assert.deepEqual(results[i], cases[i][2], `splash: ${cases[i][0]}`);
      // session_get answers the stored record or null; either way it is answered, not refused.
      const session = results[cases.length];
      assert.equal(session.ok, true, `splash: session_get ${JSON.stringify(session)}`);
      assert.ok(session.value === null || typeof session.value === "string");
      await app.waitForStderr(/\[interface\] permission check from splash\n/);
      return;
    } finally {
      await app.end();
    }
  }
  t.skip("the splash was gone before the driver reached it, three times");
});

test("permission check from the main window", async (t) => {
  const home = mkdtempSync(join(tmpdir(), "pelmora-perm-"));
  const recorder = installAddressRecorder(home);
  const app = await launch({ dataHome: home, env: recorder.env });
  t.after(() => app.end());

  await switchToMainAfterHandOver(app);
  {
    const st = t;

    await st.test("program commands pass without a check", async () => {
      assert.deepEqual(await app.invoke("log_js", { message: "permission check from main" }), { ok: true, value: null });
      const session = await app.invoke("session_get", {});
      assert.equal(session.ok, true, JSON.stringify(session));
      await app.waitForStderr(/\[interface\] permission check from main\n/);
    });

    await st.test("window commands: dragging refused, maximise toggle allowed", async () => {
      assert.deepEqual(await app.invoke("plugin:window|start_dragging", { label: "main" }), acl("plugin:window|start_dragging"));
      const before = await app.invoke("plugin:window|is_maximized", { label: "main" });
      assert.equal(before.ok, true, JSON.stringify(before));
      assert.deepEqual(await app.invoke("plugin:window|internal_toggle_maximize", { label: "main" }), { ok: true, value: null });
      assert.deepEqual(await app.invoke("plugin:window|internal_toggle_maximize", { label: "main" }), { ok: true, value: null });
      // Not granted to anyone: names outside the table are refused too.
      assert.deepEqual(await app.invoke("plugin:window|close", { label: "main" }), acl("plugin:window|close"));
    });

    await st.test("process: exit refused", async () => {
      assert.deepEqual(await app.invoke("plugin:process|exit", { code: 3 }), acl("plugin:process|exit"));
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(app.exitCode(), null, "the program still runs");
    });

    await st.test("HTTP: the service's origin only, refused by the scope text", async () => {
      const allowed = await app.invoke("plugin:http|fetch", fetchArgs(`${serviceOrigin}/signup`));
      assert.equal(allowed.ok, true, JSON.stringify(allowed));
      assert.equal(typeof allowed.value, "number");
      assert.deepEqual(await app.invoke("plugin:http|fetch_cancel", { rid: allowed.value }), { ok: true, value: null });
      const origin = new URL(serviceOrigin);
      const outside = [
        "https://example.com/api/account",
        `http://${origin.host}/api/account`, // same host, plain http
        `https://${origin.hostname}:${Number(origin.port) + 1}/api/account`, // another port
        `https://${origin.hostname}.example.com:${origin.port}/x`, // the origin as a prefix of another host
        `https://user@example.com/@${origin.host}/`,
      ];
      for (const url of outside) assert.deepEqual(await app.invoke("plugin:http|fetch", fetchArgs(url)), scopeRefusal(url), url);
    });

    await st.test("HTTP: an allowed request really reaches the service", async () => {
      const standin = await ensureStandin();
      try {
        const rid = await app.invoke("plugin:http|fetch", fetchArgs(`${serviceOrigin}/signup`));
        assert.equal(rid.ok, true, JSON.stringify(rid));
        const res = await app.invoke("plugin:http|fetch_send", { rid: rid.value });
        assert.equal(res.ok, true, JSON.stringify(res));
        assert.equal(res.value.status, 200);
        let body = "";
        for (;;) {
          const part = await app.invoke("plugin:http|fetch_read_body", { rid: res.value.rid });
          assert.equal(part.ok, true, JSON.stringify(part));
          body += Buffer.from(part.value.chunk, "base64").toString("utf8");
          if (part.value.done) break;
        }
        assert.match(body, /Create your account/);
      } finally {
        await standin.close();
      }
    });

    await st.test("opener: web, mail and phone addresses open; others refused", async () => {
      const allowed = ["https://example.com/page?x=1", "http://example.com/plain", "mailto:someone@example.com", "tel:+33123456789"];
      for (const url of allowed) assert.deepEqual(await app.invoke("plugin:opener|open_url", { url }), { ok: true, value: null }, url);
      // The test HOME's default handler only records what it was given.
      await waitFor(() => allowed.every((u) => recorder.opened().includes(u)), {
        timeout: 15000,
        message: `recorded addresses, have ${JSON.stringify(recorder.opened())}`,
      });
      const refused = ["file:///etc/passwd", "pelmora-custom://open/this", "javascript:alert(1)", "ftp://example.com/f"];
      for (const url of refused) assert.deepEqual(await app.invoke("plugin:opener|open_url", { url }), openRefusal(url), url);
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(recorder.opened().filter((u) => !allowed.includes(u)), [], "nothing refused was handed to the desktop");
    });

    // Nothing stops a script from taking the window to a remote page; the
    // bridge is not there: no host object, no message handler to post to.
    await st.test("a remote page in the main window has no way to the host", async () => {
      // A plain page on a loopback server of this test.
      const server = createServer((req, res) => {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        res.end("<!doctype html><title>remote</title><p>remote page</p>");
      });
      await new Promise((r) => server.listen(0, "127.0.0.1", r));
      const remote = `http://127.0.0.1:${server.address().port}`;
      try {
        await app.exec((url) => {
          window.location.href = url;
        }, `${remote}/page`);
        await waitFor(async () => (await app.exec(() => document.body?.innerText || "")).includes("remote page"), {
          timeout: 15000,
          message: "remote page loaded",
        });
        assert.equal(await app.exec(() => location.origin), remote);
        assert.deepEqual(await app.exec(hostWays), [], "what the remote page can reach");
        await new Promise((r) => setTimeout(r, 300));
        assert.doesNotMatch(app.stderr(), /\[interface\] from a remote page/);

        // Back on the program's own page, the bridge is there again.
        await app.exec(() => {
          window.location.href = "app://localhost/index.html";
        });
        await waitFor(async () => (await app.exec(() => location.href)) === "app://localhost/index.html", {
          timeout: 15000,
          message: "the program's page again",
        });
        assert.deepEqual(await app.invoke("log_js", { message: "permission check from main again" }), { ok: true, value: null });
      } finally {
        server.closeAllConnections();
        await new Promise((r) => server.close(r));
      }
    });
  }
});

// A remote page that starts a load of the program's own page keeps running
// until that load commits, while the view's address already names the new
// page; with another web process for the new page, its messages may even be
// judged after the new page has committed. It has no way to post at all, so
// none of its calls is ever answered.
test("a remote page on its way to the program's page is never answered", async (t) => {
  const answers = [];
  // The page keeps its thread busy while it tries, so the new page's load
  // waits to commit meanwhile.
  const page = (how) => `<!doctype html><title>leaving</title><p>leaving</p><script>
    const how = ${JSON.stringify(how)};
    const acl = "Command session_get not allowed by ACL";
    let tried = 0, refused = 0;
    const found = new Set();
    const report = (a) => navigator.sendBeacon("/answer", JSON.stringify({ how, ...a }));
    const answered = (a) => (a.ok === false && a.value === acl ? refused++ : report(a));
    const ways = ${hostWays.toString()};
    const ask = () => {
      tried++;
      for (const way of ways()) found.add(way);
      if (window.__HOST__)
        window.__HOST__.invoke("session_get", {}).then(
          (value) => answered({ ok: true, value }),
          (e) => answered({ ok: false, value: String(e) }),
        );
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host_ipc;
      if (handler) handler.postMessage(JSON.stringify({ cmd: "session_get", args: {} })).then((text) => answered(JSON.parse(text)));
    };
    setInterval(() => {
      const end = performance.now() + 40;
      let next = 0;
      while (performance.now() < end) if (performance.now() >= next) { ask(); next = performance.now() + 1; }
    }, 0);
    setInterval(() => report({ tried, refused, found: [...found] }), 50);
    window.leave = (to) => { location.href = to; };
    </script>`;
  const server = createServer((req, res) => {
    const path = req.url.split("?")[0];
    if (path === "/answer") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        answers.push(JSON.parse(body));
        res.end();
      });
      return;
    }
    if (path === "/away") {
      // The program's own page, through this server's redirect.
      res.writeHead(302, { Location: "app://localhost/index.html" });
      return res.end();
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(page(path.slice(1)));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  t.after(() => {
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  });
  const remote = `http://127.0.0.1:${server.address().port}`;

  const home = mkdtempSync(join(tmpdir(), "pelmora-perm-leave-"));
  const app = await launch({ dataHome: home });
  t.after(() => app.end());
  await switchToMainAfterHandOver(app);
  // A stored session, so a wrongly answered read would carry it.
  assert.deepEqual(await app.invoke("session_set", { value: '{"access":"a","refresh":"r","exp":1}' }), { ok: true, value: null });

  // WebKit may refuse the redirect's target in the end (the view then shows a
  // blank page), but only once the load has reached it.
  const replaced = () =>
    waitFor(async () => !(await app.exec(() => location.href)).startsWith(remote), {
      timeout: 15000,
      message: "the remote page is replaced",
    });
  const ways = [
    ["direct", (app) => app.exec(() => window.leave("app://localhost/index.html"))],
    ["redirect", (app, origin) => app.exec((to) => window.leave(to), `${origin}/away`)],
    // A load started through the view's own interface (the driver's navigation).
    ["driver", (app) => app.browser.url("app://localhost/index.html")],
  ];
  for (const [how, leave] of ways) {
    await app.exec((url) => {
      location.href = url;
    }, `${remote}/${how}`);
    await waitFor(async () => (await app.exec(() => document.title)) === "leaving", { timeout: 15000, message: `${how}: remote page` });
    await waitFor(() => answers.some((a) => a.how === how && a.tried > 0), {
      timeout: 5000,
      message: `${how}: the page is trying`,
    });
    await leave(app, remote);
    await replaced();
    // Answers still on their way from the old page.
    await new Promise((r) => setTimeout(r, 500));
    const mine = answers.filter((a) => a.how === how);
    const tried = Math.max(...mine.map((a) => a.tried ?? 0));
    const found = [...new Set(mine.flatMap((a) => a.found ?? []))];
    assert.deepEqual(found, [], `${how}: ways to the host found in ${tried} tries`);
    const wrong = mine.filter((a) => a.tried === undefined);
    assert.deepEqual(wrong.slice(0, 3), [], `${how}: ${wrong.length} answers were not the refusal`);
  }
});
