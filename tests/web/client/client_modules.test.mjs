// The browser client's logic without a browser: request ids, what the run
// command sends, completion merging and cursor columns, reply matching, and
// the connection's greeting and reconnection.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { makeRequestId } from '../../../resources/web-client/src/requestId.js';
import { buildRunSegment } from '../../../resources/web-client/src/runRequest.js';
import {
  CompletionBroker, completionContextAt, mergeCompletionOptions, utf8Column, localCompletionOptions,
} from '../../../resources/web-client/src/completion.js';
import { RuntimeConnection, runtimeSocketUrl, RECONNECT_DELAY_MS } from '../../../resources/web-client/src/runtimeConnection.js';
import { nextScriptName } from '../../../resources/web-client/src/scriptTabs.js';

class FakeTimers {
  constructor() { this.now = 0; this.pending = []; this.nextId = 1; }
  setTimeout(fn, ms) { const id = this.nextId++; this.pending.push({ id, at: this.now + ms, fn }); return id; }
  clearTimeout(id) { this.pending = this.pending.filter((t) => t.id !== id); }
  advance(ms) {
    this.now += ms;
    for (;;) {
      const due = this.pending.filter((t) => t.at <= this.now).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.clearTimeout(due.id);
      due.fn();
    }
  }
}

test('request ids are req_, the milliseconds and six base-36 characters', () => {
  const cases = [
    [() => 0, 'req_1700000000123_000000'],
    [() => 0.9999999, 'req_1700000000123_zzzzzz'],
    [() => 0.5, 'req_1700000000123_iiiiii'],
  ];
  for (const [random, expected] of cases) assert.equal(makeRequestId(1700000000123, random), expected);
  assert.match(makeRequestId(), /^req_\d{13}_[0-9a-z]{6}$/);
});

test('the run command sends the selection, else the cursor line, named after the tab', () => {
  const base = { lineText: 'print(1)', lineNumber: 4, fileName: 'script3.lua', requestId: 'req_1_abcdef' };
  assert.deepEqual(buildRunSegment({ ...base, selectedText: '' }), {
    type: 'run_segment', requestId: 'req_1_abcdef', code: 'print(1)', filename: 'script3.lua:line:4',
  });
  assert.deepEqual(buildRunSegment({ ...base, selectedText: 'a = 1\nb = 2' }), {
    type: 'run_segment', requestId: 'req_1_abcdef', code: 'a = 1\nb = 2', filename: 'script3.lua:selection',
  });
});

test('cursor columns are counted in UTF-8 bytes, as the runtime reads them', () => {
  const cases = [['', 1], ['o.pl', 5], ['-- é', 6], ['x = "🎵"; o.', 15]];
  for (const [before, column] of cases) assert.equal(utf8Column(before), column, before);
});

test('the completed word starts after the last separator of the chain', () => {
  const cases = [
    ['o.pl', { chain: 'o.pl', isMember: true, wordStart: 2 }],
    ['  x = o:', { chain: 'o:', isMember: true, wordStart: 8 }],
    ['pri', { chain: 'pri', isMember: false, wordStart: 0 }],
    ['f(', { chain: '', isMember: false, wordStart: 2 }],
    ['.x', { chain: '.x', isMember: false, wordStart: 1 }],
  ];
  for (const [before, expected] of cases) assert.deepEqual(completionContextAt(before), expected, before);
});

test('runtime items follow the local list without repeating its labels', () => {
  const local = localCompletionOptions();
  const merged = mergeCompletionOptions(local, [
    { label: 'print', kind: 'function' },
    { label: 'for', kind: 'variable' },
    { label: 'print', kind: 'function' },
    { label: 'clock', kind: 'module' },
    { kind: 'function' },
  ]);
  assert.deepEqual(merged.slice(0, local.length), local);
  assert.deepEqual(merged.slice(local.length).map((o) => [o.label, o.type]), [['print', 'function'], ['clock', 'namespace']]);
  assert.deepEqual(mergeCompletionOptions([], 'not a list'), []);
});

test('completion replies settle their own request; errors, timeouts and disconnection end it empty', async () => {
  const timers = new FakeTimers();
  const sent = [];
  let ids = 0;
  let open = true;
  const broker = new CompletionBroker({
    send: (m) => { if (open) sent.push(m); return open; },
    makeId: () => `c${++ids}`,
    timers,
    timeoutMs: 3000,
  });
  const answered = broker.request('o.p', 1, 4);
  const failed = broker.request('x', 1, 2);
  const timedOut = broker.request('y', 1, 2);
  assert.deepEqual(sent[0], { type: 'completion_request', requestId: 'c1', code: 'o.p', cursor: { line: 1, column: 4 }, maxItems: 64 });
  assert.equal(broker.settle('unknown', [{ label: 'z' }]), false);
  broker.settle('c1', [{ label: 'play', kind: 'function' }]);
  broker.settle('c2', []);
  timers.advance(3000);
  assert.deepEqual(await answered, [{ label: 'play', kind: 'function' }]);
  assert.deepEqual(await failed, []);
  assert.deepEqual(await timedOut, []);
  const lost = broker.request('z', 1, 2);
  broker.settleAll();
  assert.deepEqual(await lost, []);
  open = false;
  assert.deepEqual(await broker.request('offline', 1, 1), []);
  assert.equal(broker.pending.size, 0);
});

class FakeSocket {
  static OPEN = 1;
  static instances = [];
  constructor(url) { this.url = url; this.readyState = 0; this.sent = []; FakeSocket.instances.push(this); }
  send(text) { this.sent.push(JSON.parse(text)); }
  open() { this.readyState = FakeSocket.OPEN; this.onopen(); }
  drop() { this.readyState = 3; this.onerror(); this.onclose(); }
}

test('the connection greets with hello on every open and retries 1200 ms after a close', () => {
  FakeSocket.instances = [];
  const timers = new FakeTimers();
  const states = [];
  const messages = [];
  const connection = new RuntimeConnection({
    url: runtimeSocketUrl({ protocol: 'http:', host: '127.0.0.1:17321' }),
    onState: (s) => states.push(s),
    onMessage: (m) => messages.push(m),
    WebSocketImpl: FakeSocket,
    timers,
  });
  connection.start();
  assert.equal(FakeSocket.instances[0].url, 'ws://127.0.0.1:17321/');
  assert.equal(connection.send({ type: 'ping' }), false, 'nothing is sent before the socket opens');
  FakeSocket.instances[0].open();
  assert.deepEqual(FakeSocket.instances[0].sent, [{ type: 'hello', clientName: 'yemt-web', protocolVersion: '1' }]);
  FakeSocket.instances[0].onmessage({ data: '{"type":"pong"}' });
  FakeSocket.instances[0].onmessage({ data: 'not json' });
  FakeSocket.instances[0].onmessage({ data: '42' });
  assert.deepEqual(messages, [{ type: 'pong' }]);

  FakeSocket.instances[0].drop();
  assert.equal(connection.send({ type: 'ping' }), false);
  timers.advance(RECONNECT_DELAY_MS - 1);
  assert.equal(FakeSocket.instances.length, 1);
  timers.advance(1);
  assert.equal(FakeSocket.instances.length, 2);
  FakeSocket.instances[1].drop(); // refused: try again later, still disconnected
  timers.advance(RECONNECT_DELAY_MS);
  FakeSocket.instances[2].open();
  assert.deepEqual(FakeSocket.instances[2].sent[0].type, 'hello');
  assert.deepEqual(states, ['connecting', 'connected', 'disconnected', 'disconnected', 'connected']);
  assert.equal(runtimeSocketUrl({ protocol: 'https:', host: 'localhost:9' }), 'wss://localhost:9/');
});

test('new tabs take the first free scriptN.lua name', () => {
  assert.equal(nextScriptName([]), 'script1.lua');
  assert.equal(nextScriptName(['script1.lua', 'script3.lua']), 'script2.lua');
  assert.equal(nextScriptName(['script1.lua', 'script2.lua']), 'script3.lua');
});
