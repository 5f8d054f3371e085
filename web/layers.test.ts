// Imports in web/ point only down: foundation/ is the bottom layer, the shell
// and the QR designer build on it, the page folders on those. The composition
// of the whole (main.tsx, dashboard.tsx) sits at the top. Tests may reach
// anywhere; the modules they test may not.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const web = import.meta.dirname;

const allowed: Record<string, readonly string[]> = {
  foundation: [],
  "app-shell": ["foundation"],
  "qr-design": ["foundation"],
  workspace: ["foundation", "app-shell", "qr-design"],
  insights: ["foundation", "app-shell", "qr-design"],
};

function modules(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return modules(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

/** Every relative module a file imports, re-exports or loads, as a path inside web/. */
function importsOf(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const specs = [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.[^"']*)["']/g)].map((m) => m[1]);
  return specs.map((s) => relative(web, resolve(dirname(file), s)));
}

describe("layers of web/", () => {
  it.each(Object.keys(allowed))("%s imports only the layers below it", (layer) => {
    const files = modules(join(web, layer));
    expect(files.length).toBeGreaterThan(0);
    const wrong: string[] = [];
    for (const file of files) {
      for (const target of importsOf(file)) {
        const top = target.split(/[\\/]/)[0];
        if (top !== layer && !allowed[layer].includes(top)) wrong.push(relative(web, file) + " -> " + target);
      }
    }
    expect(wrong).toEqual([]);
  });
});
