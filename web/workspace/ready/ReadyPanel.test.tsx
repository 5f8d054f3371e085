import { fireEvent, screen, waitFor } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPlatformAdapter, type DragFiles, type DragOutService } from "../../foundation/platformAdapter";
import * as exportsModule from "../../qr-design/exports";
import { fakeContext, installService, makeLibrary, makeSite, renderInShell, rounded } from "../editor/testWorld";
import { ReadyPanel } from "./ReadyPanel";

// Rasterising needs a real engine (the browser decode run covers it); here the
// payload and the PNG file are stand-ins so the panel's own behaviour shows.
vi.mock("../../qr-design/exports", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../qr-design/exports")>();
  return { ...real, buildDragPayload: vi.fn(), downloadQrPng: vi.fn() };
});
const buildDragPayload = vi.mocked(exportsModule.buildDragPayload);
const downloadQrPng = vi.mocked(exportsModule.downloadQrPng);

const site = makeSite();
const item = { id: "new-1", name: "Carte des vins", slug: "carte-des-vins" };
const address = "https://qr.bistro.fr/codes/carte-des-vins";
const files: DragFiles = ["/tmp/pelmora-drag/qr-carte-des-vins.svg", "/tmp/pelmora-drag/qr-carte-des-vins.png"];

type Mocked<F extends (...args: any[]) => any> = ReturnType<typeof vi.fn<F>>;
interface FakeDrag extends DragOutService {
  prepare: Mocked<DragOutService["prepare"]>;
  start: Mocked<DragOutService["start"]>;
}

function fakeDrag(answer: () => Promise<DragFiles> = async () => files): FakeDrag {
  return { prepare: vi.fn<DragOutService["prepare"]>(answer), start: vi.fn<DragOutService["start"]>() };
}

let saved: { name: string; blob: Blob }[];

beforeEach(() => {
  document.body.innerHTML = "";
  installService();
  saved = [];
  installPlatformAdapter({
    saveFile: async (blob, name) => {
      saved.push({ blob, name });
    },
  });
  buildDragPayload.mockReset();
  buildDragPayload.mockImplementation(async (target, _spec, _lib, groupId) => ({
    svg: "<svg>" + target + " " + groupId + "</svg>",
    preview: new Uint8Array([137, 80, 78, 71]),
  }));
  downloadQrPng.mockReset();
  downloadQrPng.mockResolvedValue(undefined);
});

function open(opts: { preview?: string | null; onAnother?: (() => void) | null } = {}) {
  const ctx = fakeContext();
  const onClose = vi.fn();
  const onAnother = opts.onAnother === null ? undefined : (opts.onAnother ?? vi.fn());
  const view = renderInShell(
    <ReadyPanel
      site={site}
      item={item}
      spec={rounded}
      lib={makeLibrary()}
      preview={opts.preview === undefined ? "data:image/svg+xml;charset=utf-8,%3Csvg%3E" : opts.preview}
      onClose={onClose}
      onAnother={onAnother}
    />,
    ctx,
  );
  return { ctx, onClose, onAnother, unmount: view.unmount };
}

const art = () => document.querySelector(".qd-ready-art") as HTMLElement;

function drag(from: [number, number], to: [number, number], buttons = 1, button = 0) {
  fireEvent.mouseDown(art(), { button, buttons, clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(art(), { buttons, clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(art(), { button, clientX: to[0], clientY: to[1] });
}

describe("what the panel shows", () => {
  it("with a drag-out service: the art is draggable and the text invites a drag", () => {
    installPlatformAdapter({ dragOut: fakeDrag() });
    open();
    expect(screen.getByRole("dialog").getAttribute("aria-label")).toBe("QR code ready");
    expect(screen.getByRole("heading", { name: "Carte des vins" })).toBeTruthy();
    expect(art().className).toContain("is-draggable");
    expect(art().getAttribute("title")).toBe("Drag this QR code into another app to drop it there");
    expect(screen.getByText("Drag it straight into another app or a folder, or export it below.")).toBeTruthy();
    expect(document.querySelector(".qd-ready-text code")!.textContent).toBe("qr.bistro.fr/codes/carte-des-vins");
    const img = art().querySelector("img")!;
    expect(img.alt).toBe("QR code preview");
    const actions = [...document.querySelectorAll(".qd-ready-actions button")].map((b) => b.textContent);
    expect(actions).toEqual(["Copy link", "PNG", "SVG", "Statistics"]);
  });

  it("without a service: no drag, no tooltip, the plain text", () => {
    open();
    expect(art().className).not.toContain("is-draggable");
    expect(art().hasAttribute("title")).toBe(false);
    expect(screen.getByText("Copy its link or download it to print it.")).toBeTruthy();
    expect(buildDragPayload).not.toHaveBeenCalled();
  });

  it("without a preview the art shows a spinner", () => {
    open({ preview: null });
    expect(art().querySelector("img")).toBeNull();
    expect(art().querySelector(".qd-spinner")).not.toBeNull();
  });

  it("without onAnother there is no create-another button", () => {
    open({ onAnother: null });
    expect(screen.queryByRole("button", { name: /Create another/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
  });
});

describe("drag-out", () => {
  it("prepares the files at once with the slug, the grouped SVG and the PNG preview", async () => {
    const service = fakeDrag();
    installPlatformAdapter({ dragOut: service });
    open();
    await waitFor(() => expect(service.prepare).toHaveBeenCalledTimes(1));
    expect(buildDragPayload).toHaveBeenCalledWith(address, rounded, expect.anything(), "pel.site-1.new-1");
    const [slug, svg, png] = service.prepare.mock.calls[0];
    expect(slug).toBe("carte-des-vins");
    expect(svg).toBe("<svg>" + address + " pel.site-1.new-1</svg>");
    expect(png).toEqual(new Uint8Array([137, 80, 78, 71]));
  });

  it("a press moved 6 pixels with the primary button starts the drag with the prepared files", async () => {
    const service = fakeDrag();
    installPlatformAdapter({ dragOut: service });
    open();
    await waitFor(() => expect(service.prepare).toHaveBeenCalled());
    await Promise.resolve();
    drag([100, 100], [103, 104]); // 5 pixels: not yet a drag
    expect(service.start).not.toHaveBeenCalled();
    drag([100, 100], [106, 100]);
    expect(service.start).toHaveBeenCalledTimes(1);
    expect(service.start).toHaveBeenCalledWith(files);
  });

  it.each([
    ["the secondary button", 2, 2],
    ["a move without any button held", 0, 0],
  ])("%s does not drag", async (_label, button, buttons) => {
    const service = fakeDrag();
    installPlatformAdapter({ dragOut: service });
    open();
    await waitFor(() => expect(service.prepare).toHaveBeenCalled());
    await Promise.resolve();
    drag([10, 10], [40, 40], buttons, button);
    expect(service.start).not.toHaveBeenCalled();
  });

  it("one press gives one drag; a release forgets the press", async () => {
    const service = fakeDrag();
    installPlatformAdapter({ dragOut: service });
    open();
    await waitFor(() => expect(service.prepare).toHaveBeenCalled());
    await Promise.resolve();
    fireEvent.mouseDown(art(), { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(art(), { buttons: 1, clientX: 10, clientY: 0 });
    fireEvent.mouseMove(art(), { buttons: 1, clientX: 20, clientY: 0 });
    expect(service.start).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(art(), { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseUp(art(), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(art(), { buttons: 1, clientX: 30, clientY: 0 });
    expect(service.start).toHaveBeenCalledTimes(1);
  });

  it("a drag before the preparation ends does nothing; pressing again afterwards drags", async () => {
    let finish!: (f: DragFiles) => void;
    const service = fakeDrag(() => new Promise((r) => (finish = r)));
    installPlatformAdapter({ dragOut: service });
    open({ preview: null });
    await waitFor(() => expect(service.prepare).toHaveBeenCalled());
    drag([0, 0], [20, 20]);
    expect(service.start).not.toHaveBeenCalled();
    finish(files);
    await new Promise((r) => setTimeout(r, 0));
    drag([0, 0], [20, 20]);
    expect(service.start).toHaveBeenCalledWith(files);
  });

  it("a failed preparation is silent and leaves nothing to drag", async () => {
    const service = fakeDrag(async () => Promise.reject(new Error("disk full")));
    installPlatformAdapter({ dragOut: service });
    open();
    await waitFor(() => expect(service.prepare).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
    drag([0, 0], [20, 20]);
    expect(service.start).not.toHaveBeenCalled();
    expect(document.querySelector(".qd-toast")).toBeNull();
  });
});

describe("create another", () => {
  it.each([
    ["Ctrl+N", { key: "n", ctrlKey: true }],
    ["Ctrl+Shift+N", { key: "N", ctrlKey: true, shiftKey: true }],
    ["Cmd+N", { key: "n", metaKey: true }],
  ])("%s creates another and never reaches the dashboard's own shortcut", (_label, keys) => {
    const dashboard = vi.fn();
    window.addEventListener("keydown", dashboard);
    try {
      const { onAnother } = open();
      const event = new KeyboardEvent("keydown", { ...keys, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(onAnother).toHaveBeenCalledTimes(1);
      expect(event.defaultPrevented).toBe(true);
      expect(dashboard).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("keydown", dashboard);
    }
  });

  it("N without a modifier, or once the panel is gone, is left alone", () => {
    const { onAnother, unmount } = open();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "n", bubbles: true }));
    unmount();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true }));
    expect(onAnother).not.toHaveBeenCalled();
  });

  it("without onAnother Ctrl+N goes on to the dashboard", () => {
    const dashboard = vi.fn();
    window.addEventListener("keydown", dashboard);
    try {
      open({ onAnother: null });
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true }));
      expect(dashboard).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", dashboard);
    }
  });

  it("the action bar button creates another and shows its key cap; Done closes", () => {
    const { onAnother, onClose } = open();
    const button = screen.getByRole("button", { name: /Create another/ });
    expect(button.querySelector("kbd")!.textContent).toBe("Ctrl+N");
    fireEvent.click(button);
    expect(onAnother).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("actions", () => {
  it("copy link writes the public address and toasts; a refused clipboard toasts the address", async () => {
    const writeText = vi.fn(async (_t: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    open();
    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    await screen.findByText("Link copied");
    expect(writeText).toHaveBeenCalledWith(address);

    writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    await waitFor(() => expect(document.querySelector(".qd-toasts")!.textContent).toContain(address));
  });

  it("SVG saves qr-<slug>.svg of the public address", async () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "SVG" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0].name).toBe("qr-carte-des-vins.svg");
    expect(saved[0].blob.type).toBe("image/svg+xml");
  });

  it("PNG asks for the code's file; a failure toasts the default error", async () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "PNG" }));
    expect(downloadQrPng).toHaveBeenCalledWith(address, rounded, expect.anything(), "carte-des-vins");
    downloadQrPng.mockRejectedValueOnce(new Error("no canvas"));
    fireEvent.click(screen.getByRole("button", { name: "PNG" }));
    await screen.findByText("Something went wrong. Please try again.");
    expect(document.querySelector(".qd-toast-error")).not.toBeNull();
  });

  it("statistics closes the panel, then opens the code's statistics", () => {
    const { ctx, onClose } = open();
    const order: string[] = [];
    onClose.mockImplementation(() => order.push("close"));
    vi.mocked(ctx.go).mockImplementation(() => void order.push("go"));
    fireEvent.click(screen.getByRole("button", { name: "Statistics" }));
    expect(order).toEqual(["close", "go"]);
    expect(ctx.go).toHaveBeenCalledWith("stats", { slug: "carte-des-vins" });
  });
});
