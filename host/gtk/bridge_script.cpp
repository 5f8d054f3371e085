#include "backend.hpp"

namespace host::gtkb {

// The page's side: window.__HOST__. The message handler is not in the page's
// own script world; the page reaches the host's world through DOM events on
// the window, each carrying a call id, a line feed and a JSON text. Messages
// go out as JSON text and answers come back as JSON text
// {"ok": bool, "value": ...}; a failure rejects with the error text itself.
const char* const kBridgeScript = R"JS((function () {
  if (window.__HOST__) return;
  var pending = new Map();
  var callbacks = new Map();
  var nextCall = 1;
  var nextId = 1;
  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  function split(e) {
    var text = typeof e.detail === "string" ? e.detail : "";
    var cut = text.indexOf("\n");
    return cut < 0 ? null : [Number(text.slice(0, cut)), text.slice(cut + 1)];
  }
  window.addEventListener("host-bridge:answer", function (e) {
    var part = split(e);
    var call = part && pending.get(part[0]);
    if (!call) return;
    pending.delete(part[0]);
    try {
      var answer = JSON.parse(part[1]);
      if (answer.ok) call.resolve(answer.value);
      else call.reject(answer.value);
    } catch (err) {
      call.reject(err);
    }
  });
  window.addEventListener("host-bridge:callback", function (e) {
    var part = split(e);
    if (!part) return;
    var payload;
    try { payload = JSON.parse(part[1]); } catch (err) { return; }
    runCallback(part[0], payload);
  });
  function invoke(cmd, args) {
    try {
      var message;
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (ArrayBuffer.isView(args)) {
        var view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = { cmd: String(cmd), bytes: toBase64(view) };
      } else {
        message = { cmd: String(cmd), args: args === undefined ? {} : args };
      }
      var id = nextCall++;
      var answered = new Promise(function (resolve, reject) {
        pending.set(id, { resolve: resolve, reject: reject });
      });
      var call = new CustomEvent("host-bridge:call", { detail: id + "\n" + JSON.stringify(message), cancelable: true });
      // The host's world takes the call by cancelling the event.
      if (window.dispatchEvent(call)) {
        pending.delete(id);
        throw new Error("host bridge unavailable");
      }
      return answered;
    } catch (e) {
      return Promise.reject(e);
    }
  }
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
  }
  Object.defineProperty(window, "__HOST__", {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback, runCallback: runCallback }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

// The host's world: the only script that holds the message handler. It runs
// only in the application's own documents, so no other document has a way to
// the handler at all.
const char* const kBridgeWorldScript = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host_ipc;
  if (!handler || window.__hostDeliver) return;
  var ANSWER = ")JS" HOST_ANSWER_PREFIX R"JS(";
  function send(type, id, text) {
    window.dispatchEvent(new CustomEvent(type, { detail: id + "\n" + text }));
  }
  window.addEventListener("host-bridge:call", function (e) {
    var text = typeof e.detail === "string" ? e.detail : "";
    var cut = text.indexOf("\n");
    if (cut < 0) return;
    var id = text.slice(0, cut);
    e.preventDefault();
    handler.postMessage(text.slice(cut + 1)).then(
      function (answer) { send("host-bridge:answer", id, answer); },
      function (err) {
        var message = String(err && err.message || err);
        if (message.indexOf(ANSWER) === 0) send("host-bridge:answer", id, message.slice(ANSWER.length));
        else send("host-bridge:answer", id, JSON.stringify({ ok: false, value: message }));
      });
  });
  Object.defineProperty(window, "__hostDeliver", {
    value: function (id, payload) { send("host-bridge:callback", id, payload); }
  });
})();
)JS";

}  // namespace host::gtkb
