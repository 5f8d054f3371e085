// axe-core over the screens of the real program, in the light and the dark
// theme: no critical finding and no text below 3:1 on any of them. The light
// pass runs in English at the default window size, the dark one in French at
// the smallest size the window allows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Key } from "webdriverio";
import { waitFor } from "./harness.mjs";
import { checkAccessibility } from "./helpers/axe.mjs";
import { click, openTab, waitForState } from "./helpers/page.mjs";
import { useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start, waitForSignInScreen } from "./helpers/session.mjs";

const submitButton = "button[type=submit][form=qd-qr-form]";
const membersText = { en: "Members", fr: "Membres" };
const loading = ".qd-skel, .qd-chart-ph, [aria-busy='true'], .qd-spinner";

function setTheme(app, theme) {
  return app.exec((v) => {
    localStorage.setItem("pel-theme", v);
    document.documentElement.setAttribute("data-theme", v);
  }, theme);
}

/** Waits until `selector` shows and nothing on the page is still loading. */
const shown = (app, selector, what, busy = loading) =>
  waitForState(
    () =>
      app.exec(
        (sel, busy) => ({
          there: !!document.querySelector(sel),
          loading: [...document.querySelectorAll(busy)].map((el) => el.className).slice(0, 5),
        }),
        selector,
        busy,
      ),
    what,
    (s) => s.there && s.loading.length === 0,
    { timeout: 20000 },
  );

const closeLayers = async (app) => {
  await app.browser.keys(Key.Escape);
  await waitFor(() => app.exec(() => !document.querySelector("[role=dialog], [role=menu], [role=listbox]")), {
    message: "layers closed",
  });
};

// Each screen: how to reach it from the QR codes page's neighbourhood and, for layers, how it closes.
const screens = [
  { name: "overview", open: async (app) => (await openTab(app, "overview"), shown(app, ".qd-page h1", "overview")) },
  { name: "QR codes", open: async (app) => (await openTab(app, "qrcodes"), shown(app, ".qd-qcard-title", "codes")) },
  {
    name: "card menu",
    open: async (app) => (await click(app, ".qd-qcard .qd-menu > button"), shown(app, ".qd-qcard [role=menu]", "card menu")),
    layer: true,
  },
  {
    name: "delete confirmation",
    open: async (app) => {
      await click(app, ".qd-qcard .qd-menu > button");
      await click(app, ".qd-qcard [role=menuitem].is-danger");
      await shown(app, ".qd-modal .qd-btn-danger", "confirmation");
    },
    layer: true,
  },
  {
    name: "workspace switcher",
    open: async (app) => (await click(app, ".qd-ws-btn"), shown(app, ".qd-ws-pop [role=option]", "switcher")),
    layer: true,
  },
  {
    name: "account menu",
    open: async (app) => (await click(app, ".qd-acct-btn"), shown(app, ".qd-acct [role=menu]", "account menu")),
    layer: true,
  },
  {
    name: "editor with a refused field",
    open: async (app) => {
      await click(app, ".qd-side-new");
      await shown(app, "#qd-qr-form", "editor");
      await click(app, submitButton);
      await shown(app, ".qd-field-error", "field error");
    },
    layer: true,
  },
  {
    name: "ready panel",
    open: async (app) => {
      await click(app, ".qd-side-new");
      await shown(app, "#qd-qr-form", "editor");
      const dest = await app.browser.$("#qd-qr-form input[name=destination]");
      await dest.setValue("https://example.com/axe-" + Date.now());
      await click(app, submitButton);
      await shown(app, ".qd-ready img", "ready panel");
    },
    layer: true,
  },
  { name: "statistics", open: async (app) => (await openTab(app, "stats"), shown(app, ".qd-stats .qd-table", "statistics")) },
  {
    name: "sites",
    // a site whose collection is not made yet keeps its placeholder
    open: async (app) => (await openTab(app, "sites"), shown(app, ".qd-site .qd-site-meta dd", "sites", "[aria-busy='true'], .qd-spinner")),
  },
  {
    name: "members",
    open: async (app, lang) => {
      await click(app, `//section[contains(@class,"qd-site")][.//h3[text()="Studio Martin"]]//button[normalize-space()="${membersText[lang]}"]`);
      await shown(app, ".qd-modal .qd-member-list", "members", ".qd-modal .qd-skel, .qd-spinner");
    },
    layer: true,
  },
  { name: "profile", open: async (app) => (await openTab(app, "profile"), shown(app, ".qd-page h1", "profile")) },
  { name: "connected tools", open: async (app) => (await openTab(app, "integrations"), shown(app, ".qd-page h1", "tools")) },
];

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
      await app.exec((l) => {
        localStorage.setItem("pel-lang", l);
        location.hash = "#qrcodes";
        location.reload();
      }, lang);
      await shown(app, `html[lang="${lang}"] .qd-shell .qd-qcard-title`, "dashboard in " + lang);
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
