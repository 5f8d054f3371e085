import { readFileSync } from "node:fs";
import { join } from "node:path";

const dir = join(import.meta.dirname);
const page = readFileSync(join(dir, "splash.html"), "utf8");
const script = readFileSync(join(dir, "splash.js"), "utf8");

type Invoke = (cmd: string, args: unknown) => Promise<unknown>;

function load(opts: { stored?: string | null; storageFails?: boolean; language?: string | undefined; invoke?: Invoke }) {
  document.documentElement.innerHTML = page.replace(/^<!doctype html>\s*<html[^>]*>/i, "").replace(/<\/html>\s*$/, "");
  document.documentElement.lang = "fr";
  localStorage.clear();
  if (opts.stored != null) localStorage.setItem("pel-lang", opts.stored);
  // A storage that cannot be reached throws on access, as a locked-down webview does.
  if (opts.storageFails) vi.spyOn(window, "localStorage", "get").mockImplementation(() => { throw new Error("denied"); });
  vi.spyOn(navigator, "language", "get").mockReturnValue(opts.language as string);
  (window as unknown as { __HOST__?: { invoke: Invoke } }).__HOST__ = opts.invoke ? { invoke: opts.invoke } : undefined;
  new Function(script)();
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("splash language", () => {
  const fr = "Vos QR codes dynamiques";
  const en = "Your dynamic QR codes";
  it.each([
    { stored: "fr", language: "en-US", lang: "fr", text: fr },
    { stored: "en", language: "fr-FR", lang: "en", text: en },
    { stored: "auto", language: "fr-CA", lang: "fr", text: fr },
    { stored: "auto", language: "en-GB", lang: "en", text: en },
    { stored: "FR", language: "de-DE", lang: "en", text: en },
    { stored: null, language: "FR-be", lang: "fr", text: fr },
    { stored: null, language: "", lang: "en", text: en },
    { stored: null, language: undefined, lang: "en", text: en },
    { stored: "en", storageFails: true, language: "fr", lang: "fr", text: fr },
  ])("stored $stored, system $language -> $lang", ({ stored, storageFails, language, lang, text }) => {
    load({ stored, storageFails, language });
    expect(document.documentElement.lang).toBe(lang);
    expect(document.querySelector(".tag")!.textContent).toBe(text);
  });

  it("keeps a no-break space until the script runs", () => {
    expect(page).toMatch(/<p class="tag">&nbsp;<\/p>/);
  });
});

describe("splash drag region", () => {
  function press(target: Element, init: MouseEventInit) {
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, ...init }));
  }

  it("drags from the card itself only, with the primary button", () => {
    const invoke = vi.fn<Invoke>(() => Promise.resolve(null));
    load({ language: "fr", invoke });
    const card = document.querySelector(".card")!;
    press(card, { button: 0, detail: 1 });
    expect(invoke).toHaveBeenCalledWith("plugin:window|start_dragging", { label: "splash" });
    invoke.mockClear();
    for (const sel of [".mark", ".name", ".tag", ".bar"]) press(document.querySelector(sel)!, { button: 0, detail: 1 });
    press(card, { button: 2, detail: 1 });
    expect(invoke).not.toHaveBeenCalled();
  });

  it("asks to toggle maximize on a double press and swallows the refusal", async () => {
    const refusal = Promise.reject("Command plugin:window|internal_toggle_maximize not allowed by ACL");
    const invoke = vi.fn<Invoke>(() => refusal);
    const unhandled = vi.fn();
    window.addEventListener("unhandledrejection", unhandled);
    load({ language: "en", invoke });
    press(document.querySelector(".card")!, { button: 0, detail: 2 });
    expect(invoke).toHaveBeenCalledWith("plugin:window|internal_toggle_maximize", { label: "splash" });
    await new Promise((r) => setTimeout(r, 10));
    window.removeEventListener("unhandledrejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it("runs without a host object", () => {
    expect(() => load({ language: "en" })).not.toThrow();
    expect(document.querySelector(".tag")!.textContent).toBe("Your dynamic QR codes");
  });
});

describe("splash page", () => {
  it("has one inline style element carrying the nonce placeholder and no inline script", () => {
    expect(page.match(/<style\b[^>]*>/g)).toEqual(['<style nonce="__PELMORA_STYLE_NONCE__">']);
    const scripts = page.match(/<script\b[^>]*>/g) ?? [];
    expect(scripts).toEqual(['<script src="splash.js">']);
    expect(page).toMatch(/<html lang="fr">/);
    expect(page).toMatch(/<title>Pelmora<\/title>/);
  });
});
