// What each rule costs in the codes page's whole repaint, against the bare
// window, in one program run: style sheets laid over the program's in turn,
// each measured as often as asked and all of them more than once, so that a
// machine whose speed drifts weighs on each alike (BENCH_CSS in run.mjs takes
// one sheet per program run). The page waits 2 s after its cards are drawn,
// so that their pictures have arrived.
//
//   bench/in-program bench/scale/weigh.mjs
//   WEIGH_SHEETS   a JSON object: name → style sheet ("" for the page as it is)
//   WEIGH_SCRIPT   page source run once after a first pass (what it returns is printed); then every sheet is weighed again
//   WEIGH_SAMPLES  repaints per sheet and pass (16), WEIGH_ROUNDS passes (2), WEIGH_CODES codes (100)
//   WEIGH_SHOT     a path prefix: screenshots in light and dark, and nothing weighed
import { inPage } from "../page.mjs";
import { ensureStandin, standin } from "../../tests/e2e/helpers/standin.mjs";
import { makeHome, signInAt, start } from "../../tests/e2e/helpers/session.mjs";
import { saveScreen } from "../../tests/e2e/helpers/desktop.mjs";
import { sleep, waitFor } from "../../tests/e2e/harness.mjs";
import { envInt, median } from "../commands/lib.mjs";
import { pageHelpers, repaintPairs } from "./paint.mjs";

const programArg = process.argv.indexOf("--program");
if (programArg > 0) process.env.PELMORA_BINARY = process.argv[programArg + 1];
const sheets = Object.entries(JSON.parse(process.env.WEIGH_SHEETS || '{"as it is": ""}'));
const samples = envInt("WEIGH_SAMPLES", 16);
const rounds = envInt("WEIGH_ROUNDS", 2);

async function weighAll(app) {
  for (let round = 0; round < rounds; round++) {
    for (const [name, css] of sheets) {
      const r = await repaintPairs(app, samples, css);
      const page = median(r.page);
      const bare = median(r.plain);
      console.log(`${name.padEnd(16)} page ${page.toFixed(1).padStart(6)} ms   bare ${bare.toFixed(1).padStart(5)} ms   ${(page / bare).toFixed(2)} ×`);
    }
  }
}

const stand = await ensureStandin();
const app = await start(makeHome("weigh"));
try {
  await signInAt(app, "#profile", { "pel-account-site": "site-studio" });
  await waitFor(() => app.exec(() => !!document.querySelector(".qd-shell")), { timeout: 30000, message: "dashboard" });
  await app.browser.setTimeout({ script: 600000 });
  await standin("POST", "/__test/seed-codes", { body: { site: "site-studio", count: envInt("WEIGH_CODES", 100) } });
  await app.exec(() => {
    location.hash = "#qrcodes";
  });
  await waitFor(() => app.exec(() => document.querySelectorAll(".qd-qr-grid .qd-qcard img").length > 5), {
    timeout: 30000,
    message: "cards",
  });
  await sleep(2000);
  if (process.env.WEIGH_SHOT) {
    await saveScreen(process.env.WEIGH_SHOT + "-light.png");
    await app.exec(() => {
      document.documentElement.dataset.theme = "dark";
    });
    await sleep(1000);
    await saveScreen(process.env.WEIGH_SHOT + "-dark.png");
  } else {
    console.log(`the codes page's whole repaint against the bare window's, medians of ${samples}:`);
    await weighAll(app);
    if (process.env.WEIGH_SCRIPT) {
      const said = await inPage(app, process.env.WEIGH_SCRIPT, pageHelpers);
      if (said !== undefined && said !== null) console.log("the script answered:", JSON.stringify(said, null, 1));
      console.log("after the script:");
      await weighAll(app);
    }
  }
} finally {
  await app.end();
  await stand.close();
}
