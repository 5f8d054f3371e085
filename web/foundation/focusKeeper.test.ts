import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { keepFocus } from "./focusKeeper";

// The keeper on plain markup: the focused control is taken away the way a
// render does it, and the focus must land on what stands in its place.

let stop: () => void;

beforeEach(() => {
  document.body.innerHTML = "";
  stop = keepFocus();
});
afterEach(() => stop());

// drawn in a task of its own, as a page is before the user presses anything
const html = async (markup: string) => {
  document.body.innerHTML = markup;
  await new Promise((r) => setTimeout(r, 0));
};
const el = (sel: string) => document.querySelector<HTMLElement>(sel)!;
const frame = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(() => setTimeout(r, 0), 0)));
const focused = () => {
  const a = document.activeElement as HTMLElement | null;
  return a && a !== document.body ? a.id || a.tagName.toLowerCase() : null;
};

function replace(sel: string, markup: string) {
  const old = el(sel);
  const holder = document.createElement("div");
  holder.innerHTML = markup;
  old.replaceWith(...Array.from(holder.childNodes));
}

describe("the focus keeper", () => {
  it.each([
    [
      "a removed row hands the focus to the next row's control",
      `<main><ul id="list"><li id="r1"><button id="b1">x</button></li><li id="r2"><button id="b2">x</button></li></ul></main>`,
      "b1",
      () => el("#r1").remove(),
      "b2",
    ],
    [
      "the last row removed hands it to the row before",
      `<main><ul><li id="r1"><button id="b1">x</button></li><li id="r2"><button id="b2">x</button></li></ul></main>`,
      "b2",
      () => el("#r2").remove(),
      "b1",
    ],
    [
      "a page replaced by another hands it to the new page's heading",
      `<main><button id="side">s</button><div id="old"><button id="go">go</button></div></main>`,
      "go",
      () => replace("#old", `<div><h1 id="title">Statistics</h1><button id="first">f</button></div>`),
      "title",
    ],
    [
      "a whole view replacing a screen hands it to its first control, before a heading further down",
      `<div id="root"><main id="auth"><button id="cancel">Cancel</button></main></div>`,
      "cancel",
      () => replace("#auth", `<div><aside><button id="switcher">s</button></aside><main><h1>Codes</h1></main></div>`),
      "switcher",
    ],
    [
      "content without controls put in its place hands it to the heading above",
      `<main><section><h2 id="head">Scans</h2><div id="failed"><button id="retry">Try again</button></div></section><button id="later">l</button></main>`,
      "retry",
      () => replace("#failed", `<div><svg></svg></div>`),
      "head",
    ],
    [
      "content with controls put in its place hands it to its first control",
      `<main><section><h2>Top</h2><div id="failed"><button id="retry">Try again</button></div></section></main>`,
      "retry",
      () => replace("#failed", `<ol><li><button id="top1">/menu</button></li></ol>`),
      "top1",
    ],
  ])("%s", async (_name, markup, start, act, expected) => {
    await html(markup);
    el("#" + start).focus();
    act();
    await frame();
    expect(focused()).toBe(expected);
  });

  it("waits for a placeholder to give way to the content, then takes its first control", async () => {
    await html(`<main><div id="page"><h1>Codes</h1><div id="failed"><button id="retry">Try again</button></div></div></main>`);
    el("#retry").focus();
    replace("#failed", `<div id="skel" aria-busy="true"></div>`);
    await frame();
    expect(focused()).toBe(null);
    replace("#skel", `<div><input id="search"></div>`);
    await frame();
    expect(focused()).toBe("search");
  });

  it("leaves the focus alone where a component placed it, and where a layer went with it", async () => {
    await html(`<main><ul><li id="r1"><button id="b1">x</button></li><li><button id="b2">x</button></li></ul><button id="mine">m</button></main>`);
    el("#b1").focus();
    el("#r1").remove();
    // in the same frame, as a component's effect would
    setTimeout(() => el("#mine").focus(), 0);
    await frame();
    expect(focused()).toBe("mine");

    await html(`<main><button id="page">p</button></main><div id="layer"><div role="dialog" aria-modal="true"><button id="in">i</button></div></div>`);
    el("#in").focus();
    el("#layer").remove();
    await frame();
    expect(focused()).toBe(null);
  });
});
