// How long the application takes from the start of its process to a rendered workbench, on a
// first start with empty directories. Not a test: prints each run and the median, and says
// whether the median is within the 2 s the window must show the workbench in.
//
//   npm run bench:startup [-- --runs 7]
//
// The process start is the kernel's record of it (/proc/<pid>/stat), so the WebDriver session's
// own set-up before the launch is not counted. The end is the first moment a poll of the page
// sees the status bar with the version "app_info" answered; the poll runs every 10 ms, so the
// figure errs by at most that much on the slow side.
import { readdirSync, readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { driverBinary, environmentFor, freshHome, launch, requireFile, startDisplay, startDriver, withDeadline, paths } from "./harness.mjs";

const { binary } = paths;
const targetMs = 2_000;

const { values } = parseArgs({ options: { runs: { type: "string", default: "5" } } });
const runs = Number.parseInt(values.runs, 10);
if (!(runs >= 1 && runs <= 50)) throw new Error(`--runs wants 1 to 50, not ${values.runs}`);

const clockTicks = 100; // USER_HZ on Linux

// The application's process: the one started with our fresh data directory.
function findProcess(dataHome) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0];
      if (command !== binary) continue;
      if (!readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      return entry;
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

// Both ends on the kernel's clock since boot, in milliseconds (10 ms steps): the wall clock
// against /proc/stat's "btime" would be off by up to a second, as btime is whole seconds.
function sinceBoot() {
  return Number.parseFloat(readFileSync("/proc/uptime", "utf8")) * 1000;
}

// When the process started; the command name may hold spaces or parentheses, so the fields are
// counted from the last ")".
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[19]) / clockTicks) * 1000;
}

async function oneRun(display) {
  const home = freshHome();
  const env = environmentFor(display, home.path);
  const driver = await startDriver(env);
  let browser;
  try {
    browser = await launch(driver.port, binary);
    const pid = findProcess(env.XDG_DATA_HOME);
    if (pid === null) throw new Error("the application's process was not found");
    const started = startedAt(pid);
    const rendered = await withDeadline(
      (async () => {
        for (;;) {
          const shown = await browser.execute(() =>
            /^Quorvane \S+ · /.test(document.querySelector(".shell-status")?.textContent ?? ""),
          );
          if (shown) return sinceBoot();
          await new Promise((r) => setTimeout(r, 10));
        }
      })(),
      15_000,
      "the workbench",
    );
    return rendered - started;
  } finally {
    if (browser) await browser.deleteSession().catch(() => undefined);
    driver.stop();
    home.remove();
  }
}

requireFile(binary, "run make first");
requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
const display = await startDisplay();
process.on("exit", () => display.stop());
const times = [];
try {
  for (let run = 1; run <= runs; run++) {
    const ms = await oneRun(display.display);
    times.push(ms);
    console.log(`run ${run}: ${Math.round(ms)} ms`);
  }
} finally {
  display.stop();
}
const sorted = [...times].sort((a, b) => a - b);
const middle = Math.floor(sorted.length / 2);
const median = sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
const verdict = median <= targetMs ? "within" : "OVER";
console.log(`median of ${runs}: ${Math.round(median)} ms (${verdict} the ${targetMs} ms target)`);
process.exitCode = median <= targetMs ? 0 : 1;
