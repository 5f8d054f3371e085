import { afterEach, describe, expect, it } from "vitest";
import { dragPrepare, hostFetch, saveDialog, startDrag, updaterCheck, updaterDownloadAndInstall, writeFile } from "./bridge";
import { b64, installFakeHost, removeFakeHost } from "./testing/fakeHost";

afterEach(removeFakeHost);

// A host whose HTTP service answers one request with the given head and body chunks.
function httpHost(head: { status: number; statusText?: string; headers?: [string, string][] }, chunks: string[] | (() => never)) {
  let read = 0;
  return installFakeHost({
    "plugin:http|fetch": () => 7,
    "plugin:http|fetch_send": ({ rid }) => {
      expect(rid).toBe(7);
      return { status: head.status, statusText: head.statusText ?? "", url: "https://svc.test/x", headers: head.headers ?? [], rid: 8 };
    },
    "plugin:http|fetch_read_body": ({ rid }) => {
      expect(rid).toBe(8);
      if (typeof chunks === "function") chunks();
      const list = chunks as string[];
      const chunk = list[read] ?? "";
      read++;
      return { chunk, done: read >= list.length };
    },
    "plugin:http|fetch_cancel_body": () => null,
    "plugin:http|fetch_cancel": () => null,
  });
}

describe("hostFetch", () => {
  it("answers a Response with the host's status, status text and headers", async () => {
    httpHost({ status: 201, statusText: "Created", headers: [["Content-Type", "application/json"], ["X-Many", "a"], ["X-Many", "b"]] }, [b64("{}")]);
    const res = await hostFetch("https://svc.test/x");
    expect(res.status).toBe(201);
    expect(res.ok).toBe(true);
    expect(res.statusText).toBe("Created");
    expect(res.headers.get("content-type")).toBe("application/json");
    expect(res.headers.get("x-many")).toBe("a, b");
    expect(res.url).toBe("https://svc.test/x");
  });

  it("assembles a chunked body, including empty chunks and a character split across chunks", async () => {
    const bytes = new TextEncoder().encode('{"name":"Café ☕","n":[1,2,3]}');
    const at = bytes.indexOf(0xc3) + 1; // inside the two bytes of "é"
    const part = (a: number, b: number) => btoa(String.fromCharCode(...bytes.subarray(a, b)));
    httpHost({ status: 200 }, [part(0, at), "", part(at, 20), part(20, bytes.length)]);
    const res = await hostFetch("https://svc.test/x");
    expect(await res.json()).toEqual({ name: "Café ☕", n: [1, 2, 3] });
  });

  it("reads a binary body as a blob byte for byte", async () => {
    const raw = new Uint8Array(300).map((_, i) => (i * 7) & 255);
    httpHost({ status: 200 }, [btoa(String.fromCharCode(...raw))]);
    const res = await hostFetch("https://svc.test/x");
    expect(new Uint8Array(await (await res.blob()).arrayBuffer())).toEqual(raw);
  });

  it("keeps an error answer as a response, not a rejection", async () => {
    httpHost({ status: 404, statusText: "Not Found" }, [b64('{"error":"not_found"}')]);
    const res = await hostFetch("https://svc.test/x");
    expect(res.ok).toBe(false);
    expect(res.status).toBe(404);
    expect(await res.json()).toEqual({ error: "not_found" });
  });

  it("gives a 204 answer no body", async () => {
    const host = httpHost({ status: 204 }, []);
    const res = await hostFetch("https://svc.test/x", { method: "DELETE" });
    expect(res.status).toBe(204);
    expect(await res.text()).toBe("");
    expect(host.names()).toContain("plugin:http|fetch_cancel_body");
  });

  it("sends method, headers and body text as the host expects", async () => {
    const host = httpHost({ status: 200 }, [""]);
    await hostFetch("https://svc.test/api", {
      method: "post",
      headers: { Authorization: "Bearer t", "Content-Type": "application/json" },
      body: '{"a":1}',
    });
    const args = host.calls.find((c) => c.cmd === "plugin:http|fetch")!.args;
    expect(args.method).toBe("POST");
    expect(args.url).toBe("https://svc.test/api");
    expect(args.body).toBe('{"a":1}');
    expect(args).not.toHaveProperty("firstByteMs");
    const lower = (args.headers as [string, string][]).map(([n, v]) => [n.toLowerCase(), v]);
    expect(lower).toEqual(expect.arrayContaining([["authorization", "Bearer t"], ["content-type", "application/json"]]));
  });

  it("passes on how long the service may take to begin its answer", async () => {
    const host = httpHost({ status: 200 }, [""]);
    await hostFetch("https://svc.test/file", { firstByteMs: 120000 });
    expect(host.calls.find((c) => c.cmd === "plugin:http|fetch")!.args.firstByteMs).toBe(120000);
  });

  // The page's half only: it asks the host to start the request with the
  // fetch call. That the request then reaches the service before fetch_send is
  // tested where both halves run, in the real program (tests/e2e/requests),
  // and the host's half in the HTTP service's own tests.
  it("asks the host to start the request at once, before it asks for the answer", async () => {
    const host = httpHost({ status: 200 }, [""]);
    await hostFetch("https://svc.test/api", { method: "POST", body: "{}" });
    const names = host.names();
    expect(names.indexOf("plugin:http|fetch")).toBeLessThan(names.indexOf("plugin:http|fetch_send"));
    expect(host.calls.find((c) => c.cmd === "plugin:http|fetch")!.args.start).toBe(true);
  });

  it("sends no body for a GET and a form body with its type", async () => {
    const host = httpHost({ status: 200 }, [""]);
    await hostFetch("https://svc.test/a");
    await hostFetch("https://svc.test/b", { method: "POST", body: new URLSearchParams([["client_id", "x y"], ["token", "t"]]) });
    const [get, post] = host.calls.filter((c) => c.cmd === "plugin:http|fetch").map((c) => c.args);
    expect(get.body).toBeNull();
    expect(get.method).toBe("GET");
    expect(post.body).toBe("client_id=x+y&token=t");
    expect(post.headers).toContainEqual(["content-type", "application/x-www-form-urlencoded;charset=UTF-8"]);
  });

  it("rejects with the host's error text when the request cannot be made", async () => {
    installFakeHost({
      "plugin:http|fetch": () => {
        throw "url not allowed on the configured scope: https://evil.test/";
      },
    });
    await expect(hostFetch("https://evil.test/")).rejects.toThrow("url not allowed on the configured scope: https://evil.test/");
    installFakeHost({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => {
        throw "error sending request";
      },
    });
    await expect(hostFetch("https://svc.test/")).rejects.toThrow("error sending request");
  });

  it("fails the body read with the host's text when the body breaks off", async () => {
    httpHost({ status: 200 }, () => {
      throw "connection reset";
    });
    const res = await hostFetch("https://svc.test/x");
    await expect(res.text()).rejects.toThrow("connection reset");
  });

  it("rejects without a host", async () => {
    await expect(hostFetch("https://svc.test/")).rejects.toThrow("host bridge unavailable");
  });

  it("honours an aborted signal before and during the request", async () => {
    const before = new AbortController();
    before.abort();
    await expect(hostFetch("https://svc.test/", { signal: before.signal })).rejects.toMatchObject({ name: "AbortError" });

    const during = new AbortController();
    const host = installFakeHost({
      "plugin:http|fetch": () => 3,
      "plugin:http|fetch_send": () => new Promise(() => undefined),
      "plugin:http|fetch_cancel": () => null,
    });
    const p = hostFetch("https://svc.test/", { signal: during.signal });
    await new Promise((r) => setTimeout(r, 0));
    during.abort();
    await expect(p).rejects.toMatchObject({ name: "AbortError" });
    expect(host.calls).toContainEqual({ cmd: "plugin:http|fetch_cancel", args: { rid: 3 } });
  });

  it("honours an abort that comes while the host is taking the request, and cancels it there", async () => {
    const between = new AbortController();
    const host = installFakeHost({
      "plugin:http|fetch": () => {
        between.abort();
        return 4;
      },
      "plugin:http|fetch_send": () => new Promise(() => undefined),
      "plugin:http|fetch_cancel": () => null,
    });
    await expect(hostFetch("https://svc.test/", { signal: between.signal })).rejects.toMatchObject({ name: "AbortError" });
    expect(host.names()).not.toContain("plugin:http|fetch_send");
    expect(host.calls).toContainEqual({ cmd: "plugin:http|fetch_cancel", args: { rid: 4 } });
  });
});

describe("host service calls", () => {
  it("sends drag files' PNG as byte values and answers the two paths", async () => {
    const host = installFakeHost({ drag_prepare: () => ["/tmp/pelmora-drag/a.svg", "/tmp/pelmora-drag/a.png"] });
    const files = await dragPrepare("menu", "<svg/>", new Uint8Array([0, 128, 255]));
    expect(files).toEqual(["/tmp/pelmora-drag/a.svg", "/tmp/pelmora-drag/a.png"]);
    expect(host.calls[0].args).toEqual({ slug: "menu", svg: "<svg/>", png: [0, 128, 255] });
  });

  it("writes files as base64 and reads a cancelled dialog as null", async () => {
    const host = installFakeHost({ "plugin:fs|write_file": () => null, "plugin:dialog|save": () => null });
    await writeFile("/tmp/x.bin", new Uint8Array([1, 2, 250]));
    expect(host.calls[0].args).toEqual({ path: "/tmp/x.bin", data: "AQL6" });
    expect(await saveDialog("code.png")).toBeNull();
    expect(host.calls[1].args).toEqual({ options: { defaultPath: "code.png" } });
  });

  it("starts a drag of the SVG file with the PNG as image, in copy mode", async () => {
    const host = installFakeHost({ "plugin:drag|start_drag": () => null });
    await startDrag("/d/a.svg", "/d/a.png");
    const args = host.calls[0].args;
    expect(args).toMatchObject({ item: ["/d/a.svg"], image: "/d/a.png", mode: "copy" });
    expect(typeof host.callback(args.onEvent)).toBe("function");
  });
});

describe("updater", () => {
  it("reads a check without an update as null", async () => {
    installFakeHost({ "plugin:updater|check": () => undefined });
    expect(await updaterCheck()).toBeNull();
  });

  it("passes the update's id and a callback that receives every progress event", async () => {
    const seen: unknown[] = [];
    const fake = installFakeHost({
      "plugin:updater|download_and_install": ({ rid, onEvent }) => {
        expect(rid).toBe(3);
        const cb = fake.callback(onEvent)!;
        cb({ event: "Started", data: { contentLength: 10 } });
        cb({ event: "Progress", data: { chunkLength: 10 } });
        cb({ event: "Finished" });
        return null;
      },
    });
    await updaterDownloadAndInstall(3, (e) => seen.push(e));
    expect(seen.map((e: any) => e.event)).toEqual(["Started", "Progress", "Finished"]);
  });

  it("rejects without a host instead of throwing", async () => {
    await expect(updaterDownloadAndInstall(1, () => {})).rejects.toThrow("host bridge unavailable");
  });
});
