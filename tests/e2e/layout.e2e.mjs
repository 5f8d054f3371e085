// One walk over every screen and open layer of the real program, in both
// languages, at the default window size and at the minimum one: each screen
// is measured for cut, covered, overlapping and unreachable controls
// (helpers/layout.mjs) and saved as a picture under build/layout/.
//
// A check is a function (app, screen, combo) → list of fault lines; `checks` below
// runs on every screen state, so another per-screen check is added there.
// Every screen is also read by axe-core: no critical finding, no text below 3:1.
// PELMORA_LAYOUT_THEMES (comma-separated, default "light,dark") picks the themes;
// PELMORA_LAYOUT_TEXT_SCALE runs the program under the desktop's text scale
// (GDK_DPI_SCALE, as GNOME's "Large Text" sets it), which WebKit follows by
// zooming the page; PELMORA_LAYOUT_SIZES=default walks the default size only.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "webdriverio";
import { repoRoot, sleep, waitFor } from "./harness.mjs";
import { geometry, mainWindowId, saveScreen, startPeer, xdotool } from "./helpers/desktop.mjs";
import { axeFindings, minimumContrast } from "./helpers/axe.mjs";
import { layoutFaults } from "./helpers/layout.mjs";
import { reloadPage } from "./helpers/page.mjs";
import { clearStandinFaults, serviceOrigin, standin, standinFault, useStandin } from "./helpers/standin.mjs";
import { makeHome, start } from "./helpers/session.mjs";

const shots = join(repoRoot, "build/layout");
const sizes = [
  [1280, 860],
  [980, 640],
].slice(0, process.env.PELMORA_LAYOUT_SIZES === "default" ? 1 : 2);
const langs = ["en", "fr"];
const textScale = Number(process.env.PELMORA_LAYOUT_TEXT_SCALE) || 1;
// an address on the clipboard, so that the new-code editor offers it
const copiedAddress = "https://www.example.org/menus/la-carte-du-restaurant-au-bord-du-lac-pour-tout-l-ete.pdf";
const arch = { x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch;
const themes = (process.env.PELMORA_LAYOUT_THEMES || "light,dark").split(",").map((s) => s.trim());

/**
 * Saves the screen as build/layout/<combination>-<screen>.png; a page longer
 * than the window also as <screen>-2.png and so on, a window further down
 * each (at most three more), so that what lies below is looked at too.
 */
async function screenshot(app, screen, combo) {
  await saveScreen(join(shots, `${combo}-${screen}.png`));
  // with a layer open, the page behind it is not what the picture is of
  const start = await app.exec(() => (document.querySelector(".qd-modal-backdrop, .qd-sheet-layer, .qd-pop, .qd-menu-list") ? null : scrollY));
  if (start === null) return [];
  for (let i = 2; i <= 4; i++) {
    const moved = await app.exec(() => {
      const before = scrollY;
      window.scrollBy({ top: innerHeight - 80, behavior: "instant" });
      return scrollY > before;
    });
    if (!moved) break;
    await sleep(150);
    await saveScreen(join(shots, `${combo}-${screen}-${i}.png`));
  }
  await app.exec((y) => window.scrollTo({ top: y, behavior: "instant" }), start);
  return [];
}
/**
 * On the statistics page: the countries' flags draw as coloured pictures in
 * the page's own font (not as empty boxes or letters), and so does the globe
 * of the unknown country.
 */
async function flagsDraw(app, screen) {
  if (screen !== "stats") return [];
  const drawn = await app.exec(() => {
    const label = document.querySelector(".qd-share-label");
    const font = getComputedStyle(label ?? document.body).fontFamily;
    return ["\u{1F1EB}\u{1F1F7}", "\u{1F310}"].map((text) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 40;
      const ctx = canvas.getContext("2d");
      ctx.font = `28px ${font}`;
      ctx.textBaseline = "top";
      ctx.fillStyle = "#000";
      ctx.fillText(text, 4, 4);
      const px = ctx.getImageData(0, 0, 40, 40).data;
      let coloured = 0;
      for (let i = 0; i < px.length; i += 4) {
        const [r, g, b, a] = [px[i], px[i + 1], px[i + 2], px[i + 3]];
        if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) coloured++;
      }
      return [text, coloured];
    });
  });
  return drawn.filter(([, n]) => n < 40).map(([text, n]) => `${text} draws no picture (${n} coloured pixels)`);
}

/** Lines that must hold: fields side by side line up, rows that must not wrap, cards as wide as their neighbours. */
async function alignment(app, screen) {
  return app.exec((name) => {
    const faults = [];
    const top = (el) => Math.round(el.getBoundingClientRect().top);
    const left = (el) => Math.round(el.getBoundingClientRect().left);
    for (const row of document.querySelectorAll(".qd-field-row")) {
      const inputs = [...row.querySelectorAll(":scope > .qd-field > .qd-input")];
      const tops = new Set(inputs.map(top));
      if (new Set(inputs.map(left)).size === inputs.length && tops.size > 1)
        faults.push(`fields side by side do not line up: ${[...tops].join(", ")}`);
    }
    if (name === "ready") {
      // a wrapping row, but no action left alone on a line of its own
      const actions = [...document.querySelectorAll(".qd-ready-actions button")];
      const alone = actions.filter((a) => actions.filter((b) => top(b) === top(a)).length === 1);
      if (actions.length > 1 && alone.length)
        faults.push(`the ready panel's actions leave ${alone.map((a) => `"${a.textContent}"`).join(", ")} alone on a line (${actions.map((a) => Math.round(a.getBoundingClientRect().width)).join(" + ")} in ${Math.round(actions[0].parentElement.getBoundingClientRect().width)})`);
    }
    if (name === "gate-domain") {
      const card = document.querySelector(".qd-domain-chooser");
      const head = document.querySelector(".qd-page-head");
      if (Math.abs(card.getBoundingClientRect().width - head.getBoundingClientRect().width) > 1)
        faults.push("the domain chooser is narrower than the page");
      const lefts = new Set([...card.querySelectorAll(".qd-radio > span")].map(left));
      if (lefts.size > 1) faults.push(`the domain options' texts start at ${[...lefts].join(", ")}`);
    }
    if (name === "update-banner") {
      const text = document.querySelector(".app-update-text");
      const line = parseFloat(getComputedStyle(text).lineHeight);
      const lines = Math.round(text.getBoundingClientRect().height / line);
      if (lines > 3) faults.push(`the update banner's text takes ${lines} lines`);
    }
    return faults;
  }, screen);
}

/** axe-core's critical findings and any text below 3:1, one line each. */
async function accessibility(app) {
  const findings = await axeFindings(app);
  const critical = findings
    .filter((f) => f.impact === "critical")
    .map((f) => `axe ${f.id}: ${f.nodes.map((n) => n.target).join(", ")}`);
  const unreadable = findings
    .filter((f) => f.id === "color-contrast")
    .flatMap((f) => f.nodes)
    .filter((n) => n.ratio !== null && n.ratio < minimumContrast)
    .map((n) => `text below ${minimumContrast}:1 (${n.ratio}:1): ${n.target} "${n.text}"`);
  return [...critical, ...unreadable];
}

/** Ids that more than one element carries: a label or description tied to one reads another's text. */
const repeatedIds = (app) =>
  app.exec(() => {
    const seen = new Map();
    for (const el of document.querySelectorAll("[id]")) seen.set(el.id, (seen.get(el.id) ?? 0) + 1);
    return [...seen].filter(([, n]) => n > 1).map(([id, n]) => `id "${id}" on ${n} elements`);
  });

/**
 * What some screens must hold beyond the general measures: the editor offers
 * the copied address in a pill no wider than its field; the statistics code
 * selector is a plain list named like its first choice, inside its own box;
 * the switcher's pop-up is as wide as the switcher, and what it cuts short
 * carries its whole text as a tooltip.
 */
async function particulars(app, screen) {
  return app.exec((name) => {
    const faults = [];
    const box = (el) => el.getBoundingClientRect();
    const cutWithoutTooltip = (root) =>
      [...root.querySelectorAll("*")]
        .filter((el) => getComputedStyle(el).textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth + 1)
        .filter((el) => el.closest("[title]")?.title !== el.textContent.trim())
        .map((el) => `"${el.textContent.trim()}" is cut without its whole text as tooltip`);
    if (name.startsWith("editor-new")) {
      const pill = document.querySelector("#qd-qr-form .qd-clip");
      if (!pill) return ["the copied address is not offered"];
      const field = box(pill.parentElement);
      if (box(pill).right > field.right + 1) faults.push(`the clipboard pill is wider than its field (${Math.round(box(pill).width)} > ${Math.round(field.width)})`);
      const line = parseFloat(getComputedStyle(pill).lineHeight) || parseFloat(getComputedStyle(pill).fontSize) * 1.5;
      const inner = box(pill).height - parseFloat(getComputedStyle(pill).paddingTop) - parseFloat(getComputedStyle(pill).paddingBottom) - 2;
      if (inner > line * 1.5) faults.push(`the clipboard pill takes ${Math.round(inner / line)} lines`);
    }
    if (name === "stats") {
      const select = document.querySelector(".qd-stats .qd-toolbar .qd-select select");
      const first = select.options[0].textContent;
      if (select.getAttribute("aria-label") !== first) faults.push(`the code selector is named "${select.getAttribute("aria-label")}", not "${first}"`);
      const look = getComputedStyle(select);
      if ((look.appearance || look.webkitAppearance) !== "none") faults.push(`the code selector draws the toolkit's own button (${look.appearance || look.webkitAppearance}) inside its box`);
    }
    if (name.startsWith("switcher") && !document.querySelector(".qd-shell.is-narrow")) {
      const pop = box(document.querySelector(".qd-ws-pop"));
      const button = box(document.querySelector(".qd-ws-btn"));
      if (Math.abs(pop.left - button.left) > 1 || Math.abs(pop.right - button.right) > 1)
        faults.push(`the switcher's pop-up spans ${Math.round(pop.left)}-${Math.round(pop.right)}, the switcher ${Math.round(button.left)}-${Math.round(button.right)}`);
      faults.push(...cutWithoutTooltip(document.querySelector(".qd-ws-pop")));
    }
    return faults;
  }, screen);
}

/**
 * The new-code button in a face wider than the page's (letters 12 % further
 * apart): its label ends short on its line rather than push the key cap out.
 */
async function newCodeButton(app, screen) {
  if (screen !== "qrcodes") return [];
  return app.exec(() => {
    const button = document.querySelector(".qd-side-new");
    const label = button.querySelector(".qd-side-label");
    const cap = button.querySelector("kbd");
    const faults = [];
    for (const spacing of ["normal", "0.12em"]) {
      label.style.letterSpacing = spacing;
      const b = button.getBoundingClientRect();
      const c = cap.getBoundingClientRect();
      const l = label.getBoundingClientRect();
      const lines = new Set([...label.getClientRects()].map((r) => Math.round(r.top))).size;
      const face = spacing === "normal" ? "the page's face" : "a wider face";
      if (c.right > b.right - parseFloat(getComputedStyle(button).paddingRight) + 0.5 || c.left < l.right - 0.5)
        faults.push(`in ${face} the new-code label pushes its key cap out (${Math.round(l.right)}, ${Math.round(c.left)}-${Math.round(c.right)} in ${Math.round(b.right)})`);
      if (lines > 1 || label.getBoundingClientRect().height > parseFloat(getComputedStyle(label).lineHeight) * 1.5) faults.push(`in ${face} the new-code label takes more than one line`);
      if (label.scrollWidth > label.clientWidth + 1 && getComputedStyle(label).textOverflow !== "ellipsis") faults.push(`in ${face} the new-code label is cut without an ellipsis`);
    }
    label.style.letterSpacing = "";
    return faults;
  });
}

const checks = [(app) => layoutFaults(app), alignment, particulars, newCodeButton, flagsDraw, accessibility, repeatedIds, screenshot];

const present = (app, sel) => app.exec((s) => !!document.querySelector(s), sel);
const waitShown = (app, sel, message = sel, timeout = 20000) =>
  waitFor(() => present(app, sel), { timeout, message });

/**
 * Presses an element from the page itself: getting to a screen must not
 * depend on the faults that the walk is there to report.
 */
async function press(app, sel) {
  await waitShown(app, sel);
  await app.exec((s) => document.querySelector(s).click(), sel);
}

/** A screen reached by pressing `trigger` once the layers open before are closed; `ready` shows it. */
const opened = (trigger, ready) => async (app) => {
  await closeLayers(app);
  await press(app, trigger);
  await waitShown(app, ready);
};

/** Sets an editor field as typing does, then presses the sheet's submit button. */
async function submitWith(app, name, value) {
  await app.exec(
    (n, v) => {
      const input = document.querySelector(`#qd-qr-form input[name=${n}]`);
      input.value = v;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    name,
    value,
  );
  await press(app, ".qd-actionbar button[type=submit]");
}

const reloadWith = (app, storage, hash) => reloadPage(app, { storage, hash });

/** Opens a dashboard tab and waits until its page has drawn its content (no placeholders left). */
async function tab(app, id, ready) {
  await app.exec((t) => {
    location.hash = "#" + t;
  }, id);
  await waitShown(app, ready);
  await waitFor(() => app.exec(() => !document.querySelector(".qd-main [aria-busy='true']")), {
    timeout: 20000,
    message: `${id} loaded`,
  });
}

async function closeLayers(app) {
  for (let i = 0; i < 3 && (await present(app, ".qd-modal-backdrop, .qd-sheet-layer, .qd-menu-list, .qd-pop")); i++) {
    await app.browser.keys(Key.Escape);
    await sleep(250);
  }
  await waitFor(() => app.exec(() => !document.querySelector(".qd-modal-backdrop, .qd-sheet-layer, .qd-menu-list, .qd-pop")), {
    message: "layers closed",
  });
}

/** The screens of the walk, in order: [name, how to get there]. */
const screens = [
  ["signin", async (app) => {
    assert.deepEqual(await app.invoke("session_clear", {}), { ok: true, value: null });
    await reloadWith(app, {}, null);
    await waitShown(app, ".app-auth .app-btn");
  }],
  ["signin-waiting", async (app) => {
    // the browser's request fails, so the answer never comes back
    await standin("POST", "/__test/fail-next", { body: { path: "/oauth/authorize", status: 500 } });
    await press(app, ".app-auth .app-btn");
    await waitShown(app, ".app-auth .app-wait");
  }],
  ["signin-failed", async (app) => {
    await press(app, ".app-auth .app-link");
    await standin("POST", "/__test/refuse-next-authorization");
    await press(app, ".app-auth .app-btn");
    await waitShown(app, ".app-auth .app-error");
  }],
  ["qrcodes", async (app) => {
    await press(app, ".app-auth .app-btn");
    await waitShown(app, ".qd-shell .qd-qcard-title", "dashboard", 30000);
    await tab(app, "qrcodes", ".qd-qcard-title");
  }],
  ["card-menu", async (app) => {
    // the first card's menu, open over the next row, with the pointer on that
    // row's card where the menu leaves it uncovered (so that card is hovered)
    await app.exec(() => {
      const button = document.querySelector(".qd-qcard .qd-menu > button");
      window.scrollBy({ top: button.getBoundingClientRect().top - 160, behavior: "instant" });
      button.click();
    });
    await waitShown(app, ".qd-menu-list");
    const point = await app.exec(() => {
      const menu = document.querySelector(".qd-menu-list");
      const m = menu.getBoundingClientRect();
      const below = [...document.querySelectorAll(".qd-qcard")]
        .filter((c) => !c.contains(menu))
        .map((c) => c.getBoundingClientRect())
        .find((r) => r.top < m.bottom && r.left < m.right && r.right > m.left && r.bottom > m.bottom + 8);
      if (!below) return null;
      return [Math.round((m.left + m.right) / 2), Math.round(Math.min(m.bottom + 6, innerHeight - 2))];
    });
    // the walk goes on; the screen counts as a fault
    if (!point) return ["no card of the next row reaches below the open menu: none could be hovered under it"];
    // the real pointer, so that the page sees the card hovered
    const win = await geometry(await mainWindowId());
    await xdotool("mousemove", win.x + point[0], win.y + point[1]);
    await sleep(300);
  }],
  ["card-menu-low", async (app) => {
    // the lowest card's menu, with the page scrolled to its end
    await closeLayers(app);
    await xdotool("mousemove", 0, 0);
    await app.exec(() => {
      window.scrollTo({ top: document.scrollingElement.scrollHeight, behavior: "instant" });
      const buttons = [...document.querySelectorAll(".qd-qcard .qd-menu > button")];
      buttons.sort((a, b) => a.getBoundingClientRect().bottom - b.getBoundingClientRect().bottom).pop().click();
    });
    await waitShown(app, ".qd-menu-list");
  }],
  ["switcher", async (app) => {
    await closeLayers(app);
    await app.exec(() => window.scrollTo({ top: 0, behavior: "instant" }));
    await press(app, ".qd-ws-btn");
    await waitShown(app, ".qd-ws-pop");
  }],
  ["account-menu", opened(".qd-acct-btn", ".qd-acct-pop")],
  ["overview", async (app) => {
    await closeLayers(app);
    await tab(app, "overview", ".qd-kpi-value");
  }],
  ["overview-failed", async (app) => {
    // a failed statistics load: its cards say so and offer to load again
    await standinFault({ path: "/api/account/stats", kind: "status", status: 500, body: { error: "default", message: "busy" } });
    await tab(app, "profile", ".qd-facts");
    await tab(app, "overview", ".qd-overview .qd-empty");
    await clearStandinFaults();
    const retries = await app.exec(() => document.querySelectorAll(".qd-overview .qd-grid-2 .qd-card .qd-btn").length);
    return retries === 2 ? [] : [`the failed statistics offer ${retries} ways to try again, not one in each card`];
  }],
  ["stats", async (app) => {
    await tab(app, "stats", ".qd-kpis-5 .qd-kpi-value");
  }],
  ["sites", async (app) => {
    await tab(app, "sites", ".qd-site-meta");
    await waitFor(() => app.exec(() => !document.querySelector(".qd-site .qd-site-meta .qd-skel")), {
      message: "site details",
    });
  }],
  ["members", async (app) => {
    await press(app, ".qd-site .qd-site-actions button.qd-btn-small:nth-child(2)");
    await waitShown(app, ".qd-modal .qd-member");
  }],
  ["members-invalid", async (app) => {
    // an address the service refuses gets the interface's own error, not the webview's bubble
    const field = await app.browser.$(".qd-modal .qd-invite input[type=email]");
    await field.setValue("robin@");
    await press(app, ".qd-modal .qd-invite button[type=submit]");
    const shown = await waitFor(() => present(app, ".qd-toast-error"), { timeout: 5000 }).catch(() => false);
    await field.clearValue();
    return shown ? [] : ["an invalid e-mail gets no error from the interface"];
  }],
  ["integrations", async (app) => {
    await closeLayers(app);
    await tab(app, "integrations", ".qd-int-card");
  }],
  ["switcher-learnt", async (app) => {
    // the sites page has learnt that one site's access expired: the switcher says so too
    await opened(".qd-ws-btn", ".qd-ws-pop")(app);
    const told = await app.exec(() => document.querySelectorAll(".qd-ws-pop .qd-space-off").length);
    return told === 1 ? [] : [`the switcher tells ${told} sites' expired access, not the one the sites page learnt`];
  }],
  ["profile", async (app) => {
    await closeLayers(app);
    await tab(app, "profile", ".qd-facts");
  }],
  ...["templates", "colors", "shapes", "logo"].map((name, i) => [
    `editor-new-${name}`,
    async (app) => {
      if (i === 0) {
        await tab(app, "qrcodes", ".qd-qcard-title");
        await press(app, ".qd-side-new");
        await waitShown(app, ".qd-sheet .qd-studio-tabs");
      }
      await press(app, `.qd-studio-tabs [role=tab]:nth-child(${i + 1})`);
      if (name === "colors") {
        // a palette makes the look custom, which offers to keep it as a template
        await press(app, ".qd-studio-panel [aria-label*=' / #']");
        await waitShown(app, ".qd-studio-save");
      }
    },
  ]),
  ["editor-errors", async (app) => {
    await app.exec(() => document.querySelector(".qd-sheet-body")?.scrollTo({ top: 0, behavior: "instant" }));
    // a destination but no name: the error shows under the name, beside the category
    const dest = await app.browser.$("#qd-qr-form input[name=destination]");
    await dest.setValue("https://example.org/menu-du-jour");
    await submitWith(app, "name", "");
    await waitShown(app, ".qd-field-error");
  }],
  ["ready", async (app) => {
    await submitWith(app, "name", "Menu " + Math.random().toString(36).slice(2, 7));
    await waitShown(app, ".qd-ready-art img");
  }],
  ["editor-existing", opened(".qd-qcard-art", ".qd-sheet #qd-qr-form")],
  ...[
    ["gate-setup", "site-fresh", ".qd-page .qd-empty"],
    ["gate-error", "site-expired", ".qd-page .qd-empty .qd-btn"],
    ["gate-domain", "site-nodomain", ".qd-domain-chooser"],
  ].map(([name, site, ready]) => [
    name,
    async (app) => {
      await closeLayers(app);
      await reloadWith(app, { "pel-account-site": site }, "#qrcodes");
      await waitShown(app, ready);
    },
  ]),
  ["signin-offline", async (app) => {
    // the session is kept, but the account cannot be reached (more than once:
    // a client may send again on a fresh connection)
    await standinFault({ path: "/api/account", kind: "refuse", count: 4 });
    await reloadWith(app, {}, null);
    await waitShown(app, ".app-auth .app-logo + .app-muted + .app-btn", "offline screen");
    await clearStandinFaults();
  }],
  ["update-banner", async (app) => {
    await standin("POST", "/__test/update", {
      body: {
        status: 200,
        body: {
          version: "9.0.0",
          notes: "",
          pub_date: "2026-12-15T09:00:00Z",
          platforms: { [`linux-${arch}`]: { url: `${serviceOrigin}/downloads/none.tar.gz`, signature: "none" } },
        },
      },
    });
    await reloadWith(app, { "pel-account-site": "site-studio" }, "#qrcodes");
    await waitShown(app, ".app-update", "update banner", 15000);
    await standin("POST", "/__test/update", { body: {} });
  }],
];

test("every screen at both window sizes, in both languages: nothing cut, covered or out of reach", async (t) => {
  await useStandin(t);
  mkdirSync(shots, { recursive: true });
  const copied = await startPeer("clipboard", copiedAddress);
  t.after(() => copied.stop());
  const app = await start(makeHome("layout"), textScale === 1 ? {} : { GDK_DPI_SCALE: String(textScale) });
  t.after(() => app.end());
  await app.switchTo("main");
  const faults = [];
  for (const theme of themes) {
    for (const lang of langs) {
      await reloadWith(app, { "pel-lang": lang, "pel-theme": theme, "pel-account-site": "site-studio", "pel-side": null }, "#qrcodes");
      for (const [width, height] of sizes) {
        await app.browser.setWindowSize(width, height);
        // the page is zoomed by the text scale: its own width is the window's divided by it
        await waitFor(() => app.exec((w, z) => window.outerWidth === w || Math.abs(window.innerWidth * z - w) < 2, width, textScale), {
          message: `window ${width} wide`,
        });
        const combo = `${theme}-${lang}-${width}x${height}${textScale === 1 ? "" : `-text${textScale}`}`;
        await standin("POST", "/__test/reset");
        for (const [screen, open] of screens) {
          for (const fault of (await open(app)) ?? []) faults.push(`${combo} ${screen}: ${fault}`);
          for (const check of checks) {
            for (const fault of await check(app, screen, combo)) faults.push(`${combo} ${screen}: ${fault}`);
          }
        }
      }
    }
  }
  // Walks of one theme each may run at once: each keeps its own list.
  const list = `faults${process.env.PELMORA_LAYOUT_THEMES ? "-" + themes.join("-") : ""}${textScale === 1 ? "" : `-text${textScale}`}.txt`;
  writeFileSync(join(shots, list), faults.join("\n") + "\n");
  assert.equal(faults.length, 0, `layout faults (also in build/layout/${list}):\n${faults.join("\n")}`);
});
