// A small HTTP/2 server over TLS for the HTTP service's tests:
// `node h2_server.mjs cert key` prints its port, then serves.
import http2 from "node:http2";
import fs from "node:fs";

const [cert, key] = process.argv.slice(2);
let sessions = 0;
const seen = new Map();
// how a keyed body ended: "whole" once all of it went out, "cut" when the
// client reset its stream or closed its connection before
const ended = new Map();
const track = (stream, key) => {
  if (key) stream.on("close", () => ended.set(key, stream.writableEnded && !stream.rstCode ? "whole" : "cut"));
};
const count = (k) => {
  seen.set(k, (seen.get(k) ?? 0) + 1);
  return seen.get(k);
};
const block = Buffer.from(Array.from({ length: 251 * 261 }, (_, i) => i % 251));

const server = http2.createSecureServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
server.on("session", () => sessions++);
server.on("stream", (stream, headers) => {
  const url = new URL(headers[":path"], "https://127.0.0.1");
  const q = url.searchParams;
  const text = (body, status = 200) => {
    if (stream.destroyed) return;
    stream.respond({ ":status": status, "content-type": "text/plain" });
    stream.end(String(body));
  };
  stream.on("error", () => undefined);
  // the request body is read whole before any answer
  stream.resume();
  stream.on("end", () => {
    switch (url.pathname) {
      case "/peer":
        return setTimeout(() => text(stream.session.socket.remotePort), Number(q.get("wait") ?? 0));
      case "/sessions":
        return text(sessions);
      case "/refuse":
        // the first stream for the key is refused, as a busy server does
        if (count(q.get("key")) === 1) return stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
        return text("second");
      case "/seen":
        return text(seen.get(q.get("key")) ?? 0);
      case "/ended":
        return text(ended.get(q.get("key")) ?? "");
      case "/trickle": {
        // 1000 bytes every 20 ms for a minute
        track(stream, q.get("key"));
        stream.respond({ ":status": 200, "content-type": "application/octet-stream" });
        let n = 0;
        const timer = setInterval(() => {
          if (stream.destroyed || ++n > 3000) {
            clearInterval(timer);
            if (!stream.destroyed) stream.end();
            return;
          }
          stream.write(block.subarray(0, 1000));
        }, 20);
        return;
      }
      case "/big": {
        track(stream, q.get("key"));
        let left = Number(q.get("n"));
        stream.respond({ ":status": 200, "content-type": "application/octet-stream", "content-length": left });
        const more = () => {
          while (left > 0 && !stream.destroyed) {
            const piece = block.subarray(0, Math.min(block.length, left));
            left -= piece.length;
            if (!stream.write(piece)) return stream.once("drain", more);
          }
          if (!stream.destroyed) stream.end();
        };
        return more();
      }
      default:
        return text("unknown", 404);
    }
  });
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
