// The editor's extensions: Lua highlighting, completion from the runtime,
// the usual editing keys, and Mod-Enter to run.
import { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection } from '@codemirror/view';
import { EditorState, Prec } from '@codemirror/state';
import { StreamLanguage, syntaxHighlighting, HighlightStyle, bracketMatching, indentOnInput, indentUnit } from '@codemirror/language';
import { lua } from '@codemirror/legacy-modes/mode/lua';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { autocompletion, completionKeymap, closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { tags } from '@lezer/highlight';

const luaHighlight = HighlightStyle.define([
  { tag: tags.keyword, color: '#ff8f70' },
  { tag: [tags.atom, tags.bool, tags.null], color: '#d2a6ff' },
  { tag: tags.number, color: '#d2a6ff' },
  { tag: tags.string, color: '#aad94c' },
  { tag: tags.comment, color: '#6c7380', fontStyle: 'italic' },
  { tag: [tags.variableName, tags.name], color: '#e6e1cf' },
  { tag: tags.standard(tags.variableName), color: '#59c2ff' },
  { tag: [tags.operator, tags.punctuation, tags.bracket], color: '#f29668' },
]);

const editorTheme = EditorView.theme(
  {
    '&': { height: '100%', backgroundColor: '#0f1115', color: '#e6e1cf' },
    '.cm-content': { caretColor: '#ffb454' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: '#ffb454' },
    '.cm-gutters': { backgroundColor: '#0f1115', color: '#4b5260', border: 'none' },
    '.cm-activeLine': { backgroundColor: '#161a21' },
    '.cm-activeLineGutter': { backgroundColor: '#161a21', color: '#9aa1ad' },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': { backgroundColor: '#2a3445' },
    '.cm-tooltip': { backgroundColor: '#1b1f27', border: '1px solid #2c313a' },
    '.cm-tooltip-autocomplete > ul > li[aria-selected]': { backgroundColor: '#2a3445', color: '#ffffff' },
  },
  { dark: true },
);

export function luaEditorExtensions({ completionSource, onRun }) {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightActiveLine(),
    drawSelection(),
    history(),
    indentOnInput(),
    indentUnit.of('  '),
    bracketMatching(),
    closeBrackets(),
    highlightSelectionMatches(),
    StreamLanguage.define(lua),
    syntaxHighlighting(luaHighlight),
    autocompletion({ override: [completionSource], activateOnTyping: true }),
    Prec.highest(keymap.of([{ key: 'Mod-Enter', run: (view) => { onRun(view); return true; } }])),
    keymap.of([
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...completionKeymap,
      indentWithTab,
    ]),
    editorTheme,
  ];
}

export function makeStateFactory(extensions) {
  return (doc) => EditorState.create({ doc, extensions });
}

export { EditorView };
