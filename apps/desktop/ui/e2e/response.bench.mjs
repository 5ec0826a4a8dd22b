// How long a 10 MB JSON answer takes from the moment "send_request" answers the page to its body
// shown in the response's JSON view, and how long the window stops answering meanwhile. Not a
// test: prints each run and the median, and says whether the median is within the 1 s target.
//
//   npm run bench:response [-- --runs 5 --mb 10]
//
// The request goes to a loopback server in this process. The answer's moment is the performance
// mark the request editor sets as soon as "send_request" has answered, before it hands the
// record on; the body counts as shown once a frame with the JSON view's first rows has been drawn
// (the frame after the one in which they appeared). The window's responsiveness is the longest
// gap between the ticks of a 5 ms timer from the answer to that frame: input waits at most that
// long. The time from the click on Send to the answer (the send, the native record and its way
// through the bridge) is printed too, for context.
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { driverBinary, environmentFor, freshHome, invokeJson, launch, quit, requestItem, requireFile, startDisplay, startDriver, untilWorkbench, paths } from "./harness.mjs";

const { binary, artifacts } = paths;
const targetMs = 1_000;

const { values } = parseArgs({ options: { runs: { type: "string", default: "5" }, mb: { type: "string", default: "10" } } });
const runs = Number.parseInt(values.runs, 10);
const megabytes = Number.parseFloat(values.mb);
if (!(runs >= 1 && runs <= 50)) throw new Error(`--runs wants 1 to 50, not ${values.runs}`);
if (!(megabytes > 0 && megabytes <= 100)) throw new Error(`--mb wants a size up to 100, not ${values.mb}`);

/** A JSON array of records, just over the given size, as an API listing would answer. */
function bigJson(bytes) {
  const records = [];
  let size = 2;
  for (let i = 0; size < bytes; i++) {
    const record = JSON.stringify({
      id: i,
      name: `Customer ${i}`,
      email: `customer${i}@example.test`,
      active: i % 3 !== 0,
      balance: Math.round(i * 13.37) / 100,
      tags: ["retail", i % 2 ? "north" : "south"],
      address: { street: `${i} Main Street`, city: "Springfield", zip: String(10000 + (i % 89999)) },
    });
    records.push(record);
    size += record.length + 1;
  }
  return `[${records.join(",")}]`;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Runs in the page: sends through the Send button and measures as described above; the outcome
// lands in window.__benchOutcome.
function measureInPage() {
  window.__benchOutcome = null;
  const done = (outcome) => (window.__benchOutcome = outcome);
  const marks = {};
  const answered = () => performance.getEntriesByName("qrv:send-answered").at(-1)?.startTime;
  const before = answered();
  // Every tick's time; a gap between two ticks is time the page's thread was busy.
  const ticks = [];
  const ticker = setInterval(() => ticks.push(performance.now()), 5);
  // The longest time between two ticks within [from, to]; a gap that began earlier counts from `from`.
  const longestGap = (from, to) => {
    let longest = 0;
    for (let i = 1; i < ticks.length; i++) longest = Math.max(longest, Math.min(ticks[i], to) - Math.max(ticks[i - 1], from));
    return longest;
  };
  const finish = (error) => {
    clearInterval(ticker);
    ticks.push(performance.now());
    if (error) return done({ error });
    done({ ...marks, stall: longestGap(marks.answer, marks.complete), beforeAnswer: longestGap(marks.click, marks.answer) });
  };
  // JSON rows in the JSON view: the first screen (read from the body's start while the whole is
  // prepared), or, with `complete`, the prepared whole.
  const shown = (complete) => {
    const view = document.querySelector(".response-body-views [data-checked]");
    const body = document.querySelector('pre.code-view[aria-label="Response body"]');
    if (view?.textContent !== "JSON" || !body?.querySelector('.code-line [data-token="key"]')) return false;
    return !complete || !body.hasAttribute("data-partial");
  };
  const watch = () => {
    const at = answered();
    if (marks.answer === undefined && at !== undefined && at !== before) marks.answer = at;
    if (marks.answer !== undefined && marks.appeared === undefined && shown(false)) {
      marks.appeared = performance.now();
      // Drawn by the next frame.
      requestAnimationFrame(() => (marks.shown = performance.now()));
    }
    if (marks.appeared !== undefined && shown(true)) {
      requestAnimationFrame(() => {
        marks.complete = performance.now();
        marks.shown ??= marks.complete;
        finish();
      });
      return;
    }
    if (performance.now() - marks.click > 60_000) {
      const answered = marks.answer === undefined ? "no answer" : `answered after ${Math.round(marks.answer - marks.click)} ms`;
      const pane = document.querySelector(".response-viewer")?.textContent.slice(0, 200);
      return finish(`the body was not shown within 60 s (${answered}; the response pane shows: ${pane})`);
    }
    requestAnimationFrame(watch);
  };
  marks.click = performance.now();
  document.querySelector("button.send-button").click();
  requestAnimationFrame(watch);
}

requireFile(binary, "run make first");
requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");

const payload = bigJson(Math.round(megabytes * 1024 * 1024));
const server = createServer((request, response) => {
  response.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(payload) });
  response.end(payload);
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const base = `http://127.0.0.1:${server.address().port}`;

const display = await startDisplay();
const home = freshHome();
const driver = await startDriver(environmentFor(display.display, home.path));
const cleanUp = () => {
  server.close();
  driver.stop();
  display.stop();
  home.remove();
};
process.on("exit", cleanUp);

let browser;
const results = [];
try {
  browser = await launch(driver.port, binary);
  await browser.setTimeout({ script: 90_000, pageLoad: 15_000 });
  await untilWorkbench(browser);
  const project = await invokeJson(browser, "create_project", { name: "Bench" });
  const request = requestItem("0190c2b4-7e5f-7a3b-8c9d-0000000000b1", "Customers", `${base}/customers`);
  await invokeJson(browser, "save_project", { project: { ...project, items: [request] } });
  await browser.refresh();
  await untilWorkbench(browser);
  const row = browser.$('[role="treeitem"][aria-label="GET Customers"]');
  await row.waitForExist({ timeout: 10_000 });
  await row.click();
  await browser.$("button.send-button").waitForExist({ timeout: 5_000 });
  console.log(`body: ${(payload.length / 1048576).toFixed(1)} MB of JSON`);

  for (let run = 1; run <= runs; run++) {
    await browser.execute(measureInPage);
    let outcome = null;
    while (!outcome) {
      await new Promise((r) => setTimeout(r, 200));
      outcome = await browser.execute(() => window.__benchOutcome);
    }
    if (outcome.error) throw new Error(outcome.error);
    const toShown = outcome.shown - outcome.answer;
    const toComplete = outcome.complete - outcome.answer;
    results.push({ toShown, toComplete, stall: outcome.stall });
    console.log(
      `run ${run}: answer → shown ${Math.round(toShown)} ms, → whole body ready ${Math.round(toComplete)} ms ` +
        `(longest stall ${Math.round(outcome.stall)} ms); click → answer ${Math.round(outcome.answer - outcome.click)} ms ` +
        `(longest stall ${Math.round(outcome.beforeAnswer)} ms)`,
    );
    await browser.$("button.send-button:not([disabled])").waitForExist({ timeout: 10_000 });
  }
  // The whole body can be scrolled through: at the end stands the array's closing bracket.
  const end = await browser.executeAsync((done) => {
    const view = document.querySelector('pre.code-view[aria-label="Response body"]');
    view.scrollTop = view.scrollHeight;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => done([...view.querySelectorAll(".code-line")].at(-1)?.textContent)),
    );
  });
  if (end !== "]") throw new Error(`the last row of the body reads ${JSON.stringify(end)}, not "]"`);
  mkdirSync(artifacts, { recursive: true });
  await browser.saveScreenshot(join(artifacts, "response-large.png"));
} finally {
  if (browser) await quit(browser);
  cleanUp();
}

const shownMedian = median(results.map((r) => r.toShown));
const completeMedian = median(results.map((r) => r.toComplete));
const stallMedian = median(results.map((r) => r.stall));
const verdict = shownMedian <= targetMs ? "within" : "OVER";
console.log(
  `median of ${runs}: answer → shown ${Math.round(shownMedian)} ms (${verdict} the ${targetMs} ms target), ` +
    `→ whole body ready ${Math.round(completeMedian)} ms, longest stall ${Math.round(stallMedian)} ms`,
);
process.exitCode = shownMedian <= targetMs ? 0 : 1;
