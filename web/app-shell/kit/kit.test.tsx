import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../foundation/i18n";
import {
  Avatar,
  Card,
  ConfirmModal,
  EmptyState,
  Kpi,
  MenuButton,
  Modal,
  PageHeader,
  Sheet,
  Skeletons,
  Switch,
  usePopover,
  type MenuItem,
} from "./index";

afterEach(() => {
  cleanup();
  document.body.style.overflow = "";
});

const inEnglish = (ui: preact.ComponentChildren) => render(<I18nProvider lang="en">{ui}</I18nProvider>);

describe("small pieces", () => {
  it("Avatar shows initials at the size's font and hides from assistive technology", () => {
    const { container } = render(<Avatar first="Ada" last="Lovelace" email="a@b.c" size={72} />);
    const el = container.querySelector(".qd-avatar") as HTMLElement;
    expect(el.textContent).toBe("AL");
    expect(el.getAttribute("aria-hidden")).toBe("true");
    expect(el.style.width).toBe("72px");
    expect(el.style.fontSize).toBe("27px");
  });

  it("Switch reports the opposite state and leaves the state to its caller", () => {
    const onChange = vi.fn();
    render(<Switch on={false} onChange={onChange} label="Count scans" />);
    const sw = screen.getByRole("switch", { name: "Count scans" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
    // nothing changed by itself
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(sw.classList.contains("is-on")).toBe(false);
  });

  it("a disabled Switch does not call back", () => {
    const onChange = vi.fn();
    render(<Switch on onChange={onChange} label="x" disabled />);
    const sw = screen.getByRole("switch");
    expect(sw.classList.contains("is-on")).toBe(true);
    fireEvent.click(sw);
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([
    [0, "0"],
    ["", ""],
    ["12 %", "12 %"],
  ])("Kpi value %j is shown as given", (value, text) => {
    const { container } = render(<Kpi label="Scans" value={value} />);
    expect(container.querySelector(".qd-skel")).toBeNull();
    expect(container.querySelector(".qd-kpi-value")?.textContent).toBe(text);
  });

  it("Kpi with a null value shows the placeholder", () => {
    const { container } = render(<Kpi label="Scans" value={null} sub="last 30 days" />);
    const skel = container.querySelector(".qd-skel") as HTMLElement;
    expect(skel.style.width).toBe("45%");
    expect(skel.style.height).toBe("30px");
    expect(container.querySelector(".qd-kpi-value")).toBeNull();
    expect(container.textContent).toContain("last 30 days");
  });

  it("Card draws a head only with a title or an action", () => {
    const { container, rerender } = render(<Card className="qd-card-flush">body</Card>);
    expect(container.querySelector(".qd-card-head")).toBeNull();
    expect(container.querySelector("section")?.className).toBe("qd-card qd-card-flush");
    rerender(<Card action={<button>Go</button>}>body</Card>);
    expect(container.querySelector(".qd-card-head h2")).toBeNull();
    expect(container.querySelector(".qd-card-head button")).not.toBeNull();
    rerender(<Card title="Scans">body</Card>);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Scans");
  });

  it("EmptyState leaves out the missing text and action", () => {
    const { container } = render(<EmptyState title="Nothing yet" />);
    expect(container.querySelector(".qd-empty-title")?.textContent).toBe("Nothing yet");
    expect(container.querySelector(".qd-empty-text")).toBeNull();
    expect(container.querySelector(".qd-empty-action")).toBeNull();
    expect(container.querySelector(".qd-empty-icon svg")?.getAttribute("width")).toBe("22");
  });

  it("PageHeader puts the title in the level-1 heading", () => {
    render(<PageHeader title="QR codes" text="All your codes" action={<button>New</button>} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("QR codes");
    expect(document.querySelector(".qd-page-actions button")?.textContent).toBe("New");
  });
});

describe("Skeletons", () => {
  const count = (root: ParentNode, sel: string) => root.querySelectorAll(sel).length;

  it("qrgrid holds eight cards, staggered by 60 ms, with the width cycle of the title line", () => {
    const { container } = render(<Skeletons kind="qrgrid" />);
    const cards = Array.from(container.querySelectorAll<HTMLElement>(".qd-qr-grid > .qd-qcard-skel"));
    expect(cards.length).toBe(8);
    expect(cards.map((c) => c.style.animationDelay)).toEqual(
      ["0ms", "60ms", "120ms", "180ms", "240ms", "300ms", "360ms", "420ms"],
    );
    const titleWidths = cards.map((c) => (c.querySelector(".qd-qcard-body .qd-skel") as HTMLElement).style.width);
    expect(titleWidths).toEqual(["70%", "58%", "46%", "70%", "58%", "46%", "70%", "58%"]);
    expect(container.firstElementChild?.getAttribute("aria-busy")).toBe("true");
  });

  it("qrpage, stats, cards and card have their own layouts; anything else is a card", () => {
    const page = render(<Skeletons kind="qrpage" />).container;
    expect(count(page, ".qd-kpis-3 > .qd-kpi")).toBe(3);
    expect(count(page, ".qd-skel-toolbar .qd-skel-pills .qd-skel")).toBe(5);
    expect(count(page, ".qd-qcard-skel")).toBe(8);
    cleanup();

    const stats = render(<Skeletons kind="stats" />).container;
    // as many figure boxes, in the same grid, as the statistics page has figures: it does not jump when it loads
    expect(count(stats, ".qd-kpis.qd-kpis-5 > .qd-kpi")).toBe(5);
    const bars = Array.from(stats.querySelectorAll<HTMLElement>(".qd-skel-bars .qd-skel"));
    expect(bars.length).toBe(24);
    expect(bars.slice(0, 4).map((b) => b.style.height)).toEqual(["30%", "67%", "44%", "81%"]);
    cleanup();

    const cards = render(<Skeletons kind="cards" />).container;
    expect(count(cards, ".qd-site-grid > .qd-card.qd-site")).toBe(2);
    cleanup();

    for (const kind of ["card", "nonsense", undefined]) {
      const card = render(<Skeletons kind={kind} />).container;
      expect(count(card, ".qd-card .qd-skel")).toBe(3);
      expect(card.firstElementChild?.getAttribute("aria-busy")).toBe("true");
      cleanup();
    }
  });
});

describe("Modal", () => {
  function Harness({ onClose }: { onClose: () => void }) {
    return (
      <Modal title="Rename" onClose={onClose} footer={<button>Save</button>}>
        <label>
          Name <input name="name" />
        </label>
      </Modal>
    );
  }

  it("is a named modal dialog in a body layer, with the first field focused", () => {
    inEnglish(<Harness onClose={() => {}} />);
    const dialog = screen.getByRole("dialog", { name: "Rename" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.parentElement?.className).toBe("qd-root-layer qd-modal-backdrop");
    expect(dialog.parentElement?.parentElement).toBe(document.body);
    expect(document.activeElement).toBe(dialog.querySelector("input"));
    expect(screen.getByRole("button", { name: "Close" }).className).toContain("qd-modal-x");
  });

  it("focuses the first footer button of a confirmation, never the close button", () => {
    inEnglish(
      <Modal title="Delete?" onClose={() => {}} footer={<><button disabled>Busy</button><button>Cancel</button><button>Delete</button></>}>
        <p>Sure?</p>
      </Modal>,
    );
    expect(document.activeElement?.textContent).toBe("Cancel");
  });

  it("closes on a press on the backdrop but not on one that starts inside the dialog", () => {
    const onClose = vi.fn();
    inEnglish(<Harness onClose={onClose} />);
    const dialog = screen.getByRole("dialog");
    const backdrop = dialog.parentElement!;
    // press inside, release on the backdrop: the click lands on the backdrop
    fireEvent.mouseDown(dialog.querySelector("input")!);
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("calls onClose on Escape and on the close button, and never removes itself", () => {
    const onClose = vi.fn();
    inEnglish(<Harness onClose={onClose} />);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("dialog")).not.toBeNull();
  });
});

describe("ConfirmModal", () => {
  it.each([
    { name: "ready", disabled: false, busy: false, spinner: false },
    { name: "running", disabled: true, busy: true, spinner: true },
    { name: "not confirmed yet", disabled: true, busy: false, spinner: false },
  ])("$name: Cancel closes, the danger button confirms only when on", ({ disabled, busy, spinner }) => {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    inEnglish(
      <ConfirmModal title="Delete it?" confirmLabel="Delete" onConfirm={onConfirm} onClose={onClose} disabled={disabled} busy={busy}>
        <p>Gone for good.</p>
      </ConfirmModal>,
    );
    expect(screen.getByRole("dialog").textContent).toContain("Gone for good.");
    const danger = screen.getByRole("button", { name: "Delete" }) as HTMLButtonElement;
    expect(danger.classList.contains("qd-btn-danger")).toBe(true);
    expect(danger.disabled).toBe(disabled);
    expect(danger.querySelector(".qd-spinner") !== null).toBe(spinner);
    fireEvent.click(danger);
    expect(onConfirm).toHaveBeenCalledTimes(disabled ? 0 : 1);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("Sheet", () => {
  it("moves the focus to its first field, calls onClose from Escape and back", () => {
    const onClose = vi.fn();
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Open</button>
          {open && (
            <Sheet title="New QR code" back="QR codes" onClose={onClose} footer={<button>Save</button>} aside={<p>preview</p>}>
              <input name="name" />
            </Sheet>
          )}
        </>
      );
    }
    inEnglish(<Page />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    const sheet = screen.getByRole("dialog", { name: "New QR code" });
    expect(document.activeElement).toBe(sheet.querySelector("input[name=name]"));
    expect(sheet.parentElement?.className).toBe("qd-root-layer qd-sheet-layer");
    expect(sheet.querySelector(".qd-sheet-main")?.classList.contains("has-aside")).toBe(true);
    expect(sheet.querySelector(".qd-crumb-sep")?.getAttribute("aria-hidden")).toBe("true");
    expect(sheet.querySelector(".qd-sheet-esc")?.textContent).toBe("EscClose");
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(sheet.querySelector(".qd-crumb-back")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("is not named by a title that is not a text, and has no back button without back", () => {
    inEnglish(<Sheet title={<span>Edit</span>} onClose={() => {}}>x</Sheet>);
    const sheet = screen.getByRole("dialog");
    expect(sheet.hasAttribute("aria-label")).toBe(false);
    expect(sheet.querySelector(".qd-crumb-back")).toBeNull();
    expect(sheet.querySelector(".qd-actionbar")).toBeNull();
  });
});

describe("body scrolling under layers", () => {
  function Layers({ modal, sheet }: { modal: boolean; sheet: boolean }) {
    return (
      <>
        {sheet && <Sheet title="S" onClose={() => {}}>s</Sheet>}
        {modal && <Modal title="M" onClose={() => {}}>m</Modal>}
      </>
    );
  }

  it.each(["", "scroll", "auto"])("is restored to %j after a modal and a sheet, whichever closes first", (before) => {
    document.body.style.overflow = before;
    const { rerender } = inEnglish(<Layers modal={false} sheet={false} />);
    rerender(<I18nProvider lang="en"><Layers modal={false} sheet /></I18nProvider>);
    expect(document.body.style.overflow).toBe("hidden");
    rerender(<I18nProvider lang="en"><Layers modal sheet /></I18nProvider>);
    // the sheet goes first while the modal stays: the page must not scroll yet
    rerender(<I18nProvider lang="en"><Layers modal sheet={false} /></I18nProvider>);
    expect(document.body.style.overflow).toBe("hidden");
    rerender(<I18nProvider lang="en"><Layers modal={false} sheet={false} /></I18nProvider>);
    expect(document.body.style.overflow).toBe(before);
  });

  it("one Escape reaches every open layer", () => {
    const a = vi.fn();
    const b = vi.fn();
    inEnglish(
      <>
        <Sheet title="S" onClose={a}>s</Sheet>
        <Modal title="M" onClose={b}>m</Modal>
      </>,
    );
    fireEvent.keyDown(document, { key: "Escape" });
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(1);
  });
});

describe("MenuButton", () => {
  it("an action that opens a dialog finds the menu closed, and the dialog gives the focus back to the menu's button", () => {
    function Row() {
      const [asking, setAsking] = useState(false);
      return (
        <>
          <MenuButton label="Actions" items={[{ label: "Delete", onClick: () => setAsking(true) }]} />
          {asking && <Modal title="Delete?" onClose={() => setAsking(false)} footer={<button>Cancel</button>}>?</Modal>}
        </>
      );
    }
    inEnglish(<Row />);
    const trigger = screen.getByRole("button", { name: "Actions" });
    trigger.focus();
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Delete?" })).not.toBeNull();
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(document.activeElement).toBe(trigger);
  });

  it.each([
    ["given as a list", false],
    ["made by a function, asked only while open", true],
  ])("skips empty entries and closes before running the chosen one: items %s", (_, lazy) => {
    const seen: (string | null)[] = [];
    const items: (MenuItem | false | null)[] = [
      { label: "Edit", icon: "qr", onClick: () => seen.push("edit") },
      false,
      null,
      {
        label: "Delete",
        icon: "close",
        danger: true,
        onClick: () => seen.push("delete"),
      },
    ];
    let asked = 0;
    const make = () => {
      asked += 1;
      return items;
    };
    render(<MenuButton label="Actions" items={lazy ? make : items} />);
    const button = screen.getByRole("button", { name: "Actions" });
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(asked).toBe(0);
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(asked > 0).toBe(lazy);
    const entries = screen.getAllByRole("menuitem");
    expect(entries.map((e) => e.textContent)).toEqual(["Edit", "Delete"]);
    expect(entries[1].classList.contains("is-danger")).toBe(true);
    fireEvent.click(entries[1]);
    expect(seen).toEqual(["delete"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("with a trigger is a small text button read as collapsed or expanded, not as a combo box", () => {
    render(<MenuButton label="More" trigger="Export" items={[{ label: "CSV", onClick: () => {} }]} />);
    const button = screen.getByRole("button", { name: "Export" });
    expect(button.className).toBe("qd-btn qd-btn-small");
    // the engine reads a button with a pop-up as a combo box without its expanded state
    expect(button.hasAttribute("aria-haspopup")).toBe(false);
    expect(button.getAttribute("aria-expanded")).toBe("false");
  });

  it("closes on a press outside, on Escape and on the trigger again, not on a press inside", () => {
    render(
      <>
        <p>outside</p>
        <MenuButton label="Actions" items={[{ label: "Edit", onClick: () => {} }]} />
      </>,
    );
    const button = screen.getByRole("button", { name: "Actions" });
    fireEvent.click(button);
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.mouseDown(button);
    fireEvent.click(button);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens upwards only when the list would end below the window and there is more room above", () => {
    // the list is 220 px high and opens 4 px under a 34 px button
    const rects = { button: 0, list: 0 };
    const spy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const list = this.classList.contains("qd-menu-list");
      const top = list ? rects.list : rects.button;
      return new DOMRect(0, top, 200, list ? 220 : 34);
    });
    try {
      render(<MenuButton label="Actions" items={[{ label: "Edit", onClick: () => {} }]} />);
      const button = screen.getByRole("button", { name: "Actions" });
      for (const [buttonTop, up] of [
        [100, false], // room below
        [innerHeight - 60, true], // at the bottom edge
        [100, false], // closed and opened again higher up
      ] as const) {
        rects.button = buttonTop;
        rects.list = buttonTop + 38;
        fireEvent.click(button);
        expect(screen.getByRole("menu").classList.contains("is-up")).toBe(up);
        fireEvent.click(button);
      }
    } finally {
      spy.mockRestore();
    }
  });
});

describe("usePopover", () => {
  it("listens to the document only while open", () => {
    const add = vi.spyOn(document, "addEventListener");
    function Pop() {
      const { open, setOpen, ref } = usePopover();
      return (
        <div ref={ref}>
          <button onClick={() => setOpen(!open)}>toggle</button>
          {open && <span>popped</span>}
        </div>
      );
    }
    render(<Pop />);
    const listening = () => add.mock.calls.filter(([type]) => type === "mousedown" || type === "keydown").length;
    expect(listening()).toBe(0);
    act(() => {
      fireEvent.click(screen.getByText("toggle"));
    });
    expect(listening()).toBe(2);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByText("popped")).toBeNull();
    add.mockRestore();
  });
});
