// Driving the real program's main page from a benchmark: long loops run in
// the page itself, and the memory of the program's web processes.
import { comm, anonymousKb, pssKb, tree } from "./procs.mjs";
import { waitFor } from "../tests/e2e/harness.mjs";

/**
 * Runs `body` (async function source, after the `prelude` source) in the page
 * and answers its result. The script only starts it; the result is polled
 * for, since a long asynchronous driver script does not survive the page's
 * own hash changes.
 */
export async function inPage(app, body, prelude = "") {
  await app.exec(
    `${prelude}
window.__benchResult = null;
(async () => { ${body} })().then((v) => { window.__benchResult = { v }; },
  (e) => { window.__benchResult = { error: String(e) + " " + String(e && e.stack) }; });`,
  );
  const r = await waitFor(
    async () => {
      try {
        return JSON.parse(await app.exec("return JSON.stringify(window.__benchResult)"));
      } catch (e) {
        if (process.env.BENCH_VERBOSE) console.error("poll:", e.message.slice(0, 500));
        throw e;
      }
    },
    { timeout: 600000, interval: 200, message: "page result" },
  );
  if (r.error) throw new Error("page: " + r.error);
  return r.v;
}

// the name is cut to 15 characters
const webProcesses = (app) => tree(app.driver.pid).filter((pid) => comm(pid).startsWith("WebKitWebProces"));

/** PSS in MB of the web processes under the driver (the program's views). */
export function webProcessMb(app) {
  return webProcesses(app).reduce((kb, pid) => kb + pssKb(pid), 0) / 1024;
}

/** Anonymous memory in MB of the same processes: their heaps, whatever else runs on the machine. */
export function webProcessAnonymousMb(app) {
  return webProcesses(app).reduce((kb, pid) => kb + anonymousKb(pid), 0) / 1024;
}
