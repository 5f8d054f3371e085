import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopDragOut, desktopServices, restartDesktop, saveFileDesktop } from "./desktopServices";
import { storeSession, hasSession } from "./oauth/session";
import { installPlatformAdapter, readClipboardText } from "./platformAdapter";
import { installFakeHost, removeFakeHost } from "./testing/fakeHost";

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe("saving a file", () => {
  it.each([
    ["en", "Save file"],
    ["fr", "Enregistrer le fichier"],
  ])("writes all the blob's bytes to the chosen path, the dialog titled in the interface's language (%s)", async (lang, title) => {
    localStorage.setItem("pel-lang", lang);
    const host = installFakeHost({ "plugin:dialog|save": () => "/home/u/qr.png", "plugin:fs|write_file": () => null });
    await saveFileDesktop(new Blob([new Uint8Array([137, 80, 78, 71])]), "qr.png");
    localStorage.removeItem("pel-lang");
    expect(host.calls).toEqual([
      { cmd: "plugin:dialog|save", args: { options: { defaultPath: "qr.png", title } } },
      { cmd: "plugin:fs|write_file", args: { path: "/home/u/qr.png", data: "iVBORw==" } },
    ]);
  });

  it("writes nothing and reports nothing when the dialog is cancelled", async () => {
    const host = installFakeHost({ "plugin:dialog|save": () => null });
    await expect(saveFileDesktop(new Blob(["x"]), "a.csv")).resolves.toBeUndefined();
    expect(host.names()).toEqual(["plugin:dialog|save"]);
  });

  it("rejects with the host's error when the write fails", async () => {
    installFakeHost({
      "plugin:dialog|save": () => "/ro/a.csv",
      "plugin:fs|write_file": () => {
        throw "Permission denied (os error 13)";
      },
    });
    await expect(saveFileDesktop(new Blob(["x"]), "a.csv")).rejects.toBe("Permission denied (os error 13)");
  });
});

describe("clipboard and drag-out", () => {
  it("answers null for a refused or failing clipboard read", async () => {
    installPlatformAdapter(desktopServices());
    installFakeHost({
      "plugin:clipboard-manager|read_text": () => {
        throw "Command plugin:clipboard-manager|read_text not allowed by ACL";
      },
    });
    expect(await readClipboardText()).toBeNull();
    installFakeHost({ "plugin:clipboard-manager|read_text": () => "https://menu.test" });
    expect(await readClipboardText()).toBe("https://menu.test");
  });

  it("passes a refused prepare on with the command's text", async () => {
    installFakeHost({
      drag_prepare: () => {
        throw "invalid";
      },
    });
    await expect(desktopDragOut.prepare("../x", "<svg/>", new Uint8Array())).rejects.toBe("invalid");
  });

  it("swallows a drag start that fails or has no host", async () => {
    const unhandled = vi.fn();
    window.addEventListener("unhandledrejection", unhandled);
    installFakeHost({
      "plugin:drag|start_drag": () => {
        throw "no drag";
      },
    });
    expect(() => desktopDragOut.start(["/a.svg", "/a.png"])).not.toThrow();
    removeFakeHost();
    expect(() => desktopDragOut.start(["/a.svg", "/a.png"])).not.toThrow();
    await new Promise((r) => setTimeout(r, 10));
    window.removeEventListener("unhandledrejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("restart", () => {
  it("signs out and reloads even when the revocation requests fail", async () => {
    const host = installFakeHost({
      session_set: () => null,
      session_clear: () => null,
      "plugin:http|fetch": () => {
        throw "error sending request: network unreachable";
      },
    });
    installPlatformAdapter(desktopServices());
    await storeSession({ access: "a", refresh: "r", exp: Date.now() + 3_600_000 });
    const reload = vi.fn();
    await restartDesktop(reload);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(hasSession()).toBe(false);
    expect(host.names()).toContain("session_clear");
  });

  it("reloads when signing out throws outright", async () => {
    installFakeHost({});
    const reload = vi.fn();
    await restartDesktop(reload);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
