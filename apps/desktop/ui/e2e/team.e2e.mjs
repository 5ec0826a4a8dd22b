// A team's work from the real window's bridge against the server double: the application starts
// signed in (a refresh token in a keyring of its own, the double's URL in its settings), shares a
// local project into a new workspace, adds a member, creates a suite, runs it and reads the run
// back, with the run announced through the change feed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import {
  driverBinary,
  environmentFor,
  freshHome,
  launch,
  patience,
  requireFile,
  startDisplay,
  startDriver,
  startKeyring,
  startServerDouble,
  quit,
  until,
  paths,
} from "./harness.mjs";

const runFile = promisify(execFile);
const { build, binary, doubleProgram } = paths;
const tokenTool = join(build, "bin", "store_refresh_token");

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

// The answer of a call that must succeed.
async function resolved(browser, name, args = {}) {
  const outcome = await invoke(browser, name, args);
  assert.ok("resolved" in outcome, `${name} failed: ${JSON.stringify(outcome.rejected)}`);
  return outcome.resolved;
}

describe("team work against the server", { timeout: 120_000 }, () => {
  let display;
  let driver;
  let home;
  let keyring;
  let server;
  let browser;
  const cleanUp = () => {
    driver?.stop();
    display?.stop();
    server?.stop();
    keyring?.stop();
    home?.remove();
  };

  before(async () => {
    for (const file of [binary, doubleProgram, tokenTool]) requireFile(file, "run make app first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    process.on("exit", cleanUp);
    server = await startServerDouble(doubleProgram);
    home = freshHome();
    keyring = await startKeyring(home.path);
    const { refreshToken } = await server.control("refresh-token", { email: "ada@example.com" });
    await runFile(tokenTool, [server.base, refreshToken], { env: { ...process.env, ...keyring.env }, timeout: patience });

    const settings = join(home.path, "config", "app.quorvane.desktop");
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, "server.json"), JSON.stringify({ baseUrl: server.base }));

    display = await startDisplay();
    driver = await startDriver({ ...environmentFor(display.display, home.path), ...keyring.env });
    browser = await launch(driver.port, binary);
    await browser.waitUntil(() => browser.execute(() => typeof window.__qrv?.invoke === "function"), {
      timeoutMsg: "the bridge did not come up",
    });
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  test("shares a project into a new workspace, adds a member, runs a suite and reads the run", async () => {
    const project = await resolved(browser, "create_project", { name: "Orders" });
    const workspace = await resolved(browser, "create_workspace", { name: "E2E Team" });
    assert.equal(workspace.role, "owner");

    const shared = await resolved(browser, "share_project", { projectId: project.id, workspaceId: workspace.id });
    assert.equal(shared.id, project.id);
    assert.equal(shared.name, "Orders");
    const listed = await resolved(browser, "list_projects");
    assert.equal(listed.find((p) => p.id === project.id)?.workspaceId, workspace.id);

    const bo = await server.control("users", { email: "bo@example.com", name: "Bo" });
    const member = await resolved(browser, "set_member_role", { workspaceId: workspace.id, userId: bo.id, role: "editor" });
    assert.deepEqual([member.userId, member.role], [bo.id, "editor"]);
    const members = await resolved(browser, "list_members", { workspaceId: workspace.id });
    assert.deepEqual(members.map((m) => m.email).sort(), ["ada@example.com", "bo@example.com"]);

    const input = {
      name: "Nightly",
      iterations: 1,
      data: [],
      delayMs: 0,
      schedule: "0 9 * * 1",
      enabled: false,
      recipients: ["qa@example.com"],
      notify: "never",
    };
    // Suite changes come back through the change feed as "suites://changed", once the
    // synchronisation started for the kept session has opened it.
    const feedOpen = async () => (await server.control("log")).some((e) => e.method === "GET" && e.target.startsWith("/api/v1/ws?"));
    await until(feedOpen, "the change feed was not opened");
    await browser.executeAsync((done) => {
      window.__suiteEvents = [];
      window.__qrv.listen("suites://changed", (payload) => window.__suiteEvents.push(payload)).then(() => done());
    });
    const suite = await resolved(browser, "create_suite", { projectId: project.id, input });
    assert.equal(suite.workspaceId, workspace.id);
    assert.equal(suite.environmentId, null);
    const { runId } = await resolved(browser, "run_suite", { suiteId: suite.id });
    const run = await resolved(browser, "get_suite_run", { runId: runId.toUpperCase() });
    assert.deepEqual([run.id, run.suiteId, run.status, run.projectId], [runId, suite.id, "passed", project.id]);
    const page = await resolved(browser, "list_suite_runs", { suiteId: suite.id, before: null });
    assert.deepEqual(page.runs.map((r) => r.id), [runId]);
    assert.equal(page.nextBefore, null);

    await browser.waitUntil(
      () => browser.execute((id) => window.__suiteEvents.some((e) => e.kind === "suiteRun" && e.suiteId === id), suite.id),
      { timeoutMsg: "no suites://changed for the run" },
    );
    const notices = await browser.execute(() => JSON.stringify(window.__suiteEvents));
    assert.deepEqual(JSON.parse(notices).find((e) => e.kind === "suiteRun"), {
      kind: "suiteRun",
      suiteId: suite.id,
      workspaceId: workspace.id,
    });

    const refused = await invoke(browser, "preview_schedule", { schedule: "0 9 *" });
    assert.deepEqual(refused.rejected, { code: "invalidSchedule", message: "A schedule has five fields." });

    const sent = (await server.control("log")).map((entry) => `${entry.method} ${entry.target}`);
    assert.ok(sent.includes(`POST /api/v1/workspaces/${workspace.id}/projects`), sent.join("\n"));
    assert.ok(sent.includes(`GET /api/v1/suite-runs/${runId}`), sent.join("\n"));
  });
});
