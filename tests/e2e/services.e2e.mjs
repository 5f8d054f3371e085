// Host services that meet the desktop, in the real program: the save dialog
// and file writing, reading clipboard text that another program owns, and
// dragging files out of the window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, sleep, waitFor } from "./harness.mjs";
import { switchToMainAfterHandOver, focusWindow, geometry, findWindows, mainWindowId, startPeer, typeInSaveDialog, xdotool } from "./helpers/desktop.mjs";

// A 1 x 1 PNG for the drag image.
const onePixelPng = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

// Every byte value, twice, and more than one base64 block boundary.
const payload = Buffer.from([...Array(512).keys()].map((i) => i % 256).concat([0, 0xff, 0x0a, 0x0d]));

// The interface's saveFile: the dialog with the proposed name, then all the
// blob's bytes through the file service. Runs in the page without waiting.
function startSave(app, defaultPath, bytes) {
  return app.exec(
    (proposed, list) => {
      window.__e2eSave = { state: "pending" };
      const blob = new Blob([new Uint8Array(list)], { type: "application/octet-stream" });
      const host = window.__HOST__;
      (async () => {
        const path = await host.invoke("plugin:dialog|save", { options: { defaultPath: proposed } });
        if (typeof path !== "string") return null;
        const data = new Uint8Array(await blob.arrayBuffer());
        let bin = "";
        for (const b of data) bin += String.fromCharCode(b);
        await host.invoke("plugin:fs|write_file", { path, data: btoa(bin) });
        return path;
      })().then(
        (value) => (window.__e2eSave = { state: "done", value }),
        (e) => (window.__e2eSave = { state: "failed", value: String(e) }),
      );
    },
    defaultPath,
    [...bytes],
  );
}

const saveOutcome = (app) =>
  waitFor(async () => {
    const s = await app.exec(() => window.__e2eSave);
    return s && s.state !== "pending" ? s : null;
  }, { timeout: 15000, message: "save outcome" });

test("host services on the desktop", async (t) => {
  const app = await launch();
  t.after(() => app.end());
  await switchToMainAfterHandOver(app);
  await waitFor(async () => (await app.invoke("plugin:window|is_visible", { label: "main" })).value === true, {
    timeout: 15000,
    message: "main visible",
  });

  await t.test("save dialog: the typed name is written with every byte", async () => {
    const dir = mkdtempSync(join(tmpdir(), "pelmora-save-"));
    await startSave(app, join(dir, "proposed.png"), payload);
    await typeInSaveDialog("chosen-name.png", { delay: 30, title: "Save File" });
    const outcome = await saveOutcome(app);
    const target = join(dir, "chosen-name.png");
    assert.deepEqual(outcome, { state: "done", value: target });
    assert.deepEqual(readFileSync(target), payload);
    assert.deepEqual(readdirSync(dir), ["chosen-name.png"]);
  });

  await t.test("save dialog: Escape cancels and nothing is written", async () => {
    const dir = mkdtempSync(join(tmpdir(), "pelmora-save-"));
    await startSave(app, join(dir, "proposed.png"), payload);
    await focusWindow("Save File");
    await xdotool("key", "Escape");
    assert.deepEqual(await saveOutcome(app), { state: "done", value: null });
    await waitFor(async () => (await findWindows("^Save File$")).length === 0, { message: "dialog closed" });
    assert.deepEqual(readdirSync(dir), []);
  });

  await t.test("file service writes only files the user chose", async () => {
    const dir = mkdtempSync(join(tmpdir(), "pelmora-save-"));
    const path = join(dir, "never-chosen.bin");
    const res = await app.invoke("plugin:fs|write_file", { path, data: payload.toString("base64") });
    assert.equal(res.ok, false, JSON.stringify(res));
    assert.equal(existsSync(path), false);
  });

  await t.test("clipboard: reads the text another program holds", async () => {
    const text = "Grüße — ünïcödé 📋\nsecond line\t<b>&amp;</b>";
    const peer = await startPeer("clipboard", text);
    try {
      assert.deepEqual(await app.invoke("plugin:clipboard-manager|read_text", {}), { ok: true, value: text });
    } finally {
      await peer.stop();
    }
    // The owner has gone and no clipboard manager kept the text.
    const after = await waitFor(async () => {
      const r = await app.invoke("plugin:clipboard-manager|read_text", {});
      return r.ok ? null : r;
    }, { message: "empty clipboard" });
    assert.equal(typeof after.value, "string");
  });

  // A drag starts while the primary button is held in the window, as the page's
  // drag start does; the outcome reaches the page's callback.
  async function startDragFromMain() {
    const files = await app.invoke("drag_prepare", {
      slug: "e2e-drag",
      svg: '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>',
      png: [...onePixelPng],
    });
    assert.equal(files.ok, true, JSON.stringify(files));
    const main = await geometry(await mainWindowId());
    await xdotool("mousemove", main.x + 200, main.y + 200);
    await xdotool("mousedown", "1");
    await app.exec((svg, png) => {
      window.__e2eDrag = { outcomes: [] };
      const id = window.__HOST__.transformCallback((o) => window.__e2eDrag.outcomes.push(o), true);
      window.__HOST__
        .invoke("plugin:drag|start_drag", { item: [svg], image: png, mode: "copy", onEvent: id })
        .then((v) => (window.__e2eDrag.started = { ok: true, value: v }), (e) => (window.__e2eDrag.started = { ok: false, value: String(e) }));
    }, files.value[0], files.value[1]);
    const started = await waitFor(async () => (await app.exec(() => window.__e2eDrag)).started, { message: "start_drag answer" });
    return { files: files.value, main, started };
  }

  const dragOutcome = () =>
    waitFor(async () => {
      const d = await app.exec(() => window.__e2eDrag);
      return d.outcomes.length ? d.outcomes : null;
    }, { timeout: 10000, message: "drag outcome" });

  await t.test("drag: Escape cancels and the page hears Cancel", async () => {
    const { started } = await startDragFromMain();
    try {
      assert.deepEqual(started, { ok: true, value: null });
      await xdotool("mousemove_relative", "--", "30", "30");
      await sleep(200);
      await xdotool("key", "Escape");
      assert.deepEqual(await dragOutcome(), [{ type: "Cancel" }]);
    } finally {
      await xdotool("mouseup", "1");
    }
  });

  await t.test("drag: dropping on another program hands it the file", async () => {
    const peer = await startPeer("drop", "1500", "100");
    try {
      const [, origin] = [null, await waitFor(() => peer.events().find((e) => e.origin)?.origin, { message: "drop window origin" })];
      const { files, started } = await startDragFromMain();
      try {
        assert.deepEqual(started, { ok: true, value: null });
        const tx = origin[0] + 150;
        const ty = origin[1] + 150;
        // Move in steps so the drag sees motion over each window on the way.
        for (let i = 1; i <= 10; i++) {
          const [x, y] = [await xdotool("getmouselocation", "--shell")].map((s) => Object.fromEntries(s.split("\n").map((l) => l.split("="))))
            .map((v) => [Number(v.X), Number(v.Y)])[0];
          await xdotool("mousemove", Math.round(x + (tx - x) / (11 - i)), Math.round(y + (ty - y) / (11 - i)));
          await sleep(60);
        }
        await sleep(300);
      } finally {
        await xdotool("mouseup", "1");
      }
      const dropped = await waitFor(() => peer.events().find((e) => e.dropped)?.dropped, { message: "drop received" });
      assert.deepEqual(dropped, [`file://${files[0]}`]);
      const outcomes = await dragOutcome();
      assert.equal(outcomes.length, 1);
      assert.equal(outcomes[0].type, "Dropped");
      assert.equal(typeof outcomes[0].position.x, "number");
    } finally {
      await peer.stop();
    }
  });
});
