// Completion: the editor's own Lua keywords and snippets first, then the
// names the runtime finds in the live interpreter ("completion_request"),
// without the labels the own list already has.
import { snippetCompletion } from '@codemirror/autocomplete';

export const MAX_REMOTE_ITEMS = 64;
export const COMPLETION_TIMEOUT_MS = 3000;

export const LUA_KEYWORDS = [
  'and', 'break', 'do', 'else', 'elseif', 'end', 'false', 'for', 'function', 'goto', 'if', 'in',
  'local', 'nil', 'not', 'or', 'repeat', 'return', 'then', 'true', 'until', 'while',
];

const LUA_SNIPPETS = [
  ['fori', 'numeric for', 'for ${i} = ${1}, ${10} do\n\t${}\nend'],
  ['forp', 'for over pairs', 'for ${k}, ${v} in pairs(${t}) do\n\t${}\nend'],
  ['fun', 'function', 'function ${name}(${})\n\t\nend'],
  ['ifthen', 'if block', 'if ${cond} then\n\t${}\nend'],
  ['clockrun', 'clock coroutine', 'clock.run(function()\n\twhile true do\n\t\t${}\n\t\tclock.sync(1)\n\tend\nend)'],
];

export function localCompletionOptions() {
  return [
    ...LUA_KEYWORDS.map((label) => ({ label, type: 'keyword' })),
    ...LUA_SNIPPETS.map(([label, detail, template]) =>
      snippetCompletion(template, { label, detail, type: 'text' })),
  ];
}

const KIND_TO_TYPE = { function: 'function', module: 'namespace', variable: 'variable' };

export function mergeCompletionOptions(localOptions, remoteItems) {
  const seen = new Set(localOptions.map((option) => option.label));
  const merged = [...localOptions];
  for (const item of Array.isArray(remoteItems) ? remoteItems : []) {
    if (!item || typeof item.label !== 'string' || seen.has(item.label)) continue;
    seen.add(item.label);
    merged.push({ label: item.label, type: KIND_TO_TYPE[item.kind] || 'variable', detail: item.kind });
  }
  return merged;
}

// The runtime counts columns in bytes of the line's UTF-8 text.
export function utf8Column(textBeforeCursor) {
  return new TextEncoder().encode(textBeforeCursor).length + 1;
}

// Matches replies to pending requests; a request that gets no answer ends
// with no items after a timeout, and a lost connection ends them all.
export class CompletionBroker {
  constructor({ send, makeId, timers = globalThis, timeoutMs = COMPLETION_TIMEOUT_MS }) {
    this.send = send;
    this.makeId = makeId;
    this.timers = timers;
    this.timeoutMs = timeoutMs;
    this.pending = new Map();
  }

  request(code, line, column) {
    const requestId = this.makeId();
    const sent = this.send({
      type: 'completion_request', requestId, code, cursor: { line, column }, maxItems: MAX_REMOTE_ITEMS,
    });
    if (!sent) return Promise.resolve([]);
    return new Promise((resolve) => {
      const timer = this.timers.setTimeout(() => this.settle(requestId, []), this.timeoutMs);
      this.pending.set(requestId, { resolve, timer });
    });
  }

  isPending(requestId) {
    return this.pending.has(requestId);
  }

  settle(requestId, items) {
    const entry = this.pending.get(requestId);
    if (!entry) return false;
    this.pending.delete(requestId);
    this.timers.clearTimeout(entry.timer);
    entry.resolve(Array.isArray(items) ? items : []);
    return true;
  }

  settleAll() {
    for (const requestId of [...this.pending.keys()]) this.settle(requestId, []);
  }
}

// The identifier chain in front of the cursor decides where the completed
// word starts: after the last "." or ":" for a member, else at the chain.
export function completionContextAt(lineTextBeforeCursor) {
  const match = /[A-Za-z0-9_.:]*$/.exec(lineTextBeforeCursor);
  const chain = match ? match[0] : '';
  const separator = Math.max(chain.lastIndexOf('.'), chain.lastIndexOf(':'));
  return {
    chain,
    isMember: separator > 0,
    wordStart: lineTextBeforeCursor.length - chain.length + (separator >= 0 ? separator + 1 : 0),
  };
}

export function luaCompletionSource(broker) {
  return async (context) => {
    const line = context.state.doc.lineAt(context.pos);
    const before = line.text.slice(0, context.pos - line.from);
    const { chain, isMember, wordStart } = completionContextAt(before);
    if (!context.explicit && chain.length === 0) return null;
    const items = await broker.request(context.state.doc.toString(), line.number, utf8Column(before));
    if (context.aborted) return null;
    const local = isMember ? [] : localCompletionOptions();
    return {
      from: line.from + wordStart,
      options: mergeCompletionOptions(local, items),
      validFor: /^[A-Za-z0-9_]*$/,
    };
  };
}
