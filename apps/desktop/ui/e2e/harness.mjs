// What the end-to-end suite runs the application in: an X server of its own, WebKitGTK's
// WebDriver on a free port, and fresh per-user directories. Works as root, without a display
// and without a session bus. Every wait has a deadline.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { remote } from "webdriverio";

const runFile = promisify(execFile);

const repositoryRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
const buildDir = resolve(repositoryRoot, process.env.QRV_BUILD_DIR ?? "build");
/** Where the suites find the repository, the build (QRV_BUILD_DIR), its programs and the artifacts folder. */
export const paths = {
  root: repositoryRoot,
  build: buildDir,
  binary: join(buildDir, "bin", "quorvane"),
  doubleProgram: join(buildDir, "bin", "server_double"),
  browserProgram: resolve(repositoryRoot, "apps/desktop/native/testing/browser/fetching-browser.sh"),
  artifacts: join(buildDir, "e2e-artifacts"),
};

export const driverBinary = process.env.QRV_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

/**
 * How long a wait for something that should happen gives it, unless it names its own deadline.
 * Generous, since CI machines are shared and busy: a wait returns as soon as its condition holds,
 * so only a failing run pays for it. WebDriver's waits (`waitUntil`, `waitForExist`, …) and the
 * implicit waits of element commands take it as their default.
 */
export const patience = 25_000;

/** Resolves after `ms`: a poll's interval, or the slice in which something must not happen. */
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
}

// Xvfb picks a free display itself and writes its number once it accepts clients.
export async function startDisplay() {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await withDeadline(
    new Promise((resolve, reject) => {
      let text = "";
      child.on("error", reject);
      child.on("exit", (code) => reject(new Error(`Xvfb ended with status ${code}`)));
      child.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
    }),
    patience,
    "Xvfb",
  );
  return { display: `:${number}`, stop: () => stop(child) };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The environment the driver, and through it the application, runs in.
export function environmentFor(display, home) {
  return {
    ...process.env,
    DISPLAY: display,
    GDK_BACKEND: "x11",
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    // No session bus, and no attempt to start one for the X display.
    DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus",
    NO_AT_BRIDGE: "1",
  };
}

export async function startDriver(env) {
  const port = await freePort();
  const child = spawn(driverBinary, [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  const ready = async () => {
    for (;;) {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with status ${child.exitCode}: ${log}`);
      try {
        const answer = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(1000) });
        if (answer.ok) return;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
  };
  await withDeadline(ready(), patience, "WebKitWebDriver");
  return { port, stop: () => stop(child), log: () => log };
}

// A WebDriver session on a freshly started application.
export async function launch(port, binary, { args = ["--automation"], timeout = 30_000 } = {}) {
  return withDeadline(
    remote({
      hostname: "127.0.0.1",
      port,
      path: "/",
      logLevel: "silent",
      waitforTimeout: patience,
      connectionRetryCount: 0,
      connectionRetryTimeout: timeout,
      capabilities: {
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary, args },
        // Scripts that wait on the application (a command, a run) get the same patience.
        timeouts: { script: patience, pageLoad: patience },
      },
    }),
    timeout + 2_000,
    "a WebDriver session",
  );
}

/** Whether a process started with `folder` in its environment is still running. */
function inUse(folder) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").includes(folder)) return true;
    } catch {
      // gone, or not ours to read
    }
  }
  return false;
}

/**
 * Per-user folders of their own. `remove` runs in clean-ups, also on the process's exit, so it
 * waits without yielding: the application and its web processes may still be closing once they
 * were told to, and one that writes its caches after the folder's files were removed would
 * leave it impossible to remove. It waits for them to end, within the deadline of a wait.
 */
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "qrv-e2e-"));
  mkdirSync(join(home, "cache"));
  const remove = () => {
    const tick = new Int32Array(new SharedArrayBuffer(4));
    for (const end = Date.now() + patience; inUse(home) && Date.now() < end; ) Atomics.wait(tick, 0, 0, 100);
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  return { path: home, remove };
}

export function requireFile(path, hint) {
  if (!existsSync(path)) throw new Error(`${path} is missing (${hint})`);
}

/**
 * Ends a session; the application closes with its window, which the driver may report as an
 * error of its own.
 */
export async function quit(browser) {
  try {
    await browser.deleteSession();
  } catch {
    // the window is gone either way
  }
}

/** The workbench has rendered once its status bar shows what "app_info" answered. */
export async function untilWorkbench(browser) {
  await browser.waitUntil(
    () => browser.execute(() => /^Quorvane \S+ · /.test(document.querySelector(".shell-status")?.textContent ?? "")),
    { interval: 50, timeoutMsg: "the workbench did not render" },
  );
}

/** Runs xdotool on the display; every call is bounded. */
export async function xdotoolOn(display, ...args) {
  const { stdout } = await runFile("xdotool", args, { env: { ...process.env, DISPLAY: display }, timeout: patience });
  return stdout.trim();
}

export { withDeadline };

/**
 * Chooses the entry `downs` steps down in the project menu (the "Project actions" button) and
 * waits until `chosen` holds.
 */
export function chooseProjectAction(browser, display, downs, chosen, what) {
  return chooseFromMenu(browser, display, {
    open: () => browser.$('button[aria-label="Project actions"]').click(),
    keys: [...Array(downs).fill("Down"), "Return"],
    chosen,
    what,
  });
}

/** Polls `check` until it answers true; fails with `what` after `ms`. */
export async function until(check, what, ms = patience) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() >= end) throw new Error(`${what} (waited ${ms} ms)`);
    await sleep(100);
  }
}

/**
 * For something that must not happen: polls `holds` for `ms` and answers false as soon as it
 * fails. The caller picks a slice after which the thing would have happened.
 */
export async function holdsFor(holds, ms) {
  const end = Date.now() + ms;
  do {
    if (!(await holds())) return false;
    await sleep(50);
  } while (Date.now() < end);
  return holds();
}

/** The application's windows the X server shows: the main window, open menus and dialogs. */
async function shownWindows(display) {
  const found = await xdotoolOn(display, "search", "--onlyvisible", "--classname", "^app\\.quorvane\\.desktop$").catch(() => "");
  return found.split("\n").filter(Boolean);
}

/**
 * Chooses from a native menu: `open` opens it (a click on the page, or F10 for the menu bar),
 * `keys` walk to the entry and press it, and `chosen` tells when the entry's action has shown.
 * The keys go once the X server shows the menu, since before that they reach the page instead;
 * the action is awaited once the menu has closed. The page reinstalls the menu bar when a flag
 * changes, which can close an open menu under the keys: a choice without effect is tried again.
 */
export async function chooseFromMenu(browser, display, { open, keys, chosen, what }) {
  for (let attempt = 1; ; attempt++) {
    const before = new Set(await shownWindows(display));
    const menuShown = async () => (await shownWindows(display)).some((id) => !before.has(id));
    await open();
    await until(menuShown, `${what}: no menu opened`);
    await xdotoolOn(display, "key", "--delay", "40", ...keys);
    await until(async () => !(await menuShown()), `${what}: the menu stayed open`);
    try {
      await browser.waitUntil(chosen, { timeoutMsg: `${what} had no effect` });
      return;
    } catch (error) {
      if (attempt === 2) throw error;
    }
  }
}

/**
 * Calls a command through the page's bridge and answers its result; a rejection throws. Arguments
 * and answers cross as JSON text, so key order survives the driver.
 */
export async function invokeJson(browser, name, args = {}) {
  const outcome = await browser.executeAsync(
    (name, args, done) => {
      window.__qrv.invoke(name, JSON.parse(args)).then(
        (value) => done({ resolved: JSON.stringify(value) }),
        (reason) => done({ rejected: reason }),
      );
    },
    name,
    JSON.stringify(args),
  );
  if ("rejected" in outcome) throw Object.assign(new Error(`${name} failed: ${JSON.stringify(outcome.rejected)}`), { reason: outcome.rejected });
  return JSON.parse(outcome.resolved ?? "null");
}

/**
 * Whether the bridge knows a command: an unknown one is refused with a plain text saying so, as
 * the call arrives, so before "app_info" sent after it is answered. A known command may run long
 * (a sign-in waits for the browser), so its own answer is not awaited.
 */
export async function hasCommand(browser, name) {
  const refusal = await browser.executeAsync((name, done) => {
    let answered = false;
    const answer = (refusal) => {
      if (!answered) done(refusal);
      answered = true;
    };
    window.__qrv.invoke(name, {}).then(
      () => answer(null),
      (reason) => answer(typeof reason === "string" ? reason : null),
    );
    window.__qrv.invoke("app_info", {}).then(
      () => answer(null),
      () => answer(null),
    );
  }, name);
  return !(typeof refusal === "string" && refusal.startsWith("unknown command"));
}

/** Two frames, so a screenshot shows the page as laid out now. */
export async function settleFrames(browser) {
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

/** Screenshots `name`-dark.png and `name`-light.png into `folder`, ending in the dark theme. */
export async function screenshotsInBothThemes(browser, folder, name) {
  for (const theme of ["dark", "light"]) {
    const toggle = browser.$(`button[aria-label="Switch to ${theme} theme"]`);
    if (await toggle.isExisting()) await toggle.click();
    await browser.waitUntil(() => browser.execute((t) => document.documentElement.getAttribute("data-theme") === t, theme));
    await settleFrames(browser);
    const png = await browser.saveScreenshot(join(folder, `${name}-${theme}.png`));
    if (png.subarray(1, 4).toString("latin1") !== "PNG") throw new Error(`the screenshot ${name}-${theme} is no PNG`);
  }
  const dark = browser.$('button[aria-label="Switch to dark theme"]');
  if (await dark.isExisting()) await dark.click();
}

/** A request in its stored form, with a GET of `url` and the given test script. */
export function requestItem(id, name, url, test = "") {
  return {
    type: "request",
    id,
    name,
    description: "",
    method: "GET",
    url,
    headers: [],
    body: { mode: "none" },
    auth: { type: "inherit" },
    scripts: { preRequest: "", test },
    examples: [],
    tlsVerification: "inherit",
  };
}

/** Reads a child's standard output until its first line, within the deadline. */
function firstLine(child, ms, what) {
  return withDeadline(
    new Promise((resolve, reject) => {
      let text = "";
      child.on("error", reject);
      child.on("exit", (code) => reject(new Error(`${what} ended with status ${code}`)));
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const end = text.indexOf("\n");
        if (end !== -1) resolve(text.slice(0, end).trim());
      });
    }),
    ms,
    what,
  );
}

/**
 * The server double as a program: its base URL, `control(path, body)` for its "/_double/" routes
 * and `stop`. It also ends when the suite's process does (its standard input closes).
 */
export async function startServerDouble(program) {
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "ignore"] });
  const port = await firstLine(child, patience, "the server double");
  const base = `http://127.0.0.1:${port}`;
  const control = async (path, body) => {
    const answer = await fetch(`${base}/_double/${path}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(patience),
    });
    if (!answer.ok) throw new Error(`/_double/${path}: ${answer.status} ${await answer.text()}`);
    return answer.status === 204 ? null : answer.json();
  };
  return { base, control, stop: () => stop(child) };
}

/**
 * A private D-Bus session with an unlocked Secret Service keyring in it, for the refresh tokens
 * of a signed-in application; answers the environment entries that point the application at it.
 */
export async function startKeyring(home) {
  const runtime = join(home, "run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await firstLine(bus, patience, "dbus-daemon");
  const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime, HOME: home };
  const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
    env: { ...process.env, ...env },
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("\n");
  // The daemon owns its name on the bus once it serves.
  const serving = async () => {
    for (;;) {
      try {
        const { stdout } = await runFile(
          "dbus-send",
          ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
          { env: { ...process.env, ...env }, timeout: patience },
        );
        if (stdout.includes("boolean true")) return;
      } catch {
        // the bus is not answering yet
      }
      await sleep(100);
    }
  };
  await withDeadline(serving(), patience, "the keyring");
  return {
    env,
    stop: () => {
      stop(keyring);
      stop(bus);
    },
  };
}

/** The text of every element matching the selector, in document order. */
export function textsOf(browser, selector) {
  return browser.execute((selector) => [...document.querySelectorAll(selector)].map((element) => element.textContent), selector);
}

/**
 * The texts of the elements matching the selector that are cut (wider than their box, beyond the
 * pixel that rounding may add).
 */
export function cutTexts(browser, selector) {
  return browser.execute(
    (selector) =>
      [...document.querySelectorAll(selector)].filter((element) => element.scrollWidth > element.clientWidth + 1).map((element) => element.textContent),
    selector,
  );
}

/**
 * Screenshots `name`-dark.png and `name`-light.png while a sheet is open. The theme toggle lies
 * outside the sheet, where a modal sheet lets no click through, so each shot sets the page's
 * theme mark itself and the mark it had is put back afterwards.
 */
export async function sheetScreenshotsInBothThemes(browser, folder, name) {
  const before = await browser.execute(() => document.documentElement.getAttribute("data-theme"));
  try {
    for (const theme of ["dark", "light"]) {
      await browser.execute((t) => document.documentElement.setAttribute("data-theme", t), theme);
      await settleFrames(browser);
      const png = await browser.saveScreenshot(join(folder, `${name}-${theme}.png`));
      if (png.subarray(1, 4).toString("latin1") !== "PNG") throw new Error(`the screenshot ${name}-${theme} is no PNG`);
    }
  } finally {
    await browser.execute((t) => document.documentElement.setAttribute("data-theme", t), before);
  }
}

/**
 * Chooses an option of a select by its value, as the select's own change. Choosing through the
 * driver opens the native pop-up list, whose pointer grab then swallows later clicks.
 */
export async function chooseOption(browser, selector, value) {
  const found = await browser.execute(
    (selector, value) => {
      const select = document.querySelector(selector);
      if (!select || ![...select.options].some((option) => option.value === value)) return false;
      select.value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    },
    selector,
    value,
  );
  if (!found) throw new Error(`no option ${JSON.stringify(value)} in ${selector}`);
}
