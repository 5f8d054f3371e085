import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { dictionaries } from "../../foundation/dictionaries";
import { account, deferred, fail, fakeContext, installService, renderInShell, toastTexts, type Answer } from "../../app-shell/testing";
import { displayName, ProfilePage } from "./index";

const en = dictionaries.en;

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

describe("display name", () => {
  it.each([
    [{ firstName: "Ada", lastName: "Lovelace", email: "a@x.test" }, "Ada Lovelace"],
    [{ firstName: "Ada", lastName: null, email: "a@x.test" }, "Ada"],
    [{ firstName: "", lastName: "Lovelace", email: "a@x.test" }, "Lovelace"],
    [{ email: "ada.lovelace@x.test" }, "ada.lovelace"],
  ])("%j gives %s", (who, name) => {
    expect(displayName(who)).toBe(name);
  });
});

describe("profile page", () => {
  function facts(): Record<string, string> {
    const out: Record<string, string> = {};
    for (const d of document.querySelectorAll(".qd-facts > div")) {
      out[d.querySelector("dt")!.textContent!] = d.querySelector("dd")!.textContent!;
    }
    return out;
  }

  it("shows the account and its facts", () => {
    installService();
    renderInShell(<ProfilePage />, fakeContext());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(en.profileTitle);
    expect(screen.getByRole("heading", { level: 2, name: "Camille Martin" })).toBeTruthy();
    expect(document.querySelector(".qd-profile .qd-avatar")!.textContent).toBe("CM");
    expect(facts()).toEqual({
      [en.email]: account.email,
      [en.memberSince]: "March 4, 2025",
      [en.lastLogin]: "December 13, 2026",
      [en.sessions]: "3" + en.signOutAll,
    });
  });

  it("shows a dash without a last sign-in", () => {
    installService();
    renderInShell(<ProfilePage />, fakeContext({ account: { ...account, lastLoginAt: null } }), "fr");
    expect(facts()[dictionaries.fr.lastLogin]).toBe("—");
    expect(facts()[dictionaries.fr.memberSince]).toBe("4 mars 2025");
  });

  it.each<[string, Answer]>([
    ["when the service agrees", { status: 204 }],
    ["with the network down", "network"],
  ])("signs out everywhere and restarts %s", async (_name, answer) => {
    const service = installService({ "POST /session": () => answer });
    renderInShell(<ProfilePage />, fakeContext());
    fireEvent.click(screen.getByRole("button", { name: en.signOutAll }));
    await waitFor(() => expect(service.restart).toHaveBeenCalledTimes(1));
    expect(service.callsTo("POST", "/session").map((c) => c.body)).toEqual([{ all: true }]);
    expect(toastTexts()).toEqual([]);
  });

  it("saves the account data under its proposed name", async () => {
    const data = JSON.stringify({ account: { email: account.email } });
    const service = installService({ "GET /data": () => ({ status: 200, body: data }) });
    renderInShell(<ProfilePage />, fakeContext());
    fireEvent.click(screen.getByRole("button", { name: en.exportButton }));
    await waitFor(() => expect(service.saved).toEqual([{ name: "pelmora-account.json", text: data }]));
    expect(toastTexts()).toEqual([]);
  });

  it("writes nothing and says nothing when the save dialog is cancelled", async () => {
    const service = installService({ "GET /data": () => ({ status: 200, body: "{}" }) });
    service.saveChoice = "cancel";
    renderInShell(<ProfilePage />, fakeContext());
    fireEvent.click(screen.getByRole("button", { name: en.exportButton }));
    await waitFor(() => expect(service.callsTo("GET", "/data")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 10));
    expect(service.saved).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });
});

describe("account deletion", () => {
  function openDialog() {
    fireEvent.click(screen.getByRole("button", { name: en.deleteAccountButton }));
    const dialog = screen.getByRole("dialog", { name: en.deleteAccountTitle });
    const input = within(dialog).getByPlaceholderText(account.email) as HTMLInputElement;
    const confirm = within(dialog).getByRole("button", { name: en.deleteAccountButton });
    return { dialog, input, confirm };
  }

  it("stays disabled until the typed address matches, ignoring spaces and capitals", () => {
    installService();
    renderInShell(<ProfilePage />, fakeContext());
    const { input, confirm } = openDialog();
    expect(document.activeElement).toBe(input);
    expect(input.getAttribute("autocomplete")).toBe("off");
    for (const [typed, enabled] of [
      ["", false],
      ["camille@example.co", false],
      ["camille@example.comm", false],
      ["camille@example.com", true],
      ["  CAMILLE@example.COM  ", true],
      ["camille @example.com", false],
    ] as const) {
      fireEvent.input(input, { target: { value: typed } });
      expect([typed, !confirm.hasAttribute("disabled")]).toEqual([typed, enabled]);
    }
  });

  it("keeps the typed text when the dialog is closed and opened again", () => {
    installService();
    renderInShell(<ProfilePage />, fakeContext());
    let d = openDialog();
    fireEvent.input(d.input, { target: { value: " camille@EXAMPLE.com" } });
    fireEvent.click(within(d.dialog).getByRole("button", { name: en.cancel }));
    expect(screen.queryByRole("dialog")).toBeNull();
    d = openDialog();
    expect(d.input.value).toBe(" camille@EXAMPLE.com");
    expect(d.confirm.hasAttribute("disabled")).toBe(false);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("sends the text as typed; a refusal is toasted and the dialog stays usable; success restarts", async () => {
    const answers: Answer[] = [fail(400, "confirm_email")];
    const second = deferred<Answer>();
    const service = installService({ "POST /data": () => answers.shift() ?? second.promise });
    renderInShell(<ProfilePage />, fakeContext());
    const { dialog, input, confirm } = openDialog();
    fireEvent.input(input, { target: { value: " Camille@example.com " } });
    fireEvent.click(confirm);
    await waitFor(() => expect(toastTexts()).toEqual([{ text: "The address does not match.", tone: "error" }]));
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(input.value).toBe(" Camille@example.com ");
    expect(confirm.hasAttribute("disabled")).toBe(false);
    expect(service.restart).not.toHaveBeenCalled();

    fireEvent.click(confirm);
    await waitFor(() => expect(confirm.querySelector(".qd-spinner")).not.toBeNull());
    expect(confirm.hasAttribute("disabled")).toBe(true);
    second.resolve({ status: 204 });
    await waitFor(() => expect(service.restart).toHaveBeenCalledTimes(1));
    expect(service.callsTo("POST", "/data").map((c) => c.body)).toEqual([
      { confirm: " Camille@example.com " },
      { confirm: " Camille@example.com " },
    ]);
  });
});
