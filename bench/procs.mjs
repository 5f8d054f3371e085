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

export function pssKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}
