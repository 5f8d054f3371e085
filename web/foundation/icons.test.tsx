import { cleanup, render } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { Icon, iconPaths } from "./icons";

afterEach(cleanup);

// Argument counts of the path commands used by the outlines.
const ARITY: Record<string, number> = { M: 2, L: 2, H: 1, V: 1, C: 6, S: 4, Q: 4, T: 2, A: 7, Z: 0 };

/** Parses path data; answers every end point, or throws on malformed data. */
function endPoints(d: string): [number, number][] {
  const tokens = d.match(/[a-zA-Z]|-?(?:\d+\.?\d*|\.\d+)/g) ?? [];
  if (tokens.join("").length !== d.replace(/[\s,]/g, "").length) throw new Error("stray characters");
  const pts: [number, number][] = [];
  let x = 0;
  let y = 0;
  let sx = 0;
  let sy = 0;
  let i = 0;
  let cmd = "";
  while (i < tokens.length) {
    if (/[a-zA-Z]/.test(tokens[i])) cmd = tokens[i++];
    else if (!cmd) throw new Error("number before a command");
    const up = cmd.toUpperCase();
    const n = ARITY[up];
    if (n === undefined) throw new Error(`unknown command ${cmd}`);
    const rel = cmd !== up;
    if (up === "Z") {
      x = sx;
      y = sy;
      continue;
    }
    const a = tokens.slice(i, i + n).map(Number);
    if (a.length !== n || a.some((v) => Number.isNaN(v))) throw new Error(`bad arguments for ${cmd}`);
    i += n;
    if (up === "H") x = rel ? x + a[0] : a[0];
    else if (up === "V") y = rel ? y + a[0] : a[0];
    else {
      x = rel ? x + a[n - 2] : a[n - 2];
      y = rel ? y + a[n - 1] : a[n - 1];
    }
    if (up === "M") {
      sx = x;
      sy = y;
      cmd = rel ? "l" : "L"; // further pairs after a move are lines
    }
    pts.push([x, y]);
  }
  return pts;
}

describe("iconPaths", () => {
  it("holds the 28 named outlines", () => {
    expect(Object.keys(iconPaths).sort()).toEqual(
      [
        "overview", "qr", "stats", "sites", "card", "profile", "plus", "search", "more", "external",
        "updown", "check", "alert", "close", "download", "copy", "logout", "plug", "palette", "image",
        "users", "sun", "moon", "contrast", "sidebar", "back", "arrow", "globe",
      ].sort(),
    );
  });

  it.each(Object.entries(iconPaths))("%s is well-formed and stays on the 24 by 24 grid", (_, d) => {
    const pts = endPoints(d);
    expect(pts.length).toBeGreaterThan(2);
    for (const [x, y] of pts) {
      expect(x).toBeGreaterThanOrEqual(0);
      expect(x).toBeLessThanOrEqual(24);
      expect(y).toBeGreaterThanOrEqual(0);
      expect(y).toBeLessThanOrEqual(24);
    }
  });
});

describe("Icon", () => {
  const svg = (c: Element) => c.querySelector("svg")!;

  it("is 18 pixels by default, in the text colour and hidden from assistive technology", () => {
    const { container } = render(<Icon name="qr" />);
    const el = svg(container);
    expect(el.getAttribute("class")).toBe("qd-icon");
    expect(el.getAttribute("width")).toBe("18");
    expect(el.getAttribute("height")).toBe("18");
    expect(el.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(el.getAttribute("aria-hidden")).toBe("true");
    const path = el.querySelector("path")!;
    expect(path.getAttribute("fill")).toBe("currentColor");
    expect(path.getAttribute("d")).toBe(iconPaths.qr);
    expect(el.getAttribute("style")).toBeNull();
  });

  it("scales to the given size", () => {
    const { container } = render(<Icon name="alert" size={40} />);
    expect(svg(container).getAttribute("width")).toBe("40");
    expect(svg(container).getAttribute("height")).toBe("40");
    expect(svg(container).getAttribute("viewBox")).toBe("0 0 24 24");
  });

  it.each(["nope", "toString", "__proto__"])("draws nothing for the unknown name %s, at its size", (name) => {
    const { container } = render(<Icon name={name} size={22} />);
    expect(svg(container).getAttribute("width")).toBe("22");
    expect(svg(container).querySelector("path")!.getAttribute("d")).toBe("");
  });
});
