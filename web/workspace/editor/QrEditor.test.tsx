import { fireEvent, screen, waitFor } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPlatformAdapter } from "../../foundation/platformAdapter";
import { qrFieldsFor, renderPreviewSvg, svgDataUrl } from "../../qr-design/exports";
import { styleHash, withLogo, type QrStyleSpec } from "../../qr-design/styleModel";
import type { QrCodeItem, SiteDetail, StyleLibrary } from "../../foundation/account/records";
import { importLogo } from "../../qr-design/logo";
import { QrEditor, withStudioChangesSince } from "./QrEditor";
import {
  deferred,
  fail,
  fakeContext,
  installService,
  makeItem,
  makeSite,
  ok,
  plain,
  renderInShell,
  rounded,
  type Service,
} from "./testWorld";

// Decoding a picked file needs a real canvas; the logo's own tests cover it.
vi.mock("../../qr-design/logo", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../qr-design/logo")>();
  return { ...actual, importLogo: vi.fn(actual.importLogo) };
});

let service: Service;

beforeEach(() => {
  document.body.innerHTML = "";
  service = installService();
});

interface Opened {
  ctx: ReturnType<typeof fakeContext>;
  onClose: ReturnType<typeof vi.fn>;
  onSaved: ReturnType<typeof vi.fn>;
  onAnother: ReturnType<typeof vi.fn>;
  unmount: () => void;
}

function open(site: SiteDetail, item: QrCodeItem | null = null, categories: string[] = []): Opened {
  const ctx = fakeContext();
  const onClose = vi.fn();
  const onSaved = vi.fn();
  const onAnother = vi.fn();
  // Like the shell: a patched site detail reaches the editor as its new site.
  function Harness() {
    const [current, setCurrent] = useState(site);
    (ctx.patchSiteDetail as ReturnType<typeof vi.fn>).mockImplementation((_id: string, fields: Partial<SiteDetail>) =>
      setCurrent((s) => ({ ...s, ...fields })),
    );
    return (
      <QrEditor site={current} item={item} categories={categories} app onClose={onClose} onSaved={onSaved} onAnother={onAnother} />
    );
  }
  const view = renderInShell(<Harness />, ctx);
  return { ctx, onClose, onSaved, onAnother, unmount: view.unmount };
}

const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.input(input(name), { target: { value } });
// A browser fires both; with the compat layer loaded the component listens to focusout.
const leave = (el: HTMLElement) => {
  fireEvent.blur(el);
  fireEvent.focusOut(el);
};
const form = () => document.getElementById("qd-qr-form") as HTMLFormElement;
const submit = () => fireEvent.submit(form());
const previewCode = () => document.querySelector(".qd-design-stage > code")!.textContent;
const fieldErrorUnder = (name: string) =>
  input(name).closest(".qd-field")!.querySelector(".qd-field-error")?.textContent ?? null;
const formError = () => document.querySelector(".qd-form-error")?.textContent ?? null;
/** The refused field is marked invalid, described by its message and holds the cursor; no other field is marked. */
function expectRefused(name: string, text: string | null) {
  const field = input(name);
  expect(field.getAttribute("aria-invalid")).toBe("true");
  expect(document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent).toBe(text);
  expect(document.activeElement).toBe(field);
  expect(document.querySelectorAll("[aria-invalid]")).toHaveLength(1);
}

function created(fields: Partial<QrCodeItem> = {}) {
  return (call: { body: any }) =>
    ok({ item: makeItem({ id: "new-1", name: call.body.name, slug: call.body.slug, qrTarget: call.body.qrTarget, ...fields }) });
}

async function chooseCustomPalette() {
  fireEvent.click(screen.getByRole("tab", { name: /Colors/ }));
  fireEvent.click(await screen.findByRole("button", { name: "#3e1c96 / #6941c6" }));
}

describe("new code: what the fields propose", () => {
  it("a destination without scheme proposes a name from its last segment; the slug follows; leaving adds https://", () => {
    open(makeSite());
    type("destination", "bistro.fr/docs/summer_menu-final.pdf");
    expect(input("name").value).toBe("Summer menu final");
    expect(input("slug").value).toBe("summer-menu-final");
    expect(previewCode()).toBe("qr.bistro.fr/codes/summer-menu-final");
    leave(input("destination"));
    expect(input("destination").value).toBe("https://bistro.fr/docs/summer_menu-final.pdf");
  });

  it("a typed name stops the proposals; it drives the slug until the slug is typed", () => {
    open(makeSite());
    type("destination", "https://bistro.fr/menu");
    type("name", "Été 2x");
    expect(input("slug").value).toBe("ete-2x");
    type("destination", "https://bistro.fr/wine-list");
    expect(input("name").value).toBe("Été 2x");
    type("slug", "A B");
    expect(input("slug").value).toBe("a-b");
    type("name", "Something else");
    expect(input("slug").value).toBe("a-b");
  });

  // A value set without typing (a driver's clear, an assistive tool's) is told by a change event alone.
  it.each<[string, string, [string, string], Record<string, string>]>([
    ["destination", "https://bistro.fr/wine-list", ["category", "Drinks"], { destination: "https://bistro.fr/wine-list", name: "Wine list" }],
    ["name", "", ["category", "Drinks"], { name: "", slug: "" }],
    ["slug", "carte", ["category", "Drinks"], { slug: "carte", name: "Menu" }],
    ["category", "", ["slug", "carte"], { category: "", name: "Menu" }],
  ])("a %s set without typing stays as set when the editor draws again", (field, value, [next, typed], expected) => {
    open(makeSite());
    type("destination", "https://bistro.fr/menu");
    type("category", "Food");
    // dispatched as is: the testing library would send an input event for it
    input(field).value = value;
    input(field).dispatchEvent(new Event("change", { bubbles: true }));
    // the next field typed into draws the editor again
    type(next, typed);
    expect(Object.fromEntries(Object.keys(expected).map((name) => [name, input(name).value]))).toEqual(expected);
  });

  it("an empty slug shows … in the preview address", () => {
    open(makeSite());
    expect(previewCode()).toBe("qr.bistro.fr/codes/…");
    expect(document.querySelector(".qd-input-prefix em")!.textContent).toBe("/codes/");
    expect(document.querySelector(".qd-input-prefix em")!.getAttribute("title")).toBe("qr.bistro.fr/codes/");
  });

  it("starts from the library's default template and shows its readability", async () => {
    const site = makeSite();
    site.library.templates[1].style = { ...rounded, fg: "#ffffff", bg: "#000000" };
    open(site);
    expect(screen.getByRole("radio", { name: /Brand/ }).getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector(".qd-readable")!.className).toContain("is-warn");
    expect(document.querySelector(".qd-readable")!.textContent).toContain("Modules lighter than the background");
    fireEvent.click(screen.getByRole("radio", { name: /Classic/ }));
    expect(document.querySelector(".qd-readable")!.className).not.toContain("is-warn");
    expect(document.querySelector(".qd-readable")!.textContent).toBe("Easy to scan");
  });

  it("the backdrop choice changes the stage", () => {
    open(makeSite());
    const stage = document.querySelector(".qd-design-stage")!;
    expect(stage.className).toContain("is-light");
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    expect(stage.className).toContain("is-dark");
    expect(screen.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("radio", { name: "Light" }).className).not.toContain("is-on");
    expect(screen.getAllByRole("radio", { name: /White|Light|Dark/ }).map((r) => r.className.split(" ")[0])).toEqual([
      "is-white",
      "is-light",
      "is-dark",
    ]);
  });
});

describe("live preview", () => {
  it("shows the styled code of the current address, and follows slug and style changes", async () => {
    const site = makeSite();
    open(site);
    const img = () => document.querySelector(".qd-stage-tile img") as HTMLImageElement | null;
    const expected = async (slug: string, spec: QrStyleSpec) =>
      svgDataUrl(await renderPreviewSvg("https://qr.bistro.fr/codes/" + slug, spec, site.library));

    const first = await expected("…", rounded);
    await waitFor(() => expect(img()?.getAttribute("src")).toBe(first));
    expect(img()!.alt).toBe("QR code preview");

    type("slug", "terrace");
    const second = await expected("terrace", rounded);
    await waitFor(() => expect(img()?.getAttribute("src")).toBe(second));

    fireEvent.click(screen.getByRole("radio", { name: /Classic/ }));
    const third = await expected("terrace", plain);
    await waitFor(() => expect(img()?.getAttribute("src")).toBe(third));
  });
});

describe("clipboard suggestion", () => {
  it("offers a copied address, focuses the destination, and takes the suggestion like a typed one", async () => {
    installPlatformAdapter({ readClipboard: async () => "  https://shop.example.com/spring-sale  " });
    open(makeSite());
    expect(document.activeElement).toBe(input("destination"));
    const clip = await screen.findByRole("button", { name: /Use the copied link/ });
    expect(clip.querySelector("em")!.textContent).toBe("shop.example.com/spring-sale");
    fireEvent.click(clip);
    expect(input("destination").value).toBe("https://shop.example.com/spring-sale");
    expect(input("name").value).toBe("Spring sale");
    expect(screen.queryByRole("button", { name: /Use the copied link/ })).toBeNull();
  });

  it.each([
    ["on the site's own domain", async () => "https://qr.bistro.fr/codes/x"],
    ["plain text", async () => "hello"],
    ["a clipboard that cannot be read", async () => Promise.reject(new Error("denied"))],
  ])("offers nothing for %s", async (_label, readClipboard) => {
    installPlatformAdapter({ readClipboard });
    open(makeSite());
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByRole("button", { name: /Use the copied link/ })).toBeNull();
  });

  it("is not read for an existing code", async () => {
    const readClipboard = vi.fn(async () => "https://shop.example.com/x");
    installPlatformAdapter({ readClipboard });
    open(makeSite(), makeItem());
    await new Promise((r) => setTimeout(r, 20));
    expect(readClipboard).not.toHaveBeenCalled();
  });
});

describe("submitting: the checks, in order", () => {
  it.each([
    ["an empty name", { destination: "https://bistro.fr/a", name: "   " }, "name", "Enter a name."],
    ["an empty slug", { destination: "https://bistro.fr/a", name: "Menu", slug: "" }, "slug", "Invalid address: lowercase letters, digits and dashes."],
    ["a double dash", { destination: "https://bistro.fr/a", name: "Menu", slug: "a--b" }, "slug", "Invalid address: lowercase letters, digits and dashes."],
    ["a host without a dot", { destination: "http://intranet/a", name: "Menu" }, "destination", "Enter a valid URL (https://…)."],
    ["no destination", { name: "Menu" }, "destination", "Enter a valid URL (https://…)."],
    ["name before slug and destination", { name: "", slug: "a--b" }, "name", "Enter a name."],
  ])("%s", (_label, values: Record<string, string>, field, text) => {
    open(makeSite());
    for (const [name, value] of Object.entries(values)) type(name, value);
    submit();
    expect(fieldErrorUnder(field)).toBe(text);
    expect(document.querySelectorAll(".qd-field-error, .qd-form-error")).toHaveLength(1);
    expect(service.calls).toHaveLength(0);
    expectRefused(field, text);
  });

  it("a ticked template name of spaces only is a form error", async () => {
    open(makeSite());
    type("destination", "https://bistro.fr/a");
    await chooseCustomPalette();
    fireEvent.click(screen.getByRole("checkbox", { name: /Save as a team template/ }));
    fireEvent.input(screen.getByRole("textbox", { name: "Template name" }), { target: { value: "   " } });
    submit();
    expect(formError()).toBe("Template name");
    // announced as it appears; no field is marked for it
    expect(screen.getByRole("alert").textContent).toBe("Template name");
    expect(document.querySelectorAll("[aria-invalid]")).toHaveLength(0);
    expect(service.calls).toHaveLength(0);
  });

  it("an editor of the site cannot save a style as a template", async () => {
    open(makeSite({ role: "editor" }));
    await chooseCustomPalette();
    expect(screen.queryByRole("checkbox", { name: /Save as a team template/ })).toBeNull();
  });
});

describe("creating", () => {
  it("posts the fields and the image, toasts, hands the code back and shows the ready panel", async () => {
    const site = makeSite();
    service.routes["POST /qrcodes"] = created();
    const { onSaved } = open(site, null, ["Menus"]);
    type("destination", "bistro.fr/carte");
    leave(input("destination"));
    type("category", " Menus ");
    fireEvent.click(screen.getByRole("button", { name: "Create and publish" }));

    await screen.findByText("QR code ready");
    const fields = await qrFieldsFor("https://qr.bistro.fr/codes/carte", rounded, site.library, "brand001");
    expect(service.calls.map((c) => c.method + " " + c.path)).toEqual(["POST /qrcodes"]);
    expect(service.calls[0].body).toEqual({
      site: "site-1",
      name: "Carte",
      slug: "carte",
      destinationUrl: "https://bistro.fr/carte",
      category: " Menus ",
      ...fields,
      publish: true,
    });
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onSaved.mock.calls[0][0].id).toBe("new-1");
    expect(onSaved.mock.calls[0][1]).toBe(true);
    expect(screen.getByText("QR code created and published")).toBeTruthy();
    expect(document.querySelector("#qd-qr-form")).toBeNull();
  });

  it("adds the tracking parameters when tracking is on", async () => {
    service.routes["POST /qrcodes"] = created();
    open(makeSite());
    type("destination", "https://bistro.fr/carte?table=4");
    fireEvent.click(screen.getByRole("checkbox", { name: /UTM tracking/ }));
    expect(input("utm_source").value).toBe("qr-code");
    expect(input("utm_medium").value).toBe("print");
    type("utm_campaign", "spring");
    submit();
    await screen.findByText("QR code ready");
    expect(service.calls[0].body.destinationUrl).toBe(
      "https://bistro.fr/carte?table=4&utm_source=qr-code&utm_medium=print&utm_campaign=spring",
    );
  });

  it("Ctrl+Enter inside the form submits it", async () => {
    service.routes["POST /qrcodes"] = created();
    open(makeSite());
    type("destination", "https://bistro.fr/carte");
    fireEvent.keyDown(input("name"), { key: "Enter", ctrlKey: true });
    await screen.findByText("QR code ready");
    expect(service.callsTo("POST", "/qrcodes")).toHaveLength(1);
  });

  it("disables the fields and the button while saving, and shows Saving…", async () => {
    const gate = deferred<void>();
    service.routes["POST /qrcodes"] = async (call) => {
      await gate.promise;
      return created()(call);
    };
    open(makeSite());
    type("destination", "https://bistro.fr/carte");
    submit();
    const button = await screen.findByRole("button", { name: "Saving…" });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect((document.querySelector(".qd-editor-fields") as HTMLFieldSetElement).disabled).toBe(true);
    submit();
    gate.resolve();
    await screen.findByText("QR code ready");
    expect(service.callsTo("POST", "/qrcodes")).toHaveLength(1);
  });

  it("closing while the creation runs still creates, toasts and hands the code back, without a ready panel", async () => {
    const gate = deferred<void>();
    service.routes["POST /qrcodes"] = async (call) => {
      await gate.promise;
      return created()(call);
    };
    const { onSaved, unmount } = open(makeSite());
    type("destination", "https://bistro.fr/carte");
    submit();
    await screen.findByRole("button", { name: "Saving…" });
    unmount();
    gate.resolve();
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(onSaved.mock.calls[0][1]).toBe(true);
    expect(screen.queryByText("QR code ready")).toBeNull();
  });

  it.each([
    ["slug_taken", "slug", "This address is already used by another QR code."],
    ["invalid_destination", "destination", null],
    ["invalid_name", "name", null],
  ])("a refusal %s shows under its field and keeps the input", async (code, field, text) => {
    service.routes["POST /qrcodes"] = () => fail(409, code);
    open(makeSite());
    type("destination", "https://bistro.fr/carte");
    submit();
    await waitFor(() => expect(fieldErrorUnder(field)).not.toBeNull());
    if (text) expect(fieldErrorUnder(field)).toBe(text);
    await waitFor(() => expectRefused(field, fieldErrorUnder(field)));
    expect(input("destination").value).toBe("https://bistro.fr/carte");
    expect(screen.getByRole("button", { name: "Create and publish" })).toBeTruthy();
  });

  it("a network failure is a form error", async () => {
    installPlatformAdapter({ fetch: async () => Promise.reject(new TypeError("offline")) });
    open(makeSite());
    type("destination", "https://bistro.fr/carte");
    submit();
    await waitFor(() => expect(formError()).not.toBeNull());
  });

  it("a creation answered without its code is a form error with the default text, and nothing reaches the list", async () => {
    service.routes["POST /qrcodes"] = () => ({ status: 201, body: { ok: true } });
    const { onSaved } = open(makeSite());
    type("destination", "https://bistro.fr/carte");
    submit();
    await waitFor(() => expect(formError()).toBe("Something went wrong. Please try again."));
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.queryByText("QR code ready")).toBeNull();
    expect(screen.getByRole("button", { name: "Create and publish" })).toBeTruthy();
  });
});

describe("changing an existing code", () => {
  it("without any change closes without a request", async () => {
    const { onClose, onSaved } = open(makeSite(), makeItem());
    submit();
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(service.calls).toHaveLength(0);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("shows the stored name as title, the slug hint and the on/off switch", () => {
    open(makeSite(), makeItem());
    expect(screen.getByRole("dialog").getAttribute("aria-label")).toBe("Spring menu");
    expect(screen.getByText("Fixed once printed: changing it changes the QR code.")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Active" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("button", { name: "Save and publish" })).toBeTruthy();
  });

  it("only the category: sends site, id and category, and no image", async () => {
    service.routes["PATCH /qrcodes"] = (call) => ok({ item: makeItem({ category: call.body.category }) });
    const { onSaved } = open(makeSite(), makeItem());
    type("category", "Drinks");
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    expect(service.calls[0].body).toEqual({ site: "site-1", id: "item-1", category: "Drinks" });
    expect(onSaved.mock.calls[0][1]).toBe(false);
    expect(screen.getByText("Changes published")).toBeTruthy();
  });

  it("turning it off and renaming sends both", async () => {
    service.routes["PATCH /qrcodes"] = () => ok({ item: makeItem() });
    const { onSaved } = open(makeSite(), makeItem());
    fireEvent.click(screen.getByRole("switch", { name: "Active" }));
    type("name", "  Summer menu ");
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(service.calls[0].body).toEqual({ site: "site-1", id: "item-1", name: "Summer menu", active: false });
  });

  it("a stored target that is not the current address sends the four image fields", async () => {
    const site = makeSite();
    service.routes["PATCH /qrcodes"] = () => ok({ item: makeItem() });
    const { onSaved } = open(site, makeItem({ qrTarget: "https://old.bistro.fr/codes/spring-menu" }));
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const fields = await qrFieldsFor("https://qr.bistro.fr/codes/spring-menu", rounded, site.library, "brand001");
    expect(service.calls[0].body).toEqual({ site: "site-1", id: "item-1", ...fields });
  });

  it("a typed slug sends the slug and a new image", async () => {
    const site = makeSite();
    service.routes["PATCH /qrcodes"] = () => ok({ item: makeItem() });
    const { onSaved } = open(site, makeItem());
    expect(input("slug").value).toBe("spring-menu");
    type("slug", "Menu 2");
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const fields = await qrFieldsFor("https://qr.bistro.fr/codes/menu-2", rounded, site.library, "brand001");
    expect(service.calls[0].body).toEqual({ site: "site-1", id: "item-1", slug: "menu-2", ...fields });
  });

  it("stored tracking parameters are split out; switching tracking off removes them", async () => {
    service.routes["PATCH /qrcodes"] = () => ok({ item: makeItem() });
    const item = makeItem({ destinationUrl: "https://bistro.fr/menu?utm_source=flyer&utm_medium=paper&utm_campaign=may" });
    const { onSaved } = open(makeSite(), item);
    expect(input("destination").value).toBe("https://bistro.fr/menu");
    expect(input("utm_source").value).toBe("flyer");
    expect(input("utm_campaign").value).toBe("may");
    fireEvent.click(screen.getByRole("checkbox", { name: /UTM tracking/ }));
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(service.calls[0].body).toEqual({ site: "site-1", id: "item-1", destinationUrl: "https://bistro.fr/menu" });
  });

  it("a destination typed later never changes the name of an existing code", () => {
    open(makeSite(), makeItem());
    type("destination", "https://bistro.fr/wine-list");
    expect(input("name").value).toBe("Spring menu");
  });
});

describe("custom styles and the library", () => {
  function libraryAnswer(call: { body: any }) {
    return ok(call.body.library as StyleLibrary);
  }

  it("a new custom style is stored in the library first, then used for the code", async () => {
    const site = makeSite();
    service.routes["PUT /library"] = libraryAnswer;
    service.routes["POST /qrcodes"] = created();
    const { ctx } = open(site);
    type("destination", "https://bistro.fr/carte");
    await chooseCustomPalette();
    submit();
    await screen.findByText("QR code ready");

    const spec: QrStyleSpec = { ...rounded, fg: "#3e1c96", eye: "#6941c6" };
    const hash = await styleHash(withLogo(spec, site.library));
    expect(service.calls.map((c) => c.method + " " + c.path)).toEqual(["PUT /library", "POST /qrcodes"]);
    expect(service.calls[0].body).toEqual({ site: "site-1", library: { ...site.library, customStyles: { [hash]: spec } } });
    expect(service.calls[1].body.qrTemplate).toBe("custom");
    expect(service.calls[1].body.qrStyle).toBe(hash);
    expect(ctx.patchSiteDetail).toHaveBeenCalledWith("site-1", { library: service.calls[0].body.library });
  });

  it("a custom style already stored with the same look sends no library", async () => {
    const spec: QrStyleSpec = { ...rounded, fg: "#3e1c96", eye: "#6941c6" };
    const site = makeSite();
    const hash = await styleHash(withLogo(spec, site.library));
    site.library.customStyles = { [hash]: spec };
    service.routes["PATCH /qrcodes"] = () => ok({ item: makeItem() });
    const { onSaved } = open(site, makeItem({ qrTemplate: "custom", qrStyle: hash }));
    type("name", "Renamed");
    submit();
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(service.calls.map((c) => c.method + " " + c.path)).toEqual(["PATCH /qrcodes"]);
    expect(service.calls[0].body).toEqual({ site: "site-1", id: "item-1", name: "Renamed" });
  });

  it("saving as a template appends it under a new id and the code uses that id", async () => {
    const site = makeSite();
    service.routes["PUT /library"] = libraryAnswer;
    service.routes["POST /qrcodes"] = created();
    open(site);
    type("destination", "https://bistro.fr/carte");
    await chooseCustomPalette();
    fireEvent.click(screen.getByRole("checkbox", { name: /Save as a team template/ }));
    fireEvent.input(screen.getByRole("textbox", { name: "Template name" }), { target: { value: "  Violet  " } });
    submit();
    await screen.findByText("QR code ready");
    const library = service.calls[0].body.library as StyleLibrary;
    expect(library.templates).toHaveLength(3);
    const added = library.templates[2];
    expect(added.id).toMatch(/^[0-9a-z]{8}$/);
    expect(added.name).toBe("Violet");
    expect(added.style).toEqual({ ...rounded, fg: "#3e1c96", eye: "#6941c6" });
    expect(service.calls[1].body.qrTemplate).toBe(added.id);
  });

  it("after a stored library and a refused code, the stored library stays and is not sent again", async () => {
    const site = makeSite();
    service.routes["PUT /library"] = libraryAnswer;
    service.routes["POST /qrcodes"] = () => fail(409, "slug_taken");
    const { ctx } = open(site);
    type("destination", "https://bistro.fr/carte");
    await chooseCustomPalette();
    submit();
    await waitFor(() => expect(fieldErrorUnder("slug")).not.toBeNull());
    expect(ctx.patchSiteDetail).toHaveBeenCalledTimes(1);
    service.routes["POST /qrcodes"] = created();
    type("slug", "carte-2");
    submit();
    await screen.findByText("QR code ready");
    expect(service.calls.map((c) => c.method + " " + c.path)).toEqual(["PUT /library", "POST /qrcodes", "POST /qrcodes"]);
  });

  it("a logo imported while the library is being saved stays in the studio", async () => {
    const held = deferred<ReturnType<typeof ok>>();
    service.routes["PUT /library"] = async (call) => (await held.promise, libraryAnswer(call));
    service.routes["PATCH /qrcodes"] = () => fail(409, "slug_taken");
    open(makeSite(), makeItem());
    await chooseCustomPalette();
    submit();
    await waitFor(() => expect(service.callsTo("PUT", "/library")).toHaveLength(1));
    const logo = "data:image/png;base64,TkVXTE9HTw==";
    vi.mocked(importLogo).mockResolvedValueOnce(logo);
    fireEvent.click(screen.getByRole("tab", { name: /Logo/ }));
    fireEvent.change(document.querySelector('input[type="file"]')!, { target: { files: [new File(["x"], "l.png", { type: "image/png" })] } });
    const logoShown = () => document.querySelector(`.qd-studio-logo img[src="${logo}"]`);
    await waitFor(() => expect(logoShown()).not.toBeNull());
    held.resolve(ok({}));
    await waitFor(() => expect(fieldErrorUnder("slug")).not.toBeNull());
    expect(logoShown()).not.toBeNull();
  });

  const aSpec = { fg: "#000000" } as unknown as QrStyleSpec;
  it.each<[string, Partial<StyleLibrary>, Partial<StyleLibrary>, Partial<StyleLibrary>]>([
    // what was sent, what the studio holds when the answer comes, what it keeps
    ["a logo imported", { logos: { a: "A" } }, { logos: { a: "A", b: "B" } }, { logos: { a: "A", b: "B" } }],
    ["a logo removed", { logos: { a: "A", b: "B" } }, { logos: { a: "A" } }, { logos: { a: "A" } }],
    ["a logo replaced", { logos: { a: "A" } }, { logos: { a: "A2" } }, { logos: { a: "A2" } }],
    ["a style added", { customStyles: {} }, { customStyles: { h2: aSpec } }, { customStyles: { h1: aSpec, h2: aSpec } }],
    ["another default", { defaultTemplateId: "classic" }, { defaultTemplateId: "bold" }, { defaultTemplateId: "bold" }],
    ["nothing", {}, {}, {}],
  ])("the stored library keeps %s in the studio while the save ran", (_name, sent, studio, kept) => {
    const base: StyleLibrary = { templates: [], defaultTemplateId: "classic", customStyles: {}, logos: {} };
    const before = { ...base, ...sent };
    // the service stores what was sent with the saved style
    const stored = { ...before, customStyles: { ...before.customStyles, h1: aSpec } };
    const now = { ...before, ...studio };
    expect(withStudioChangesSince(stored, before, now)).toEqual({ ...stored, ...kept, customStyles: { ...stored.customStyles, ...kept.customStyles } });
  });

  it("a refused library is a form error and no code is sent", async () => {
    service.routes["PUT /library"] = () => fail(400, "too_many_logos");
    open(makeSite());
    type("destination", "https://bistro.fr/carte");
    await chooseCustomPalette();
    submit();
    await waitFor(() => expect(formError()).toBe("Too many logos saved on this site (30 max)."));
    expect(service.callsTo("POST", "/qrcodes")).toHaveLength(0);
  });
});

describe("closing", () => {
  it("Cancel, the back crumb and Escape call onClose", () => {
    const { onClose } = open(makeSite());
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: /QR codes/ }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
