// The live preview a user sees for a new code, read back by a real decoder
// (librsvg to rasterise, ZXing to decode): it must give the code's public
// address, for a plain template, a styled one and a custom style with a logo.

import { fireEvent, screen, waitFor } from "@testing-library/preact";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript helpers of the decoder runs
import { decodePng, encodePng, toPgmOnWhite } from "../../../tests/qr-decode/png.mjs";
import type { SiteDetail } from "../../foundation/account/records";
import { QrEditor } from "./QrEditor";
import { fakeContext, installService, makeSite, renderInShell, rounded } from "./testWorld";

const decoderScript = join(import.meta.dirname, "../../../tests/qr-decode/zxing_decode.py");

/** The texts ZXing finds in one grey image. */
function zxingDecode(pgmPath: string): string[] {
  const out = execFileSync("/usr/bin/python3", [decoderScript], { input: JSON.stringify([pgmPath]) });
  return JSON.parse(out.toString())[0];
}

const dir = mkdtempSync(join(tmpdir(), "editor-preview-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

beforeEach(() => {
  document.body.innerHTML = "";
  installService();
});

// A 64 x 64 logo: a red disc, transparent corners.
function logoDataUrl(): string {
  const side = 64;
  const rgba = new Uint8Array(side * side * 4);
  for (let y = 0; y < side; y++)
    for (let x = 0; x < side; x++)
      if (Math.hypot(x - 31.5, y - 31.5) < 30) rgba.set([180, 35, 24, 255], (y * side + x) * 4);
  return "data:image/png;base64," + Buffer.from(encodePng(side, side, rgba)).toString("base64");
}

async function decodePreview(name: string): Promise<string[]> {
  const img = await waitFor(
    () => {
      const el = document.querySelector(".qd-stage-tile img") as HTMLImageElement | null;
      if (!el || el.src.includes("%E2%80%A6")) throw new Error("no preview yet");
      return el;
    },
    { timeout: 5000 },
  );
  const prefix = "data:image/svg+xml;charset=utf-8,";
  const src = img.getAttribute("src")!;
  expect(src.startsWith(prefix)).toBe(true);
  const svgPath = join(dir, name + ".svg");
  const pngPath = join(dir, name + ".png");
  const pgmPath = join(dir, name + ".pgm");
  writeFileSync(svgPath, decodeURIComponent(src.slice(prefix.length)));
  execFileSync("rsvg-convert", ["-w", "600", "-h", "600", "-o", pngPath, svgPath]);
  writeFileSync(pgmPath, toPgmOnWhite(decodePng(readFileSync(pngPath))));
  return zxingDecode(pgmPath);
}

function openNew(site: SiteDetail) {
  renderInShell(<QrEditor site={site} categories={[]} app onClose={() => {}} onSaved={() => {}} />, fakeContext());
  fireEvent.input(document.querySelector('input[name="destination"]')!, {
    target: { value: "https://bistro.fr/cartes/carte-des-vins-ete.pdf" },
  });
}

describe("the preview of a new code decodes to its public address", () => {
  it("with the default template", async () => {
    openNew(makeSite());
    expect(await decodePreview("default")).toEqual(["https://qr.bistro.fr/codes/carte-des-vins-ete"]);
  });

  it("with the plain template and a typed slug", async () => {
    openNew(makeSite());
    const src = () => document.querySelector(".qd-stage-tile img")?.getAttribute("src") ?? "";
    const changedFrom = (before: string) => waitFor(() => expect(src()).not.toBe(before), { timeout: 5000 });
    await waitFor(() => expect(src()).toContain("svg"));
    let before = src();
    fireEvent.click(screen.getByRole("radio", { name: /Classic/ }));
    await changedFrom(before);
    before = src();
    fireEvent.input(document.querySelector('input[name="slug"]')!, { target: { value: "Vins 2026" } });
    await changedFrom(before);
    expect(await decodePreview("plain")).toEqual(["https://qr.bistro.fr/codes/vins-2026"]);
  });

  it("with a custom style that carries a logo", async () => {
    const site = makeSite({ domain: "scan.maison-example.com", collection: { slug: "qr" } });
    site.library.logos = { logo00000001: logoDataUrl() };
    site.library.templates[1].style = { ...rounded, dots: "dots", corners: "circle", logoId: "logo00000001", ecLevel: "H" };
    openNew(site);
    expect(await decodePreview("logo")).toEqual(["https://scan.maison-example.com/qr/carte-des-vins-ete"]);
  });
});
