/*
 * Builds the script that gives the page its host object by joining text pieces into one function.
 * The head opens that function and defines the listener table and its helpers, a body for the
 * window or the browser adds the way to send calls and receive events, and the tail assembles the
 * object and closes the function. A call runs from `invoke` to the variant's `send` and comes back
 * as a promise; an event ends in `deliver`, which runs the handlers held for its name. The pieces
 * share one scope, so their order and the names they declare must match.
 */
#include "shell/host_script.hpp"

#include <string>

namespace tw::shell {

namespace {

// What both variants share: the listener table and the object's shape. The
// variant supplies `send(command, args, failed)` (a promise of the reply;
// `failed` is told the kind of a refusal's failure, when the launcher names
// one, before the promise rejects with the text), `fileUrl` and how events
// start flowing for a name (`subscribe`).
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
  const tell = (failed, failure) => {
    if (typeof failed !== 'function' || !failure || typeof failure !== 'object') return;
    try { failed(failure); } catch (err) { console.error(err); }
  };
)JS";

// Only the first `listen` for a name calls `subscribe`; the set stays in the map when its last
// handler leaves, so listening again does not subscribe twice. Each call wraps its handler in a
// new entry, so one handler registered twice runs twice and each returned function removes just
// its own. `extras` is spread after `transport` and wins on equal keys, while `_reply` and
// `_event` come last and cannot be replaced. The property cannot be redefined, which is why the
// head returns early when the script runs a second time.
constexpr std::string_view common_tail = R"JS(
  const host = {
    platform: 'linux',
    invoke: (command, args, failed) => send(String(command), args ?? {}, failed),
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
    ...transport,
    ...extras,
    _reply,
    _event: (name, jsonText) => deliver(name, parse(jsonText)),
  };
  Object.defineProperty(window, '__TW_HOST__', { value: Object.freeze(host), writable: false, configurable: false });
})();
)JS";

// A call is stored in `pending` under its id before it is posted, so the reply always finds it; if
// posting throws, the entry is taken out and the promise rejects. `_reply` removes the entry
// first, so a second reply or an unknown id does nothing. `subscribe` is empty because events need
// no stream here: they enter through `_event`.
constexpr std::string_view window_body = R"JS(
  const pending = new Map();
  let nextId = 1;
  const send = (command, args, failed) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, failed });
    try {
      window.webkit.messageHandlers.tw.postMessage(JSON.stringify({ id, command, args }));
    } catch (err) {
      pending.delete(id);
      reject(String(err));
    }
  });
  const _reply = (id, ok, jsonText, failureText) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok && typeof failureText === 'string') tell(p.failed, parse(failureText));
    (ok ? p.resolve : p.reject)(parse(jsonText));
  };
  const subscribe = () => {};
  // The window's events never go missing: nothing to tell of a stream.
  const transport = {};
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

// `base` must be read while the script itself runs, since `document.currentScript` is null in
// later callbacks. While a reopening is pending, `subscribe` only records the name, and `open`
// then attaches every recorded one, so no second stream starts. The wait is a random time between
// half the pause and all of it: 500 to 1000 ms after the first refusal, and from the sixth in a
// row 15 to 30 s, as 32000 is cut to 30000. A stream that opens sets the count back to zero.
constexpr std::string_view browser_body = R"JS(
  // The transport serves everything below the folder this script came from.
  const base = new URL('.', document.currentScript.src).pathname;
  const send = async (command, args, failed) => {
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
    if (!response.ok) {
      const failure = response.headers.get('X-Tw-Failure');
      if (failure) {
        let kind = null;
        try { kind = JSON.parse(decodeURIComponent(failure)); } catch (_) { /* none to tell */ }
        tell(failed, kind);
      }
      throw value;
    }
    return value;
  };
  const _reply = () => {};
  // One event stream for every name listened for. A stream that breaks off
  // the browser opens again by itself; one the launcher answers with a
  // refusal (no room for another page's stream) the browser gives up on, so
  // it is opened again here after a pause, longer each time, until it holds.
  // What the launcher sent while no stream was open (also when it closed one
  // that fell too far behind) never arrives: each time a stream opens, the
  // first time too, the page's `onEventsOpen` handlers run and read afresh
  // what the lost events would have told. The launcher takes a stream in
  // before it answers it, so everything after the answer comes through it.
  const names = new Set();
  const opened = new Set();
  let source = null;
  let reopening = false;
  let failures = 0;
  const listenOn = (s, name) => s.addEventListener(name, (e) => deliver(name, parse(e.data)));
  const open = () => {
    reopening = false;
    const s = new EventSource(base + 'events');
    source = s;
    for (const name of names) listenOn(s, name);
    s.addEventListener('open', () => {
      failures = 0;
      for (const handler of [...opened]) {
        try { handler(); } catch (err) { console.error(err); }
      }
    });
    s.addEventListener('error', () => {
      if (source !== s || s.readyState !== EventSource.CLOSED) return;
      source = null;
      reopening = true;
      const pause = Math.min(30000, 1000 * 2 ** Math.min(failures, 5));
      failures += 1;
      setTimeout(open, pause / 2 + Math.random() * pause / 2);
    });
  };
  const subscribe = (name) => {
    names.add(name);
    if (source) listenOn(source, name);
    else if (!reopening) open();
  };
  const transport = {
    onEventsOpen(handler) {
      const entry = () => handler();
      opened.add(entry);
      return () => { opened.delete(entry); };
    },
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
  // Joined once, on the first call; being static, the text outlives the call, so the returned view
  // stays valid.
  static const std::string text = std::string(common_head) + std::string(window_body) + std::string(common_tail);
  return text;
}

std::string_view browser_host_script() {
  static const std::string text = browser_host_script_with(browser_answers);
  return text;
}

// `answers` goes after the body, so it can use `send`, and before the tail, which reads `dialog`
// and `extras`. It shares their scope: declaring a name the other pieces already declare is a
// syntax error that stops the whole script. The caller owns the returned string.
std::string browser_host_script_with(std::string_view answers) {
  return std::string(common_head) + std::string(browser_body) + std::string(answers) + std::string(common_tail);
}

}  // namespace tw::shell
