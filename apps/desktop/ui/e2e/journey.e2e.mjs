// The whole application as a new user meets it, in the real window: the first start, a Postman
// collection imported, an environment set up, a request sent and the project run against a
// loopback server; then signing in, sharing the project and finding it on a second instance
// against the server double. Every screen on the way is saved in both themes into the
// artifacts folder ("journey-…"). The server half skips itself while the bridge lacks its
// commands.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import {
  chooseOption,
  chooseProjectAction,
  driverBinary,
  environmentFor,
  freshHome,
  hasCommand,
  invokeJson,
  launch,
  quit,
  requireFile,
  screenshotsInBothThemes,
  sheetScreenshotsInBothThemes,
  startDisplay,
  startDriver,
  startKeyring,
  startServerDouble,
  textsOf,
  untilWorkbench,
  xdotoolOn,
  paths,
} from "./harness.mjs";

const { binary, doubleProgram, browserProgram, artifacts } = paths;
const shot = (browser, name) => screenshotsInBothThemes(browser, artifacts, `journey-${name}`);
const sheetShot = (browser, name) => sheetScreenshotsInBothThemes(browser, artifacts, `journey-${name}`);

const serverCommands = ["set_server_settings", "login", "auth_status", "get_sync_status", "list_workspaces", "create_workspace", "share_project", "list_users"];

/** The loopback API the collection talks to. */
function startApi() {
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    if (path === "/pets") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify([{ id: 1, name: "Rex" }, { id: 2, name: "Tom" }]));
    } else if (path === "/health") {
      response.writeHead(200, { "content-type": "text/plain" });
      response.end("ok");
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => ready(server)));
}

const collection = {
  info: { name: "Petstore", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  item: [
    {
      name: "Pets",
      item: [
        {
          name: "List pets",
          request: { method: "GET", header: [], url: { raw: "{{baseUrl}}/pets" } },
          event: [{ listen: "test", script: { type: "text/javascript", exec: ['pm.test("lists two pets", () => pm.expect(pm.response.json().length).to.equal(2));'] } }],
        },
      ],
    },
    { name: "Health", request: { method: "GET", header: [], url: { raw: "{{baseUrl}}/health" } } },
  ],
};

describe("a new user's journey", { timeout: 300_000 }, () => {
  let display;
  let driver;
  let home;
  let keyring;
  let server;
  let api;
  let browser;
  let serverMissing = null;
  const others = [];
  // Every step runs even when one before it fails: a process left running would keep the suite
  // from ending. The second instance's steps run last first, so its folders go once its
  // processes were told to end.
  const cleanUp = () => {
    const steps = [...others.toReversed(), () => driver?.stop(), () => keyring?.stop(), () => server?.stop(), () => api?.close(),
                   () => display?.stop(), () => home?.remove()];
    for (const step of steps) {
      try {
        step();
      } catch (error) {
        console.error("clean-up:", error);
      }
    }
  };
  const xdotool = (...args) => xdotoolOn(display.display, ...args);

  before(async () => {
    requireFile(binary, "run make first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    mkdirSync(artifacts, { recursive: true });
    process.on("exit", cleanUp);
    api = await startApi();
    display = await startDisplay();
    await xdotool("version");
    home = freshHome();
    const env = { ...environmentFor(display.display, home.path), BROWSER: browserProgram };
    if (existsSync(doubleProgram)) {
      server = await startServerDouble(doubleProgram);
      keyring = await startKeyring(home.path);
      Object.assign(env, keyring.env);
    } else {
      serverMissing = `no server double at ${doubleProgram}`;
    }
    driver = await startDriver(env);
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  test("starts empty, imports a collection, sets up an environment, sends and runs", async (t) => {
    if (!(await hasCommand(browser, "import_postman"))) {
      t.skip("the bridge lacks import_postman");
      serverMissing ??= "the journey stopped before the import";
      return;
    }
    const base = `http://127.0.0.1:${api.address().port}`;
    await browser.$("h2=No projects yet").waitForExist();
    await shot(browser, "first-start");

    // Import: the empty work area's own button, a Postman file chosen in the sheet.
    const file = join(home.path, "petstore.postman_collection.json");
    writeFileSync(file, JSON.stringify(collection));
    await browser.$(".empty-state").$("button=Import…").click();
    const sheet = browser.$('dialog[aria-label="Import project"]');
    await sheet.waitForExist();
    // The file input hides behind its "choose a file…" label; the driver hands files only to an
    // input it can see, so the test shows it first.
    const input = sheet.$('input[aria-label="Import file"]');
    await browser.execute(() => document.querySelector('input[aria-label="Import file"]').classList.remove("visually-hidden"));
    await input.setValue(file);
    await browser.waitUntil(async () => (await sheet.$("button=Import").isEnabled()), { timeoutMsg: "the file was not read" });
    await sheetShot(browser, "import");
    await sheet.$("button=Import").click();
    await sheet.waitForExist({ reverse: true, timeoutMsg: "the import did not finish" });
    const listPets = browser.$('[role="treeitem"][aria-label="GET List pets"]');
    if (!(await listPets.isExisting())) await browser.$('[role="treeitem"][aria-label="Pets"]').click();
    await listPets.waitForExist({ timeoutMsg: "the imported request is not in the tree" });
    await shot(browser, "imported");

    // An environment that holds the API's address, made the active one.
    await browser.$('select[aria-label="Environment"]').selectByAttribute("value", "__manage__");
    const manager = browser.$('section[aria-label="Environments"]');
    await manager.waitForExist();
    await manager.$("button*=New environment").click();
    await browser.$('input[aria-label="Environment name"]').waitForExist();
    await browser.$('input[aria-label="Environment name"]').setValue("Local");
    await browser.$("button=Add variable").click();
    await browser.$('input[aria-label="Variable 1 key"]').setValue("baseUrl");
    await browser.$('input[aria-label="Variable 1 initial value"]').setValue(base);
    await browser.$("button=Save environment").click();
    await browser.waitUntil(async () => (await textsOf(browser, '.env-editor [role="status"]'))[0] === "Saved", {
      timeoutMsg: "the environment was not saved",
    });
    await shot(browser, "environment");
    const selector = browser.$('select[aria-label="Environment"]');
    await browser.waitUntil(async () => (await textsOf(browser, 'select[aria-label="Environment"] option')).includes("Local"));
    const projectId = (await invokeJson(browser, "list_projects"))[0].id;
    const [local] = await invokeJson(browser, "list_environments", { projectId });
    await chooseOption(browser, 'select[aria-label="Environment"]', local.id);
    await browser.waitUntil(async () => (await selector.getValue()) === local.id, { timeoutMsg: "Local did not become the active environment" });

    // Send.
    await listPets.click();
    await browser.$("button.send-button").click();
    const badge = browser.$(".response-summary .status-badge");
    await badge.waitForExist({ timeoutMsg: "no response arrived" });
    assert.match(await badge.getText(), /^200/);
    await shot(browser, "sent");

    // Run the project: Project actions › Run.
    const runner = browser.$('section[aria-label="Project runner"]');
    await chooseProjectAction(browser, display.display, 4, () => runner.isExisting(), "Project actions › Run");
    await runner.$("button=Run").click();
    const summary = runner.$('[aria-label="Run summary"]');
    await summary.waitForExist({ timeoutMsg: "the run did not finish" });
    assert.match(await summary.getText(), /^2 requests, 0 failed · 1 tests, 0 failed · \d+ ms$/);
    await shot(browser, "run");

    if (!serverMissing) {
      const absent = [];
      for (const command of serverCommands) if (!(await hasCommand(browser, command))) absent.push(command);
      if (absent.length > 0) serverMissing = `the bridge lacks ${absent.join(", ")}`;
    }
  });

  test("signs in, shares the project and finds it on a second instance", async (t) => {
    if (serverMissing) {
      t.skip(serverMissing);
      return;
    }
    const user = { email: "newcomer@example.com", name: "New Comer", isAdmin: false };
    await server.control("users", user);
    await server.control("sign-in-as", { email: user.email });

    await browser.$("button.account-menu-button").click();
    const signIn = browser.$('dialog[aria-label="Sign in to Quorvane"]');
    await signIn.waitForExist();
    await signIn.$('input[type="url"]').setValue(server.base);
    await sheetShot(browser, "sign-in");
    await signIn.$('button[type="submit"]').click();
    await signIn.waitForExist({ reverse: true, timeout: 30_000, timeoutMsg: "the sign-in did not finish" });
    await browser.waitUntil(async () => (await textsOf(browser, ".sync-indicator")).includes("Synced"));
    await shot(browser, "signed-in");

    // Share into a new workspace from the project menu (…, Run, Export…, Share…).
    const share = browser.$('dialog[aria-label="Share Petstore"]');
    await chooseProjectAction(browser, display.display, 6, () => share.isExisting(), "Project actions › Share…");
    await share.$('input[aria-label="Name"]').setValue("Pets team");
    await sheetShot(browser, "share");
    await share.$("button=Share").click();
    await share.waitForExist({ reverse: true, timeoutMsg: "the share did not finish" });
    const [summary] = (await invokeJson(browser, "list_projects")).filter((p) => p.name === "Petstore");
    assert.notEqual(summary.workspaceId, null, "the project is not shared");
    await shot(browser, "shared");

    // A second instance of the same user, on its own data: the project arrives by sync.
    const secondHome = freshHome();
    others.push(() => secondHome.remove());
    const secondKeyring = await startKeyring(secondHome.path);
    others.push(() => secondKeyring.stop());
    const secondDriver = await startDriver({
      ...environmentFor(display.display, secondHome.path),
      ...secondKeyring.env,
      BROWSER: browserProgram,
    });
    others.push(() => secondDriver.stop());
    const second = await launch(secondDriver.port, binary);
    try {
      await untilWorkbench(second);
      await second.$("button.account-menu-button").click();
      const sheet = second.$('dialog[aria-label="Sign in to Quorvane"]');
      await sheet.waitForExist();
      await sheet.$('input[type="url"]').setValue(server.base);
      await sheet.$('button[type="submit"]').click();
      await sheet.waitForExist({ reverse: true, timeout: 30_000, timeoutMsg: "the second sign-in did not finish" });
      await second.waitUntil(async () => (await invokeJson(second, "list_projects")).some((p) => p.name === "Petstore"), {
        timeout: 30_000,
        interval: 500,
        timeoutMsg: "the shared project did not reach the second instance",
      });
      await second.waitUntil(async () => (await textsOf(second, ".project-switcher")).join(" ").includes("Petstore"));
      await screenshotsInBothThemes(second, artifacts, "journey-second-instance");
    } finally {
      await quit(second);
    }
  });
});
