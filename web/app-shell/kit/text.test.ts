import { describe, expect, it } from "vitest";
import { displayUrl, firstCharacter, flagEmoji, initials } from "./text";

describe("initials", () => {
  it.each([
    ["Ada", "Lovelace", "ada@example.test", "AL"],
    ["  ada ", " lovelace", "x@y.z", "AL"],
    [null, "Lovelace", "ada@example.test", "L"],
    ["Ada", undefined, "", "A"],
    ["", "", "grace.hopper@navy.test", "GH"],
    [null, null, "grace@navy.test", "GR"],
    ["   ", "", "jean--luc__picard@x.test", "JL"],
    [null, null, "_+.@x.test", "?"],
    [null, null, "", "?"],
    [null, null, null, "?"],
    [null, null, "é.ü@x.test", "?"],
    [null, null, "x@y.z", "X"],
    ["élodie", "", "", "É"],
  ])("(%j, %j, %j) gives %j", (first, last, email, want) => {
    expect(initials(first, last, email)).toBe(want);
  });
});

describe("firstCharacter", () => {
  it.each([
    ["bistro", "B"],
    ["élan", "É"],
    ["\u{1F600}x", "\u{1F600}"],
    ["\u{1F44D}\u{1F3FD} ok", "\u{1F44D}\u{1F3FD}"],
    ["\u{1F1EB}\u{1F1F7}", "\u{1F1EB}\u{1F1F7}"],
    ["", ""],
  ])("%j gives %j", (text, want) => expect(firstCharacter(text)).toBe(want));
});

describe("flagEmoji", () => {
  it.each([
    ["FR", "\u{1F1EB}\u{1F1F7}"],
    ["US", "\u{1F1FA}\u{1F1F8}"],
    ["AZ", "\u{1F1E6}\u{1F1FF}"],
    ["fr", "\u{1F310}"],
    ["Fr", "\u{1F310}"],
    ["FRA", "\u{1F310}"],
    ["F", "\u{1F310}"],
    ["", "\u{1F310}"],
    ["F1", "\u{1F310}"],
  ])("%j gives %j", (code, want) => {
    expect(flagEmoji(code)).toBe(want);
  });
});

describe("displayUrl", () => {
  it.each([
    ["https://www.example.com/", "example.com"],
    ["http://www.example.com/path/", "example.com/path"],
    ["https://example.com//", "example.com/"],
    ["HTTPS://www.example.com", "HTTPS://www.example.com"],
    ["www.example.com/", "example.com"],
    ["https://sub.www.example.com", "sub.www.example.com"],
    ["example.com?a=1", "example.com?a=1"],
    ["", ""],
  ])("%j gives %j", (url, want) => {
    expect(displayUrl(url)).toBe(want);
  });
});
