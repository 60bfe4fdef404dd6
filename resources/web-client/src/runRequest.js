// What the run command sends: the selection when there is one, else the
// cursor's line, named so that Lua's messages point back at the tab.
export function buildRunSegment({ selectedText, lineText, lineNumber, fileName, requestId }) {
  if (selectedText.length > 0) {
    return { type: 'run_segment', requestId, code: selectedText, filename: `${fileName}:selection` };
  }
  return { type: 'run_segment', requestId, code: lineText, filename: `${fileName}:line:${lineNumber}` };
}

export function runSegmentFromState(state, fileName, requestId) {
  const selection = state.selection.main;
  const line = state.doc.lineAt(selection.head);
  return buildRunSegment({
    selectedText: state.sliceDoc(selection.from, selection.to),
    lineText: line.text,
    lineNumber: line.number,
    fileName,
    requestId,
  });
}
