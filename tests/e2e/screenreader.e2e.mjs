// What a screen reader reads of the real program, through the accessibility
// bus (AT-SPI) with the program's bridge on: on every screen no control
// without a name or labelled through a missing or repeated id, no tab, pop-up
// button or list read otherwise than the page shows it, nothing behind an
// open dialog read with it, every name in the interface's language and saying
// what the control is: no placeholder or first choice for a name, no figures
// run together, charts named by what they show.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { repoRoot, waitFor } from "./harness.mjs";
import { findWindows, focusWindow, xdotool } from "./helpers/desktop.mjs";
import { click } from "./helpers/page.mjs";
import { closeLayers, inLanguage, screens, shown } from "./helpers/screens.mjs";
import { useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start, waitForSignInScreen } from "./helpers/session.mjs";

const run = promisify(execFile);

// the desktop wrapper turns the bridge off for every other test
const bridgeOn = { NO_AT_BRIDGE: undefined };

/** The page's accessible tree as the bus gives it to a screen reader. */
async function readTree() {
  const env = { ...process.env };
  delete env.NO_AT_BRIDGE;
  const { stdout } = await run("/usr/bin/python3", [join(repoRoot, "tests/e2e/helpers/atspi-tree.py")], {
    env,
    timeout: 60000,
    maxBuffer: 64 << 20,
  });
  const { documents } = JSON.parse(stdout);
  assert.ok(documents.length > 0, "no web document on the accessibility bus");
  return documents[0];
}

function* walk(node, into = () => true) {
  yield node;
  if (into(node)) for (const child of node.children ?? []) yield* walk(child, into);
}

const interactive = new Set([
  "push button",
  "toggle button",
  "check box",
  "radio button",
  "entry",
  "password text",
  "combo box",
  "menu item",
  "radio menu item",
  "page tab",
  "link",
  "slider",
  "spin button",
  "switch",
]);

/** What the page shows, read from the document: the figures the tree must match. */
const pageFacts = (app) =>
  app.exec(() => {
    const visible = (el) => !el.closest("[inert], [hidden], [aria-hidden='true']") && el.getClientRects().length > 0;
    const ids = [...document.querySelectorAll("[id]")].map((el) => el.id);
    const repeated = [...new Set(ids.filter((id, i) => ids.indexOf(id) !== i))];
    const refs = [];
    for (const attr of ["aria-labelledby", "aria-describedby", "aria-controls", "for"]) {
      for (const el of document.querySelectorAll(`[${attr}]`)) {
        for (const id of el.getAttribute(attr).split(/\s+/).filter(Boolean)) {
          const n = ids.filter((x) => x === id).length;
          if (n !== 1) refs.push(`${el.tagName.toLowerCase()}.${el.className} ${attr}=${id} (${n} found)`);
        }
      }
    }
    const shownOnes = (sel) => [...document.querySelectorAll(sel)].filter(visible);
    // each row's own texts, one per element: the words a screen reader must read apart
    const words = (row) => {
      const out = [];
      const texts = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      let last = null;
      for (let n = texts.nextNode(); n; n = texts.nextNode()) {
        const el = n.parentElement;
        if (el.closest("button, [aria-hidden='true'], .sr-only") || n.data.trim() === "") continue;
        const text = n.data.trim().replace(/\s+/g, " ");
        if (el === last) out[out.length - 1] += text;
        else out.push(text);
        last = el;
      }
      return out;
    };
    return {
      lang: document.documentElement.lang,
      placeholders: shownOnes("input[placeholder]").map((el) => el.placeholder).filter((p) => p.length > 1),
      // the statistics code selector takes the name of its first choice, all the codes it chooses among
      firstChoices: shownOnes("select")
        .filter((el) => !el.closest(".qd-stats"))
        .map((el) => el.options[0]?.textContent.trim())
        .filter(Boolean),
      charts: shownOnes(".qd-chart-bars").map((el) => el.closest(".qd-card")?.querySelector("h2, h3")?.textContent.trim() ?? ""),
      rows: shownOnes(".qd-top li, .qd-share li").map(words),
      backdrops: shownOnes(".qd-backdrops").length,
      repeated,
      refs,
      selectedTabs: shownOnes("[role=tab][aria-selected='true']").length,
      expanded: shownOnes("[aria-expanded='true']").length,
      collapsed: shownOnes("[aria-expanded='false']").length,
      combos: shownOnes("select, [role=combobox]").length,
      lists: shownOnes("ul, ol, [role=list]").length,
      modal: !!document.querySelector("[aria-modal='true']"),
    };
  });

const backdropNames = { en: ["White", "Light", "Dark"], fr: ["Blanc", "Clair", "Sombre"] };
const saveTitles = { en: "Save file", fr: "Enregistrer le fichier" };

/** Each way the tree reads otherwise than the page shows, as a line. */
function faults(tree, facts) {
  const out = [];
  const nodes = [...walk(tree)];
  const showing = nodes.filter((n) => n.states.includes("showing"));
  for (const id of facts.repeated) out.push(`id "${id}" repeats`);
  for (const ref of facts.refs) out.push(`labelled through ${ref}`);
  for (const n of showing) if (interactive.has(n.role) && n.name.trim() === "") out.push(`${n.role} <${n.tag}> without a name`);
  // scrolled out of the window is still read, though not "showing"
  const count = (pred) => nodes.filter(pred).length;
  const selected = count((n) => n.role === "page tab" && n.states.includes("selected"));
  if (selected !== facts.selectedTabs) out.push(`${selected} tabs read as selected, ${facts.selectedTabs} shown so`);
  const expanded = count((n) => n.states.includes("expandable") && n.states.includes("expanded"));
  const collapsed = count((n) => n.states.includes("expandable") && !n.states.includes("expanded"));
  if (expanded !== facts.expanded || collapsed !== facts.collapsed)
    out.push(`${expanded} expanded and ${collapsed} collapsed read, ${facts.expanded} and ${facts.collapsed} shown`);
  const combos = count((n) => n.role === "combo box");
  if (combos !== facts.combos) out.push(`${combos} combo boxes read, ${facts.combos} shown`);
  const lists = count((n) => n.role === "list");
  if (lists !== facts.lists) out.push(`${lists} lists read, ${facts.lists} shown`);
  for (const n of showing) {
    const name = n.name.trim();
    if (n.role === "entry" && facts.placeholders.some((p) => name !== p && name.includes(p))) out.push(`entry named with its placeholder: "${name}"`);
    if (n.role === "combo box" && facts.firstChoices.includes(name)) out.push(`combo box named by its first choice: "${name}"`);
    if (n.role === "image" && /^[\d\s.,\u00a0\u202f]+$/.test(name)) out.push(`image named only by a figure: "${name}"`);
  }
  const images = nodes.filter((n) => n.role === "image");
  for (const title of facts.charts) {
    const chart = images.find((n) => title !== "" && n.name.includes(title));
    if (!chart) out.push(`no chart named after its card "${title}"`);
    else if (!/\d/.test(chart.description)) out.push(`chart "${chart.name}" without its total as description`);
  }
  // a row's texts each read as words of their own, not glued to the next
  const items = nodes.filter((n) => n.role === "list item").map((n) => n.name.replace(/\s+/g, " ").trim());
  for (const row of facts.rows) {
    const bare = row.join("").replace(/\s+/g, "");
    const item = items.find((name) => name.replace(/\s+/g, "") === bare);
    if (item === undefined) continue;
    const padded = " " + item + " ";
    for (const word of row) if (!padded.includes(" " + word + " ")) out.push(`"${word}" run together with its neighbour in "${item}"`);
  }
  if (facts.backdrops) {
    const radios = new Set(showing.filter((n) => n.role === "radio button").map((n) => n.name));
    const missing = backdropNames[facts.lang].filter((name) => !radios.has(name));
    if (missing.length) out.push(`preview backgrounds not read as ${missing.join(", ")}`);
  }
  if (facts.modal) {
    // the sidebar and the page's main part, outside every dialog
    const outside = [...walk(tree, (n) => n.role !== "dialog")].filter((n) => n.role !== "dialog");
    const behind = outside.filter((n) => n.tag === "aside" || n.tag === "main").length;
    if (behind > 0) out.push("the page behind the open dialog is read");
  }
  return out;
}

/** Moves the focus into the panel of the first tab strip shown, where the engine reads its tabs again. */
const focusInPanel = (app) =>
  app.exec(() => {
    const tab = document.querySelector("[role=tab][aria-selected='true'][aria-controls]");
    const panel = tab && document.getElementById(tab.getAttribute("aria-controls"));
    const inside = panel?.querySelector("button, input, a[href], [tabindex='0']");
    inside?.focus();
    return !!inside;
  });

// The studio's tabs and colour fields are read in the editor.
const studio = {
  name: "studio colours",
  open: async (app) => {
    await click(app, ".qd-side-new");
    await shown(app, "#qd-qr-form", "editor");
    await click(app, "//div[contains(@class,'qd-studio-tabs')]/button[2]");
    await shown(app, ".qd-color-field input[type=color]", "colour fields");
  },
  layer: true,
};

async function signedIn(t) {
  await useStandin(t);
  const app = await start(makeHome("screenreader"), bridgeOn);
  t.after(() => app.end());
  await app.switchTo("main");
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await waitForSignInScreen(app);
  await signIn(app, { ready: ".qd-shell .qd-qcard-title" });
  return app;
}

const pageCrashed = /\[webview\] main: the page's process crashed; loading the page again/;

/**
 * Runs walk(program) with a new program; once more in another when the host
 * logged that the page's process crashed under it. With the accessibility
 * bridge on, that process has now and then crashed inside the engine (a null
 * read in libwebkit2gtk, no frame of ours); the program loads the page again
 * (startup.e2e.mjs), but the driver's session ends with the page, and the
 * walk fails on whatever it did then. Any other failure, a page that hangs
 * (whatever the driver calls it) or a second crash fails the test.
 */
async function pastEngineCrash(t, walk) {
  let app = null;
  const program = async () => (app = await signedIn(t));
  try {
    return await walk(program);
  } catch (e) {
    // the host tells it as the engine does, about when the driver does
    const crashed = await waitFor(() => pageCrashed.test(app?.stderr() ?? ""), { timeout: 5000 }).catch(() => false);
    if (!crashed) {
      if (e instanceof Error && /page crash or hang/.test(e.message)) e.message += " (the host logged no crash of the page's process: it hung)";
      throw e;
    }
    t.diagnostic(`the host logged that the page's process crashed under the walk (${String(e?.message).split("\n")[0]}); walked again in a new program`);
    // the first one has loaded its page again: the bus would still give its tree first
    await app.end();
    return walk(program);
  }
}

for (const lang of ["en", "fr"]) test(`a screen reader reads every screen as the page shows it, in ${lang}`, (t) => pastEngineCrash(t, async (program) => {
  const app = await program();
  await inLanguage(app, lang);

  const failures = [];
  const check = async (name) => {
    // the bus follows the page's changes a moment later
    let last = [];
    await waitFor(
      async () => {
        last = faults(await readTree(), await pageFacts(app));
        return last.length === 0;
      },
      { timeout: 6000, interval: 500, message: name },
    ).catch(() => failures.push(...last.map((f) => `${name}: ${f}`)));
  };
  for (const screen of [...screens, studio]) {
    await screen.open(app, lang);
    await check(screen.name);
    if (!screen.layer && (await focusInPanel(app))) await check(`${screen.name}, focus in a tab panel`);
    if (screen === studio && (await focusInPanel(app))) await check(`${screen.name}, focus in the studio`);
    if (screen.layer) await closeLayers(app);
  }
  assert.deepEqual(failures, []);
}));

test("the save dialog is titled in the interface's language", async (t) => {
  const app = await signedIn(t);
  for (const lang of ["en", "fr"]) {
    await inLanguage(app, lang);
    await screens.find((s) => s.name === "statistics").open(app, lang);
    await click(app, ".qd-toolbar-end .qd-menu > button");
    await click(app, ".qd-toolbar-end [role=menuitem]");
    const title = saveTitles[lang];
    await focusWindow(title);
    await xdotool("key", "Escape");
    await waitFor(async () => (await findWindows(`^${title}$`)).length === 0, { message: `"${title}" closed` });
  }
});
