// The console panel: one line element per message, styled by its kind.
// Old lines are dropped beyond a limit, so a chatty script cannot grow the
// page without bound.
export const CONSOLE_KINDS = ['stdout', 'info', 'stderr', 'error', 'notice'];
export const MAX_CONSOLE_LINES = 2000;

export class ConsolePanel {
  constructor(element, maxLines = MAX_CONSOLE_LINES) {
    this.element = element;
    this.maxLines = maxLines;
  }

  append(kind, text) {
    const safeKind = CONSOLE_KINDS.includes(kind) ? kind : 'stdout';
    const nearBottom =
      this.element.scrollHeight - this.element.scrollTop - this.element.clientHeight < 24;
    const line = document.createElement('div');
    line.className = `line line-${safeKind}`;
    line.dataset.kind = safeKind;
    line.textContent = String(text);
    this.element.appendChild(line);
    while (this.element.childElementCount > this.maxLines) {
      this.element.firstElementChild.remove();
    }
    if (nearBottom) this.element.scrollTop = this.element.scrollHeight;
  }

  clear() {
    this.element.replaceChildren();
  }
}
