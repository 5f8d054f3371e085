import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "styles.css"), "utf8");

/** The custom properties declared in the rule whose selector text is given. */
function tokens(selector: string): Map<string, string> {
  const start = css.indexOf(selector + " {");
  if (start < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
  return new Map(Array.from(body.matchAll(/(--[\w-]+):\s*([^;]+);/g), (m) => [m[1], m[2].trim()]));
}

describe("tokens", () => {
  const lightBase = tokens(":root");
  const darkBase = tokens(':root[data-theme="dark"]');
  const lightQd = tokens(".qd-root,\n.qd-root-layer");
  const darkQd = tokens(':root[data-theme="dark"] .qd-root,\n:root[data-theme="dark"] .qd-root-layer');

  it("gives every themed token a dark value", () => {
    const missing = (light: Map<string, string>, dark: Map<string, string>) => [...light.keys()].filter((k) => k !== "--mono" && !dark.has(k));
    expect(missing(lightBase, darkBase)).toEqual([]);
    expect(missing(lightQd, darkQd)).toEqual([]);
    expect([...darkQd.keys()].filter((k) => !lightQd.has(k))).toEqual([]);
    expect(lightQd.size).toBe(28);
    expect(lightBase.has("--app-card")).toBe(true);
  });

  it("keeps QR code images on white in both themes", () => {
    expect(lightQd.get("--qd-paper")).toBe("#fff");
    expect(darkQd.get("--qd-paper")).toBe("#fff");
  });

  it("writes colours with alpha as eight hexadecimal digits", () => {
    const all = [...lightBase.values(), ...darkBase.values(), ...lightQd.values(), ...darkQd.values()].join(" ");
    expect(all).not.toMatch(/rgba?\(/);
    for (const hex of all.match(/#[0-9a-fA-F]+\b/g) ?? []) expect([4, 7, 9]).toContain(hex.length);
  });
});

describe("theme switch in the document", () => {
  let style: HTMLStyleElement;
  beforeAll(() => {
    style = document.createElement("style");
    style.textContent = css;
    document.head.appendChild(style);
  });
  afterAll(() => {
    style.remove();
    document.documentElement.removeAttribute("data-theme");
  });

  it.each([
    ["light", "#fff", "#fff"],
    ["dark", "#1a1d24", "#0f1115"],
  ])("gives layers in the body the dashboard tokens of the %s theme", (theme, surface, bg) => {
    // (a fresh element per theme: the test DOM caches computed styles)
    document.documentElement.setAttribute("data-theme", theme);
    const layer = document.createElement("div");
    layer.className = "qd-root-layer qd-sheet-layer";
    document.body.appendChild(layer);
    expect(getComputedStyle(layer).getPropertyValue("--qd-surface").trim()).toBe(surface);
    expect(getComputedStyle(document.documentElement).getPropertyValue("--bg").trim()).toBe(bg);
    layer.remove();
  });

  it("narrows the sidebar width with data-side", () => {
    document.documentElement.setAttribute("data-side", "narrow");
    expect(getComputedStyle(document.documentElement).getPropertyValue("--qd-side-w").trim()).toBe("76px");
    document.documentElement.setAttribute("data-side", "wide");
    expect(getComputedStyle(document.documentElement).getPropertyValue("--qd-side-w").trim()).toBe("248px");
    document.documentElement.removeAttribute("data-side");
  });

  it("dims a disabled primary button and shows the not-allowed cursor", () => {
    const root = document.createElement("div");
    root.className = "qd-root";
    root.innerHTML = '<button class="qd-btn qd-btn-primary" disabled>Go</button>';
    document.body.appendChild(root);
    const cs = getComputedStyle(root.querySelector("button")!);
    expect(cs.opacity).toBe("0.55");
    expect(cs.cursor).toBe("not-allowed");
    root.remove();
  });
});
