import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConnectionsInfo, SiteSummary } from "../../foundation/account/records";
import { dictionaries } from "../../foundation/dictionaries";
import { makeFormatters } from "../../foundation/formatters";
import { BASE, deferred, fail, fakeContext, installService, ok, renderInShell, toastTexts, type Answer } from "../../app-shell/testing";
import { connectableTools, IntegrationsPage, toolPageUrl } from "./index";

const en = dictionaries.en;
const fr = dictionaries.fr;
const when = makeFormatters("en", en).when;

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

function site(id: string, fields: Partial<SiteSummary> = {}): SiteSummary {
  return { id, name: "Site " + id, connected: true, hosted: false, shared: false, ...fields };
}

const conns: ConnectionsInfo = {
  connections: [
    { id: "c-self", app: "desktop", createdAt: "2026-12-01T10:00:00Z", lastUsedAt: "2026-12-14T08:00:00Z" },
    { id: "c-figma", app: "figma", createdAt: "2026-08-17T10:00:00Z", lastUsedAt: "2026-12-11T08:00:00Z" },
    { id: "c-old", app: "retired-tool", createdAt: "2025-01-01T10:00:00Z", lastUsedAt: "2025-02-01T10:00:00Z" },
    { id: "c-laptop", app: "desktop", createdAt: "2026-10-03T10:00:00Z", lastUsedAt: "2026-11-20T08:00:00Z" },
  ],
  current: "c-self",
  legacy: 2,
};

function toolCard(name: string): HTMLElement {
  return screen.getByText(name, { selector: "strong" }).closest(".qd-int-card") as HTMLElement;
}

describe("tool page addresses", () => {
  it.each([
    ["/download", "en", "/download"],
    ["/download", "fr", "/fr/telecharger"],
    ["/figma", "fr", "/fr/figma"],
    ["/", "fr", "/fr"],
    ["/", "en", "/"],
  ])("%s in %s is %s", (page, lang, path) => {
    expect(toolPageUrl(BASE, page, lang)).toBe(BASE + path);
  });

  it("ends with the desktop client", () => {
    expect(connectableTools.at(-1)).toEqual({ id: "desktop", name: "Pelmora Mac & Windows", page: "/download" });
  });
});

describe("Webflow card", () => {
  it.each<[string, SiteSummary[], string, string[]]>([
    ["no own site", [site("h", { hosted: true }), site("s", { shared: true })], en.intNotConnected, []],
    ["one own site", [site("a"), site("h", { hosted: true })], "1 site connected", ["Site a"]],
    ["two own sites", [site("a"), site("b", { connected: false, name: null, shortName: "bee" })], "2 sites connected", ["Site a", "bee"]],
  ])("%s", (_name, sites, line, listed) => {
    installService({ "GET /connections": () => ok(conns) });
    const ctx = fakeContext({ sites });
    renderInShell(<IntegrationsPage />, ctx);
    const card = toolCard("Webflow");
    expect(within(card).getByText(line)).toBeTruthy();
    expect(Array.from(card.querySelectorAll(".qd-int-list strong")).map((s) => s.textContent)).toEqual(listed);
    if (listed.length === 0) {
      const link = within(card).getByRole("link", { name: en.connectSite });
      expect(link.getAttribute("href")).toBe(ctx.authUrl);
    } else {
      fireEvent.click(within(card).getByRole("button", { name: en.intManageSites }));
      expect(ctx.go).toHaveBeenCalledWith("sites");
    }
  });

  it("shows a placeholder, not \"Not connected\", while the site list loads", () => {
    installService({ "GET /connections": () => ok(conns) });
    renderInShell(<IntegrationsPage />, fakeContext({ sites: null }));
    const card = toolCard("Webflow");
    expect(within(card).queryByText(en.intNotConnected)).toBeNull();
    expect(within(card).queryByRole("link", { name: en.connectSite })).toBeNull();
    expect(card.querySelector(".qd-int-head .qd-skel")).toBeTruthy();
  });

  it("after a failed account load shows the failure and Try again, not \"Not connected\"", async () => {
    installService({ "GET /connections": () => ok(conns) });
    const later = deferred<void>();
    const ctx = fakeContext({ sites: [], loadFailure: { error: new TypeError("down") }, reload: vi.fn(() => later.promise) });
    renderInShell(<IntegrationsPage />, ctx);
    const card = toolCard("Webflow");
    expect(within(card).queryByText(en.intNotConnected)).toBeNull();
    expect(within(card).queryByRole("link", { name: en.connectSite })).toBeNull();
    expect(within(card).getByText(en.errors.default)).toBeTruthy();
    const retry = within(card).getByRole("button", { name: en.retry }) as HTMLButtonElement;
    fireEvent.click(retry);
    expect(ctx.reload).toHaveBeenCalledTimes(1);
    // busy while the load runs, so one press makes one request
    expect(retry.disabled).toBe(true);
    later.resolve();
    await waitFor(() => expect(retry.disabled).toBe(false));
  });

  it("uses the plural in every word in French", () => {
    installService({ "GET /connections": () => ok(conns) });
    renderInShell(<IntegrationsPage />, fakeContext({ sites: [site("a"), site("b", { connected: false })] }), "fr");
    expect(screen.getByText("2 sites reliés")).toBeTruthy();
    expect(screen.getByText(fr.disconnected)).toBeTruthy();
  });
});

describe("connections", () => {
  it("shows placeholders, then one card per tool with its connections in the service's order", async () => {
    const answer = deferred<Answer>();
    installService({ "GET /connections": () => answer.promise });
    renderInShell(<IntegrationsPage />, fakeContext());
    expect(document.querySelectorAll(".qd-int-grid .qd-card")).toHaveLength(3);
    expect(document.querySelectorAll(".qd-int-grid .qd-skel")).toHaveLength(6);
    answer.resolve(ok(conns));
    const desktop = await waitFor(() => toolCard("Pelmora Mac & Windows"));
    expect(desktop.classList.contains("is-on")).toBe(true);
    expect(within(desktop).getByText(en.intConnections(2))).toBeTruthy();
    const rows = Array.from(desktop.querySelectorAll(".qd-int-when")).map((w) => w.textContent);
    expect(rows).toEqual([
      en.intConnectedOn(when(Date.parse("2026-12-01T10:00:00Z"))) + " · " + en.intThisApp + en.intLastUsed(when(Date.parse("2026-12-14T08:00:00Z"))),
      en.intConnectedOn(when(Date.parse("2026-10-03T10:00:00Z"))) + en.intLastUsed(when(Date.parse("2026-11-20T08:00:00Z"))),
    ]);
    expect(within(toolCard("Pelmora for Figma")).getByText(en.intConnections(1))).toBeTruthy();
    // a tool without connections offers its page instead
    const framer = toolCard("Pelmora for Framer");
    expect(framer.classList.contains("is-on")).toBe(false);
    expect(within(framer).getByText(en.intNotConnected)).toBeTruthy();
    expect(within(framer).getByRole("link", { name: en.intInstall }).getAttribute("href")).toBe(BASE + "/framer");
    // an application without a row is not listed
    expect(document.querySelectorAll(".qd-int-row .qd-link-danger")).toHaveLength(3);
    expect(within(toolCard(en.intLegacyTitle)).getByText(en.intLegacyText(2))).toBeTruthy();
    expect(en.intLegacyText(2)).toBe("2 app connections from before this page");
  });

  it("a connection with a missing or malformed date still shows the page", async () => {
    const broken = { id: "c-b", app: "desktop", createdAt: "yesterday-ish" } as unknown as ConnectionsInfo["connections"][number];
    installService({ "GET /connections": () => ok({ connections: [broken], current: "c-b", legacy: 0 }) });
    renderInShell(<IntegrationsPage />, fakeContext());
    const desktop = await waitFor(() => toolCard("Pelmora Mac & Windows"));
    const invalid = String(new Date(NaN));
    expect(desktop.querySelector(".qd-int-when")?.textContent).toBe(
      en.intConnectedOn(invalid) + " · " + en.intThisApp + en.intLastUsed(invalid),
    );
  });

  it("has no older-connections card without older connections, and links the French download page", async () => {
    installService({ "GET /connections": () => ok({ connections: [], current: "x", legacy: 0 }) });
    renderInShell(<IntegrationsPage />, fakeContext(), "fr");
    const desktop = await waitFor(() => toolCard("Pelmora Mac & Windows"));
    expect(within(desktop).getByRole("link", { name: fr.intInstall }).getAttribute("href")).toBe(BASE + "/fr/telecharger");
    expect(screen.queryByText(fr.intLegacyTitle)).toBeNull();
  });

  it("shows a failed load in place of the grid and keeps the Webflow card", async () => {
    installService({ "GET /connections": () => "network" });
    renderInShell(<IntegrationsPage />, fakeContext({ sites: [site("a")] }));
    await waitFor(() => expect(document.querySelector(".qd-form-error")?.textContent).toBe(en.errors.network_error));
    expect(document.querySelector(".qd-int-grid")).toBeNull();
    expect(toolCard("Webflow")).toBeTruthy();
  });
});

describe("disconnecting", () => {
  function disconnectButton(cardName: string, index = 0): HTMLElement {
    return within(toolCard(cardName)).getAllByRole("button", { name: en.intDisconnect })[index];
  }

  it("another tool: asks, retries after a failure, then loads the connections again", async () => {
    const after = { ...conns, connections: conns.connections.filter((c) => c.id !== "c-figma") };
    const loads: Answer[] = [ok(conns), ok(after)];
    const deletes: Answer[] = [fail(500, "boom"), { status: 204 }];
    const service = installService({
      "GET /connections": () => loads.shift()!,
      "DELETE /connections": () => deletes.shift()!,
    });
    renderInShell(<IntegrationsPage />, fakeContext());
    await waitFor(() => toolCard("Pelmora for Figma"));
    fireEvent.click(disconnectButton("Pelmora for Figma"));
    const dialog = screen.getByRole("dialog", { name: en.intConfirmTitle("Pelmora for Figma") });
    expect(within(dialog).getByText(en.intConfirmText("Pelmora for Figma"))).toBeTruthy();
    const confirm = within(dialog).getByRole("button", { name: en.intDisconnect });
    fireEvent.click(confirm);
    await waitFor(() => expect(toastTexts()).toEqual([{ text: en.errors.default, tone: "error" }]));
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(confirm.hasAttribute("disabled")).toBe(false);

    fireEvent.click(confirm);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(toastTexts().at(-1)).toEqual({ text: en.intDisconnected("Pelmora for Figma"), tone: "ok" });
    await waitFor(() => expect(within(toolCard("Pelmora for Figma")).getByText(en.intNotConnected)).toBeTruthy());
    expect(service.callsTo("DELETE", "/connections").map((c) => c.body)).toEqual([{ id: "c-figma" }, { id: "c-figma" }]);
    expect(service.callsTo("GET", "/connections")).toHaveLength(2);
    expect(service.restart).not.toHaveBeenCalled();
  });

  it("this app's own connection: warns about signing out and restarts", async () => {
    const service = installService({ "GET /connections": () => ok(conns), "DELETE /connections": () => ({ status: 204 }) });
    renderInShell(<IntegrationsPage />, fakeContext());
    await waitFor(() => toolCard("Pelmora Mac & Windows"));
    fireEvent.click(disconnectButton("Pelmora Mac & Windows", 0));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText(en.intConfirmSelf)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: en.intDisconnect }));
    await waitFor(() => expect(service.restart).toHaveBeenCalledTimes(1));
    expect(service.callsTo("DELETE", "/connections").map((c) => c.body)).toEqual([{ id: "c-self" }]);
    expect(service.callsTo("GET", "/connections")).toHaveLength(1);
  });

  it("the older connections go all at once; cancel sends nothing", async () => {
    const service = installService({
      "GET /connections": () => ok(conns),
      "DELETE /connections": () => ({ status: 204 }),
    });
    renderInShell(<IntegrationsPage />, fakeContext());
    await waitFor(() => toolCard(en.intLegacyTitle));
    fireEvent.click(disconnectButton(en.intLegacyTitle));
    fireEvent.click(screen.getByRole("button", { name: en.cancel }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(service.callsTo("DELETE", "/connections")).toEqual([]);

    fireEvent.click(disconnectButton(en.intLegacyTitle));
    const dialog = screen.getByRole("dialog", { name: en.intConfirmTitle(en.intLegacyTitle) });
    expect(within(dialog).getByText(en.intConfirmText(en.intLegacyTitle))).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: en.intDisconnect }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(service.callsTo("DELETE", "/connections").map((c) => c.body)).toEqual([{ legacy: true }]);
    expect(toastTexts().at(-1)).toEqual({ text: en.intDisconnected(en.intLegacyTitle), tone: "ok" });
  });
});
