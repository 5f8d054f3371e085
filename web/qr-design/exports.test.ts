import { createHash } from "node:crypto";
import { installPlatformAdapter } from "../foundation/platformAdapter";
import { downloadQrSvg, qrFieldsFor, renderPreviewSvg, styleOfCode, svgDataUrl, wrapInGroup } from "./exports";
import { buildQrSvg } from "./renderer";
import { withLogo, type QrStyleSpec, type StyleLibrary } from "./styleModel";

const plain: QrStyleSpec = { fg: "#000000", bg: "#ffffff", eye: "#000000", dots: "square", corners: "square", logoId: null, ecLevel: "M" };
const custom: QrStyleSpec = { fg: "#3e1c96", bg: "#ffffff", eye: "#6941c6", dots: "dots", corners: "rounded", logoId: "logo00000001", ecLevel: "Q" };
const logoUrl = "data:image/png;base64,iVBORw0KGgo=";
const library: StyleLibrary = {
  templates: [
    { id: "first", name: "First", style: plain },
    { id: "deftpl01", name: "Default", style: { ...plain, dots: "rounded" } },
  ],
  defaultTemplateId: "deftpl01",
  customStyles: { a1b2c3d4: custom },
  logos: { logo00000001: logoUrl },
};
const target = "https://qr.example.com/codes/spring-menu";

describe("styleOfCode", () => {
  test.each([
    ["a stored custom style", { qrTemplate: "custom", qrStyle: "a1b2c3d4" }, "custom", custom],
    ["a custom style the library lacks", { qrTemplate: "custom", qrStyle: "ffffffff" }, "deftpl01", library.templates[1].style],
    ["custom with an empty hash", { qrTemplate: "custom", qrStyle: "" }, "deftpl01", library.templates[1].style],
    ["a hash that only exists on the prototype", { qrTemplate: "custom", qrStyle: "toString" }, "deftpl01", library.templates[1].style],
    ["a template", { qrTemplate: "first", qrStyle: "whatever" }, "first", plain],
    ["a deleted template", { qrTemplate: "deleted1", qrStyle: "" }, "deftpl01", library.templates[1].style],
  ])("%s", (_name, item, templateId, spec) => {
    expect(styleOfCode(item, library)).toEqual({ templateId, spec });
  });
});

test("qrFieldsFor: the upload SVG, the target, the hash of the render style and the template", async () => {
  const fields = await qrFieldsFor(target, custom, library, "custom");
  const style = withLogo(custom, library);
  expect(fields.qrSvg).toBe(buildQrSvg(target, style, 1024));
  expect(fields.qrTarget).toBe(target);
  expect(fields.qrTemplate).toBe("custom");
  const input = JSON.stringify(["#3e1c96", "#ffffff", "#6941c6", "dots", "rounded", "H", logoUrl]);
  expect(fields.qrStyle).toBe(createHash("sha256").update(input).digest("hex").slice(0, 8));
  await expect(qrFieldsFor("", custom, library, "custom")).rejects.toBeInstanceOf(Error);
});

test("renderPreviewSvg has no pixel size", async () => {
  const svg = await renderPreviewSvg(target, plain, library);
  expect(svg).toBe(buildQrSvg(target, withLogo(plain, library)));
  expect(svg.slice(0, svg.indexOf(">"))).not.toMatch(/width=/);
});

test("svgDataUrl percent-encodes the UTF-8 bytes like a URI component", () => {
  expect(svgDataUrl("<a b='c'>é#%!~*()-_.</a>")).toBe("data:image/svg+xml;charset=utf-8,%3Ca%20b%3D'c'%3E%C3%A9%23%25!~*()-_.%3C%2Fa%3E");
});

describe("saved SVG file", () => {
  afterEach(() => installPlatformAdapter({ saveFile: null }));

  test("is proposed as qr-<slug>.svg, typed image/svg+xml, without pixel size", async () => {
    const saved: { blob: Blob; name: string }[] = [];
    installPlatformAdapter({ saveFile: async (blob, name) => void saved.push({ blob, name }) });
    await downloadQrSvg(target, custom, library, "spring-menu");
    expect(saved).toHaveLength(1);
    expect(saved[0].name).toBe("qr-spring-menu.svg");
    expect(saved[0].blob.type).toBe("image/svg+xml");
    const text = await saved[0].blob.text();
    expect(text).toBe(buildQrSvg(target, withLogo(custom, library)));
    expect(text.slice(0, text.indexOf(">"))).not.toMatch(/ width=| height=/);
  });

  test("a failed rendering saves nothing and rejects", async () => {
    let calls = 0;
    installPlatformAdapter({ saveFile: async () => void calls++ });
    await expect(downloadQrSvg("", custom, library, "x")).rejects.toBeInstanceOf(Error);
    expect(calls).toBe(0);
  });
});

describe("drag group", () => {
  const svg = buildQrSvg(target, withLogo(custom, library), 2048);
  const startTag = svg.slice(0, svg.indexOf(">") + 1);

  test.each(["pel.site42.code7", "a", "A_b-c.9"])("id %j wraps the whole drawing", (id) => {
    const wrapped = wrapInGroup(svg, id);
    expect(wrapped).toBe(startTag + `<g id="${id}">` + svg.slice(startTag.length, -"</svg>".length) + "</g></svg>");
    // The group is the root's first child and holds background, paths and logo.
    expect(wrapped.slice(startTag.length)).toMatch(/^<g id="[^"]+"><rect [^>]*\/><path [^>]*\/><path [^>]*\/><path [^>]*\/><rect [^>]*\/><image [^>]*\/><\/g><\/svg>$/);
  });

  test("white space after the end tag is dropped", () => {
    expect(wrapInGroup(svg + " \n", "g1")).toBe(wrapInGroup(svg, "g1"));
  });

  test.each(["", "pel site", "a/b", "a:b", 'x"y', "é"])("id %j leaves the SVG as it is", (id) => {
    expect(wrapInGroup(svg, id)).toBe(svg);
  });
});
