// How long a scripted project run takes through "run_project" in the real window, next to the
// runner benchmark's time for the same project (core_bench, Scripted). Not a test: prints both
// and their ratio, and says whether the window's run is within 1.5 times the benchmark's.
//
//   npm run bench:run
//
// The project is the benchmark's: 100 requests in two folders against a loopback keep-alive
// server, each with a pre-request script that sets a variable and a test script with two
// assertions over the parsed JSON answer, run for 5 iterations. One untimed run first starts the
// script hosts, as the benchmark's does; the timed run is measured inside the page, from the
// call to the answer, every event delivered.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { driverBinary, environmentFor, freshHome, launch, requireFile, startDisplay, startDriver, paths } from "./harness.mjs";

const { build, binary } = paths;
const benchmark = join(build, "core", "core_bench");
const allowedRatio = 1.5;

const requestsPerFolder = 50;
const iterations = 5;
const totalRequests = 2 * requestsPerFolder * iterations;
const preRequestScript = 'qrv.variables.set("requestedAt", String(Date.now()));';
const testScript = `
const body = qrv.response.json();
qrv.test("lists the items", () => {
    qrv.expect(body.items).to.have.lengthOf(3);
});
qrv.test("names the second item", () => {
    qrv.expect(body.items[1].name).to.equal("second");
});
`;
const answerBody = JSON.stringify({
  items: [
    { id: 1, name: "first" },
    { id: 2, name: "second" },
    { id: 3, name: "third" },
  ],
  total: 3,
});

function id(n) {
  return `0190c2b4-7e5f-7a3b-8c9d-${n.toString(16).padStart(12, "0")}`;
}

function projectWith(base, project) {
  let next = 1;
  project.variables = [{ key: "base", value: base }];
  project.items = ["Users", "Orders"].map((folder) => ({
    type: "folder",
    id: id(next++),
    name: folder,
    items: Array.from({ length: requestsPerFolder }, (_, i) => ({
      type: "request",
      id: id(next++),
      name: `${folder} ${i}`,
      method: "GET",
      url: `{{base}}/${folder}/${i}`,
      headers: [{ key: "Accept", value: "application/json" }],
      scripts: { preRequest: preRequestScript, test: testScript },
    })),
  }));
  return project;
}

async function invoke(browser, name, args) {
  return browser.executeAsync(
    (name, args, done) => {
      window.__qrv.invoke(name, args).then(
        (value) => done({ resolved: value }),
        (reason) => done({ rejected: reason }),
      );
    },
    name,
    args,
  );
}

// One run of the project, timed in the page from the call to the answer.
async function timedRun(browser, projectId, runId) {
  return browser.executeAsync(
    (projectId, runId, done) => {
      let events = 0;
      window.__qrv
        .listen("run://event", (payload) => {
          if (payload.runId === runId) events += 1;
        })
        .then((unlisten) => {
          const started = performance.now();
          window.__qrv.invoke("run_project", { runId, projectId, options: { iterations: 5 } }).then(
            (summary) => {
              const ms = performance.now() - started;
              unlisten();
              done({ ms, summary, events });
            },
            (reason) => {
              unlisten();
              done({ failed: String(reason) });
            },
          );
        });
    },
    projectId,
    runId,
  );
}

// The benchmark's milliseconds for one run of the same project, when it is built.
function benchmarkMs() {
  if (!existsSync(benchmark)) return null;
  const output = execFileSync(benchmark, ["--benchmark_filter=^Scripted", "--benchmark_format=json"], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
    maxBuffer: 16 * 1024 * 1024,
  });
  const run = JSON.parse(output).benchmarks.find((b) => b.name.startsWith("Scripted"));
  return run ? run.real_time : null;
}

requireFile(binary, "run make first");
requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");

const server = createServer((request, response) => {
  response.writeHead(200, { "content-type": "application/json" });
  response.end(answerBody);
});
server.keepAliveTimeout = 60_000;
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const base = `http://127.0.0.1:${server.address().port}`;

const display = await startDisplay();
const home = freshHome();
const driver = await startDriver(environmentFor(display.display, home.path));
let windowMs;
try {
  const browser = await launch(driver.port, binary);
  try {
    await browser.setTimeout({ script: 120_000 });
    await browser.waitUntil(() => browser.execute(() => typeof window.__qrv?.invoke === "function"), {
      timeout: 15_000,
      timeoutMsg: "the bridge did not come up",
    });
    const created = await invoke(browser, "create_project", { name: "Run benchmark" });
    if (!created.resolved) throw new Error(JSON.stringify(created));
    const saved = await invoke(browser, "save_project", { project: projectWith(base, created.resolved) });
    if (!saved.resolved) throw new Error(JSON.stringify(saved));

    await timedRun(browser, created.resolved.id, "warm-up");
    const timed = await timedRun(browser, created.resolved.id, "timed");
    if (timed.failed) throw new Error(`the run failed: ${timed.failed}`);
    const { summary } = timed;
    if (summary.totalRequests !== totalRequests || summary.failedRequests !== 0 || summary.totalTests !== 2 * totalRequests) {
      throw new Error(`the run did not pass: ${JSON.stringify(summary)}`);
    }
    windowMs = timed.ms;
    console.log(
      `window: ${Math.round(windowMs)} ms for ${totalRequests} requests (${Math.round((totalRequests / windowMs) * 1000)} requests/s), ${timed.events} events`,
    );
  } finally {
    await browser.deleteSession().catch(() => undefined);
  }
} finally {
  driver.stop();
  display.stop();
  home.remove();
  server.close();
}

const benchMs = benchmarkMs();
if (benchMs === null) {
  console.log(`benchmark: not built (${benchmark}); no comparison`);
} else {
  const ratio = windowMs / benchMs;
  const verdict = ratio <= allowedRatio ? "within" : "OVER";
  console.log(`benchmark: ${Math.round(benchMs)} ms for the same project`);
  console.log(`ratio: ${ratio.toFixed(2)} (${verdict} the ${allowedRatio}x allowed)`);
  process.exitCode = ratio <= allowedRatio ? 0 : 1;
}
