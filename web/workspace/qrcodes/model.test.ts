import type { QrCodeItem } from "../../foundation/account/records";
import { qrCode } from "../../app-shell/testing";
import {
  categoriesOf,
  dragKey,
  filterCounts,
  keyFigures,
  mergeCode,
  pastDragThreshold,
  sortCodes,
  visibleCodes,
  withCreatedCode,
  type QrFilter,
} from "./model";

const code = qrCode;

const items = [
  code("on", { name: "Menu du Café", category: "Restaurant", scans: { total: 100, last30: 10 } }),
  code("off", { active: false, scans: { total: 7, last30: 1 } }),
  code("draft-on", { isDraft: true, scans: { total: 0, last30: 0 } }),
  code("draft-off", { isDraft: true, active: false, category: "Flyers" }),
  code("gone", { isArchived: true, active: false, category: "Events", scans: { total: 1000, last30: 500 } }),
  code("utm", {
    destinationUrl: "https://shop.example/p?utm_source=qr&utm_campaign=Spring-Sale",
    scans: null,
  }),
];

describe("filters and search", () => {
  test.each<[string, QrFilter, string, string[]]>([
    ["all hides archived codes", "all", "", ["on", "off", "draft-on", "draft-off", "utm"]],
    ["active leaves out drafts that are on", "active", "", ["on", "utm"]],
    ["inactive includes drafts that are off", "inactive", "", ["off", "draft-off"]],
    ["drafts, on or off", "drafts", "", ["draft-on", "draft-off"]],
    ["archived only", "archived", "", ["gone"]],
    ["name, case-insensitive", "all", "MENU", ["on"]],
    ["surrounding spaces are ignored", "all", "  menu  ", ["on"]],
    ["accents are not folded", "all", "cafe", []],
    ["accented query finds accented name", "all", "café", ["on"]],
    ["slug", "all", "draft-", ["draft-on", "draft-off"]],
    ["a tracking parameter of the destination", "all", "spring-sale", ["utm"]],
    ["category", "all", "flyers", ["draft-off"]],
    ["fields are joined by a space", "all", "restaurant", ["on"]],
    ["search within a filter", "archived", "events", ["gone"]],
    ["an archived code stays out of other filters", "all", "events", []],
  ])("%s", (_name, filter, query, expected) => {
    expect(visibleCodes(items, filter, query).map((c) => c.id)).toEqual(expected);
  });

  test("the search runs over name, slug, destination and category joined by spaces", () => {
    const one = [code("x", { name: "ab", slug: "cd", destinationUrl: "https://e.f/", category: "gh" })];
    expect(visibleCodes(one, "all", "ab cd")).toHaveLength(1);
    expect(visibleCodes(one, "all", "abcd")).toHaveLength(0);
    // a changed code is a new record, found by its new text only
    const renamed = [{ ...one[0], name: "zz" }];
    expect(visibleCodes(renamed, "all", "ab cd")).toHaveLength(0);
    expect(visibleCodes(renamed, "all", "zz cd")).toHaveLength(1);
    expect(visibleCodes(one, "all", "ab cd")).toHaveLength(1);
  });

  test("counts per filter", () => {
    expect(filterCounts(items)).toEqual({ all: 5, active: 2, inactive: 2, drafts: 2, archived: 1 });
  });
});

test("key figures count active drafts, skip archived codes and treat missing scans as zero", () => {
  expect(keyFigures(items)).toEqual({ active: 3, scans30: 11, scansTotal: 107 });
});

test("categories: distinct, non-empty, archived included, code-unit order", () => {
  const list = [code("a", { category: "b" }), code("b", { category: "B" }), code("c", { category: "b" }), code("d", { category: "Événement" }), code("e", { category: "a", isArchived: true })];
  expect(categoriesOf(list)).toEqual(["B", "a", "b", "Événement"]);
});

test("sorting: newest first, equal dates keep the service's order", () => {
  const list = [
    code("old", { createdOn: "2025-01-01T00:00:00.000Z" }),
    code("tie1", { createdOn: "2026-02-01T00:00:00.000Z" }),
    code("new", { createdOn: "2026-03-01T10:00:00.000Z" }),
    code("tie2", { createdOn: "2026-02-01T00:00:00.000Z" }),
  ];
  expect(sortCodes(list).map((c) => c.id)).toEqual(["new", "tie1", "tie2", "old"]);
  expect(list[0].id).toBe("old");
});

describe("merging answers", () => {
  test("a changed code takes every answered field but keeps the list's scans", () => {
    const list = [code("a", { scans: { total: 5, last30: 2 } }), code("b")];
    const merged = mergeCode(list, code("a", { name: "New", active: false, scans: { total: 99, last30: 99 } }));
    expect(merged[0]).toMatchObject({ name: "New", active: false, scans: { total: 5, last30: 2 } });
    expect(merged[1]).toBe(list[1]);
  });

  test("a created code goes first with zero scans; one the list holds already stays in place with its scans", () => {
    const list = [code("a", { scans: { total: 5, last30: 2 } }), code("b")];
    const { scans: _drop, ...answer } = code("a", { name: "Renamed" });
    expect(withCreatedCode(list, answer).map((c) => [c.id, c.name, c.scans])).toEqual([
      ["a", "Renamed", { total: 5, last30: 2 }],
      ["b", "b", { total: 0, last30: 0 }],
    ]);
    const created = code("n", { createdOn: "2000-01-01T00:00:00.000Z", scans: undefined });
    const after = withCreatedCode(list, created);
    expect(after.map((c) => c.id)).toEqual(["n", "a", "b"]);
    expect(after[0].scans).toEqual({ total: 0, last30: 0 });
  });
});

test("drag key changes with address, template and style, not with name or state", () => {
  const base = code("a", { qrStyle: "s1" });
  expect(dragKey(base)).toBe("a|a|classic|s1");
  for (const change of [{ slug: "b" }, { qrTemplate: "t2" }, { qrStyle: "s2" }]) {
    expect(dragKey({ ...base, ...change })).not.toBe(dragKey(base));
  }
  const renamed: QrCodeItem = { ...base, name: "x", active: false };
  expect(dragKey(renamed)).toBe(dragKey(base));
});

test.each([
  [{ x: 5, y: 0 }, false],
  [{ x: 6, y: 0 }, true],
  [{ x: 4, y: 4 }, false],
  [{ x: 5, y: 4 }, true],
  [{ x: -4, y: -5 }, true],
])("a move to %o passes the drag threshold: %s", (to, expected) => {
  expect(pastDragThreshold({ x: 0, y: 0 }, to)).toBe(expected);
});
