// The interface's foundation in the real program: its errors reach standard
// error through the log bridge, and the stored theme is applied to the page
// and to the window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { launch, waitFor } from "./harness.mjs";
import { saveScreen, switchToMainAfterHandOver } from "./helpers/desktop.mjs";
import { reloadPage } from "./helpers/page.mjs";

// Stores a theme choice and reloads; resolves once the new document has rendered.
async function storeThemeAndReload(app, value) {
  await reloadPage(app, { storage: { "pel-theme": value } });
  await waitFor(() => app.exec(() => document.getElementById("root")?.childElementCount > 0), {
    timeout: 15000,
    message: "reloaded interface",
  });
}

test("interface foundation in the main window", async (t) => {
  const app = await launch();
  t.after(() => app.end());
  await switchToMainAfterHandOver(app);
  await waitFor(() => app.exec(() => document.getElementById("root")?.childElementCount > 0), {
    timeout: 15000,
    message: "interface rendered",
  });

  await t.test("an uncaught error reaches standard error with its place", async () => {
    const tag = `uncaught-${Date.now()}`;
    await app.exec((m) => {
      setTimeout(() => {
        throw new Error(m);
      }, 0);
    }, tag);
    await app.waitForStderr(new RegExp(`\\[interface\\] [^\\n]*${tag} @ [^\\n]*:\\d+:\\d+\\n`));
  });

  await t.test("unhandled rejections: a plain value, and an error with its stack", async () => {
    const plain = `plain-${Date.now()}`;
    const withStack = `object-${Date.now()}`;
    await app.exec((p, o) => {
      Promise.reject(p);
      Promise.reject(new Error(o));
    }, plain, withStack);
    await app.waitForStderr(new RegExp(`\\[interface\\] unhandled: ${plain}\\n`));
    await app.waitForStderr(new RegExp(`\\[interface\\] unhandled: ${withStack}\\n\\S`));
    // The bridge logs once per event.
    const count = app.stderr().split(`unhandled: ${plain}\n`).length - 1;
    assert.equal(count, 1);
  });

  await t.test("an inline script is blocked by the policy and the block is logged", async () => {
    const marker = `inline-${Date.now()}`;
    await app.exec((m) => {
      const s = document.createElement("script");
      s.textContent = `window[${JSON.stringify(m)}] = true;`;
      document.body.appendChild(s);
    }, marker);
    await app.waitForStderr(/\[interface\] CSP blocked inline \(script-src[^)]*\)\n/);
    assert.equal(await app.exec((m) => window[m] === true, marker), false, "the inline script did not run");
  });

  const themeCases = [
    { stored: "light", applied: "light", bg: "#fff", text: "#16181d" },
    { stored: "dark", applied: "dark", bg: "#0f1115", text: "#e8eaef" },
  ];
  for (const c of themeCases) {
    await t.test(`stored theme "${c.stored}" applies after a reload`, async () => {
      await storeThemeAndReload(app, c.stored);
      await waitFor(
        async () => {
          const s = await app.exec(() => ({
            theme: document.documentElement.getAttribute("data-theme"),
            rendered: document.getElementById("root")?.childElementCount > 0,
            stored: localStorage.getItem("pel-theme"),
          }));
          return s.rendered && s.theme === c.applied && s.stored === c.stored;
        },
        { timeout: 15000, message: `data-theme ${c.applied}` },
      );
      const look = await app.exec(() => {
        const root = getComputedStyle(document.documentElement);
        return {
          bg: root.getPropertyValue("--bg").trim(),
          text: root.getPropertyValue("--text").trim(),
          scheme: root.colorScheme,
        };
      });
      assert.equal(look.bg, c.bg);
      assert.equal(look.text, c.text);
      // The window frame follows the page.
      await waitFor(async () => (await app.invoke("plugin:window|theme", { label: "main" })).value === c.applied, {
        message: `window theme ${c.applied}`,
      });
      await saveScreen(`/tmp/pelmora-e2e-${c.applied}.png`);
    });
  }

  await t.test('a stored "Dark" is no choice: the page follows the system', async () => {
    await storeThemeAndReload(app, "Dark");
    // The window's theme goes back to the system's, and the page follows that.
    await waitFor(async () => {
      const s = await app.exec(() => ({
        theme: document.documentElement.getAttribute("data-theme"),
        systemDark: matchMedia("(prefers-color-scheme: dark)").matches,
      }));
      return s.theme === (s.systemDark ? "dark" : "light");
    }, { message: "page theme following the system scheme" });
  });
});
