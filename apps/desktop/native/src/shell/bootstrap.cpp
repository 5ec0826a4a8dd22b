/*
 * Holds the script that defines window.__qrv, frozen and non-writable, unless __qrv already exists
 * or the qrv message handler is missing. Every invoke and shell call goes through send, which
 * files its resolve and reject under a fresh id and posts the header and argument JSON. The native
 * side answers through __deliver, which settles that id and ignores ids no longer pending. Events
 * go to every listener of that name, each guarded so that one throw spares the rest. Menu
 * functions stay in actions under numbers until menu.release succeeds or creation fails.
 */
#include "shell/detail/bootstrap.h"

namespace quorvane::shell::detail {

namespace {

// Calls go out as `header JSON + "\n" + argument JSON` (protocol.h); answers, events and menu
// activations come back through __deliver, in the order the native side queued them.
constexpr std::string_view script = R"js((() => {
  "use strict";
  if (window.__qrv) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.qrv;
  if (!port) return;
  const post = port.postMessage.bind(port);

  // Ids start at a random point so that a late answer meant for the previous page load cannot
  // settle a call of this one.
  let nextId = Math.floor(Math.random() * 0x7fffffff) * 1024 + 1;
  const pending = new Map();
  const listeners = new Map();
  const actions = new Map();
  const menuActions = new Map();
  let nextAction = 1;

  const errorText = (e) => String(e && e.message ? e.message : e);

  const send = (kind, name, payload) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post(JSON.stringify({ id, kind, name: String(name) }) + "\n" + payload);
    } catch (e) {
      pending.delete(id);
      reject(errorText(e));
    }
  });

  const argumentText = (what, args) => {
    if (args === undefined || args === null) return "{}";
    if (typeof args !== "object" || Array.isArray(args)) throw new Error(`${what}: the arguments must be an object`);
    return JSON.stringify(args);
  };

  const invoke = (name, args) => {
    let text;
    try { text = argumentText(`command "${String(name)}"`, args); } catch (e) { return Promise.reject(errorText(e)); }
    return send("invoke", name, text);
  };

  const shell = (operation, args) => {
    let text;
    try { text = argumentText(`shell operation "${String(operation)}"`, args); } catch (e) { return Promise.reject(errorText(e)); }
    return send("shell", operation, text);
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen: the handler must be a function");
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    let live = true;
    return Promise.resolve(() => {
      if (!live) return;
      live = false;
      set.delete(entry);
    });
  };

  // Menu items travel without their functions: each `run` stays here under a number the item
  // carries, and choosing the item sends that number back.
  const describe = (items, owned) => items.map((item) => {
    const out = {};
    for (const key of ["type", "label", "accelerator", "enabled", "checked", "item"]) {
      if (item[key] !== undefined) out[key] = item[key];
    }
    if (typeof item.run === "function") {
      const action = nextAction++;
      actions.set(action, item.run);
      owned.push(action);
      out.action = action;
    }
    if (Array.isArray(item.items)) out.items = describe(item.items, owned);
    return out;
  });
  const forget = (owned) => owned.forEach((action) => actions.delete(action));

  const menu = Object.freeze({
    create: (items) => {
      if (!Array.isArray(items)) return Promise.reject("menu.create: the items must be an array");
      const owned = [];
      let described;
      try { described = describe(items, owned); } catch (e) { forget(owned); return Promise.reject(errorText(e)); }
      return shell("menu.create", { items: described }).then(
        (id) => { menuActions.set(id, owned); return id; },
        (e) => { forget(owned); throw e; });
    },
    popup: (id, position) =>
      shell("menu.popup", position ? { id, x: position.x, y: position.y } : { id }),
    setAsAppMenu: (id) => shell("menu.setAsAppMenu", { id }),
    release: (id) => shell("menu.release", { id }).then((value) => {
      forget(menuActions.get(id) || []);
      menuActions.delete(id);
      return value;
    }),
  });

  const dialog = Object.freeze({
    message: (text, options) => shell("dialog.message", Object.assign({}, options || {}, { text: String(text) })),
    open: (options) => shell("dialog.open", options || {}),
    save: (options) => shell("dialog.save", options || {}),
  });

  const win = Object.freeze({
    close: () => shell("window.close"),
    minimize: () => shell("window.minimize"),
    toggleMaximize: () => shell("window.toggleMaximize"),
    startDragging: () => shell("window.startDragging"),
    setTheme: (theme) => shell("window.setTheme", { theme: theme === undefined ? null : theme }),
  });

  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
  };

  const deliver = (kind, key, text) => {
    try {
      switch (kind) {
        case "resolve": {
          let value;
          try { value = JSON.parse(text); } catch (e) { settle(key, false, "the answer is not valid JSON"); return; }
          settle(key, true, value);
          return;
        }
        case "reject": settle(key, false, JSON.parse(text)); return;
        case "refuse": settle(key, false, text); return;
        case "event": {
          const set = listeners.get(key);
          if (!set || set.size === 0) return;
          const payload = JSON.parse(text);
          for (const handler of [...set]) {
            try { handler(payload); } catch (e) { console.error(e); }
          }
          return;
        }
        case "menu": {
          const run = actions.get(key);
          if (run) run();
          return;
        }
      }
    } catch (e) {
      console.error(e);
    }
  };

  // A primary press on an element marked as drag region (not on the controls inside it) moves
  // the window.
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.defaultPrevented) return;
    const target = e.target;
    if (target instanceof Element && target.hasAttribute("data-qrv-drag-region")) win.startDragging().catch(() => {});
  });

  const api = Object.freeze({ invoke, listen, shell, menu, dialog, window: win, __deliver: deliver });
  Object.defineProperty(window, "__qrv", { value: api, enumerable: false, configurable: false, writable: false });
})();
)js";

}  // namespace

// Returns a view of a constant literal, so the view stays valid for the whole program. A second
// run of the script returns at once because window.__qrv is already set, and the non-configurable
// property keeps the first install. Call ids start at a random multiple of 1024 plus one and count
// up by one: a draw of 3 gives 3073, then 3074. A throw inside __deliver, such as bad JSON in a
// reject or an event, is logged to the console. A resolve with bad JSON instead rejects its call.
std::string_view bootstrap_script() { return script; }

}  // namespace quorvane::shell::detail
