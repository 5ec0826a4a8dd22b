// The application in its real window, driven through WebDriver: the window, the page under its
// security policy, the bridge, and the store across a restart.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { driverBinary, environmentFor, freshHome, launch, patience, requireFile, startDisplay, startDriver, quit, paths } from "./harness.mjs";

const { binary, artifacts } = paths;

// Calls a command through the page's bridge; the outcome says how the call ended.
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

describe("the application window", { timeout: 150_000 }, () => {
  let display;
  let driver;
  let home;
  let browser;
  // The longest a session took to come up here, for the test that expects none to.
  let slowestLaunch = 0;
  const timedLaunch = async () => {
    const started = Date.now();
    const session = await launch(driver.port, binary);
    slowestLaunch = Math.max(slowestLaunch, Date.now() - started);
    return session;
  };
  const cleanUp = () => {
    driver?.stop();
    display?.stop();
    home?.remove();
  };

  before(async () => {
    requireFile(binary, "run make first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    mkdirSync(artifacts, { recursive: true });
    process.on("exit", cleanUp);
    display = await startDisplay();
    home = freshHome();
    driver = await startDriver(environmentFor(display.display, home.path));
    browser = await timedLaunch();
    // The page's own script has run once it has rendered into its root.
    await browser.waitUntil(() => browser.execute(() => (document.getElementById("root")?.childElementCount ?? 0) > 0), {
      timeoutMsg: "the page did not render",
    });
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  test("opens at 1200×800 and cannot be made smaller than 900×560", async () => {
    const viewport = () => browser.execute(() => `${window.innerWidth}×${window.innerHeight}`);
    // The page renders before its menu bar is installed above it; measure once it is there.
    await browser.waitUntil(() => browser.execute(() => window.innerHeight < 800), {
      timeoutMsg: "no menu bar above the page",
    });
    const openedViewport = await viewport();
    const opened = await browser.getWindowRect();
    assert.equal(opened.width, 1200);
    assert.equal(opened.height, 800);
    await browser.setWindowRect(null, null, 500, 300);
    const shrunk = await browser.getWindowRect();
    assert.deepEqual([shrunk.width, shrunk.height], [900, 560]);
    await browser.setWindowRect(null, null, 1200, 800);
    // The page's view (the window less its menu bar) follows.
    await browser.waitUntil(async () => (await viewport()) === openedViewport, {
      timeoutMsg: "the page did not follow the window back to 1200×800",
    });
  });

  test("loads the page from the app scheme under its security policy", async () => {
    assert.equal(await browser.getUrl(), "quorvane://localhost/index.html");
    assert.equal(await browser.getTitle(), "Quorvane");
    // An allowed inline script runs as it is inserted: the answer comes with the refusal's
    // report, or at once when the script ran.
    const outcome = await browser.executeAsync((done) => {
      const ran = () => window.__inlineScriptRan === true;
      document.addEventListener("securitypolicyviolation", (event) => done({ ran: ran(), violated: event.effectiveDirective }), {
        once: true,
      });
      const script = document.createElement("script");
      script.textContent = "window.__inlineScriptRan = true;";
      document.head.appendChild(script);
      if (ran()) done({ ran: true, violated: null });
    });
    assert.equal(outcome.ran, false, "an inline script ran");
    assert.match(String(outcome.violated), /^script-src/);
  });

  test("answers app_info through the bridge", async () => {
    const outcome = await invoke(browser, "app_info", {});
    assert.deepEqual(Object.keys(outcome), ["resolved"]);
    assert.equal(outcome.resolved.platform, "linux");
    assert.match(outcome.resolved.version, /^\d+\.\d+\.\d+/);
  });

  test("refuses an unknown command and a missing argument with plain strings", async () => {
    const cases = [
      { name: "no_such_command", args: {}, text: 'unknown command "no_such_command"' },
      { name: "create_project", args: {}, text: 'command "create_project": missing required argument "name"' },
    ];
    for (const { name, args, text } of cases) {
      const outcome = await invoke(browser, name, args);
      assert.deepEqual(outcome, { rejected: text }, name);
    }
  });

  test("saves a screenshot of the window", async () => {
    // Two frames, so the picture shows the page as laid out now.
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    const path = join(artifacts, "main-window.png");
    const png = await browser.saveScreenshot(path);
    assert.ok(png.length > 1000, "the screenshot is empty");
    assert.deepEqual([...png.subarray(1, 4)].map((c) => String.fromCharCode(c)).join(""), "PNG");
  });

  test("delivers every event of a project run before the run's answer", async () => {
    const server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ path: request.url }));
    });
    await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
    const base = `http://127.0.0.1:${server.address().port}`;
    try {
      const created = await invoke(browser, "create_project", { name: "Run in the window" });
      assert.ok(created.resolved, JSON.stringify(created));
      const project = created.resolved;
      const request = (id, name, path) => ({
        type: "request",
        id,
        name,
        method: "GET",
        url: `${base}${path}`,
        scripts: { preRequest: "", test: 'qrv.test("ok", () => qrv.response.to.have.status(200));' },
      });
      project.items = [
        request("0190c2b4-7e5f-7a3b-8c9d-000000000001", "first", "/one"),
        request("0190c2b4-7e5f-7a3b-8c9d-000000000002", "second", "/two"),
      ];
      const saved = await invoke(browser, "save_project", { project });
      assert.ok(saved.resolved, JSON.stringify(saved));

      // The listener records every event; the answer is recorded in the same list, so the
      // order the page saw them in is the order of the list.
      const seen = await browser.executeAsync((projectId, done) => {
        const log = [];
        window.__qrv
          .listen("run://event", (payload) => log.push({ event: payload.event.type, runId: payload.runId }))
          .then((unlisten) =>
            window.__qrv
              .invoke("run_project", { runId: "e2e-run", projectId, options: { iterations: 2 } })
              .then(
                (summary) => log.push({ answer: summary }),
                (reason) => log.push({ failed: reason }),
              )
              .finally(() => {
                unlisten();
                done(log);
              }),
          );
      }, project.id);

      const answer = seen.at(-1);
      assert.ok(answer.answer, JSON.stringify(answer));
      assert.deepEqual(
        seen.slice(0, -1).map((entry) => entry.event),
        ["iterationStarted", "requestFinished", "requestFinished", "iterationStarted", "requestFinished", "requestFinished", "finished"],
      );
      assert.ok(seen.slice(0, -1).every((entry) => entry.runId === "e2e-run"));
      assert.equal(answer.answer.totalRequests, 4);
      assert.equal(answer.answer.failedRequests, 0);
      assert.equal(answer.answer.totalTests, 4);
      assert.equal(answer.answer.failedTests, 0);
    } finally {
      server.close();
    }
  });

  test("keeps a created project across a restart", async () => {
    const created = await invoke(browser, "create_project", { name: "Across a restart" });
    assert.ok(created.resolved, JSON.stringify(created));
    const { id, name } = created.resolved;
    assert.equal(name, "Across a restart");

    await quit(browser);
    browser = await timedLaunch();
    await browser.waitUntil(() => browser.execute(() => typeof window.__qrv?.invoke === "function"), {
      timeoutMsg: "the bridge did not come up after the restart",
    });
    const listed = await invoke(browser, "list_projects", {});
    assert.ok(Array.isArray(listed.resolved), JSON.stringify(listed));
    assert.deepEqual(
      listed.resolved.filter((p) => p.id === id).map((p) => p.name),
      ["Across a restart"],
    );
  });

  test("lets no WebDriver session in without --automation", async () => {
    // A display and a driver of their own: the refused session leaves the driver waiting on the
    // application, which keeps its window open until its X server goes. The wait is three times
    // as long as a session took to come up here, within the bounds a wait has.
    const elsewhere = freshHome();
    const screen = await startDisplay();
    const refusing = await startDriver(environmentFor(screen.display, elsewhere.path));
    const slice = Math.min(patience, Math.max(8_000, 3 * slowestLaunch));
    try {
      await assert.rejects(launch(refusing.port, binary, { args: [], timeout: slice }));
    } finally {
      refusing.stop();
      screen.stop();
      elsewhere.remove();
    }
  });
});
