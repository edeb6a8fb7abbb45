// CPU time and memory of running processes, from /proc: what a bench charges
// to the program's processes (the host, its web and network processes) and
// to the ledger service.
import { readFileSync, readdirSync } from 'node:fs'

const TICKS = 100 // USER_HZ on Linux

function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    const close = stat.lastIndexOf(')')
    const fields = stat.slice(close + 2).split(' ')
    return { name: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS }
  } catch {
    return null
  }
}

// The process and its descendants: [{ pid, name }].
export function processTree(pid) {
  const all = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const s = statOf(Number(name))
    if (s) all.push({ pid: Number(name), ...s })
  }
  const tree = all.filter((p) => p.pid === pid)
  for (let i = 0; i < tree.length; i++) tree.push(...all.filter((p) => p.ppid === tree[i].pid))
  return tree.map(({ pid: p, name }) => ({ pid: p, name }))
}

// CPU seconds (user + system) of a process so far; 0 once it is gone.
export const cpuSeconds = (pid) => statOf(pid)?.cpu ?? 0

// Resident memory of a process in MB (0 once it is gone).
export function rssMb(pid) {
  try {
    const m = /^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
    return m ? Number(m[1]) / 1024 : 0
  } catch {
    return 0
  }
}

// Samples the resident memory of some processes every `everyMs` until
// stop(), which answers the highest of each.
export function sampleMemory(pids, everyMs = 50) {
  const peaks = new Map(pids.map((p) => [p, rssMb(p)]))
  const timer = setInterval(() => {
    for (const p of pids) peaks.set(p, Math.max(peaks.get(p), rssMb(p)))
  }, everyMs)
  return {
    stop() {
      clearInterval(timer)
      for (const p of pids) peaks.set(p, Math.max(peaks.get(p), rssMb(p)))
      return peaks
    },
  }
}

// CPU seconds of each thread of a process, by thread name (summed over
// threads of one name).
export function threadSeconds(pid) {
  const out = {}
  let tids = []
  try {
    tids = readdirSync(`/proc/${pid}/task`)
  } catch {
    return out
  }
  for (const tid of tids) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const name = stat.slice(stat.indexOf('(') + 1, close)
      const fields = stat.slice(close + 2).split(' ')
      out[name] = (out[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICKS
    } catch { /* gone */ }
  }
  return out
}

// CPU seconds of a process's main thread so far (the web process's is the
// page's own thread); 0 once it is gone.
export function mainThreadSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    return (Number(fields[11]) + Number(fields[12])) / TICKS
  } catch {
    return 0
  }
}
