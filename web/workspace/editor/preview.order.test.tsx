// The preview tile when renderings finish out of order or fail.
import { fireEvent, waitFor } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as exportsModule from "../../qr-design/exports";
import { QrEditor } from "./QrEditor";
import { fakeContext, installService, makeSite, renderInShell } from "./testWorld";

vi.mock("../../qr-design/exports", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../qr-design/exports")>();
  return { ...real, renderPreviewSvg: vi.fn() };
});
const renderPreviewSvg = vi.mocked(exportsModule.renderPreviewSvg);

let pending: Map<string, { resolve: (svg: string) => void; reject: (e: unknown) => void }>;

beforeEach(() => {
  document.body.innerHTML = "";
  installService();
  pending = new Map();
  renderPreviewSvg.mockReset();
  renderPreviewSvg.mockImplementation(
    (target) => new Promise<string>((resolve, reject) => pending.set(target, { resolve, reject })),
  );
});

const src = () => document.querySelector(".qd-stage-tile img")?.getAttribute("src") ?? null;
const spinner = () => document.querySelector(".qd-stage-tile .qd-spinner");
const svgOf = (label: string) => "<svg>" + label + "</svg>";
const shown = (label: string) => exportsModule.svgDataUrl(svgOf(label));

function openNew() {
  renderInShell(<QrEditor site={makeSite()} categories={[]} app onClose={() => {}} onSaved={() => {}} />, fakeContext());
}
const typeSlug = (value: string) =>
  fireEvent.input(document.querySelector('input[name="slug"]')!, { target: { value } });
const finish = async (target: string, label: string) => {
  pending.get(target)!.resolve(svgOf(label));
  await new Promise((r) => setTimeout(r, 0));
};

describe("preview order", () => {
  it("a rendering that ends after a newer one started is dropped; the older image stays until the newer arrives", async () => {
    openNew();
    expect(spinner()).not.toBeNull();
    await finish("https://qr.bistro.fr/codes/…", "empty");
    expect(src()).toBe(shown("empty"));

    typeSlug("a");
    typeSlug("ab");
    expect(src()).toBe(shown("empty"));
    await finish("https://qr.bistro.fr/codes/ab", "ab");
    expect(src()).toBe(shown("ab"));
    await finish("https://qr.bistro.fr/codes/a", "a");
    expect(src()).toBe(shown("ab"));
  });

  it("a failed rendering puts the spinner back; a later one shows again", async () => {
    openNew();
    await finish("https://qr.bistro.fr/codes/…", "empty");
    typeSlug("x");
    pending.get("https://qr.bistro.fr/codes/x")!.reject(new Error("too long"));
    await waitFor(() => expect(spinner()).not.toBeNull());
    expect(src()).toBeNull();
    typeSlug("y");
    await finish("https://qr.bistro.fr/codes/y", "y");
    expect(src()).toBe(shown("y"));
  });
});
