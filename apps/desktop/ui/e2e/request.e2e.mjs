// A request edited, sent and run in the real window against a loopback HTTP server: the params in
// step with the URL and the tab's dirty mark, a send with Ctrl+Enter (a real key press through
// the X server) and its status, time, size, tests and console; the answer saved as an example
// and found under Docs; a curl snippet copied; the project run for two iterations with a data
// file, left mid-run and found still running on return. Screenshots of the editor, the response
// and the runner land in the artifacts folder, per theme.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import {
  chooseProjectAction,
  driverBinary,
  environmentFor,
  freshHome,
  hasCommand,
  holdsFor,
  invokeJson,
  launch,
  quit,
  requestItem,
  requireFile,
  screenshotsInBothThemes,
  startDisplay,
  startDriver,
  untilWorkbench,
  xdotoolOn,
  paths,
} from "./harness.mjs";

const { binary, artifacts } = paths;

const projectId = "0190c2b4-7e5f-7a3b-8c9d-0000000000a0";
const usersId = "0190c2b4-7e5f-7a3b-8c9d-0000000000a1";
const itemId = "0190c2b4-7e5f-7a3b-8c9d-0000000000a2";
const pageId = "0190c2b4-7e5f-7a3b-8c9d-0000000000a3";

// A 1×1 PNG.
const dotPng = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

/** Requests the loopback server answered, by path. */
const hits = new Map();

/** The loopback server: a user list, an item route that answers after a pause, an HTML page. */
function startServer() {
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
    if (url.pathname === "/users") {
      response.writeHead(200, { "content-type": "application/json; charset=utf-8", "x-served-by": "loopback" });
      response.end(JSON.stringify({ page: Number(url.searchParams.get("page")), users: [{ id: 1, name: "Ada" }, { id: 2, name: "Grace" }] }));
      return;
    }
    if (url.pathname === "/page") {
      // A page whose script must not run in the preview, with an image by a relative path.
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end('<!doctype html><html><body><h1>Preview</h1><img alt="dot" src="img/dot.png"><script>document.body.dataset.ran = "yes";</script></body></html>');
      return;
    }
    if (url.pathname === "/img/dot.png") {
      response.writeHead(200, { "content-type": "image/png" });
      response.end(dotPng);
      return;
    }
    if (url.pathname.startsWith("/items/")) {
      setTimeout(() => {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ item: url.pathname.slice("/items/".length) }));
      }, 250);
      return;
    }
    response.writeHead(404, { "content-type": "text/plain" });
    response.end("not found");
  });
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => ready(server)));
}

describe("a request edited, sent and run", { timeout: 240_000 }, () => {
  let display;
  let driver;
  let home;
  let browser;
  let server;
  let base;
  const cleanUp = () => {
    server?.close();
    driver?.stop();
    display?.stop();
    home?.remove();
  };
  const xdotool = (...args) => xdotoolOn(display.display, ...args);

  const focusWindow = async () => {
    const window = (await xdotool("search", "--sync", "--onlyvisible", "--name", "^Quorvane$")).split("\n")[0];
    await xdotool("windowfocus", "--sync", window);
  };
  const editor = () => browser.$('section[aria-label="Request editor"]');
  const urlInput = () => browser.$('input[aria-label="URL"]');
  const tabNames = () =>
    browser.execute(() => [...document.querySelectorAll('.open-tabs [role="tab"]')].map((tab) => tab.getAttribute("aria-label") ?? tab.textContent));
  const paramRows = () =>
    browser.execute(() =>
      [...document.querySelectorAll('table[aria-label="Params"] tbody tr')].map((row) =>
        [...row.querySelectorAll("input")].map((input) => input.value),
      ),
    );
  const overlayMarks = () =>
    browser.execute(() => [...document.querySelectorAll(".url-field-overlay mark")].map((mark) => `${mark.textContent}:${mark.dataset.state}`));

  before(async () => {
    requireFile(binary, "run make first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    mkdirSync(artifacts, { recursive: true });
    process.on("exit", cleanUp);
    server = await startServer();
    base = `http://127.0.0.1:${server.address().port}`;
    display = await startDisplay();
    await xdotool("version");
    home = freshHome();
    driver = await startDriver(environmentFor(display.display, home.path));
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);

    // The project is stored through the bridge, then the page loads it as on any start.
    const project = await invokeJson(browser, "create_project", { name: "Directory" });
    await invokeJson(browser, "save_project", {
      project: {
        ...project,
        id: projectId,
        variables: [{ key: "baseUrl", value: base, enabled: true, secret: false }],
        items: [
          requestItem(
            usersId,
            "List users",
            "{{baseUrl}}/users?page=1",
            'qrv.test("status is 200", () => qrv.response.to.have.status(200));\nconsole.log("users", qrv.response.json().users.length);',
          ),
          requestItem(itemId, "Get item", "{{baseUrl}}/items/{{item}}", 'qrv.test("names the item", () => qrv.expect(qrv.response.json().item).to.equal(qrv.iterationData.get("item")));'),
          requestItem(pageId, "Home page", "{{baseUrl}}/page"),
        ],
      },
    });
    await invokeJson(browser, "delete_project", { id: project.id });
    await browser.refresh();
    await untilWorkbench(browser);
    await browser.$('[role="treeitem"][aria-label="GET List users"]').waitForExist();
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  test("keeps the params in step with the URL, and the tab turns dirty and clean again", async () => {
    await browser.$('[role="treeitem"][aria-label="GET List users"]').click();
    await editor().waitForExist();
    // A query with a key opens the Params section.
    const selected = await browser.$('[role="tablist"][aria-label="Request sections"] [aria-selected="true"]').getText();
    assert.equal(selected, "Params");
    assert.deepEqual(await paramRows(), [["page", "1"]]);
    await browser.waitUntil(async () => (await overlayMarks()).join() === "{{baseUrl}}:ok", {
      timeoutMsg: "the project variable was not marked as known",
    });

    await urlInput().click();
    await browser.keys("End");
    await focusWindow();
    // Typed through the X server: the driver's own keys lose repeated braces.
    await xdotool("type", "--delay", "20", "&limit=5&{{nope}}");
    const typed = [["page", "1"], ["limit", "5"], ["{{nope}}", ""]];
    await browser.waitUntil(async () => JSON.stringify(await paramRows()) === JSON.stringify(typed), {
      timeoutMsg: "the params did not follow the URL",
    });
    assert.deepEqual(await overlayMarks(), ["{{baseUrl}}:ok", "{{nope}}:missing"]);
    assert.deepEqual(await tabNames(), ["GET List users •"]);

    // A value typed in the table rewrites the URL; removing rows takes the query with them.
    await browser.$('input[aria-label="Param 2 value"]').setValue("50");
    assert.equal(await urlInput().getValue(), "{{baseUrl}}/users?page=1&limit=50&{{nope}}");
    await browser.$('button[aria-label="Remove param 3"]').click();
    await browser.$('button[aria-label="Remove param 2"]').click();
    assert.equal(await urlInput().getValue(), "{{baseUrl}}/users?page=1");
    // Typed back to the saved text: clean again.
    assert.deepEqual(await tabNames(), ["GET List users"]);
    assert.equal(await editor().$("button=Save").isEnabled(), false);
  });

  test("sends with Ctrl+Enter and shows the status, time, size, tests and console", async () => {
    await urlInput().click();
    hits.clear();
    // A real key press, through GTK and the web view, as a user's would be.
    await focusWindow();
    const pressed = Date.now();
    await xdotool("key", "ctrl+Return");
    const badge = browser.$(".response-summary .status-badge");
    await badge.waitForExist({ timeoutMsg: "no status after Ctrl+Enter" });
    const answered = Date.now() - pressed;
    assert.equal(await badge.getText(), "200 OK");
    assert.equal(await badge.getAttribute("data-status-class"), "2xx");
    assert.match(await browser.$('.response-summary [aria-label="Time"]').getText(), /^\d+ ms$/);
    assert.match(await browser.$('.response-summary [aria-label="Size"]').getText(), /^\d+ B$/);
    // One send, although the menu's accelerator and the page's shortcut both know the key. A
    // second send would start with the first, so it would arrive within as long again as the
    // first took to be answered and shown.
    const once = await holdsFor(() => hits.get("/users") === 1, Math.max(answered, 1_000));
    assert.ok(once, `${hits.get("/users")} sends of one key press`);

    // With a test result, the response opens on its tests.
    const sections = browser.$('[role="tablist"][aria-label="Response sections"]');
    assert.equal(await sections.$('[aria-selected="true"]').getText(), "Tests (1/1)");
    assert.equal(await sections.$(".tests-pass").isExisting(), true);
    assert.equal(await browser.$('ul[aria-label="Test results"]').getText(), "PASS status is 200");
    await screenshotsInBothThemes(browser, artifacts, "response-tests");
    await sections.$("button=Console (1)").click();
    assert.equal(await browser.$('ol[aria-label="Console output"]').getText(), "[log] users 2");
    await sections.$("button=Body").click();
    const body = browser.$('pre[aria-label="Response body"]');
    assert.equal(await browser.$(".response-body-views [data-checked]").getText(), "JSON");
    assert.match(await body.getText(), /"users": \[/);
    assert.ok(await body.$('[data-token="key"]').isExisting(), "the JSON is not coloured");
    await sections.$("button=Headers").click();
    const headers = await browser.execute(() =>
      [...document.querySelectorAll('table[aria-label="Response headers"] tr')].map((row) => [row.cells[0].textContent, row.cells[1].textContent]),
    );
    assert.deepEqual(headers.slice(0, 2), [["content-type", "application/json; charset=utf-8"], ["x-served-by", "loopback"]]);
    await sections.$("button=Request").click();
    assert.match(await browser.$('section[aria-label="Sent request"]').getText(), new RegExp(`GET ${base}/users\\?page=1`));
    await sections.$("button=Body").click();
    await screenshotsInBothThemes(browser, artifacts, "request-response");
  });

  test("saves the answer as an example and finds it under Docs", async (t) => {
    if (!(await hasCommand(browser, "save_example"))) return t.skip('"save_example" is not on this branch yet');
    await browser.$("button=Save as example").click();
    const form = browser.$('form[aria-label="Save as example"]');
    const name = form.$("input");
    assert.equal(await name.getValue(), "200 OK");
    await name.setValue("First page");
    await form.$("button=Save").click();
    await form.waitForExist({ reverse: true });
    await browser.$('[role="tablist"][aria-label="Request sections"]').$("button=Docs").click();
    const example = browser.$(".examples .example-name");
    await example.waitForExist({ timeoutMsg: "the saved example is not listed under Docs" });
    // WebKit's driver reads no text from these rows; the DOM has it.
    const textOf = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? "", selector);
    assert.equal(await textOf(".examples .example-name"), "First page");
    assert.equal(await textOf(".examples .example-status"), "200");
    await example.click();
    await browser.$(".example-body").waitForExist();
    assert.match(await textOf(".example-body"), /"Grace"/);
    // Saving an example leaves the draft clean.
    assert.deepEqual(await tabNames(), ["GET List users"]);
  });

  test("copies a curl snippet from the code panel", async (t) => {
    if (!(await hasCommand(browser, "request_snippet"))) return t.skip('"request_snippet" is not on this branch yet');
    const panel = browser.$('aside[aria-label="Code snippet"]');
    if (!(await panel.isExisting())) await editor().$("button*=Code").click();
    const snippet = panel.$('textarea[aria-label="Snippet"]');
    await snippet.waitForExist();
    assert.match(await snippet.getValue(), new RegExp(`^curl .*${base.replace(/\./g, "\\.")}/users\\?page=1`, "s"));
    await panel.$("button=Copy to clipboard").click();
    await panel.$("button=Copied").waitForExist();
    const copied = await browser.executeAsync((done) => navigator.clipboard.readText().then(done, (e) => done(`failed: ${e}`)));
    assert.equal(copied, await snippet.getValue());
  });

  test("runs the project for two iterations with a data file, and the run outlives the tab", async () => {
    const dataFile = join(home.path, "items.csv");
    writeFileSync(dataFile, "item\nalpha\nbeta\n");
    await browser.execute(() => document.querySelector('[role="treeitem"][aria-label="GET Get item"]')?.click());
    await browser.$('[role="tab"][aria-label="GET Get item"]').waitForExist();
    // Project actions › Run (New request, New folder, Settings, Run).
    const runner = browser.$('section[aria-label="Project runner"]');
    await chooseProjectAction(browser, display.display, 4, () => runner.isExisting(), "Project actions › Run");
    assert.deepEqual(
      await runner.$$(".runner-request").map((label) => label.getText()),
      ["GET List users", "GET Get item", "GET Home page"],
    );

    // Only the two API requests run.
    await runner.$$(".runner-request")[2].$("input").click();
    await runner.$('input[type="file"]').setValue(dataFile);
    await runner.$("p=2 data rows").waitForExist({ timeoutMsg: "the data file was not read" });
    assert.equal(await runner.$(".runner-options label:nth-child(1) input").getValue(), "2");
    await runner.$(".runner-options label:nth-child(2) input").setValue("300");
    await screenshotsInBothThemes(browser, artifacts, "runner-ready");

    await runner.$("button=Run").click();
    await runner.$("button=Running…").waitForExist();
    await runner.$(".run-results li").waitForExist({ timeoutMsg: "no result arrived" });
    // Away to the request tab while the run goes on, and back.
    await browser.$('[role="tab"][aria-label="GET Get item"]').click();
    await runner.waitForExist({ reverse: true });
    await browser.$('[role="tab"][aria-label="Runner · Directory"]').click();
    await runner.waitForExist();
    const back = await runner.$$(".run-results > li").length;
    assert.ok(back >= 1, "the results so far were not shown on return");
    // Read in one go: the run may end between two reads.
    const shown = await browser.execute(() => {
      const view = document.querySelector('section[aria-label="Project runner"]');
      const button = [...view.querySelectorAll("button")].find((b) => b.textContent.includes("Run"));
      return { finished: view.querySelector(".run-summary") !== null, button: [button?.textContent, button?.disabled] };
    });
    if (!shown.finished) assert.deepEqual(shown.button, ["Running…", true], "the run goes on, but its button does not say so");

    const summary = runner.$('[aria-label="Run summary"]');
    await summary.waitForExist({ timeoutMsg: "the run did not finish" });
    assert.match(await summary.getText(), /^4 requests, 0 failed · 4 tests, 0 failed · \d+ ms$/);
    const lines = await runner.$$(".run-results > li .run-result-line").map((line) => line.getText());
    assert.deepEqual(
      lines.map((line) => line.replace(base, "BASE")),
      [
        "Iteration 1 · List users · GET BASE/users?page=1 · 200 OK · 1/1 tests",
        "Iteration 1 · Get item · GET BASE/items/alpha · 200 OK · 1/1 tests",
        "Iteration 2 · List users · GET BASE/users?page=1 · 200 OK · 1/1 tests",
        "Iteration 2 · Get item · GET BASE/items/beta · 200 OK · 1/1 tests",
      ],
    );
    assert.equal(await runner.$("button=Run").isEnabled(), true);
    await screenshotsInBothThemes(browser, artifacts, "runner-done");
  });

  test("previews HTML in a frame where scripts do not run and relative images load from the request's host", async () => {
    await browser.$('[role="treeitem"][aria-label="GET Home page"]').click();
    await browser.$("button.send-button").click();
    const frame = browser.$('iframe[title="Rendered response body"]');
    await frame.waitForExist({ timeoutMsg: "an HTML answer did not open in the HTML view" });
    assert.equal(await frame.getAttribute("sandbox"), "");
    await browser.switchFrame(frame);
    try {
      await browser.waitUntil(() => browser.execute(() => document.querySelector("img")?.naturalWidth === 1), {
        timeoutMsg: "the relative image did not load from the request's host",
      });
      assert.equal(await browser.execute(() => document.body.dataset.ran ?? "no"), "no");
    } finally {
      await browser.switchFrame(null);
    }
  });

  test("checks a raw JSON body and beautifies it", async () => {
    await browser.$('[role="treeitem"][aria-label="GET Get item"]').click();
    const sections = browser.$('[role="tablist"][aria-label="Request sections"]');
    await sections.$("button=Body").click();
    await browser.$(".body-modes").$("label*=Raw").click();
    // Pasted, as a user would put a body in; typing keys one by one into the editor races its
    // bracket closing on a loaded machine.
    const paste = (text) =>
      browser.execute((text) => {
        const editor = document.querySelector(".raw-body .cm-content");
        editor.focus();
        document.execCommand("selectAll");
        const data = new DataTransfer();
        data.setData("text/plain", text);
        editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      }, text);
    const content = () => browser.execute(() => [...document.querySelectorAll(".raw-body .cm-line")].map((line) => line.textContent).join("\n"));
    const statusText = () => browser.execute(() => document.querySelector(".raw-body-toolbar .json-status")?.textContent ?? "");
    const until = async (text) =>
      browser
        .waitUntil(async () => (await statusText()) === text)
        .catch(async () => assert.fail(`"${await statusText()}" for the body ${JSON.stringify(await content())}`));

    await paste('{"id": {{item}}, "tags": ["a" "b"]}');
    await until("Invalid JSON: line 1, column 31: Expected ',' or ']'");
    assert.equal(await browser.$("button=Beautify").isEnabled(), false);

    // Valid now: Beautify prints it with the indentation setting, the variable as written.
    await paste('{"id": {{item}}, "tags": ["a", "b"]}');
    await until("Valid JSON");
    await browser.$("button=Beautify").click();
    await browser.waitUntil(async () => (await content()).includes("\n"), { timeoutMsg: "Beautify changed nothing" });
    assert.equal(await content(), '{\n    "id": {{item}},\n    "tags": [\n        "a",\n        "b"\n    ]\n}');
    assert.deepEqual(await tabNames(), ["GET List users", "GET Get item •", "Runner · Directory", "GET Home page"]);
    await screenshotsInBothThemes(browser, artifacts, "request-body");
  });
});
