// Processes from /proc: a process and its descendants, and their memory.
import { readdirSync, readFileSync } from "node:fs";

/** pid -> parent pid for every process we can see. */
export function parents() {
  const map = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      // The command name is in parentheses and may hold spaces; fields follow the last ')'.
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      map.set(Number(name), Number(rest[1]));
    } catch {
      /* gone meanwhile */
    }
  }
  return map;
}

/** The process and all its descendants. */
export function tree(root) {
  const ppid = parents();
  const out = [root];
  for (let i = 0; i < out.length; i++)
    for (const [pid, parent] of ppid) if (parent === out[i]) out.push(pid);
  return out;
}

function rollupKb(pid, fields) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    let kb = 0;
    for (const field of fields) kb += Number(text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    return kb;
  } catch {
    return 0;
  }
}

export const pssKb = (pid) => rollupKb(pid, ["Pss"]);

/**
 * The process's anonymous memory (its heaps), which other processes mapping
 * the same libraries do not change, as they change its PSS and its private
 * share of the libraries' pages.
 */
export const anonymousKb = (pid) => rollupKb(pid, ["Anonymous"]);

export function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}
