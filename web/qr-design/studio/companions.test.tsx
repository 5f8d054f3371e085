import { cleanup, render } from "@testing-library/preact";
import { afterEach, describe, expect, test } from "vitest";
import { I18nProvider } from "../../foundation/i18n";
import type { Lang } from "../../foundation/dictionaries";
import type { QrStyleSpec } from "../styleModel";
import { ReadabilityBadge } from "./ReadabilityBadge";
import { CornerShapeIcon, ModuleShapeIcon } from "./ShapeIcons";

afterEach(cleanup);

const svgOf = (node: preact.JSX.Element) => render(node).container.querySelector("svg")!;
const attrs = (el: Element, names: string[]) => names.map((n) => el.getAttribute(n));

describe("ModuleShapeIcon", () => {
  test("six cells of the 3 × 3 grid, hidden from assistive technology", () => {
    const svg = svgOf(<ModuleShapeIcon shape="square" />);
    expect(attrs(svg, ["viewBox", "aria-hidden", "fill"])).toEqual(["0 0 3 3", "true", "currentColor"]);
    expect(Array.from(svg.children).map((c) => [c.getAttribute("x"), c.getAttribute("y")])).toEqual([
      ["0", "0"],
      ["2", "0"],
      ["1", "1"],
      ["0", "2"],
      ["2", "2"],
      ["1", "2"],
    ]);
  });

  test.each([
    ["dots", "circle", ["cx", "cy", "r"], ["2.5", "0.5", "0.42"]],
    ["rounded", "rect", ["x", "y", "width", "rx"], ["2.05", "0.05", "0.9", "0.3"]],
    ["diamond", "polygon", ["points"], ["2.5,0 3,0.5 2.5,1 2,0.5"]],
    ["square", "rect", ["x", "y", "width", "height"], ["2", "0", "1", "1"]],
    ["unknown", "rect", ["x", "y", "width", "height"], ["2", "0", "1", "1"]],
  ])("%s draws its second cell (2, 0) as a %s", (shape, tag, names, values) => {
    const cell = svgOf(<ModuleShapeIcon shape={shape} />).children[1];
    expect(cell.tagName.toLowerCase()).toBe(tag);
    expect(attrs(cell, names)).toEqual(values);
  });
});

describe("CornerShapeIcon", () => {
  test.each([
    ["circle", "circle", ["cx", "r"], ["3.5", "3"], ["cx", "r"], ["3.5", "1.5"]],
    ["rounded", "rect", ["x", "width", "rx"], ["0.5", "6", "1.6"], ["x", "width", "rx"], ["2", "3", "0.9"]],
    ["square", "rect", ["x", "width", "rx"], ["0.5", "6", null], ["x", "width", "rx"], ["2", "3", null]],
  ])("%s: an outlined ring and a filled centre", (shape, tag, ringNames, ringValues, centreNames, centreValues) => {
    const svg = svgOf(<CornerShapeIcon shape={shape} />);
    expect(svg.getAttribute("viewBox")).toBe("0 0 7 7");
    const [ringGroup, centreGroup] = Array.from(svg.children);
    expect(attrs(ringGroup, ["fill", "stroke", "stroke-width"])).toEqual(["none", "currentColor", "1"]);
    expect(centreGroup.getAttribute("fill")).toBe("currentColor");
    expect(ringGroup.children[0].tagName.toLowerCase()).toBe(tag);
    expect(attrs(ringGroup.children[0], ringNames)).toEqual(ringValues);
    expect(attrs(centreGroup.children[0], centreNames)).toEqual(centreValues);
  });
});

describe("ReadabilityBadge", () => {
  const nbsp = "\u00a0";
  const look = (fg: string, bg: string, eye = "#000000"): Pick<QrStyleSpec, "fg" | "bg" | "eye"> => ({ fg, bg, eye });
  test.each([
    ["low contrast", "en", look("#808080", "#ffffff"), true, "Contrast too low: the QR code may be hard to scan."],
    ["low contrast in French", "fr", look("#808080", "#ffffff"), true, `Contraste trop faible${nbsp}: le QR code risque d'être difficile à scanner.`],
    ["ratio just above 4", "en", look("#7f7f7f", "#ffffff"), false, "Easy to scan"],
    ["inverted", "en", look("#ffffff", "#000000", "#ffffff"), true, "Modules lighter than the background: many scanners will not read this QR code."],
    ["transparent", "en", look("#000000", "transparent"), true, "Transparent background: print it on a light, plain background."],
    ["readable in French", "fr", look("#1d2939", "#ffffff", "#1d4ed8"), false, "Bien lisible"],
  ])("%s", (_name, lang, spec, warn, text) => {
    const { container } = render(
      <I18nProvider lang={lang as Lang}>
        <ReadabilityBadge spec={spec} />
      </I18nProvider>,
    );
    const badge = container.querySelector(".qd-readable")!;
    expect(badge.classList.contains("is-warn")).toBe(warn);
    expect(badge.textContent).toBe(text);
  });
});
