// A stand-in for the host program, for tests that need what the demo class never says
// (hostile names and texts, gateway rows, icons, a class of 1000): it serves console/src/
// with the host's headers and speaks WebSocket (RFC 6455) on /ws, in the host's vocabulary:
// a snapshot, then what the test scripts; pictures as binary messages. Like the host, it
// answers `echo:N` (unless told not to) and logs every command a page sends.
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

/** One frame: text (opcode 1) or binary (opcode 2). */
function frame(body, opcode = 1) {
  const first = 0x80 | opcode;
  let head;
  if (body.length < 126) head = Buffer.from([first, body.length]);
  else if (body.length < 65536) { head = Buffer.alloc(4); head[0] = first; head[1] = 126; head.writeUInt16BE(body.length, 2); }
  else { head = Buffer.alloc(10); head[0] = first; head[1] = 127; head.writeBigUInt64BE(BigInt(body.length), 2); }
  return Buffer.concat([head, body]);
}

/** A picture message as the host makes it: its 12-byte header, numbers little-endian, then the bytes. */
export function pictureMessage(id, width, height, bytes, format = 1) {
  const head = Buffer.alloc(12);
  head[0] = 1;
  head[1] = format;
  head.writeUInt16LE(12, 2);
  head.writeUInt32LE(id, 4);
  head.writeUInt16LE(width, 8);
  head.writeUInt16LE(height, 10);
  return Buffer.concat([head, Buffer.from(bytes)]);
}

/** A student's tile as the host tells it, connected; `more` replaces members. */
export function tileMessage(id, more = {}) {
  return {
    Host: 'tile', Key: `#${id}`, Id: id, Order: id, State: 'connected', Locked: false, Name: '', User: '',
    Address: '', Port: 0, Gateway: '', Chat: null, Registration: null, Help: null, Site: null,
    Platform: null, Agent: null, End: null, ...more,
  };
}

/** Student `i` (1 to 9) of a small class: PC-0i at 10.0.0.i:5405, its user ui. */
export function studentTile(i, more = {}) {
  return tileMessage(65535 + i, {
    Key: `10.0.0.${i}:5405`, Name: `PC-0${i}`, User: `u${i}`, Address: `10.0.0.${i}`, Port: 5405, ...more,
  });
}

/** The snapshot's names: the teacher is named already, so the page has nothing to ask. */
export const NAMED = { Host: 'names', Names: { OperatorName: 'Teacher' }, Teacher: 'Teacher' };

// What the host logs of a page's commands: all but these.
const NOT_LOGGED = new Set(['setThumbnail', 'setThumbnailOff', 'getWebIcon', 'echo']);

/** Reads the client's (masked) frames; calls onText for each text message. */
function reader(onText, onClose) {
  let buf = Buffer.alloc(0);
  let parts = [];
  return (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      if (buf.length < 2) return;
      const fin = buf[0] & 0x80;
      const op = buf[0] & 0x0f;
      let len = buf[1] & 0x7f;
      let pos = 2;
      if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); pos = 4; }
      else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); pos = 10; }
      if (buf.length < pos + 4 + len) return;
      const mask = buf.subarray(pos, pos + 4);
      const data = Buffer.from(buf.subarray(pos + 4, pos + 4 + len));
      for (let i = 0; i < data.length; i++) data[i] ^= mask[i & 3];
      buf = buf.subarray(pos + 4 + len);
      if (op === 8) { onClose(); return; }
      if (op === 1 || op === 0) {
        parts.push(data);
        if (fin) { onText(Buffer.concat(parts).toString('utf8')); parts = []; }
      }
    }
  };
}

export class FakeHost {
  constructor() {
    this.pages = new Set();
    this.commands = [];
    this.onCommand = null; // (text, page) => void
    this.snapshot = []; // messages sent after {"Host":"snapshot"} to each new page
    this.answerEcho = true;
    this.logSeq = 0;
    this.server = http.createServer((req, res) => this.serve(req, res));
    this.server.on('upgrade', (req, socket) => this.upgrade(req, socket));
  }

  async start() {
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.port = this.server.address().port;
    // Signed in as the host's printed address signs a page in: the token in the fragment.
    this.token = crypto.randomBytes(16).toString('hex');
    this.url = `http://127.0.0.1:${this.port}/#token=${this.token}`;
    return this;
  }

  headers(req) {
    const host = req.headers.host || `127.0.0.1:${this.port}`;
    return {
      'Content-Security-Policy': `default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; worker-src 'self'; connect-src 'self' ws://${host}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'`,
      'X-Content-Type-Options': 'nosniff', 'X-Frame-Options': 'DENY', 'Referrer-Policy': 'no-referrer', 'Cache-Control': 'no-store',
    };
  }

  serve(req, res) {
    const url = new URL(req.url, 'http://x');
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.resolve(SRC, rel);
    if (!file.startsWith(SRC + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { ...this.headers(req), 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { ...this.headers(req), 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  }

  upgrade(req, socket) {
    const key = req.headers['sec-websocket-key'];
    const offered = (req.headers['sec-websocket-protocol'] || '').split(',').map((p) => p.trim());
    if (!offered.includes(`token.${this.token}`)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const accept = crypto.createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: tutor-console\r\n\r\n`);
    const page = {
      socket,
      send: (obj) => socket.write(frame(Buffer.from(typeof obj === 'string' ? obj : JSON.stringify(obj), 'utf8'))),
      sendBinary: (bytes) => socket.write(frame(bytes, 2)),
    };
    this.pages.add(page);
    socket.on('data', reader((text) => {
      this.commands.push(text);
      const name = text.split(':', 1)[0];
      if (name === 'echo') {
        if (this.answerEcho) page.send({ Host: 'echo', N: text.slice(5) });
        else page.unanswered = text.slice(5);
        return;
      }
      if (!NOT_LOGGED.has(name)) this.broadcast({ Host: 'log', Seq: ++this.logSeq, At: Date.now(), Did: text });
      if (this.onCommand) this.onCommand(text, page);
    }, () => socket.end()));
    socket.on('close', () => this.pages.delete(page));
    socket.on('error', () => this.pages.delete(page));
    page.send({ Host: 'snapshot' });
    for (const m of this.snapshot) page.send(m);
    page.send({ Host: 'ready' });
  }

  broadcast(obj) {
    for (const p of this.pages) p.send(obj);
  }

  /** Answers echoes again, those waiting first, as a host that caught up. */
  answerEchoes() {
    this.answerEcho = true;
    for (const p of this.pages) {
      if (p.unanswered !== undefined) p.send({ Host: 'echo', N: p.unanswered });
      delete p.unanswered;
    }
  }

  /** Closes every page's connection, as a host that goes away for a moment. */
  dropPages() {
    for (const p of this.pages) p.socket.destroy();
    this.pages.clear();
  }

  /** A picture of session `id` to every page (see pictureMessage). */
  broadcastPicture(id, width, height, bytes, format) {
    const msg = pictureMessage(id, width, height, bytes, format);
    for (const p of this.pages) p.sendBinary(msg);
  }

  async stop() {
    for (const p of this.pages) p.socket.destroy();
    await new Promise((r) => this.server.close(r));
  }
}
