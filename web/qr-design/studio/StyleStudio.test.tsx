import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { createHash } from "node:crypto";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, test, vi } from "vitest";
import { I18nProvider } from "../../foundation/i18n";
import type { Lang } from "../../foundation/dictionaries";
import { importLogo } from "../logo";
import type { QrStyleSpec, StyleChoice, StyleLibrary } from "../styleModel";
import { StyleStudio } from "./StyleStudio";

vi.mock("../logo", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../logo")>();
  return { ...actual, importLogo: vi.fn(actual.importLogo) };
});

const plain: QrStyleSpec = { fg: "#000000", bg: "#ffffff", eye: "#000000", dots: "square", corners: "square", logoId: null, ecLevel: "Q" };
const brand: QrStyleSpec = { fg: "#1d2939", bg: "#ffffff", eye: "#1d4ed8", dots: "rounded", corners: "circle", logoId: null, ecLevel: "Q" };
const logoA = "data:image/png;base64,QUFBQQ==";
const logoB = "data:image/png;base64,QkJCQg==";
const lib: StyleLibrary = {
  templates: [
    { id: "classic1", name: "Classic", style: plain },
    { id: "brand001", name: "Brand colors with a very long name that is cut", style: brand },
  ],
  defaultTemplateId: "classic1",
  customStyles: {},
  logos: { aaaaaaaaaaaa: logoA, bbbbbbbbbbbb: logoB },
};

const onTemplate = (id = "classic1", spec = plain): StyleChoice => ({ templateId: id, spec, saveAs: null });

interface Mounted {
  changes: StyleChoice[];
  logos: [string, string][];
  current(): StyleChoice;
}

/** Mounts the studio under an owner that keeps the choice, as the editor does. */
function mount(initial: StyleChoice, opts: { canSaveTemplates?: boolean; lang?: Lang; library?: StyleLibrary } = {}): Mounted {
  const changes: StyleChoice[] = [];
  const logos: [string, string][] = [];
  let latest = initial;
  function Owner() {
    const [choice, setChoice] = useState(initial);
    const [library, setLibrary] = useState(opts.library ?? lib);
    latest = choice;
    return (
      <StyleStudio
        lib={library}
        value={choice}
        canSaveTemplates={opts.canSaveTemplates}
        onChange={(next) => {
          changes.push(next);
          setChoice(next);
        }}
        onLogo={(id, url) => {
          logos.push([id, url]);
          setLibrary((l) => ({ ...l, logos: { ...l.logos, [id]: url } }));
        }}
      />
    );
  }
  render(
    <I18nProvider lang={opts.lang ?? "en"}>
      <Owner />
    </I18nProvider>,
  );
  return { changes, logos, current: () => latest };
}

const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const toastTexts = () => Array.from(document.body.querySelectorAll(".qd-toast")).map((t) => t.textContent);
const last = (m: Mounted) => m.changes[m.changes.length - 1];

afterEach(() => {
  cleanup();
  vi.mocked(importLogo).mockReset();
});

describe("tabs", () => {
  test("four tabs in order, opening on the templates", () => {
    mount(onTemplate());
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual(["Templates", "Colors", "Shapes", "Logo"]);
    expect(tabs.map((t) => t.getAttribute("aria-selected"))).toEqual(["true", "false", "false", "false"]);
    expect(tabs[0].className).toBe("is-on");
    expect(screen.getByRole("radiogroup", { name: "Team templates" })).toBeTruthy();
  });

  test("switching tabs replaces the body and keeps the tab across changes", () => {
    const m = mount(onTemplate());
    tab("Shapes");
    expect(screen.getByRole("tab", { name: "Shapes" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByRole("radiogroup")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Dots" }));
    expect(m.current().spec.dots).toBe("dots");
    expect(screen.getByRole("tab", { name: "Shapes" }).getAttribute("aria-selected")).toBe("true");
  });

  test("French labels", () => {
    mount(onTemplate(), { lang: "fr" });
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Modèles", "Couleurs", "Formes", "Logo"]);
  });
});

describe("templates", () => {
  test("one card per template in library order, the chosen one checked", () => {
    mount(onTemplate("brand001", brand));
    const cards = screen.getAllByRole("radio");
    expect(cards.map((c) => c.textContent)).toEqual(["Classic", lib.templates[1].name]);
    expect(cards.map((c) => c.getAttribute("aria-checked"))).toEqual(["false", "true"]);
    expect(cards[1].classList.contains("is-on")).toBe(true);
    expect(screen.getByText(/Templates are shared with the whole team/)).toBeTruthy();
  });

  test("choosing a template hands over its id and style and drops a typed name", () => {
    const m = mount({ templateId: "custom", spec: { ...brand, fg: "#123456" }, saveAs: "Summer" });
    expect(screen.getByRole("textbox", { name: "Template name" })).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Classic" }));
    expect(last(m)).toEqual({ templateId: "classic1", spec: plain, saveAs: null });
    expect(screen.queryByText("Save as a team template")).toBeNull();
    expect(screen.queryByText("Custom")).toBeNull();
  });

  test("a custom look adds a checked, unclickable Custom card after the templates", () => {
    const m = mount({ templateId: "custom", spec: brand, saveAs: null });
    const cards = screen.getAllByRole("radio");
    expect(cards).toHaveLength(3);
    const custom = cards[2];
    expect(custom.textContent).toBe("Custom");
    expect(custom.className).toBe("qd-studio-tpl is-on is-custom");
    expect(custom.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(custom);
    expect(m.changes).toEqual([]);
  });
});

describe("colours", () => {
  test("a palette sets modules and corners, leaves the background, turns the choice custom and keeps saveAs", () => {
    const m = mount({ templateId: "classic1", spec: { ...plain, bg: "#fef3f2" }, saveAs: null });
    tab("Colors");
    const presets = screen.getAllByRole("button", { name: /^#[0-9a-f]{6} \/ #[0-9a-f]{6}$/ });
    expect(presets.map((b) => b.getAttribute("aria-label"))).toEqual([
      "#000000 / #000000",
      "#1d2939 / #1d4ed8",
      "#0b3b2e / #067647",
      "#3e1c96 / #6941c6",
      "#7a271a / #b42318",
      "#1e3a5f / #1e3a5f",
    ]);
    expect(presets.map((b) => b.classList.contains("is-on"))).toEqual([true, false, false, false, false, false]);
    fireEvent.click(presets[3]);
    expect(last(m)).toEqual({ templateId: "custom", spec: { ...plain, bg: "#fef3f2", fg: "#3e1c96", eye: "#6941c6" }, saveAs: null });
    expect(presets[3].classList.contains("is-on")).toBe(true);

    // the save box appears, a name is typed, and further edits keep it
    fireEvent.click(screen.getByRole("checkbox", { name: /Save as a team template/ }));
    fireEvent.input(screen.getByRole("textbox", { name: "Template name" }), { target: { value: "Violet" } });
    fireEvent.click(presets[4]);
    expect(last(m).saveAs).toBe("Violet");
    expect(last(m).spec.fg).toBe("#7a271a");
  });

  test.each([
    ["#1D4ED8", "#1d4ed8"],
    ["#abcdef", "#abcdef"],
    ["1d4ed8", null],
    ["#12ab", null],
    ["#12345g", null],
  ])("typing %s in Modules hands over %s", (typed, handed) => {
    const m = mount(onTemplate());
    tab("Colors");
    const field = screen.getByRole("textbox", { name: "Modules" }) as HTMLInputElement;
    fireEvent.input(field, { target: { value: typed } });
    if (handed === null) {
      expect(m.changes).toEqual([]);
      expect(field.value).toBe(typed);
    } else {
      expect(last(m)).toEqual({ templateId: "custom", spec: { ...plain, fg: handed }, saveAs: null });
    }
  });

  test("an unfinished colour stays typed until the value changes from elsewhere", () => {
    mount(onTemplate());
    tab("Colors");
    const field = screen.getByRole("textbox", { name: "Corners" }) as HTMLInputElement;
    fireEvent.input(field, { target: { value: "#12ab" } });
    fireEvent.click(screen.getByRole("button", { name: "#1d2939 / #1d4ed8" }));
    expect(field.value).toBe("#1d4ed8");
  });

  test("the picker hands its colour to the right field", () => {
    const m = mount(onTemplate());
    tab("Colors");
    const pickers = Array.from(document.querySelectorAll<HTMLInputElement>('input[type="color"]'));
    expect(pickers).toHaveLength(3);
    fireEvent.input(pickers[1], { target: { value: "#b42318" } });
    expect(last(m).spec.eye).toBe("#b42318");
    fireEvent.input(pickers[2], { target: { value: "#eef2f8" } });
    expect(last(m).spec).toEqual({ ...plain, eye: "#b42318", bg: "#eef2f8" });
  });

  test("Transparent disables the background at #ffffff; unticking gives white, not the earlier colour", () => {
    const m = mount(onTemplate("classic1", { ...plain, bg: "#eef2f8" }));
    tab("Colors");
    const bg = () => screen.getByRole("textbox", { name: "Background" }) as HTMLInputElement;
    expect(bg().value).toBe("#eef2f8");
    fireEvent.click(screen.getByRole("checkbox", { name: "Transparent" }));
    expect(last(m).spec.bg).toBe("transparent");
    expect(bg().disabled).toBe(true);
    expect(bg().value).toBe("#ffffff");
    expect(bg().closest(".qd-color-field")?.classList.contains("is-disabled")).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Transparent" }));
    expect(last(m).spec.bg).toBe("#ffffff");
    expect(bg().disabled).toBe(false);
  });
});

describe("shapes", () => {
  test("module and corner shapes in order, marked and set", () => {
    const m = mount(onTemplate("brand001", brand));
    tab("Shapes");
    const names = screen.getAllByRole("button").map((b) => b.textContent);
    expect(names).toEqual(["Square", "Rounded", "Dots", "Diamond", "Square", "Rounded", "Circle"]);
    const on = () => Array.from(document.querySelectorAll(".qd-studio-shape.is-on")).map((b) => b.textContent);
    expect(on()).toEqual(["Rounded", "Circle"]);
    fireEvent.click(screen.getByRole("button", { name: "Diamond" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Square" })[1]);
    expect(m.current()).toEqual({ templateId: "custom", spec: { ...brand, dots: "diamond", corners: "square" }, saveAs: null });
    expect(on()).toEqual(["Diamond", "Square"]);
  });
});

describe("logo", () => {
  test("None sets level Q and no logo; a library logo sets its id and level H", () => {
    const m = mount(onTemplate("classic1", { ...plain, logoId: "aaaaaaaaaaaa", ecLevel: "H" }));
    tab("Logo");
    const logoButtons = Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-studio-logo"));
    expect(logoButtons.map((b) => b.querySelector("img")?.getAttribute("src") ?? b.textContent)).toEqual(["None", logoA, logoB]);
    expect(logoButtons.map((b) => b.classList.contains("is-on"))).toEqual([false, true, false]);
    fireEvent.click(screen.getByRole("button", { name: "None" }));
    expect(last(m)).toEqual({ templateId: "custom", spec: { ...plain, logoId: null, ecLevel: "Q" }, saveAs: null });
    fireEvent.click(logoButtons[2]);
    expect(last(m).spec).toEqual({ ...plain, logoId: "bbbbbbbbbbbb", ecLevel: "H" });
    expect(logoButtons.map((b) => b.classList.contains("is-on"))).toEqual([false, false, true]);
  });

  test("an imported logo goes to onLogo under its id and is chosen at level H", async () => {
    const dataUrl = "data:image/png;base64,TkVXTE9HTw==";
    vi.mocked(importLogo).mockResolvedValueOnce(dataUrl);
    const m = mount({ templateId: "custom", spec: brand, saveAs: "Kept" });
    tab("Logo");
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(input.accept).toBe("image/png,image/jpeg,image/svg+xml,image/webp");
    const file = new File(["x"], "logo.png", { type: "image/png" });
    fireEvent.change(input, { target: { files: [file] } });
    const id = createHash("sha256").update(dataUrl).digest("hex").slice(0, 12);
    await waitFor(() => expect(m.logos).toEqual([[id, dataUrl]]));
    expect(vi.mocked(importLogo)).toHaveBeenCalledWith(file);
    expect(last(m)).toEqual({ templateId: "custom", spec: { ...brand, logoId: id, ecLevel: "H" }, saveAs: "Kept" });
    // the new logo shows in the list, marked
    await waitFor(() => expect(document.querySelector(`.qd-studio-logo.is-on img`)?.getAttribute("src")).toBe(dataUrl));
    expect(input.value).toBe("");
  });

  test.each([
    ["a GIF", new File(["GIF89a"], "a.gif", { type: "image/gif" }), "Unsupported format: PNG, JPEG, SVG or WebP."],
    ["a PNG over 2 MiB", new File([new Uint8Array(2_097_153)], "big.png", { type: "image/png" }), "Logo too large (2 MB max)."],
  ])("%s is refused with one toast and no change", async (_name, file, text) => {
    const real = (await vi.importActual<typeof import("../logo")>("../logo")).importLogo;
    vi.mocked(importLogo).mockImplementation(real);
    const m = mount(onTemplate());
    tab("Logo");
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: [file] } });
    await waitFor(() => expect(toastTexts()).toEqual([text]));
    expect(m.changes).toEqual([]);
    expect(m.logos).toEqual([]);
    expect(input.value).toBe("");
  });

  test("any other import failure shows the default error text, in French too", async () => {
    vi.mocked(importLogo).mockRejectedValueOnce(new Error("canvas gone"));
    const m = mount(onTemplate(), { lang: "fr" });
    tab("Logo");
    fireEvent.change(document.querySelector('input[type="file"]')!, {
      target: { files: [new File(["x"], "a.png", { type: "image/png" })] },
    });
    await waitFor(() => expect(toastTexts()).toHaveLength(1));
    expect(toastTexts()[0]).toMatch(/^Une erreur/);
    expect(m.changes).toEqual([]);
  });

  test("a dialog closed without a file does nothing", async () => {
    const m = mount(onTemplate());
    tab("Logo");
    fireEvent.change(document.querySelector('input[type="file"]')!, { target: { files: [] } });
    await act(async () => {});
    expect(vi.mocked(importLogo)).not.toHaveBeenCalled();
    expect(m.changes).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });

  test("the drop zone marks a dragged file, imports the first dropped one and opens the dialog on click", async () => {
    vi.mocked(importLogo).mockResolvedValueOnce(logoA);
    const m = mount(onTemplate());
    tab("Logo");
    const zone = screen.getByRole("button", { name: /Drop your logo here, or click to choose/ });
    expect(zone.textContent).toContain("PNG, JPEG, SVG or WebP, 2 MB max. Centered in the QR code.");
    // plain events carrying a data transfer, as the webview sends them
    const drag = (type: string, files: File[] = []) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      Object.defineProperty(event, "dataTransfer", { value: { files } });
      act(() => void zone.dispatchEvent(event));
      return event;
    };
    expect(drag("dragover").defaultPrevented).toBe(true);
    expect(zone.classList.contains("is-over")).toBe(true);
    drag("dragleave");
    expect(zone.classList.contains("is-over")).toBe(false);

    const first = new File(["1"], "first.png", { type: "image/png" });
    const second = new File(["2"], "second.png", { type: "image/png" });
    drag("dragenter");
    const drop = drag("drop", [first, second]);
    expect(drop.defaultPrevented).toBe(true);
    expect(zone.classList.contains("is-over")).toBe(false);
    await waitFor(() => expect(m.changes).toHaveLength(1));
    expect(vi.mocked(importLogo)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(importLogo)).toHaveBeenCalledWith(first);

    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    const click = vi.spyOn(input, "click");
    fireEvent.click(zone);
    expect(click).toHaveBeenCalled();
  });
});

describe("save box", () => {
  test("shown only for a custom look and for those who may save templates", () => {
    mount(onTemplate());
    expect(screen.queryByText("Save as a team template")).toBeNull();
    cleanup();
    mount({ templateId: "custom", spec: brand, saveAs: null }, { canSaveTemplates: false });
    expect(screen.queryByText("Save as a team template")).toBeNull();
    cleanup();
    mount({ templateId: "custom", spec: brand, saveAs: null });
    expect(screen.getByText("Save as a team template")).toBeTruthy();
    expect(screen.getByText("To reuse it on your next QR codes")).toBeTruthy();
  });

  test("a change while a template is chosen reveals the Custom card and the save box", () => {
    mount(onTemplate("brand001", brand));
    tab("Shapes");
    fireEvent.click(screen.getByRole("button", { name: "Dots" }));
    expect(screen.getByText("Save as a team template")).toBeTruthy();
    tab("Templates");
    expect(screen.getAllByRole("radio").map((c) => c.getAttribute("aria-checked"))).toEqual(["false", "false", "true"]);
  });

  test("ticking gives an empty focused name, typing is cut to 60 characters, unticking clears it", () => {
    const m = mount({ templateId: "custom", spec: brand, saveAs: null });
    const box = screen.getByRole("checkbox", { name: /Save as a team template/ });
    fireEvent.click(box);
    expect(last(m)).toEqual({ templateId: "custom", spec: brand, saveAs: "" });
    const name = screen.getByRole("textbox", { name: "Template name" }) as HTMLInputElement;
    expect(name.placeholder).toBe("e.g. Brand colors");
    expect(document.activeElement).toBe(name);

    fireEvent.input(name, { target: { value: "Brand" } });
    expect(last(m).saveAs).toBe("Brand");
    const pasted = "x".repeat(59) + "é".repeat(5);
    fireEvent.input(name, { target: { value: pasted } });
    expect(last(m).saveAs).toBe("x".repeat(59) + "é");
    expect(name.value).toBe("x".repeat(59) + "é");
    // pasting again past the limit leaves the choice as it was and still cuts the field
    fireEvent.input(name, { target: { value: pasted + "more" } });
    expect(name.value).toBe("x".repeat(59) + "é");
    // a character outside the basic plane counts once and is never split
    fireEvent.input(name, { target: { value: "y".repeat(59) + "😀😀" } });
    expect(last(m).saveAs).toBe("y".repeat(59) + "😀");

    fireEvent.click(box);
    expect(last(m).saveAs).toBeNull();
    expect(screen.queryByRole("textbox", { name: "Template name" })).toBeNull();
  });
});
