import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, test, vi } from "vitest";
import { I18nProvider } from "../../foundation/i18n";
import { renderPreviewSvg, svgDataUrl } from "../exports";
import { buildQrSvg } from "../renderer";
import { withLogo, type QrStyleSpec, type StyleChoice, type StyleLibrary } from "../styleModel";
import { StyleStudio } from "./StyleStudio";
import { TemplateThumb, thumbnailCache, thumbnailKey, thumbnailSample } from "./thumbnails";

vi.mock("../exports", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../exports")>();
  return { ...actual, renderPreviewSvg: vi.fn(actual.renderPreviewSvg) };
});
const renders = vi.mocked(renderPreviewSvg);

// The cache lives for the page: every test draws looks of its own colours.
let serial = 0;
function freshSpec(extra: Partial<QrStyleSpec> = {}): QrStyleSpec {
  serial += 1;
  const fg = "#" + serial.toString(16).padStart(6, "0");
  return { fg, bg: "#ffffff", eye: "#000000", dots: "rounded", corners: "circle", logoId: null, ecLevel: "Q", ...extra };
}
const emptyLib = (templates: StyleLibrary["templates"] = []): StyleLibrary => ({
  templates,
  defaultTemplateId: templates[0]?.id ?? "",
  customStyles: {},
  logos: { logo00000001: "data:image/png;base64,QUJD" },
});

function deferred() {
  let resolve!: (svg: string) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<string>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const images = () => Array.from(document.querySelectorAll<HTMLImageElement>(".qd-thumb img")).map((i) => i.getAttribute("src"));

afterEach(() => {
  cleanup();
  renders.mockClear();
});

describe("thumbnailKey", () => {
  const spec = freshSpec();
  test.each([
    ["no logo", { ...spec, logoId: null }, JSON.stringify({ ...spec, logoId: null })],
    ["a logo the library holds: its data address's length", { ...spec, logoId: "logo00000001" }, JSON.stringify({ ...spec, logoId: "logo00000001" }) + "26"],
    ["a logo the library lacks", { ...spec, logoId: "gone00000000" }, JSON.stringify({ ...spec, logoId: "gone00000000" }) + "0"],
    ["a logo named like a prototype member", { ...spec, logoId: "constructor" }, JSON.stringify({ ...spec, logoId: "constructor" }) + "0"],
  ])("%s", (_name, s, key) => {
    expect(thumbnailKey(s, emptyLib())).toBe(key);
  });

  test("a replaced logo under the same id gets a new key when its length differs", () => {
    const s = freshSpec({ logoId: "logo00000001" });
    const longer = { ...emptyLib(), logos: { logo00000001: "data:image/png;base64,QUJDREVG" } };
    expect(thumbnailKey(s, emptyLib())).not.toBe(thumbnailKey(s, longer));
  });
});

describe("TemplateThumb", () => {
  test("shows the sample address drawn in the style's look, with an empty alternative text", async () => {
    const spec = freshSpec({ logoId: "logo00000001" });
    const lib = emptyLib();
    render(<TemplateThumb spec={spec} lib={lib} />);
    expect(document.querySelector(".qd-thumb")?.children).toHaveLength(0);
    await waitFor(() => expect(images()).toHaveLength(1));
    expect(images()[0]).toBe(svgDataUrl(buildQrSvg(thumbnailSample, withLogo(spec, lib))));
    expect(document.querySelector(".qd-thumb img")?.getAttribute("alt")).toBe("");
    expect(new URL(thumbnailSample).protocol).toBe("https:");
  });

  test("thumbnails of one key mounted while it is pending share one rendering", async () => {
    const gate = deferred();
    renders.mockImplementationOnce(() => gate.promise);
    const spec = freshSpec();
    const twin = { ...spec };
    render(
      <div>
        <TemplateThumb spec={spec} lib={emptyLib()} />
        <TemplateThumb spec={twin} lib={emptyLib()} />
      </div>,
    );
    await act(async () => {});
    expect(renders).toHaveBeenCalledTimes(1);
    gate.resolve("<svg/>");
    await waitFor(() => expect(images()).toEqual([svgDataUrl("<svg/>"), svgDataUrl("<svg/>")]));
  });

  test("a failed rendering stays failed: nothing shown, never retried", async () => {
    renders.mockImplementationOnce(() => Promise.reject(new Error("encoder")));
    const spec = freshSpec();
    render(<TemplateThumb spec={spec} lib={emptyLib()} />);
    await act(async () => {});
    expect(thumbnailCache.get(thumbnailKey(spec, emptyLib()))?.state).toBe("failed");
    cleanup();
    render(<TemplateThumb spec={spec} lib={emptyLib()} />);
    await act(async () => {});
    expect(renders).toHaveBeenCalledTimes(1);
    expect(images()).toEqual([]);
  });

  test("a stored colour that renders but cannot become an address ends as a failed thumbnail", async () => {
    const spec = freshSpec({ fg: "#12\ud800" });
    render(<TemplateThumb spec={spec} lib={emptyLib()} />);
    await waitFor(() => expect(thumbnailCache.get(thumbnailKey(spec, emptyLib()))?.state).toBe("failed"));
    cleanup();
    render(<TemplateThumb spec={spec} lib={emptyLib()} />);
    await act(async () => {});
    expect(renders).toHaveBeenCalledTimes(1);
    expect(images()).toEqual([]);
  });

  test("the previous image stays until the new one is ready, and a late older result is dropped", async () => {
    const older = deferred();
    const newer = deferred();
    const a = freshSpec();
    const b = freshSpec();
    const c = freshSpec();
    let setSpec!: (s: QrStyleSpec) => void;
    function Host() {
      const [spec, set] = useState(a);
      setSpec = set;
      return <TemplateThumb spec={spec} lib={emptyLib()} />;
    }
    render(<Host />);
    await waitFor(() => expect(images()).toHaveLength(1));
    const first = images()[0];

    renders.mockImplementationOnce(() => older.promise).mockImplementationOnce(() => newer.promise);
    act(() => setSpec(b));
    act(() => setSpec(c));
    expect(images()).toEqual([first]);
    newer.resolve("<svg id='c'/>");
    await waitFor(() => expect(images()).toEqual([svgDataUrl("<svg id='c'/>")]));
    older.resolve("<svg id='b'/>");
    await waitFor(() => expect(thumbnailCache.get(thumbnailKey(b, emptyLib()))?.state).toBe("ready"));
    await act(async () => {});
    expect(images()).toEqual([svgDataUrl("<svg id='c'/>")]);
    // the older look is still cached for whoever shows it later
    expect(thumbnailCache.get(thumbnailKey(b, emptyLib()))?.url).toBe(svgDataUrl("<svg id='b'/>"));
  });
});

describe("in the studio", () => {
  function mountStudio(lib: StyleLibrary, initial: StyleChoice) {
    function Owner() {
      const [choice, setChoice] = useState(initial);
      return <StyleStudio lib={lib} value={choice} onChange={setChoice} onLogo={() => {}} />;
    }
    return render(
      <I18nProvider lang="en">
        <Owner />
      </I18nProvider>,
    );
  }

  test("one rendering per distinct look, however often the studio opens or the name is typed", async () => {
    const shared = freshSpec();
    const other = freshSpec();
    const lib = emptyLib([
      { id: "t1", name: "One", style: shared },
      { id: "t2", name: "Same look", style: { ...shared } },
      { id: "t3", name: "Other", style: other },
    ]);
    mountStudio(lib, { templateId: "custom", spec: other, saveAs: null });
    await waitFor(() => expect(images()).toHaveLength(4));
    // the custom card shows the same look as the third template
    expect(renders).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByRole("checkbox", { name: /Save as a team template/ }));
    const name = screen.getByRole("textbox", { name: "Template name" });
    for (const text of ["B", "Br", "Bra", "Bran", "Brand"]) fireEvent.input(name, { target: { value: text } });
    await act(async () => {});
    expect(renders).toHaveBeenCalledTimes(2);

    cleanup();
    mountStudio(lib, { templateId: "t1", spec: shared, saveAs: null });
    // cached images are there at once, with no new rendering
    expect(images()).toHaveLength(3);
    expect(renders).toHaveBeenCalledTimes(2);
  });

  test("a card whose thumbnail failed can still be chosen", async () => {
    renders.mockImplementation(() => Promise.reject(new Error("encoder")));
    try {
      const lib = emptyLib([{ id: "t1", name: "Broken", style: freshSpec() }]);
      const onChange = vi.fn();
      render(
        <I18nProvider lang="en">
          <StyleStudio lib={lib} value={{ templateId: "custom", spec: freshSpec(), saveAs: null }} onChange={onChange} onLogo={() => {}} />
        </I18nProvider>,
      );
      await act(async () => {});
      expect(images()).toEqual([]);
      fireEvent.click(screen.getByRole("radio", { name: "Broken" }));
      expect(onChange).toHaveBeenCalledWith({ templateId: "t1", spec: lib.templates[0].style, saveAs: null });
    } finally {
      renders.mockReset();
      const actual = await vi.importActual<typeof import("../exports")>("../exports");
      renders.mockImplementation(actual.renderPreviewSvg);
    }
  });
});
