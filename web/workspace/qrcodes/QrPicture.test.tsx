import { fireEvent, render } from "@testing-library/preact";
import { vi } from "vitest";
import { QrPicture } from "./QrPicture";

// The page engine of the tests lays nothing out and has no 2D context.
function laidOut(width: number) {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(width);
}

afterEach(() => vi.restoreAllMocks());

describe("a stored code's picture", () => {
  test("once loaded, it is drawn once into a canvas of its shown size, which takes its place", () => {
    laidOut(144);
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage } as unknown as CanvasRenderingContext2D);
    const view = render(<QrPicture src="https://cdn.example/qr-a.svg" />);
    const img = view.container.querySelector("img")!;
    expect(view.container.querySelector("canvas")!.hidden).toBe(true);
    fireEvent.load(img);
    const canvas = view.container.querySelector("canvas")!;
    expect([canvas.hidden, !!view.container.querySelector("img")]).toEqual([false, false]);
    expect([canvas.width, canvas.height]).toEqual([144 * devicePixelRatio, 144 * devicePixelRatio]);
    expect(drawImage).toHaveBeenCalledOnce();
    expect(drawImage.mock.calls[0][0]).toBe(img);

    // a changed picture shows while it loads, then is drawn in its turn
    view.rerender(<QrPicture src="https://cdn.example/qr-a.svg?v=2" />);
    const next = view.container.querySelector("img")!;
    expect([next.getAttribute("src"), canvas.hidden]).toEqual(["https://cdn.example/qr-a.svg?v=2", true]);
    fireEvent.load(next);
    expect([canvas.hidden, !!view.container.querySelector("img"), drawImage.mock.calls.length]).toEqual([false, false, 2]);
  });

  test.each([
    ["no 2D context", 144, null],
    ["not laid out", 0, {}],
    ["a drawing that throws", 144, { drawImage: () => { throw new Error("tainted"); } }],
  ])("with %s the picture itself stays", (_what, width, context) => {
    laidOut(width);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as unknown as CanvasRenderingContext2D);
    const view = render(<QrPicture src="https://cdn.example/qr-b.svg" />);
    fireEvent.load(view.container.querySelector("img")!);
    expect(view.container.querySelector("img")?.getAttribute("src")).toBe("https://cdn.example/qr-b.svg");
    expect(view.container.querySelector("canvas")!.hidden).toBe(true);
  });
});
