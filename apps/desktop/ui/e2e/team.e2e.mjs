// A team's work from the real window's bridge against the server double: the application starts
// signed in (a refresh token in a keyring of its own, the double's URL in its settings), shares a
// local project into a new workspace, adds a member, creates a suite, runs it and reads the run
// back, with the run announced through the change feed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { promisify } from "node:util";
import { driverBinary, environmentFor, freshHome, launch, requireFile, startDisplay, startDriver, quit, paths } from "./harness.mjs";

const runFile = promisify(execFile);
const { build, binary } = paths;
const doubleBinary = join(build, "bin", "server_double");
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

// The double as a program: its port on the first line; it ends when its input closes.
async function startDouble() {
  const child = spawn(doubleBinary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((done, fail) => {
    lines.once("line", (line) => done(Number(line)));
    child.once("exit", (code) => fail(new Error(`server_double ended with status ${code}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  const control = async (path, body) => {
    const answer = await fetch(`${url}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    assert.ok(answer.ok, `${path}: ${answer.status}`);
    return answer.status === 204 ? null : answer.json();
  };
  const log = async () => (await fetch(`${url}/_double/log`)).json();
  // Closing its input ends it; a signal as well, should a connection of the application's
  // change feed still be open.
  const stop = () => {
    lines.close();
    child.stdin.end();
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  };
  return { url, control, log, stop };
}

// A session bus of its own with an unlocked keyring in it (an empty password, one line).
async function startKeyring() {
  const home = mkdtempSync(join(tmpdir(), "qrv-keyring-"));
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const { stdout } = await runFile("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], {
    timeout: 5_000,
  });
  const [address, pid] = stdout.trim().split("\n");
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: address };
  await new Promise((done, fail) => {
    const daemon = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--daemonize"], {
      env,
      stdio: ["pipe", "ignore", "inherit"],
    });
    daemon.stdin.end("\n");
    daemon.once("exit", (code) => (code === 0 ? done() : fail(new Error(`gnome-keyring-daemon: status ${code}`))));
  });
  return {
    env,
    stop: () => {
      try {
        process.kill(Number(pid), "SIGTERM");
      } catch {
        // already gone
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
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
    for (const file of [binary, doubleBinary, tokenTool]) requireFile(file, "run make app first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    process.on("exit", cleanUp);
    server = await startDouble();
    keyring = await startKeyring();
    const { refreshToken } = await server.control("/_double/refresh-token", { email: "ada@example.com" });
    await runFile(tokenTool, [server.url, refreshToken], { env: keyring.env, timeout: 10_000 });

    home = freshHome();
    const settings = join(home.path, "config", "app.quorvane.desktop");
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, "server.json"), JSON.stringify({ baseUrl: server.url }));

    display = await startDisplay();
    const env = {
      ...environmentFor(display.display, home.path),
      DBUS_SESSION_BUS_ADDRESS: keyring.env.DBUS_SESSION_BUS_ADDRESS,
      XDG_RUNTIME_DIR: keyring.env.XDG_RUNTIME_DIR,
    };
    driver = await startDriver(env);
    browser = await launch(driver.port, binary);
    await browser.setTimeout({ script: 20_000, pageLoad: 15_000 });
    await browser.waitUntil(() => browser.execute(() => typeof window.__qrv?.invoke === "function"), {
      timeout: 15_000,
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

    const bo = await server.control("/_double/users", { email: "bo@example.com", name: "Bo" });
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
    const feedOpen = async () => (await server.log()).some((e) => e.method === "GET" && e.target.startsWith("/api/v1/ws?"));
    for (let waited = 0; !(await feedOpen()); waited += 100) {
      assert.ok(waited < 15_000, "the change feed was not opened");
      await new Promise((r) => setTimeout(r, 100));
    }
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
      { timeout: 15_000, timeoutMsg: "no suites://changed for the run" },
    );
    const notices = await browser.execute(() => JSON.stringify(window.__suiteEvents));
    assert.deepEqual(JSON.parse(notices).find((e) => e.kind === "suiteRun"), {
      kind: "suiteRun",
      suiteId: suite.id,
      workspaceId: workspace.id,
    });

    const refused = await invoke(browser, "preview_schedule", { schedule: "0 9 *" });
    assert.deepEqual(refused.rejected, { code: "invalidSchedule", message: "A schedule has five fields." });

    const sent = (await server.log()).map((entry) => `${entry.method} ${entry.target}`);
    assert.ok(sent.includes(`POST /api/v1/workspaces/${workspace.id}/projects`), sent.join("\n"));
    assert.ok(sent.includes(`GET /api/v1/suite-runs/${runId}`), sent.join("\n"));
  });
});
