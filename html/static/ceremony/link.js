// One WebSocket link to the server: frame encryption, keep-alive, reconnection with backoff, and
// a state the page shows in plain words. Whether the server encrypts frames is found out on each
// connection, so the same page works with and without the server's no_encrypt switch.
import { makeCipher } from '../shared/cipher.js';
import { MAX_MESSAGE_BYTES } from '../shared/limits.js';

const PING_EVERY_MS = 10000; // the server drops a link that says nothing for 120 s
const PONG_WAIT_MS = 8000; // no answer this long: the link is dead even if the socket says not
const BACKOFF_MS = [500, 1000, 2000, 4000, 8000];
const OPEN_WAIT_MS = 8000; // connecting and the probe's answer together
// Encrypted requests must stay under the server's frame limit: base64 makes 4 characters of 3
// bytes, and the cipher text is whole 16-byte blocks with at least one byte of padding (for
// 2,048 characters: at most 1,535 bytes of text).
const MAX_FRAME_TEXT = Math.floor(((MAX_MESSAGE_BYTES / 4) * 3) / 16) * 16 - 1;
// A request is cut into pieces well under that, leaving room for its route and fields.
export const MAX_REQUEST_BYTES = MAX_FRAME_TEXT - 135;

const utf8 = new TextEncoder();
export const byteLength = (text) => utf8.encode(text).length;

export const STATE_TEXT = {
  connecting: '正在连接服务器…',
  open: '已连接',
  retry: '连接中断，正在重连…',
  needKey: '需要通信密钥',
  badKey: '通信密钥不正确',
};

export class Link {
  // onMessage(envelope) for every reply or push; onState(state) on every change;
  // onOpen() once a connection is ready for requests; onRtt(ms) after each keep-alive.
  constructor({ key, onMessage, onState, onOpen, onRtt }) {
    this.cipher = key ? makeCipher(key) : null;
    this.handlers = { onMessage, onState, onOpen, onRtt: onRtt || (() => {}) };
    this.ws = null;
    this.mode = null; // 'aes' or 'plain' once the probe is answered
    this.attempt = 0;
    this.probeFailures = 0;
    this.state = 'connecting';
    this.timers = new Set();
    this.pingSentAt = 0;
    this.drops = 0; // connections lost after they were ready
    this.connect();
  }

  get ready() { return this.mode !== null && this.ws?.readyState === WebSocket.OPEN; }

  setState(state) {
    if (this.state === state) return;
    this.state = state;
    this.handlers.onState(state);
  }

  later(ms, fn) {
    const t = setTimeout(() => { this.timers.delete(t); fn(); }, ms);
    this.timers.add(t);
  }

  connect() {
    if (this.attempt === 0) this.setState('connecting'); // later attempts: closed() said why
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    const ws = new WebSocket(`${scheme}://${location.host}/contract`);
    this.ws = ws;
    this.mode = null;
    this.probed = false;
    this.later(OPEN_WAIT_MS, () => { if (ws === this.ws && this.mode === null) this.abandon(ws); });
    ws.onopen = () => {
      this.probed = true;
      // Probe: an encrypted "ping" is answered by an encrypted "pong"; a server that does not
      // encrypt answers it with the plain text "参数错误". Without a key, a plain "ping".
      this.pingSentAt = performance.now();
      ws.send(this.cipher ? this.cipher.encrypt('ping') : 'ping');
    };
    ws.onmessage = (e) => { if (ws === this.ws) this.receive(String(e.data)); };
    ws.onclose = () => { if (ws === this.ws) this.closed(); };
  }

  // Gives a socket up at once: closing a dead one politely can take a minute to report.
  abandon(ws) {
    ws.onmessage = null;
    ws.onclose = null;
    ws.close();
    if (ws === this.ws) this.closed();
  }

  receive(text) {
    if (this.mode === null) return this.probeAnswered(text);
    let plain = text;
    if (this.mode === 'aes') {
      try { plain = this.cipher.decrypt(text); } catch { return; }
    }
    if (plain === 'pong') {
      this.handlers.onRtt(Math.round(performance.now() - this.pingSentAt));
      this.pingSentAt = 0;
      return;
    }
    if (plain === '参数错误') {
      this.handlers.onMessage({ code: -1, msg: '参数错误', data: null, route: { class: '', type: '' } });
      return;
    }
    let envelope;
    try { envelope = JSON.parse(plain); } catch { return; }
    if (envelope && typeof envelope === 'object') this.handlers.onMessage(envelope);
  }

  probeAnswered(text) {
    if (this.cipher && text === '参数错误') {
      this.mode = 'plain';
    } else if (!this.cipher && text === 'pong') {
      this.mode = 'plain';
    } else {
      let answer = '';
      try { answer = this.cipher ? this.cipher.decrypt(text) : ''; } catch { /* wrong key */ }
      if (answer !== 'pong') return this.refuseKey(this.cipher ? 'badKey' : 'needKey');
      this.mode = 'aes';
    }
    this.handlers.onRtt(Math.round(performance.now() - this.pingSentAt));
    this.pingSentAt = 0;
    this.attempt = 0;
    this.probeFailures = 0;
    this.setState('open');
    this.keepAlive(this.ws);
    this.handlers.onOpen();
  }

  // The key does not fit the server: stop retrying until the page is given another.
  refuseKey(state) {
    const ws = this.ws;
    this.ws = null;
    ws?.close();
    this.setState(state);
  }

  closed() {
    this.ws = null;
    const refusedProbe = this.mode === null && this.probed;
    if (this.mode !== null) this.drops += 1;
    this.mode = null;
    this.probed = false;
    // An encrypting server closes the link on a frame it cannot decrypt: a missing or wrong key.
    // Twice in a row rules out a network blip during the probe; a server that cannot be reached
    // at all is only retried.
    if (refusedProbe && ++this.probeFailures >= 2) return this.refuseKey(this.cipher ? 'badKey' : 'needKey');
    const wait = BACKOFF_MS[Math.min(this.attempt, BACKOFF_MS.length - 1)];
    this.attempt += 1;
    // A probe refused once is most likely the key: the page is not told of a lost connection
    // that the second refusal may turn into a key question.
    if (!refusedProbe) this.setState('retry');
    this.later(wait, () => this.connect());
  }

  keepAlive(ws) {
    this.later(PING_EVERY_MS, () => {
      if (ws !== this.ws || !this.ready) return;
      if (this.pingSentAt && performance.now() - this.pingSentAt > PONG_WAIT_MS) {
        this.abandon(ws); // unanswered: reconnect rather than wait for the system to notice
        return;
      }
      this.pingSentAt = performance.now();
      ws.send(this.mode === 'aes' ? this.cipher.encrypt('ping') : 'ping');
      this.keepAlive(ws);
    });
  }

  // Sends one request; false when the link is not ready (the caller keeps what it must resend).
  // A request the server would refuse for its size throws instead of costing the connection.
  send(request) {
    if (!this.ready) return false;
    const text = JSON.stringify(request);
    if (byteLength(text) > MAX_FRAME_TEXT) throw new RangeError('消息太长，服务器不会接受');
    this.ws.send(this.mode === 'aes' ? this.cipher.encrypt(text) : text);
    return true;
  }

  // Drops the connection on purpose; it comes back by itself after the backoff.
  drop() { this.ws?.close(); }

  // Ends this link for good, silently: the page goes on with another one (another key).
  close() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    const ws = this.ws;
    this.ws = null;
    this.mode = null;
    this.handlers = { onMessage() {}, onState() {}, onOpen() {}, onRtt() {} };
    if (ws) {
      ws.onopen = null;
      ws.onmessage = null;
      ws.onclose = null;
      ws.close();
    }
  }
}

export const request = (cls, type, members = {}) => ({ route: { class: cls, type }, ...members });
