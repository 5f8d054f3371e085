import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../foundation/account/endpoints", () => ({
  fetchQrCodes: vi.fn(async () => ({ items: [] })),
}));

import { requestCodes, requestMeasure } from "./codesRequest";

describe("the codes' request timing", () => {
  afterEach(() => performance.clearMeasures());

  it("holds the newest request's measure only, visit after visit", async () => {
    for (let i = 0; i < 200; i++) await requestCodes("s1");
    const held = performance.getEntriesByName(requestMeasure, "measure");
    expect(held).toHaveLength(1);
  });
});
