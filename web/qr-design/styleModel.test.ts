import { createHash } from "node:crypto";
import {
  contrastRatio,
  effectiveEcLevel,
  findTemplate,
  isDefaultLook,
  logoIdOf,
  newTemplateId,
  readabilityIssue,
  relativeLuminance,
  sameStyle,
  sha256Hex,
  styleHash,
  styleHashInput,
  withLogo,
  type QrStyleSpec,
  type StyleLibrary,
} from "./styleModel";

const nodeSha = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

const plain: QrStyleSpec = { fg: "#000000", bg: "#ffffff", eye: "#000000", dots: "square", corners: "square", logoId: null, ecLevel: "M" };
const navy: QrStyleSpec = { fg: "#1d2939", bg: "#ffffff", eye: "#1d4ed8", dots: "rounded", corners: "circle", logoId: null, ecLevel: "Q" };
const logoUrl = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";

const library: StyleLibrary = {
  templates: [
    { id: "first", name: "First", style: plain },
    { id: "team01ab", name: "Team", style: navy },
  ],
  defaultTemplateId: "team01ab",
  customStyles: {},
  logos: { abc123def456: logoUrl, empty0000000: "" },
};

describe("templates and logos", () => {
  test.each([
    ["a known id", library, "first", "first"],
    ["an unknown id gives the default", library, "gone", "team01ab"],
    ["an unknown id and unknown default give the first", { ...library, defaultTemplateId: "nope" }, "gone", "first"],
  ])("findTemplate: %s", (_name, lib, id, expected) => {
    expect(findTemplate(lib, id).id).toBe(expected);
  });

  test.each([
    ["a held logo", "abc123def456", logoUrl],
    ["a logo that is gone", "000000000000", null],
    ["an empty library entry", "empty0000000", null],
    ["an empty id", "", null],
    ["no id", null, null],
  ])("withLogo with %s", (_name, logoId, logo) => {
    const style = withLogo({ ...navy, logoId, ecLevel: "L" }, library);
    expect(style.logo).toBe(logo);
    expect("logoId" in style).toBe(false);
    expect(effectiveEcLevel(style)).toBe(logo ? "H" : "L");
  });

  test("sameStyle compares every field as it stands", () => {
    expect(sameStyle(navy, { ...navy })).toBe(true);
    for (const key of ["fg", "bg", "eye", "dots", "corners", "ecLevel"] as const)
      expect(sameStyle(navy, { ...navy, [key]: "other" } as QrStyleSpec), key).toBe(false);
    const { logoId: _drop, ...absent } = navy;
    expect(sameStyle(navy, absent as QrStyleSpec)).toBe(false); // null and absent differ
    expect(sameStyle({ ...navy, fg: "#1D2939" }, navy)).toBe(false);
  });

  test("isDefaultLook ignores logo and level but nothing else", () => {
    expect(isDefaultLook({ ...plain, logoId: "x", ecLevel: "H" })).toBe(true);
    expect(isDefaultLook({ ...plain, fg: "#000001" })).toBe(false);
    expect(isDefaultLook({ ...plain, bg: "transparent" })).toBe(false);
    expect(isDefaultLook({ ...plain, corners: "rounded" })).toBe(false);
    expect(isDefaultLook({ ...plain, bg: "#FFFFFF" })).toBe(false);
  });

  test("newTemplateId is always 8 base-36 characters", () => {
    for (const fraction of [0, 0.5, 0.25, 1 / 36, 0.123456789, 0.9999999999]) {
      const id = newTemplateId(() => fraction);
      expect(id, String(fraction)).toMatch(/^[0-9a-z]{8}$/);
    }
    expect(newTemplateId(() => 0.5)).toBe("i0000000");
    expect(newTemplateId()).toMatch(/^[0-9a-z]{8}$/);
  });
});

describe("hashes", () => {
  test("sha256Hex digests the UTF-8 bytes", async () => {
    for (const text of ["", "M|", "Crème brûlée ✓"]) expect(await sha256Hex(text)).toBe(nodeSha(text));
  });

  test.each([
    ["the plain look at M", plain, "M|"],
    ["the plain look at L", { ...plain, ecLevel: "L" }, "L|"],
    ["the plain look with a logo at a low stored level", { ...plain, ecLevel: "L", logoId: "abc123def456" }, "H|" + logoUrl],
    ["another look", navy, '["#1d2939","#ffffff","#1d4ed8","rounded","circle","Q",""]'],
    ["another look with a logo", { ...navy, logoId: "abc123def456" }, `["#1d2939","#ffffff","#1d4ed8","rounded","circle","H","${logoUrl}"]`],
  ] as [string, QrStyleSpec, string][])("styleHash of %s", async (_name, spec, input) => {
    const style = withLogo(spec, library);
    expect(styleHashInput(style)).toBe(input);
    expect(await styleHash(style)).toBe(nodeSha(input).slice(0, 8));
  });

  test("the hash input escapes only what JSON must", () => {
    const style = withLogo({ ...navy, logoId: "k" }, { ...library, logos: { k: 'data:x/y;"é\\\n' } });
    expect(styleHashInput(style)).toBe('["#1d2939","#ffffff","#1d4ed8","rounded","circle","H","data:x/y;\\"é\\\\\\n"]');
  });

  test("two specs differing only in stored level but sharing a logo hash alike; without logo they do not", async () => {
    const a = withLogo({ ...navy, ecLevel: "L", logoId: "abc123def456" }, library);
    const b = withLogo({ ...navy, ecLevel: "Q", logoId: "abc123def456" }, library);
    expect(await styleHash(a)).toBe(await styleHash(b));
    expect(await styleHash(withLogo({ ...plain, ecLevel: "L" }, library))).not.toBe(await styleHash(withLogo(plain, library)));
  });

  test("logoIdOf is 12 hexadecimal characters of the address's digest", async () => {
    expect(await logoIdOf(logoUrl)).toBe(nodeSha(logoUrl).slice(0, 12));
  });
});

describe("readability", () => {
  test("luminance and contrast", () => {
    expect(relativeLuminance("#ffffff")).toBeCloseTo(1, 10);
    expect(relativeLuminance("#000000")).toBe(0);
    // Channel 10/255 = 0.0392 lies under the 0.03928 threshold: linear part.
    expect(relativeLuminance("#0a0a0a")).toBeCloseTo(10 / 255 / 12.92, 12);
    expect(relativeLuminance("#FFFFFF")).toBeCloseTo(1, 10);
    expect(relativeLuminance("red")).toBeNull();
    expect(relativeLuminance("#fff")).toBeNull();
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 10);
    expect(contrastRatio("#ffffff", "#000000")).toBeCloseTo(21, 10);
    expect(contrastRatio("#7f7f7f", "#ffffff")).toBeCloseTo(4.004, 3);
  });

  test.each([
    ["black on white", { fg: "#000000", bg: "#ffffff", eye: "#000000" }, null],
    ["#7f7f7f modules (ratio about 4.004)", { fg: "#7f7f7f", bg: "#ffffff", eye: "#000000" }, null],
    ["#808080 modules (about 3.95)", { fg: "#808080", bg: "#ffffff", eye: "#000000" }, "lowContrast"],
    ["white on black", { fg: "#ffffff", bg: "#000000", eye: "#ffffff" }, "inverted"],
    ["finder patterns lighter than the background", { fg: "#000000", bg: "#777777", eye: "#eeeeee" }, "inverted"],
    ["low-contrast modules before inverted finders", { fg: "#999999", bg: "#cccccc", eye: "#ffffff" }, "lowContrast"],
    ["low-contrast finders", { fg: "#000000", bg: "#ffffff", eye: "#aaaaaa" }, "lowContrast"],
    ["black on transparent", { fg: "#000000", bg: "transparent", eye: "#000000" }, "transparent"],
    ["white on transparent", { fg: "#ffffff", bg: "transparent", eye: "#000000" }, "lowContrast"],
    ["a malformed module colour fires nothing itself", { fg: "black", bg: "#ffffff", eye: "#000000" }, null],
    ["a malformed colour on transparent", { fg: "black", bg: "transparent", eye: "#000000" }, "transparent"],
  ])("%s", (_name, spec, issue) => {
    expect(readabilityIssue(spec)).toBe(issue);
  });
});
