import { act, cleanup, render } from "@testing-library/preact";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "./account/client";
import { I18nProvider, useFormatters, useI18n, type I18nContextValue } from "./i18n";

let ctx: I18nContextValue;
function Probe() {
  ctx = useI18n();
  return null;
}

function mount(lang: "fr" | "en" = "en") {
  return render(
    <I18nProvider lang={lang}>
      <Probe />
    </I18nProvider>,
  );
}

const layer = () => document.body.querySelector(".qd-toasts") as HTMLElement;
const wait = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });
const texts = () => Array.from(layer().querySelectorAll(".qd-toast")).map((t) => t.textContent);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());

  it("mounts the layer in the body as a polite status region", () => {
    const { container } = mount();
    expect(layer().parentElement).toBe(document.body);
    expect(container.contains(layer())).toBe(false);
    expect(layer().className).toBe("qd-root-layer qd-toasts");
    expect(layer().getAttribute("role")).toBe("status");
    expect(layer().getAttribute("aria-live")).toBe("polite");
  });

  it("keeps three at most: a fourth pushes the oldest out at once", () => {
    mount();
    act(() => ["one", "two", "three", "four"].forEach((t) => ctx.toast(t)));
    expect(texts()).toEqual(["two", "three", "four"]);
  });

  it("removes each toast 4,200 ms after its own arrival", () => {
    mount();
    act(() => ctx.toast("a"));
    wait(1000);
    act(() => ctx.toast("b"));
    wait(1000);
    act(() => ctx.toast("c"));
    wait(1000);
    act(() => ctx.toast("d")); // pushes "a" out at 3,000 ms
    expect(texts()).toEqual(["b", "c", "d"]);
    wait(1199); // 4,199 ms
    expect(texts()).toEqual(["b", "c", "d"]);
    wait(1); // a's timer finds nothing
    expect(texts()).toEqual(["b", "c", "d"]);
    wait(1000); // b at 5,200
    expect(texts()).toEqual(["c", "d"]);
    wait(1000); // c at 6,200
    expect(texts()).toEqual(["d"]);
    wait(999);
    expect(texts()).toEqual(["d"]);
    wait(1); // d at 7,200
    expect(texts()).toEqual([]);
  });

  it("marks the tone and draws check or alert", () => {
    mount();
    act(() => {
      ctx.toast("saved");
      ctx.toast("failed", "error");
    });
    const [ok, err] = Array.from(layer().querySelectorAll(".qd-toast"));
    expect(ok.className).toBe("qd-toast qd-toast-ok");
    expect(err.className).toBe("qd-toast qd-toast-error");
    const d = (el: Element) => el.querySelector("svg.qd-icon path")!.getAttribute("d");
    expect(d(ok)).toMatch(/^M9\.5 16\.2/);
    expect(d(err)).toMatch(/^M11 7h2v6/);
    expect(ok.querySelector("svg")!.getAttribute("width")).toBe("16");
  });

  it("keeps toast and errorText the same functions across renders", () => {
    const { rerender } = mount();
    const first = ctx;
    rerender(
      <I18nProvider lang="en">
        <Probe />
      </I18nProvider>,
    );
    expect(ctx.toast).toBe(first.toast);
    expect(ctx.errorText).toBe(first.errorText);
  });
});

describe("toast position", () => {
  it("stands 20 px from the bottom, and 92 px while a sheet is open", () => {
    const style = document.createElement("style");
    style.textContent = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "styles.css"), "utf8");
    document.head.appendChild(style);
    try {
      mount();
      expect(getComputedStyle(layer()).bottom).toBe("20px");
      const sheet = document.createElement("div");
      sheet.className = "qd-root-layer qd-sheet-layer";
      document.body.appendChild(sheet);
      expect(getComputedStyle(layer()).bottom).toBe("92px");
      sheet.remove();
      expect(getComputedStyle(layer()).bottom).toBe("20px");
    } finally {
      style.remove();
    }
  });
});

describe("errorText", () => {
  it.each([
    ["en", new ApiError(409, "slug_taken", ""), "This address is already used by another QR code."],
    ["fr", new ApiError(0, "network_error", "Network error"), "Connexion impossible. Vérifiez votre réseau."],
    ["en", new ApiError(500, "download_failed", "Download failed"), "Something went wrong. Please try again."],
    ["en", new ApiError(400, "constructor", ""), "Something went wrong. Please try again."],
    ["fr", new Error("slug_taken"), "Une erreur est survenue. Réessayez."],
    ["en", { status: 409, code: "slug_taken" }, "Something went wrong. Please try again."],
    ["en", "network_error", "Something went wrong. Please try again."],
    ["en", null, "Something went wrong. Please try again."],
  ])("in %s for %o", (lang, error, expected) => {
    mount(lang as "fr" | "en");
    expect(ctx.errorText(error)).toBe(expected);
  });
});

describe("useFormatters", () => {
  it("formats in the provider's language", () => {
    let out = "";
    function Show() {
      const f = useFormatters();
      out = `${f.num(1234.5)}|${f.country("")}`;
      return null;
    }
    render(
      <I18nProvider lang="fr">
        <Show />
      </I18nProvider>,
    );
    expect(out).toBe("1\u202f234,5|Inconnu");
  });

  it("makes the engine's formatters once per language, not on every render or call", () => {
    const made = { NumberFormat: 0, DateTimeFormat: 0, DisplayNames: 0 };
    for (const name of Object.keys(made) as (keyof typeof made)[]) {
      const Real = Intl[name] as unknown as new (...a: unknown[]) => object;
      vi.spyOn(Intl, name).mockImplementation(function (...a: unknown[]) {
        made[name]++;
        return new Real(...a);
      } as never);
    }
    const shown: string[] = [];
    function Show({ n }: { n: number }) {
      const f = useFormatters();
      shown.push(f.num(n) + " " + f.num(n + 1) + " " + f.when(0) + " " + f.country("FR") + " " + f.country("DE"));
      return null;
    }
    const { rerender } = render(
      <I18nProvider lang="en">
        <Show n={1} />
        <Show n={2} />
      </I18nProvider>,
    );
    const first = { ...made };
    for (let i = 3; i < 6; i++) {
      rerender(
        <I18nProvider lang="en">
          <Show n={i} />
          <Show n={i + 1} />
        </I18nProvider>,
      );
    }
    expect(shown).toHaveLength(8);
    expect(shown[7]).toContain("France");
    expect(made).toEqual(first);
    expect(first.NumberFormat).toBeLessThanOrEqual(1);
    expect(first.DisplayNames).toBeLessThanOrEqual(1);
  });
});
