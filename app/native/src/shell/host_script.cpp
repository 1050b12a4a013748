#include "shell/host_script.hpp"

#include <string>

namespace tw::shell {

namespace {

// What both variants share: the listener table and the object's shape. The
// variant supplies `send(command, args)` (a promise of the reply), `fileUrl`
// and how events start flowing for a name (`subscribe`).
constexpr std::string_view common_head = R"JS((() => {
  'use strict';
  if (window.__TW_HOST__) return;
  const listeners = new Map();
  const deliver = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry.handler(payload); } catch (err) { console.error(err); }
    }
  };
  const parse = (text) => { try { return JSON.parse(text); } catch (_) { return text; } };
)JS";

constexpr std::string_view common_tail = R"JS(
  const host = {
    platform: 'linux',
    invoke: (command, args) => send(String(command), args ?? {}),
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); subscribe(name); }
      const entry = { handler };
      set.add(entry);
      return () => { set.delete(entry); };
    },
    fileUrl,
    dialog: (kind, options) => dialog(kind, options ?? {}),
    ...extras,
    _reply,
    _event: (name, jsonText) => deliver(name, parse(jsonText)),
  };
  Object.defineProperty(window, '__TW_HOST__', { value: Object.freeze(host), writable: false, configurable: false });
})();
)JS";

constexpr std::string_view window_body = R"JS(
  const pending = new Map();
  let nextId = 1;
  const send = (command, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      window.webkit.messageHandlers.tw.postMessage(JSON.stringify({ id, command, args }));
    } catch (err) {
      pending.delete(id);
      reject(String(err));
    }
  });
  const _reply = (id, ok, jsonText) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    (ok ? p.resolve : p.reject)(parse(jsonText));
  };
  const subscribe = () => {};
  const fileUrl = (path) => 'asset://localhost/' + encodeURIComponent(String(path));
  const dialog = (kind, options) => send('__host.dialog', { kind, options });
  const windowOp = async (op, value) => { await send('__host.window', { op, value }); };
  const extras = {
    window: {
      close: () => windowOp('close', null),
      setTheme: (theme) => windowOp('theme', theme ?? null),
      setBackgroundColor: (colour) => windowOp('background', String(colour)),
    },
    // Files dragged over the window: {type: 'enter'|'over'|'drop'|'leave', paths}.
    onDragDrop: (handler) => window.__TW_HOST__.listen('drag-drop', handler),
  };
)JS";

constexpr std::string_view browser_body = R"JS(
  // The transport serves everything below the folder this script came from.
  const base = new URL('.', document.currentScript.src).pathname;
  const send = async (command, args) => {
    let response;
    try {
      response = await fetch(base + 'ipc/' + encodeURIComponent(command), {
        method: 'POST',
        body: JSON.stringify(args),
        headers: { 'content-type': 'application/json' },
      });
    } catch (err) {
      throw String(err);
    }
    const value = parse(await response.text());
    if (!response.ok) throw value;
    return value;
  };
  const _reply = () => {};
  let source = null;
  const subscribe = (name) => {
    if (!source) source = new EventSource(base + 'events');
    source.addEventListener(name, (e) => deliver(name, parse(e.data)));
  };
  const fileUrl = (path) => base + 'asset/' + encodeURIComponent(String(path));
)JS";

// No native dialog here: a dialog reads as cancelled, and `nativeDialogs`
// tells the page so before it asks. No window either, so the host object has
// no window operations and no file drops; `quit` ends the serving launcher
// in place of closing its window.
constexpr std::string_view browser_answers = R"JS(
  const dialog = async () => null;
  const extras = { nativeDialogs: false, quit: () => send('__host.quit', {}) };
)JS";

}  // namespace

std::string_view window_host_script() {
  static const std::string text = std::string(common_head) + std::string(window_body) + std::string(common_tail);
  return text;
}

std::string_view browser_host_script() {
  static const std::string text = browser_host_script_with(browser_answers);
  return text;
}

std::string browser_host_script_with(std::string_view answers) {
  return std::string(common_head) + std::string(browser_body) + std::string(answers) + std::string(common_tail);
}

}  // namespace tw::shell
