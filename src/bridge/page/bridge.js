// The bridge between the page and the shell: installs window.__quillmarShell in the top frame,
// before any script of the page runs. The shell calls this function with the launch's settings,
// { handler, secret, mediaBase }: the name of its message handler, the secret every call must
// carry, and the address of the loopback media server (null without one).
/* exported installBridge */
function installBridge(config) {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[config.handler];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // The secret stays inside this closure: only calls made through invoke() carry it, so a
  // frame that reaches the message handler directly cannot pass as the page.
  const secret = config.secret;
  function message(e) {
    return e !== null && typeof e === "object" && "message" in e ? e.message : e;
  }
  // A function given as a call's "handler" stays here under a number, and the shell names
  // that number when it calls back. The numbers of each page start at a random point, so a
  // late call meant for an earlier page finds nothing.
  const callbacks = Object.create(null);
  let nextCallback = (crypto.getRandomValues(new Uint32Array(1))[0] >>> 1) * 2097152 + 1;
  const parse = JSON.parse;
  // A call without a handler to forget settles through these two, made once rather than for
  // every call. The shell answers a null, a boolean or a number as such and anything else as its
  // JSON text, since WebKit would hand an object over without the order of its keys.
  function answered(v) { return v === undefined ? null : typeof v === "string" ? parse(v) : v; }
  function refused(e) { throw message(e); }
  function invoke(name, args) {
    if (args === undefined || args === null) args = {};
    let registered = null;
    if (typeof args === "object" && typeof args.handler === "function") {
      registered = nextCallback++;
      callbacks[registered] = args.handler;
      args = Object.assign({}, args, { handler: registered });
    }
    const request = { secret: secret, name: String(name), args: args };
    let pending;
    try {
      pending = post(request);
    } catch (e) {
      if (registered !== null) delete callbacks[registered];
      return Promise.reject(message(e));
    }
    if (registered === null) return pending.then(answered, refused);
    return pending.then(answered, function (e) {
      delete callbacks[registered];
      throw message(e);
    });
  }
  // Called by the shell's own scripts only: without the secret nothing runs.
  function deliver(token, handler, text) {
    if (token !== secret) return;
    const fn = callbacks[handler];
    if (typeof fn !== "function") return;
    let value;
    try { value = parse(text); } catch { return; }
    try { fn(value); } catch (e) { setTimeout(function () { throw e; }, 0); }
  }
  function forget(token, handler) {
    if (token === secret) delete callbacks[handler];
  }
  Object.defineProperty(window, "__quillmarShell", {
    value: Object.freeze({ invoke: invoke, deliver: deliver, forget: forget, mediaBase: config.mediaBase }),
    enumerable: false, configurable: false, writable: false
  });
  // Elements marked as drag regions move the window, and zoom it on a double click. Only
  // the element the press lands on counts, so controls inside a drag strip stay usable.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0) return;
    const target = e.target;
    if (!target || typeof target.getAttribute !== "function") return;
    const region = target.getAttribute("data-shell-drag-region");
    if (region === null || region === "false") return;
    invoke(e.detail === 2 ? "window:toggle_maximize" : "window:start_dragging", {}).catch(function () {});
  }, true);
}
