import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { ApiError } from "../../foundation/account/client";
import type { MembersInfo, SiteDetail, SiteSummary } from "../../foundation/account/records";
import { dictionaries } from "../../foundation/dictionaries";
import { MembersDialog, SitesPage } from "./index";
import {
  deferred,
  fail,
  fakeContext,
  installService,
  ok,
  renderInShell,
  toastTexts,
  type Answer,
} from "../../app-shell/testing";

const en = dictionaries.en;

function summary(fields: Partial<SiteSummary> & { id: string }): SiteSummary {
  return { name: "Site " + fields.id, connected: true, hosted: false, shared: false, ...fields };
}

function detail(fields: Partial<SiteDetail> = {}): SiteDetail {
  return {
    id: "s1",
    role: "owner",
    collection: { slug: "qr" },
    domain: "shop.example",
    domains: ["shop.example"],
    countScans: true,
    library: { templates: [], defaultTemplateId: "classic", customStyles: {}, logos: {} },
    ...fields,
  };
}

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

function card(title: string): HTMLElement {
  const heading = screen.getByRole("heading", { level: 3, name: title });
  return heading.closest(".qd-site") as HTMLElement;
}

describe("sites page", () => {
  it("shows placeholders until the sites are loaded, then an empty state", () => {
    installService();
    const { container } = renderInShell(<SitesPage />, fakeContext({ sites: null }));
    expect(container.querySelector(".qd-site-grid .qd-skel")).not.toBeNull();
    expect(screen.queryByText(en.noSitesTitle)).toBeNull();
    cleanup();
    renderInShell(<SitesPage />, fakeContext({ sites: [] }));
    expect(screen.getByText(en.noSitesTitle)).toBeTruthy();
    expect(screen.getByText(en.noSitesText)).toBeTruthy();
    const connect = screen.getByRole("link", { name: en.connectSite });
    expect(connect.getAttribute("href")).toBe("https://svc.test/auth?intent=login&lang=en");
  });

  it("after a failed account load shows the failure with Try again, not an empty state", () => {
    installService();
    const ctx = fakeContext({ sites: [], loadFailure: { error: new ApiError(503, "default", "busy") } });
    renderInShell(<SitesPage />, ctx);
    expect(screen.queryByText(en.noSitesTitle)).toBeNull();
    expect(screen.getByText(en.errors.default)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: en.retry }));
    expect(ctx.reload).toHaveBeenCalledTimes(1);
  });

  it("lists one card per site in the account's order", async () => {
    installService({ "GET /site": () => ok(detail()) });
    const sites = [summary({ id: "b", name: "Bravo" }), summary({ id: "a", name: "Alpha" }), summary({ id: "c", name: null, shortName: "charlie" })];
    renderInShell(<SitesPage />, fakeContext({ sites }));
    const titles = screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent);
    expect(titles).toEqual(["Bravo", "Alpha", "charlie"]);
    expect(card("charlie").querySelector(".qd-site-icon")!.textContent).toBe("C");
    await waitFor(() => expect(screen.getAllByText("shop.example")).toHaveLength(3));
  });
});

describe("site card", () => {
  type Case = {
    name: string;
    site: SiteSummary;
    detail?: SiteDetail;
    status: string;
    domain: string;
    second: [string, string];
    switch: boolean;
    disconnect: boolean;
    buttons: boolean;
    rolePill?: string;
  };
  const cases: Case[] = [
    {
      name: "an owned site without a role",
      site: summary({ id: "s1", name: "Shop", lastPublished: "2026-11-02T12:00:00Z", designerUrl: "https://shop.design.example" }),
      detail: detail(),
      status: en.connected,
      domain: "shop.example",
      second: ["Webflow", en.publishedOn("November 2, 2026")],
      switch: true,
      disconnect: true,
      buttons: true,
    },
    {
      name: "a hosted site",
      site: summary({ id: "h", name: "My codes", hosted: true }),
      detail: detail({ domain: "go.pelmora.test", collection: { slug: "q" } }),
      status: en.hostedLabel,
      domain: "go.pelmora.test",
      second: [en.hostedAddress, "go.pelmora.test/q/…"],
      switch: true,
      disconnect: false,
      buttons: true,
    },
    {
      name: "a site shared with an editor",
      site: summary({ id: "sh", name: "Bistro", shared: true, role: "editor", owner: "Léa Dubois" }),
      detail: detail({ role: "editor" }),
      status: en.sharedBy("Léa Dubois"),
      domain: "shop.example",
      second: ["Webflow", en.neverPublished],
      switch: false,
      disconnect: false,
      buttons: true,
      rolePill: en.roles.editor,
    },
    {
      name: "a site shared with an admin, owner unknown",
      site: summary({ id: "sa", name: "Agency", shared: true, role: "admin", owner: null }),
      detail: detail({ role: "admin" }),
      status: en.sharedBy(""),
      domain: "shop.example",
      second: ["Webflow", en.neverPublished],
      switch: true,
      disconnect: false,
      buttons: true,
      rolePill: en.roles.admin,
    },
    {
      name: "a disconnected site",
      site: summary({ id: "old", name: "Old shop", connected: false, lastPublished: "2026-01-05T12:00:00Z" }),
      status: en.disconnected,
      domain: "—",
      second: ["Webflow", en.publishedOn("January 5, 2026")],
      switch: false,
      disconnect: true,
      buttons: false,
    },
  ];

  it.each(cases)("$name", async (c) => {
    const service = installService({ "GET /site": () => ok(c.detail) });
    renderInShell(<SitesPage />, fakeContext({ sites: [c.site] }));
    const el = card(c.site.name!);
    const status = el.querySelector(".qd-status")!;
    expect(status.textContent).toBe(c.status);
    expect(status.classList.contains(c.site.connected ? "is-on" : "is-off")).toBe(true);
    expect(el.querySelector(".qd-role-pill")?.textContent).toBe(c.rolePill);
    if (c.site.connected) {
      await waitFor(() => expect(el.querySelector(".qd-site-meta .qd-skel")).toBeNull());
    } else {
      expect(el.querySelector(".qd-skel")).toBeNull();
      expect(service.calls).toEqual([]);
    }
    const facts = Array.from(el.querySelectorAll(".qd-site-meta > div")).map((d) => [
      d.querySelector("dt")!.textContent,
      d.querySelector("dd")!.textContent,
    ]);
    expect(facts).toEqual([[en.domainLabel, c.domain], c.second]);
    expect(within(el).queryByRole("switch") !== null).toBe(c.switch);
    expect(within(el).queryByRole("button", { name: en.disconnect }) !== null).toBe(c.disconnect);
    expect(within(el).queryByRole("button", { name: en.members }) !== null).toBe(c.buttons);
    expect(within(el).queryByRole("button", { name: en.nav.qrcodes }) !== null).toBe(c.buttons);
    const designer = within(el).queryByRole("link", { name: en.openDesigner });
    expect(designer?.getAttribute("href") ?? null).toBe(c.site.designerUrl ?? null);
  });

  it.each([
    // a site that may still be reachable keeps its ways in; one whose access expired has none
    ["a server error", fail(500, "boom"), en.connected, "is-on", en.errors.default, true],
    ["an expired access", fail(409, "reconnect_required"), en.disconnected, "is-off", en.errors.reconnect_required, false],
  ])("ends its placeholders when the detail fails with %s", async (_name, answer, status, tone, text, waysIn) => {
    installService({ "GET /site": () => answer });
    const ctx = fakeContext({ sites: [summary({ id: "s1", name: "Shop" })] });
    renderInShell(<SitesPage />, ctx);
    const el = card("Shop");
    await waitFor(() => expect(el.querySelector(".qd-form-error")?.textContent).toBe(text));
    expect(el.querySelector(".qd-skel")).toBeNull();
    expect(el.querySelector(".qd-site-meta dd")!.textContent).toBe("—");
    const pill = el.querySelector(".qd-status")!;
    expect([pill.textContent, pill.classList.contains(tone)]).toEqual([status, true]);
    expect(within(el).queryByRole("switch")).toBeNull();
    expect([en.nav.qrcodes, en.members].map((name) => within(el).queryByRole("button", { name }) !== null)).toEqual([waysIn, waysIn]);
    expect(toastTexts()).toEqual([]);
  });

  it("a disconnected hosted site shows — for its codes address, with no placeholder", () => {
    const service = installService();
    renderInShell(<SitesPage />, fakeContext({ sites: [summary({ id: "h", name: "My codes", hosted: true, connected: false })] }));
    const el = card("My codes");
    expect(el.querySelector(".qd-skel")).toBeNull();
    expect(Array.from(el.querySelectorAll(".qd-site-meta dd")).map((d) => d.textContent)).toEqual(["—", "—"]);
    expect(service.calls).toEqual([]);
  });

  it.each([
    ["\u{1F600} Smile shop", "\u{1F600}"],
    ["\u{1F1EB}\u{1F1F7} Bistro", "\u{1F1EB}\u{1F1F7}"],
    ["\u{1F469}\u200D\u{1F4BB} Studio", "\u{1F469}\u200D\u{1F4BB}"],
    ["école", "É"],
  ])("the mark of %s is its whole first character", (name, mark) => {
    installService({ "GET /site": () => ok(detail()) });
    renderInShell(<SitesPage />, fakeContext({ sites: [summary({ id: "e", name })] }));
    expect(card(name).querySelector(".qd-site-icon")!.textContent).toBe(mark);
  });

  it("opens the site's QR codes", async () => {
    installService({ "GET /site": () => ok(detail()) });
    const ctx = fakeContext({ sites: [summary({ id: "s1", name: "Shop" })] });
    renderInShell(<SitesPage />, ctx);
    fireEvent.click(within(card("Shop")).getByRole("button", { name: en.nav.qrcodes }));
    expect(ctx.setSiteId).toHaveBeenCalledWith("s1");
    expect(ctx.go).toHaveBeenCalledWith("qrcodes");
  });
});

describe("scan counting switch", () => {
  async function mountWithSwitch(answer: Promise<Answer>) {
    const service = installService({ "GET /site": () => ok(detail({ countScans: true })), "PUT /site": () => answer });
    const ctx = fakeContext({ sites: [summary({ id: "s1", name: "Shop" })] });
    renderInShell(<SitesPage />, ctx);
    const sw = await screen.findByRole("switch", { name: en.countScans });
    expect(sw.getAttribute("aria-checked")).toBe("true");
    return { service, ctx, sw };
  }

  it("changes at once and patches the cache once the service agrees", async () => {
    const answer = deferred<Answer>();
    const { service, ctx, sw } = await mountWithSwitch(answer.promise);
    fireEvent.click(sw);
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await waitFor(() => expect(service.callsTo("PUT", "/site")).toHaveLength(1));
    expect(service.callsTo("PUT", "/site")[0].body).toEqual({ site: "s1", countScans: false });
    expect(ctx.patchSiteDetail).not.toHaveBeenCalled();
    await act(async () => answer.resolve(ok({ countScans: false })));
    await waitFor(() => expect(ctx.patchSiteDetail).toHaveBeenCalledWith("s1", { countScans: false }));
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(toastTexts()).toEqual([]);
  });

  it.each<[string, Answer, string]>([
    ["a refusal", fail(403, "forbidden"), en.errors.default],
    ["a network failure", "network", en.errors.network_error],
  ])("rolls back after %s and says why", async (_name, failure, text) => {
    const answer = deferred<Answer>();
    const { ctx, sw } = await mountWithSwitch(answer.promise);
    fireEvent.click(sw);
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await act(async () => answer.resolve(failure));
    await waitFor(() => expect(sw.getAttribute("aria-checked")).toBe("true"));
    expect(toastTexts()).toEqual([{ text, tone: "error" }]);
    expect(ctx.patchSiteDetail).not.toHaveBeenCalled();
  });
});

describe("disconnecting a site", () => {
  async function openConfirmation(answers: Answer[]) {
    const service = installService({
      "GET /site": () => ok(detail()),
      "POST /sites": () => answers.shift()!,
    });
    const ctx = fakeContext({ sites: [summary({ id: "s1", name: "Shop" })] });
    renderInShell(<SitesPage />, ctx);
    fireEvent.click(within(card("Shop")).getByRole("button", { name: en.disconnect }));
    const dialog = screen.getByRole("dialog", { name: en.disconnectTitle });
    expect(within(dialog).getByText(en.disconnectText)).toBeTruthy();
    return { service, ctx, dialog };
  }

  it("stays open after a failure, then disconnects and reloads the account", async () => {
    const { service, ctx, dialog } = await openConfirmation([fail(500, "boom"), ok({ ok: true })]);
    const confirm = within(dialog).getByRole("button", { name: en.disconnect });
    fireEvent.click(confirm);
    expect(confirm.hasAttribute("disabled")).toBe(true);
    await waitFor(() => expect(toastTexts()).toEqual([{ text: en.errors.default, tone: "error" }]));
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(confirm.hasAttribute("disabled")).toBe(false);
    expect(ctx.reload).not.toHaveBeenCalled();

    fireEvent.click(confirm);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(service.callsTo("POST", "/sites").map((c) => c.body)).toEqual([
      { siteId: "s1", action: "disconnect" },
      { siteId: "s1", action: "disconnect" },
    ]);
    expect(toastTexts().at(-1)).toEqual({ text: en.disconnectedDone, tone: "ok" });
    expect(ctx.reload).toHaveBeenCalledTimes(1);
  });

  it("shows the reloaded list: the card turns disconnected and loses its switch and buttons", async () => {
    installService({ "GET /site": () => ok(detail()), "POST /sites": () => ok({ ok: true }) });
    const shop = summary({ id: "s1", name: "Shop" });
    const ctx = fakeContext({ sites: [shop] });
    const view = renderInShell(<SitesPage />, ctx);
    ctx.reload = async () => view.update({ ...ctx, sites: [{ ...shop, connected: false }] });
    await screen.findByRole("switch");
    fireEvent.click(within(card("Shop")).getByRole("button", { name: en.disconnect }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: en.disconnect }));
    await waitFor(() => expect(card("Shop").querySelector(".qd-status")!.textContent).toBe(en.disconnected));
    const el = card("Shop");
    expect(within(el).queryByRole("switch")).toBeNull();
    expect(within(el).queryByRole("button", { name: en.members })).toBeNull();
    expect(el.querySelector(".qd-site-meta dd")!.textContent).toBe("—");
  });

  it("is dropped by cancel without a request", async () => {
    const { service } = await openConfirmation([]);
    fireEvent.click(screen.getByRole("button", { name: en.cancel }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(service.callsTo("POST", "/sites")).toEqual([]);
  });
});

describe("members dialog", () => {
  const me = "camille@example.com";
  function info(fields: Partial<MembersInfo> = {}): MembersInfo {
    return {
      canManage: true,
      owner: { name: "Camille Martin", email: "Camille@Example.com" },
      members: [
        { email: "alex@example.com", role: "admin", addedBy: me },
        { email: "sam@example.com", role: "editor", addedBy: "alex@example.com" },
      ],
      ...fields,
    };
  }
  const site = summary({ id: "s 1/x", name: "Shop" });

  async function open(routes: Parameters<typeof installService>[0], lang: "en" | "fr" = "en") {
    const service = installService({ "GET /members": () => ok(info()), ...routes });
    const ctx = fakeContext();
    const closed = { count: 0 };
    renderInShell(<MembersDialog site={site} onClose={() => closed.count++} />, ctx, lang);
    return { service, ctx, closed };
  }

  function row(email: string): HTMLElement {
    return screen
      .getAllByRole("listitem")
      .find((li) => li.querySelector(".qd-member-sub")?.textContent === email || li.querySelector(".qd-member-name")?.textContent?.startsWith(email)) as HTMLElement;
  }

  it("loads the members of the site and lists the owner first", async () => {
    const { service } = await open({});
    expect(screen.getByRole("dialog", { name: en.membersTitle("Shop") })).toBeTruthy();
    expect(document.querySelectorAll(".qd-members-skel .qd-skel")).toHaveLength(2);
    await screen.findByText("alex@example.com");
    expect(service.calls[0]).toMatchObject({ method: "GET", path: "/members?site=s%201%2Fx" });
    const names = Array.from(document.querySelectorAll(".qd-member-name")).map((n) => n.textContent);
    expect(names).toEqual(["Camille Martin · " + en.you, "alex@example.com", "sam@example.com"]);
    expect(row("sam@example.com").querySelector(".qd-member-sub")!.textContent).toBe(en.addedBy("alex@example.com"));
    expect(within(row("Camille@Example.com")).getByText(en.roles.owner)).toBeTruthy();
    // the owner cannot be removed and never leaves
    expect(within(row("Camille@Example.com")).queryByRole("button")).toBeNull();
    expect((within(row("alex@example.com")).getByRole("combobox", { name: en.roleLabel }) as HTMLSelectElement).value).toBe("admin");
    expect(screen.getByText(en.roleHelp)).toBeTruthy();
  });

  it("shows a load failure instead of the list", async () => {
    await open({ "GET /members": () => "network" });
    await waitFor(() => expect(document.querySelector(".qd-form-error")?.textContent).toBe(en.errors.network_error));
    expect(document.querySelector(".qd-member-list")).toBeNull();
  });

  it("without the right to manage: no form, pills instead of selects, a leave button on the own row only", async () => {
    const members = [
      { email: "jordan@example.com", role: "admin" as const, addedBy: "jordan@example.com" },
      { email: me, role: "editor" as const, addedBy: "jordan@example.com" },
    ];
    await open({ "GET /members": () => ok(info({ canManage: false, owner: { name: null, email: "owner@example.com" }, members })) });
    await screen.findByText("jordan@example.com");
    expect(document.querySelector(".qd-invite")).toBeNull();
    expect(screen.queryByText(en.roleHelp)).toBeNull();
    expect(screen.queryAllByRole("combobox")).toEqual([]);
    expect(document.querySelector(".qd-member-name")!.textContent).toBe("owner@example.com");
    expect(within(row("jordan@example.com")).queryByRole("button")).toBeNull();
    expect(within(row(me)).getByRole("button", { name: en.leaveSite })).toBeTruthy();
    expect(within(row(me)).getByText(en.roles.editor)).toBeTruthy();
  });

  it("a manager sees a leave button and no role select on their own row", async () => {
    const members = [{ email: me, role: "admin" as const, addedBy: "jordan@example.com" }, { email: "noa@example.com", role: "editor" as const, addedBy: me }];
    await open({ "GET /members": () => ok(info({ owner: { name: "Jordan Lee", email: "jordan@example.com" }, members })) });
    await screen.findByText("noa@example.com");
    const mine = row(me);
    expect(mine.querySelector(".qd-member-name")!.textContent).toBe(me + " · " + en.you);
    expect(within(mine).queryByRole("combobox")).toBeNull();
    expect(within(mine).getByRole("button", { name: en.leaveSite })).toBeTruthy();
    expect(within(row("noa@example.com")).getByRole("button", { name: en.removeMember })).toBeTruthy();
  });

  it("shows the empty line without members", async () => {
    await open({ "GET /members": () => ok(info({ members: [] })) });
    expect(await screen.findByText(en.noMembers)).toBeTruthy();
  });

  it("puts the cursor into the labelled e-mail field once the members arrive", async () => {
    const answer = deferred<Answer>();
    await open({ "GET /members": () => answer.promise });
    const dialog = screen.getByRole("dialog");
    // while loading the dialog holds the focus itself, so nothing behind it keeps it
    expect(document.activeElement).toBe(dialog);
    await act(async () => answer.resolve(ok(info())));
    const field = await screen.findByRole("textbox", { name: en.email });
    expect(field.getAttribute("placeholder")).toBe(en.inviteEmailPh);
    await waitFor(() => expect(document.activeElement).toBe(field));
  });

  it("invites with the trimmed address, the role and the language, and empties the field", async () => {
    const answer = deferred<Answer>();
    const after = info({ members: [...info().members, { email: "new@example.com", role: "admin", addedBy: me }] });
    const { service } = await open({ "POST /members": () => answer.promise }, "fr");
    const fr = dictionaries.fr;
    const input = (await screen.findByPlaceholderText(fr.inviteEmailPh)) as HTMLInputElement;
    const submit = screen.getByRole("button", { name: fr.invite });
    expect(submit.hasAttribute("disabled")).toBe(true);
    fireEvent.input(input, { target: { value: "   " } });
    expect(submit.hasAttribute("disabled")).toBe(true);
    fireEvent.input(input, { target: { value: "  new@example.com " } });
    fireEvent.change(screen.getAllByRole("combobox", { name: fr.roleLabel })[0], { target: { value: "admin" } });
    expect(submit.hasAttribute("disabled")).toBe(false);
    fireEvent.submit(input.form!);
    await waitFor(() => expect(submit.hasAttribute("disabled")).toBe(true));
    expect(submit.querySelector(".qd-spinner")).not.toBeNull();
    await act(async () => answer.resolve(ok(after)));
    await screen.findByText("new@example.com");
    expect(service.callsTo("POST", "/members").map((c) => c.body)).toEqual([
      { site: "s 1/x", lang: "fr", email: "new@example.com", role: "admin" },
    ]);
    expect(input.value).toBe("");
    expect((screen.getAllByRole("combobox", { name: fr.roleLabel })[0] as HTMLSelectElement).value).toBe("admin");
    expect(toastTexts()).toEqual([{ text: fr.memberAdded("new@example.com"), tone: "ok" }]);
  });

  it("keeps the typed address and says why when an invitation is refused", async () => {
    const { service } = await open({ "POST /members": () => fail(400, "invalid_email") });
    const input = (await screen.findByPlaceholderText(en.inviteEmailPh)) as HTMLInputElement;
    fireEvent.input(input, { target: { value: "someone@example" } });
    fireEvent.submit(input.form!);
    await waitFor(() => expect(toastTexts()).toEqual([{ text: en.errors.invalid_email, tone: "error" }]));
    expect(input.value).toBe("someone@example");
    expect(screen.getByRole("button", { name: en.invite }).hasAttribute("disabled")).toBe(false);
    expect(document.querySelectorAll(".qd-member")).toHaveLength(3);
    expect(service.callsTo("POST", "/members")[0].body.role).toBe("editor");
  });

  it("changes a role, and shows the former role again when that fails", async () => {
    const changed = info({ members: [info().members[0], { ...info().members[1], role: "admin" }] });
    const answers: Answer[] = [fail(500, "boom"), ok(changed)];
    const { service } = await open({ "PATCH /members": () => answers.shift()! });
    await screen.findByText("sam@example.com");
    const select = within(row("sam@example.com")).getByRole("combobox") as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "admin" } });
    await waitFor(() => expect(toastTexts()).toEqual([{ text: en.errors.default, tone: "error" }]));
    expect(select.value).toBe("editor");
    expect(select.hasAttribute("disabled")).toBe(false);

    fireEvent.change(select, { target: { value: "admin" } });
    await waitFor(() => expect(toastTexts().at(-1)).toEqual({ text: en.roleChanged, tone: "ok" }));
    expect(select.value).toBe("admin");
    expect(service.callsTo("PATCH", "/members").map((c) => c.body)).toEqual([
      { site: "s 1/x", lang: "en", email: "sam@example.com", role: "admin" },
      { site: "s 1/x", lang: "en", email: "sam@example.com", role: "admin" },
    ]);
  });

  it("removes a member without confirmation", async () => {
    const answer = deferred<Answer>();
    const { service, closed } = await open({ "DELETE /members": () => answer.promise });
    await screen.findByText("sam@example.com");
    const remove = within(row("sam@example.com")).getByRole("button", { name: en.removeMember });
    fireEvent.click(remove);
    await waitFor(() => expect(remove.hasAttribute("disabled")).toBe(true));
    // only that row's button waits
    expect(within(row("alex@example.com")).getByRole("button", { name: en.removeMember }).hasAttribute("disabled")).toBe(false);
    await act(async () => answer.resolve(ok(info({ members: [info().members[0]] }))));
    await waitFor(() => expect(screen.queryByText("sam@example.com")).toBeNull());
    expect(service.callsTo("DELETE", "/members")[0].body).toEqual({ site: "s 1/x", lang: "en", email: "sam@example.com" });
    expect(toastTexts()).toEqual([{ text: en.memberRemoved, tone: "ok" }]);
    expect(closed.count).toBe(0);
  });

  it("leaving the site closes the dialog and reloads the account", async () => {
    const members = [{ email: me, role: "editor" as const, addedBy: "jordan@example.com" }];
    const { service, ctx, closed } = await open({
      "GET /members": () => ok(info({ canManage: false, owner: { name: "Jordan Lee", email: "jordan@example.com" }, members })),
      "DELETE /members": () => ok({ left: true }),
    });
    await screen.findByText(me);
    fireEvent.click(screen.getByRole("button", { name: en.leaveSite }));
    await waitFor(() => expect(closed.count).toBe(1));
    expect(service.callsTo("DELETE", "/members")[0].body).toEqual({ site: "s 1/x", lang: "en", email: me });
    expect(toastTexts()).toEqual([{ text: en.leftSite, tone: "ok" }]);
    expect(ctx.reload).toHaveBeenCalledTimes(1);
  });

  it("is opened from a connected site's card and closed by Escape", async () => {
    installService({ "GET /site": () => ok(detail()), "GET /members": () => ok(info()) });
    renderInShell(<SitesPage />, fakeContext({ sites: [summary({ id: "s1", name: "Shop" })] }));
    fireEvent.click(within(card("Shop")).getByRole("button", { name: en.members }));
    await screen.findByText("alex@example.com");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
