// Focus around the kit's layers and pop-ups: moved in on opening, kept inside
// the topmost modal layer, given back to the opener on closing.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../../foundation/i18n";
import { MenuButton, Modal, Sheet } from "./index";

afterEach(() => {
  cleanup();
  document.body.style.overflow = "";
});

const inEnglish = (ui: ComponentChildren) => render(<I18nProvider lang="en">{ui}</I18nProvider>);
const focused = () => document.activeElement as HTMLElement | null;
const tab = (shift = false) => fireEvent.keyDown(focused() ?? document.body, { key: "Tab", shiftKey: shift });

/** A page with a button that opens `layer`; the layer gets a close function. */
function Opener({ layer }: { layer: (close: () => void) => ComponentChildren }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <button>Behind</button>
      {open && layer(() => setOpen(false))}
    </>
  );
}

function openFromButton() {
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe("modal layers keep Tab inside", () => {
  it.each([
    ["Modal", (close: () => void) => <Modal title="Rename" onClose={close} footer={<button>Save</button>}><input name="name" /></Modal>],
    ["Sheet", (close: () => void) => <Sheet title="Edit" back="Codes" onClose={close} footer={<button>Save</button>}><input name="name" /></Sheet>],
  ])("%s: Tab from the last control goes to the first, Shift+Tab from the first to the last", (_, layer) => {
    inEnglish(<Opener layer={layer} />);
    openFromButton();
    const dialog = screen.getByRole("dialog");
    const save = screen.getByRole("button", { name: "Save" });
    const first = dialog.querySelector("button") as HTMLElement; // close or back, first in the head
    save.focus();
    tab();
    expect(focused()).toBe(first);
    tab(true);
    expect(focused()).toBe(save);
    // focus that got behind the layer is brought back in by the next Tab
    screen.getByRole("button", { name: "Behind" }).focus();
    tab();
    expect(dialog.contains(focused())).toBe(true);
  });

  it("only the topmost layer holds Tab", () => {
    inEnglish(
      <>
        <Sheet title="Under" onClose={() => {}}>
          <button>Under</button>
        </Sheet>
        <Modal title="Over" onClose={() => {}} footer={<button>Over</button>}>
          x
        </Modal>
      </>,
    );
    const over = screen.getByRole("button", { name: "Over" });
    over.focus();
    tab();
    expect(screen.getByRole("dialog", { name: "Over" }).contains(focused())).toBe(true);
  });
});

describe("the page behind a modal layer", () => {
  it("is out of the reading order while the layer is open, the layer below a second one too; live regions stay heard", () => {
    const live = document.createElement("div");
    live.setAttribute("aria-live", "polite");
    document.body.append(live);
    function Stack() {
      const [depth, setDepth] = useState(0);
      return (
        <>
          <button onClick={() => setDepth(1)}>Open</button>
          {depth >= 1 && (
            <Sheet title="Under" onClose={() => setDepth(0)}>
              <button onClick={() => setDepth(2)}>Deeper</button>
            </Sheet>
          )}
          {depth >= 2 && (
            <Modal title="Over" onClose={() => setDepth(1)}>
              <input />
            </Modal>
          )}
        </>
      );
    }
    const { container } = inEnglish(<Stack />);
    const layer = (name: string) => screen.getByRole("dialog", { name }).closest(".qd-root-layer")!;
    const opener = openFromButton();
    expect(container.hasAttribute("inert")).toBe(true);
    expect(layer("Under").hasAttribute("inert")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Deeper" }));
    expect(layer("Under").hasAttribute("inert")).toBe(true);
    expect(layer("Over").hasAttribute("inert")).toBe(false);
    expect(live.hasAttribute("inert")).toBe(false);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelectorAll("[inert]")).toHaveLength(0);
    expect(focused()).toBe(opener);
    live.remove();
  });

  it("stays out of reach when the layer under an open one closes first", () => {
    function Both() {
      const [under, setUnder] = useState(true);
      const [over, setOver] = useState(true);
      return (
        <>
          <button>Page</button>
          {under && (
            <Sheet title="Under" onClose={() => setUnder(false)}>
              <button onClick={() => setUnder(false)}>Close under</button>
            </Sheet>
          )}
          {over && (
            <Modal title="Over" onClose={() => setOver(false)}>
              <button onClick={() => setOver(false)}>Close over</button>
            </Modal>
          )}
        </>
      );
    }
    const { container } = inEnglish(<Both />);
    expect(container.hasAttribute("inert")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Close under" }));
    expect(screen.queryByRole("dialog", { name: "Under" })).toBeNull();
    // the page is still under the open dialog
    expect(container.hasAttribute("inert")).toBe(true);
    expect(screen.getByRole("dialog", { name: "Over" }).closest(".qd-root-layer")!.hasAttribute("inert")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Close over" }));
    expect(document.querySelectorAll("[inert]")).toHaveLength(0);
  });
});

describe("closing gives the focus back", () => {
  it.each([
    ["Modal", (close: () => void) => <Modal title="M" onClose={close}><input /></Modal>],
    ["Sheet", (close: () => void) => <Sheet title="S" onClose={close}><input /></Sheet>],
  ])("%s: Escape returns to the opener", (_, layer) => {
    inEnglish(<Opener layer={layer} />);
    const opener = openFromButton();
    expect(screen.getByRole("dialog").contains(focused())).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe(opener);
  });

  it("a sheet that replaces another gives the focus to the first one's opener", () => {
    function Flow() {
      const [step, setStep] = useState<"none" | "form" | "done">("none");
      return (
        <>
          <button onClick={() => setStep("form")}>Open</button>
          {step === "form" && (
            <Sheet title="Form" onClose={() => setStep("none")}>
              <button onClick={() => setStep("done")}>Create</button>
            </Sheet>
          )}
          {step === "done" && (
            <Sheet title="Ready" onClose={() => setStep("none")}>
              <button>Copy</button>
            </Sheet>
          )}
        </>
      );
    }
    inEnglish(<Flow />);
    const opener = openFromButton();
    const create = screen.getByRole("button", { name: "Create" });
    expect(focused()).toBe(create);
    fireEvent.click(create);
    expect(focused()).toBe(screen.getByRole("button", { name: "Copy" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(focused()).toBe(opener);
  });
});

describe("a modal whose content arrives later", () => {
  function Loading({ ready }: { ready: boolean }) {
    return (
      <Modal title="Members" onClose={() => {}}>
        {ready ? <input name="email" /> : <p>loading</p>}
      </Modal>
    );
  }

  it("holds the focus itself, then gives it to the first field that appears", async () => {
    const { rerender } = inEnglish(<><button>Members</button><Loading ready={false} /></>);
    const dialog = screen.getByRole("dialog");
    expect(focused()).toBe(dialog);
    rerender(<I18nProvider lang="en"><button>Members</button><Loading ready /></I18nProvider>);
    await act(() => Promise.resolve());
    expect(focused()).toBe(dialog.querySelector("input"));
  });

  it("leaves the focus where the user put it meanwhile", async () => {
    const { rerender } = inEnglish(<Loading ready={false} />);
    const close = screen.getByRole("button", { name: "Close" });
    close.focus();
    rerender(<I18nProvider lang="en"><Loading ready /></I18nProvider>);
    await act(() => Promise.resolve());
    expect(focused()).toBe(close);
  });
});

describe("MenuButton and the keyboard", () => {
  function Menu() {
    return (
      <>
        <MenuButton
          label="Actions"
          items={[
            { label: "Edit", onClick: () => {} },
            { label: "Copy", onClick: () => {} },
            { label: "Delete", onClick: () => {} },
          ]}
        />
        <button>After</button>
      </>
    );
  }
  const open = () => {
    const trigger = screen.getByRole("button", { name: "Actions" });
    trigger.focus();
    fireEvent.click(trigger);
    return trigger;
  };
  const key = (k: string) => fireEvent.keyDown(focused()!, { key: k });

  it("opens on its first item, one Tab stop, arrows inside, wrapping", () => {
    inEnglish(<Menu />);
    open();
    const items = screen.getAllByRole("menuitem");
    expect(items.map((i) => i.tabIndex)).toEqual([-1, -1, -1]);
    expect(focused()).toBe(items[0]);
    key("ArrowDown");
    expect(focused()).toBe(items[1]);
    key("End");
    expect(focused()).toBe(items[2]);
    key("ArrowDown");
    expect(focused()).toBe(items[0]);
    key("ArrowUp");
    expect(focused()).toBe(items[2]);
    key("Home");
    expect(focused()).toBe(items[0]);
  });

  it.each([
    ["Escape", { key: "Escape" }],
    ["Tab", { key: "Tab" }],
    ["Shift+Tab", { key: "Tab", shiftKey: true }],
  ])("%s closes it and puts the focus back on its button", (_, init) => {
    inEnglish(<Menu />);
    const trigger = open();
    fireEvent.keyDown(focused()!, init);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(trigger);
  });

  it("choosing an item puts the focus back on its button", () => {
    inEnglish(<Menu />);
    const trigger = open();
    key("ArrowDown");
    fireEvent.click(focused()!);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(trigger);
  });

  it("a press elsewhere closes it without taking the focus back", () => {
    inEnglish(<Menu />);
    open();
    const after = screen.getByRole("button", { name: "After" });
    // as a browser does it: the press, then its focus, both before the page renders again
    act(() => {
      after.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      after.focus();
    });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(after);
  });
});
