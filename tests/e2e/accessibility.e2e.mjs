// axe-core over the screens of the real program, in the light and the dark
// theme: no critical finding and no text below 3:1 on any of them. The light
// pass runs in English at the default window size, the dark one in French at
// the smallest size the window allows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { checkAccessibility } from "./helpers/axe.mjs";
import { closeLayers, inLanguage, screens } from "./helpers/screens.mjs";
import { useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start, waitForSignInScreen } from "./helpers/session.mjs";

function setTheme(app, theme) {
  return app.exec((v) => {
    localStorage.setItem("pel-theme", v);
    document.documentElement.setAttribute("data-theme", v);
  }, theme);
}

test("every screen passes axe in both themes", async (t) => {
  await useStandin(t);
  const app = await start(makeHome("axe"));
  t.after(() => app.end());
  await app.switchTo("main");
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await waitForSignInScreen(app);
  for (const theme of ["light", "dark"]) {
    await setTheme(app, theme);
    await checkAccessibility(app, `sign-in (${theme})`);
  }
  await signIn(app, { ready: ".qd-shell .qd-qcard-title" });

  const passes = [
    { theme: "light", lang: "en", size: [1280, 860] },
    { theme: "dark", lang: "fr", size: [980, 640] },
  ];
  for (const { theme, lang, size } of passes) {
    await t.test(`${theme}, ${lang}, ${size.join(" × ")}`, async () => {
      await app.browser.setWindowSize(...size);
      await waitFor(() => app.exec((w) => innerWidth === w, size[0]), { message: `window ${size[0]} wide` });
      await inLanguage(app, lang);
      await setTheme(app, theme);
      // every screen is checked, so one run lists all that fail
      const failures = [];
      for (const screen of screens) {
        await screen.open(app, lang);
        await checkAccessibility(app, `${screen.name} (${theme})`).then(
          (findings) => findings.length && t.diagnostic(`${screen.name}: ${summary(findings)}`),
          (e) => failures.push(e.message.split("\n+ actual")[0]),
        );
        if (screen.layer) await closeLayers(app);
      }
      assert.deepEqual(failures, []);
    });
  }
});

/** The findings that do not fail the walk, in one line: rule (impact) × elements. */
const summary = (findings) =>
  findings
    .map((f) => `${f.id} (${f.impact}): ` + f.nodes.map((n) => n.target + (n.ratio === null ? "" : ` ${n.ratio}:1`)).join("; "))
    .join(", ");
