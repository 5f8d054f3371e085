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

type Rgba = [number, number, number, number];

function rgba(value: string): Rgba {
  let h = value.trim().replace(/^#/, "");
  if (!/^([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(h)) throw new Error(`not a colour: ${value}`);
  if (h.length === 3) h = [...h].map((c) => c + c).join("");
  const n = (i: number) => parseInt(h.slice(i, i + 2) || "ff", 16);
  return [n(0), n(2), n(4), n(6) / 255];
}

/** `top` laid over `under`. */
function over(top: Rgba, under: Rgba): Rgba {
  const a = top[3] + under[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  const mix = (i: number) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a;
  return [mix(0), mix(1), mix(2), a];
}

function hex(c: Rgba): string {
  const byte = (v: number) => Math.round(v).toString(16).padStart(2, "0");
  return "#" + byte(c[0]) + byte(c[1]) + byte(c[2]) + byte(c[3] * 255);
}

function contrast(a: Rgba, b: Rgba): number {
  const lum = (c: Rgba) => {
    const [r, g, bl] = c.slice(0, 3).map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

interface ShadowLayer {
  x: number;
  y: number;
  spread: number;
  colour: Rgba;
}

/** "x y blur spread colour", the blur 0: a blurred layer has no ring of its own. */
function shadowLayer(text: string): ShadowLayer {
  const m = text.trim().match(/^(-?\d+)(?:px)? (-?\d+)(?:px)? 0(?:px)?(?: (-?\d+)(?:px)?)? (#[0-9a-fA-F]+)$/);
  if (!m) throw new Error(`not an unblurred shadow layer: ${text}`);
  return { x: Number(m[1]), y: Number(m[2]), spread: Number(m[3] ?? 0), colour: rgba(m[4]) };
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
    expect(lightBase.has("--app-card")).toBe(true);
  });

  const themes = [
    ["light", new Map([...lightBase, ...lightQd])],
    ["dark", new Map([...lightBase, ...lightQd, ...darkBase, ...darkQd])],
  ] as const;

  // [text, background it is drawn on]; backgrounds with alpha lie on a card
  const readable = [
    ["--text", "--bg-soft"],
    ["--text", "--qd-surface"],
    ["--muted", "--bg-soft"],
    ["--muted", "--qd-surface"],
    ["--accent", "--qd-surface"],
    ["--accent-ink", "--accent-soft"],
    ["#fff", "--accent-fill"],
    ["--qd-ok", "--qd-ok-soft"],
    ["--qd-danger", "--qd-danger-soft"],
    ["--qd-danger", "--qd-surface"],
    ["--qd-warn", "--qd-warn-soft"],
  ];
  it.each(themes)("keeps texts readable on what they are drawn on, %s theme (4.5:1)", (_, values) => {
    const colour = (v: string) => rgba(v.startsWith("--") ? values.get(v)! : v);
    const card = colour("--qd-surface");
    const low = readable
      .map(([text, on]) => {
        const bg = over(colour(on), card);
        return [text, on, contrast(over(colour(text), bg), bg)] as const;
      })
      .filter(([, , ratio]) => ratio < 4.5)
      .map(([text, on, ratio]) => `${text} on ${on}: ${ratio.toFixed(2)}`);
    expect(low).toEqual([]);
  });

  it.each(themes)("draws the resting shadow's ring in the colours its layers add up to, %s theme", (_, values) => {
    const layers = values.get("--qd-shadow")!.split(/,\s*/).map(shadowLayer);
    // the ring is 1 px wide: a layer reaching further out at the sides (a faint 2 px ring) is left out
    const near = layers.filter((l) => Math.abs(l.x) + l.spread <= 1);
    const sum = (reaches: (l: ShadowLayer) => boolean) => hex(near.filter(reaches).reduce((c, l) => over(l.colour, c), [0, 0, 0, 0] as Rgba));
    expect({
      top: values.get("--qd-ring-top"),
      side: values.get("--qd-ring-side"),
      under: values.get("--qd-ring-under"),
      low: values.get("--qd-ring-low"),
    }).toEqual({
      top: sum((l) => l.spread - l.y >= 1),
      side: sum((l) => l.spread + Math.abs(l.x) >= 1),
      under: sum((l) => l.y + l.spread >= 1),
      // the 2 px under the line just below the box
      low: sum((l) => l.y + l.spread >= 3),
    });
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
