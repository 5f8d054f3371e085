import { cleanup, fireEvent } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DayCount } from "../../foundation/account/records";
import { BarChart, CardTabs, HeatMap, ShareList, TrendDelta, bucketDays } from ".";
import { renderIn } from "./testRender";

afterEach(cleanup);

function daysFrom(start: string, counts: readonly number[], uniques?: readonly number[]): DayCount[] {
  const t0 = Date.parse(start + "T00:00:00Z");
  return counts.map((n, i) => ({
    day: new Date(t0 + i * 86_400_000).toISOString().slice(0, 10),
    n,
    ...(uniques ? { u: uniques[i] } : {}),
  }));
}
const zeros = (k: number) => new Array<number>(k).fill(0);

describe("bar chart buckets", () => {
  it.each([
    [7, 7, 1, 1],
    [30, 30, 1, 1],
    [45, 45, 1, 1],
    [46, 16, 3, 1],
    [90, 30, 3, 3],
    [121, 18, 7, 2],
    [365, 53, 7, 1],
  ])("%s days give %s bars of %s days, the last of %s", (count, bars, size, last) => {
    const b = bucketDays(daysFrom("2026-01-01", zeros(count)));
    expect(b).toHaveLength(bars);
    const span = (x: { from: string; to: string }) => (Date.parse(x.to) - Date.parse(x.from)) / 86_400_000 + 1;
    expect(span(b[0])).toBe(size);
    expect(span(b[b.length - 1])).toBe(last);
  });

  it("sums scans and unique scans per bucket, absent unique counting 0", () => {
    const days = daysFrom("2026-01-01", [1, 2, 3, ...zeros(43)], [1, 1, 1, ...zeros(43)]);
    delete days[2].u;
    const b = bucketDays(days);
    expect(b[0]).toEqual({ from: "2026-01-01", to: "2026-01-03", n: 6, u: 2 });
  });
});

describe("BarChart", () => {
  const bars = (c: Element) => Array.from(c.querySelectorAll<HTMLElement>(".qd-bar"));
  const gridLabels = (c: Element) => Array.from(c.querySelectorAll(".qd-chart-line span")).map((s) => s.textContent);

  it("draws nothing for an empty list", () => {
    const { container } = renderIn("en", <BarChart title="Scans" days={[]} />);
    expect(container.querySelector(".qd-chart")).toBeNull();
  });

  it("draws 2 px stubs, a scale of 1 and only the lines 1 and 0 for zero days", () => {
    const { container } = renderIn("en", <BarChart title="Scans" days={daysFrom("2026-03-01", zeros(30))} />);
    const b = bars(container);
    expect(b).toHaveLength(30);
    expect(b.every((x) => x.style.height === "2px")).toBe(true);
    expect(gridLabels(container)).toEqual(["1", "0"]);
  });

  it("scales to 25 with the lines 25, 13 and 0 and bar heights in proportion", () => {
    const { container } = renderIn("en", <BarChart title="Scans" days={daysFrom("2026-03-01", [25, 10, 0, 5])} height={122} />);
    expect(gridLabels(container)).toEqual(["25", "13", "0"]);
    // plot = 122 - 22 = 100 px
    expect(bars(container).map((b) => b.style.height)).toEqual(["100px", "40px", "2px", "20px"]);
    expect(container.querySelector(".qd-chart")!.getAttribute("style")).toContain("height: 122px");
  });

  it.each([
    ["en", "Scans over the last 30 days", "Total 1,234"],
    ["fr", "Scans des 30 derniers jours", "Total 1\u202f234"],
  ] as const)("names the bar area by what it shows, the total as its description, in %s", (lang, title, total) => {
    const { container } = renderIn(lang, <BarChart title={title} days={daysFrom("2026-03-01", [1200, 34])} />);
    const area = container.querySelector(".qd-chart-bars")!;
    expect(area.getAttribute("role")).toBe("img");
    expect(area.getAttribute("aria-label")).toBe(title);
    const described = area.getAttribute("aria-describedby")!.split(" ").map((id) => container.ownerDocument.getElementById(id)?.textContent);
    expect(described).toEqual([total]);
    expect(container.querySelector(".qd-chart-grid")!.getAttribute("aria-hidden")).toBe("true");
    expect(container.querySelector(".qd-chart-axis")!.getAttribute("aria-hidden")).toBe("true");
  });

  it("labels the axis with the first day, the middle bucket's first day and the last day", () => {
    const { container } = renderIn("en", <BarChart title="Scans" days={daysFrom("2026-03-01", zeros(46))} />);
    // 16 buckets of 3 days: the middle is bucket 8, starting March 25; the last bucket is April 15
    const labels = Array.from(container.querySelectorAll(".qd-chart-axis span")).map((s) => s.textContent);
    expect(labels).toEqual(["Mar 1", "Mar 25", "Apr 15"]);
  });

  it("shows the tip of a hovered bucket and hides it when the pointer leaves", () => {
    const days = daysFrom("2026-03-01", [4, 5, 6, ...zeros(43)], [1, 2, 3, ...zeros(43)]);
    const { container } = renderIn("en", <BarChart title="Scans" days={days} unique />);
    expect(container.querySelector(".qd-chart")!.classList.contains("has-unique")).toBe(true);
    fireEvent.mouseEnter(bars(container)[0]);
    const tip = container.querySelector<HTMLElement>(".qd-chart-tip")!;
    expect(tip.querySelector("strong")!.textContent).toBe("15");
    expect(tip.textContent).toContain("6 unique");
    expect(tip.textContent).toContain("Mar 1 – Mar 3");
    expect(tip.style.left).toBe(`${(0.5 / 16) * 100}%`);
    expect(bars(container)[0].classList.contains("is-hover")).toBe(true);
    fireEvent.mouseLeave(container.querySelector(".qd-chart-bars")!);
    expect(container.querySelector(".qd-chart-tip")).toBeNull();
  });

  it("shows one day in the tip of a daily bar and the French unique line", () => {
    const { container } = renderIn("fr", <BarChart title="Scans" days={daysFrom("2026-01-05", [3, 1], [2, 1])} unique />);
    fireEvent.mouseEnter(bars(container)[0]);
    const tip = container.querySelector(".qd-chart-tip")!;
    expect(tip.textContent).toContain("dont 2 uniques");
    expect(tip.textContent).toContain("5 janv.");
    expect(tip.textContent).not.toContain("–");
  });

  it("raises the unique mark to u / n of the bar, and none without the overlay or for empty bars", () => {
    const days = daysFrom("2026-03-01", [4, 0], [1, 0]);
    const on = renderIn("en", <BarChart title="Scans" days={days} unique />).container;
    const marks = on.querySelectorAll<HTMLElement>(".qd-bar-u");
    expect(marks).toHaveLength(1);
    expect(marks[0].style.height).toBe("25%");
    cleanup();
    const off = renderIn("en", <BarChart title="Scans" days={days} />).container;
    expect(off.querySelector(".qd-bar-u")).toBeNull();
  });
});

describe("ShareList", () => {
  const read = (c: Element) =>
    Array.from(c.querySelectorAll(".qd-share-row")).map((r) => [
      r.querySelector(".qd-share-label")!.textContent,
      r.querySelector(".qd-share-fig")!.textContent,
      (r.querySelector(".qd-share-fill") as HTMLElement).style.width,
    ]);

  it("shows each row's count and rounded share, not forced to add up to 100", () => {
    const { container } = renderIn(
      "en",
      <ShareList
        rows={[
          { key: "a", label: "A", n: 1 },
          { key: "b", label: "B", n: 1 },
          { key: "c", label: "C", n: 1 },
        ]}
      />,
    );
    expect(read(container)).toEqual([
      ["A", "1 33%", "33%"],
      ["B", "1 33%", "33%"],
      ["C", "1 33%", "33%"],
    ]);
  });

  it("shows 0% for rows all at zero", () => {
    const { container } = renderIn(
      "en",
      <ShareList
        rows={[
          { key: "a", label: "A", n: 0 },
          { key: "b", label: "B", n: 0 },
        ]}
      />,
    );
    expect(read(container).map((r) => r[1])).toEqual(["0 0%", "0 0%"]);
  });

  it("rounds halves up and keeps the given order", () => {
    const { container } = renderIn(
      "en",
      <ShareList
        rows={[
          { key: "x", label: "X", n: 1 },
          { key: "y", label: "Y", n: 7 },
        ]}
      />,
    );
    // 1 / 8 = 12.5 % -> 13 %, 7 / 8 = 87.5 % -> 88 %
    expect(read(container)).toEqual([
      ["X", "1 13%", "13%"],
      ["Y", "7 88%", "88%"],
    ]);
  });

  it("measures bars against a given total", () => {
    const { container } = renderIn("en", <ShareList rows={[{ key: "a", label: "A", n: 5 }]} total={20} />);
    expect(read(container)[0][2]).toBe("25%");
  });
});

describe("TrendDelta", () => {
  it.each([
    [-12, "↓ 12 %", "qd-delta is-down"],
    [13, "↑ 13 %", "qd-delta is-up"],
    [0, "= 0 %", "qd-delta"],
  ])("%s reads %s", (pct, text, cls) => {
    const { container } = renderIn("en", <TrendDelta pct={pct} />);
    const badge = container.querySelector(".qd-delta")!;
    expect(badge.textContent).toBe(text);
    expect(badge.className).toBe(cls);
    expect(badge.getAttribute("title")).toBe("Compared with the previous period");
  });

  it("draws nothing without a percentage", () => {
    expect(renderIn("en", <TrendDelta pct={null} />).container.innerHTML).toBe("");
  });
});

describe("CardTabs", () => {
  it("marks the selected tab and reports presses, also on the selected one", () => {
    const onChange = vi.fn();
    const { getAllByRole, getByRole } = renderIn(
      "en",
      <CardTabs
        panel="p"
        value="b"
        onChange={onChange}
        options={[
          ["a", "Alpha"],
          ["b", "Beta"],
        ]}
      />,
    );
    expect(getByRole("tablist")).toBeTruthy();
    const tabs = getAllByRole("tab");
    expect(tabs.map((x) => x.getAttribute("aria-selected"))).toEqual(["false", "true"]);
    expect(tabs[1].classList.contains("is-on")).toBe(true);
    // the panel they share is controlled by the selected tab alone
    expect(tabs.map((x) => x.getAttribute("aria-controls"))).toEqual([null, "p"]);
    fireEvent.click(tabs[0]);
    fireEvent.click(tabs[1]);
    expect(onChange.mock.calls).toEqual([["a"], ["b"]]);
  });
});

describe("HeatMap", () => {
  const grid = () => Array.from({ length: 7 }, () => new Array<number>(24).fill(0));
  const cells = (c: Element) => Array.from(c.querySelectorAll<HTMLElement>(".qd-heat-row:not(.qd-heat-hours) .qd-heat-cell"));
  // the accent's share of a cell: its fill's opacity, none for an empty cell
  const heat = (el: HTMLElement) => {
    const fill = el.querySelector<HTMLElement>(".qd-heat-fill");
    return fill ? Math.round(Number(fill.style.opacity) * 100) + "%" : "0%";
  };

  it("lays out seven weekday rows of 24 hours, Monday first", () => {
    const { container } = renderIn("en", <HeatMap heat={grid()} />);
    const rows = container.querySelectorAll(".qd-heat-grid .qd-heat-row");
    expect(rows).toHaveLength(7);
    expect(Array.from(rows).map((r) => r.querySelector(".qd-heat-day")!.textContent)).toEqual([
      "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun",
    ]);
    expect(Array.from(rows).every((r) => r.querySelectorAll(".qd-heat-cell").length === 24)).toBe(true);
  });

  it.each([
    ["en", ["12 am", "6 am", "12 pm", "6 pm"]],
    ["fr", ["0 h", "6 h", "12 h", "18 h"]],
  ] as const)("labels only hours 0, 6, 12 and 18 in %s", (lang, labels) => {
    const { container } = renderIn(lang, <HeatMap heat={grid()} />);
    const hours = Array.from(container.querySelectorAll(".qd-heat-hours span")).map((s) => s.textContent);
    expect(hours).toHaveLength(25);
    expect(hours[0]).toBe("");
    expect([hours[1], hours[7], hours[13], hours[19]]).toEqual(labels);
    expect(hours.filter((h) => h !== "")).toHaveLength(4);
    expect(container.querySelector(".qd-heat-hours")!.getAttribute("aria-hidden")).toBe("true");
  });

  it("draws zeros in the empty colour with the hint line", () => {
    const { container } = renderIn("en", <HeatMap heat={grid()} />);
    expect(cells(container).every((c) => heat(c) === "0%")).toBe(true);
    expect(container.querySelector(".qd-heat-tip")!.textContent).toBe("Hover a cell: day and local hour of the person scanning.");
    const g = container.querySelector(".qd-heat-grid")!;
    expect(g.getAttribute("role")).toBe("img");
    expect(g.getAttribute("aria-label")).toBe("When your QR codes are scanned");
  });

  it("gives a single scan the full accent and scales others from 12 %", () => {
    const one = grid();
    one[2][5] = 1;
    let c = renderIn("en", <HeatMap heat={one} />).container;
    expect(heat(cells(c)[2 * 24 + 5])).toBe("100%");
    cleanup();
    const many = grid();
    many[0][0] = 4;
    many[0][1] = 1;
    c = renderIn("en", <HeatMap heat={many} />).container;
    // 0.12 + 1/4 * 0.88 = 0.34
    expect([heat(cells(c)[0]), heat(cells(c)[1]), heat(cells(c)[2])]).toEqual(["100%", "34%", "0%"]);
  });

  // The engine kept every element whose inline style declared a custom
  // property long after the page had gone: the statistics page grew by
  // 168 such cells a visit.
  it("declares no custom property in any inline style", () => {
    const m = grid();
    m[1][3] = 2;
    m[4][20] = 7;
    const { container } = renderIn("en", <HeatMap heat={m} />);
    const styled = Array.from(container.querySelectorAll<HTMLElement>("[style]"));
    expect(styled.length).toBeGreaterThan(0);
    expect(styled.map((el) => el.getAttribute("style")).filter((text) => /(^|[;\s])--/.test(text ?? ""))).toEqual([]);
  });

  it("outlines the hovered cell, names it on the line and clears on leaving", () => {
    const m = grid();
    m[3][14] = 1234;
    const { container } = renderIn("fr", <HeatMap heat={m} />);
    const cell = cells(container)[3 * 24 + 14];
    fireEvent.mouseEnter(cell);
    expect(cell.classList.contains("is-hover")).toBe(true);
    expect(container.querySelector(".qd-heat-tip")!.textContent).toBe("Jeudi, 14 h : 1\u202f234 scans");
    fireEvent.mouseLeave(container.querySelector(".qd-heat")!);
    expect(cell.classList.contains("is-hover")).toBe(false);
    expect(container.querySelector(".qd-heat-tip")!.textContent).toContain("Survolez une case");
  });
});
