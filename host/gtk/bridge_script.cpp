#include "backend.hpp"

namespace host::gtkb {

// Messages go out as JSON text and answers come back as JSON text
// {"ok": bool, "value": ...}; a failure rejects with the error text itself.
const char* const kBridgeScript = R"JS((function () {
  if (window.__HOST__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host_ipc;
  var callbacks = new Map();
  var nextId = 1;
  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  function invoke(cmd, args) {
    try {
      if (!handler) throw new Error("host bridge unavailable");
      var message;
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (ArrayBuffer.isView(args)) {
        var view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = { cmd: String(cmd), bytes: toBase64(view) };
      } else {
        message = { cmd: String(cmd), args: args === undefined ? {} : args };
      }
      return handler.postMessage(JSON.stringify(message)).then(function (text) {
        var answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.value;
      });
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

}  // namespace host::gtkb
