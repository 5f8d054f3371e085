// The stand-in web service for tests that need real HTTP: the one already
// listening (tools/run-with-standin), or one started here for the test.
import https from "node:https";
import { readFileSync, existsSync } from "node:fs";
import { startStandin } from "../../../tools/standin/server.mjs";

export const serviceOrigin = process.env.PELMORA_SERVICE_ORIGIN || "https://127.0.0.1:47615";
const caPath = process.env.PELMORA_STANDIN_CA || "/tmp/pelmora-standin/cert.pem";

function reachable() {
  if (!existsSync(caPath)) return Promise.resolve(false);
  return new Promise((resolve) => {
    const req = https.get(`${serviceOrigin}/signup`, { ca: readFileSync(caPath), timeout: 2000 }, (res) => {
      res.resume();
      resolve(true);
    });
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve(false));
  });
}

/** Resolves with {close()}: closes only a stand-in started here. */
export async function ensureStandin() {
  if (await reachable()) return { close: async () => {} };
  const port = Number(new URL(serviceOrigin).port);
  const running = await startStandin({ port });
  return { close: () => running.close() };
}
