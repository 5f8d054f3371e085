// The screens of the program the walks visit, each with how to reach it from
// the QR codes page's neighbourhood and, for layers, that Escape closes it.
import { Key } from "webdriverio";
import { waitFor } from "../harness.mjs";
import { click, openTab, reloadPage, waitForState } from "./page.mjs";

const submitButton = "button[type=submit][form=qd-qr-form]";
const membersText = { en: "Members", fr: "Membres" };
const loading = ".qd-skel, .qd-chart-ph, [aria-busy='true'], .qd-spinner";

/** Waits until `selector` shows and nothing on the page is still loading. */
export const shown = (app, selector, what, busy = loading) =>
  waitForState(
    () =>
      app.exec(
        (sel, busy) => ({
          there: !!document.querySelector(sel),
          loading: [...document.querySelectorAll(busy)].map((el) => el.className).slice(0, 5),
          // what the page shows instead, for the message when the wait runs out
          text: (document.querySelector(".qd-main, main, body")?.textContent ?? "").replace(/\s+/g, " ").slice(0, 300),
        }),
        selector,
        busy,
      ),
    what,
    (s) => s.there && s.loading.length === 0,
    { timeout: 20000 },
  );

/** Reloads the signed-in program in `lang` on the QR codes page. */
export async function inLanguage(app, lang) {
  await reloadPage(app, { storage: { "pel-lang": lang }, hash: "#qrcodes" });
  await shown(app, `html[lang="${lang}"] .qd-shell .qd-qcard-title`, "dashboard in " + lang);
}

export const closeLayers = async (app) => {
  await app.browser.keys(Key.Escape);
  await waitFor(() => app.exec(() => !document.querySelector("[role=dialog], [role=menu], [role=listbox]")), {
    message: "layers closed",
  });
};

// Each screen: how to reach it from the QR codes page's neighbourhood and, for layers, how it closes.
export const screens = [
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
