// Signing in and working with a team, in the real window against the server double: the account
// button and the sign-in sheet (the BROWSER program plays the user's browser), the sync indicator
// through its states, a conflict listed and nothing lost, a project shared into a new workspace,
// a member's role changed, an invitation sent and deleted, and a suite created with a schedule,
// run and followed until it finished, with its run history paged. The parts that need native
// commands this build lacks skip themselves and say which commands are missing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import {
  driverBinary,
  environmentFor,
  freshHome,
  chooseFromMenu,
  chooseOption,
  chooseProjectAction,
  cutTexts,
  hasCommand,
  invokeJson,
  launch,
  quit,
  requestItem,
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

const projectId = "0190c2b4-7e5f-7a3b-8c9d-0000000000b0";
// The double starts with a user of its own ("ada@example.com"); these two come on top.
const admin = { email: "lea@example.com", name: "Lea Admin", isAdmin: true };
const colleague = { email: "grace@example.com", name: "Grace Hopper", isAdmin: false };

/** The commands each part needs; a part whose commands are missing skips itself. */
const needs = {
  account: ["get_server_settings", "set_server_settings", "auth_status", "login", "logout", "get_sync_status", "sync_now"],
  team: ["list_workspaces", "create_workspace", "list_members", "set_member_role", "list_users", "share_project", "list_invites", "create_invite", "delete_invite"],
  suites: ["list_suites", "create_suite", "get_suite", "update_suite", "run_suite", "list_suite_runs", "get_suite_run", "preview_schedule"],
};

describe("account, sync and team screens", { timeout: 300_000 }, () => {
  let display;
  let driver;
  let home;
  let keyring;
  let server;
  let browser;
  /** Why a part cannot run here, or null. */
  const missing = { account: null, team: null, suites: null };
  const cleanUp = () => {
    driver?.stop();
    keyring?.stop();
    server?.stop();
    display?.stop();
    home?.remove();
  };
  const xdotool = (...args) => xdotoolOn(display.display, ...args);
  const skipUnless = (t, ...parts) => {
    const reason = parts.map((part) => missing[part]).find((why) => why !== null);
    if (reason) t.skip(reason);
    return !reason;
  };

  /** Account menu, by keys: F10 opens the first menu, Account is the sixth. */
  const accountMenu = async (keys, done, what) => {
    const [window] = (await xdotool("search", "--onlyvisible", "--name", "^Quorvane$")).split("\n");
    await chooseFromMenu(browser, display.display, {
      open: async () => {
        await browser.execute(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
        await xdotool("windowfocus", "--sync", window);
        await xdotool("key", "F10");
      },
      keys: ["Right", "Right", "Right", "Right", "Right", ...keys],
      chosen: done,
      what: `Account › ${what}`,
    });
  };

  before(async () => {
    requireFile(binary, "run make first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    mkdirSync(artifacts, { recursive: true });
    process.on("exit", cleanUp);
    display = await startDisplay();
    await xdotool("version");
    home = freshHome();
    const env = { ...environmentFor(display.display, home.path), BROWSER: browserProgram };
    if (existsSync(doubleProgram)) {
      server = await startServerDouble(doubleProgram);
      keyring = await startKeyring(home.path);
      Object.assign(env, keyring.env);
    }
    driver = await startDriver(env);
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);

    for (const [part, commands] of Object.entries(needs)) {
      const absent = [];
      for (const command of commands) if (!(await hasCommand(browser, command))) absent.push(command);
      if (absent.length > 0) missing[part] = `the bridge lacks ${absent.join(", ")}`;
    }
    if (!server) missing.account = `no server double at ${doubleProgram}`;
    missing.team ??= missing.account;
    missing.suites ??= missing.team;

    const project = await invokeJson(browser, "create_project", { name: "Orders" });
    await invokeJson(browser, "save_project", {
      project: { ...project, id: projectId, items: [requestItem("0190c2b4-7e5f-7a3b-8c9d-0000000000b1", "Health", "http://127.0.0.1:9/health")] },
    });
    await invokeJson(browser, "delete_project", { id: project.id });
    await browser.refresh();
    await untilWorkbench(browser);
    await browser.$('[role="treeitem"][aria-label="GET Health"]').waitForExist();
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  const signInSheet = () => browser.$('dialog[aria-label="Sign in to Quorvane"]');
  const accountButton = () => browser.$("button.account-menu-button");
  // Its text as the page holds it: the driver reads a button that cuts its text with an
  // ellipsis as empty.
  const accountLabel = async () => (await textsOf(browser, "button.account-menu-button"))[0] ?? null;
  const submit = () => signInSheet().$('button[type="submit"]');

  test("offers Sign in while signed out, and keeps a refused server URL in the sheet", async () => {
    await accountButton().waitForExist({ timeoutMsg: "the account button did not show" });
    // Shown once the first account status arrived (here: none, or a refusal of a build without it).
    await browser.waitUntil(async () => (await accountLabel()) === "Sign in", {
      timeoutMsg: "the account button does not offer Sign in",
    });
    assert.deepEqual(await textsOf(browser, ".sync-indicator"), [], "a signed-out user sees no sync state");

    await accountButton().click();
    await signInSheet().waitForExist();
    assert.equal(await signInSheet().$("h2").getText(), "Sign in to Quorvane");
    const field = signInSheet().$('input[type="url"]');
    assert.equal(await browser.execute(() => document.activeElement?.getAttribute("type")), "url", "the URL field has the focus");
    assert.equal(await submit().getText(), "Sign in with Google");
    // The field starts with the stored server URL, when there is one.
    const stored = missing.account ? "" : (await invokeJson(browser, "get_server_settings")).baseUrl;
    await browser.waitUntil(async () => (await field.getValue()) === stored, { timeoutMsg: "the stored server URL is not in the field" });
    assert.equal(await submit().isEnabled(), stored !== "");
    await field.setValue("   ");
    assert.equal(await submit().isEnabled(), false, "blanks only keep the button disabled");

    // A URL the server settings refuse, or a build without them: either way the sheet says why
    // and stays open for another try.
    await field.setValue("  ftp://nowhere.example  ");
    assert.equal(await submit().isEnabled(), true);
    await submit().click();
    const alert = signInSheet().$('[role="alert"]');
    await alert.waitForExist({ timeoutMsg: "a refused sign-in showed no reason" });
    assert.notEqual(await alert.getText(), "");
    assert.equal(await signInSheet().isExisting(), true);
    assert.equal(await submit().getText(), "Sign in with Google");
    if (!missing.account) {
      assert.equal(await alert.getText(), "The server URL must start with http:// or https:// and contain a host name.");
    }
    await sheetScreenshotsInBothThemes(browser, artifacts, "sign-in-refused");

    await browser.keys("Escape");
    await signInSheet().waitForExist({ reverse: true, timeoutMsg: "Escape did not close the sheet" });
    assert.equal(await accountLabel(), "Sign in");
  });

  test("signs in through the browser; the account button and the sync indicator follow", async (t) => {
    if (!skipUnless(t, "account")) return;
    await server.control("users", admin);
    await server.control("users", colleague);
    await server.control("sign-in-as", { email: admin.email });

    // Every state the indicator shows, in order.
    await browser.execute(() => {
      window.__syncStates = [];
      const seen = () => {
        const text = document.querySelector(".sync-indicator")?.textContent ?? null;
        if (text !== null && window.__syncStates.at(-1) !== text) window.__syncStates.push(text);
      };
      new MutationObserver(seen).observe(document.querySelector(".shell-status"), { subtree: true, childList: true, characterData: true });
    });

    await accountButton().click();
    await signInSheet().waitForExist();
    await signInSheet().$('input[type="url"]').setValue(` ${server.base}/ `);
    await submit().click();
    await signInSheet().waitForExist({ reverse: true, timeout: 30_000, timeoutMsg: "the sign-in did not finish" });
    await browser.waitUntil(async () => (await accountLabel()) === admin.name);
    await browser.waitUntil(async () => (await textsOf(browser, ".sync-indicator")).includes("Synced"), {
      timeoutMsg: "the sync indicator never showed Synced",
    });
    const states = await browser.execute(() => window.__syncStates);
    assert.equal(states.at(-1), "Synced");
    assert.ok(states.every((state) => ["Syncing…", "Synced"].includes(state)), `unexpected states ${JSON.stringify(states)}`);
    const log = await server.control("log");
    assert.ok(log.some((entry) => entry.method === "GET" && entry.target.startsWith("/auth/google/start?client=desktop&")), "the browser did not open the start page");
    assert.ok(log.some((entry) => entry.method === "POST" && entry.target === "/api/v1/auth/exchange"), "the sign-in code was not exchanged");
    await screenshotsInBothThemes(browser, artifacts, "signed-in");
  });

  const menuTab = (title) => browser.$(`.open-tabs [role="tab"][aria-label="${title}"]`);

  test("shares a project into a new workspace with a colleague and changes the colleague's role", async (t) => {
    if (!skipUnless(t, "team")) return;
    // Project actions › Share… opens the sheet; the File menu would do the same.
    const sheet = browser.$('dialog[aria-label="Share Orders"]');
    // New request, New folder, Settings, Run, Export…, Share…
    await chooseProjectAction(browser, display.display, 6, () => sheet.isExisting(), "Project actions › Share…");
    assert.equal(await sheet.$("h2").getText(), 'Share "Orders"');
    assert.equal(await sheet.$("select").getValue(), "__new__", "without workspaces the sheet offers a new one");
    await sheet.$('input[aria-label="Name"]').setValue("Shop team");
    await sheet.$("button=Add person").click();
    await sheet.$('select[aria-label="Person 1"]').waitForExist();
    await browser.waitUntil(async () => (await sheet.$$('select[aria-label="Person 1"] option').length) > 1);
    const offered = await textsOf(browser, 'select[aria-label="Person 1"] option');
    assert.ok(!offered.includes(`${admin.name} (${admin.email})`), "the signed-in user is offered");
    assert.ok(offered.includes(`${colleague.name} (${colleague.email})`), `the colleague is not offered: ${offered}`);
    assert.equal(offered[0], "Choose…");
    const colleagueId = (await invokeJson(browser, "list_users")).find((user) => user.email === colleague.email).id;
    await chooseOption(browser, 'select[aria-label="Person 1"]', colleagueId);
    await sheetScreenshotsInBothThemes(browser, artifacts, "share-sheet");
    await sheet.$("button=Share").click();
    await sheet.waitForExist({ reverse: true, timeoutMsg: "the share did not finish" });

    // The project is shared: the switcher groups it under the new workspace, and the workspace's
    // members tab (Account › Workspace Members › Shop team) shows both people.
    const workspaces = await invokeJson(browser, "list_workspaces");
    const shop = workspaces.find((workspace) => workspace.name === "Shop team");
    assert.equal(shop?.role, "owner");
    const shared = (await invokeJson(browser, "list_projects")).find((summary) => summary.id === projectId);
    assert.equal(shared.workspaceId, shop.id, "the project is not in the new workspace");
    const current = () =>
      browser.execute(() => {
        const option = document.querySelector('select[aria-label="Project"]')?.selectedOptions[0];
        return option ? { group: option.parentElement.label ?? null, text: option.textContent } : null;
      });
    await browser.waitUntil(async () => (await current())?.group === "Shop team", { timeoutMsg: "the switcher does not group the project under Shop team" });
    assert.deepEqual(await current(), { group: "Shop team", text: "🔗 Orders" });
    await screenshotsInBothThemes(browser, artifacts, "switcher-shared");
    await accountMenu(["Down", "Down", "Down", "Right", "Return"], () => menuTab("Members · Shop team").isExisting(), "Workspace Members");
    const panel = browser.$('section[aria-label="Members of Shop team"]');
    await panel.waitForExist();
    await browser.waitUntil(async () => (await panel.$$(".member-list > li").length) === 2);
    assert.equal(await panel.$("p.hint").getText(), "Projects: Orders");
    const role = panel.$(`select[aria-label="Role for ${colleague.email}"]`);
    assert.equal(await role.getValue(), "editor");
    await chooseOption(browser, `select[aria-label="Role for ${colleague.email}"]`, "viewer");
    await browser.waitUntil(async () => (await role.getValue()) === "viewer");
    const log = await server.control("log");
    assert.ok(log.some((entry) => entry.method === "PUT" && entry.body.includes('"viewer"')), "the role change did not reach the server");
    await screenshotsInBothThemes(browser, artifacts, "members");
  });

  test("sends an invitation and deletes it", async (t) => {
    if (!skipUnless(t, "team")) return;
    await accountMenu(["Down", "Down", "Return"], () => menuTab("Invites").isExisting(), "Invites…");
    const page = browser.$('section[aria-label="Invites"]');
    await page.waitForExist();
    const invite = page.$('form[aria-label="Invite"] button[type="submit"]');
    assert.equal(await invite.isEnabled(), false);
    await page.$('input[type="email"]').setValue("  linus@example.com ");
    await invite.click();
    await browser.waitUntil(async () => (await textsOf(browser, ".invites-table tbody td:first-child")).includes("linus@example.com"));
    assert.equal(await page.$('input[type="email"]').getValue(), "");
    assert.deepEqual(await textsOf(browser, ".invites-table tbody tr td:nth-child(2)"), ["Pending"]);
    await screenshotsInBothThemes(browser, artifacts, "invites");
    await page.$('button[aria-label="Remove linus@example.com"]').click();
    await page.$('button[aria-label="Confirm remove linus@example.com"]').click();
    await browser.waitUntil(async () => (await page.$$(".invites-table tbody tr").length) === 0);
  });

  test("lists a conflict and loses neither version", async (t) => {
    if (!skipUnless(t, "team")) return;
    // A second client of the same user changes the project on the server…
    const start = await fetch(`${server.base}/auth/google/start?client=desktop&nonce=n&port=9`, { redirect: "manual" });
    const code = new URL(start.headers.get("location")).searchParams.get("code");
    const tokens = await (await fetch(`${server.base}/api/v1/auth/exchange`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ code, nonce: "n" }),
    })).json();
    const auth = { authorization: `Bearer ${tokens.accessToken}` };
    const remote = await (await fetch(`${server.base}/api/v1/projects/${projectId}`, { headers: auth })).json();
    const changed = await fetch(`${server.base}/api/v1/projects/${projectId}`, {
      method: "PUT",
      headers: { ...auth, "content-type": "application/json", "if-match": String(remote.version) },
      body: JSON.stringify({ ...remote.doc, name: "Orders (server)" }),
    });
    assert.equal(changed.status, 200);
    // …while this one renames it before its next pass.
    const local = await invokeJson(browser, "get_project", { id: projectId });
    await invokeJson(browser, "save_project", { project: { ...local, name: "Orders (here)" } });

    const indicator = browser.$("button.sync-indicator-conflicts");
    await indicator.waitForExist({ timeout: 30_000, timeoutMsg: "no conflict reached the indicator" });
    assert.equal(await indicator.getText(), "1 conflict");
    await indicator.click();
    const sheet = browser.$('dialog[aria-label="Sync conflicts"]');
    await sheet.waitForExist();
    assert.deepEqual(await textsOf(browser, ".conflict-list > li"), [
      "“Orders (here)” was changed on the server while you were editing it. It now shows the server version; your version was kept as a separate “conflicted copy”.",
    ]);
    await sheetScreenshotsInBothThemes(browser, artifacts, "conflicts");
    await sheet.$("button=Close").click();
    // Both versions are on this computer: the server's under the project's id, ours as a copy.
    const names = (await invokeJson(browser, "list_projects")).map((summary) => summary.name);
    assert.ok(names.includes("Orders (server)"), `the server's version is missing from ${names}`);
    assert.ok(names.some((name) => name.startsWith("Orders (here)")), `the local version is missing from ${names}`);
    assert.equal(await indicator.getText(), "1 conflict", "closing the sheet resolves nothing");
  });

  test("creates a suite with a schedule, runs it until it finishes and pages its history", async (t) => {
    if (!skipUnless(t, "suites")) return;
    const view = browser.$('section[aria-label="Test suites"]');
    // New request, New folder, Settings, Run, Test suites
    await chooseProjectAction(browser, display.display, 5, () => view.isExisting(), "Project actions › Test suites");
    await view.$("p=No test suites yet. A suite runs this project on the server and keeps the results.").waitForExist();
    await view.$("button=New suite").click();
    const editor = view.$('form[aria-label="New suite"]');
    await editor.waitForExist();
    await editor.$(".field input").setValue("Smoke");
    assert.equal(await editor.$("button=Send test email").isEnabled(), false);
    await chooseOption(browser, 'select[aria-label="Schedule"]', "*/5 * * * *");
    const preview = editor.$(".schedule-preview");
    await preview.waitForExist({ timeoutMsg: "the schedule preview did not show" });
    // The double answers three daily times in UTC for any five fields: one mail a day, no warning.
    assert.equal(await preview.$("p").getText(), "Next runs (UTC):");
    assert.equal(await preview.$$("li").length, 3);
    const firstRun = await preview.$("li").getText();
    assert.equal(await editor.$(".schedule-warning").isExisting(), false);
    await screenshotsInBothThemes(browser, artifacts, "suite-editor");
    await editor.$("button=Save").click();
    await view.$('form[aria-label="Edit suite"]').waitForExist({ timeoutMsg: "the save did not finish" });
    assert.equal(await view.$('p[role="status"]').getText(), "Saved");
    assert.equal(await view.$("button=Send test email").isEnabled(), true, "a saved suite can send a test email");
    // The pointer moves there first: right after the Save button under it turned disabled and
    // enabled again, WebKit takes a click without a move in between for focus only.
    await view.$("button=Close").moveTo();
    await view.$("button=Close").click();

    await view.$("button=Run now").waitForExist({ timeoutMsg: "Close did not leave the editor" });
    // The list shows the next run on the preview's clock, and names it.
    assert.equal(await view.$(".suite-next-run").getText(), `Next run ${firstRun} UTC`);
    await view.$("button=Run now").click();
    const run = view.$('section[aria-label="Run"]');
    await run.waitForExist();
    await browser.waitUntil(async () => (await run.$(".suite-status").getAttribute("data-status")) !== "running", {
      timeout: 60_000,
      interval: 500,
      timeoutMsg: "the run never finished",
    });
    assert.match(await run.$(".suite-status").getText(), /^(Passed|Failed|Error)$/);
    await screenshotsInBothThemes(browser, artifacts, "suite-run");

    // Two more runs; the double pages two at a time, so the third needs "Load more".
    for (let i = 0; i < 2; i++) await view.$("button=Run now").click();
    const history = view.$('section[aria-label="Run history"]');
    await browser.waitUntil(async () => (await history.$$(".suite-runs > button").length) === 2);
    await history.$("button=Load more").click();
    await browser.waitUntil(async () => (await history.$$(".suite-runs > button").length) === 3);
    assert.equal(await history.$("button=Load more").isExisting(), false, "Load more stays after the last page");
    assert.deepEqual(await cutTexts(browser, ".suite-runs .run-time, .suite-runs .run-counts, .suite-next-run"), []);
    await screenshotsInBothThemes(browser, artifacts, "suite-history");
  });
});
