import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, removeFakeHost } from "./testing/fakeHost";

// A controllable system colour-scheme query, in place before the module creates its own.
function fakeScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const q = {
    matches: dark,
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  return {
    query: q,
    set(next: boolean) {
      q.matches = next;
      listeners.forEach((fn) => fn());
    },
  };
}

async function loadPreferences(dark = false) {
  const scheme = fakeScheme(dark);
  vi.stubGlobal("matchMedia", vi.fn(() => scheme.query));
  vi.resetModules();
  const prefs = await import("./preferences");
  return { prefs, scheme };
}

const theme = () => document.documentElement.getAttribute("data-theme");

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  removeFakeHost();
});

describe("stored choices", () => {
  it.each([
    [null, "auto"],
    ["auto", "auto"],
    ["light", "light"],
    ["dark", "dark"],
    ["Dark", "auto"],
    [" dark", "auto"],
    ["", "auto"],
  ])("theme stored as %j reads %s", async (stored, expected) => {
    const { prefs } = await loadPreferences();
    if (stored !== null) localStorage.setItem("pel-theme", stored);
    expect(prefs.getThemeChoice()).toBe(expected);
  });

  it.each([
    [null, "auto"],
    ["auto", "auto"],
    ["fr", "fr"],
    ["en", "en"],
    ["FR", "auto"],
    ["de", "auto"],
  ])("language stored as %j reads %s", async (stored, expected) => {
    const { prefs } = await loadPreferences();
    if (stored !== null) localStorage.setItem("pel-lang", stored);
    expect(prefs.getLangChoice()).toBe(expected);
  });

  it("reads a failing storage as no choice and survives a failing write", async () => {
    const { prefs } = await loadPreferences(true);
    installFakeHost({ "plugin:window|set_theme": () => null });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(prefs.getThemeChoice()).toBe("auto");
    expect(prefs.getLangChoice()).toBe("auto");
    expect(theme()).toBe(null);
    prefs.applyTheme();
    expect(theme()).toBe("dark");
    // the choice cannot be kept, but the running page still takes it
    expect(() => prefs.setThemeChoice("light")).not.toThrow();
    expect(theme()).toBe("light");
  });
});

describe("resolveLang", () => {
  it.each([
    ["fr-CA", "fr"],
    ["fr", "fr"],
    ["FR-fr", "fr"],
    ["en-GB", "en"],
    ["de", "en"],
    ["", "en"],
  ])("browser language %j resolves to %s", async (browser, expected) => {
    const { prefs } = await loadPreferences();
    vi.spyOn(navigator, "language", "get").mockReturnValue(browser);
    expect(prefs.resolveLang()).toBe(expected);
  });

  it("takes a stored choice over the browser's language", async () => {
    const { prefs } = await loadPreferences();
    vi.spyOn(navigator, "language", "get").mockReturnValue("fr-FR");
    localStorage.setItem("pel-lang", "en");
    expect(prefs.resolveLang()).toBe("en");
  });
});

describe("theme", () => {
  it("follows a system change without a reload while the choice is auto", async () => {
    const { prefs, scheme } = await loadPreferences(false);
    const host = installFakeHost({ "plugin:window|set_theme": () => null, set_menu_lang: () => null });
    prefs.initPreferences();
    expect(theme()).toBe("light");
    scheme.set(true);
    expect(theme()).toBe("dark");
    scheme.set(false);
    expect(theme()).toBe("light");
    // the window frame is left to the system
    const values = host.calls.filter((c) => c.cmd === "plugin:window|set_theme").map((c) => c.args);
    expect(values.every((a) => a.value === null && a.label === "main")).toBe(true);
  });

  it("ignores a system change under a fixed choice", async () => {
    const { prefs, scheme } = await loadPreferences(false);
    installFakeHost({ "plugin:window|set_theme": () => null, set_menu_lang: () => null });
    localStorage.setItem("pel-theme", "light");
    prefs.initPreferences();
    scheme.set(true);
    expect(theme()).toBe("light");
  });

  it("applies a choice at once, asks the window for it and never reloads", async () => {
    const { prefs } = await loadPreferences(false);
    const host = installFakeHost({ "plugin:window|set_theme": () => null });
    const reload = vi.fn();
    vi.stubGlobal("location", { ...window.location, reload });
    prefs.setThemeChoice("dark");
    expect(localStorage.getItem("pel-theme")).toBe("dark");
    expect(theme()).toBe("dark");
    prefs.setThemeChoice("light");
    expect(theme()).toBe("light");
    expect(host.calls.map((c) => c.args.value)).toEqual(["dark", "light"]);
    expect(reload).not.toHaveBeenCalled();
  });

  it("ignores a refused window theme request", async () => {
    const { prefs } = await loadPreferences(false);
    installFakeHost({
      "plugin:window|set_theme": () => {
        throw "Command plugin:window|set_theme not allowed by ACL";
      },
    });
    const unhandled = vi.fn();
    window.addEventListener("unhandledrejection", unhandled);
    prefs.setThemeChoice("dark");
    await new Promise((r) => setTimeout(r, 10));
    window.removeEventListener("unhandledrejection", unhandled);
    expect(theme()).toBe("dark");
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("language choice and start-up", () => {
  it("writes the language and reloads the page", async () => {
    const { prefs } = await loadPreferences();
    const reload = vi.fn();
    vi.stubGlobal("location", { ...window.location, reload });
    prefs.setLangChoice("fr");
    expect(localStorage.getItem("pel-lang")).toBe("fr");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("tells the program the resolved language and ignores its failure", async () => {
    const { prefs } = await loadPreferences();
    localStorage.setItem("pel-lang", "fr");
    const host = installFakeHost({
      "plugin:window|set_theme": () => null,
      set_menu_lang: () => {
        throw "no menu";
      },
    });
    expect(() => prefs.initPreferences()).not.toThrow();
    expect(host.calls.find((c) => c.cmd === "set_menu_lang")?.args).toEqual({ lang: "fr" });
  });
});
