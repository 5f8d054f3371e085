// The installable packages that scripts/package makes (in build/packages/, or
// the folder $PELMORA_PACKAGES names): their fields, files, desktop entry,
// icons and metainfo, and the program unpacked from the .deb starting up to
// its splash (run under tools/with-desktop; the release build talks to the
// real service, so it goes no further).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { gunzipSync } from "node:zlib";
import { startUnattended, watchSplashCard } from "../e2e/helpers/desktop.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const folder = process.env.PELMORA_PACKAGES || join(repo, "build", "packages");
const id = "pro.velbrook.pelmora";
const contact = "Velbrook <support@pelmora.com>";
const files = [
  "/usr/bin/pelmora",
  `/usr/share/applications/${id}.desktop`,
  "/usr/share/doc/pelmora/changelog.gz",
  "/usr/share/doc/pelmora/copyright",
  `/usr/share/icons/hicolor/128x128/apps/${id}.png`,
  `/usr/share/icons/hicolor/256x256/apps/${id}.png`,
  `/usr/share/icons/hicolor/32x32/apps/${id}.png`,
  "/usr/share/man/man1/pelmora.1.gz",
  `/usr/share/metainfo/${id}.metainfo.xml`,
];

const exec = promisify(execFile);
const run = async (cmd, args) => (await exec(cmd, args, { maxBuffer: 16 << 20 })).stdout;
const installed = (cmd) => spawnSync("sh", ["-c", `command -v ${cmd}`]).status === 0;

function only(suffix) {
  const found = existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(suffix)) : [];
  assert.equal(found.length, 1, `one ${suffix} package in ${folder} (scripts/package makes them): ${found}`);
  return join(folder, found[0]);
}

let unpacked = null;
/** The .deb unpacked once into a throwaway root. */
async function unpackedRoot() {
  if (!unpacked) {
    unpacked = mkdtempSync(join(tmpdir(), "pelmora-deb-"));
    await run("dpkg-deb", ["-x", only(".deb"), unpacked]);
  }
  return unpacked;
}

const debField = async (name) => (await run("dpkg-deb", ["-f", only(".deb"), name])).trim();

/** The key=value lines of a desktop entry's main group. */
function desktopEntry(text) {
  const entry = {};
  let inMain = false;
  for (const line of text.split("\n")) {
    if (line.startsWith("[")) inMain = line === "[Desktop Entry]";
    else if (inMain && line.includes("=")) entry[line.slice(0, line.indexOf("="))] = line.slice(line.indexOf("=") + 1);
  }
  return entry;
}

test("the .deb's control fields: name, version, maintainer and what it needs", async () => {
  assert.equal(await debField("Package"), "pelmora");
  assert.equal(await debField("Version"), "1.0.1");
  assert.equal(await debField("Maintainer"), contact);
  assert.equal(await debField("Architecture"), (await run("dpkg", ["--print-architecture"])).trim());
  const depends = (await debField("Depends")).split(/,\s*/).map((d) => d.split(" ")[0]);
  // Found by shlibdeps from what the program links, plus the flag font it only loads.
  for (const p of ["libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libcurl4", "libsodium23", "fonts-noto-color-emoji"])
    assert.ok(depends.includes(p), `Depends names ${p}: ${depends}`);
  assert.equal(await debField("Recommends"), "gnome-keyring");
  assert.equal((await debField("Description")).split("\n")[0], "Dynamic QR codes for your Webflow sites");
});

test("the .deb holds the program, its desktop entry, icons, metainfo, manual page, copyright and changelog, and nothing else", async () => {
  const listed = (await run("dpkg-deb", ["-c", only(".deb")])).split("\n").filter((l) => l && !l.startsWith("d"));
  const paths = listed.map((l) => l.split(/\s+/).pop().replace(/^\./, "")).sort();
  assert.deepEqual(paths, [...files].sort());
  const program = listed.find((l) => l.endsWith("/usr/bin/pelmora"));
  assert.match(program, /^-rwxr-xr-x root\/root /);
});

test("the desktop entry passes desktop-file-validate and names the packaged program and its icon", async () => {
  const path = join(await unpackedRoot(), `usr/share/applications/${id}.desktop`);
  const checked = spawnSync("desktop-file-validate", [path], { encoding: "utf8" });
  assert.equal(checked.error, undefined, "desktop-file-validate is installed (scripts/setup)");
  assert.equal(checked.status, 0, checked.stdout + checked.stderr);
  assert.equal(checked.stdout + checked.stderr, "", "no warnings or hints");
  const entry = desktopEntry(readFileSync(path, "utf8"));
  assert.equal(entry.Type, "Application");
  assert.equal(entry.Name, "Pelmora");
  assert.equal(entry.Comment, (await debField("Description")).split("\n")[0]);
  assert.equal(entry.Exec, "pelmora");
  assert.equal(entry.Icon, id);
  assert.ok(entry.Categories.split(";").some((c) => c === "Office" || c === "Graphics"), entry.Categories);
  assert.equal(entry.StartupWMClass, "Pelmora");
});

test("the icons are PNG images of their theme size", async () => {
  const root = await unpackedRoot();
  for (const size of [32, 128, 256]) {
    const png = readFileSync(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${id}.png`));
    assert.equal(png.subarray(1, 4).toString(), "PNG", `${size}: a PNG image`);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size}x${size} image`);
  }
  // The double-resolution 128 x 128 image is the 256 x 256 one.
  assert.deepEqual(readFileSync(join(root, `usr/share/icons/hicolor/256x256/apps/${id}.png`)), readFileSync(join(repo, "icons/128x128@2x.png")));
});

test("the metainfo passes appstreamcli and names the desktop entry", { skip: !installed("appstreamcli") && "appstreamcli is not installed" }, async () => {
  const path = join(await unpackedRoot(), `usr/share/metainfo/${id}.metainfo.xml`);
  const checked = spawnSync("appstreamcli", ["validate", "--no-net", path], { encoding: "utf8" });
  assert.equal(checked.status, 0, checked.stdout + checked.stderr);
  const xml = readFileSync(path, "utf8");
  assert.match(xml, new RegExp(`<id>${id.replace(/\./g, "\\.")}</id>`));
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${id.replace(/\./g, "\\.")}\\.desktop</launchable>`));
});

test("the .rpm's version, release 1, packager, licence, files and what it needs", { skip: !installed("rpm") && "rpm is not installed: the .rpm is not checked" }, async () => {
  const rpm = only(".rpm");
  const info = Object.fromEntries(
    (await run("rpm", ["-qip", rpm])).split("\n").filter((l) => /^\S[^:]*:/.test(l)).map((l) => [l.slice(0, l.indexOf(":")).trim(), l.slice(l.indexOf(":") + 1).trim()]),
  );
  assert.equal(info.Name, "pelmora");
  assert.equal(info.Version, "1.0.1");
  assert.equal(info.Release, "1");
  assert.equal(info.Vendor, "Velbrook");
  assert.equal(info.Packager, contact);
  // No licence has been named; the copyright file says so in the same words.
  assert.equal(info.License, "NONE");
  assert.equal(info.Summary, "Dynamic QR codes for your Webflow sites");
  // The build-id links rpmbuild adds are the system's debugging aid, not the package's content.
  const listed = (await run("rpm", ["-qlp", rpm])).split("\n").filter((l) => l && !l.startsWith("/usr/lib/.build-id"));
  // The package's own documentation folder is its to own.
  assert.deepEqual(listed.sort(), [...files, "/usr/share/doc/pelmora"].sort());
  const requires = (await run("rpm", ["-qRp", rpm])).split("\n");
  for (const lib of ["libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)", "libsecret-1.so.0()(64bit)", "libcurl.so.4()(64bit)"])
    assert.ok(requires.includes(lib), `requires ${lib}`);
  assert.ok(requires.some((r) => r.includes("google-noto-color-emoji-fonts")), "requires the colour emoji font");
  assert.deepEqual((await run("rpm", ["-qp", "--recommends", rpm])).trim().split("\n"), ["gnome-keyring"]);
});

/** A checker's report and the tags it named ("E: tag", "W: tag"). */
function check(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: "utf8", maxBuffer: 16 << 20 });
  assert.equal(r.error, undefined, `${cmd} is installed (scripts/setup)`);
  const report = (r.stdout + r.stderr).trim();
  // lintian writes "E: package: tag", rpmlint "package: E: tag".
  const lines = [...report.matchAll(/^(?:([EWI]): \S+|\S+: ([EWI])): (\S+)/gm)];
  return { report, tags: lines.map((m) => `${m[1] ?? m[2]}: ${m[3]}`) };
}

test("lintian finds no error in the .deb, and none of the warnings that had an honest fix", () => {
  const { report, tags } = check("lintian", ["--no-cfg", "--fail-on", "none", only(".deb")]);
  assert.deepEqual(tags.filter((t) => t.startsWith("E:")), [], report);
  for (const w of ["extended-description-line-too-long", "no-manual-page", "malformed-contact", "no-copyright-file", "no-changelog"])
    assert.ok(!tags.includes(`W: ${w}`) && !tags.includes(`E: ${w}`), `${w}:\n${report}`);
});

test("rpmlint finds no error in the .rpm but the missing signature of a local build, and none of the warnings that had an honest fix", { skip: !installed("rpm") && "rpm is not installed: the .rpm is not checked" }, () => {
  const { report, tags } = check("rpmlint", [only(".rpm")]);
  assert.ok(tags.length > 0 && /\b\d+ errors, \d+ warnings\b/.test(report), `rpmlint's report is read:\n${report}`);
  assert.deepEqual(tags.filter((t) => t.startsWith("E:") && t !== "E: no-signature"), [], report);
  // Its "no-manual-page-for-binary" looks for a page named after the section,
  // not the program, so it stays whatever the package holds; the page is
  // checked in the file list above.
  for (const w of ["no-packager-tag", "description-line-too-long", "no-documentation"])
    assert.ok(!tags.includes(`W: ${w}`) && !tags.includes(`E: ${w}`), `${w}:\n${report}`);
});

test("the packaged program is hardened: PIE, stack protector, fortified functions, read-only relocations, immediate binding, stack-clash and control-flow protection", async () => {
  const program = join(await unpackedRoot(), "usr/bin/pelmora");
  const { report } = check("hardening-check", [program]);
  const found = Object.fromEntries(
    report.split("\n").filter((l) => /^\s+\S.*:\s/.test(l)).map((l) => [l.slice(0, l.lastIndexOf(":")).trim(), l.slice(l.lastIndexOf(":") + 1).trim()]),
  );
  for (const w of ["Position Independent Executable", "Stack protected", "Fortify Source functions", "Read-only relocations", "Immediate binding"])
    assert.match(found[w] ?? "(not reported)", /^yes\b/, `${w}:\n${report}`);
  // hardening-check knows the probe loops of frames over four pages and of
  // variable size only; the program has neither, so it also takes the probe
  // of a frame over one page, a page's drop followed by a touch of the new top.
  const code = await run("objdump", ["-d", "-M", "intel", "--no-show-raw-insn", program]);
  assert.ok(
    /^yes\b/.test(found["Stack clash protection"] ?? "") || /sub\s+rsp,0x1000\n\s+[0-9a-f]+:\s+or\s+QWORD PTR \[rsp\],0x0/.test(code),
    `stack-clash probes:\n${report}`,
  );
  // Debian's start files carry no control-flow note, so none is in any linked
  // program; the program's own functions start with their landing mark.
  if (process.arch === "x64") assert.ok((code.match(/\bendbr64\b/g) ?? []).length > 1000, "functions start with endbr64");
});

test("the copyright file is machine-readable, names the holder and says that no licence is named; the changelog is 1.0.1's", async () => {
  const root = await unpackedRoot();
  const copyright = readFileSync(join(root, "usr/share/doc/pelmora/copyright"), "utf8");
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/);
  assert.match(copyright, /\nFiles: \*\nCopyright: \d{4} Velbrook\nLicense: NONE\n .*named no licence/);
  const changelog = gunzipSync(readFileSync(join(root, "usr/share/doc/pelmora/changelog.gz"))).toString();
  assert.match(changelog, /^pelmora \(1\.0\.1\) /);
  assert.match(changelog, new RegExp(` -- ${contact}  \\w{3}, \\d{2} \\w{3} \\d{4} `));
  const man = gunzipSync(readFileSync(join(root, "usr/share/man/man1/pelmora.1.gz"))).toString();
  for (const part of [/^\.SH OPTIONS\n[^]*?takes no options/m, /^\.SH FILES$/m, /\.cookies/, /^\.SH UPDATES$/m]) assert.match(man, part);
  const rendered = spawnSync("man", ["--warnings", "-l", "-"], { input: man, encoding: "utf8", env: { ...process.env, MANWIDTH: "80" } });
  assert.equal(rendered.stderr, "", "the manual page renders without warnings");
});

test("the program unpacked from the .deb starts and shows its splash", async (t) => {
  assert.ok(process.env.DISPLAY, "a desktop to start on (tools/with-desktop)");
  const probe = process.env.PELMORA_SCREEN_PROBE || join(repo, "build", "test", "screen_probe");
  assert.ok(existsSync(probe), `screen reader of the test build: ${probe}`);
  const program = join(await unpackedRoot(), "usr/bin/pelmora");
  const home = mkdtempSync(join(tmpdir(), "pelmora-deb-run-"));
  const child = startUnattended(t, program, home);
  const { mapped, best, seenAt } = await watchSplashCard(child, probe);
  const said = () => readFileSync(join(home, "program-stderr.log"), "utf8").trim();
  assert.ok(mapped, `the splash window was mapped (program exit code ${child.exitCode}; it said: ${said() || "nothing"})`);
  assert.ok(seenAt !== null, `the splash card showed (best share of card pixels ${best.toFixed(3)})`);
});
