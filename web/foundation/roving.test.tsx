import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it } from "vitest";
import { rovingKeys, rovingTabIndex, type RovingAxis } from "./roving";

afterEach(cleanup);

function Group({ axis, activate }: { axis: RovingAxis; activate: boolean }) {
  const [on, setOn] = useState("b");
  const choices = ["a", "b", "off", "c"];
  return (
    <div role="radiogroup" onKeyDown={rovingKeys(axis, '[role="radio"]', activate)}>
      {choices.map((c, i) => (
        <button
          key={c}
          role="radio"
          aria-checked={on === c}
          disabled={c === "off"}
          tabIndex={rovingTabIndex(on === c, i, true)}
          onClick={() => setOn(c)}
        >
          {c}
        </button>
      ))}
    </div>
  );
}

const radio = (name: string) => screen.getByRole("radio", { name });
const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
const checked = () => screen.getAllByRole("radio").find((r) => r.getAttribute("aria-checked") === "true")?.textContent;

describe("rovingKeys", () => {
  it("moves and chooses with the arrows of its axis, skipping what is off, wrapping at the ends", () => {
    render(<Group axis="horizontal" activate />);
    expect(screen.getAllByRole("radio").map((r) => r.tabIndex)).toEqual([-1, 0, -1, -1]);
    radio("b").focus();
    press("ArrowRight");
    expect(document.activeElement).toBe(radio("c"));
    expect(checked()).toBe("c");
    expect(radio("c").tabIndex).toBe(0);
    press("ArrowRight");
    expect(checked()).toBe("a");
    press("ArrowLeft");
    expect(checked()).toBe("c");
    press("Home");
    expect(checked()).toBe("a");
    press("End");
    expect(checked()).toBe("c");
    // the other axis is not this group's
    press("ArrowDown");
    expect(checked()).toBe("c");
  });

  it("without activate only moves the focus", () => {
    render(<Group axis="both" activate={false} />);
    radio("b").focus();
    press("ArrowDown");
    expect(document.activeElement).toBe(radio("c"));
    press("ArrowUp");
    expect(document.activeElement).toBe(radio("b"));
    expect(checked()).toBe("b");
  });

  it("the first item is the Tab stop when none is chosen", () => {
    expect([0, 1, 2].map((i) => rovingTabIndex(false, i, false))).toEqual([0, -1, -1]);
    expect([0, 1, 2].map((i) => rovingTabIndex(i === 2, i, true))).toEqual([-1, -1, 0]);
  });
});
