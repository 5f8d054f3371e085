import QRCode from "qrcode";
import {
  buildQrSvg,
  circlePath,
  finderPaths,
  logoGeometry,
  modulePath,
  renderQrSvg,
  renderUploadSvg,
  roundCoord,
  roundedRectPath,
} from "./renderer";
import type { CornerShape, EcLevel, ModuleShape, RenderStyle } from "./styleModel";

const plain: RenderStyle = { fg: "#000000", bg: "#ffffff", eye: "#000000", dots: "square", corners: "square", ecLevel: "M", logo: null };
const logo = "data:image/png;base64,iVBORw0KGgo=";
const style = (over: Partial<RenderStyle>): RenderStyle => ({ ...plain, ...over });

// Pulls the three paths' data and the elements out of a document.
function parts(svg: string) {
  const paths = [...svg.matchAll(/<path ([^>]*)\/>/g)].map((m) => m[1]);
  const d = (attrs: string) => /d="([^"]*)"/.exec(attrs)?.[1] ?? "";
  return { modules: d(paths[0] ?? ""), rings: d(paths[1] ?? ""), centres: d(paths[2] ?? ""), paths };
}

// Cell (row, column) of every module sub-path, and whether it was drawn square.
const shapeOffset: Record<ModuleShape, [number, number]> = { square: [0, 0], rounded: [0.34, 0.04], dots: [0.07, 0.5], diamond: [0.5, -0.1] };
function drawnCells(moduleData: string, shape: ModuleShape): Map<string, boolean> {
  const cells = new Map<string, boolean>();
  for (const m of moduleData.matchAll(/M(-?[\d.]+) (-?[\d.]+)(h1v1h-1z)?/g)) {
    const square = m[3] !== undefined;
    const [ox, oy] = square ? [0, 0] : shapeOffset[shape];
    const c = Math.round(Number(m[1]) - ox) - 4;
    const r = Math.round(Number(m[2]) - oy) - 4;
    cells.set(r + "," + c, square);
  }
  return cells;
}

function inFinder(r: number, c: number, n: number): boolean {
  return (r < 7 && c < 7) || (r < 7 && c >= n - 7) || (r >= n - 7 && c < 7);
}

const address = "https://qr.example.com/menus/summer-tasting-menu-2024";

describe("number and path formatting", () => {
  test.each([
    [12.34, "12.34"],
    [0.8140000000000001, "0.814"],
    [4.0, "4"],
    [-0.0004, "0"],
    [-0, "0"],
    [0.0005, "0.001"],
    [-0.0005, "0"],
    [-1.2345, "-1.234"],
    [14.672, "14.672"],
    [100, "100"],
  ])("roundCoord(%s) is %s", (value, text) => {
    expect(roundCoord(value)).toBe(text);
  });

  test.each<[ModuleShape, string]>([
    ["square", "M12 9h1v1h-1z"],
    ["rounded", "M12.34 9.04h0.32a0.3 0.3 0 0 1 0.3 0.3v0.32a0.3 0.3 0 0 1 -0.3 0.3h-0.32a0.3 0.3 0 0 1 -0.3 -0.3v-0.32a0.3 0.3 0 0 1 0.3 -0.3z"],
    ["dots", "M12.07 9.5a0.43 0.43 0 1 0 0.86 0a0.43 0.43 0 1 0 -0.86 0z"],
    ["diamond", "M12.5 8.9l.6 .6l-.6 .6l-.6 -.6z"],
  ])("a %s module at 12, 9", (shape, path) => {
    expect(modulePath(shape, 12, 9)).toBe(path);
  });

  test("finder patterns at 4, 4", () => {
    expect(finderPaths("square", 4, 4)).toEqual({ ring: "M4 4h7v7h-7zM5 5h5v5h-5z", centre: "M6 6h3v3h-3z" });
    expect(finderPaths("circle", 4, 4).ring).toBe("M4 7.5a3.5 3.5 0 1 0 7 0a3.5 3.5 0 1 0 -7 0zM5 7.5a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 0z");
    expect(finderPaths("circle", 4, 4).centre).toBe(circlePath(7.5, 7.5, 1.5));
    expect(finderPaths("rounded", 4, 4)).toEqual({
      ring: roundedRectPath(4, 4, 7, 7, 2) + roundedRectPath(5, 5, 5, 5, 1.3),
      centre: roundedRectPath(6, 6, 3, 3, 0.9),
    });
    expect(finderPaths("rounded", 4, 4).ring.startsWith("M6 4h3a2 2 0 0 1 2 2v3a2 2 0 0 1 -2 2h-3a2 2 0 0 1 -2 -2v-3a2 2 0 0 1 2 -2z")).toBe(true);
    // Anything unknown is drawn square.
    expect(finderPaths("star", 4, 4)).toEqual(finderPaths("square", 4, 4));
  });

  test.each([
    [29, { logo: "4.62", radius: "0.5", tile: "5.62", tileXY: "11.69", logoXY: "12.19" }],
    [37, { logo: "6.38", radius: "0.638", tile: "7.656", tileXY: "14.672", logoXY: "15.31" }],
  ])("logo geometry for a canvas of %i", (side, expected) => {
    const g = logoGeometry(side);
    expect({ logo: roundCoord(g.logo), radius: roundCoord(g.radius), tile: roundCoord(g.tile), tileXY: roundCoord(g.tileXY), logoXY: roundCoord(g.logoXY) }).toEqual(expected);
  });
});

describe("document", () => {
  test("plain look: start tag, background and element order", () => {
    const svg = buildQrSvg(address, plain);
    const n = QRCode.create(address, { errorCorrectionLevel: "M" }).modules.size;
    const s = n + 8;
    expect(svg.startsWith(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${s} ${s}" shape-rendering="crispEdges"><rect width="${s}" height="${s}" fill="#ffffff"/><path fill="#000000" d="M`)).toBe(true);
    expect(svg).toMatch(/^<svg[^>]*><rect [^>]*\/><path fill="#000000" d="[^"]*"\/><path fill="#000000" fill-rule="evenodd" d="[^"]*"\/><path fill="#000000" d="[^"]*"\/><\/svg>$/);
    expect(svg).not.toMatch(/\s<|>\s|\n/);
    expect(svg).not.toContain("xlink");
  });

  test.each([
    [undefined, false],
    [0, false],
    [1024, true],
  ])("size %s gives width and height: %s", (size, has) => {
    const svg = buildQrSvg(address, plain, size);
    const start = svg.slice(0, svg.indexOf(">"));
    expect(start.includes(' width="1024" height="1024"')).toBe(has);
    expect(/ width=| height=/.test(start)).toBe(has);
  });

  test("the upload form is 1024 pixels", async () => {
    expect(await renderUploadSvg(address, plain)).toContain(' width="1024" height="1024"');
  });

  const combos: [ModuleShape, CornerShape][] = [];
  for (const d of ["square", "rounded", "dots", "diamond"] as ModuleShape[])
    for (const c of ["square", "rounded", "circle"] as CornerShape[]) combos.push([d, c]);
  test.each(combos)("crispEdges only for the plain shapes (%s modules, %s corners)", (dots, corners) => {
    const svg = buildQrSvg(address, style({ dots, corners }));
    expect(svg.slice(0, svg.indexOf(">")).includes('shape-rendering="crispEdges"')).toBe(dots === "square" && corners === "square");
  });

  test.each([null, logo])("a transparent background draws neither background nor tile (logo %s)", (withLogo) => {
    const svg = buildQrSvg(address, style({ bg: "transparent", logo: withLogo }));
    expect(svg).not.toContain("<rect");
    expect(svg.slice(svg.indexOf(">") + 1).startsWith('<path fill="#000000" d="')).toBe(true);
    if (withLogo) expect(svg).toContain("<image ");
  });

  test("colours and the logo address are written escaped", () => {
    const svg = buildQrSvg(address, style({ fg: '#12"&<', logo: 'data:a&b"<c' }));
    expect(svg).toContain('fill="#12&quot;&amp;&lt;"');
    expect(svg).toContain('href="data:a&amp;b&quot;&lt;c" xlink:href="data:a&amp;b&quot;&lt;c"');
  });
});

describe("module and finder passes", () => {
  test.each<[ModuleShape, EcLevel]>([
    ["square", "L"],
    ["rounded", "M"],
    ["dots", "Q"],
    ["diamond", "H"],
  ])("%s modules at level %s: every dark module outside the finders, squares exactly for function patterns", (dots, ecLevel) => {
    const text = address + "?campaign=autumn&lang=fr&ref=printed-flyer";
    const qr = QRCode.create(text, { errorCorrectionLevel: ecLevel }).modules;
    const n = qr.size;
    const cells = drawnCells(parts(buildQrSvg(text, style({ dots, ecLevel }))).modules, dots);
    let expected = 0;
    for (let r = 0; r < n; r++)
      for (let c = 0; c < n; c++) {
        const dark = qr.data[r * n + c] === 1;
        const key = r + "," + c;
        if (!dark || inFinder(r, c, n)) {
          expect(cells.has(key), key).toBe(false);
          continue;
        }
        expected++;
        expect(cells.get(key), key).toBe(dots === "square" ? true : qr.reservedBit[r * n + c] === 1);
      }
    expect(cells.size).toBe(expected);
  });

  test("under dots, timing and alignment patterns stay squares", () => {
    const text = "https://qr.example.com/c/" + "x".repeat(60);
    const qr = QRCode.create(text, { errorCorrectionLevel: "M" }).modules;
    const n = qr.size;
    expect(n).toBeGreaterThan(25); // version with alignment patterns
    const cells = drawnCells(parts(buildQrSvg(text, style({ dots: "dots" }))).modules, "dots");
    for (let i = 8; i < n - 8; i += 2) {
      expect(cells.get("6," + i)).toBe(true);
      expect(cells.get(i + ",6")).toBe(true);
    }
    // The alignment pattern nearest the lower-right corner: its centre module is dark.
    const a = n - 7;
    expect(cells.get(a + "," + a)).toBe(true);
    expect(cells.get(a - 2 + "," + (a - 2))).toBe(true);
  });

  test.each<CornerShape>(["square", "rounded", "circle"])("the finder pass draws the three %s patterns, top left, top right, bottom left", (corners) => {
    const qr = QRCode.create(address, { errorCorrectionLevel: "M" }).modules;
    const n = qr.size;
    const p = parts(buildQrSvg(address, style({ corners, eye: "#1d4ed8" })));
    const at = [finderPaths(corners, 4, 4), finderPaths(corners, n - 3, 4), finderPaths(corners, 4, n - 3)];
    expect(p.rings).toBe(at.map((f) => f.ring).join(""));
    expect(p.centres).toBe(at.map((f) => f.centre).join(""));
    expect(p.paths[1]).toBe(`fill="#1d4ed8" fill-rule="evenodd" d="${p.rings}"`);
    expect(p.paths[2]).toBe(`fill="#1d4ed8" d="${p.centres}"`);
  });

  test("version 1 with a logo: rows and columns 8 to 12 stay empty, tile and image in place", () => {
    const text = "PEL-QR1";
    const svg = buildQrSvg(text, style({ logo }));
    expect(svg).toContain('viewBox="0 0 29 29"');
    expect(svg).toContain('xmlns:xlink="http://www.w3.org/1999/xlink"');
    const qr = QRCode.create(text, { errorCorrectionLevel: "H" }).modules;
    const cells = drawnCells(parts(svg).modules, "square");
    for (let r = 0; r < 21; r++)
      for (let c = 0; c < 21; c++) {
        const hidden = r >= 8 && r <= 12 && c >= 8 && c <= 12;
        const shown = qr.data[r * 21 + c] === 1 && !inFinder(r, c, 21) && !hidden;
        expect(cells.has(r + "," + c), r + "," + c).toBe(shown);
      }
    expect(svg.endsWith(
      `<rect x="11.69" y="11.69" width="5.62" height="5.62" rx="0.5" fill="#ffffff"/><image x="12.19" y="12.19" width="4.62" height="4.62" preserveAspectRatio="xMidYMid meet" href="${logo}" xlink:href="${logo}"/></svg>`,
    )).toBe(true);
  });

  test("a logo forces level H; without it the stored level holds", () => {
    const side = (svg: string) => Number(/viewBox="0 0 (\d+)/.exec(svg)?.[1]);
    const sizeAt = (level: EcLevel) => QRCode.create(address, { errorCorrectionLevel: level }).modules.size + 8;
    expect(sizeAt("L")).toBeLessThan(sizeAt("H"));
    expect(side(buildQrSvg(address, style({ ecLevel: "L", logo })))).toBe(sizeAt("H"));
    expect(side(buildQrSvg(address, style({ ecLevel: "L" })))).toBe(sizeAt("L"));
  });

  test("an unknown level text is encoded at M, lower case is accepted", () => {
    const at = (ecLevel: string) => buildQrSvg(address, style({ ecLevel: ecLevel as EcLevel }));
    expect(at("x")).toBe(at("M"));
    expect(at("high")).toBe(at("M"));
    expect(at("q")).toBe(at("Q"));
  });
});

describe("failures", () => {
  test.each([
    ["empty text", ""],
    ["text too long for version 40", "x".repeat(3000)],
  ])("%s: renderQrSvg rejects with an Error and never throws at the call", async (_name, text) => {
    let promise: Promise<string> | undefined;
    expect(() => {
      promise = renderQrSvg(text, style({ ecLevel: "H" }));
    }).not.toThrow();
    await expect(promise).rejects.toBeInstanceOf(Error);
    expect(() => buildQrSvg(text, style({ ecLevel: "H" }))).toThrow();
  });
});
