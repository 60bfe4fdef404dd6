// The console panel: one line element per message, styled by its kind.
// Lines are added once per animation frame, and only the newest ones are
// kept, so a script printing hundreds of thousands of lines a second neither
// grows the page without bound nor stalls it with one DOM change per line.
export const CONSOLE_KINDS = ['stdout', 'info', 'stderr', 'error', 'notice'];
export const MAX_CONSOLE_LINES = 2000;

export class ConsolePanel {
  constructor(element, maxLines = MAX_CONSOLE_LINES, scheduleFrame = (fn) => requestAnimationFrame(fn)) {
    this.element = element;
    this.maxLines = maxLines;
    this.scheduleFrame = scheduleFrame;
    this.pending = [];
    this.frameRequested = false;
  }

  append(kind, text) {
    const safeKind = CONSOLE_KINDS.includes(kind) ? kind : 'stdout';
    this.pending.push([safeKind, String(text)]);
    // Lines that could never be shown are dropped before they cost anything.
    if (this.pending.length > 2 * this.maxLines) this.pending.splice(0, this.pending.length - this.maxLines);
    if (!this.frameRequested) {
      this.frameRequested = true;
      this.scheduleFrame(() => this.flush());
    }
  }

  flush() {
    this.frameRequested = false;
    const lines = this.pending.slice(-this.maxLines);
    this.pending = [];
    if (lines.length === 0) return;
    const nearBottom =
      this.element.scrollHeight - this.element.scrollTop - this.element.clientHeight < 24;
    const fragment = document.createDocumentFragment();
    for (const [kind, text] of lines) {
      const line = document.createElement('div');
      line.className = `line line-${kind}`;
      line.textContent = text;
      fragment.appendChild(line);
    }
    this.element.appendChild(fragment);
    let excess = this.element.childElementCount - this.maxLines;
    while (excess-- > 0) this.element.firstElementChild.remove();
    if (nearBottom) this.element.scrollTop = this.element.scrollHeight;
  }

  clear() {
    this.pending = [];
    this.element.replaceChildren();
  }
}
