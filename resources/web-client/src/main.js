// The page's wiring: editor with script tabs, console panel, buttons,
// connection indicator, and the runtime messages between them.
import './style.css';
import exampleScript from './exampleScript.lua?raw';
import { EditorView, luaEditorExtensions, makeStateFactory } from './luaEditor.js';
import { ConsolePanel } from './consolePanel.js';
import { CompletionBroker, luaCompletionSource } from './completion.js';
import { RuntimeConnection, runtimeSocketUrl } from './runtimeConnection.js';
import { makeRequestId } from './requestId.js';
import { runSegmentFromState } from './runRequest.js';
import { ScriptTabs } from './scriptTabs.js';

const consolePanel = new ConsolePanel(document.getElementById('console'));
const indicator = document.getElementById('connection');

function showConnection(state) {
  indicator.dataset.state = state;
  indicator.querySelector('.label').textContent = state;
}

let connection = null;
const broker = new CompletionBroker({ send: (message) => connection.send(message), makeId: () => makeRequestId() });

// Requests made while disconnected are not sent; the console says so.
function sendRequest(message) {
  if (connection.send(message)) return true;
  consolePanel.append('notice', `not connected: ${message.type} not sent`);
  return false;
}

let tabs = null;
function runFrom(view) {
  tabs.saveActive();
  sendRequest(runSegmentFromState(view.state, tabs.activeName, makeRequestId()));
}

const createState = makeStateFactory(
  luaEditorExtensions({ completionSource: luaCompletionSource(broker), onRun: runFrom }),
);
const view = new EditorView({ parent: document.getElementById('editor'), state: createState('') });
tabs = new ScriptTabs({ container: document.getElementById('tabs'), view, createState });
tabs.add(exampleScript);

document.getElementById('run').addEventListener('click', () => {
  runFrom(view);
  view.focus();
});
document.getElementById('reset').addEventListener('click', () => {
  sendRequest({ type: 'reset_vm', requestId: makeRequestId() });
});
document.getElementById('clear').addEventListener('click', () => consolePanel.clear());

// A runtime error's traceback already starts with its message.
function errorText(message) {
  const text = String(message.message ?? '');
  const traceback = typeof message.traceback === 'string' ? message.traceback : '';
  if (!traceback) return text;
  return traceback.startsWith(text) ? traceback : `${text}\n${traceback}`;
}

function handleMessage(message) {
  switch (message.type) {
    case 'console':
      consolePanel.append(message.stream, message.text);
      break;
    case 'error': {
      if (typeof message.requestId === 'string' && broker.isPending(message.requestId)) {
        broker.settle(message.requestId, []);
      }
      consolePanel.append('error', errorText(message));
      break;
    }
    case 'completion_response':
      broker.settle(message.requestId, message.items);
      break;
    default:
      // hello_ack, pong, status and result need nothing from the page.
      break;
  }
}

connection = new RuntimeConnection({
  url: runtimeSocketUrl(window.location),
  onState: (state) => {
    showConnection(state);
    if (state === 'disconnected') broker.settleAll();
  },
  onMessage: handleMessage,
});
connection.start();
